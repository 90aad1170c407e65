// The window's costs: start-up to a shown window, and the program's CPU time
// while the live view runs at the instrument's fastest eight-channel stream.
//
// BM_StartupToShownWindow  frame built, shown and painted once (offscreen)
// BM_BareWindow            reference: an empty main window with a menu bar,
//                          shown and painted the same way
// BM_LiveViewCpu           three seconds of live view; counters: the share of
//                          one core used by the program's threads (the
//                          simulated instrument's own thread left out), and
//                          that share against the 3 % budget
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenuBar>
#include <QThread>
#include <QTimer>
#include <QEventLoop>
#include <QWindow>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/MainFrame.h"
#include "platform/Language.h"
#include "platform/Settings.h"

namespace {

using namespace tarvex;

void Settle(QWidget& w) {
    QElapsedTimer t;
    t.start();
    while (!(w.windowHandle() && w.windowHandle()->isExposed()) && t.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
}

class SilentUi : public DocumentUi {
public:
    Answer Ask(unsigned, const std::string&, bool) override { return Answer::No; }
    bool AskSavePath(SaveChoice&) override { return false; }
    bool AskPresetName(std::string&, std::string&, const std::vector<std::string>&) override { return false; }
    ProgressSink& Progress() override { return progress; }
    void ShowMessage(unsigned, const std::string&, MessageIcon) override {}
    ProgressSink progress;
};

void BM_StartupToShownWindow(benchmark::State& state) {
    for (auto _ : state) {
        MemorySettingsStore profile;
        LanguageManager languages(profile, "/nonexistent/");
        languages.LoadStartupLanguage();
        CMainFrame frame(profile, languages, std::make_unique<SilentUi>());
        frame.resize(1280, 900);
        frame.show();
        Settle(frame);
    }
}

void BM_BareWindow(benchmark::State& state) {
    for (auto _ : state) {
        QMainWindow w;
        w.menuBar()->addMenu("&File")->addAction("E&xit");
        w.resize(1280, 900);
        w.show();
        Settle(w);
    }
}

// CPU ticks of this process's threads, the instrument's thread excepted.
long ProgramTicks() {
    long total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(f, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.substr(open + 1, close - open - 1) == "tarvex-sim") continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atol(field.c_str());
            if (i == 15) stime = std::atol(field.c_str());
        }
        total += utime + stime;
    }
    closedir(d);
    return total;
}

void BM_LiveViewCpu(benchmark::State& state) {
    MemorySettingsStore profile;
    LanguageManager languages(profile, "/nonexistent/");
    CMainFrame frame(profile, languages, std::make_unique<SilentUi>());
    frame.SetOperationModeChooser([](ChannelSetup& s) {
        s = {false, 8};
        return true;
    });
    frame.resize(1920, 1080);
    frame.show();
    Settle(frame);
    frame.OnCommand(32771); // start at the fastest step
    if (frame.ViewMode() != 1) {
        state.SkipWithError("the acquisition did not start");
        return;
    }
    // The program's own event loop runs, as it would; first let the stream
    // and the view settle.
    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(500);

    const double tick = double(sysconf(_SC_CLK_TCK));
    double share = 0;
    for (auto _ : state) {
        const long before = ProgramTicks();
        QElapsedTimer t;
        t.start();
        runFor(3000);
        const double seconds = double(t.elapsed()) / 1000.0;
        share = (double(ProgramTicks() - before) / tick) / seconds;
        state.SetIterationTime(seconds);
    }
    frame.OnCommand(32771);
    state.counters["cpu_percent_of_core"] = share * 100.0;
    state.counters["ratio_to_3_percent"] = share * 100.0 / 3.0;
    state.counters["bytes_per_second"] = 600000;
}

BENCHMARK(BM_BareWindow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartupToShownWindow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LiveViewCpu)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TARVEX_DEVICE", "sim", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
