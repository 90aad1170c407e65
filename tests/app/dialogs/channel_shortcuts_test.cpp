// The digit-held channel shortcuts against a real scope object, as a table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "acquisition/ScopeWnd.h"
#include "app/dialogs/ChannelShortcuts.h"
#include "platform/Settings.h"

using namespace tarvex;

namespace {

// The defaults are the untouched channel, so {} in the table means exactly that and a row spells
// out only the fields up to the last one that differs.
struct Start {
    int position = 0, gain = 4, input = 1;
    bool inverted = false, on = true;
};
// The expected state starts from the same defaults, not from the row's Start: a field changed in
// Start has to be repeated here if it should survive the key.
struct After {
    int position = 0, gain = 4, input = 1;
    bool inverted = false, on = true;
};
struct Case {
    const char* name;
    int key;
    bool digital, running;
    Start start;
    // The function's return value: false leaves the key to other handlers.
    bool taken;
    After after;
    // Whether the change callback ran, which is not the same as a different value: "up stops at
    // -32766" reports a change though the position stays.
    bool changed;
};

// Pixels moved by one page key: from 100, page up gives 40 and page down 160.
constexpr int kDivision = 60;

// Smaller positions are higher on the screen. The lower limits differ: page up clamps -32740 - 60
// = -32800 to -32767, while a single step stops at -32766. Plus lowers the gain index of an analog
// trace (range 0 to 6) but raises that of a digital one (0 to 3), and at a gain limit the key is
// taken without a change report.
const Case kCases[] = {
    {"page up: one division up", Qt::Key_PageUp, false, false, {100}, true, {40}, true},
    {"page down: one division down", Qt::Key_PageDown, false, false, {100}, true, {160}, true},
    {"page up stops at -32767", Qt::Key_PageUp, false, false, {-32740}, true, {-32767}, true},
    {"page down stops at 32767", Qt::Key_PageDown, false, false, {32740}, true, {32767}, true},
    {"up: one pixel", Qt::Key_Up, false, false, {5}, true, {4}, true},
    {"down: one pixel", Qt::Key_Down, false, false, {5}, true, {6}, true},
    {"up stops at -32766", Qt::Key_Up, false, false, {-32766}, true, {-32766}, true},
    {"down stops at 32767", Qt::Key_Down, false, false, {32767}, true, {32767}, true},
    {"insert inverts", Qt::Key_Insert, false, true, {}, true, {0, 4, 1, true}, true},
    {"insert restores", Qt::Key_Insert, false, false, {0, 4, 1, true}, true, {0, 4, 1, false}, true},
    {"delete switches off, keeping the input", Qt::Key_Delete, false, false, {}, true, {0, 4, 1, false, false}, true},
    {"delete switches back on", Qt::Key_Delete, false, false, {0, 4, 1, false, false}, true, {}, true},
    {"delete while running changes nothing", Qt::Key_Delete, false, true, {}, true, {}, false},
    {"plus: analog trace larger", Qt::Key_Plus, false, false, {0, 4}, true, {0, 3}, true},
    {"plus on the main keyboard", Qt::Key_Equal, false, false, {0, 4}, true, {0, 3}, true},
    {"plus stops at 0", Qt::Key_Plus, false, false, {0, 0}, true, {0, 0}, false},
    {"minus: analog trace smaller", Qt::Key_Minus, false, false, {0, 5}, true, {0, 6}, true},
    {"minus stops at 6", Qt::Key_Minus, false, false, {0, 6}, true, {0, 6}, false},
    {"plus: digital trace taller", Qt::Key_Plus, true, false, {0, 2}, true, {0, 3}, true},
    {"plus stops at 3", Qt::Key_Plus, true, false, {0, 3}, true, {0, 3}, false},
    {"minus: digital trace lower", Qt::Key_Minus, true, false, {0, 1}, true, {0, 0}, true},
    {"minus stops at 0", Qt::Key_Minus, true, false, {0, 0}, true, {0, 0}, false},
    {"V is left for the value indicator", Qt::Key_V, false, false, {}, false, {}, false},
    {"slash is left for the panel", Qt::Key_Slash, false, false, {}, false, {}, false},
    {"other keys pass", Qt::Key_A, false, false, {}, false, {}, false},
};

TEST(ChannelShortcuts, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore profile;
        CScopeWnd scope(&profile, nullptr);
        scope.channelCount = 4;
        const int ch = 2;
        scope.channelPosition[ch] = c.start.position;
        scope.channelGain[ch] = c.start.gain;
        // Adding 8 to the input number marks the channel as off while keeping the input: input 1
        // is 1 when on and 9 when off. Code 0 reads the same form back below.
        scope.Access(1, ch, c.start.input + (c.start.on ? 0 : 8));
        // Code 28 sets the inversion and code 27 reads it.
        scope.Access(28, ch, c.start.inverted);
        int changed = 0;
        ChannelShortcutContext ctx{4, c.digital, kDivision, [&] { ++changed; }};

        EXPECT_EQ(ChannelShortcut(ch, c.key, Qt::NoModifier, c.running, ctx, RequestOf(scope)), c.taken);
        EXPECT_EQ(scope.channelPosition[ch], c.after.position);
        EXPECT_EQ(scope.channelGain[ch], c.after.gain);
        EXPECT_EQ(scope.Access(0, ch, 0), c.after.input + (c.after.on ? 0 : 8));
        EXPECT_EQ(scope.Access(27, ch, 0), c.after.inverted ? 1 : 0);
        // Only whether the callback ran is checked, not how often.
        EXPECT_EQ(changed > 0, c.changed);
    }
}

