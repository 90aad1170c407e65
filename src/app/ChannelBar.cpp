/*
 * Builds a docked channel bar in its live or file form and acts as a passive display for its
 * owner. Values arrive through the setters and clicks leave as signals; the bar itself does not
 * change the scope or the zoom. Both forms share one spin and one text label beside it, and only
 * the file form creates the division widgets, so code touching those checks for null. Setters that
 * move the spin raise updating_ so that SpinChanged reports just the changes that did not come
 * from them.
 */
#include "app/ChannelBar.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/CommandIds.h"
#include "app/base/DialogTexts.h"

namespace tarvex {

namespace {
// Shows "---" until a setter supplies a value. The parent owns the label.
QLabel* Text(QWidget* parent, const char* name, int minWidth) {
    auto* l = new QLabel("---", parent);
    l->setObjectName(name);
    l->setMinimumWidth(minWidth);
    l->setFrameShape(QFrame::StyledPanel);
    l->setAlignment(Qt::AlignCenter);
    return l;
}
} // namespace

CChannelBar::CChannelBar(bool fileBar, QWidget* parent) : QWidget(parent), fileBar_(fileBar) {
    setObjectName(fileBar ? "FileChannelBar" : "LiveChannelBar");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);

    auto* spinRow = new QGridLayout;
    spin_ = new QSpinBox(this);
    spin_->setObjectName(fileBar ? "ZoomSpin" : "TimeDivSpin");
    spinText_ = Text(this, fileBar ? "ZoomText" : "TimeDivText", 64);
    spinCaption_ = new QLabel(this);
    spinRow->addWidget(spinCaption_, 0, 0);
    spinRow->addWidget(spinText_, 0, 1);
    spinRow->addWidget(spin_, 0, 2);
    if (fileBar) {
        // Positions 0 to 7 are zoom step indices, not divisors: index 3 stands for 10 time points
        // per column.
        spin_->setRange(0, 7);
        divisionText_ = Text(this, "DivisionText", 64);
        divisionCaption_ = new QLabel(this);
        spinRow->addWidget(divisionCaption_, 1, 0);
        spinRow->addWidget(divisionText_, 1, 1, 1, 2);
    }
    outer->addLayout(spinRow);

    auto* grid = new QGridLayout;
    for (int i = 0; i < 8; ++i) {
        auto* b = new QPushButton(QString::number(i + 1), this);
        b->setObjectName(QString("Channel%1").arg(i + 1));
        b->setFixedWidth(34);
        channelButtons_[size_t(i)] = b;
        inputTexts_[size_t(i)] = Text(this, "InputText", 52);
        voltsTexts_[size_t(i)] = Text(this, "VoltsText", 60);
        grid->addWidget(b, i, 0);
        grid->addWidget(inputTexts_[size_t(i)], i, 1);
        grid->addWidget(voltsTexts_[size_t(i)], i, 2);
        // The signal carries the zero-based index, so the button labelled 1 emits 0.
        connect(b, &QPushButton::clicked, this, [this, i] { emit ChannelClicked(i); });
    }
    syncButton_ = new QPushButton("S", this);
    syncButton_->setObjectName("SyncButton");
    syncButton_->setFixedWidth(34);
    syncText_ = Text(this, "SyncText", 52);
    grid->addWidget(syncButton_, 8, 0);
    grid->addWidget(syncText_, 8, 1);
    averaging_ = new QToolButton(this);
    averaging_->setObjectName("AveragingButton");
    averaging_->setCheckable(true);
    grid->addWidget(averaging_, 8, 2);
    outer->addLayout(grid);
    outer->addStretch(1);

    // Has to follow the creation of the widgets, because it dereferences the spin, the caption and
    // all the buttons.
    Retranslate();

    connect(syncButton_, &QPushButton::clicked, this, &CChannelBar::SyncClicked);
    // Qt has already toggled the checkable button when clicked arrives, so inverting it restores
    // the earlier state. setChecked does not emit clicked, so this cannot recurse.
    connect(averaging_, &QToolButton::clicked, this, [this] {
        // The frame decides; the button shows the scope's flag.
        averaging_->setChecked(!averaging_->isChecked());
        emit AveragingClicked();
    });
    connect(spin_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!updating_) emit SpinChanged(v);
    });
}

