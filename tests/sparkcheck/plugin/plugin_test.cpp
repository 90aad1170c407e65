// The plug-in library as the host sees it: loaded with dlopen, started with a
// start record and a host callback, fed through its data procedure, asked for
// its settings blob and its report, and stopped.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "acquisition/ScopeWnd.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/LiveFeed.h"
#include "plugins/PluginContract.h"
#include "sparkcheck/SparkHarness.h"

namespace {

// A symbol that can't be resolved stays null here, so a failed load shows up as null fields and
// not as a crash. The handle is kept because one test looks up names that must not be found.
struct Library {
    void* handle = nullptr;
    PluginProcFn proc = nullptr;
    const PluginString* strings = nullptr;
    PluginReportFn report = nullptr;
};

// Loaded once per process and kept, as the host keeps a running plug-in.
const Library& Plugin() {
    // The initialiser of a function-local static runs on the first call, so the tests share one
    // loaded library. With no dlclose, state inside the plug-in outlives a test; SetUp resets just
    // the INI file, the call log and the bar.
    static const Library lib = [] {
        Library l;
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load and not some later call. RTLD_LOCAL keeps its symbols out of the lookups of
        // libraries loaded afterwards.
        l.handle = dlopen(SPARKCHECK_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) return l;
        l.proc = reinterpret_cast<PluginProcFn>(dlsym(l.handle, "PluginProc"));
        l.strings = static_cast<const PluginString*>(dlsym(l.handle, "PluginStrings"));
        l.report = reinterpret_cast<PluginReportFn>(dlsym(l.handle, "PluginReport"));
        return l;
    }();
    return lib;
}

// What the host callback saw.
struct Configure {
    uint32_t code, param;
    std::vector<uint8_t> records; // the two channels' records, when given
    bool toolBarReady;            // the plug-in's window was there and in the start record
};
// Globals, because the host callback is a plain function and its arguments carry no pointer to the
// fixture.
std::vector<Configure> g_calls;
QWidget* g_bar = nullptr;
PluginStartInfo* g_info = nullptr;

intptr_t HostCallback(uint32_t code, uint32_t param, void* data) {
    Configure c{code, param, {}, false};
    // The bytes are copied so that a test can compare them after the callback has returned. A null
    // data pointer leaves records empty, which is how a test tells "no records sent" from records
    // full of zeros.
    if (data) c.records.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 2 * PLUGIN_CHANNEL_RECORD_BYTES);
    // The lookup happens during the call, so toolBarReady records the order of events: the tool
    // bar must already be a child of the bar, and the start record must already point to it, when
    // the plug-in configures the host.
    QWidget* toolBar = g_bar ? g_bar->findChild<QWidget*>(QStringLiteral("sparkcheckToolBar")) : nullptr;
    c.toolBarReady = toolBar && g_info && g_info->window == toolBar;
    g_calls.push_back(std::move(c));
    return 1;
}

