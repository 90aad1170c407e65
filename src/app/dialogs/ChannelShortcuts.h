#pragma once
// The channel shortcuts of the oscillogram: a digit key 1..n held down
// selects channel n, and a second key changes it (position, inversion,
// on/off, centring, volts per division). Kept apart from the widgets so that
// the frame and the tests call the same function.
#include <Qt>

#include <cstdint>
#include <functional>

#include "app/dialogs/ScopePopups.h"

namespace tarvex {

struct ChannelShortcutContext {
    uint32_t channelCount = 1;
    bool digital = false;       // logic formats: gains 0..3, plus makes traces taller
    int pixelsPerDivision = 1;  // the position step of Page Up / Page Down
    // After every change: the frame marks the settings changed and redraws
    // the view unless acquisition runs.
    std::function<void()> changed;
};

// The channel of the first digit key "1".."n" held (n = channel count), or -1.
int HeldDigitChannel(const std::function<bool(int key)>& isHeld, uint32_t channelCount);

// Handles `key` pressed while the digit of `channel` is held; true when the
// key was taken. Keys with Ctrl or Alt are left to the frame. Digit + V (the
// value indicator) and digit + "/" (the measurement panel's channel) return
// false: the frame handles them.
bool ChannelShortcut(int channel, int key, Qt::KeyboardModifiers modifiers, bool running,
                     const ChannelShortcutContext& context, const ScopeRequestFn& request);

} // namespace tarvex
