#pragma once
// The main window on the simulated instrument, with scripted answers to its
// questions, in a folder of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "platform/Language.h"
#include "platform/Settings.h"
#include "support/ScriptedUi.h"

namespace tarvex::test {

namespace fs = std::filesystem;

// Generous: the sanitizer builds beside other builds run many times slower.
constexpr int kDeadlineMs = 20000;

// Runs the event loop until `done` or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tarvex-frame-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        fs::create_directories(dir / "lang");
        for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            fs::create_directories(dir / v);
            setenv(v, (dir / v).c_str(), 1);
        }
        languages = std::make_unique<LanguageManager>(profile, (dir / "lang").string() + "/");
        Make();
    }
    void Make() {
        auto owned = std::make_unique<ScriptedUi>();
        ui = owned.get();
        frame = std::make_unique<CMainFrame>(profile, *languages, std::move(owned));
        frame->SetOperationModeChooser([this](ChannelSetup& s) {
            s = setup;
            return true;
        });
        frame->resize(1000, 700);
        frame->show();
    }
    void TearDown() override {
        frame.reset();
        SetActiveLanguage(nullptr);
        fs::remove_all(dir);
    }
    bool Live(int ms = kDeadlineMs) {
        return WaitFor([&] { return frame->Scope().storeWritePos.load() > 0; }, ms);
    }
    // The time the record pane reports as recorded ("Recorded: hh:mm:ss:ms.us"),
    // -1 before the first report.
    double RecordedSeconds() {
        static const QRegularExpression time("Recorded: (\\d+):(\\d+):(\\d+):(\\d+)\\.(\\d+)");
        const QRegularExpressionMatch m = time.match(frame->PaneText(cmd::PaneRecord));
        if (!m.hasMatch()) return -1;
        return m.captured(1).toInt() * 3600.0 + m.captured(2).toInt() * 60.0 + m.captured(3).toInt() +
               m.captured(4).toInt() / 1e3 + m.captured(5).toInt() / 1e6;
    }
    // Waits until the recording holds `seconds` of the signal.
    bool WaitRecorded(double seconds) {
        return WaitFor([&] { return RecordedSeconds() >= seconds; }, kDeadlineMs);
    }
    // Start, record a moment, stop: the recording becomes the open document.
    bool RecordDocument() {
        frame->OnCommand(cmd::StartStop);
        if (!Live()) return false;
        frame->OnCommand(cmd::Record);
        if (!WaitRecorded(0.3)) return false;
        frame->OnCommand(cmd::Record);
        return frame->ViewMode() == 2;
    }

    fs::path dir;
    MemorySettingsStore profile;
    std::unique_ptr<LanguageManager> languages;
    std::unique_ptr<CMainFrame> frame;
    ScriptedUi* ui = nullptr;
    ChannelSetup setup{false, 2};
};

} // namespace tarvex::test