// Plain concatenation: the folder string has to end with its own separator.
std::string UserIni() { return tarvex::ConfigFolder() + "sparkcheck.ini"; }

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can call
        // Plugin().proc without checking it again.
        ASSERT_NE(Plugin().proc, nullptr) << dlerror();
        // Without the user's file the plug-in falls back to its shipped settings, which the
        // default values expected below rely on. The result is ignored, since the file may well
        // not exist.
        std::remove(UserIni().c_str());
        g_calls.clear();
        bar = std::make_unique<QWidget>();
        g_bar = bar.get();
    }
    void TearDown() override {
        // Both pointers are cleared before the bar goes, so that a callback arriving during
        // destruction finds null and not a dying widget.
        g_bar = nullptr;
        g_info = nullptr;
        bar.reset(); // the host destroys the plug-in's window with its bar
    }

    // Builds a fresh start record and returns the plug-in's answer: a positive mask of
    // capabilities on success. To start again within a test, first replace bar, point g_bar at the
    // new one and, if calls are counted, clear g_calls.
    int32_t Start(const void* blob = nullptr, uint16_t blobSize = 0) {
        info = PluginStartInfo{};
        info.size = sizeof info;
        info.interfaceLanguage = PLUGIN_LANGUAGE_ENGLISH;
        info.contractVersion = TARVEX_PLUGIN_CONTRACT_VERSION;
        // This field works both ways: the host's bar goes in, and after a successful start it
        // holds the plug-in's own tool bar.
        info.window = bar.get();
        info.settingsSize = blobSize;
        info.settings = blob;
        info.hostCallback = &HostCallback;
        // Must be set before the call below, because the host callback runs inside PLUGIN_START
        // and compares against this record.
        g_info = &info;
        return Plugin().proc(PLUGIN_START, 0, &info);
    }
    // Meaningful after a successful Start; until then the field still holds the host's bar.
    QWidget* ToolBar() const { return static_cast<QWidget*>(info.window); }
    std::vector<uint8_t> SettingsBlob() {
        // The 0xEE filling makes a byte that the plug-in leaves unwritten stand out in the
        // comparison.
        std::vector<uint8_t> b(32, 0xEE);
        EXPECT_EQ(Plugin().proc(PLUGIN_GET_SETTINGS, 32, b.data()), 0);
        return b;
    }
    // Loads before editing, so that keys already in the file survive the save. The ASSERT leaves
    // this function but not the calling test, which goes on with the failure recorded.
    static void Store(const std::function<void(tarvex::IniFile&)>& edit) {
        tarvex::IniFile f;
        f.Load(UserIni());
        edit(f);
        ASSERT_TRUE(f.Save(UserIni()));
    }
    // Reads the file anew on each call, so a test sees what has reached the disk and not what the
    // plug-in holds in memory.
    static tarvex::IniFile Stored() {
        tarvex::IniFile f;
        f.Load(UserIni());
        return f;
    }

    // The tool bar is a child of this widget, so assigning a new bar deletes the old tool bar and
    // leaves pointers to its controls dangling.
    std::unique_ptr<QWidget> bar;
    PluginStartInfo info{};
};

// Sleeping would not do here: Qt timers fire only while events are processed, so this keeps the
// event loop turning until the time is up.
void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

