/*
 * Builds the search dialog from a given set of settings and reads the widgets back into the same
 * structure when a search is requested. The widgets hold the only state: a level or channel change
 * goes through UpdateLevelText, which takes a snapshot with Settings, rewrites the label and emits
 * the preview. Connections are made after the widgets have their initial values, so setup triggers
 * no updates until the explicit one at the end.
 */
#include "app/dialogs/FindFrontDlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/base/DialogTexts.h"

namespace tarvex {

namespace {
constexpr unsigned kDialog = 1540;
}

CFindFrontDlg::CFindFrontDlg(const FindSettings& settings, uint32_t channelCount, bool digital,
                             std::function<QString(int, int)> levelText, QWidget* parent)
    : QDialog(parent), digital_(digital), text_(std::move(levelText)) {
    setWindowTitle(DialogText(kDialog, 0, "Find"));
    auto* layout = new QVBoxLayout(this);
    auto* edges = new QHBoxLayout;
    rising_ = new QRadioButton(DialogText(kDialog, 1033, "\u2191 rising"), this);
    falling_ = new QRadioButton(DialogText(kDialog, 1034, "\u2193 falling"), this);
    SetControlTips(rising_, 1033);
    SetControlTips(falling_, 1034);
    edges->addWidget(rising_);
    edges->addWidget(falling_);
    auto* directions = new QHBoxLayout;
    forward_ = new QRadioButton(DialogText(kDialog, 1065, "&Forward"), this);
    backward_ = new QRadioButton(DialogText(kDialog, 1066, "&Backward"), this);
    // The two pairs are groups of their own: without them the four buttons,
    // siblings until laid out, would take each other's check.
    auto* edgeGroup = new QButtonGroup(this);
    edgeGroup->addButton(rising_);
    edgeGroup->addButton(falling_);
    auto* directionGroup = new QButtonGroup(this);
    directionGroup->addButton(forward_);
    directionGroup->addButton(backward_);
    (settings.edge == 1 ? falling_ : rising_)->setChecked(true);
    (settings.direction == 1 ? backward_ : forward_)->setChecked(true);
    // setLayout makes the two radio buttons already in the layout children of the box; the
    // direction buttons are added afterwards and change parent at that moment. Either order works.
    auto* edgeBox = new QWidget(this);
    edgeBox->setLayout(edges);
    auto* directionBox = new QWidget(this);
    directionBox->setLayout(directions);
    directions->addWidget(forward_);
    directions->addWidget(backward_);
    layout->addWidget(edgeBox);
    layout->addWidget(directionBox);

    auto* form = new QFormLayout;
    channel_ = new QComboBox(this);
    for (uint32_t c = 1; c <= std::max(1u, channelCount); ++c) channel_->addItem(QString::number(c));
    // Indices are zero-based while the entries read from 1, so channel 2 shows "3". A negative or
    // too large channel falls back to index 0, which exists even for a count of 0 because the loop
    // adds at least one entry.
    channel_->setCurrentIndex(settings.channel >= 0 && uint32_t(settings.channel) < channelCount ? settings.channel : 0);
    form->addRow(DialogText(kDialog, 1172, "on channel:"), channel_);
    level_ = new QSpinBox(this);
    level_->setRange(-1500, 1500);
    level_->setValue(std::clamp(settings.level, -1500, 1500));
    levelText_ = new QLabel(this);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(level_);
    levelRow->addWidget(levelText_);
    form->addRow(DialogText(kDialog, 1014, "across level:"), levelRow);
    layout->addLayout(form);
    if (digital_) level_->setEnabled(false);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* next = buttons->addButton(DialogText(kDialog, 1, "&Find Next"), QDialogButtonBox::AcceptRole);
    next->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setText(DialogText(kDialog, 2, "Cancel"));
    layout->addWidget(buttons);
    // The box's accepted signal is left unconnected, so this click emits the request without
    // closing the dialog.
    connect(next, &QPushButton::clicked, this, [this] { emit FindNext(Settings()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(level_, &QSpinBox::valueChanged, this, [this] { UpdateLevelText(); });
    connect(channel_, &QComboBox::currentIndexChanged, this, [this] { UpdateLevelText(); });
    // finished follows both accept and reject, so the level mark is withdrawn however the dialog
    // ends.
    connect(this, &QDialog::finished, this, [this] { emit LevelPreview(-1, 0); });
    UpdateLevelText();
    FitTitleWidth(this);
}

FindSettings CFindFrontDlg::Settings() const {
    FindSettings s;
    // Codes other than 1 passed to the constructor come back as 0: an edge of 5 checks rising_ and
    // is returned as 0.
    s.edge = falling_->isChecked() ? 1 : 0;
    s.direction = backward_->isChecked() ? 1 : 0;
    // A combo box without a selection reports -1, which becomes channel 0.
    s.channel = std::max(0, channel_->currentIndex());
    s.level = level_->value();
    return s;
}

QString CFindFrontDlg::LevelText() const { return levelText_->text(); }

void CFindFrontDlg::UpdateLevelText() {
    // Returning here also skips LevelPreview, so digital data gets no level mark.
    if (digital_) {
        levelText_->setText("...");
        return;
    }
    const FindSettings s = Settings();
    // Calling an empty std::function would throw, so without a formatter the raw level is shown.
    levelText_->setText(text_ ? text_(s.channel, s.level) : QString::number(s.level));
    emit LevelPreview(s.channel, s.level);
}

} // namespace tarvex
