#pragma once
// Keeps the display awake while the program runs: asks the desktop's screen
// saver service for an inhibition and gives it back at the end. Without a
// session bus or such a service nothing happens.
#include <QObject>

namespace tarvex {

class CDisplayKeeper : public QObject {
    Q_OBJECT
public:
    explicit CDisplayKeeper(QObject* parent = nullptr);
    ~CDisplayKeeper() override;
    bool Holding() const { return cookie_ != 0; }

private:
    uint cookie_ = 0;
};

} // namespace tarvex
