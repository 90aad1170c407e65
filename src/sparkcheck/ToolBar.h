#pragma once
// The plug-in's tool bar, docked by the host in its plug-in bar: the engine
// type (firing order), the engine speed, cylinder stepping and the display
// switches. It reads the analysis only through snapshots taken on a timer of
// the GUI thread, so it never waits for the processing thread for long.
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QTimer;

namespace sparkcheck {

class IgnitionAnalysis;
class SparkProfile;

class ToolBar : public QWidget {
    Q_OBJECT
public:
    // `userTypes`: the "User Types" entries (name, firing order) listed
    // before the built-in orders.
    ToolBar(QWidget* parent, IgnitionAnalysis& analysis, std::shared_ptr<const SparkProfile> profile,
            const std::vector<std::pair<std::string, std::string>>& userTypes);

    // The firing order of the selected engine type.
    std::string SelectedOrder() const;
    // Reads the speed from the analysis now (the timer does it 4 times a second).
    void Refresh();

private:
    void EngineTypeChanged();
    void DisplayFlagToggled();

    IgnitionAnalysis& analysis_;
    std::shared_ptr<const SparkProfile> profile_;
    QComboBox* engineType_ = nullptr;
    QLabel* speed_ = nullptr;
    QCheckBox* mask_ = nullptr;
    QCheckBox* parameters_ = nullptr;
    QTimer* timer_ = nullptr;
    unsigned long long shownReadings_ = 0;
};

} // namespace sparkcheck
