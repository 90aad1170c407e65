/*
 * Runs the commands that record, describe, convert, cut, export, analyse and draw wave files, and
 * those that show or apply a preset. Options are taken first, then leftovers and file names are
 * checked, and the input or the instrument is opened after that, so wrong use costs no work.
 * Opening a document fills a scope object; export, spectrum and render have that object fetch or
 * compute samples and read the result from its store or the view's picture. Record and preset
 * apply meet in RunRecording. Two pointers shared by the file, the formula factory and the overlay
 * text, must be set before the commands that use them.
 */
#include "cli/FileCommands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <charconv>
#include <unordered_map>

#include "acquisition/Decode.h"
#include "acquisition/RunControl.h"
#include "acquisition/TimeText.h"
#include "display/Jpeg.h"
#include "display/LogicLanes.h"
#include "display/Oscillogram.h"
#include "display/Png.h"
#include "display/Render.h"
#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/OutputFile.h"
#include "cli/CliSupport.h"
#include "cli/StreamCommand.h"
#include "storage/Bookmarks.h"
#include "storage/DividerCode.h"
#include "storage/Presets.h"
#include "storage/WaveDocument.h"
#include "storage/WaveInfo.h"
#include "valuetypes/ValueTypes.h"

namespace tarvex::cli {

namespace {

// Checks leftovers and the number of file arguments.
bool Finish(Args& args, const char* command, size_t files, std::vector<std::string>& out, int& rc) {
    // Has to follow the last Value and Flag of a command, because whatever they did not take
    // counts here as an unknown option or a file. A missing value is reported first, since it
    // explains more than a wrong number of files would. rc is written on failure alone, together
    // with the return value through the comma operator.
    if (args.error) return rc = Usage(command, args.errorText), false;
    if (!args.Unused().empty()) return rc = Usage(command, "unknown option " + args.Unused().front()), false;
    out = args.Positional();
    if (out.size() != files)
        return rc = Usage(command, files == 1 ? "needs one file" : "needs an input and an output file"), false;
    return true;
}

bool ParseLevel(Args& args, int& level, std::string& error) {
    auto v = args.Value("--level");
    // An absent option leaves the caller's default in level. A "--level" without its value comes
    // out this way too; the caller reports it later through args.error.
    if (!v) return true;
    long long l;
    if (!ParseInt(*v, l) || l < 0 || l > 2) return error = "--level takes 0, 1 or 2", false;
    level = int(l);
    return true;
}

// The number of time points of the open document.
uint64_t DocumentPoints(const CWaveDocument& doc) {
    const MwfHeader& h = doc.Header();
    return TimePointsFromBytes(doc.dataSize, h.SampleFormat(), h.ChannelCount());
}

// False, with the reason for the user, when the open document has no time
// point `at`.
bool HasTimePoint(const char* command, const CWaveDocument& doc, long long at) {
    const uint64_t points = DocumentPoints(doc);
    // Time points count from 0: with 1000 points, 999 passes and 1000 is refused. A negative
    // number becomes a huge one in the cast and is refused as well.
    if (uint64_t(at) < points) return true;
    std::fprintf(stderr, "tarvex-cli %s: the file has %llu time points\n", command, (unsigned long long)points);
    return false;
}

// False, with the reason for the user, when the document's samples have no
// spectrum.
bool HasSpectrumData(const char* command, const CWaveDocument& doc) {
    if (HasSpectrum(doc.Header().SampleFormat())) return true;
    std::fprintf(stderr, "tarvex-cli %s: the file holds logic lines, which have no spectrum\n", command);
    return false;
}


// For failures after which only errno is left to explain them. An error of 0 is printed as EIO, so
// the line never ends in a reason that says success.
void SaveFailed(const char* command, const std::string& out, int error) {
    std::fprintf(stderr, "%s\ntarvex-cli %s: %s: %s\n", LoadText(IDS_SAVE_FAILED).c_str(), command, out.c_str(),
                 ErrorText(error ? error : EIO).c_str());
}

const char* kRecordHelp =
    "usage: tarvex-cli record OUT.mwf --seconds T [options]\n"
    "Records T seconds from the instrument into a record file and saves it as OUT.mwf.\n"
    "Ctrl+C (or SIGTERM) ends the recording early and saves what was recorded.\n"
    "\n"
    "  --channels N | --digital 4|8 | --step S | --sw-divider   as for stream\n"
    "  --seconds T     recording time (default 2)\n"
    "  --circular      circular recording: a full record file wraps, keeping the newest data\n"
    "  --packed        save the file compressed\n"
    "  --level 0|1|2   compression: fast, medium (default), slow/high\n"
    "  --help          this text\n";

const char* kInfoHelp =
    "usage: tarvex-cli info FILE [--json]\n"
    "Describes a wave file: header, channels, bookmarks.\n";

const char* kPackHelp =
    "usage: tarvex-cli pack IN OUT [--level 0|1|2]\n"
    "Saves a wave file compressed (bookmarks carried across).\n";

const char* kUnpackHelp =
    "usage: tarvex-cli unpack IN OUT\n"
    "Saves a wave file uncompressed (bookmarks carried across).\n";

const char* kCutHelp =
    "usage: tarvex-cli cut IN OUT --from P --to P [--packed [--level 0|1|2]]\n"
    "Saves the time points [P, P) of a wave file as a new file, with the bookmarks inside it.\n";

const char* kExportHelp =
    "usage: tarvex-cli export IN OUT.csv [--from P --to P] [--step K] [--value-types]\n"
    "Writes a CSV file: a header row, then the time in seconds and one column per channel\n"
    "in volts (calibration, divider and inversion applied), or 0/1 per logic line; every\n"
    "K-th time point (default 1) of [from, to) (default the whole file). OUT.csv - writes\n"
    "to standard output. Numbers are written with '.' whatever the locale.\n"
    "  --value-types   convert each analog channel by the value type its name selects (the\n"
    "                  first type whose name begins with the channel's name, as the current\n"
    "                  value indicator does); the header names the type's unit. Channels no\n"
    "                  type matches stay in volts.\n";

// Null until SetFormulaEvaluatorFactory is called; export checks it and refuses --value-types
// while it is null.
FormulaEvaluatorFactory formulaFactory = nullptr;

} // namespace


namespace {

// Bytes that `points` whole time points take (the inverse of
// TimePointsFromBytes on whole points).
uint64_t BytesOfTimePoints(uint64_t points, int format, uint32_t n) {
    // A channel count of 0 is taken as 1, so the sizes below do not collapse to 0.
    n = std::max(n, 1u);
    switch (format) {
    // Four 10-bit samples share 5 bytes, and a group that is begun counts whole. 3 time points of
    // 2 channels are 6 samples: (6 + 3) / 4 = 2 groups, 10 bytes.
    case 0: return (points * n + 3) / 4 * 5;
    // Two 12-bit samples share 3 bytes. 5 samples need (5 + 1) / 2 = 3 groups, 9 bytes.
    case 1: return (points * n + 1) / 2 * 3;
    case 3: return (points + 1) / 2; // two time points of all lines a byte
    default: return points;
    }
}

// Stands between the reader and the scope object while `record` runs.
class RecordProgressKeeper : public DataArrivedSink {
public:
    // Takes the scope object's place as the receiver of the reader's calls for as long as it
    // lives. The references must outlive it, which RunRecording ensures by declaring it after the
    // objects it refers to.
    RecordProgressKeeper(CUsbDevice& device, CWaveDocument& doc, CScopeWnd& scope, bool circular)
        : device_(device), doc_(doc), scope_(scope), circular_(circular) {
        device_.SetScope(this);
    }
    ~RecordProgressKeeper() override {
        // The reader is stopped before the receiver is changed back; in the other order it could
        // still be calling into this object while it is being destroyed.
        device_.Stop();
        device_.SetScope(&scope_);
    }
    void DataArrived(uint32_t writePos) override {
        // Data also arrives before the recording is switched on. Such a batch is passed on to the
        // scope object but leaves no progress note, since it is not part of the recording.
        if (device_.recording.load(std::memory_order_acquire))
            doc_.NoteRecordProgress(std::min(writePos, doc_.dataCapacity), circular_,
                                    device_.rawWrap.load(std::memory_order_acquire));
        // The pass-on comes after the note and happens in either case; without it the scope object
        // would see no data while a recording runs.
        scope_.DataArrived(writePos);
    }

private:
    CUsbDevice& device_;
    CWaveDocument& doc_;
    CScopeWnd& scope_;
    bool circular_;
};

// Starts the acquisition, waits in a loop of its own until enough is recorded, stops, drains the
// queue and saves. A preset, when given, replaces the channels, mode and step of opts, while the
// time still comes from opts. The result is 1 also for a file that was saved but is incomplete,
// after lost packets or a stream that ended early. The local objects refer to one another, so the
// order of their declarations, and with it that of their destruction, matters.
int RunRecording(const char* command, const StreamOptions& opts, bool circular, bool packed, int level,
                 const std::string& outPath, const UserPresetRecord* preset) {
    MemorySettingsStore profile;
    LoadProfile(profile);
    CliDocumentUi ui;
    ui.save = {outPath, packed, level};
    ui.progress.SetLabel(std::string("tarvex-cli ") + command);
    QueuedFrameSink sink;
    std::unique_ptr<DriverPort> port = CreateDefaultDriverPort(&profile);
    CScopeWnd scope(&profile, nullptr);
    CUsbDevice device(*port, &sink, &scope, &ui);
    CRunControl run(device, scope, &ui);
    CWaveDocument doc(scope, ui);
    run.SetSoftwareDivider(opts.swDivider);
    // Every batch of a recording leaves its progress state in the record
    // file before the reader goes on: a crash finds it at most one batch
    // behind the data.
    RecordProgressKeeper keeper(device, doc, scope, circular);

    // Tested before the record file is created, so that a missing instrument leaves nothing behind
    // to close.
    if (device.ReadIdentification() == 0) {
        ui.ShowMessage(IDS_CANNOT_OPEN_DEVICE, LoadText(IDS_CANNOT_OPEN_DEVICE), MessageIcon::Error);
        return 1;
    }
    // Logic recordings have 4 or 8 lines, and anything but 4 is taken as 8. The record file is
    // made for this number before the acquisition starts.
    uint32_t n = opts.digital ? (opts.channels == 4 ? 4 : 8) : opts.channels;
    if (preset) n = preset->Digital() ? (preset->channelCount == 4 ? 4 : 8) : preset->channelCount;
    if (!doc.CreateRecordFile(n)) {
        ui.ShowMessage(IDS_CANNOT_CREATE_TEMP, LoadText(IDS_CANNOT_CREATE_TEMP), MessageIcon::Error);
        return 1;
    }
    bool started;
    const int messagesBefore = ui.Messages();
    if (preset) {
        PresetStartOptions options;
        options.ui = &ui;
        const PresetStartResult r = StartFromPreset(run, scope, *preset, doc.dataArea, doc.dataCapacity, options);
        started = r.status == PresetStartStatus::Started;
        if (r.pluginIgnored)
            std::fprintf(stderr, "tarvex-cli %s: the preset's plug-in \"%s\" is not available; applied without it\n",
                         command, preset->PluginPath().c_str());
    } else {
        started = run.StartAcquisition({opts.digital, opts.channels}, opts.step, doc.dataArea, doc.dataCapacity);
    }
    if (!started) {
        // The record file exists already at this point and has to be closed on this way out as
        // well.
        doc.CloseWaveFile(0);
        // The engine said why when it could; a refused stream registration
        // says nothing by itself.
        if (ui.Messages() == messagesBefore)
            std::fprintf(stderr, "tarvex-cli %s: the acquisition could not be started (the instrument refused the stream)\n",
                         command);
        return 1;
    }
    // Set before recording, because the reader thread may act on the recording as soon as it sees
    // that flag, and must then find the right mode.
    device.circular = circular ? 1 : 0;
    device.recording = 1;

    // The recording ends when it holds the time asked for: its length counts
    // in samples, not on the clock, so that a late first block costs nothing.
    const uint64_t wantedPoints = uint64_t(std::llround(opts.seconds * double(scope.sampleRate.load())));
    const int format = scope.sampleFormat.load();
    const uint32_t channels = scope.channelCount.load();
    uint64_t progressed = 0; // bytes reported by progress, wraps included
    uint32_t lastPos = 0;
    // Stays -1 until the reader reports the end of the recording; from then on it holds the length
    // in bytes. The loops and the checks below use the sign to tell whether the end is known.
    int64_t recorded = -1;
    bool failed = false, streamEnded = false, endedEarly = false, fault = false;
    // Serves the recording loop and the draining after the stop. inTime is true in the first
    // alone, because an end reported after the stop was asked for and is no early end. Once the
    // length is known, further progress and end notes are ignored, but failures still count.
    const auto handle = [&](const FrameNote& note, bool inTime) {
        if (note.code == FRAME_RECORD_PROGRESS && recorded < 0) {
            // The note carries a signed 64-bit value, so it is brought into the range of the
            // record file before it is narrowed to 32 bits.
            const uint32_t pos = uint32_t(std::clamp<int64_t>(note.lParam, 0, doc.dataCapacity));
            const uint32_t wrap = device.rawWrap.load(std::memory_order_acquire);
            // Notes give a position in the ring, not a total. With a wrap at 1000, a last position
            // of 900 and a new one of 100, the data went round the end: 1000 - 900 + 100 = 200
            // more bytes. An unchanged position adds nothing.
            progressed += pos >= lastPos ? pos - lastPos : uint64_t(wrap) - lastPos + pos;
            lastPos = pos;
        } else if (note.code == FRAME_RECORD_END && recorded < 0) {
            recorded = note.lParam;
            // Before the time is up and before the record file is full: the
            // instrument stopped sending.
            if (inTime && (circular || uint64_t(recorded) < doc.dataCapacity)) endedEarly = true;
        } else if (note.code == FRAME_STREAM_FAILURE) {
            // A stream that ended and any other fault are kept apart, because a full record file
            // later excuses the first but not the second.
            failed = true;
            (note.lParam == NOTIFY_STREAM_ENDED ? streamEnded : fault) = true;
            run.HandleFrameNotify(note.code, note.lParam);
        }
    };
    // Ctrl+C or a termination request ends the recording early; what was
    // recorded up to then is saved as usual. An instrument that delivers
    // late still ends the recording a moment after the time is up.
    const StopRequests stopRequests;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(opts.seconds * 1000)) + std::chrono::milliseconds(1000);
    TerminalProgress progress(std::string("tarvex-cli ") + command);
    // The scope object may have decoded data before this point; the rate on the terminal counts
    // from here.
    const uint64_t decodedBefore = scope.BytesDecoded();
    // Ends at the first of four things: the reader's end report, a stop request, enough time
    // points, or the deadline tested inside.
    while (recorded < 0 && !stopRequests.Requested() &&
           TimePointsFromBytes(progressed, format, channels) < wantedPoints) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // The lower limit of 1 keeps the share defined when the time asked for rounds to 0 points.
        progress.Report(double(TimePointsFromBytes(progressed, format, channels)) / double(std::max<uint64_t>(wantedPoints, 1)),
                        double(scope.BytesDecoded() - decodedBefore));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        // Waits in slices of at most 100 ms, so that a stop request is noticed and the progress is
        // redrawn even when no note arrives.
        if (auto note = sink.Wait(std::min(left, std::chrono::milliseconds(100)))) handle(*note, true);
    }
    // Erased before the messages below, which would otherwise be printed onto the progress text.
    progress.End();
    // Fixed before the draining, whose notes can still raise progressed. It tells whether the time
    // asked for was reached while recording, and so whether the surplus is cut off below.
    const bool timeRecorded = TimePointsFromBytes(progressed, format, channels) >= wantedPoints;
    if (stopRequests.Requested() && recorded < 0)
        std::fprintf(stderr, "tarvex-cli %s: stopped early; saving what was recorded\n", command);
    // Stopping a recording makes the reader report where it ended; the
    // failures it posts while ending follow that report.
    run.StopAcquisition();
    const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // While the length is unknown this waits for it, for 2 seconds at most. Afterwards the
        // wait is 0: the rest of the queue is emptied, and the first empty look ends the loop.
        const auto wait = recorded < 0 && now < drainUntil
                              ? std::chrono::duration_cast<std::chrono::milliseconds>(drainUntil - now)
                              : std::chrono::milliseconds(0);
        auto note = sink.Wait(wait);
        if (!note) break;
        handle(*note, false);
    }
    // A plain recording whose record file is full ends there, and the
    // stream with it: no fault. In packet mode the last packet that does
    // not fit whole is left out.
    const bool packetMode = device.FirmwareVersion() == 17 && IsAnalogFormat(format);
    // Outside packet mode full means that the length reached the capacity. In packet mode it means
    // that less than one packet's data still fits. If a packet held 100 bytes and the file 1050, a
    // length of 1000 would be full (1100 >= 1051) and 950 would not (1050 < 1051).
    const bool full = !circular && recorded >= 0 &&
                      uint64_t(recorded) + (packetMode ? PACKET_DATA_BYTES : 0) >= doc.dataCapacity + (packetMode ? 1 : 0);
    if (full) {
        endedEarly = false;
        // The end of the stream set failed as well. It is withdrawn here, unless a real fault came
        // along with it.
        if (!fault) failed = false;
        streamEnded = false;
        std::fprintf(stderr, "tarvex-cli %s: the record file is full (%u bytes); the recording ends there\n", command,
                     doc.dataCapacity);
    }
    // A transfer error ends the stream too; that has been said already.
    if ((streamEnded || endedEarly) && !fault) {
        failed = true;
        std::fprintf(stderr, "tarvex-cli %s: the stream ended (the instrument stopped sending)\n", command);
    }
    const uint64_t lost = device.lostPackets.load();
    // Losses do not prevent the save: the file is kept, and the exit code tells that it is not
    // complete.
    if (lost > 0) {
        failed = true;
        std::fprintf(stderr, "tarvex-cli %s: %llu packets were lost and are filled with zeros\n", command,
                     (unsigned long long)lost);
    }
    // Without the end report the length of the data is unknown, so there is nothing definite to
    // save.
    if (recorded < 0) {
        doc.CloseWaveFile(0);
        std::fprintf(stderr, "tarvex-cli %s: the recording did not end properly\n", command);
        return 1;
    }
    // What came after the time asked for is not kept (a circular recording
    // keeps its whole ring).
    if (!circular && timeRecorded) {
        // Whole sample groups are kept. 1000 points of one 10-bit channel are (1000 + 3) / 4 * 5 =
        // 1250 bytes, so a recording of 1300 bytes is shortened to 1250. A shorter one stays as it
        // is.
        const uint64_t wanted = BytesOfTimePoints(wantedPoints, format, channels);
        if (uint64_t(recorded) > wanted) recorded = int64_t(wanted);
    }
    if (!doc.FinishRecording(uint32_t(recorded))) return 1;
    if (!doc.SaveWaveFile(false, false)) return 1;
    const MwfHeader& h = doc.Header();
    std::printf("recorded %u bytes (%s) into %s%s\n", doc.dataSize,
                FormatTimeText(doc.dataSize, false, h.SampleFormat(), h.ChannelCount(), h.sampleRate).c_str(),
                doc.documentPath.c_str(), packed ? " (compressed)" : "");
    if (lost > 0) std::printf("lost packets: %llu\n", (unsigned long long)lost);
    return failed ? 1 : 0;
}


} // namespace