TEST_F(PluginTest, ExportsTheContractAndNothingElse) {
    EXPECT_NE(Plugin().strings, nullptr);
    EXPECT_NE(Plugin().report, nullptr);
    // The engine code linked in stays inside.
    EXPECT_EQ(dlsym(Plugin().handle, "_ZN6tarvex12ConfigFolderB5cxx11Ev"), nullptr);
    // These are the mangled names of ConfigFolder() and IniFile::Parse(string_view). dlsym gives
    // null for a name that does not exist as well as for a hidden one, so a change of either
    // signature has to be carried over here.
    EXPECT_EQ(dlsym(Plugin().handle, "_ZN6tarvex7IniFile5ParseESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);

    const PluginString* s = Plugin().strings;
    EXPECT_STREQ(PluginLookupString(s, PLUGIN_LANGUAGE_ENGLISH, 1), "Ignition diagnostic");
    EXPECT_STREQ(PluginLookupString(s, 0x405, 1), "Diagnostika zapalováni");
    EXPECT_STREQ(PluginLookupString(s, 0x407, 1), "Ignition diagnostic") << "English for a language it lacks";
    EXPECT_STREQ(PluginLookupString(s, PLUGIN_LANGUAGE_ENGLISH, 111), "Current value of engin rotation/minute\nValue of RPM");
    // The fallback to English covers a missing language, not a missing number: an unknown string
    // number gives null.
    EXPECT_EQ(PluginLookupString(s, PLUGIN_LANGUAGE_ENGLISH, 2), nullptr);

    EXPECT_EQ(Plugin().proc(3, 0, nullptr), -1) << "unknown code";
    EXPECT_EQ(Plugin().proc(PLUGIN_RESET, PLUGIN_RESET_ENDED, nullptr), 0);
}

TEST_F(PluginTest, StartRefusesRecordsItDoesNotKnow) {
    EXPECT_EQ(Plugin().proc(PLUGIN_START, 0, nullptr), -1);
    // Filled by hand, as Start() would set a correct size and version.
    info = PluginStartInfo{};
    // The version is right here and the size is right in the next case, so each refusal can have
    // just one cause.
    info.size = sizeof info - 8;
    info.contractVersion = TARVEX_PLUGIN_CONTRACT_VERSION;
    info.window = bar.get();
    info.hostCallback = &HostCallback;
    EXPECT_EQ(Plugin().proc(PLUGIN_START, 0, &info), PLUGIN_START_WRONG_RECORD) << "another size";
    info.size = sizeof info;
    info.contractVersion = TARVEX_PLUGIN_CONTRACT_VERSION + 1;
    EXPECT_EQ(Plugin().proc(PLUGIN_START, 0, &info), PLUGIN_START_WRONG_RECORD) << "another contract version";
    // A refused start has no side effects: the record keeps the host's window, no data procedure
    // is handed out, no widget is made and the host is not called.
    EXPECT_EQ(info.window, bar.get());
    EXPECT_EQ(info.dataProc, nullptr);
    EXPECT_TRUE(bar->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(PluginTest, StartMakesItsToolBarBeforeConfiguring) {
    // The exact mask is checked here; the other tests take any positive result as a successful
    // start.
    ASSERT_EQ(Start(), PLUGIN_CAP_TIME_BASE | PLUGIN_CAP_AVERAGING | PLUGIN_CAP_SYNC);
    ASSERT_NE(ToolBar(), nullptr);
    EXPECT_EQ(ToolBar()->parent(), bar.get());
    EXPECT_NE(info.dataProc, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].code, uint32_t(HOST_CONFIGURE));
    EXPECT_EQ(g_calls[0].param, 288u) << "two channels, extremes, time base 0";
    // Nothing of the user's stored: the shipped channels go with it (the
    // secondary on IN 1 and the pick-up on IN 2, through x10000 probes).
    ASSERT_EQ(g_calls[0].records.size(), 2 * PLUGIN_CHANNEL_RECORD_BYTES);
    // The first byte of a record is its input, counted from 0, so the second record,
    // PLUGIN_CHANNEL_RECORD_BYTES further on, begins with 1.
    EXPECT_EQ(g_calls[0].records[0], 0);
    EXPECT_EQ(g_calls[0].records[1], 5);
    EXPECT_EQ(g_calls[0].records[PLUGIN_CHANNEL_RECORD_BYTES], 1);
    EXPECT_TRUE(g_calls[0].toolBarReady);
    EXPECT_EQ(ToolBar()->findChild<QComboBox*>(QStringLiteral("engineType"))->currentText(), "1-3-4-2");
    EXPECT_GE(Plugin().proc(PLUGIN_DRAW, 0, nullptr), 1) << "the slot decimation";

    // Stored channel records go back with the configuration, unless the
    // plug-in starts from a preset's settings blob.
    std::vector<uint8_t> records(2 * PLUGIN_CHANNEL_RECORD_BYTES);
    // Seven is odd, so the products differ modulo 256 over all 148 bytes: byte 0 is 0 and byte 74,
    // where the second record begins, is 518 - 512 = 6. Swapped or shifted records would therefore
    // be noticed.
    for (size_t i = 0; i < records.size(); ++i) records[i] = uint8_t(i * 7);
    Store([&](tarvex::IniFile& f) {
        f.WriteInt("Scope settings", "Channels settings size", 148);
        f.WriteStruct("Scope settings", "Channels settings", records.data(), records.size());
    });
    // A second start without a stop. The old tool bar goes with the old bar, and clearing g_calls
    // lets the size check count this start alone.
    bar = std::make_unique<QWidget>();
    g_bar = bar.get();
    g_calls.clear();
    ASSERT_GT(Start(), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].records, records);
    EXPECT_TRUE(g_calls[0].toolBarReady);

    const std::array<int32_t, 8> blob = {1, 25, 1, 120, 12, 40, 6, 30};
    bar = std::make_unique<QWidget>();
    g_bar = bar.get();
    g_calls.clear();
    uint8_t bytes[32];
    // Writes each value as four bytes, lowest first, whatever the byte order of the machine: 120
    // becomes 78 00 00 00 in hex.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) bytes[4 * i + k] = uint8_t(uint32_t(blob[size_t(i)]) >> (8 * k));
    ASSERT_GT(Start(bytes, 32), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    // The records stored above are still in the INI file, so their absence is due to the blob.
    EXPECT_TRUE(g_calls[0].records.empty()) << "started from a blob";
    // The blob comes back unchanged, so none of the eight values was clamped.
    EXPECT_EQ(SettingsBlob(), std::vector<uint8_t>(bytes, bytes + 32));
}

TEST_F(PluginTest, SettingsBlobForPresets) {
    ASSERT_GT(Start(), 0);
    // A size of 0 with no buffer asks how many bytes are needed. A buffer that is too small gets
    // the same answer, while a sufficient size with a null buffer is an error.
    EXPECT_EQ(Plugin().proc(PLUGIN_GET_SETTINGS, 0, nullptr), 32);
    uint8_t small[31] = {};
    EXPECT_EQ(Plugin().proc(PLUGIN_GET_SETTINGS, 31, small), 32);
    for (uint8_t b : small) ASSERT_EQ(b, 0) << "nothing written below the blob's size";
    EXPECT_EQ(Plugin().proc(PLUGIN_GET_SETTINGS, 32, nullptr), -1);
    // Eight little-endian 32-bit values: 0, -10, 1, 100, 10, 50, 5 and 20. The second, F6 FF FF
    // FF, is -10.
    const uint8_t defaults[32] = {0,  0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 100, 0, 0, 0,
                                  10, 0, 0, 0, 50,   0,    0,    0,    5, 0, 0, 0, 20,  0, 0, 0};
    EXPECT_EQ(SettingsBlob(), std::vector<uint8_t>(defaults, defaults + 32)) << "from the shipped file";

    // A blob of another size is ignored: the INI file counts (clamped).
    Store([](tarvex::IniFile& f) { f.WriteInt("Synchronization", "Sync Level", 300); });
    bar = std::make_unique<QWidget>();
    g_bar = bar.get();
    // The leading 1 differs from the default 0, so b[0] would give it away if this blob were used.
    const uint8_t shortBlob[31] = {1, 0, 0, 0};
    ASSERT_GT(Start(shortBlob, 31), 0);
    const std::vector<uint8_t> b = SettingsBlob();
    EXPECT_EQ(b[0], 0);
    // The second value is the sync level: 300 is clamped to 100. Mere truncation to a byte would
    // have given 300 - 256 = 44.
    EXPECT_EQ(b[4], 100);
}

TEST_F(PluginTest, DisplayFlagsAreSavedWhenToggledAndRecordsAtStop) {
    ASSERT_GT(Start(), 0);
    auto* mask = ToolBar()->findChild<QCheckBox*>(QStringLiteral("displayMask"));
    auto* parameters = ToolBar()->findChild<QCheckBox*>(QStringLiteral("displayParameters"));
    ASSERT_TRUE(mask && parameters);
    EXPECT_TRUE(mask->isChecked());
    // click() acts as a user does and emits clicked as well as toggled; setChecked() would emit
    // toggled alone.
    mask->click();
    EXPECT_EQ(Stored().GetInt("Signal limits", "Display mask", 1), 0) << "saved at once, no stop needed";
    // The fallback passed to GetInt is the opposite of the expected value, here and in the other
    // flag checks, so a missing key fails the test.
    EXPECT_EQ(Stored().GetInt("Signal limits", "Display signal parameters", 0), 1);
    parameters->click();
    EXPECT_EQ(Stored().GetInt("Signal limits", "Display signal parameters", 1), 0);

    // The records of the two channels are kept at a stop; others are not.
    std::vector<uint8_t> records(148, 0x3C);
    // Half the expected size, one channel's worth. The stop itself still succeeds; the records are
    // just not stored.
    EXPECT_EQ(Plugin().proc(PLUGIN_STOP, 74, records.data()), 0);
    EXPECT_FALSE(Stored().Has("Scope settings", "Channels settings"));
    EXPECT_EQ(Plugin().proc(PLUGIN_STOP, 148, records.data()), 0);
    EXPECT_EQ(Stored().GetInt("Scope settings", "Channels settings size", 0), 148);
    std::vector<uint8_t> back(148);
    EXPECT_TRUE(Stored().GetStruct("Scope settings", "Channels settings", back.data(), back.size()));
    EXPECT_EQ(back, records);

    // The next start shows the saved flags.
    bar = std::make_unique<QWidget>();
    g_bar = bar.get();
    ASSERT_GT(Start(), 0);
    EXPECT_FALSE(ToolBar()->findChild<QCheckBox*>(QStringLiteral("displayMask"))->isChecked());
    EXPECT_FALSE(ToolBar()->findChild<QCheckBox*>(QStringLiteral("displayParameters"))->isChecked());
}

// An engine measured through the library's own data procedure: the report
// states its truth in firing order, and the tool bar shows the speed.
TEST_F(PluginTest, ReportsWhatItMeasured) {
    // User types are written before the start, which is when the list of engine types is filled.
    Store([](tarvex::IniFile& f) {
        f.WriteString("User Types", "Mine", "1243");
        f.WriteString("User Types", "Broken", "1");
        f.WriteInt("Synchronization", "Sync Level", 10);
    });
    ASSERT_GT(Start(), 0);
    auto* engineType = ToolBar()->findChild<QComboBox*>(QStringLiteral("engineType"));
    // User types come ahead of the built-in ones, and with no stored choice the first item is
    // selected.
    EXPECT_EQ(engineType->currentText(), "Mine");
    EXPECT_EQ(engineType->itemText(1), "1-3-4-2") << "refused user types are not listed";
    EXPECT_EQ(Plugin().report(), nullptr) << "nothing measured yet";

    const sparkcheck::test::Engine e{4, 3000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2, 0, 200};
    // Feeds the plug-in directly, without a scope object. The lambda needs info.dataProc, so the
    // start has to come first.
    sparkcheck::test::Host host(
        250000, [&](PluginDataBlock* b) { return info.dataProc(0, b); },
        [](uint32_t p, PluginDataBlock* b) { Plugin().proc(PLUGIN_RESET, p, b); });
    host.Attach(e);
    // A report can exist before it is complete, so this waits until no figure is null and the
    // speed is no longer 0. Reaching 3.0 seconds of signal first fails the test.
    ASSERT_TRUE(host.RunUntil(3.0, [] {
        const char* r = Plugin().report();
        return r && std::string(r).find("null") == std::string::npos && std::string(r).find("\"rpm\": 0") == std::string::npos;
    }));
    // The condition is never met, so this simply runs another 0.2 s of signal, which is 10
    // revolutions at 3000 rpm, before the figures are read.
    host.RunUntil(host.Seconds() + 0.2, [] { return false; });
    const std::string text = Plugin().report();
    // Pins the text itself: key order, spacing and exactly four cylinders. The JSON parser below
    // would accept other layouts, so it serves just to read the values.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{"rpm": \d+, "synchronized": true, "cylinders": \[(\{"cylinder": "\d", "fires": true, "firingKv": [0-9.]+, "burnKv": [0-9.]+, )"
                         R"("burnMs": [0-9.]+, "sharePercent": [0-9.]+\}(, )?){4}\]\})")))
        << text;
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_NEAR(report["rpm"].toDouble(), 3000, 30);
    const QJsonArray cylinders = report["cylinders"].toArray();
    ASSERT_EQ(cylinders.size(), 4);
    // The order of the user type "1243". The engine's arrays are indexed the same way, by place in
    // the firing order: index 2 is cylinder 4 and index 3 is cylinder 3.
    const char* labels[] = {"1", "2", "4", "3"};
    for (int c = 0; c < 4; ++c) {
        const QJsonObject o = cylinders[c].toObject();
        EXPECT_EQ(o["cylinder"].toString(), labels[c]) << "in firing order";
        EXPECT_NEAR(o["firingKv"].toDouble(), e.firingKv[size_t(c)], 0.02 * e.firingKv[size_t(c)]) << c;
        EXPECT_NEAR(o["burnKv"].toDouble(), e.burnKv[size_t(c)], 0.02 * e.burnKv[size_t(c)]) << c;
        EXPECT_NEAR(o["burnMs"].toDouble(), e.burnMs[size_t(c)], 0.02 * e.burnMs[size_t(c)]) << c;
        // Four cylinders split 100 percent evenly, although their voltages and burn times differ.
        EXPECT_NEAR(o["sharePercent"].toDouble(), 25, 0.25) << c;
    }

    Wait(400); // the tool bar's timer
    const QString speed = ToolBar()->findChild<QLabel*>(QStringLiteral("speed"))->text();
    EXPECT_NEAR(speed.toDouble(), 3000, 30) << speed.toStdString();

    // Another engine type restarts the analysis with its order.
    engineType->setCurrentIndex(engineType->findText(QStringLiteral("1-3-4-2")));
    // No events are processed in between, so the old statistics must be dropped within the change
    // of index itself.
    EXPECT_EQ(Plugin().report(), nullptr) << "statistics start afresh";
}

