// The current value indicator on its own: its values in volts and through
// formulas, the fall-back to "Voltage" on a formula error (an endless one
// within 200 ms), its type list and keys, renaming, and the engine's mutex.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "platform/Strings.h"
#include "valuetypes/qt/ValueIndicator.h"
#include "valuetypes/qt/ValueTypesTestSupport.h"

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Each section drives another path. NoUnit must stay out of the list, Endless runs until it is
// stopped, Broken cannot be built, and Thrower builds but reaches its unknown name only when x is
// above 5.
const char kTypes[] =
    "[Pressure]\nUnit=bar\nFormula=x*0.25-1\n"
    "[Temperature]\nUnit=C\nFormula=SQRT(x)*10\n"
    "[Level]\nUnit=mm\nFormula=x>1?\"High\":\"Low\"\n"
    "[NoUnit]\nUnit=\nFormula=x\n"
    "[Endless]\nUnit=s\nFormula=x+(function(){for(;;){}})()\n"
    "[Broken]\nUnit=b\nFormula=x+*2\n"
    "[Thrower]\nUnit=t\nFormula=x>5?undefinedName:x\n";

struct Indicator : ::testing::Test {
    void SetUp() override {
        // The types file has to exist before the indicator is built on the folder, or the list
        // would lack these types.
        folder.Write(kValueTypesFile, kTypes);
        w = std::make_unique<CValueIndicator>(2, QStringLiteral("pump"), ui, folder.Folders());
        w->show();
    }
    // Row of a type in the list, looked up by exact name so the tests do not depend on the order
    // of the file; -1 when it is not offered.
    int Entry(const char* name) const {
        const auto items = w->TypeList()->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        return items.isEmpty() ? -1 : w->TypeList()->row(items.first());
    }
    TypeFolder folder;
    ScriptedUi ui;
    // Declared last so that it is destroyed first, while the ui and folder it was built with still
    // exist.
    std::unique_ptr<CValueIndicator> w;
};

} // namespace

TEST_F(Indicator, VoltsAndConvertedValues) {
    QStringList entries;
    for (int i = 0; i < w->TypeList()->count(); ++i) entries << w->TypeList()->item(i)->text();
    EXPECT_EQ(entries, (QStringList{"Voltage", "Pressure", "Temperature", "Level", "Endless", "Broken", "Thrower"}))
        << "Voltage first; a type without unit is not offered";
    EXPECT_EQ(w->TypeName(), "Voltage");
    EXPECT_EQ(w->CaptionText(), "pump");

    // The delta is the difference of the two converted values, not the converted difference. For
    // Pressure with 2 and 1, 2*0.25-1 = -0.5 and 1*0.25-1 = -0.75 give 0.25, while converting 2-1
    // would give -0.75. A text result has no delta.
    const struct {
        const char* type;
        double a;
        std::optional<double> b;
        const char* value;
        const char* delta;
    } cases[] = {
        {"Voltage", 2.0, 1.0, "2.000 V", "1.000 V"},
        {"Voltage", 1.0, 2.5, "1.000 V", "-1.500 V"},   // A-B keeps its sign
        {"Voltage", 12005.0, std::nullopt, "12'005V", ""}, // marker 2 not set
        {"Pressure", 2.0, 1.0, "-0.500 bar", "0.250 bar"},
        {"Pressure", 1.0, 3.0, "-0.750 bar", "-0.500 bar"},
        {"Temperature", 4.0, 1.0, "20.00 C", "10.00 C"},
        {"Temperature", -1.0, 1.0, "Error", "Error"},
        {"Temperature", 1.0, -4.0, "10.00 C", "Error"},
        {"Level", 2.0, 0.0, "high", ""},
        {"Level", 0.5, std::nullopt, "low", ""},
    };
    // One indicator goes through all rows, so a value or delta left over from the row before would
    // show up here.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.a));
        w->ApplyEntry(Entry(c.type));
        ASSERT_EQ(w->TypeName(), c.type);
        w->SetValues(c.a, c.b);
        EXPECT_EQ(w->ValueText(), c.value);
        EXPECT_EQ(w->DeltaText(), c.delta);
    }
    // The square root of a negative number is NaN, not a formula error: "Error" is displayed, but
    // the type stays chosen and no message appears.
    EXPECT_TRUE(ui.shown.empty());
    w->ClearValues();
    EXPECT_EQ(w->ValueText(), "");
}

