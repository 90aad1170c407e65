/*
 * Checks the system report and the About dialog that shows it. Most facts are filled in by hand,
 * so the expected text does not depend on the computer; one block reads the real machine and can
 * only compare its values with each other. The dialog is built without and then with a language
 * pack, which is global state and has to be reset afterwards.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

#include "app/base/AboutDialog.h"
#include "platform/Language.h"
#include "platform/Strings.h"

using namespace tarvex;

TEST(AboutTest, SystemReport) {
    SystemFacts f;
    f.cpuName = "AMD Athlon(tm) 64 Processor 3200+";
    f.machine = "x86_64";
    f.totalRam = 1024ull << 20;
    f.availableRam = (300ull << 20) + 12345; // partial megabytes are dropped
    f.diskTotal = 80530636800ull;
    f.diskFree = 5368709120ull;
    EXPECT_EQ(FormatSystemReport(f),
              "CPU: AMD Athlon(tm) 64 Processor 3200+\n"
              "RAM: total:1024 Mb; available:300 Mb\n"
              "Current disk space: total:75.00 Gb; available:5.00 Gb");

    // With no processor name the report falls back on the machine type, still x86_64 here.
    f.cpuName.clear();
    f.diskFree = (1536ull << 20) + 1; // 1.5 GB
    EXPECT_EQ(FormatSystemReport(f),
              "CPU: Intel Pentium II or higher\n"
              "RAM: total:1024 Mb; available:300 Mb\n"
              "Current disk space: total:75.00 Gb; available:1.50 Gb");

    const struct {
        const char* machine;
        const char* name;
    } names[] = {{"x86_64", "Intel Pentium II or higher"}, {"i686", "Intel Pentium II or higher"},
                 {"i586", "Intel Pentium"}, {"i486", "Intel 80486"}, {"i386", "Intel 80386"},
                 {"aarch64", "???"}, {"", "???"}};
    for (const auto& c : names) EXPECT_EQ(FallbackProcessorName(c.machine), c.name) << c.machine;

    // Real values differ from run to run, so only relations that hold on any machine are tested.
    const SystemFacts here = GatherSystemFacts("/");
    EXPECT_GT(here.totalRam, 0u);
    EXPECT_LE(here.availableRam, here.totalRam);
    EXPECT_GT(here.diskTotal, 0u);
    EXPECT_LE(here.diskFree, here.diskTotal);
}

TEST(AboutTest, DialogFields) {
    SystemFacts f;
    f.machine = "aarch64";
    {
        // An empty hardware name must show as "Unknown".
        CAboutDlg dlg("", f);
        EXPECT_EQ(dlg.windowTitle(), "About Tarvex");
        EXPECT_EQ(dlg.Field(CAboutDlg::kVersionId)->text(), QString("Version:") + ProgramVersion());
        EXPECT_EQ(dlg.Field(CAboutDlg::kHardwareId)->text(), "Unknown");
        EXPECT_TRUE(dlg.Field(CAboutDlg::kReportId)->text().startsWith("CPU: ???\n"));
        EXPECT_EQ(dlg.Field(CAboutDlg::kSecondLineId)->text(), BuildNote());
    }

    auto pack = std::make_shared<LanguagePack>();
    std::string error;
    // The literal is split after \x9C because the following "be" are hex digits and would be read
    // as part of the escape. A parse error ends the test here, before the pack becomes active.
    ASSERT_TRUE(ParseLanguageFile("TARVEX-LANGUAGE 1\n[strings]\n61249 = Fassung %s\n"
                                  "[dialogs]\n100.caption = \xC3\x9C" "ber Tarvex\n",
                                  *pack, &error)) << error;
    SetActiveLanguage(pack);
    CAboutDlg dlg("Tarvex USB Oscilloscope V 2.0", f);
    // Reset before the checks: the dialog must keep the texts it took while being built, and later
    // tests must not see this pack.
    SetActiveLanguage(nullptr);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("\xC3\x9C" "ber Tarvex"));
    EXPECT_EQ(dlg.Field(CAboutDlg::kVersionId)->text(), QString("Fassung ") + ProgramVersion());
    EXPECT_EQ(dlg.Field(CAboutDlg::kHardwareId)->text(), "Tarvex USB Oscilloscope V 2.0");
}
