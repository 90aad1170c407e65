// Texts of the frame's read-outs and the command table's rules.
#include <gtest/gtest.h>

#include "app/CommandIds.h"
#include "app/base/Formatting.h"
#include "app/FrameCommands.h"

using namespace tarvex;

// The unit changes at 100, not 1000: 99 us stays "99us", while 100 us becomes "0.1ms". Below one
// whole unit the text has one rounded decimal, so 999999 us reads "1.0s"; from one unit up the
// fraction is cut, so 1500 us reads "1ms" and 99999 us "99ms".
TEST(FrameTexts, TimePerDivision) {
    const struct {
        int64_t us;
        const char* text;
    } cases[] = {{50, "50us"},       {99, "99us"},   {100, "0.1ms"},  {500, "0.5ms"},     {1500, "1ms"},
                 {99999, "99ms"},    {100000, "0.1s"}, {200000, "0.2s"}, {999999, "1.0s"}, {1000000, "1s"},
                 {2000000, "2s"}};
    for (const auto& c : cases) EXPECT_EQ(FormatTimePerDivision(c.us), c.text) << c.us;
}

// Decimals shrink as the number grows, from "2.500 s" to "2500 s". Zero keeps the base unit, a
// negative value is scaled by its size (-0.02 s gives "-20.00 ms"), and 0.5 Hz stays in Hz where
// 0.5 ms has a smaller unit to use. In kHz there is one decimal fewer than for a time of like
// size: "1.50 kHz" against "2.500 s".
TEST(FrameTexts, ValueWithUnit) {
    const struct {
        double v;
        const UnitNames* units;
        const char* text;
    } cases[] = {
        {0.0, &kTimeUnits, "0.000 s"},      {0.0005, &kTimeUnits, "0.500 ms"},  {0.2, &kTimeUnits, "200.0 ms"},
        {0.0000005, &kTimeUnits, "0.001 ms"}, {2.5, &kTimeUnits, "2.500 s"}, {25, &kTimeUnits, "25.00 s"},
        {250, &kTimeUnits, "250.0 s"},      {2500, &kTimeUnits, "2500 s"},      {0.5, &kFrequencyUnits, "0.500 Hz"},
        {1500, &kFrequencyUnits, "1.50 kHz"}, {25000, &kFrequencyUnits, "25.0 kHz"}, {-0.02, &kTimeUnits, "-20.00 ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatValueWithUnit(c.v, *c.units), c.text) << c.v;
}

// Input is in millivolts, so 1250000 is 1250 V and reads "1.25kV". Trailing zeros are dropped, and
// the mV form alone has a space before its unit.
TEST(FrameTexts, Voltage) {
    const struct {
        int64_t mv;
        const char* text;
    } cases[] = {{50, "50 mV"}, {-50, "-50 mV"}, {200, "0.2V"}, {1000, "1V"}, {1500, "1.5V"}, {50000, "50V"},
                 {5000000, "5kV"}, {1250000, "1.25kV"}};
    for (const auto& c : cases) EXPECT_EQ(VoltageText(c.mv), c.text) << c.mv;
}

// The enabling rules in each view mode, for the commands that depend on it.
TEST(FrameCommands, EnablingByViewMode) {
    // Keeps the defaults of FrameState, so changing a default can change the idle column below.
    // The other states are copied from live or file with one flag added, which ties a differing
    // result to that flag.
    FrameState idle;
    FrameState live;
    live.viewMode = 1;
    live.acquiring = true;
    live.analogFormat = true;
    live.channelCount = 2;
    live.inputsShown = 0b11;
    live.documentOpen = false;
    FrameState recording = live;
    recording.recording = true;
    FrameState file;
    file.viewMode = 2;
    file.documentOpen = true;
    FrameState packed = file;
    packed.documentPacked = true;
    FrameState scripted = file;
    scripted.scriptRunning = true;

    // One row per command, one expected result per state. AdjustInput1 + 2 is the third input, off
    // even in live because only two channels exist there.
    const struct {
        unsigned id;
        bool idle, live, recording, file, packed, scripted;
    } rules[] = {
        {cmd::StartStop, true, true, true, true, true, true},
        {cmd::Record, false, true, true, false, false, false},
        {cmd::FileOpen, true, false, false, true, true, true},
        {cmd::FileSave, false, false, false, true, true, false},
        {cmd::FileSaveAs, false, false, false, true, true, false},
        {cmd::SaveCompressed, false, false, false, true, false, false},
        {cmd::SavePreset, false, true, true, false, false, false},
        {cmd::AdjustInput1, false, true, true, false, false, false},
        {cmd::AdjustInput1 + 2, false, false, false, false, false, false},
        {cmd::SwDivider, true, true, false, true, true, true},
        {cmd::TimeDivSpin, true, true, false, true, true, true},
        {cmd::CircleRecord, true, true, true, true, true, true},
        {cmd::Print, false, false, false, true, true, true},
        {cmd::SavePicture, false, false, false, true, true, true},
        {cmd::BookmarkToggle, false, false, false, true, true, true},
        {cmd::BookmarkNext, false, false, false, false, false, false}, // no bookmarks
        {cmd::ZoomToFit, false, false, false, true, true, true},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists every wrong cell by command id
    // and state.
    for (const auto& r : rules) {
        EXPECT_EQ(EvaluateCommand(r.id, idle).enabled, r.idle) << r.id << " idle";
        EXPECT_EQ(EvaluateCommand(r.id, live).enabled, r.live) << r.id << " live";
        EXPECT_EQ(EvaluateCommand(r.id, recording).enabled, r.recording) << r.id << " recording";
        EXPECT_EQ(EvaluateCommand(r.id, file).enabled, r.file) << r.id << " file";
        EXPECT_EQ(EvaluateCommand(r.id, packed).enabled, r.packed) << r.id << " packed";
        EXPECT_EQ(EvaluateCommand(r.id, scripted).enabled, r.scripted) << r.id << " script";
    }
    // A print or picture job holds the document: nothing closes or replaces it.
    FrameState printing = file;
    // StartStop, FileOpen and the save commands are enabled for the plain file state above, so
    // here the job flag alone turns them off.
    printing.jobRunning = true;
    for (unsigned id : {cmd::StartStop, cmd::FileOpen, cmd::Exit, cmd::Print, cmd::SavePicture, cmd::FileSave,
                        cmd::SaveCompressed, cmd::RecentFileFirst})
        EXPECT_FALSE(EvaluateCommand(id, printing).enabled) << id << " during a job";
    // Zooming leaves the document in place, so a job does not block it.
    EXPECT_TRUE(EvaluateCommand(cmd::ZoomToFit, printing).enabled);
    // Record is enabled both before and during a recording; the check mark tells the two apart.
    EXPECT_TRUE(EvaluateCommand(cmd::Record, recording).checked);
    EXPECT_FALSE(EvaluateCommand(cmd::Record, live).checked);
    FrameState withPresets = live;
    withPresets.presetsExist = true;
    EXPECT_TRUE(EvaluateCommand(cmd::LoadPreset, withPresets).enabled);
    // Set after the LoadPreset check above, since the same state object is reused: recording
    // blocks loading a preset but not deleting one.
    withPresets.recording = true;
    EXPECT_FALSE(EvaluateCommand(cmd::LoadPreset, withPresets).enabled) << "not while recording";
    EXPECT_TRUE(EvaluateCommand(cmd::DeletePreset, withPresets).enabled);
}
