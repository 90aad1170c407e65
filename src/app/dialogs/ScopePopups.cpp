/*
 * Builds the pop-ups that edit a channel's settings and the synchronization settings of the scope.
 * The constructors read the current values with ACCESS_GET requests, and the controls send changes
 * straight back with ACCESS_SET requests, so there is no OK step and nothing to undo on closing.
 * CScopePopup supplies opening, closing and stepping aside for a dialog. CUpDown supplies the
 * arrows and asks a step handler before it moves, which is how the displayed text, the scope and
 * the arrow position stay in step.
 */
#include "app/dialogs/ScopePopups.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "acquisition/Decode.h"
#include "acquisition/ScopeWnd.h"
#include "app/base/DialogTexts.h"
#include "app/base/Formatting.h"
#include "display/Oscillogram.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

// Labels paint their background with the Window role and line edits with Base, so both are set to
// serve either kind of field. Labels do not fill their background by default, hence the auto fill.
void PaintValueField(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor::fromRgb(kValueFieldColor));
    p.setColor(QPalette::Base, QColor::fromRgb(kValueFieldColor));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// A picture of a rising or falling edge for the edge radios.
QIcon EdgeIcon(bool falling) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setPen(QPen(Qt::black, 1.5));
    // Pixmap y grows downwards, so the high level has the smaller value.
    const int low = 13, high = 3;
    const int from = falling ? high : low, to = falling ? low : high;
    painter.drawLine(1, from, 7, from);
    painter.drawLine(7, from, 9, to);
    painter.drawLine(9, to, 15, to);
    return QIcon(pm);
}

// A radio of dialog `dialog` with control number `control`: its text and
// tips in the current language.
QRadioButton* Radio(unsigned dialog, unsigned control, const QString& builtin, QButtonGroup* group, int id,
                    QLayout* row) {
    auto* b = new QRadioButton(DialogText(dialog, control, builtin.toUtf8().constData()));
    SetControlTips(b, control);
    group->addButton(b, id);
    // The layout already belongs to the pop-up, so adding the button also makes it a child, which
    // the pop-up deletes.
    row->addWidget(b);
    return b;
}

// The label of a value field; labels carry the number of what they label.
QLabel* Label(unsigned dialog, unsigned control, const char* builtin, QWidget* parent) {
    return new QLabel(DialogText(dialog, control, builtin), parent);
}

constexpr unsigned kChannelDialog = 131;   // input selectors
constexpr unsigned kOnOffDialog = 150;     // file bar: ON/OFF only
constexpr unsigned kSyncDialog = 132;