// The plug-in on the scope object's own processing thread: the instrument's
// 12-bit stream of the two inputs decoded into the plug-in ring, the channel
// scale of x10000 probes, the resets of a live mode and its end.
TEST_F(PluginTest, MeasuresOnTheScopesProcessingThread) {
    Store([](tarvex::IniFile& f) { f.WriteString("User Types", "V6", "153624"); });
    ASSERT_GT(Start(), 0);
    const sparkcheck::test::Engine e{6, 3000, -1, {13, 8, 11, 9, 12, 10}, {3.2, 2.0, 2.4, 1.9, 2.7, 2.2},
                                     {1.2, 0.8, 1.5, 1.0, 1.3, 1.7}, 0.2, 20, 410};
    // The null procedures are fine because this object is never run: the loop below just calls its
    // source for samples.
    sparkcheck::test::Host engine(250000, nullptr, nullptr); // only its signal source
    engine.Attach(e);

    tarvex::MemorySettingsStore profile;
    tarvex::CScopeWnd scope(&profile, nullptr);
    for (int i = 0; i < 2; ++i) {
        scope.channelInput[size_t(i)] = uint8_t(i);
        scope.inputDivider[size_t(i)] = 10000;
        // The factor 1e-4 takes the probes' 10000 back out, so that step times divider equals the
        // multiplier of the calibration.
        scope.stepMillivolts[size_t(i)] = float(sparkcheck::test::Host::kCal[i].multiplier * 1e-4);
        scope.zeroOffset[size_t(i)] = sparkcheck::test::Host::kCal[i].zeroOffset;
    }
    tarvex::test::LiveFeed feed;
    scope.AttachRawWrap(&feed.wrap);
    scope.sampleFormat = tarvex::FORMAT_ANALOG12;
    scope.channelCount = 2;
    scope.sampleRate = 250000;
    // info.dataProc is filled in by the start, so the plug-in has to be running before it is
    // attached.
    scope.AttachPlugin(Plugin().proc, info.dataProc);
    scope.SetMode({feed.raw.data(), 0, (600000 / 4 + 1280) * 2 * 2, 45, 1});

    // 50 ms notifications until the report has every figure.
    int64_t frame = 0;
    std::string report;
    // At most 3 seconds of signal, or 60 rounds of 12500 frames. The inner loop advances frame
    // too, so the signal continues without a gap from one round to the next.
    while (frame < 250000 * 3) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 12500; ++i, ++frame) {
            int16_t f[2];
            engine.source(frame, f);
            tarvex::test::Pack12(bytes, f[0], f[1]);
        }
        feed.Feed(scope, bytes);
        const char* r = Plugin().report();
        // Copied into a string, so the figures can still be checked once the mode has ended.
        report = r ? r : "";
        if (!report.empty() && report.find("null") == std::string::npos && report.find("\"rpm\": 0") == std::string::npos)
            break;
    }
    // Ends the live mode while its buffer still exists: feed is declared after scope and is
    // therefore destroyed before it.
    scope.SetMode({});
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(report)).object();
    EXPECT_NEAR(o["rpm"].toDouble(), 3000, 30) << report;
    const QJsonArray cylinders = o["cylinders"].toArray();
    ASSERT_EQ(cylinders.size(), 6) << report;
    for (int c = 0; c < 6; ++c) {
        const QJsonObject cyl = cylinders[c].toObject();
        EXPECT_EQ(cyl["cylinder"].toString(), QString(QChar("153624"[c])));
        EXPECT_NEAR(cyl["firingKv"].toDouble(), e.firingKv[size_t(c)], 0.02 * e.firingKv[size_t(c)]) << report;
        EXPECT_NEAR(cyl["burnKv"].toDouble(), e.burnKv[size_t(c)], 0.02 * e.burnKv[size_t(c)]) << report;
        EXPECT_NEAR(cyl["burnMs"].toDouble(), e.burnMs[size_t(c)], 0.02 * e.burnMs[size_t(c)]) << report;
    }
}

