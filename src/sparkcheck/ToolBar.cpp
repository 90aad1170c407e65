#include "sparkcheck/ToolBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "sparkcheck/IgnitionAnalysis.h"
#include "sparkcheck/SparkProfile.h"

namespace sparkcheck {

namespace {

// The host finds the status-bar prompt and tool tip of a control in the
// plug-in's string table under the control's id.
template <typename W>
W* WithId(W* widget, int id, const char* name) {
    widget->setProperty("controlId", id);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

ToolBar::ToolBar(QWidget* parent, IgnitionAnalysis& analysis, std::shared_ptr<const SparkProfile> profile,
                 const std::vector<std::pair<std::string, std::string>>& userTypes)
    : QWidget(parent), analysis_(analysis), profile_(std::move(profile)) {
    setObjectName(QStringLiteral("sparkcheckToolBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);

    row->addWidget(new QLabel(QStringLiteral("Type:"), this));
    engineType_ = WithId(new QComboBox(this), 110, "engineType");
    for (const auto& [name, order] : userTypes)
        engineType_->addItem(QString::fromStdString(name), QString::fromStdString(order));
    for (const char* order : kBuiltInOrders)
        engineType_->addItem(QString::fromStdString(Hyphenated(order)), QString::fromLatin1(order));
    engineType_->setCurrentIndex(0);
    row->addWidget(engineType_);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    row->addWidget(separator);

    row->addWidget(new QLabel(QStringLiteral("RPM:"), this));
    speed_ = WithId(new QLabel(this), 111, "speed");
    speed_->setAlignment(Qt::AlignCenter);
    speed_->setFrameShape(QFrame::StyledPanel);
    speed_->setMinimumWidth(speed_->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 8);
    speed_->setAutoFillBackground(true);
    QPalette readout = speed_->palette();
    readout.setColor(QPalette::Window, QColor(226, 255, 217));
    speed_->setPalette(readout);
    row->addWidget(speed_);

    auto* backward = WithId(new QPushButton(QStringLiteral("<"), this), 112, "cylinderBackward");
    auto* forward = WithId(new QPushButton(QStringLiteral(">"), this), 113, "cylinderForward");
    for (QPushButton* b : {backward, forward}) {
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("<")) + 18);
        row->addWidget(b);
    }

    mask_ = WithId(new QCheckBox(QStringLiteral("signal limitations mask"), this), 127, "displayMask");
    parameters_ = WithId(new QCheckBox(QStringLiteral("signal parameters"), this), 128, "displayParameters");
    mask_->setChecked(analysis_.DisplayMask());
    parameters_->setChecked(analysis_.DisplaySignalParameters());
    row->addWidget(mask_);
    row->addWidget(parameters_);
    row->addStretch(1);

    connect(engineType_, &QComboBox::currentIndexChanged, this, [this] { EngineTypeChanged(); });
    connect(backward, &QPushButton::clicked, this, [this] { analysis_.RequestShift(-1); });
    connect(forward, &QPushButton::clicked, this, [this] { analysis_.RequestShift(+1); });
    connect(mask_, &QCheckBox::toggled, this, [this] { DisplayFlagToggled(); });
    connect(parameters_, &QCheckBox::toggled, this, [this] { DisplayFlagToggled(); });

    timer_ = new QTimer(this);
    timer_->setInterval(250);
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
    timer_->start();
}

std::string ToolBar::SelectedOrder() const { return engineType_->currentData().toString().toStdString(); }

void ToolBar::EngineTypeChanged() {
    analysis_.SelectFiringOrder(SelectedOrder());
    analysis_.Reset(2, nullptr);
}

void ToolBar::DisplayFlagToggled() {
    analysis_.SetDisplayMask(mask_->isChecked());
    analysis_.SetDisplaySignalParameters(parameters_->isChecked());
    // Saved at once: the host sends its stop only while the acquisition runs.
    if (profile_) profile_->SaveDisplayFlags(mask_->isChecked(), parameters_->isChecked());
}

void ToolBar::Refresh() {
    const IgnitionStats s = analysis_.Snapshot();
    if (s.speedReadings == shownReadings_) return;
    shownReadings_ = s.speedReadings;
    speed_->setText(QString::number(s.speed));
    // A speed below 600 per minute blinks: red at every other reading.
    QPalette p = speed_->palette();
    p.setColor(QPalette::WindowText, (s.lowRpmCount & 1) ? QColor(255, 0, 0) : palette().color(QPalette::WindowText));
    speed_->setPalette(p);
}

} // namespace sparkcheck
