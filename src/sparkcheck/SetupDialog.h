#pragma once
// The Setup dialog (resource 104): the synchronization channel, inversion and
// level, which the analysis follows at once (the level also shows as a line
// on the picture while the dialog is open), and the five signal limits,
// which OK stores. Cancel or closing puts channel, level and polarity back.
#include <QDialog>

#include <atomic>
#include <cstdint>
#include <memory>

#include "sparkcheck/IgnitionSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace sparkcheck {

class IgnitionAnalysis;
class SparkProfile;

class SetupDialog : public QDialog {
    Q_OBJECT
public:
    SetupDialog(QWidget* parent, IgnitionAnalysis& analysis, std::shared_ptr<const SparkProfile> profile,
                uint16_t language, std::atomic<int32_t>& levelPreview);

    void accept() override;
    void reject() override;

private:
    void StepLevel(int step);
    void ChannelChanged(int index);
    void InversionClicked();
    void ShowLevel();
    // Applies `change` to the analysis' settings and restarts the analysis.
    template <typename F>
    void Change(F change);

    IgnitionAnalysis& analysis_;
    std::shared_ptr<const SparkProfile> profile_;
    std::atomic<int32_t>& levelPreview_;
    IgnitionSettings saved_;
    int position_ = 10; // |level| in tenths of a kV

    QComboBox* channel_ = nullptr;
    QCheckBox* inversion_ = nullptr;
    QLabel* level_ = nullptr;
    QLineEdit* disruption_ = nullptr;
    QLineEdit* maxFiringVoltage_ = nullptr;
    QLineEdit* minFiringVoltage_ = nullptr;
    QLineEdit* maxFiringTime_ = nullptr;
    QLineEdit* minFiringTime_ = nullptr;
};

} // namespace sparkcheck