// ---------------------------------------------------------------------------

int RecordMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kRecordHelp)) return 0;
    StreamOptions opts;
    std::string error;
    int level = 1;
    // The stream options and the level leave their message in error, and both have to be taken
    // before Finish looks for leftovers.
    if (!ParseStreamOptions(args, opts, error) || !ParseLevel(args, level, error)) return Usage("record", error);
    const bool circular = args.Flag("--circular");
    const bool packed = args.Flag("--packed");
    std::vector<std::string> files;
    int rc;
    if (!Finish(args, "record", 1, files, rc)) return rc;
    // Tested under the name with the extension added, since that is where the file is saved, and
    // before the instrument is touched.
    if (!WaveOutputUsable("record", WithMwfExtension(files[0]))) return 1;

    return RunRecording("record", opts, circular, packed, level, files[0], nullptr);
}

// ---------------------------------------------------------------------------

int InfoMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kInfoHelp)) return 0;
    const bool json = args.Flag("--json");
    std::vector<std::string> files;
    int rc;
    if (!Finish(args, "info", 1, files, rc)) return rc;
    const WaveFileInfo info = ReadWaveFileInfo(files[0]);
    if (info.error) {
        const std::string text = LoadText(info.error);
        // Only a file that could not be opened gets its name and the system's reason; the other
        // messages are printed as they are.
        std::fprintf(stderr, "%s\n", (info.error == IDS_OPEN_FAILED ? OpenFailureText(text, files[0]) : text).c_str());
        return 1;
    }
    const MwfHeader& h = info.header;
    const uint64_t points = TimePointsFromBytes(h.dataSize, h.SampleFormat(), h.ChannelCount());
    const std::string duration = FormatTimeText(h.dataSize, false, h.SampleFormat(), h.ChannelCount(), h.sampleRate);
    // The whole description is collected first and printed in one go at the end, which also lets
    // the JSON text be reopened further down.
    std::ostringstream out;
    if (json) {
        JsonWriter j;
        j.BeginObject()
            .Key("signature").String(h.Packed() ? "PW" : "MW")
            .Key("dataSize").Number(h.dataSize)
            .Key("format").Number(h.SampleFormat())
            .Key("averaging").Number(h.Averaging() ? 1 : 0)
            .Key("sampleRate").Number(h.sampleRate)
            .Key("channelCount").Number(h.ChannelCount())
            .Key("timeBaseIndex").Number(h.TimeBaseIndex())
            .Key("pointsPerChannel").Number(points)
            .Key("duration").String(duration)
            .Key("durationSeconds").Number(SecondsOf(points, h.sampleRate))
            .Key("compressionRatio").Number(info.compressionRatio)
            .Key("channels").BeginArray();
        for (size_t i = 0; i < info.channels.size(); ++i) {
            // The input field holds two things: its low three bits are the input and bit 3 says
            // that the channel is on. A value of 10 is 8 + 2: on, "input":2 in the JSON, which
            // counts from 0, and IN 3 in the plain text, which counts from 1.
            const MwfChannelRecord& c = info.channels[i];
            // The sign of the stored step means inversion and goes out separately: -2.5 becomes
            // 2.5 with "inverted" true. A step of 0, an infinity or NaN is shown as 1.
            float step = std::fabs(c.stepMillivolts);
            if (step == 0 || !std::isfinite(step)) step = 1;
            j.BeginObject()
                .Key("channel").Number(i + 1)
                .Key("name").String(TextFromFile(c.Name()))
                .Key("stepMillivolts").General(step, 9)
                .Key("inverted").Bool(std::signbit(c.stepMillivolts) && c.stepMillivolts != 0)
                .Key("zeroOffset").Number(c.zeroOffset)
                .Key("divider").Number(DividerFromCode(c.dividerCode))
                .Key("gain").Number(c.gain)
                .Key("position").Number(c.position)
                .Key("colour").Number(c.colour & 0xFFFFFF)
                .Key("input").Number(c.input & 7)
                .Key("on").Bool((c.input & 8) != 0)
                .EndObject();
        }
        j.EndArray().Key("bookmarks").BeginArray();
        // A negative position is printed as stored, but its seconds are given as 0, because
        // SecondsOf takes an unsigned number.
        for (const CBookmark& b : info.bookmarks)
            j.BeginObject()
                .Key("position").Number(b.position)
                .Key("time").String(BookmarkTimeText(b.position, h.sampleRate))
                .Key("seconds").Number(SecondsOf(uint64_t(std::max<int32_t>(b.position, 0)), h.sampleRate))
                .Key("comment").String(TextFromFile(b.comment))
                .EndObject();
        j.EndArray().EndObject();
        out << j.Text() << "\n";
    } else {
        static const char* kFormats[] = {"10-bit analog", "12-bit analog", "raw bytes", "logic, 4 lines",
                                          "logic, 8 lines"};
        out << "signature: " << (h.Packed() ? "PW (compressed)" : "MW") << "\n"
            << "data: " << h.dataSize << " bytes, " << points << " time points, " << duration << "\n"
            << "format: " << kFormats[h.SampleFormat()] << (h.Averaging() ? ", averaging" : ", extremes") << "\n"
            << "sample rate: " << h.sampleRate << " S/s per channel\n"
            << "channels: " << h.ChannelCount() << ", time-base index " << h.TimeBaseIndex() << "\n"
            << "compression ratio: " << info.compressionRatio << "\n";
        for (size_t i = 0; i < info.channels.size(); ++i) {
            const MwfChannelRecord& c = info.channels[i];
            char buf[256];
            std::snprintf(buf, sizeof buf, "  %zu: \"%s\" IN %d%s, %.4f mV/step%s, offset %d, divider 1:%d\n", i + 1,
                          TextFromFile(c.Name()).c_str(), (c.input & 7) + 1, (c.input & 8) ? "" : " (off)",
                          std::fabs(c.stepMillivolts), c.stepMillivolts < 0 ? " inverted" : "", c.zeroOffset,
                          DividerFromCode(c.dividerCode));
            out << buf;
        }
        for (const auto& b : info.bookmarks) out << "  bookmark at " << b.position << ": " << TextFromFile(b.comment) << "\n";
    }
    if (json) {
        // The value types the program finds (ValTypes.ini, then *.vrt files).
        std::string s = out.str();
        // The writer has closed the object already. Its last brace and the newline come off, and
        // the list is appended by hand: {"a":1} turns into {"a":1,"valueTypes":[...]}. This
        // depends on the text ending in exactly these two characters.
        s.erase(s.size() - 2); // "}\n"
        out.str("");
        out << s << ",\"valueTypes\":[";
        bool first = true;
        for (const ValueType& t : ReadValueTypes(DefaultValueTypeFolders())) {
            out << (first ? "" : ",") << "{\"name\":" << JsonString(t.name) << ",\"unit\":" << JsonString(t.unit)
                << ",\"formula\":" << JsonString(t.formula) << ",\"file\":" << JsonString(t.file)
                << ",\"usable\":" << (t.Usable() ? "true" : "false") << "}";
            first = false;
        }
        out << "]}\n";
    }
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

