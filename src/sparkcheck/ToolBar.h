#pragma once
// The plug-in's tool bar (resource 101), docked by the host in its plug-in
// bar: Setup, the engine type (firing order), the engine speed, cylinder
// stepping, the time zoom, the display switches and the information window.
// A plain widget, not a dialog, so Esc does nothing to it. It reads the
// analysis only through snapshots taken on a timer of the GUI thread.
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QTimer;

namespace sparkcheck {

class IgnitionAnalysis;
class InfoWindow;
class SetupDialog;
class SparkProfile;

class ToolBar : public QWidget {
    Q_OBJECT
public:
    // `userTypes`: the "User Types" entries (name, firing order) listed
    // before the built-in orders. `levelPreview` is shared with the overlay.
    ToolBar(QWidget* parent, IgnitionAnalysis& analysis, std::shared_ptr<const SparkProfile> profile,
            const std::vector<std::pair<std::string, std::string>>& userTypes, uint16_t language,
            std::atomic<int32_t>& levelPreview);
    ~ToolBar() override;

    // The firing order of the selected engine type.
    std::string SelectedOrder() const;
    // Reads the speed from the analysis now (the timer does it 4 times a second).
    Q_INVOKABLE void Refresh();
    InfoWindow* Information() const;

private:
    void Arrange();
    void EngineTypeChanged();
    void DisplayFlagToggled();
    void Step(int direction);
    void ZoomToggled(bool on);
    void OpenSetup();
    void OpenInformation();

    IgnitionAnalysis& analysis_;
    std::shared_ptr<const SparkProfile> profile_;
    uint16_t language_;
    std::atomic<int32_t>& levelPreview_;
    QComboBox* engineType_ = nullptr;
    QLabel* speed_ = nullptr;
    QAbstractButton* zoom_ = nullptr;
    QCheckBox* mask_ = nullptr;
    QCheckBox* parameters_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<SetupDialog> setup_;
    QPointer<InfoWindow> information_;
    unsigned long long shownReadings_ = 0;
    int shownState_ = 0; // 0 following, 1 stalled, 2 lost
};

} // namespace sparkcheck
