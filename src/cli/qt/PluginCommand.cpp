/*
 * Runs one plug-in on a live acquisition and prints or saves what came of it. The options and the
 * preset are checked first; then the device, run control, scope and record document are built and
 * the plug-in host is joined to them by hooks that share this function's locals. A set-up, whether
 * the plug-in's or the preset's, goes through one helper that restarts the acquisition. The main
 * thread then pumps Qt events and the reader thread's notes until the time is up, a stop is
 * requested or something fails. Picture and report are taken before the host stops, and written
 * after everything has ended.
 */
#include "cli/qt/PluginCommand.h"

#include <QApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <memory>

#include "acquisition/RunControl.h"
#include "cli/CliSupport.h"
#include "device/UsbDevice.h"
#include "device/DriverPort.h"
#include "display/Png.h"
#include "platform/OutputFile.h"
#include "plugins/PluginHost.h"
#include "storage/Presets.h"

namespace tarvex::cli {

namespace {

const char* kPluginHelp =
    "usage: tarvex-cli plugin PLUGIN [--seconds T] [--snapshot OUT.png] [--preset FILE.upf] [--json]\n"
    "                         [--language ID] [--channels N] [--step S] [--width W --height H]\n"
    "\n"
    "Runs a plug-in of the program's Plugins folder on a live acquisition of the\n"
    "instrument (the simulated one without hardware), as the window does, for T\n"
    "seconds (default 5). PLUGIN is its library: a path into the Plugins folder,\n"
    "\"Plugins/<folder>/<library>.so\" or \"<folder>/<library>.so\".\n"
    "\n"
    "  --snapshot OUT.png  the last picture with the plug-in's overlay\n"
    "  --preset FILE.upf   the preset's plug-in settings and channel records; its\n"
    "                      set-up when the plug-in asks for none of its own\n"
    "  --json              print what the plug-in measured (its report)\n"
    "  --language ID       the plug-in's language: 1033 English, 1029 Czech, ...\n"
    "                      (decimal, or hexadecimal after 0x: 0x409, 0x405)\n"
    "  --channels N --step S  the set-up when the plug-in asks for none (2, 0)\n"
    "  --width W --height H   the picture's size (1024 x 600)\n";

// The plug-in's path relative to the Plugins folder, from what was typed.
std::string RelativePluginPath(const std::string& typed, const std::string& folder) {
    std::string path = NormalisePluginPath(typed);
    char real[PATH_MAX], base[PATH_MAX];
    if (realpath(folder.c_str(), base)) {
        // Only the directory is resolved, so the library itself need not exist yet. With the
        // folder /opt/t/Plugins, "/opt/t/Plugins/fft/fft.so" splits into "/opt/t/Plugins/fft/" and
        // "fft.so" and comes back as "fft/fft.so". A bare file name has an empty dir and skips
        // this step.
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        const std::string file = path.substr(path.rfind('/') + 1);
        if (!dir.empty() && realpath(dir.c_str(), real)) {
            // The closing slashes make the prefix test compare whole folder names:
            // /opt/t/Plugins2/ does not count as lying inside /opt/t/Plugins/.
            const std::string b = std::string(base) + "/";
            const std::string d = std::string(real) + "/";
            if (d.compare(0, b.size(), b) == 0) return d.substr(b.size()) + file;
        }
    }
    // "Plugins/<folder>/<library>" names the program folder's plug-in from
    // anywhere.
    if (path.compare(0, 8, "Plugins/") == 0) return path.substr(8);
    // Whatever matched neither form goes back as typed, after normalising; the caller's IsKnown
    // test decides on it.
    return path;
}

} // namespace

int PluginMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kPluginHelp)) return 0;
    double seconds = 5;
    long long channels = 2, step = 0, width = 1024, height = 600;
    unsigned language = 0;
    // Written as !(seconds > 0) so that a NaN is refused too, since every comparison with it is
    // false. The upper bound is one day.
    if (auto v = args.Value("--seconds"); v && (!ParseDouble(*v, seconds) || !(seconds > 0) || seconds > 86400))
        return Usage("plugin", "--seconds takes a positive time");
    const auto snapshot = args.Value("--snapshot");
    const auto presetPath = args.Value("--preset");
    const bool json = args.Flag("--json");
    if (auto v = args.Value("--language")) {
        // strtoll gets the digits after the prefix: "0x409" is read from "409" in base 16 and
        // gives 1033. A bare "0x" is too short to count as hexadecimal and goes to ParseInt. A
        // number too large for strtoll is clamped and then fails the 0xFFFF test, which keeps the
        // id within the 16 bits of hooks.language.
        const bool hex = v->size() > 2 && (*v)[0] == '0' && ((*v)[1] == 'x' || (*v)[1] == 'X');
        long long id = 0;
        char* end = nullptr;
        if (hex) id = std::strtoll(v->c_str() + 2, &end, 16);
        const bool ok = hex ? (end && *end == '\0' && v->size() > 2) : ParseInt(*v, id);
        if (!ok || id <= 0 || id > 0xFFFF) return Usage("plugin", "--language takes a language id such as 1033 or 0x409");
        language = unsigned(id);
    }
    if (auto v = args.Value("--channels");
        v && (!ParseInt(*v, channels) || (channels != 1 && channels != 2 && channels != 4 && channels != 8)))
        return Usage("plugin", "--channels takes 1, 2, 4 or 8");
    if (auto v = args.Value("--step"); v && (!ParseInt(*v, step) || step < 0 || step > 31))
        return Usage("plugin", "--step takes 0..31");
    if (auto v = args.Value("--width"); v && (!ParseInt(*v, width) || width < 64 || width > 4096))
        return Usage("plugin", "--width takes 64..4096");
    if (auto v = args.Value("--height"); v && (!ParseInt(*v, height) || height < 64 || height > 4096))
        return Usage("plugin", "--height takes 64..4096");
    if (args.error) return Usage("plugin", args.errorText);
    // A new option has to be read above this point, or it would be reported here as unknown.
    if (!args.Unused().empty()) return Usage("plugin", "unknown option " + args.Unused().front());
    const std::vector<std::string> pos = args.Positional();
    if (pos.size() != 1) return Usage("plugin", "needs the plug-in's library");
    // The length test comes first because size() - 4 would wrap round for a shorter name; it also
    // demands at least one character before ".png".
    if (snapshot && (snapshot->size() < 5 || snapshot->compare(snapshot->size() - 4, 4, ".png") != 0))
        return Usage("plugin", "--snapshot needs a .png file");

    // The preset is read before any device object exists, so an unreadable file ends the command
    // without touching the instrument.
    PresetLoadResult preset;
    if (presetPath) {
        StderrNotice notice;
        preset = LoadUserPreset(*presetPath, &notice);
        if (preset.status == PresetLoadStatus::NotOpened) {
            std::fprintf(stderr, "tarvex-cli plugin: %s\n", OpenFailureText(LoadText(IDS_OPEN_FAILED), *presetPath).c_str());
            return 1;
        }
        if (preset.status != PresetLoadStatus::Loaded) return 1;
    }

    MemorySettingsStore profile;
    LoadProfile(profile);
    CliDocumentUi ui;
    // The order of these locals matters, as they are destroyed in reverse. The device's destructor
    // joins its reader thread, which calls the sink and the scope, so both are declared before the
    // device. The profile likewise precedes the port that is given its address.
    QueuedFrameSink sink;
    std::unique_ptr<DriverPort> port = CreateDefaultDriverPort(&profile);
    COscillogramView view{int(width), int(height)};
    view.SetClientSize(int(width), int(height));
    CScopeWnd scope(&profile, &view);
    view.Attach(&scope);
    CUsbDevice device(*port, &sink, &scope, &ui);
    CRunControl run(device, scope, &ui);
    CWaveDocument doc(scope, ui);
    // The device's constructor has already tried this once but drops the result. Zero means that
    // no instrument answered or that its text holds no version.
    if (device.ReadIdentification() == 0) {
        ui.ShowMessage(IDS_CANNOT_OPEN_DEVICE, LoadText(IDS_CANNOT_OPEN_DEVICE), MessageIcon::Error);
        return 1;
    }

    bool failed = false;
    // The hooks must exist before the host that takes them, so the helper below reaches the host
    // through this pointer, null until the host is built.
    CPluginHost* hostPtr = nullptr;
    // The acquisition set-up of a preset record (a plug-in's request or the
    // preset's own), into a fresh live record file.
    const auto startAcquisition = [&](const UserPresetRecord& record, bool pluginRequest) {
        // The stream stops before its record file is closed, because the reader thread writes into
        // the buffer it was given at the start.
        run.StopAcquisition();
        doc.CloseWaveFile(0);
        // Digital records get 4 channels or else 8: a digital record with a count of 1 makes a
        // file for 8. Analog ones keep their own count.
        const uint32_t n = record.Digital() ? (record.channelCount == 4 ? 4 : 8) : record.channelCount;
        if (!doc.CreateRecordFile(n)) {
            ui.ShowMessage(IDS_CANNOT_CREATE_TEMP, LoadText(IDS_CANNOT_CREATE_TEMP), MessageIcon::Error);
            return false;
        }
        PresetStartOptions options;
        options.ui = &ui;
        options.pluginFlags = hostPtr ? hostPtr->Flags() : 0;
        // The record's synchronisation is applied for the preset's or the options' set-up, not for
        // one the plug-in asked for.
        options.applySync = !pluginRequest;
        const PresetStartResult r = StartFromPreset(run, scope, record, doc.dataArea, doc.dataCapacity, options);
        return r.status == PresetStartStatus::Started;
    };
    CPluginHost::Hooks hooks;
    hooks.configure = [&](const UserPresetRecord& record) { return startAcquisition(record, true); };
    hooks.live = [&] { return device.running.load() != 0; };
    hooks.timeView = [&] { scope.timeView = 1; };
    // An error raised through this hook also ends the run: the loop below stops on the flag and
    // the command returns 1.
    hooks.message = [&](unsigned id) {
        ui.ShowMessage(id, LoadText(id), MessageIcon::Error);
        failed = true;
    };
    hooks.language = uint16_t(language);
    // The hooks hold references to the locals above. Being declared after them, the host is
    // destroyed first and cannot call into something already gone.
    CPluginHost host(scope, &view, std::move(hooks));
    hostPtr = &host;
    host.Discover();
    const std::string relative = RelativePluginPath(pos[0], host.Folder());
    if (!host.IsKnown(relative)) {
        std::fprintf(stderr, "tarvex-cli plugin: %s is not a plug-in of %s\n", pos[0].c_str(), host.Folder().c_str());
        return 1;
    }
    // The picture never replaces what was read.
    if (snapshot && (!DistinctOutput("plugin", host.Folder() + relative, *snapshot) ||
                     (presetPath && !DistinctOutput("plugin", *presetPath, *snapshot))))
        return 1;
    // The host is lent a pointer into the preset for the length of Start; it is taken back
    // straight after, whether the start worked or not.
    if (presetPath) host.SetPendingChannelRecords(preset.record.channels.data());
    const bool started = host.Start(relative, presetPath ? preset.settings : std::vector<uint8_t>{});
    host.SetPendingChannelRecords(nullptr);
    if (!started) {
        std::fprintf(stderr, "tarvex-cli plugin: %s did not start: %s\n", relative.c_str(), host.LastError().c_str());
        return 1;
    }
    // Its own set-up request is handled in the loop below; without one the
    // preset's set-up or the options' runs.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!host.Active() && host.Running() && !failed) {
        UserPresetRecord record = presetPath ? preset.record : UserPresetRecord{};
        if (!presetPath) {
            // Both casts keep the value, as the option tests allow at most 8 channels and a step
            // of 31.
            record.channelCount = uint8_t(channels);
            record.mode = uint16_t(step);
        }
        if (!startAcquisition(record, false)) failed = true;
    }

    // The time is counted from here, after the set-up, on a clock that changes of the system time
    // do not move: 2.5 gives 2500 ms. A stop request ends the loop just as the deadline does, and
    // the results are still written.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    const StopRequests stopRequests;
    while (!failed && host.Running() && !stopRequests.Requested() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Takes the reader thread's notes over to this thread until none arrives for 10 ms.
        // Progress and record-end notes are dropped; a stream failure is handed to the run control
        // and ends the run.
        while (auto note = sink.Wait(std::chrono::milliseconds(10))) {
            if (note->code == FRAME_STREAM_FAILURE) {
                run.HandleFrameNotify(note->code, note->lParam);
                failed = true;
            }
        }
    }
    std::vector<uint32_t> picture;
    int w = 0, h = 0;
    uint64_t sequence = 0;
    const bool drawn = view.TakePicture(picture, w, h, sequence);
    QCoreApplication::processEvents();
    const std::string report = host.Running() ? host.Report() : std::string();
    const std::string name = host.DisplayName().toStdString();
    // Noted before Stop, so that a plug-in which ended by itself can be told from one that is
    // stopped here.
    const bool stillRunning = host.Running();
    // The same end as the window's: the plug-in stops while its acquisition
    // is live, so that it gets the channel records and keeps its settings;
    // then the acquisition ends.
    host.Stop();
    run.StopAcquisition();
    scope.SetMode({});
    doc.CloseWaveFile(0);
    if (failed || !stillRunning) {
        if (!failed) std::fprintf(stderr, "tarvex-cli plugin: the plug-in stopped\n");
        return 1;
    }
    if (snapshot) {
        if (!drawn) {
            std::fprintf(stderr, "tarvex-cli plugin: no picture was drawn\n");
            return 1;
        }
        const std::vector<uint8_t> png = EncodeRgbPng(w, h, picture.data(), size_t(w));
        OutputFile file;
        // The file counts as written only once Commit has succeeded. Each failure copies errno at
        // once, before a later call can change it; an empty encoding never reached the system, so
        // it is given ENOMEM.
        bool written = !png.empty() && file.Create(*snapshot);
        int error = written ? 0 : png.empty() ? ENOMEM : errno;
        if (written && !WriteAllTo(file.Fd(), png.data(), png.size())) written = false, error = errno;
        if (written && !file.Commit()) written = false, error = errno;
        if (!written) {
            WriteFailed("plugin", file, *snapshot, error);
            return 1;
        }
    }
    // The picture is already on disk here, so a plug-in without a report still leaves it behind
    // although the command returns 1.
    if (json) {
        if (report.empty()) {
            std::fprintf(stderr, "tarvex-cli plugin: %s reports no measurements\n", relative.c_str());
            return 1;
        }
        std::printf("%s\n", report.c_str());
    } else {
        std::printf("%s (%s): ran %.1f s%s\n", name.c_str(), relative.c_str(), seconds,
                    snapshot ? (", picture in " + *snapshot).c_str() : "");
    }
    return 0;
}

} // namespace tarvex::cli