TEST(ChannelShortcuts, CentringCtrlAndMissingChannels) {
    MemorySettingsStore profile;
    CScopeWnd scope(&profile, nullptr);
    std::vector<uint32_t> requests;
    // The request packs the access code into the low 16 bits and the channel into the high ones;
    // it is noted before it reaches the scope.
    ScopeRequestFn request = [&](uint32_t wParam, intptr_t lParam) {
        requests.push_back(wParam);
        return scope.Access(int(wParam & 0xFFFF), int(wParam >> 16), lParam);
    };
    // Two channels and no change callback, so the calls below must work without one.
    ChannelShortcutContext ctx{2, false, kDivision, {}};

    EXPECT_TRUE(ChannelShortcut(1, Qt::Key_S, Qt::NoModifier, true, ctx, request));
    // One request and nothing else, even with the scope running.
    EXPECT_EQ(requests, std::vector<uint32_t>{ScopeParam(1, ACCESS_CENTRE_CHANNEL)});

    requests.clear();
    // Ctrl + plus/minus are the frame's time-base and zoom keys.
    EXPECT_FALSE(ChannelShortcut(0, Qt::Key_Plus, Qt::ControlModifier, false, ctx, request));
    // No third channel in a two-channel format.
    EXPECT_FALSE(ChannelShortcut(2, Qt::Key_Up, Qt::NoModifier, false, ctx, request));
    // -1 is what HeldDigitChannel returns when no digit is held, so its result can be passed on
    // unchecked.
    EXPECT_FALSE(ChannelShortcut(-1, Qt::Key_Up, Qt::NoModifier, false, ctx, request));
    // A key that is refused must not have reached the scope either.
    EXPECT_TRUE(requests.empty());
}

TEST(ChannelShortcuts, FirstHeldDigitOfAnExistingChannel) {
    // The inner function copies the set, since the parameter is gone once held returns.
    auto held = [](std::set<int> keys) { return [keys](int key) { return keys.count(key) > 0; }; };
    EXPECT_EQ(HeldDigitChannel(held({}), 8), -1);
    EXPECT_EQ(HeldDigitChannel(held({Qt::Key_3}), 8), 2);
    // The lowest digit wins, whatever the order of pressing: 2 before 5 gives channel 1. With four
    // channels, 5 alone names none, and 9 and 0 never do.
    EXPECT_EQ(HeldDigitChannel(held({Qt::Key_5, Qt::Key_2}), 8), 1);
    EXPECT_EQ(HeldDigitChannel(held({Qt::Key_5}), 4), -1);
    EXPECT_EQ(HeldDigitChannel(held({Qt::Key_9, Qt::Key_0}), 8), -1);
}

} // namespace