TEST_F(Indicator, FormulaErrorsFallBackToVoltage) {
    // An endless formula: stopped and back to volts within 200 ms.
    w->ApplyEntry(Entry("Endless"));
    ASSERT_EQ(w->TypeName(), "Endless");
    QElapsedTimer t;
    t.start();
    w->SetValues(1.0, 2.0);
    // The event loop has to run for the fall-back to be seen. The 2000 ms only keep a failing test
    // from hanging; the 200 ms checked next are the actual limit.
    ASSERT_TRUE(WaitFor([&] { return w->TypeName() == "Voltage"; }, 2000));
    EXPECT_LT(t.elapsed(), 200);
    EXPECT_EQ(w->ValueText(), "1.000 V");
    ASSERT_EQ(ui.shown, std::vector<unsigned>{IDS_FORMULA_ERROR});
    EXPECT_NE(ui.texts[0].find("Unexpected formula error:"), std::string::npos) << ui.texts[0];

    // A syntax error falls back when the type is chosen.
    w->ApplyEntry(Entry("Broken"));
    // No waiting here: the fall-back must be complete when ApplyEntry returns.
    EXPECT_EQ(w->TypeName(), "Voltage");
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1], IDS_FORMULA_ERROR);

    // A run-time error once values make the formula fail.
    w->ApplyEntry(Entry("Thrower"));
    // With 1 the condition x>5 is false and the unknown name is never evaluated; the 6 below
    // reaches it.
    w->SetValues(1.0, std::nullopt);
    EXPECT_EQ(w->ValueText(), "1.000 t");
    w->SetValues(6.0, std::nullopt);
    ASSERT_TRUE(WaitFor([&] { return w->TypeName() == "Voltage"; }, 2000));
    ASSERT_EQ(ui.shown.size(), 3u) << "one message for one failure";
    // The name appears in lower case because formulas are lower-cased before they run.
    EXPECT_NE(ui.texts[2].find("undefinedname"), std::string::npos) << ui.texts[2];
}

TEST_F(Indicator, TypeListKeysAndCaption) {
    w->DropButton()->click();
    ASSERT_TRUE(w->TypeList()->isVisible());
    // Focus can only be demanded when the window is active, which depends on the platform.
    EXPECT_TRUE(w->TypeList()->hasFocus() || !w->isActiveWindow());
    QTest::keyClick(w->TypeList(), Qt::Key_Escape);
    EXPECT_FALSE(w->TypeList()->isVisible());
    EXPECT_EQ(w->TypeName(), "Voltage");

    QTest::keyClick(w.get(), Qt::Key_Return);
    ASSERT_TRUE(w->TypeList()->isVisible()) << "Enter opens the list";
    QTest::keyClick(w->TypeList(), Qt::Key_Up);
    // Voltage is row 0, so Up has nowhere to go; the Down that follows lands on row 1, Pressure.
    EXPECT_EQ(w->TypeList()->currentRow(), 0) << "stays inside the list";
    QTest::keyClick(w->TypeList(), Qt::Key_Down);
    QTest::keyClick(w->TypeList(), Qt::Key_Return);
    EXPECT_FALSE(w->TypeList()->isVisible());
    EXPECT_EQ(w->TypeName(), "Pressure");
    EXPECT_EQ(w->Unit(), "bar");

    QTest::mouseDClick(w->CaptionBar(), Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_TRUE(w->TypeList()->isVisible()) << "a double click on the caption";
    w->HideTypeList();

    // Renaming the channel chooses the first type its new name begins.
    w->ChannelRenamed(QStringLiteral("temp"));
    EXPECT_EQ(w->CaptionText(), "temp");
    // The match ignores case: "temp" begins "Temperature".
    EXPECT_EQ(w->TypeName(), "Temperature");
    w->ChannelRenamed(QStringLiteral("IN 3"));
    EXPECT_EQ(w->TypeName(), "Temperature") << "no type of that name: kept";

    QSignalSpy closed(w.get(), &CValueIndicator::Closed);
    w->CloseButton()->click();
    ASSERT_EQ(closed.count(), 1);
    // The signal carries the channel number given to the constructor in SetUp.
    EXPECT_EQ(closed.at(0).at(0).toInt(), 2);
}

TEST_F(Indicator, ARefreshPassesABusyEngineBy) {
    w->ApplyEntry(Entry("Pressure"));
    w->SetValues(2.0, std::nullopt);
    ASSERT_EQ(w->ValueText(), "-0.500 bar");
    {
        // Held by the same thread that calls SetValues, so a refresh that waited for the mutex
        // would never return.
        std::lock_guard<std::mutex> hold(w->EngineMutex());
        w->SetValues(6.0, std::nullopt);
        EXPECT_EQ(w->ValueText(), "-0.500 bar") << "left as it was while the engine is busy";
    }
    // The skipped value is passed again once the mutex is free: 6*0.25-1 = 0.5.
    w->SetValues(6.0, std::nullopt);
    EXPECT_EQ(w->ValueText(), "0.500 bar");

    // New types from the setup dialog: the chosen one is read again.
    folder.Write(kValueTypesFile, "[Pressure]\nUnit=psi\nFormula=x*10\n");
    w->ReloadTypes();
    EXPECT_EQ(w->Unit(), "psi");
    // Recalculated from the last value without a new SetValues: 6*10 = 60.
    EXPECT_EQ(w->ValueText(), "60.00 psi");
    // Voltage is built in and stays beside the single type now in the file.
    EXPECT_EQ(w->TypeList()->count(), 2);
}
