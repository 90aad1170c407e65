#pragma once
// The small pop-ups of the channel bar: the channel pop-up (input, inversion,
// position, volts per division, colour, name) and the synchronization pop-up
// (channel, edge, level, delay). They open beside the pressed bar button and
// close on a click outside, Escape or their close button. Every change is one
// scope request (wParam = channel << 16 | access code, lParam = value) that
// the frame applies to the scope and that keeps the bar labels in step; the
// pop-ups read the scope through the same requests with the get codes.
#include <QColor>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QCheckBox;
class QToolButton;

namespace tarvex {

class CScopeWnd;

// wParam = channel * 65536 + access code, lParam = value; the result is the
// access result (the value asked for, -1 after a change).
using ScopeRequestFn = std::function<intptr_t(uint32_t wParam, intptr_t lParam)>;

inline constexpr uint32_t ScopeParam(int channel, int code) {
    return uint32_t(channel) << 16 | uint32_t(code & 0xFFFF);
}

// Straight to the scope object's setting access.
ScopeRequestFn RequestOf(CScopeWnd& scope);

// Setting access codes the pop-ups and the shortcuts use.
enum ChannelAccess : int {
    ACCESS_GET_INPUT = 0,
    ACCESS_SET_INPUT = 1,
    ACCESS_GET_POSITION = 2,
    ACCESS_SET_POSITION = 3,
    ACCESS_GET_GAIN = 4,
    ACCESS_SET_GAIN = 5,
    ACCESS_GET_COLOR = 7,
    ACCESS_SET_COLOR = 8,
    ACCESS_GET_NAME = 9,
    ACCESS_SET_NAME = 10,
    ACCESS_GET_SYNC_CHANNEL = 11,
    ACCESS_SET_SYNC_CHANNEL = 12,
    ACCESS_GET_SYNC_LEVEL = 13,
    ACCESS_SET_SYNC_LEVEL = 14,
    ACCESS_GET_SYNC_EDGE = 15,
    ACCESS_SET_SYNC_EDGE = 16,
    ACCESS_GET_SYNC_DELAY = 17,
    ACCESS_SET_SYNC_DELAY = 18,
    ACCESS_GET_INPUT_DIVIDER = 25,
    ACCESS_GET_INVERTED = 27,
    ACCESS_SET_INVERTED = 28,
    ACCESS_GET_DIVISOR = 31,
    ACCESS_GET_SCALE_TEXT = 32, // address of a text, valid until the next request
    ACCESS_CENTRE_CHANNEL = 36,
};

inline constexpr int kMaxPosition = 32767;
inline constexpr int kMaxAnalogGain = 6;
inline constexpr int kMaxDigitalGain = 3;
inline constexpr int kMaxSyncLevel = 1500;
inline constexpr int kMaxDelaySteps = 1490;
inline constexpr int32_t kMaxSyncDelay = 50000;
inline constexpr int kNameLength = 64;

// Background of the value fields, shared with the measurement panel.
inline constexpr QRgb kValueFieldColor = 0xFFE2FFD9; // RGB (226, 255, 217)

// Channel pop-up kinds: 0 analog, 1 logic 4 lines, 2 logic 8 lines; 3 more
// on the file channel bar, where the pop-up offers ON/OFF in place of inputs.
int ChannelPopupKind(int sampleFormat, bool fileBar);

// Where a pop-up opens: right of the pressed button, 2 pixels above its top,
// in screen coordinates.
QPoint PopupPosition(const QWidget* bar, const QWidget* button);

// The delay for a delay-spin step: divisor times the step, except that past
// 999 steps each step counts 100 units (1 ms). False when the value had to be
// held at +-50000 (the spin then keeps its position).
bool DelayForStep(int divisor, int step, int32_t& delay);

// COLORREF (0x00BBGGRR) and QColor.
QColor ColorFromRef(intptr_t colorRef);
intptr_t RefFromColor(const QColor& color);

// Two stacked arrow buttons moving a position within a range. Every move is
// offered to the owner first; a refused move leaves the position alone.
class CUpDown : public QWidget {
    Q_OBJECT
public:
    using StepFn = std::function<bool(int position, int delta)>;
    CUpDown(int minimum, int maximum, int position, QWidget* parent = nullptr);

    void SetStepHandler(StepFn fn) { onStep_ = std::move(fn); }
    int Position() const { return position_; }
    int Minimum() const { return minimum_; }
    int Maximum() const { return maximum_; }
    // A click on the up (+1) or down (-1) arrow.
    void Step(int delta);
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

private:
    int minimum_, maximum_, position_;
    StepFn onStep_;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};

// What both pop-ups share: the request, the close button, Escape, opening at
// a point and telling when they are gone.
class CScopePopup : public QWidget {
    Q_OBJECT
public:
    // Shows the pop-up with its top-left corner at `screenPos`, keeping its
    // size.
    void OpenAt(const QPoint& screenPos);
    QToolButton* CloseButton() const { return close_; }

signals:
    void Closed();

protected:
    CScopePopup(ScopeRequestFn request, int channel, QWidget* parent);
    intptr_t Request(int code, intptr_t value = 0) const { return request_(ScopeParam(channel_, code), value); }
    intptr_t RequestFor(int channel, int code, intptr_t value = 0) const {
        return request_(ScopeParam(channel, code), value);
    }
    QLabel* MakeValueField(int minimumWidth);
    QToolButton* MakeCloseButton();

    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