// ---------------------------------------------------------------------------

namespace {
// Packing and unpacking are one save with a different compressed flag. Opening reads either kind
// of file, and the flag in the save choice decides what is written.
int Convert(int argc, char** argv, int first, bool pack) {
    const char* command = pack ? "pack" : "unpack";
    Args args(argc, argv, first);
    if (HelpAsked(args, pack ? kPackHelp : kUnpackHelp)) return 0;
    int level = 1;
    std::string error;
    // Unpack does not look at --level, which therefore stays unused and is refused by Finish as an
    // unknown option.
    if (pack && !ParseLevel(args, level, error)) return Usage(command, error);
    std::vector<std::string> files;
    int rc;
    if (!Finish(args, command, 2, files, rc)) return rc;
    // Compared under the name the output will really have, so that "rec" is recognised as the
    // input rec.mwf.
    if (SameFile(files[0], WithMwfExtension(files[1])))
        return Usage(command, "the output must be another file than the input");
    if (!WaveOutputUsable(command, WithMwfExtension(files[1]))) return 1;
    FileEngine e;
    e.ui.progress.SetLabel(std::string("tarvex-cli ") + command);
    if (!e.Open(files[0])) return 1;
    // The answer the document gets when it asks where to save; it has to be in place before
    // SaveWaveFile is called.
    e.ui.save = {files[1], pack, level};
    e.doc.compressionLevel = level;
    if (!e.doc.SaveWaveFile(true, false)) return 1;
    // A message shown on the way makes the exit code 1 even if the save itself succeeded, so that
    // a script notices it.
    return e.ui.Messages() ? 1 : 0;
}
} // namespace

