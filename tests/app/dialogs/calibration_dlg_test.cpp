// The adjustment dialog of an analog input against a real scope object and
// profile: live changes unsaved, OK saves, Cancel restores, the divider is
// saved at once.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <vector>

#include "acquisition/ScopeWnd.h"
#include "app/dialogs/CalibrationDlg.h"
#include "app/dialogs/DialogTestSupport.h"
#include "platform/Settings.h"

using namespace tarvex;

namespace {

// Counted from zero: the same input is "analog input:3" in the dialog's title and "Chan2_" in the
// profile's keys.
constexpr int kInput = 2;
const char* const kSection = "SIM-SCOPE 2.0";

class Calibration : public ::testing::Test {
protected:
    // Sets the live values straight on the scope, so nothing is in the profile before a dialog
    // acts. The step counts in millivolts, the spin in microvolts and Access(19) in tenths of a
    // microvolt: 0.25 mV shows as 250.0 and reads as 2500.
    void SetUp() override {
        const int16_t offsets[8] = {};
        const uint16_t multipliers[8] = {};
        scope.SetCalibrationSource(kSection, offsets, multipliers);
        scope.stepMillivolts[kInput] = 0.25f; // multiplier 2500: 250.0 µV per step
        scope.zeroOffset[kInput] = -12;
        scope.inputDivider[kInput] = 100;
    }
    // Every access of the dialog goes through here, as through the frame.
    ScopeAccessFn Access() {
        // Each call is noted before it is passed on, so calls.back() is the latest access of the
        // dialog. The function holds the fixture's address; the dialogs are locals of the tests
        // and end before it.
        return [this](int code, int index, intptr_t value) {
            calls.push_back({code, index, value});
            return scope.Access(code, index, value);
        };
    }
    // Asks only whether the key exists, so even writing back an unchanged value would count as
    // saved.
    bool Saved(const char* suffix) const {
        return profile.Has(kSection, std::string("Chan2_") + suffix);
    }

