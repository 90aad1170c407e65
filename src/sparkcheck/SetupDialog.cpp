/*
 * Edits the analysis' settings along two paths. The synchronization controls go through Change, so
 * each click takes effect in the running analysis, while the limit fields are plain text until
 * accept reads them. The constructor keeps a copy of the settings in saved_, from which reject
 * undoes the first path; the second needs no undoing. The level is split between position_, its
 * magnitude, and the inversion box, its sign, and is put together again whenever either changes.
 */
#include "sparkcheck/SetupDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "sparkcheck/IgnitionAnalysis.h"
#include "sparkcheck/SparkProfile.h"
#include "sparkcheck/Texts.h"

namespace sparkcheck {

namespace {

// Settings count in tenths: 125 is shown as "12.5".
QString Tenths(int32_t v) { return QString::number(v * 0.1, 'f', 1); }

} // namespace

// Fills the controls from the current settings before connecting the synchronization signals, so
// that opening the dialog does not itself restart the analysis. The analysis and levelPreview are
// held by reference and must outlive the dialog; profile may be null.
SetupDialog::SetupDialog(QWidget* parent, IgnitionAnalysis& analysis, std::shared_ptr<const SparkProfile> profile,
                         uint16_t language, std::atomic<int32_t>& levelPreview)
    : QDialog(parent), analysis_(analysis), profile_(std::move(profile)), levelPreview_(levelPreview) {
    const Captions& t = CaptionsFor(language);
    setObjectName(QStringLiteral("sparkcheckSetup"));
    setWindowTitle(QString::fromUtf8(t.setup));
    saved_ = analysis_.Settings();
    // A stored level of -30 becomes position 30 with the inversion box ticked below.
    position_ = std::abs(saved_.syncLevel);

    // Synchronization.
    auto* sync = new QGroupBox(QString::fromUtf8(t.synchronization), this);
    auto* syncGrid = new QGridLayout(sync);
    channel_ = new QComboBox(sync);
    channel_->setObjectName(QStringLiteral("syncChannel"));
    channel_->addItems({QStringLiteral("1"), QStringLiteral("2")});
    // The setting counts channels from 0, the captions from 1, so the list index is the setting.
    channel_->setCurrentIndex(saved_.syncChannel);
    inversion_ = new QCheckBox(QString::fromUtf8(t.inversion), sync);
    inversion_->setObjectName(QStringLiteral("inversion"));
    inversion_->setChecked(saved_.syncLevel < 0);
    level_ = new QLabel(sync);
    level_->setObjectName(QStringLiteral("level"));
    level_->setAlignment(Qt::AlignCenter);
    level_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    level_->setMinimumWidth(level_->fontMetrics().horizontalAdvance(QStringLiteral("00.0")) + 16);
    // The up-down control: no text of its own, the read-out beside it.
    auto* upDown = new QWidget(sync);
    upDown->setObjectName(QStringLiteral("levelUpDown"));
    auto* arrows = new QVBoxLayout(upDown);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    // Each button captures its own step by value. With auto-repeat a held button keeps sending
    // clicked, and each of those applies the new level and restarts the analysis.
    for (int step : {+1, -1}) {
        auto* b = new QToolButton(upDown);
        b->setObjectName(step > 0 ? QStringLiteral("levelUp") : QStringLiteral("levelDown"));
        b->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        b->setAutoRepeat(true);
        b->setFixedSize(18, 11);
        arrows->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, step] { StepLevel(step); });
    }
    syncGrid->addWidget(new QLabel(QString::fromUtf8(t.channel), sync), 0, 0);
    syncGrid->addWidget(channel_, 0, 1, 1, 3, Qt::AlignLeft);
    syncGrid->addWidget(inversion_, 1, 0, 1, 4);
    syncGrid->addWidget(new QLabel(QString::fromUtf8(t.level), sync), 2, 0);
    syncGrid->addWidget(level_, 2, 1);
    syncGrid->addWidget(upDown, 2, 2);
    syncGrid->addWidget(new QLabel(QStringLiteral("kV"), sync), 2, 3);
    syncGrid->setColumnStretch(4, 1);

    // Signal limitations: "x.y" in kV or ms, a comma as good as a point.
    auto* limits = new QGroupBox(QString::fromUtf8(t.limits), this);
    auto* limitGrid = new QGridLayout(limits);
    // Lets through "12.5", "12,5", "12." and even an empty field, but no sign. Ranges are not
    // checked while typing; accept passes each text on with its range.
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\s*\\d*[.,]?\\d*\\s*")), this);
    int row = 0;
    // Adds one row and moves `row` on, so the order of the calls below is the order on screen.
    const auto field = [&](const char* caption, const char* name, const char* unit, int32_t value) {
        auto* edit = new QLineEdit(Tenths(value), limits);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMaxLength(9);
        edit->setValidator(validator);
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
        limitGrid->addWidget(new QLabel(QString::fromUtf8(caption), limits), row, 0);
        limitGrid->addWidget(edit, row, 1);
        limitGrid->addWidget(new QLabel(QString::fromLatin1(unit), limits), row, 2);
        ++row;
        return edit;
    };
    disruption_ = field(t.disruption, "disruptionVoltage", "kV", saved_.disruptionVoltage);
    minFiringVoltage_ = field(t.minFiringVoltage, "minFiringVoltage", "kV", saved_.minFiringVoltage);
    maxFiringVoltage_ = field(t.maxFiringVoltage, "maxFiringVoltage", "kV", saved_.maxFiringVoltage);
    minFiringTime_ = field(t.minFiringTime, "minFiringTime", "ms", saved_.minFiringTime);
    maxFiringTime_ = field(t.maxFiringTime, "maxFiringTime", "ms", saved_.maxFiringTime);
    limitGrid->setColumnStretch(3, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QString::fromUtf8(t.ok), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QString::fromUtf8(t.cancel), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("ok"));
    cancel->setObjectName(QStringLiteral("cancel"));
    ok->setDefault(true);
    // QDialog::accept and reject are virtual, so these connections reach the overrides below.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addWidget(sync);
    column->addWidget(limits);
    column->addStretch(1);
    column->addWidget(buttons);

    ShowLevel();
    levelPreview_ = saved_.syncLevel;
    // Connected only now because setCurrentIndex above would emit currentIndexChanged too.
    connect(channel_, &QComboBox::currentIndexChanged, this, &SetupDialog::ChannelChanged);
    connect(inversion_, &QCheckBox::clicked, this, &SetupDialog::InversionClicked);
}

