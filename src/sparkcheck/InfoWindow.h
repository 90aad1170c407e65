#pragma once
// The "Additional information" window: a tool window that stays on top,
// placed above the host's bar, with four tabs: the phase diagram and the bar
// charts of disruption voltage, burn voltage and burn time per cylinder. It
// draws from a copy of the statistics taken under the analysis' lock a few
// times a second, never from the statistics the processing thread writes.
#include <QFont>
#include <QWidget>

#include <cstdint>

#include "sparkcheck/IgnitionAnalysis.h"

class QTabBar;
class QTimer;

namespace sparkcheck {

class InfoWindow : public QWidget {
    Q_OBJECT
public:
    // `toolBar` owns the window (it goes with it); the host's bar is its parent.
    InfoWindow(QWidget* toolBar, IgnitionAnalysis& analysis, uint16_t language);
    ~InfoWindow() override;

    int Tab() const;
    // Takes a new copy of the statistics and repaints.
    Q_INVOKABLE void Refresh();
    // Left edge on the host bar's left edge, bottom edge on its top edge.
    void PlaceAboveBar();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    IgnitionAnalysis& analysis_;
    QTabBar* tabs_ = nullptr;
    QTimer* timer_ = nullptr;
    int tabRow_ = 0;
    QFont small_, large_;
    IgnitionStats stats_{};
    IgnitionSettings settings_{};
};

} // namespace sparkcheck