    struct Call {
        int code, index;
        intptr_t value;
    };
    // Declared before the scope, which is given its address: members are built in this order and
    // destroyed in reverse, so the store outlives the scope.
    MemorySettingsStore profile;
    CScopeWnd scope{&profile, nullptr};
    std::vector<Call> calls;
};

TEST_F(Calibration, ShowsTheInputsValues) {
    CCalibrationDlg dlg(Access(), kInput);
    EXPECT_EQ(dlg.windowTitle(), "Adjusting of analog input:3");
    EXPECT_DOUBLE_EQ(dlg.VoltageSpin()->value(), 250.0);
    EXPECT_EQ(dlg.VoltageSpin()->text(), "250.0");
    EXPECT_DOUBLE_EQ(dlg.VoltageSpin()->minimum(), 100.0);
    EXPECT_DOUBLE_EQ(dlg.VoltageSpin()->maximum(), 600.0);
    EXPECT_EQ(dlg.OffsetSpin()->value(), -12);
    EXPECT_EQ(dlg.OffsetSpin()->minimum(), -1024);
    EXPECT_EQ(dlg.OffsetSpin()->maximum(), 1024);
    EXPECT_EQ(dlg.DividerBox()->currentText(), "1:100");
    EXPECT_EQ(dlg.DividerBox()->count(), 5);
    // Opening only reads.
    for (const Call& c : calls) {
        // The three codes the dialog may use for reading. Any other code while opening, a write
        // such as 22 included, fails here.
        EXPECT_TRUE(c.code == 19 || c.code == 21 || c.code == 25) << c.code;
        EXPECT_EQ(c.index, kInput);
    }
}

TEST_F(Calibration, SpinsMoveTheScopeLiveAndCancelRestoresWithoutSaving) {
    CCalibrationDlg dlg(Access(), kInput);
    // Two steps of 0.1 µV take 250.0 to 250.2, read back as 2502; one step down takes the offset
    // from -12 to -13. The last access is then code 22, the offset's write.
    dlg.VoltageSpin()->stepUp();
    dlg.VoltageSpin()->stepUp();
    dlg.OffsetSpin()->stepDown();
    EXPECT_EQ(scope.Access(19, kInput, 0), 2502);
    EXPECT_EQ(scope.zeroOffset[kInput].load(), -13);
    EXPECT_EQ(calls.back().code, 22);

    dlg.reject();
    EXPECT_EQ(scope.Access(19, kInput, 0), 2500);
    EXPECT_EQ(scope.zeroOffset[kInput].load(), -12);
    EXPECT_FALSE(Saved("Vmultiplier"));
    EXPECT_FALSE(Saved("Offset"));
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(Calibration, OkSavesTheShownValues) {
    CCalibrationDlg dlg(Access(), kInput);
    // 312.7 µV has to arrive as 3127 tenths. The value passes through floating point on the way,
    // and a product just below 3127 cut to an integer would give 3126.
    dlg.VoltageSpin()->setValue(312.7);
    dlg.OffsetSpin()->setValue(40);
    dlg.accept();
    EXPECT_EQ(profile.GetInt(kSection, "Chan2_Vmultiplier", 0), 3127);
    EXPECT_EQ(profile.GetInt(kSection, "Chan2_Offset", 0), 40);
    EXPECT_EQ(scope.Access(19, kInput, 0), 3127);
    EXPECT_EQ(scope.zeroOffset[kInput].load(), 40);
    // Nothing of another input was touched.
    EXPECT_FALSE(profile.Has(kSection, "Chan0_Vmultiplier"));
}

TEST_F(Calibration, OkKeepsWhatTheUserLeftAloneExactly) {
    // Values the spins cannot show (clamped to 100.0..600.0 and -1024..1024)
    // stay exactly as they were unless the user changes them.
    struct Case {
        const char* what;
        // 0.9 mV per step stands for a multiplier of 9000, or 900.0 µV, above the spin's 600.0.
        float step;        // millivolts per step; 0: factory block never read
        int16_t offset;
        int offsetTo;      // the user's offset; 0x7FFF: untouched
        int multiplier;    // expected afterwards
        int offsetAfter;
        bool offsetSaved;
    };
    // In the last row the offset goes from -3000 to 5 and is saved, while the multiplier stays
    // 9000 and unsaved: each value is judged by its own spin, not by OK as a whole.
    const Case cases[] = {
        {"unread factory block, OK alone", 0.0f, -12, 0x7FFF, 0, -12, false},
        {"offset out of range, OK alone", 0.25f, 3000, 0x7FFF, 2500, 3000, false},
        {"multiplier too large, offset changed", 0.9f, -3000, 5, 9000, 5, true},
    };
    for (const auto& c : cases) {
        // Each row gets a store and scope of its own, because a key saved by one row would spoil
        // the check of the next.
        MemorySettingsStore p;
        CScopeWnd s(&p, nullptr);
        const int16_t offsets[8] = {};
        const uint16_t multipliers[8] = {};
        s.SetCalibrationSource(kSection, offsets, multipliers);
        s.stepMillivolts[kInput] = c.step;
        s.zeroOffset[kInput] = c.offset;
        CCalibrationDlg dlg(AccessOf(s), kInput);
        if (c.offsetTo != 0x7FFF) dlg.OffsetSpin()->setValue(c.offsetTo);
        dlg.accept();
        EXPECT_EQ(s.Access(19, kInput, 0), c.multiplier) << c.what;
        EXPECT_EQ(s.zeroOffset[kInput].load(), c.offsetAfter) << c.what;
        EXPECT_FALSE(p.Has(kSection, "Chan2_Vmultiplier")) << c.what;
        // 0x7FFF is returned only when the key is absent, as no row expects that offset.
        EXPECT_EQ(p.GetInt(kSection, "Chan2_Offset", 0x7FFF), c.offsetSaved ? c.offsetAfter : 0x7FFF) << c.what;
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.what;
    }
}

TEST_F(Calibration, DividerIsSavedAtOnceAndKeptOnCancel) {
    CCalibrationDlg dlg(Access(), kInput);
    // Changing the box's index from code does not emit activated, so the signal of a user's choice
    // is sent by hand. Index 4 is the last of the five dividers, 1:10000.
    emit dlg.DividerBox()->activated(4);
    EXPECT_EQ(scope.inputDivider[kInput].load(), 10000);
    EXPECT_EQ(profile.GetInt(kSection, "Chan2_InDevider", 0), 10000);
    // Cancel takes back voltage and offset, but the divider was already final when it was chosen.
    dlg.reject();
    EXPECT_EQ(scope.inputDivider[kInput].load(), 10000);
}

} // namespace