// Starts from the analysis' current settings, not from saved_, so earlier changes made in the
// dialog survive. The restart follows SetSettings so that it already works with the new values.
template <typename F>
void SetupDialog::Change(F change) {
    IgnitionSettings s = analysis_.Settings();
    change(s);
    analysis_.SetSettings(s);
    analysis_.Reset(2, nullptr);
}

void SetupDialog::ShowLevel() { level_->setText(Tenths(position_)); }

void SetupDialog::StepLevel(int step) {
    // Only the magnitude is clamped, so the range holds for both signs. At an end of the range the
    // level stays put but is still applied.
    position_ = std::clamp(position_ + step, kSyncLevelRange.lo, kSyncLevelRange.hi);
    ShowLevel();
    const int32_t level = inversion_->isChecked() ? -position_ : position_;
    levelPreview_ = level;
    Change([&](IgnitionSettings& s) { s.syncLevel = level; });
}

void SetupDialog::ChannelChanged(int index) {
    // The combo box reports -1 when nothing is selected, which is no channel.
    if (index < 0) return;
    Change([&](IgnitionSettings& s) { s.syncChannel = index; });
}

// Only the sign changes, so the read-out needs no update: position 30 goes from 30 to -30 when the
// box is ticked.
void SetupDialog::InversionClicked() {
    const int32_t level = inversion_->isChecked() ? -position_ : position_;
    levelPreview_ = level;
    Change([&](IgnitionSettings& s) { s.syncLevel = level; });
}

// The sync level is not read here, because each click has already put it into the settings fetched
// from the analysis.
void SetupDialog::accept() {
    IgnitionSettings s = analysis_.Settings();
    s.syncChannel = std::max(channel_->currentIndex(), 0);
    s.strobePolarity = 1;
    const auto limit = [](const QLineEdit* e, LimitRange range) {
        return LimitFromText(e->text().toStdString(), range);
    };
    s.disruptionVoltage = limit(disruption_, kDisruptionVoltageRange);
    s.minFiringVoltage = limit(minFiringVoltage_, kFiringVoltageRange);
    s.maxFiringVoltage = limit(maxFiringVoltage_, kFiringVoltageRange);
    s.minFiringTime = limit(minFiringTime_, kMinFiringTimeRange);
    s.maxFiringTime = limit(maxFiringTime_, kMaxFiringTimeRange);
    // Takes the complete set, so it has to follow the reading of all five fields.
    s = WithOrderedLimits(s);
    // Not restarted: a new longest burn time changes the slots at the next restart.
    analysis_.SetSettings(s);
    // Without a profile the settings still apply to the running analysis but are not stored.
    if (profile_) profile_->SaveSettings(s);
    QDialog::accept();
}

// Puts back just the three synchronization fields and leaves the rest as the analysis has them.
// The analysis restarts even if nothing was changed.
void SetupDialog::reject() {
    Change([&](IgnitionSettings& s) {
        s.syncChannel = saved_.syncChannel;
        s.syncLevel = saved_.syncLevel;
        s.strobePolarity = saved_.strobePolarity;
    });
    QDialog::reject();
}

} // namespace sparkcheck