    // Runs `dialog` with the pop-up put aside: hidden but kept (Closed is
    // not announced), shown again afterwards unless it was closed meanwhile.
    // False when the pop-up was destroyed while the dialog ran; then nothing
    // of it may be touched any more.
    bool RunAside(const std::function<void()>& dialog);
    // The window a modal dialog of the pop-up belongs to: the owner's
    // top-level window (never the pop-up, which may go while it runs).
    QWidget* DialogOwner() const;

    ScopeRequestFn request_;
    int channel_;

private:
    QToolButton* close_ = nullptr;
    bool aside_ = false;       // a dialog runs; hiding does not close
    bool closedAside_ = false; // closed while put aside
};

class CChannelPopup : public CScopePopup {
    Q_OBJECT
public:
    // `valueTypes`: names of the value types that have a unit and a formula;
    // given to an analog pop-up, the name becomes a drop-down of them.
    using ColorChooser = std::function<std::optional<QColor>(const QColor& initial, QWidget* parent)>;
    CChannelPopup(ScopeRequestFn request, int channel, int kind, const QStringList& valueTypes = {},
                  QWidget* parent = nullptr);

    int Kind() const { return kind_; }
    bool OnOffOnly() const { return kind_ >= 3; }
    bool Analog() const { return kind_ == 0 || kind_ == 3; }
    // The colour dialog (QColorDialog unless replaced). `parent` is the
    // window the dialog belongs to; the pop-up is hidden meanwhile.
    void SetColorChooser(ColorChooser chooser) { chooseColor_ = std::move(chooser); }

    // Input radios "IN 1".."IN 8" (kinds 0..2), "ON" (kinds 3..5), "OFF".
    QRadioButton* InputButton(int input) const { return inputs_[size_t(input)]; }
    QRadioButton* OnButton() const { return on_; }
    QRadioButton* OffButton() const { return off_; }
    QCheckBox* InverseBox() const { return inverse_; }
    CUpDown* PositionSpin() const { return positionSpin_; }
    QLabel* PositionText() const { return positionText_; }
    CUpDown* AmplitudeSpin() const { return amplitudeSpin_; }
    QLabel* AmplitudeText() const { return amplitudeText_; }
    QToolButton* ColorButton() const { return color_; }
    QToolButton* ScrollButton() const { return scroll_; }
    // The name field: a line edit, or an editable combo box with value types.
    QLineEdit* NameEdit() const { return nameEdit_; }
    QComboBox* NameCombo() const { return nameCombo_; }

private:
    void InputChosen(int input); // 0..7, 8 = OFF
    void OnOffChosen(bool on);
    bool PositionStep(int position, int delta);
    bool AmplitudeStep(int position, int delta);
    void ChooseColor();
    void NameChanged(const QString& text);
    void RefreshAmplitudeText();
    void ShowColor(const QColor& c);

    int kind_;
    ColorChooser chooseColor_;
    std::array<QRadioButton*, 8> inputs_{};
    QRadioButton* on_ = nullptr;
    QRadioButton* off_ = nullptr;
    QCheckBox* inverse_ = nullptr;
    CUpDown* positionSpin_ = nullptr;
    QLabel* positionText_ = nullptr;
    CUpDown* amplitudeSpin_ = nullptr;
    QLabel* amplitudeText_ = nullptr;
    QToolButton* color_ = nullptr;
    QToolButton* scroll_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QComboBox* nameCombo_ = nullptr;
};

class CSyncPopup : public CScopePopup {
    Q_OBJECT
public:
    // `analog`: the sample format is neither logic format (a level exists).
    // `channelCount`: channels of the current format; "IN 2" and up are
    // offered up to it.
    CSyncPopup(ScopeRequestFn request, bool analog, uint32_t channelCount, QWidget* parent = nullptr);

    // Channel radios "IN 1".."IN 8", 8 = "OFF".
    QRadioButton* ChannelButton(int channel) const { return channels_[size_t(channel)]; }
    QRadioButton* RisingButton() const { return rising_; }
    QRadioButton* FallingButton() const { return falling_; }
    CUpDown* LevelSpin() const { return levelSpin_; }
    QLabel* LevelText() const { return levelText_; }
    CUpDown* DelaySpin() const { return delaySpin_; }
    QLabel* DelayText() const { return delayText_; }

    // "..." without synchronization, else the level in volts at the probe of
    // the synchronization channel's input.
    QString LevelTextFor(int level) const;

private:
    void ChannelChosen(int channel);
    bool LevelStep(int position, int delta);
    bool DelayStep(int position, int delta);

    bool analog_;
    std::array<QRadioButton*, 9> channels_{};
    QRadioButton* rising_ = nullptr;
    QRadioButton* falling_ = nullptr;
    CUpDown* levelSpin_ = nullptr;
    QLabel* levelText_ = nullptr;
    CUpDown* delaySpin_ = nullptr;
    QLabel* delayText_ = nullptr;
};

} // namespace tarvex