int PackMain(int argc, char** argv, int first) { return Convert(argc, argv, first, true); }
int UnpackMain(int argc, char** argv, int first) { return Convert(argc, argv, first, false); }

// Hands the range to the document as a selection and saves it under the new name. Both ends are
// required, and the end is exclusive: from 100 to 200 covers the points 100 to 199.
int CutMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kCutHelp)) return 0;
    int level = 1;
    std::string error;
    auto from = args.Value("--from");
    auto to = args.Value("--to");
    const bool packed = args.Flag("--packed");
    if (!ParseLevel(args, level, error)) return Usage("cut", error);
    std::vector<std::string> files;
    int rc;
    if (!Finish(args, "cut", 2, files, rc)) return rc;
    long long a, b;
    // The upper limit is that of int32_t, to which both numbers are narrowed for SaveSelection.
    // Testing b is enough, because a is smaller.
    if (!from || !to || !ParseInt(*from, a) || !ParseInt(*to, b) || a < 0 || b <= a || b > 0x7FFFFFFF)
        return Usage("cut", "--from and --to take time points with from < to");
    if (!DistinctOutput("cut", files[0], WithMwfExtension(files[1]))) return 1;
    if (!WaveOutputUsable("cut", WithMwfExtension(files[1]))) return 1;
    FileEngine e;
    if (!e.Open(files[0])) return 1;
    // Only the start is tested against the length of the file here; an end beyond it is passed on
    // as given.
    if (!HasTimePoint("cut", e.doc, a)) return 1;
    e.ui.save = {files[1], packed, level};
    // Cleared first, so that a failure that sets no errno is not blamed on some earlier call;
    // SaveFailed then prints EIO.
    errno = 0;
    if (!e.doc.SaveSelection(int32_t(a), int32_t(b))) {
        // The document has said why, unless the output was refused before.
        if (!e.ui.Messages()) SaveFailed("cut", WithMwfExtension(files[1]), errno);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------

int ExportMain(int argc, char** argv, int first) {
    // Goes through the file in windows, turns the wanted time points into rows and writes the text
    // in pieces of about 1 MiB, so the rows held in memory do not grow with the length of the
    // recording.
    Args args(argc, argv, first);
    if (HelpAsked(args, kExportHelp)) return 0;
    auto fromArg = args.Value("--from");
    auto toArg = args.Value("--to");
    auto stepArg = args.Value("--step");
    const bool valueTypes = args.Flag("--value-types");
    std::vector<std::string> files;
    int rc;
    if (!Finish(args, "export", 2, files, rc)) return rc;
    // -1 for the end means the whole file; the real number is filled in once the file is open.
    long long from = 0, to = -1, step = 1;
    if ((fromArg && (!ParseInt(*fromArg, from) || from < 0)) || (toArg && (!ParseInt(*toArg, to) || to <= from)) ||
        (stepArg && (!ParseInt(*stepArg, step) || step < 1)))
        return Usage("export", "--from, --to and --step take time points (from < to, step >= 1)");

    if (!DistinctOutput("export", files[0], files[1])) return 1;
    FileEngine e;
    if (!e.Open(files[0])) return 1;
    if (!HasTimePoint("export", e.doc, from)) return 1;
    CScopeWnd& s = e.scope;
    const MwfHeader& h = e.doc.Header();
    const int format = h.SampleFormat();
    const uint32_t n = h.ChannelCount();
    const bool digital = format == FORMAT_LOGIC4 || format == FORMAT_LOGIC8;
    const uint64_t points = TimePointsFromBytes(e.doc.dataSize, format, n);
    // An end past the last point is shortened, not refused. from was found to lie inside the file
    // and to is above it, so at least one row remains.
    if (to < 0 || uint64_t(to) > points) to = (long long)points;
    // Written under a temporary name: the CSV appears only when complete.
    // "-" is standard output; a device or a FIFO is written directly.
    OutputFile file;
    if (!file.Create(files[1], OutputFile::Dash::IsStdout)) {
        WriteFailed("export", file, files[1], errno);
        return 1;
    }
    // Value types: the channel's name selects the type, as in the window.
    struct Conversion {
        // Null for a channel that stays in volts; the row loop tests this pointer to choose
        // between formula and plain scaling.
        std::unique_ptr<FormulaEvaluator> engine;
        std::string unit = "V";
        // A 16-bit sample has 65536 values at most, which bounds the table and spares a formula
        // from being evaluated again for a value already met.
        std::unordered_map<int16_t, FormulaResult> results; // by sample: a sample has one result
    };
    std::vector<Conversion> conversions(n);
    // Logic lines and raw bytes are not scaled to volts, so there is nothing a formula could start
    // from, and the option changes nothing for them.
    if (valueTypes && !digital && format != FORMAT_RAW) {
        if (!formulaFactory) {
            std::fprintf(stderr, "tarvex-cli export: --value-types is not part of this build (it needs Qt)\n");
            return 2;
        }
        const std::vector<ValueType> types = UsableValueTypes(DefaultValueTypeFolders());
        // Entry 0 is the voltage type, which shifts the list by one: a match at 3 is types[2]. A
        // match of 0 or below leaves the channel in volts.
        std::vector<std::string> names{TextLine(LoadText(IDS_VOLTAGE_TYPE), 0)};
        for (const ValueType& t : types) names.push_back(t.name);
        for (uint32_t c = 0; c < n; ++c) {
            const int match = MatchValueType(names, TextFromFile(s.channelName[c].data()));
            if (match <= 0) continue;
            const ValueType& t = types[size_t(match - 1)];
            conversions[c].engine = formulaFactory();
            std::string why;
            // Built once for each channel and before the first row, so that a formula with an
            // error ends the export before any data is written.
            if (!conversions[c].engine->Build(t.formula, &why)) {
                    std::fprintf(stderr, "tarvex-cli export: channel %u: the formula of value type \"%s\" (%s): %s\n", c + 1,
                             t.name.c_str(), t.file.c_str(), why.c_str());
                return 1;
            }
            conversions[c].unit = t.unit;
        }
    }
    const int fd = file.Fd();
    std::string text = "\"time [s]\"";
    for (uint32_t c = 0; c < n; ++c) {
        if (digital) {
            text += ",\"line " + std::to_string(c) + "\"";
        } else {
            std::string name = TextFromFile(s.channelName[c].data()) + " [" + conversions[c].unit + "]";
            // A double quote would end the quoted header field too soon, so it is replaced by an
            // apostrophe.
            for (char& ch : name)
                if (ch == '"') ch = '\'';
            text += ",\"" + std::to_string(c + 1) + " " + name + "\"";
        }
    }
    text += '\n';
    double scale[8];
    for (uint32_t c = 0; c < n; ++c) {
        // Volts for one step of the sample. 0.5 mV a step behind a divider of 10 gives 0.5 * 10 *
        // 0.001 = 0.005, so a sample of 100 with no offset is 0.5 V.
        scale[c] = double(s.stepMillivolts[c].load()) * double(s.inputDivider[c].load()) * 0.001;
        // The offset is added to the sample before this factor applies, so an inverted channel is
        // mirrored about its own zero line.
        if ((s.invertMask.load() >> c) & 1) scale[c] = -scale[c];
    }
    const double rate = double(h.sampleRate);
    // Rounded up, as the first point always gives a row: 0 to 10 in steps of 3 makes (10 + 2) / 3
    // = 4 rows, for 0, 3, 6 and 9. It serves the progress alone.
    const uint64_t rows = uint64_t(to - from + step - 1) / uint64_t(step);
    TerminalProgress progress("tarvex-cli export", "k rows", 1000);
    if (file.Direct() && isatty(fd) == 1) progress.Disable(); // the rows are on the terminal
    const uint32_t window = 200000;
    bool ok = true;
    int error = 0;
    uint64_t written = 0;
    // Also ends after a failed write, through ok, which keeps later rows from following a gap.
    for (long long base = from; base < to && ok; base += window) {
        int32_t start = int32_t(base);
        const int32_t count = int32_t(std::min<long long>(window, to - base));
        bool truncated = false;
        const uint32_t got = s.FetchColumns(start, count, true, 1, truncated);
        // Asked for after each fetch, since the store holds the window just fetched: entry k
        // belongs to time point base + k.
        const uint8_t* st = s.Store();
        for (uint32_t k = 0; k < got && ok; ++k) {
            const long long t = base + k;
            // Counted from --from and not from the start of the window, so the spacing carries
            // across its border: from 0 in steps of 3, 199998 ends one window and 200001 is the
            // first row of the next.
            if ((t - from) % step != 0) continue;
            // The shortest text that reads back to the exact sample time.
            AppendShortest(text, double(t) / rate);
            for (uint32_t c = 0; c < n; ++c) {
                text += ',';
                if (digital) {
                    // Bit c of the byte is line c, so a byte of 5 gives 1,0,1 for the first three
                    // lines.
                    text += char('0' + ((st[k] >> c) & 1));
                } else if (format == FORMAT_RAW) {
                    AppendInteger(text, st[size_t(k) * n + c]);
                } else if (conversions[c].engine) {
                    int16_t v;
                    // Samples lie interleaved, all channels of one time point side by side. With 2
                    // channels, point 3 of channel index 1 starts at byte (3 * 2 + 1) * 2 = 14.
                    // Copying the bytes makes no demand on their alignment.
                    std::memcpy(&v, st + (size_t(k) * n + c) * 2, 2);
                    auto found = conversions[c].results.find(v);
                    if (found == conversions[c].results.end()) {
                        const double volts = (double(v) + s.zeroOffset[c].load()) * scale[c];
                        found = conversions[c].results.emplace(v, conversions[c].engine->Calculate(volts)).first;
                    }
                    const FormulaResult& r = found->second;
                    if (r.kind == FormulaResult::Kind::Error) {
                        std::fprintf(stderr, "tarvex-cli export: channel %u at time point %lld: formula error: %s\n",
                                     c + 1, t, r.text.c_str());
                        // Leaves before Commit, so a file written under a temporary name does not
                        // appear with half its rows.
                        return 1;
                    }
                    // A number that is not finite, or a result that is neither number nor text,
                    // leaves the field empty. The comma is already written, so the later columns
                    // stay in place.
                    if (r.kind == FormulaResult::Kind::Number && std::isfinite(r.number)) {
                        AppendGeneral(text, r.number, 9);
                    } else if (r.kind == FormulaResult::Kind::Text) {
                        std::string quoted = r.text;
                        // Doubles each quote, the CSV way: a"b becomes a""b. The search goes on
                        // two characters further, behind the pair; one character further it would
                        // find the same quote again and never end.
                        for (size_t at = quoted.find('"'); at != std::string::npos; at = quoted.find('"', at + 2))
                            quoted.insert(at, 1, '"');
                        text += '"' + quoted + '"';
                    }
                } else {
                    int16_t v;
                    std::memcpy(&v, st + (size_t(k) * n + c) * 2, 2);
                    AppendGeneral(text, (double(v) + s.zeroOffset[c].load()) * scale[c], 6);
                }
            }
            text += '\n';
            ++written;
            // Rows are gathered up to 1048576 bytes, so that one write serves many of them. What
            // is left at the end is written after the loop.
            if (text.size() >= (1u << 20)) {
                ok = WriteAllTo(fd, text.data(), text.size());
                // Kept at once, since the progress output and later calls may overwrite errno
                // before the message is printed.
                if (!ok) error = errno;
                text.clear();
            }
        }
        progress.Update(written, rows);
        if (got < uint32_t(count)) break;
    }
    if (ok && !text.empty()) {
        ok = WriteAllTo(fd, text.data(), text.size());
        if (!ok) error = errno;
    }
    progress.End();
    // Commit can fail too, and it counts like a failed write. It comes after the last piece of
    // text, because it is what lets the finished file appear.
    if (ok && !file.Commit()) ok = false, error = errno;
    if (!ok) {
        SaveFailed("export", files[1], error ? error : EIO);
        return 1;
    }
    return 0;
}

} // namespace tarvex::cli