// The engine type chosen is stored and chosen again at the next start while
// it is still listed; a new user starts on the first item. A stored I6 is
// what a start without windows to click measures.
TEST_F(PluginTest, TheEngineTypeIsRemembered) {
    ASSERT_GT(Start(), 0);
    auto* engineType = ToolBar()->findChild<QComboBox*>(QStringLiteral("engineType"));
    EXPECT_EQ(engineType->currentIndex(), 0) << "a new user";
    // Starting alone stores no choice; the key appears once a type is selected.
    EXPECT_FALSE(Stored().Has("Synchronization", "Engine type"));
    engineType->setCurrentIndex(engineType->findText(QStringLiteral("1-5-3-6-2-4")));
    // The list shows the order with hyphens, but the file holds the bare digits.
    EXPECT_EQ(Stored().GetString("Synchronization", "Engine type", ""), "153624");

    // There was no stop before this start, so the choice must have been saved when it was made.
    bar = std::make_unique<QWidget>();
    g_bar = bar.get();
    ASSERT_GT(Start(), 0);
    // Looked up again, because the earlier combo box was deleted together with the old bar.
    engineType = ToolBar()->findChild<QComboBox*>(QStringLiteral("engineType"));
    EXPECT_EQ(engineType->currentText(), "1-5-3-6-2-4");

    // A six-cylinder engine shows that the restored type reaches the analysis and not merely the
    // combo box.
    const sparkcheck::test::Engine e{6, 3000, -1, {13, 8, 11, 9, 12, 10}, {3.2, 2.0, 2.4, 1.9, 2.7, 2.2},
                                     {1.2, 0.8, 1.5, 1.0, 1.3, 1.7}, 0.2, 20, 410};
    sparkcheck::test::Host host(
        250000, [&](PluginDataBlock* b) { return info.dataProc(0, b); },
        [](uint32_t p, PluginDataBlock* b) { Plugin().proc(PLUGIN_RESET, p, b); });
    host.Attach(e);
    ASSERT_TRUE(host.RunUntil(3.0, [] {
        const char* r = Plugin().report();
        return r && std::string(r).find("null") == std::string::npos &&
               std::string(r).find("\"rpm\": 0") == std::string::npos;
    }));
    const QJsonObject report = QJsonDocument::fromJson(QByteArray(Plugin().report())).object();
    EXPECT_NEAR(report["rpm"].toDouble(), 3000, 30);
    EXPECT_EQ(report["cylinders"].toArray().size(), 6);

    // A stored type that is no longer listed (or is no firing order): item 0.
    for (const char* stored : {"1234567", "12x4"}) {
        Store([&](tarvex::IniFile& f) { f.WriteString("Synchronization", "Engine type", stored); });
        bar = std::make_unique<QWidget>();
        g_bar = bar.get();
        ASSERT_GT(Start(), 0);
        EXPECT_EQ(ToolBar()->findChild<QComboBox*>(QStringLiteral("engineType"))->currentIndex(), 0) << stored;
    }
}

// The information file the host's "i" button shows: named by string 61264 in
// the plug-in's language and installed beside the library by the build.
TEST_F(PluginTest, ItsInformationFileIsBesideIt) {
    // Keeps the slash, so a file name can be appended directly. For a path without one, rfind
    // gives npos, npos + 1 wraps to 0, and the empty folder means the current directory.
    const std::string folder = std::string(SPARKCHECK_PLUGIN).substr(0, std::string(SPARKCHECK_PLUGIN).rfind('/') + 1);
    const struct {
        uint16_t language;
        const char *file, *says;
    } cases[] = {
        {PLUGIN_LANGUAGE_ENGLISH, "Help.htm", "pick-up"},
        {0x405, "Help_cs.htm", "Snímač válce 1"},
        {0x407, "Help.htm", "pick-up"}, // a language it does not carry
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the checks below are the same for each.
        SCOPED_TRACE(c.file);
        EXPECT_STREQ(PluginLookupString(Plugin().strings, c.language, 61264), c.file);
        QFile f(QString::fromStdString(folder + c.file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says)));
        // The closing tag shows that the file was installed whole and not cut short.
        EXPECT_TRUE(text.contains(QStringLiteral("</html>")));
    }
}