// A name for code 10: at most 64 bytes of UTF-8, cut at a character boundary.
std::array<char, kNameLength + 1> NameBytes(const QString& text) {
    // Zeroed and one byte longer than the longest name, so the text is terminated even at full
    // length.
    std::array<char, kNameLength + 1> out{};
    QByteArray bytes = text.toUtf8();
    qsizetype n = std::min<qsizetype>(bytes.size(), kNameLength);
    // bytes[n] is the first byte to be cut off. If it is a continuation byte (10xxxxxx), the cut
    // lies inside a character and n moves back to its lead byte. With a two-byte character at
    // offsets 63 and 64, n goes from 64 to 63 and the whole character is dropped.
    if (n < bytes.size())
        while (n > 0 && (uchar(bytes[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out.data(), bytes.constData(), size_t(n));
    return out;
}

} // namespace

// Splits the request word: the low 16 bits become the first argument of Access, the bits above
// them the second. The scope is captured by reference and has to outlive the returned function and
// any pop-up holding it.
ScopeRequestFn RequestOf(CScopeWnd& scope) {
    return [&scope](uint32_t wParam, intptr_t lParam) {
        return scope.Access(int(wParam & 0xFFFF), int(wParam >> 16), lParam);
    };
}

// The sample format gives 0, 1 or 2, and the file bar shifts that by 3. FORMAT_LOGIC8 is therefore
// 2 in the ordinary bar and 5 in the file bar.
int ChannelPopupKind(int sampleFormat, bool fileBar) {
    const int kind = sampleFormat == FORMAT_LOGIC4 ? 1 : sampleFormat == FORMAT_LOGIC8 ? 2 : 0;
    return fileBar ? kind + 3 : kind;
}

// Puts the pop-up at the button's right edge, two pixels above its top. A button 24 wide at (10,
// 50) in the bar gives (34, 48), which is then mapped to the screen.
QPoint PopupPosition(const QWidget* bar, const QWidget* button) {
    const QPoint topLeft = button->mapTo(bar, QPoint(0, 0));
    return bar->mapToGlobal(QPoint(topLeft.x() + button->width(), topLeft.y() - 2));
}

bool DelayForStep(int divisor, int step, int32_t& delay) {
    // A divisor of zero or less counts as 1, so the division below cannot fail; 64 bits keep the
    // product from overflowing.
    const int64_t d = divisor > 0 ? divisor : 1;
    int64_t value = d * step;
    const int64_t steps = value / d;
    if (steps >= 1000)
        value = steps * 100 - 99000;
    else if (steps < -999)
        value = steps * 100 + 99000;
    const bool inside = value >= -kMaxSyncDelay && value <= kMaxSyncDelay;
    // Written even when the result is false: the delay then holds the nearest limit, which the
    // caller can still show and send.
    delay = int32_t(std::clamp<int64_t>(value, -kMaxSyncDelay, kMaxSyncDelay));
    return inside;
}

// Red sits in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255. Bits above the lowest
// 24 are ignored.
QColor ColorFromRef(intptr_t ref) {
    const uint32_t c = uint32_t(ref);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The reverse of ColorFromRef; the alpha value is dropped.
intptr_t RefFromColor(const QColor& color) {
    return intptr_t(uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16);
}

// ---------------------------------------------------------------------------
// Up-down

CUpDown::CUpDown(int minimum, int maximum, int position, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), position_(std::clamp(position, minimum, maximum)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        // A held arrow keeps sending clicks, and each of them passes through Step and its limits.
        b->setAutoRepeat(true);
        b->setFixedSize(16, 10);
        // Clicking an arrow leaves the keyboard focus where it was, for example in the name field.
        b->setFocusPolicy(Qt::NoFocus);
        column->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

// The handler receives the old position and the step, and refuses by returning false. position_
// changes only after it has agreed, so during the handler it is still the old value. A step past a
// limit returns before the handler is asked.
void CUpDown::Step(int delta) {
    const int next = position_ + delta;
    if (next < minimum_ || next > maximum_) return;
    if (onStep_ && !onStep_(position_, delta)) return;
    position_ = next;
}

// ---------------------------------------------------------------------------
// Common pop-up

CScopePopup::CScopePopup(ScopeRequestFn request, int channel, QWidget* parent)
    : QWidget(parent, Qt::Popup), request_(std::move(request)), channel_(channel) {}

void CScopePopup::OpenAt(const QPoint& screenPos) {
    adjustSize();
    move(screenPos);
    show();
    raise();
    activateWindow();
}

QLabel* CScopePopup::MakeValueField(int minimumWidth) {
    auto* label = new QLabel(this);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(minimumWidth);
    PaintValueField(label);
    return label;
}

QToolButton* CScopePopup::MakeCloseButton() {
    close_ = new QToolButton(this);
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setAutoRaise(true);
    SetControlTips(close_, 1098);
    connect(close_, &QToolButton::clicked, this, &QWidget::close);
    return close_;
}

void CScopePopup::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

// Closing while a dialog runs is only remembered here; RunAside then does not open the pop-up
// again.
void CScopePopup::closeEvent(QCloseEvent* e) {
    if (aside_) closedAside_ = true;
    QWidget::closeEvent(e);
}

// Closed is tied to hiding because a click outside hides a Qt::Popup window too. The temporary
// hide in RunAside is exempt, as the pop-up is expected back.
void CScopePopup::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!aside_) emit Closed();
}

// The pop-up itself is hidden while a dialog runs, so the dialog belongs to the parent's top-level
// window instead.
QWidget* CScopePopup::DialogOwner() const { return parentWidget() ? parentWidget()->window() : nullptr; }

// Hides the pop-up, runs the dialog and brings the pop-up back to the same place. Returns false if
// the pop-up was destroyed meanwhile; the caller must then return without touching a member.
bool CScopePopup::RunAside(const std::function<void()>& dialog) {
    QPointer<CScopePopup> self(this);
    const bool wasVisible = isVisible();
    const QPoint at = pos();
    aside_ = true;
    closedAside_ = false;
    hide();
    dialog();
    if (!self) return false;
    aside_ = false;
    // A pop-up closed while aside stays hidden, and the Closed signal that hideEvent held back is
    // sent now. One that was not visible to begin with stays hidden without a signal.
    if (closedAside_ || !wasVisible) {
        if (wasVisible) emit Closed();
    } else {
        OpenAt(at);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Channel pop-up

CChannelPopup::CChannelPopup(ScopeRequestFn request, int channel, int kind, const QStringList& valueTypes,
                             QWidget* parent)
    : CScopePopup(std::move(request), channel, parent), kind_(std::clamp(kind, 0, 5)) {
    chooseColor_ = [](const QColor& initial, QWidget* owner) -> std::optional<QColor> {
        // On the heap and watched: the owner may close (and take the dialog
        // with it) while the dialog runs.
        QPointer<QColorDialog> dialog = new QColorDialog(initial, owner);
        const bool ok = dialog->exec() == QDialog::Accepted;
        // Null means the owner was destroyed and took the dialog with it, which counts as no
        // choice.
        if (!dialog) return std::nullopt;
        const QColor c = dialog->selectedColor();
        delete dialog.data();
        if (!ok || !c.isValid()) return std::nullopt;
        return c;
    };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 2, 3, 2);
    row->setSpacing(4);

    const unsigned dlg = OnOffOnly() ? kOnOffDialog : kChannelDialog;
    // Input choice.
    const int input = int(Request(ACCESS_GET_INPUT));
    auto* group = new QButtonGroup(this);
    // Input values 0 to 7 mean that input switched on, 8 and above switched off with the input
    // kept in the low three bits. The button ids follow this: 8 is OFF in both layouts, and 9 is
    // ON where no input can be selected.
    if (OnOffOnly()) {
        on_ = Radio(dlg, 1009, QStringLiteral("ON"), group, 9, row);
        off_ = Radio(dlg, 1008, QStringLiteral("OFF"), group, 8, row);
        (input < 8 ? on_ : off_)->setChecked(true);
    } else {
        for (int i = 0; i < 8; ++i)
            inputs_[size_t(i)] = Radio(dlg, unsigned(1000 + i), QStringLiteral("IN %1").arg(i + 1), group, i, row);
        off_ = Radio(dlg, 1008, QStringLiteral("OFF"), group, 8, row);
        (input >= 8 ? off_ : inputs_[size_t(input & 7)])->setChecked(true);
        // Kind 1 is the FORMAT_LOGIC4 case outside the file bar; IN 5 to IN 8 stay visible but
        // cannot be chosen.
        if (kind_ == 1)
            for (int i = 4; i < 8; ++i) inputs_[size_t(i)]->setEnabled(false);
    }
    // idClicked reports only clicks, not setChecked, so showing the current state sends no request
    // back to the scope.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        if (OnOffOnly())
            OnOffChosen(id == 9);
        else
            InputChosen(id);
    });

    inverse_ = new QCheckBox(DialogText(dlg, 1010, "Inverse"), this);
    SetControlTips(inverse_, 1010);
    inverse_->setChecked(Request(ACCESS_GET_INVERTED) == 1);
    connect(inverse_, &QCheckBox::clicked, this,
            [this](bool checked) { Request(ACCESS_SET_INVERTED, checked ? 1 : 0); });
    row->addWidget(inverse_);

    // Position.
    row->addWidget(Label(dlg, 1014, "Pos.:", this));
    const int position = int(Request(ACCESS_GET_POSITION));
    positionText_ = MakeValueField(44);
    positionText_->setText(QString::number(position));
    positionSpin_ = new CUpDown(-kMaxPosition, kMaxPosition, position, this);
    // The arrows call this before they move; the handler sends the new position and updates the
    // text.
    positionSpin_->SetStepHandler([this](int pos, int delta) { return PositionStep(pos, delta); });
    SetControlTips(positionSpin_, 1015);
    row->addWidget(positionText_);
    row->addWidget(positionSpin_);

    // Volts (or divisions) per division.
    row->addWidget(Label(dlg, 1016, "Amp.:", this));
    const int maxGain = Analog() ? kMaxAnalogGain : kMaxDigitalGain;
    amplitudeText_ = MakeValueField(44);
    amplitudeSpin_ = new CUpDown(0, maxGain, std::clamp(int(Request(ACCESS_GET_GAIN)), 0, maxGain), this);
    amplitudeSpin_->SetStepHandler([this](int pos, int delta) { return AmplitudeStep(pos, delta); });
    SetControlTips(amplitudeSpin_, 1017);
    row->addWidget(amplitudeText_);
    row->addWidget(amplitudeSpin_);
    RefreshAmplitudeText();

    color_ = new QToolButton(this);
    color_->setObjectName(QStringLiteral("color"));
    SetControlTips(color_, 1011);
    ShowColor(ColorFromRef(Request(ACCESS_GET_COLOR)));
    connect(color_, &QToolButton::clicked, this, &CChannelPopup::ChooseColor);
    row->addWidget(color_);

    scroll_ = new QToolButton(this);
    scroll_->setObjectName(QStringLiteral("scroll"));
    SetControlTips(scroll_, 1012);
    scroll_->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    connect(scroll_, &QToolButton::clicked, this, [this] { Request(ACCESS_CENTRE_CHANNEL); });
    row->addWidget(scroll_);

    // Name: a plain edit, or with value types a drop-down of their names.
    row->addWidget(Label(dlg, 1013, "Name:", this));
    // The request returns the name as an address; null and -1 both count as no name. The length is
    // bounded because a name of full length may have no terminator within the bytes read.
    const auto* stored = reinterpret_cast<const char*>(Request(ACCESS_GET_NAME));
    const QString name =
        stored && intptr_t(stored) != -1
            ? QString::fromStdString(TextFromFile(std::string_view(stored, strnlen(stored, kNameLength))))
            : QString();
    if (Analog() && !valueTypes.isEmpty()) {
        nameCombo_ = new QComboBox(this);
        nameCombo_->setEditable(true);
        // Without this, Enter would add the typed name to the list of value types.
        nameCombo_->setInsertPolicy(QComboBox::NoInsert);
        nameCombo_->addItems(valueTypes);
        // This limits characters, not bytes. A name with multi-byte characters can still exceed
        // the byte limit, and NameBytes shortens it when it is sent.
        nameCombo_->lineEdit()->setMaxLength(kNameLength);
        nameCombo_->setEditText(name);
        nameCombo_->setMinimumWidth(100);
        // The list as wide as its widest name and a scroll bar.
        int widest = 0;
        const QFontMetrics fm(nameCombo_->view()->font());
        for (const QString& t : valueTypes) widest = std::max(widest, fm.horizontalAdvance(t));
        nameCombo_->view()->setMinimumWidth(widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
        PaintValueField(nameCombo_->lineEdit());
        SetControlTips(nameCombo_, 1013);
        // textActivated covers a choice from the list and textEdited covers typing. Between them
        // each change by the user is sent, while text set by the program does not come through
        // textEdited.
        connect(nameCombo_, &QComboBox::textActivated, this, &CChannelPopup::NameChanged);
        connect(nameCombo_->lineEdit(), &QLineEdit::textEdited, this, &CChannelPopup::NameChanged);
        row->addWidget(nameCombo_);
    } else {
        nameEdit_ = new QLineEdit(this);
        nameEdit_->setMaxLength(kNameLength);
        nameEdit_->setText(name);
        nameEdit_->setMinimumWidth(100);
        PaintValueField(nameEdit_);
        SetControlTips(nameEdit_, 1013);
        // Connected after the stored name was filled in, because textChanged also fires for
        // setText and would send the name back.
        connect(nameEdit_, &QLineEdit::textChanged, this, &CChannelPopup::NameChanged);
        row->addWidget(nameEdit_);
    }

    row->addWidget(MakeCloseButton());
}

// OFF is sent as 8 plus the stored input. With input 3 stored it sends 11, which reads as off
// while 11 & 7 still yields 3. Masking first keeps a repeated OFF from adding 8 twice.
void CChannelPopup::InputChosen(int input) {
    if (input >= 8)
        input = int(Request(ACCESS_GET_INPUT) & 7) + 8; // off, the input stays stored
    Request(ACCESS_SET_INPUT, input);
    RefreshAmplitudeText();
}

// ON takes the input back out of the low three bits, so a stored 11 becomes 3 again, and OFF turns
// 3 into 11.
void CChannelPopup::OnOffChosen(bool on) {
    const int input = int(Request(ACCESS_GET_INPUT) & 7);
    Request(ACCESS_SET_INPUT, on ? input : input + 8);
}

// Returning true lets the arrows take over the same position that was sent and displayed; a step
// beyond the limits changes none of the three.
bool CChannelPopup::PositionStep(int position, int delta) {
    const int next = position + delta;
    if (next < -kMaxPosition || next > kMaxPosition) return false;
    Request(ACCESS_SET_POSITION, next);
    positionText_->setText(QString::number(next));
    return true;
}

bool CChannelPopup::AmplitudeStep(int position, int delta) {
    if (!((delta < 0 && position > 0) || (delta > 0 && position < amplitudeSpin_->Maximum()))) return false;
    Request(ACCESS_SET_GAIN, position + delta);
    // The text is read back from the scope, so the new gain has to be set first.
    RefreshAmplitudeText();
    return true;
}

void CChannelPopup::ChooseColor() {
    const QColor initial = ColorFromRef(Request(ACCESS_GET_COLOR));
    std::optional<QColor> c;
    // A copy: the pop-up, and its chooser with it, may go while it runs.
    const ColorChooser choose = chooseColor_;
    // False means this object no longer exists, so c, a local, may be dropped but no member may be
    // used.
    if (!RunAside([&] { c = choose(initial, DialogOwner()); })) return;
    if (!c) return;
    Request(ACCESS_SET_COLOR, RefFromColor(*c));
    ShowColor(*c);
}

void CChannelPopup::NameChanged(const QString& text) {
    auto bytes = NameBytes(text);
    // The buffer is local, so the address sent is valid only while the request runs.
    Request(ACCESS_SET_NAME, reinterpret_cast<intptr_t>(bytes.data()));
}

// A result of zero or less, such as null or -1, is not taken as an address and leaves the field
// empty.
void CChannelPopup::RefreshAmplitudeText() {
    const intptr_t text = Request(ACCESS_GET_SCALE_TEXT);
    amplitudeText_->setText(text > 0 ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString());
}

void CChannelPopup::ShowColor(const QColor& c) {
    QPixmap swatch(14, 14);
    swatch.fill(c);
    color_->setIcon(QIcon(swatch));
}

// ---------------------------------------------------------------------------
// Synchronization pop-up

CSyncPopup::CSyncPopup(ScopeRequestFn request, bool analog, uint32_t channelCount, QWidget* parent)
    : CScopePopup(std::move(request), 0, parent), analog_(analog) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 2, 3, 2);
    row->setSpacing(4);

    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 8; ++i) {
        channels_[size_t(i)] =
            Radio(kSyncDialog, unsigned(1023 + i), QStringLiteral("IN %1").arg(i + 1), group, i, row);
        // IN 1 stays available even with a channel count of 0; with a count of 4, IN 1 to IN 4 can
        // be chosen.
        channels_[size_t(i)]->setEnabled(i == 0 || uint32_t(i) < channelCount);
    }
    channels_[8] = Radio(kSyncDialog, 1031, QStringLiteral("OFF"), group, 8, row);
    const int channel = int(Request(ACCESS_GET_SYNC_CHANNEL));
    // Values above 8 also select OFF, which keeps the index inside the array.
    channels_[size_t(std::min(channel, 8))]->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this, &CSyncPopup::ChannelChosen);

    // A group of its own, so that choosing an edge does not uncheck the channel. Its ids 0 and 1
    // are the values sent as the edge.
    auto* edges = new QButtonGroup(this);
    rising_ = Radio(kSyncDialog, 1033, QString(), edges, 0, row);
    falling_ = Radio(kSyncDialog, 1034, QString(), edges, 1, row);
    rising_->setIcon(EdgeIcon(false));
    falling_->setIcon(EdgeIcon(true));
    (Request(ACCESS_GET_SYNC_EDGE) ? falling_ : rising_)->setChecked(true);
    connect(edges, &QButtonGroup::idClicked, this, [this](int id) { Request(ACCESS_SET_SYNC_EDGE, id); });

    row->addWidget(Label(kSyncDialog, 1014, "Lev.:", this));
    const int level = int(Request(ACCESS_GET_SYNC_LEVEL));
    levelText_ = MakeValueField(48);
    levelText_->setText(LevelTextFor(level));
    levelSpin_ = new CUpDown(-kMaxSyncLevel, kMaxSyncLevel, level, this);
    levelSpin_->SetStepHandler([this](int pos, int delta) { return LevelStep(pos, delta); });
    SetControlTips(levelSpin_, 1100);
    // Without analog data the level is still shown, but neither the field nor the arrows are
    // enabled.
    levelText_->setEnabled(analog_);
    levelSpin_->setEnabled(analog_);
    row->addWidget(levelText_);
    row->addWidget(levelSpin_);

    row->addWidget(Label(kSyncDialog, 1092, "Del.:", this));
    const int32_t delay = int32_t(Request(ACCESS_GET_SYNC_DELAY));
    // At least 1, so that the division for the starting step cannot fail. A delay of 50 with a
    // divisor of 10 starts the arrows at step 5.
    const intptr_t divisor = std::max<intptr_t>(1, Request(ACCESS_GET_DIVISOR));
    delayText_ = MakeValueField(48);
    delayText_->setText(QString::fromStdString(FormatDelayText(delay)));
    delaySpin_ = new CUpDown(-kMaxDelaySteps, kMaxDelaySteps, int(delay / divisor), this);
    delaySpin_->SetStepHandler([this](int pos, int delta) { return DelayStep(pos, delta); });
    SetControlTips(delaySpin_, 1093);
    row->addWidget(delayText_);
    row->addWidget(delaySpin_);

    row->addWidget(MakeCloseButton());
}