namespace tarvex::cli {

namespace {
const char* kPresetHelp =
    "usage: tarvex-cli preset show FILE.upf [--json]\n"
    "       tarvex-cli preset apply FILE.upf --seconds T OUT.mwf [--circular] [--packed [--level 0|1|2]]\n"
    "show describes a user preset; apply starts an acquisition in the preset's set-up\n"
    "and records T seconds of it into OUT.mwf.\n";
} // namespace

// Looks at the first argument that is no option to choose between describing and recording. This
// happens before any value is claimed, so the word has to stand ahead of such options: in
// "--seconds 5 apply" the 5 would be found in its place.
int PresetMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kPresetHelp)) return 0;
    std::vector<std::string> pos = args.Positional();
    if (pos.empty() || (pos[0] != "show" && pos[0] != "apply")) return Usage("preset", "show or apply?");
    const bool apply = pos[0] == "apply";
    // Taken for show alone. With apply it stays unused and is reported below as an unknown option,
    // as the recording options are with show.
    const bool json = !apply && args.Flag("--json");
    StreamOptions opts;
    std::string error;
    int level = 1;
    bool circular = false, packed = false;
    if (apply) {
        auto seconds = args.Value("--seconds");
        double d;
        // Written as !(d > 0) so that NaN is refused too: a comparison with it is false, and d <=
        // 0 would let it through.
        if (seconds && (!ParseDouble(*seconds, d) || !(d > 0) || d > 86400))
            return Usage("preset", "--seconds takes a positive time");
        if (seconds) opts.seconds = d;
        if (!ParseLevel(args, level, error)) return Usage("preset", error);
        circular = args.Flag("--circular");
        packed = args.Flag("--packed");
    }
    // The same checks as in Finish, made here because show or apply counts as a positional
    // argument and decides how many must follow.
    if (args.error) return Usage("preset", args.errorText);
    if (!args.Unused().empty()) return Usage("preset", "unknown option " + args.Unused().front());
    // Read again now that the values are claimed; the first list could still contain the number
    // after --seconds.
    pos = args.Positional();
    if (pos.size() != (apply ? 3u : 2u)) return Usage("preset", apply ? "needs FILE.upf and OUT.mwf" : "needs FILE.upf");

    StderrNotice notice;
    const PresetLoadResult loaded = LoadUserPreset(pos[1], &notice);
    if (loaded.status == PresetLoadStatus::NotOpened) {
        std::fprintf(stderr, "%s\n", OpenFailureText(LoadText(IDS_OPEN_FAILED), pos[1]).c_str());
        return 1;
    }
    if (loaded.status != PresetLoadStatus::Loaded) return 1; // 61219 was shown
    const UserPresetRecord& r = loaded.record;
    // The recording is saved under its name with the extension added: never
    // over the preset it was made from.
    if (apply && (!DistinctOutput("preset", pos[1], WithMwfExtension(pos[2])) ||
                  !WaveOutputUsable("preset", WithMwfExtension(pos[2]))))
        return 1;
    // The record is passed by address. It lives in loaded, which stays in place until the
    // recording has returned.
    if (apply) return RunRecording("preset", opts, circular, packed, level, pos[2], &r);

    std::ostringstream out;
    if (json) {
        JsonWriter j;
        j.BeginObject()
            .Key("signature").String("UP")
            .Key("step").Number(r.Step())
            .Key("softwareDivider").Bool(r.SoftwareDivider())
            .Key("digital").Bool(r.Digital())
            .Key("channelCount").Number(int(r.channelCount));
        // Channels count from 1; a free-running set-up has none.
        if (r.SyncChannel() < 8)
            j.Key("syncChannel").Number(r.SyncChannel() + 1);
        else
            j.Key("syncChannel").Null();
        j.Key("syncFalling").Bool(r.SyncFalling())
            .Key("syncLevel").Number(r.syncLevel)
            .Key("syncDelay").Number(r.syncDelay)
            .Key("averaging").Number(r.averaging)
            .Key("triggerAtRight").Bool(r.TriggerAtRight())
            .Key("plugin").String(TextFromFile(r.PluginPath()))
            .Key("settingsSize").Number(r.settingsSize)
            .Key("channels").BeginArray();
        // The JSON lists all eight channel records, whatever channelCount says, while the plain
        // text below stops at channelCount.
        for (int i = 0; i < 8; ++i) {
            // In a preset an input of 8 or more means off. In a wave file's channel record it is
            // the other way round, where bit 3 set means on, so the two tests must not be
            // exchanged.
            const PresetChannelRecord c = r.Channel(i);
            // Exchanges the lowest and the third byte, keeps the middle one and drops the top one:
            // 0x332211 becomes 0x112233.
            const uint32_t rgb = ((c.colour & 0xFF) << 16) | (c.colour & 0xFF00) | ((c.colour >> 16) & 0xFF);
            j.BeginObject()
                .Key("channel").Number(i + 1)
                .Key("input").Number(c.input & 7)
                .Key("on").Bool(c.input < 8)
                .Key("divider").Number(DividerFromCode(c.dividerCode))
                .Key("gain").Number(int(c.gain))
                .Key("position").Number(c.position)
                .Key("inverted").Bool(c.inverted)
                .Key("colour").Number(rgb)
                .Key("name").String(TextFromFile(c.Name()))
                .EndObject();
        }
        j.EndArray().EndObject();
        out << j.Text() << "\n";
    } else {
        out << (r.Digital() ? "logic analyzer, " : "analog, ") << int(r.channelCount) << " channels, time-base step "
            << r.Step() << (r.SoftwareDivider() ? " (software divider)" : "") << "\n";
        out << "synchronization: ";
        if (r.SyncChannel() >= 8)
            out << "off\n";
        else
            out << "channel " << r.SyncChannel() + 1 << (r.SyncFalling() ? ", falling" : ", rising") << ", level "
                << r.syncLevel << ", delay " << r.syncDelay << "\n";
        out << "averaging: " << (r.averaging ? "on" : "off (extremes)") << "\n";
        if (!r.PluginPath().empty()) out << "plug-in: " << r.PluginPath() << " (" << r.settingsSize << " bytes of settings)\n";
        for (int i = 0; i < int(r.channelCount); ++i) {
            const PresetChannelRecord c = r.Channel(i);
            out << "  " << i + 1 << ": \"" << TextFromFile(c.Name()) << "\" IN " << (c.input & 7) + 1 << (c.input >= 8 ? " (off)" : "")
                << ", divider 1:" << DividerFromCode(c.dividerCode) << ", gain " << int(c.gain) << ", position "
                << c.position << (c.inverted ? ", inverted" : "") << "\n";
        }
    }
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

} // namespace tarvex::cli