// Can be called again after a language change: it replaces captions and tips and leaves the shown
// values alone. Tip ids run from 1039 for channel 0 to 1046 for channel 7.
void CChannelBar::Retranslate() {
    const unsigned dialog = fileBar_ ? 149 : 148;
    spinCaption_->setText(fileBar_ ? DialogText(dialog, 1102, "Zoom") : DialogText(dialog, 101, "Time/div"));
    SetControlTips(spin_, fileBar_ ? 1104 : 102);
    if (divisionCaption_) divisionCaption_->setText(DialogText(dialog, 1091, "Div"));
    for (int i = 0; i < 8; ++i) SetControlTips(channelButtons_[size_t(i)], unsigned(1039 + i));
    SetControlTips(syncButton_, 1047);
    averaging_->setText(DialogText(dialog, 1106, "Avg"));
    SetControlTips(averaging_, 1106);
}

QString CChannelBar::SpinCaption() const { return spinCaption_->text(); }

// The mask wraps the index into 0..7 instead of rejecting it: 8 addresses channel 0 and -1 channel
// 7.
void CChannelBar::SetInputText(int channel, const QString& text) { inputTexts_[size_t(channel & 7)]->setText(text); }
void CChannelBar::SetVoltsText(int channel, const QString& text) { voltsTexts_[size_t(channel & 7)]->setText(text); }
void CChannelBar::SetSyncText(const QString& text) { syncText_->setText(text); }
QString CChannelBar::InputText(int channel) const { return inputTexts_[size_t(channel & 7)]->text(); }
QString CChannelBar::VoltsText(int channel) const { return voltsTexts_[size_t(channel & 7)]->text(); }
QString CChannelBar::SyncText() const { return syncText_->text(); }

// Unlike the text setters, this ignores a channel outside 0..7. An unchanged colour returns early,
// which avoids redrawing the icon.
void CChannelBar::SetChannelColour(int channel, const QColor& colour) {
    if (channel < 0 || channel > 7 || colours_[size_t(channel)] == colour) return;
    colours_[size_t(channel)] = colour;
    QPushButton* b = channelButtons_[size_t(channel)];
    if (!colour.isValid()) {
        b->setIcon(QIcon());
        return;
    }
    // A small swatch beside the digit, framed so that light colours show.
    QPixmap swatch(8, 14);
    swatch.fill(colour);
    QPainter p(&swatch);
    p.setPen(QColor(64, 64, 64));
    // A one-pixel outline reaches one pixel beyond the given width and height, so 7 by 13 frames
    // the 8 by 14 swatch exactly.
    p.drawRect(0, 0, swatch.width() - 1, swatch.height() - 1);
    p.end();
    b->setIcon(QIcon(swatch));
    b->setIconSize(swatch.size());
}

void CChannelBar::SetAveraging(bool on) {
    averaging_->setChecked(on); // the check shows the state; the tips stay the table's
}

// The guard must cover setRange too: shrinking from 14 steps to 6 while the spin stands at 9
// clamps it to 5 and fires valueChanged. A count of 0 leaves the single position 0.
void CChannelBar::SetStepRange(int steps, int step) {
    updating_ = true;
    spin_->setRange(0, std::max(0, steps - 1));
    spin_->setValue(step);
    updating_ = false;
}

void CChannelBar::SetTimeDivText(const QString& text) { spinText_->setText(text); }
QString CChannelBar::TimeDivText() const { return spinText_->text(); }

// The spin clamps an index above 7 to 7; the zoom text is set separately and does not follow.
void CChannelBar::SetZoom(int index) {
    updating_ = true;
    spin_->setValue(index);
    updating_ = false;
}

void CChannelBar::SetZoomText(const QString& text) { spinText_->setText(text); }
// Does nothing on the live bar, which has no division label.
void CChannelBar::SetDivisionText(const QString& text) {
    if (divisionText_) divisionText_->setText(text);
}
QString CChannelBar::ZoomText() const { return spinText_->text(); }
QString CChannelBar::DivisionText() const { return divisionText_ ? divisionText_->text() : QString(); }

} // namespace tarvex