// Follows the sync channel to its input and that input to its divider, then scales the level.
// Level 20 with a divider of 10 passes 20 * 10 * 10 = 2000 to VoltageText. A divider below 1
// counts as 1, and with the sync channel off there is no input to scale by, so dots are shown.
QString CSyncPopup::LevelTextFor(int level) const {
    const int channel = int(Request(ACCESS_GET_SYNC_CHANNEL));
    if (channel >= 8) return QStringLiteral("...");
    const int input = int(RequestFor(channel, ACCESS_GET_INPUT) & 7);
    const int64_t divider = std::max<int64_t>(1, RequestFor(input, ACCESS_GET_INPUT_DIVIDER));
    return QString::fromStdString(VoltageText(int64_t(level) * 10 * divider));
}

// The channel has to be set before the text is made, because LevelTextFor asks the scope for it.
// The level number stays the same, but its voltage can differ with the new input's divider.
void CSyncPopup::ChannelChosen(int channel) {
    Request(ACCESS_SET_SYNC_CHANNEL, channel);
    levelText_->setText(LevelTextFor(int(Request(ACCESS_GET_SYNC_LEVEL))));
}

bool CSyncPopup::LevelStep(int position, int delta) {
    if (!((delta < 0 && position >= -kMaxSyncLevel + 1) || (delta > 0 && position < kMaxSyncLevel))) return false;
    const int level = position + delta;
    // The text is made from the level passed in, not from the stored one, so it can be set before
    // the request is sent.
    levelText_->setText(LevelTextFor(level));
    Request(ACCESS_SET_SYNC_LEVEL, level);
    return true;
}

// The delay is recomputed from the step number and the current divisor, not added to the old
// delay. Past the range the limit is still shown and sent, but the false result keeps the arrows
// at their old step.
bool CSyncPopup::DelayStep(int position, int delta) {
    int32_t delay = 0;
    const bool moves = DelayForStep(int(Request(ACCESS_GET_DIVISOR)), position + delta, delay);
    delayText_->setText(QString::fromStdString(FormatDelayText(delay)));
    Request(ACCESS_SET_SYNC_DELAY, delay);
    return moves;
}

} // namespace tarvex