// ---------------------------------------------------------------------------

namespace tarvex::cli {

namespace {
const char* kSpectrumHelp =
    "usage: tarvex-cli spectrum FILE --at P [--order 9..13] [--channel C] [--json]\n"
    "The amplitude spectrum of N = 2^order time points (default order 12) from time\n"
    "point P, computed by the program's own transform. Prints one row per line:\n"
    "the frequency in Hz (lines 1..N/2) and the amplitude in volts of each channel\n"
    "(or of channel C only, 1..8). Past the end of the recording the points are\n"
    "taken as zero.\n";
} // namespace

// Sets the size of the transform on the scope object, has it compute the lines from the file's
// points, and scales the stored values to volts. One block is transformed for each call, and the
// result is either rows of text or one JSON object.
int SpectrumMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kSpectrumHelp)) return 0;
    auto atArg = args.Value("--at");
    auto orderArg = args.Value("--order");
    auto channelArg = args.Value("--channel");
    const bool json = args.Flag("--json");
    std::vector<std::string> files;
    int rc;
    if (!Finish(args, "spectrum", 1, files, rc)) return rc;
    long long at = -1, order = 12, channel = 0;
    // The start goes to the scope object as int32_t, hence the upper limit.
    if (!atArg || !ParseInt(*atArg, at) || at < 0 || at > 0x7FFFFFFF)
        return Usage("spectrum", "--at takes a time point");
    if (orderArg && (!ParseInt(*orderArg, order) || order < 9 || order > 13))
        return Usage("spectrum", "--order takes 9..13");
    if (channelArg && (!ParseInt(*channelArg, channel) || channel < 1 || channel > 8))
        return Usage("spectrum", "--channel takes 1..8");

    FileEngine e;
    if (!e.Open(files[0])) return 1;
    CScopeWnd& s = e.scope;
    const MwfHeader& h = e.doc.Header();
    const uint32_t n = h.ChannelCount();
    if (!HasSpectrumData("spectrum", e.doc)) return 1;
    // The option was tested against 8 before the file was open; this compares it with the channels
    // the file really has.
    if (channel > 0 && uint64_t(channel) > n) {
        std::fprintf(stderr, "tarvex-cli spectrum: the file has %u channels\n", n);
        return 1;
    }
    if (!HasTimePoint("spectrum", e.doc, at)) return 1;
    const uint64_t points = DocumentPoints(e.doc);
    // Order 12 gives 1 << 12 = 4096 points.
    const uint32_t size = 1u << order;
    // Takes the exponent, not the number of points. StoredSpectrum is not told the order in its
    // call, so it is set on the object first.
    s.spectrumPoints = int32_t(order);
    s.timeView = 0;
    // A selection of N points: one point per frame of the transform.
    const uint32_t lines = s.StoredSpectrum(int32_t(at), int32_t(size));
    if (lines == 0) {
        std::fprintf(stderr, "tarvex-cli spectrum: no points could be read from %s\n", files[0].c_str());
        return 1;
    }
    // at lies inside the file, so the subtraction cannot wrap round. With 5000 points, a start at
    // 4000 and a size of 4096, 1000 points come from the file.
    const uint64_t used = std::min<uint64_t>(size, points - uint64_t(at));
    // A rate of 1000000 and 4096 points put the lines about 244.14 Hz apart.
    const double spacing = double(h.sampleRate) / double(size);
    // Together with c1 a half-open range of channel indexes: --channel 3 gives 2 and 3, no option
    // gives 0 and n.
    const uint32_t c0 = channel > 0 ? uint32_t(channel - 1) : 0;
    const uint32_t c1 = channel > 0 ? uint32_t(channel) : n;
    double scale[8];
    // The magnitude of the step, unlike in the export: an amplitude has no sign, so inversion
    // plays no part. Filled for all channels, even if one is printed.
    for (uint32_t c = 0; c < n; ++c)
        scale[c] = std::fabs(double(s.stepMillivolts[c].load())) * double(s.inputDivider[c].load()) * 0.001;
    // The store holds the lines one after another, each with a value for all n channels. The
    // stride is therefore n even when a single channel is printed.
    auto amplitude = [&](uint32_t m, uint32_t c) {
        int16_t v;
        std::memcpy(&v, s.Store() + (size_t(m) * n + c) * 2, 2);
        return double(v) * scale[c];
    };
    if (json) {
        JsonWriter j;
        j.BeginObject()
            .Key("at").Number(at)
            .Key("atSeconds").Number(SecondsOf(uint64_t(at), h.sampleRate))
            .Key("points").Number(size)
            .Key("pointsFromFile").Number(used)
            .Key("sampleRate").Number(h.sampleRate)
            .Key("lineSpacing").General(spacing, 9)
            .Key("frequencies").BeginArray();
        // Index 0 is the first line above zero frequency, hence m + 1; the constant part has no
        // line of its own.
        for (uint32_t m = 0; m < lines; ++m) j.General(spacing * (m + 1), 9);
        j.EndArray().Key("channels").BeginArray();
        for (uint32_t c = c0; c < c1; ++c) {
            j.BeginObject()
                .Key("channel").Number(c + 1)
                .Key("name").String(TextFromFile(s.channelName[c].data()))
                .Key("amplitudes").BeginArray();
            for (uint32_t m = 0; m < lines; ++m) j.General(amplitude(m, c), 9);
            j.EndArray().EndObject();
        }
        j.EndArray().EndObject();
        std::fputs((j.Take() + "\n").c_str(), stdout);
        return 0;
    }
    std::string text = "# " + std::to_string(size) + " points from time point " + std::to_string(at) + " (" +
                       std::to_string(used) + " from the file), " + GeneralText(spacing, 6) + " Hz per line\n";
    text += "\"frequency [Hz]\"";
    for (uint32_t c = c0; c < c1; ++c) text += ",\"" + std::to_string(c + 1) + " [V]\"";
    text += '\n';
    for (uint32_t m = 0; m < lines; ++m) {
        AppendGeneral(text, spacing * (m + 1), 9);
        for (uint32_t c = c0; c < c1; ++c) {
            text += ',';
            AppendGeneral(text, amplitude(m, c), 6);
        }
        text += '\n';
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// ---------------------------------------------------------------------------

namespace {
const char* kRenderHelp =
    "usage: tarvex-cli render FILE OUT.png|OUT.jpg --from P --zoom Z [options]\n"
    "Draws the oscillogram of a wave file from time point P as the view shows it\n"
    "(grid, channel tags, traces in the file's colours) and writes it as a PNG or a\n"
    "JPEG picture (quality 90), chosen by the extension or by --format. OUT - writes\n"
    "the picture to standard output (then --format is needed).\n"
    "\n"
    "  --format png|jpg      the picture type, whatever the name ends in\n"
    "  --from P              first time point shown (default 0)\n"
    "  --zoom Z              time points per pixel column: 1, 2, 5, 10, 20, 50, 100 or 200\n"
    "  --width W --height H  client size in pixels (default 1024 x 600, 64..8192)\n"
    "  --averaging on|off    columns as averages or as minimum-maximum envelopes\n"
    "                        (default: as the file was recorded)\n"
    "  --spectrum            the amplitude spectrum from P in place of the waveform\n"
    "  --bookmark N          bookmark N (from 1) is the current one: its flag and\n"
    "                        comment are drawn\n"
    "  --legend              the scale read-outs of the view: volts per division\n"
    "                        beside each channel's tag, time per division and the\n"
    "                        time at the left edge\n"
    "  --help                this text\n";

// Lowers the end of s and compares it with tail as given, so tail has to be in lower case: "A.PNG"
// matches ".png". tolower takes no negative values other than EOF, which is why each character
// passes through unsigned char.
bool EndsWith(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    std::string end = s.substr(s.size() - tail.size());
    for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
    return end == tail;
}
} // namespace

namespace {
// Borrowed, not owned: nothing here deletes it, so the object has to live as long as pictures are
// drawn. It is null until set and is handed to the view as it stands.
OverlayText* renderText = nullptr;
}

void SetFormulaEvaluatorFactory(FormulaEvaluatorFactory factory) { formulaFactory = factory; }

void SetRenderOverlayText(OverlayText* text) { renderText = text; }

// Checks all arguments, opens the file into a scope object tied to a view, sets up the view, lets
// it paint into its back buffer and encodes that buffer. It builds the parts of FileEngine itself,
// because the scope object there is made without a view.
int RenderMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kRenderHelp)) return 0;
    auto fromArg = args.Value("--from");
    auto zoomArg = args.Value("--zoom");
    auto widthArg = args.Value("--width");
    auto heightArg = args.Value("--height");
    auto averagingArg = args.Value("--averaging");
    auto bookmarkArg = args.Value("--bookmark");
    auto formatArg = args.Value("--format");
    const bool spectrum = args.Flag("--spectrum");
    const bool legend = args.Flag("--legend");
    std::vector<std::string> files;
    int rc;
    if (!Finish(args, "render", 2, files, rc)) return rc;
    // 0 means that no bookmark was chosen, which is why the option itself starts at 1.
    long long bookmark = 0;
    if (bookmarkArg && (!ParseInt(*bookmarkArg, bookmark) || bookmark < 1))
        return Usage("render", "--bookmark takes a bookmark number from 1");
    long long from = 0, zoom = 1, width = 1024, height = 600;
    if (fromArg && (!ParseInt(*fromArg, from) || from < 0 || from > 0x7FFFFFFF))
        return Usage("render", "--from takes a time point");
    if (!zoomArg) return Usage("render", "--zoom is required");
    bool zoomValid = ParseInt(*zoomArg, zoom);
    if (zoomValid) {
        zoomValid = false;
        // Being a number is not enough: 3 parses, but equals none of the divisors and is refused.
        for (int d : kTimeDivisors) zoomValid |= d == zoom;
    }
    if (!zoomValid) return Usage("render", "--zoom takes 1, 2, 5, 10, 20, 50, 100 or 200");
    if (widthArg && (!ParseInt(*widthArg, width) || width < 64 || width > 8192))
        return Usage("render", "--width takes 64..8192");
    if (heightArg && (!ParseInt(*heightArg, height) || height < 64 || height > 8192))
        return Usage("render", "--height takes 64..8192");
    if (averagingArg && *averagingArg != "on" && *averagingArg != "off")
        return Usage("render", "--averaging takes on or off");
    const std::string& out = files[1];
    if (formatArg && *formatArg != "png" && *formatArg != "jpg" && *formatArg != "jpeg")
        return Usage("render", "--format takes png or jpg");
    const bool toStdout = out == "-";
    if (toStdout && !formatArg) return Usage("render", "a picture on standard output needs --format png or jpg");
    // An explicit format wins over the name, so "--format png" writes a PNG even to a file ending
    // in .jpg.
    const bool jpeg = formatArg ? *formatArg != "png" : EndsWith(out, ".jpg") || EndsWith(out, ".jpeg");
    if (!formatArg && !jpeg && !EndsWith(out, ".png"))
        return Usage("render", "the output must end in .png, .jpg or .jpeg (or give --format)");

    if (!DistinctOutput("render", files[0], out)) return 1;
    MemorySettingsStore profile;
    CliDocumentUi ui;
    // Built first, since the scope object takes its address. Attach below gives the view the scope
    // object in return, after the file has been opened.
    COscillogramView view{int(width), int(height)};
    CScopeWnd scope(&profile, &view);
    CWaveDocument doc(scope, ui);
    doc.readOnlyInput = true;
    ui.notice.input = files[0];
    if (!doc.OpenWaveFile(files[0])) return 1;
    if (!HasTimePoint("render", doc, from)) return 1;
    view.Attach(&scope);
    view.SetOverlayText(renderText);
    view.SetLegend(legend);
    std::vector<ViewBookmark> marks;
    for (const CBookmark& b : doc.bookmarks) marks.push_back({b.position, TextFromFile(b.comment)});
    if (bookmark > 0) {
        // marks is counted here because its contents are moved into the view further down.
        if (size_t(bookmark) > marks.size()) {
            std::fprintf(stderr, "tarvex-cli render: %s has %zu bookmarks\n", files[0].c_str(), marks.size());
            return 1;
        }
        // Read, changed in one field and set again, so that the other settings of the overlay are
        // kept. --bookmark 2 selects index 1.
        ViewOverlay overlay = view.Overlay();
        overlay.currentBookmark = int32_t(bookmark - 1);
        view.SetOverlay(overlay);
    }
    view.SetBookmarks(std::move(marks)); // drawn as the view draws them
    scope.timeDivisor = uint32_t(zoom);
    scope.zoomStep = int32_t(zoom);
    // Without the option the value found after opening the file stays in force.
    if (averagingArg) scope.averaging = *averagingArg == "on" ? 1 : 0;
    view.SetFirstVisible(int32_t(from));
    // Logic lines whose stored positions do not fit this picture get lanes
    // of their own, as the window gives them.
    FitLogicLanes(scope, int64_t(height) - 24, int64_t(PixelsPerDivision(view.GridCode())),
                  view.VerticalShift());
    if (spectrum) {
        if (!HasSpectrumData("render", doc)) return 1;
        scope.timeView = 0;
        const uint32_t lines = scope.StoredSpectrum(int32_t(from), 0);
        if (lines == 0) {
            std::fprintf(stderr, "tarvex-cli render: no points could be read from %s\n", files[0].c_str());
            return 1;
        }
        // Gives the view the number of computed lines, and has to come before the painting, which
        // draws them in place of the waveform.
        view.SpectrumChanged(lines);
    }
    view.PaintStored();
    // A reference into the view, with one 32-bit value a pixel and rows of exactly width pixels,
    // which is why width is also passed to the encoders as the row length.
    const std::vector<uint32_t>& picture = view.BackBuffer();
    // Written under a temporary name: the picture appears only when complete.
    const std::vector<uint8_t> encoded =
        jpeg ? EncodeRgbJpeg(int(width), int(height), picture.data(), size_t(width), 90)
             : EncodeRgbPng(int(width), int(height), picture.data(), size_t(width));
    OutputFile file;
    // An empty result means that the encoding failed; no output is created then.
    bool written = !encoded.empty() && file.Create(out, OutputFile::Dash::IsStdout);
    // errno is used only if creating the output failed. After a failed encoding it would say
    // nothing about the cause, so ENOMEM is reported.
    int error = written ? 0 : encoded.empty() ? ENOMEM : errno;
    if (written && !WriteAllTo(file.Fd(), encoded.data(), encoded.size())) written = false, error = errno;
    // Reached only if every byte was written. Each step clears written on failure, so a later one
    // cannot turn an earlier failure into success.
    if (written && !file.Commit()) written = false, error = errno;
    if (!written) {
        WriteFailed("render", file, out, error);
        return 1;
    }
    // The picture itself is the output on standard output.
    if (toStdout) return 0;
    std::printf("%s: %lld x %lld from time point %lld at %lld points a column%s\n", out.c_str(), width, height,
                from, zoom, spectrum ? " (spectrum)" : "");
    return 0;
}

} // namespace tarvex::cli
