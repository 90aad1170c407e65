// Plug-ins in the main window: discovery and the Control menu, the start
// with its bar and set-up request, the drawing hook, every way of stopping,
// presets with settings blobs, the information window and the capability
// bits, against a test plug-in that notes what the host did.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolButton>

#include <dlfcn.h>

#include <fstream>

#include "acquisition/ScopeWnd.h"
#include "app/ChannelBar.h"
#include "app/CommandIds.h"
#include "app/base/Formatting.h"
#include "app/base/HtmlViewer.h"
#include "app/frame/FrameFixture.h"
#include "display/qt/ScopeViewWidget.h"
#include "plugins/PluginHost.h"
#include "plugins/TestPlugin.h"
#include "storage/Presets.h"

using namespace tarvex;
using test::WaitFor;
using test::kDeadlineMs;
namespace fs = std::filesystem;

namespace {

// A program folder of its own: Plugins/<folder>/<library> for each entry.
class ProgramFolder {
public:
    // mkdtemp() replaces the X's in the string itself, so templ must be a modifiable copy, and
    // root is taken from it only after the call has succeeded.
    ProgramFolder() {
        std::string templ = (fs::temp_directory_path() / "tarvex-program-XXXXXX").string();
        if (mkdtemp(templ.data())) root = templ;
        fs::create_directories(root / "Plugins");
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Copies the built test plug-in under a name the test chooses and returns the full path, so
    // that a PluginHandle can open the very file the host will load. Calling it again for the same
    // place overwrites the copy.
    fs::path Add(const std::string& folder, const std::string& library = "libtestplugin.so") {
        fs::create_directories(root / "Plugins" / folder);
        const fs::path to = root / "Plugins" / folder / library;
        fs::copy_file(TARVEX_TEST_PLUGIN, to, fs::copy_options::overwrite_existing);
        return to;
    }
    // The parent folder is made first because ofstream creates files but no folders. The stream is
    // a temporary, so the file is written out and closed by the end of the statement.
    void AddFile(const std::string& relative, const std::string& contents) {
        fs::create_directories((root / "Plugins" / relative).parent_path());
        std::ofstream(root / "Plugins" / relative) << contents;
    }
    // The paths in the host's list, such as test/libtestplugin.so, are relative to this folder.
    std::string Plugins() const { return (root / "Plugins").string() + "/"; }
    fs::path root;
};

// The test plug-in's instance the host loads: the same file opened here
// stays loaded across the host's unloads, with its notes.
class PluginHandle {
public:
    // dlopen() of a file that is already loaded returns the same instance with one more reference.
    // The control block found here is therefore the one the host's copy of the plug-in writes to,
    // whichever of the two opens it first. If the library can't be opened, control stays null and
    // the fixture's SetUp() fails on it.
    explicit PluginHandle(const fs::path& library) {
        handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_)
            control = reinterpret_cast<TestPluginControl* (*)()>(dlsym(handle_, "TestPluginControlBlock"))();
    }
    // Gives back only this handle's reference; control must not be used afterwards.
    ~PluginHandle() {
        if (handle_) dlclose(handle_);
    }
    // Points into the library's own memory and is not owned here.
    TestPluginControl* control = nullptr;

private:
    void* handle_ = nullptr;
};

// Compares whole notes, not parts of them: "reset -1" does not match "reset -1 with block", and
// one test below depends on telling the two apart.
bool Contains(const std::vector<std::string>& events, const std::string& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

} // namespace

TEST(PluginList, MenuHoldsLoadableLibrariesOnly) {
    // names is what the menu shows and listed is the size of List(). They are kept apart because
    // the menu has a limit the list does not have: with 17 plug-ins the menu shows 16 and the list
    // holds 17.
    struct Case {
        const char* what;
        std::function<void(ProgramFolder&)> fill;
        QStringList names;
        size_t listed;
    };
    const Case cases[] = {
        {"an empty folder", [](ProgramFolder&) {}, {}, 0},
        {"folders without a library and broken libraries are left out",
         [](ProgramFolder& p) {
             // Three folders that offer nothing loadable stand beside one good one, so the
             // expected result is one menu name and one list entry.
             fs::create_directories(p.root / "Plugins" / "a-empty");
             p.AddFile("b-broken/libbroken.so", "not a library");
             p.AddFile("c-notes/readme.txt", "text");
             p.Add("d-test");
         },
         {"Test plug-in"}, 1},
        {"the first library of a folder in sorted order counts",
         [](ProgramFolder& p) {
             // liba.so sorts before libb.so, so the broken file stands for the folder. The good
             // library next to it is not tried as a substitute, and the folder adds nothing.
             p.Add("test", "libb.so");
             p.AddFile("test/liba.so", "not a library");
         },
         {}, 0},
        {"at most 16 entries",
         [](ProgramFolder& p) {
             // Numbering from 100 gives p100 to p116, all of the same length, so sorting by text
             // and by number agree.
             for (int i = 0; i < 17; ++i) p.Add("p" + std::to_string(100 + i));
         },
         QStringList(16, "Test plug-in"), 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder, store, scope and host of its own. Locals are destroyed in
        // reverse order, so the host goes first, while the scope it was given and the library
        // files still exist.
        ProgramFolder program;
        c.fill(program);
        MemorySettingsStore profile;
        CScopeWnd scope(&profile, nullptr);
        CPluginHost host(scope, nullptr, {});
        host.Discover(program.Plugins());
        EXPECT_EQ(host.MenuNames(), c.names);
        EXPECT_EQ(host.List().size(), c.listed) << "a library that fails to load leaves the list";
    }
}

TEST(PluginList, NameFallsBackToTheFolderAndPathsMustBeListed) {
    ProgramFolder program;
    const fs::path lib = program.Add("tester");
    MemorySettingsStore profile;
    CScopeWnd scope(&profile, nullptr);
    CPluginHost::Hooks hooks;
    // Must be set before the hooks are handed to the host. With 0x405 the host picks the Czech
    // text of the plug-in's string 1 as the menu name; further down, 0x407 has no text of its own
    // and yields the English one.
    hooks.language = 0x405;
    CPluginHost host(scope, nullptr, hooks);
    host.Discover(program.Plugins());
    EXPECT_EQ(host.MenuNames(), QStringList{"Zkušební modul"}) << "string 1 in the plug-in's language";
    EXPECT_TRUE(host.IsKnown("tester\\libtestplugin.so")) << "a backslash reads as a slash";
    // The first path would lead to the same file once its ".." is resolved, yet it is refused: a
    // path has to match a listed entry as written, apart from the slashes. A folder alone is not
    // an entry either.
    for (const char* bad : {"tester/../tester/libtestplugin.so", "/tmp/libtestplugin.so", "tester", ""})
        EXPECT_FALSE(host.IsKnown(bad)) << bad;
    // Start() makes the same demand as IsKnown(), so a caller that skips the question still can't
    // start an unlisted path.
    EXPECT_FALSE(host.Start("../../libtestplugin.so"));

    auto library = PluginLibrary::Open(lib.string());
    ASSERT_TRUE(library);
    EXPECT_EQ(PluginDisplayName(*library, "tester/libtestplugin.so", 0x407), "Test plug-in") << "English otherwise";
    // An id without a string gives empty text, not an error.
    EXPECT_EQ(library->String(0x409, 77), "");
    EXPECT_FALSE(PluginLibrary::Open("libtestplugin.so")) << "relative paths are never loaded";
}

// A library that a link inside Plugins/ leads to from elsewhere, or that
// others may write, is neither listed nor loaded.
TEST(PluginList, OnlyLibrariesOfThePluginsFolderThatOthersCannotChange) {
    ProgramFolder program;
    program.Add("tester");
    // The marker plug-in is told this file name through the environment. That the file is still
    // absent at the end is the sign that neither copy was loaded, so the variable has to be set
    // before Discover(), the first step that could load one.
    const fs::path marker = program.root / "loaded";
    setenv("TARVEX_TEST_MARKER", marker.c_str(), 1);
    // This copy sits beside Plugins/, not in it. The link below has a path inside the folder, so
    // only looking at where it leads shows the difference.
    fs::copy_file(TARVEX_MARKER_PLUGIN, program.root / "outside.so");
    fs::create_directories(program.root / "Plugins/link");
    fs::create_symlink(program.root / "outside.so", program.root / "Plugins/link/liblink.so");
    fs::create_directories(program.root / "Plugins/open");
    fs::copy_file(TARVEX_MARKER_PLUGIN, program.root / "Plugins/open/libopen.so");
    // Mode 0777 lets group and others write the file. It is a regular file in its proper place, so
    // this is the one ground for refusing it.
    fs::permissions(program.root / "Plugins/open/libopen.so", fs::perms(0777));
    MemorySettingsStore profile;
    CScopeWnd scope(&profile, nullptr);
    CPluginHost host(scope, nullptr, CPluginHost::Hooks{});
    host.Discover(program.Plugins());
    // The one name left is that of the plain copy in tester.
    EXPECT_EQ(host.MenuNames().size(), 1);
    EXPECT_FALSE(host.Start("link/liblink.so"));
    EXPECT_FALSE(host.Start("open/libopen.so"));
    std::string why;
    // A refusal comes back as an empty path with the reason in why. Checking the reason texts as
    // well shows that each library was turned down on its own ground and not both on the same one.
    EXPECT_EQ(TrustedPluginPath(program.Plugins(), "link/liblink.so", &why), "");
    EXPECT_NE(why.find("lies outside"), std::string::npos) << why;
    EXPECT_EQ(TrustedPluginPath(program.Plugins(), "open/libopen.so", &why), "");
    EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
    // Checked after Discover() and both Start() calls, so it covers every attempt above.
    EXPECT_FALSE(fs::exists(marker));
    // The environment belongs to the whole process and would otherwise carry over into later
    // tests.
    unsetenv("TARVEX_TEST_MARKER");
}

TEST(PluginCallback, ConfigureRequestsAndFormattedValues) {
    ConfigureRequest r;
    // 2 channels, step 20, extremes kept.
    ASSERT_TRUE(BuildConfigureRequest((1u << 5) | 20u | PLUGIN_CONFIG_KEEP_EXTREMES, nullptr, nullptr, r));
    // The request packs the step into the low five bits and the base-2 logarithm of the channel
    // count above them: 1 << 5 is 32, with step 20 it is 52, which reads back as 2 to the power 1
    // = 2 channels and step 20. Keeping extremes gives averaging 0; the request below, without
    // that flag, gives 1.
    EXPECT_EQ(r.record.channelCount, 2);
    EXPECT_EQ(r.record.Step(), 20);
    EXPECT_EQ(r.record.averaging, 0);
    EXPECT_FALSE(r.record.Digital());
    // 3 << 5 asks for 2 to the power 3 = 8 channels.
    ASSERT_TRUE(BuildConfigureRequest((3u << 5) | PLUGIN_CONFIG_DIGITAL, nullptr, nullptr, r));
    EXPECT_EQ(r.record.channelCount, 8);
    EXPECT_TRUE(r.record.Digital());
    EXPECT_EQ(r.record.averaging, 1);
    // 4 would already mean 16 channels, more than the eight a record has room for, so the builder
    // answers false.
    for (uint32_t log2 : {4u, 5u, 7u}) EXPECT_FALSE(BuildConfigureRequest(log2 << 5, nullptr, nullptr, r)) << log2;

    // Records come from the plug-in, else from the preset being applied; only
    // the channels requested are copied.
    uint8_t own[8 * PRESET_CHANNEL_BYTES], pending[8 * PRESET_CHANNEL_BYTES];
    // Different fill bytes show which buffer a copied byte came from: 0x11 means the plug-in's
    // own, 0x22 the preset's. Both are passed in the first call, so 0x11 there proves that the
    // plug-in's records win.
    std::memset(own, 0x11, sizeof own);
    std::memset(pending, 0x22, sizeof pending);
    ASSERT_TRUE(BuildConfigureRequest(1u << 5, own, pending, r));
    EXPECT_EQ(r.record.channels[0], 0x11);
    // The last byte of the second channel's record is copied and the byte after it is 0, although
    // the source holds 0x11 there as well. This pins the end of the copy to exactly two records.
    EXPECT_EQ(r.record.channels[2 * PRESET_CHANNEL_BYTES - 1], 0x11);
    EXPECT_EQ(r.record.channels[2 * PRESET_CHANNEL_BYTES], 0);
    ASSERT_TRUE(BuildConfigureRequest(1u << 5, nullptr, pending, r));
    EXPECT_EQ(r.record.channels[0], 0x22);

    // Without a running session nothing is posted.
    EXPECT_EQ(TarvexHostCallback(HOST_CONFIGURE, 1u << 5, nullptr), 0);
    EXPECT_EQ(TarvexHostCallback(55, 0, nullptr), 0);

    const double v = 0.0123;
    // The callback's integer result is really a pointer to text, hence the cast. The expected text
    // comes from the application's own formatter, so plug-ins and the main window show values
    // alike.
    EXPECT_STREQ(reinterpret_cast<const char*>(TarvexHostCallback(HOST_FORMAT_VALUE, HOST_UNIT_SECONDS,
                                                                  const_cast<double*>(&v))),
                 FormatValueWithUnit(v, kTimeUnits).c_str());
    // A unit the host does not know, like a missing value on the next line, gives an empty string
    // and not a null pointer, so a plug-in can use the result without testing it first.
    EXPECT_STREQ(reinterpret_cast<const char*>(TarvexHostCallback(HOST_FORMAT_VALUE, 3, const_cast<double*>(&v))),
                 "");
    EXPECT_STREQ(reinterpret_cast<const char*>(TarvexHostCallback(HOST_FORMAT_VALUE, HOST_UNIT_HERTZ, nullptr)), "");
}

namespace {

// A main window with one test plug-in installed. The tests steer the plug-in and read its notes
// through control, and reach the host's side through Host() and the frame.
class PluginFrame : public test::FrameFixture {
protected:
    // The order matters: the library must be in place and TARVEX_HOME must point to it before the
    // base class sets up the frame, because the frame fills its Control menu from there.
    void SetUp() override {
        library = program.Add("test");
        handle = std::make_unique<PluginHandle>(library);
        ASSERT_TRUE(handle->control);
        control = handle->control;
        control->Reset();
        setenv("TARVEX_HOME", program.root.c_str(), 1);
        FrameFixture::SetUp();
    }
    // The frame goes down before the variable is cleared and before the members are destroyed, so
    // the folder and the open library outlast the host that uses them.
    void TearDown() override {
        FrameFixture::TearDown();
        unsetenv("TARVEX_HOME");
    }
    CPluginHost& Host() { return frame->Plugins(); }
    // Starts the plug-in from the Control menu and waits for its set-up.
    bool StartFromMenu() {
        // Plugin0 is the object name of the first plug-in entry. trigger() does nothing on a
        // disabled action, so that state is reported as a failure here.
        QAction* entry = frame->findChild<QAction*>("Plugin0");
        if (!entry || !entry->isEnabled()) return false;
        entry->trigger();
        // Running() is asked first, so a refused start returns false at once and does not wait for
        // the deadline. The frame count is not cleared here: callers that start more than once
        // call control->Reset() beforehand, or old frames would satisfy the wait.
        return Host().Running() && WaitFor([&] { return control->Frames() > 0; }, kDeadlineMs);
    }
    // True when no trace of a plug-in is left on either side: the host has neither plug-in nor
    // bar, the plug-in's window is gone, and the scope has no procedure, no data and the neutral
    // time factor 1. windowAlive can still be read after the host's unload because handle keeps
    // the library loaded.
    bool Stopped() {
        return !Host().Running() && !Host().Bar() && !control->windowAlive && frame->Scope().pluginProc == nullptr &&
               frame->Scope().pluginData == nullptr && frame->Scope().pluginTimeFactor.load() == 1;
    }

    // Declared before handle and so destroyed after it: the library is closed before its file is
    // removed.
    ProgramFolder program;
    fs::path library;
    std::unique_ptr<PluginHandle> handle;
    TestPluginControl* control = nullptr;
};

} // namespace

TEST_F(PluginFrame, StartsInItsBarRunsTheAcquisitionItAsksForAndDraws) {
    // The Control menu lists it in place of "None plugins".
    QAction* entry = frame->findChild<QAction*>("Plugin0");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), "Test plug-in");

