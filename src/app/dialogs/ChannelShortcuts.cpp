/*
 * Turns a held digit and a second key into reads and writes of one channel's settings, all through
 * the caller's request function. HeldDigitChannel supplies the zero-based channel and
 * ChannelShortcut acts on it; no state is kept between calls, so each change starts from the value
 * just read.
 */
#include "app/dialogs/ChannelShortcuts.h"

#include <algorithm>

namespace tarvex {

int HeldDigitChannel(const std::function<bool(int key)>& isHeld, uint32_t channelCount) {
    const int n = int(std::min<uint32_t>(channelCount, 8));
    // The lowest held digit wins: with 2 and 5 down the result is channel 1.
    for (int i = 0; i < n; ++i)
        if (isHeld(Qt::Key_1 + i)) return i;
    return -1;
}

bool ChannelShortcut(int channel, int key, Qt::KeyboardModifiers modifiers, bool running,
                     const ChannelShortcutContext& context, const ScopeRequestFn& request) {
    // This also turns away the -1 that HeldDigitChannel gives when no digit is held.
    if (channel < 0 || uint32_t(channel) >= std::min<uint32_t>(context.channelCount, 8)) return false;
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier)) return false;
    auto get = [&](int code) { return request(ScopeParam(channel, code), 0); };
    auto set = [&](int code, intptr_t value) {
        request(ScopeParam(channel, code), value);
        if (context.changed) context.changed();
    };
    auto move = [&](int delta, int lowest, int highest) {
        const int position = int(get(ACCESS_GET_POSITION));
        set(ACCESS_SET_POSITION, std::clamp(position + delta, lowest, highest));
    };
    // A step outside the range is dropped, not clamped: at gain 0 a step of -1 sends nothing and
    // does not call changed, yet the key still counts as taken.
    auto gain = [&](int delta) {
        const int highest = context.digital ? kMaxDigitalGain : kMaxAnalogGain;
        const int next = int(get(ACCESS_GET_GAIN)) + delta;
        if (next >= 0 && next <= highest) set(ACCESS_SET_GAIN, next);
    };

    switch (key) {
    case Qt::Key_PageUp:
        move(-context.pixelsPerDivision, -kMaxPosition, kMaxPosition);
        return true;
    case Qt::Key_PageDown:
        move(context.pixelsPerDivision, -kMaxPosition, kMaxPosition);
        return true;
    case Qt::Key_Up:
        move(-1, -kMaxPosition + 1, kMaxPosition);
        return true;
    case Qt::Key_Down:
        move(1, -kMaxPosition + 1, kMaxPosition);
        return true;
    case Qt::Key_Insert:
        set(ACCESS_SET_INVERTED, get(ACCESS_GET_INVERTED) == 1 ? 0 : 1);
        return true;
    // Toggling bit 8 keeps the other bits of the input value: 3 becomes 11, and 11 becomes 3
    // again.
    case Qt::Key_Delete:
        // Channels are switched on and off only while nothing is acquired.
        if (!running) set(ACCESS_SET_INPUT, get(ACCESS_GET_INPUT) ^ 8);
        return true;
    case Qt::Key_S:
        request(ScopeParam(channel, ACCESS_CENTRE_CHANNEL), 0);
        return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal: // the plus key without Shift
        gain(context.digital ? 1 : -1);
        return true;
    case Qt::Key_Minus:
        gain(context.digital ? -1 : 1);
        return true;
    case Qt::Key_V:     // the channel's value indicator: the frame's
    case Qt::Key_Slash: // the measurement panel's channel: the frame's
    default:
        return false;
    }
}

} // namespace tarvex