    // A start result that is not negative is taken as the capability bits; the tests of failed
    // starts use the same field with negative values.
    control->startResult = 0xF; // all four capability bits
    ASSERT_TRUE(StartFromMenu());
    EXPECT_EQ(Host().Flags(), 0xFu);
    EXPECT_EQ(control->language, 0x409);
    // This 1 is the answer the plug-in got to its request while it was starting. The acquisition
    // itself is set up later, from the event queue.
    EXPECT_EQ(control->configureResult, 1);
    EXPECT_EQ(control->formatted, FormatValueWithUnit(1.5, kVoltUnits));
    EXPECT_EQ(control->formattedNull, "");
    // The bar at the bottom, titled with the name, holding the plug-in's
    // window beside its buttons; the window's controls get the plug-in's
    // prompts and tips.
    CPluginBar* bar = Host().Bar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->windowTitle(), "Test plug-in");
    EXPECT_EQ(frame->dockWidgetArea(bar), Qt::BottomDockWidgetArea);
    ASSERT_TRUE(Host().Window());
    EXPECT_TRUE(bar->isAncestorOf(Host().Window()));
    EXPECT_EQ(Host().Window()->pos(), QPoint(24, -1));
    EXPECT_EQ(bar->CloseButton()->toolTip(), "Close");
    auto* button = Host().Window()->findChild<QPushButton*>("TestPluginButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), "Test tip");
    EXPECT_EQ(button->statusTip(), "Test prompt");

    // The acquisition the plug-in asked for: 2 channels, step 10, inputs and
    // names from the records when it gives them (here it gave none).
    EXPECT_EQ(frame->Scope().channelCount.load(), 2u);
    EXPECT_EQ(frame->Run().Step(), 10);
    EXPECT_EQ(frame->ViewMode(), 1);
    EXPECT_TRUE(Contains(control->Events(), "reset 0")) << "parameters before the data";

    // It draws over the live picture and multiplies the time/div read-out.
    ASSERT_TRUE(WaitFor([&] { return control->Draws() > 0 && frame->Scope().pluginTimeFactor.load() == 2; }, kDeadlineMs));
    // The read-out is refreshed on the window's own schedule, so it is polled. With factor 2, a
    // division of 500 microseconds has to read as 1000.
    ASSERT_TRUE(WaitFor([&] {
        return frame->LiveBar()->TimeDivText() ==
               QString::fromStdString(FormatTimePerDivision(int64_t(frame->Run().Derived().microsPerDivision) * 2));
    }, kDeadlineMs));
    {
        // The drawing hook writes these values under the same mutex. The block ends the lock
        // before the next wait, which needs the plug-in to go on drawing.
        std::lock_guard<std::mutex> lock(control->mutex);
        EXPECT_EQ(control->lastZeroLine, frame->Scope().channelPosition[0].load());
        EXPECT_NE(control->lastVoltsPerPixel, 0.0);
    }
    ASSERT_TRUE(WaitFor([&] {
        // The picture may still be null early on, and pixel() may only be asked about a point
        // inside a real image, so that is tested first.
        const QImage picture = frame->View()->ShownPicture();
        return !picture.isNull() && picture.pixel(24 + 15, 15) == kTestOverlayColour;
    }, kDeadlineMs)) << "the overlay is on the picture shown";

    // Its capability bits (time base, averaging, synchronization) hold the
    // controls, the menu commands and the keys alike.
    frame->RefreshUi();
    EXPECT_FALSE(frame->LiveBar()->Spin()->isEnabled());
    EXPECT_FALSE(frame->LiveBar()->AveragingButton()->isEnabled());
    EXPECT_FALSE(frame->LiveBar()->SyncButton()->isEnabled());
    // OnCommand() does not pass through the disabled button, so this checks that the command
    // itself is held back too.
    const int averaging = frame->Scope().averaging.load();
    frame->OnCommand(cmd::Averaging);
    EXPECT_EQ(frame->Scope().averaging.load(), averaging);
    // sendEvent() delivers the event before it returns and does not take ownership, so an event on
    // the stack will do and the effect can be checked on the next line.
    const auto key = [&](int k, Qt::KeyboardModifiers m, QEvent::Type type = QEvent::KeyPress) {
        QKeyEvent e(type, k, m);
        QApplication::sendEvent(frame->View(), &e);
    };
    const int step = frame->Run().Step();
    key(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(frame->Run().Step(), step) << "Ctrl+plus leaves the plug-in's time base alone";
    const uint32_t sync = frame->Scope().syncControl.load();
    // S counts as held between its press and its release, so 1 is pressed and released inside that
    // span. Both releases are sent so that no key stays held for the rest of the test.
    key(Qt::Key_S, Qt::NoModifier);
    key(Qt::Key_1, Qt::NoModifier);
    key(Qt::Key_1, Qt::NoModifier, QEvent::KeyRelease);
    key(Qt::Key_S, Qt::NoModifier, QEvent::KeyRelease);
    EXPECT_EQ(frame->Scope().syncControl.load(), sync) << "S held with 1 leaves the plug-in's synchronization alone";

    // Stopped by command 109 while live: it gets the channel records.
    frame->OnCommand(cmd::PluginStop);
    EXPECT_TRUE(Stopped());
    // The note ends with the number of bytes handed over, one record for each of the two channels;
    // the next line checks the bytes that were really kept.
    EXPECT_TRUE(Contains(control->Events(), "stop " + std::to_string(2 * PRESET_CHANNEL_BYTES)));
    EXPECT_EQ(control->stopRecords.size(), 2 * PRESET_CHANNEL_BYTES);
    frame->RefreshUi();
    EXPECT_TRUE(frame->LiveBar()->SyncButton()->isEnabled()) << "the flags go with the plug-in";
    EXPECT_EQ(frame->LiveBar()->TimeDivText(),
              QString::fromStdString(FormatTimePerDivision(int64_t(frame->Run().Derived().microsPerDivision))))
        << "and so does the time factor";
}

TEST_F(PluginFrame, EveryWayOfStoppingUnloadsCleanly) {
    // stop runs after the loop has started the plug-in and must leave none running. message marks
    // the one case in which the user has to be told, by exactly one 61258.
    struct Case {
        const char* what;
        std::function<void()> stop;
        bool message = false; // 61258 shown
    };
    const std::vector<Case> cases = {
        {"command 109", [&] { frame->OnCommand(cmd::PluginStop); }},
        {"the bar's close button", [&] {
             // The click may return before the plug-in has stopped, so the case waits. The result
             // of the wait is not used here, because the loop's Stopped() check fails if the time
             // ran out.
             Host().Bar()->CloseButton()->click();
             WaitFor([&] { return !Host().Running(); }, kDeadlineMs);
         }},
        {"the floating bar closed", [&] {
             // Floating turns the bar into a window of its own, which can be closed without its
             // button.
             Host().Bar()->setFloating(true);
             Host().Bar()->close();
             WaitFor([&] { return !Host().Running(); }, kDeadlineMs);
         }},
        {"another plug-in started", [&] {
             // Starting over a running plug-in stops the old one first, with its channel records.
             // The new one then runs in its place, so the case has to stop that as well.
             ASSERT_TRUE(Host().Start(Host().List()[0]));
             EXPECT_TRUE(Contains(control->Events(), "stop " + std::to_string(2 * PRESET_CHANNEL_BYTES)));
             Host().Stop();
         }},
        {"a set-up that fails", [&] {
             // A recording of the user's own runs: the acquisition layer
             // refuses the set-up.
             frame->OnCommand(cmd::PluginStop); // the acquisition goes on with the user's set-up
             ASSERT_TRUE(frame->Device().running.load());
             frame->OnCommand(cmd::Record);
             ASSERT_TRUE(frame->Device().recording.load());
             // Start() succeeds even here, because the set-up is only carried out later. Its
             // failure then stops the plug-in, which is what the wait below looks for.
             ASSERT_TRUE(Host().Start(Host().List()[0]));
             WaitFor([&] { return !Host().Running(); }, kDeadlineMs);
             // Record is a toggle: this ends the recording so that the next case does not begin
             // with one.
             frame->OnCommand(cmd::Record);
         }, true},
        {"the window closed", [&] { frame->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control->Reset();
        ui->shown.clear();
        // Several cases leave the acquisition running with the user's set-up. Ending it lets each
        // case start from idle.
        if (frame->Device().running.load()) frame->OnCommand(cmd::StartStop);
        frame->show();
        ASSERT_TRUE(StartFromMenu());
        c.stop();
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(std::count(ui->shown.begin(), ui->shown.end(), 61258u), c.message ? 1 : 0);
    }
}

TEST_F(PluginFrame, StopKeepsThePluginStartResumesAndTheUsersSetUpReturns) {
    // The user's own set-up, saved from a run of their own.
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    // The name, the position 77 and the colour 0x123456 are marks that can be recognised later, in
    // the scope and in the saved profile.
    std::snprintf(frame->Scope().channelName[0].data(), 64, "Mine");
    frame->Scope().channelPosition[0] = 77;
    frame->Scope().palette[0] = 0x123456;
    // Ending the user's own run writes its set-up to the profile, as the next line confirms. The
    // same command later ends the plug-in's run and must not write.
    frame->OnCommand(cmd::StartStop);
    ASSERT_EQ(profile.GetString("Channel preset0", "Name", ""), "Mine");

    // The plug-in sets up two channels with records of its own (inputs 8
    // and 7, names T1 and T2).
    control->Reset();
    control->configureWithRecords = true;
    ASSERT_TRUE(StartFromMenu());
    ASSERT_TRUE(frame->Device().running.load());
    EXPECT_STREQ(frame->Scope().channelName[0].data(), "T1");
    // The record numbers inputs from 1 and the scope from 0, so the first channel's input 8 is 7
    // here.
    EXPECT_EQ(frame->Scope().channelInput[0].load(), 7);
    ASSERT_TRUE(WaitFor([&] { return control->Frames() > 0; }, kDeadlineMs));

    // Stop freezes the picture: the end reaches the plug-in, which stays.
    frame->OnCommand(cmd::StartStop);
    EXPECT_FALSE(frame->Device().running.load());
    EXPECT_TRUE(Host().Running()) << "stopping the acquisition keeps the tester";
    EXPECT_TRUE(Contains(control->Events(), "reset -1"));
    EXPECT_EQ(profile.GetString("Channel preset0", "Name", ""), "Mine") << "the plug-in's set-up is not the user's";
    EXPECT_EQ(profile.GetInt("Channel preset0", "Offset", 0), 77);

    // Start resumes the plug-in's set-up, without asking for a mode.
    bool asked = false;
    // The chooser would accept, so the run would start either way; only asked shows whether it was
    // consulted.
    frame->SetOperationModeChooser([&](ChannelSetup& s) {
        asked = true;
        s = setup;
        return true;
    });
    // The count goes on from the first run, so a test against 0 would pass at once. Only growth
    // beyond this value proves new data.
    const int64_t before = control->Frames();
    frame->OnCommand(cmd::StartStop);
    EXPECT_FALSE(asked);
    ASSERT_TRUE(frame->Device().running.load());
    EXPECT_STREQ(frame->Scope().channelName[0].data(), "T1");
    ASSERT_TRUE(WaitFor([&] { return control->Frames() > before; }, kDeadlineMs)) << "the plug-in gets data again";

    // Its end brings the user's set-up back, live.
    frame->OnCommand(cmd::PluginStop);
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(frame->Device().running.load());
    EXPECT_STREQ(frame->Scope().channelName[0].data(), "Mine");
    EXPECT_EQ(frame->Scope().channelPosition[0].load(), 77);
    // Only the low 24 bits hold the colour that was set, so the top byte is left out of the
    // comparison.
    EXPECT_EQ(frame->Scope().palette[0] & 0xFFFFFF, 0x123456u);
    // The plug-in had moved this channel to input 7; 0 shows that the inputs come back along with
    // the names and positions.
    EXPECT_EQ(frame->Scope().channelInput[0].load(), 0);
    frame->OnCommand(cmd::StartStop);
    EXPECT_EQ(profile.GetString("Channel preset0", "Name", ""), "Mine");
    EXPECT_NE(profile.GetString("Channel preset1", "Name", ""), "T2");
}

TEST_F(PluginFrame, AFailedStartSaysWhy) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a negative answer", [&] { control->startResult = -5; }, "refused to start (answer -5)"},
        {"no window", [&] { control->nullWindow = true; }, "no window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control->Reset();
        // Without a set-up request nothing is queued, so this test sees the error text alone. The
        // next test covers failed starts that did ask for a set-up.
        control->configureOnStart = false;
        c.arrange();
        EXPECT_FALSE(StartFromMenu());
        EXPECT_TRUE(Stopped());
        EXPECT_NE(Host().LastError().find(c.reason), std::string::npos) << Host().LastError();
        // The reason goes to the status bar, and the empty list of shown messages below rules out
        // a box as well.
        EXPECT_TRUE(frame->statusBar()->currentMessage().contains(QString::fromStdString(Host().LastError())))
            << frame->statusBar()->currentMessage().toStdString();
        EXPECT_TRUE(ui->shown.empty()) << "no message box";
    }
}

TEST_F(PluginFrame, FailedStartsAndStaleRequestsLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::function<void()> set;
    };
    const Case cases[] = {
        {"a negative answer", [&] { control->startResult = -1; }},
        {"no window", [&] { control->nullWindow = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control->Reset();
        c.set();
        EXPECT_FALSE(Host().Start(Host().List()[0]));
        EXPECT_EQ(control->configureResult, 1) << "it asked for a set-up while starting";
        // These passes give a request queued during the start its chance to be carried out. The
        // second one also handles events posted during the first.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_TRUE(Stopped());
        EXPECT_FALSE(frame->Device().running.load()) << "the request of a failed start is dropped";
        EXPECT_TRUE(ui->shown.empty()) << "nothing is shown";
    }
    // A request still queued when its plug-in stops is dropped too.
    control->Reset();
    // Started directly and not through StartFromMenu(), which waits for data; by then the request
    // would have left the queue and there would be nothing to drop.
    ASSERT_TRUE(Host().Start(Host().List()[0]));
    Host().Stop();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_FALSE(frame->Device().running.load());

    // A plug-in without set-up of its own starts idle and gets data once the
    // user starts an acquisition; it is not stopped with it.
    control->Reset();
    control->configureOnStart = false;
    ASSERT_TRUE(Host().Start(Host().List()[0]));
    // Running without being active: the plug-in is loaded, but no acquisition of its own has been
    // set up.
    EXPECT_FALSE(Host().Active());
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(WaitFor([&] { return control->Frames() > 0; }, kDeadlineMs));
    frame->OnCommand(cmd::StartStop);
    EXPECT_TRUE(Host().Running());
    EXPECT_TRUE(Contains(control->Events(), "reset -1")) << "the end of the acquisition, without a block";
    EXPECT_FALSE(Contains(control->Events(), "reset -1 with block"));
    EXPECT_FALSE(Contains(control->Events(), "stop 148")) << "no channel records when stopped while idle";
    Host().Stop();
    EXPECT_FALSE(Contains(control->Events(), "stop 148"));
}

TEST_F(PluginFrame, PresetsKeepThePluginAndItsSettings) {
    // The path is built straight from XDG_DATA_HOME, so that variable must be set when this is
    // called.
    const auto presetFile = [&](const std::string& name) {
        return fs::path(getenv("XDG_DATA_HOME")) / "Tarvex" / "Presets" / (name + ".upf");
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> settings;
    };
    // Both files name the plug-in; "without" only lacks a settings blob. They stay on disk and are
    // loaded again further down.
    for (const Case& c : {Case{"with", {9, 8, 7}}, Case{"without", {}}}) {
        SCOPED_TRACE(c.name);
        control->Reset();
        control->settings = c.settings;
        ASSERT_TRUE(StartFromMenu());
        // Call 10 sets a channel's name and call 9 reads it back, as the check after loading does.
        frame->Scope().Access(10, 0, reinterpret_cast<intptr_t>("Coil"));
        ui->presetName = c.name;
        frame->OnCommand(cmd::SavePreset);
        const PresetLoadResult saved = LoadUserPreset(presetFile(c.name).string(), nullptr);
        ASSERT_EQ(saved.status, PresetLoadStatus::Loaded);
        EXPECT_EQ(saved.record.PluginPath(), "test/libtestplugin.so");
        EXPECT_EQ(saved.record.settingsSize, c.settings.size());
        EXPECT_EQ(saved.settings, c.settings);
        // The acquisition goes on after the plug-in stops, so StartStop is needed as well to be
        // idle before the next round.
        frame->OnCommand(cmd::PluginStop);
        frame->OnCommand(cmd::StartStop);
        ASSERT_TRUE(Stopped());
    }

    // Loading starts the plug-in with the blob; its request without records
    // of its own takes the preset's, so the channel keeps its name.
    control->Reset();
    // Renaming the channel first makes sure that "Coil" can only come from the preset file.
    frame->Scope().Access(10, 0, reinterpret_cast<intptr_t>("Other"));
    frame->LoadPresetFile("Presets/with", QString::fromStdString(presetFile("with").string()));
    ASSERT_TRUE(Host().Running());
    EXPECT_EQ(control->startBlob, (std::vector<uint8_t>{9, 8, 7}));
    ASSERT_TRUE(WaitFor([&] { return control->Frames() > 0; }, kDeadlineMs));
    EXPECT_STREQ(reinterpret_cast<const char*>(frame->Scope().Access(9, 0, 0)), "Coil");
    EXPECT_TRUE(Host().Active());

    // A preset without a plug-in stops it and applies its own set-up.
    PresetLoadResult plain = LoadUserPreset(presetFile("without").string(), nullptr);
    plain.record.SetPluginPath("");
    uint8_t bytes[PRESET_RECORD_BYTES];
    // The file written below holds the record alone, so the record must not announce a blob.
    plain.record.settingsSize = 0;
    plain.record.Encode(bytes);
    const fs::path plainFile = presetFile("plain");
    std::ofstream(plainFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    frame->LoadPresetFile("Presets/plain", QString::fromStdString(plainFile.string()));
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(frame->Device().running.load()) << "the preset's own set-up runs";

    // A preset naming a plug-in that is not one of the discovered is applied
    // without it.
    plain.record.SetPluginPath("../test/libtestplugin.so");
    plain.record.Encode(bytes);
    std::ofstream(plainFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // Clears the notes of the earlier run, so that an empty list afterwards proves the plug-in was
    // not called at all.
    control->Reset();
    frame->LoadPresetFile("Presets/plain", QString::fromStdString(plainFile.string()));
    EXPECT_FALSE(Host().Running());
    EXPECT_TRUE(control->Events().empty());
}

TEST_F(PluginFrame, InformationFileFromThePluginsFolderOnly) {
    ASSERT_TRUE(StartFromMenu());
    frame->OnCommand(cmd::PluginInfo);
    // Comparing the whole list also shows that the message came exactly once.
    EXPECT_EQ(ui->shown, std::vector<unsigned>{61263}) << "no information file";
    EXPECT_FALSE(Host().Information());

    program.AddFile("test/Help.htm",
                    "<html><head><title>Test help</title></head><body><p>Inside</p>"
                    "<img src=\"../secret.png\"><a href=\"../outside.htm\">out</a></body></html>");
    // The file really exists, so when the load below fails it is the host's refusal and not a
    // missing file.
    program.AddFile("outside.htm", "<html><body>Outside</body></html>");
    frame->OnCommand(cmd::PluginInfo);
    CHtmlViewer* info = Host().Information();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(info->windowTitle(), "Test help");
    EXPECT_TRUE(info->Browser()->toPlainText().contains("Inside"));
    EXPECT_TRUE(info->Action(32872) && info->Action(32871) && info->Action(32875));
    // A link out of the plug-in's folder is not followed; nothing outside it
    // is read.
    emit info->Browser()->anchorClicked(QUrl("../outside.htm"));
    EXPECT_TRUE(info->Browser()->toPlainText().contains("Inside"));
    // The browser fetches pages and images through loadResource(), so this is the point where a
    // path out of the folder has to be stopped. An invalid variant means that nothing was read.
    EXPECT_FALSE(info->Browser()->loadResource(QTextDocument::HtmlResource, QUrl("../outside.htm")).isValid());
    frame->OnCommand(cmd::PluginInfo);
    EXPECT_EQ(Host().Information(), info) << "an open window is brought forward";
    frame->OnCommand(cmd::PluginStop);
    EXPECT_FALSE(Host().Information()) << "it goes with the plug-in";
}

TEST_F(PluginFrame, HostileDataProcedureAndStartStopWhileLive) {
    // Read positions and starts out of range: the host counts overruns and
    // keeps drawing; a value formatted on the processing thread.
    control->dataMode = TestPluginControl::DataMode::Hostile;
    // Makes the data procedure call the host's callback itself, which puts that call on the
    // processing thread and not on the window's.
    control->callbackFromData = true;
    ASSERT_TRUE(StartFromMenu());
    ASSERT_TRUE(WaitFor([&] { return Contains(control->Events(), "reset 1"); }, kDeadlineMs));
    {
        // formattedOnData is written on the processing thread, so it is read under the lock.
        std::lock_guard<std::mutex> lock(control->mutex);
        EXPECT_EQ(control->formattedOnData, FormatValueWithUnit(0.25, kTimeUnits));
    }
    // Started and stopped again and again while the acquisition runs.
    for (int i = 0; i < 3; ++i) {
        // In the first round the plug-in started above is still running, so the mode changes under
        // a live data procedure, and Start() then replaces that plug-in.
        control->SetDataMode(TestPluginControl::DataMode::KeepNothingShown);
        ASSERT_TRUE(Host().Start(Host().List()[0]));
        // There is no Reset() in this loop, so the count carries over and each round has to see it
        // grow.
        const int64_t before = control->Frames();
        ASSERT_TRUE(WaitFor([&] { return control->Frames() > before; }, kDeadlineMs));
        // The acquisition is still delivering data here, so Stopped() also shows that the scope no
        // longer refers to the plug-in's procedure while data keeps coming.
        Host().Stop();
        EXPECT_TRUE(Stopped());
    }
}
