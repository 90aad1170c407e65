/*
 * Runs a live acquisition for a given time and reports what arrived, as text or JSON. Parsed
 * options go into a run that connects device, scope and run control; the calling thread handles
 * notifications until the time is over, while the processing thread hands its sweeps to a view
 * that sums up the samples. The view has to be attached before the start, and its sums are read
 * only after the acquisition has stopped and live mode is left, because they have no lock of their
 * own. The resulting report is then all that the two formatters need.
 */
#include "cli/StreamCommand.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "acquisition/RunControl.h"
#include "cli/CliSupport.h"
#include "platform/Json.h"
#include "platform/Numbers.h"

namespace tarvex::cli {

namespace {

// Gathers statistics of every decoded point as the processing thread
// publishes its sweeps (called inside storeMutex on that thread).
class StatsView : public ScopeView {
public:
    // Clears the sums and the reading position, but not the sweep counters or the distances, so
    // each run needs a fresh view, as RunStream makes one.
    void Attach(CScopeWnd* scope, bool digital, uint32_t channels) {
        scope_ = scope;
        digital_ = digital;
        channels_ = channels;
        for (auto& c : acc_) c = Acc{};
        lastPos_ = 0;
    }
    void PaintSweep(const SweepRing&, int32_t, uint32_t) override {
        // Counted before the checks below, so a sweep published while there is no store yet still
        // appears in the total.
        ++sweeps;
        const uint32_t ringLength = scope_ ? scope_->storeSize.load(std::memory_order_acquire) : 0;
        if (!scope_ || ringLength == 0) return;
        const uint32_t pos = scope_->storeWritePos.load(std::memory_order_acquire);
        // A logic frame is one byte with a bit for each line. An analog frame holds one 16-bit
        // sample per channel, one after the other: 3 channels take 6 bytes.
        const uint32_t frameBytes = digital_ ? 1 : 2 * channels_;
        // The ring may have become shorter since the last sweep; a position outside it starts
        // again at 0.
        uint32_t from = lastPos_ >= ringLength ? 0 : lastPos_;
        const uint8_t* store = scope_->Store();
        // Reads what was written since the last sweep, going round the end of the ring. The loop
        // ends only when both positions are equal, so they must lie on frame boundaries. For
        // example, with a ring of 12 bytes and frames of 4, going from 8 to 4 reads the frames at
        // 8 and 0.
        while (from != pos) {
            const uint8_t* f = store + from;
            if (digital_) {
                for (uint32_t line = 0; line < channels_; ++line) {
                    acc_[line].n++;
                    acc_[line].highs += (f[0] >> line) & 1;
                }
            } else {
                for (uint32_t c = 0; c < channels_; ++c) {
                    int16_t s;
                    // Copying the bytes avoids reading a 16-bit value through a byte pointer,
                    // which need not be aligned for it.
                    std::memcpy(&s, f + 2 * c, 2);
                    // Offset, step and divider belong to the input, not to the channel, so the
                    // channel is first mapped to its input. The mask keeps the index within 0..7.
                    const int in = scope_->channelInput[c] & 7;
                    // Raw value plus zero offset, times millivolts per step, times divider, gives
                    // millivolts; 0.001 makes volts of them. For example, raw 100 with offset -4,
                    // 10 mV steps and divider 10 is 96 * 10 * 10 * 0.001 = 9.6 V.
                    double v = (double(s) + scope_->zeroOffset[in].load()) *
                               double(scope_->stepMillivolts[in].load()) *
                               double(scope_->inputDivider[in].load()) * 0.001;
                    // Inversion goes by channel, unlike the scaling above. It has to come before
                    // the minimum and maximum, which would otherwise belong to the signal that is
                    // not inverted.
                    if ((scope_->invertMask.load() >> c) & 1) v = -v;
                    Acc& a = acc_[c];
                    // The first sample sets both limits. Without the test for n == 0, a channel
                    // that stays below zero would report the initial 0 as its maximum.
                    if (a.n == 0 || v < a.min) a.min = v;
                    if (a.n == 0 || v > a.max) a.max = v;
                    a.sum += v;
                    a.n++;
                }
            }
            from += frameBytes;
            if (from >= ringLength) from = 0;
        }
        // Keeps the position read at the top, not a newer one, so that samples written in the
        // meantime are left for the next sweep.
        lastPos_ = pos;
    }

    // Sums of one channel or line: logic lines use n and highs, analog channels use n, min, max
    // and sum.
    struct Acc {
        uint64_t n = 0;
        uint64_t highs = 0;
        double min = 0, max = 0, sum = 0;
    };
    // Records the distance to the previous synchronization point when the frame number has grown.
    // A repeated or smaller number adds no distance but still becomes the new reference: frames
    // 100, 350, 350, 600 give 250 and 250.
    void Synchronized(uint64_t frame) override {
        ++syncedSweeps;
        if (haveSync_ && frame != lastSync_ && frame > lastSync_ && distances.size() < kMaxDistances)
            distances.push_back(frame - lastSync_);
        haveSync_ = true;
        lastSync_ = frame;
    }

    Acc acc_[8];
    uint64_t sweeps = 0;
    uint64_t syncedSweeps = 0;
    std::vector<uint64_t> distances;
    // Bounds the memory of a long run to 800000 bytes of distances. The count of synchronized
    // sweeps goes on after the limit is reached.
    static constexpr size_t kMaxDistances = 100000;

private:
    CScopeWnd* scope_ = nullptr;
    bool digital_ = false;
    uint32_t channels_ = 1;
    uint32_t lastPos_ = 0;
    bool haveSync_ = false;
    uint64_t lastSync_ = 0;
};

std::string Num(double v) { return GeneralText(v, 6); }

} // namespace

// Picks the unit by size: 500 stays "500 us", 2500 becomes "2.5 ms", and from 1000000 on the text
// is in seconds.
std::string FormatMicros(uint32_t us) {
    char buf[32];
    if (us < 1000)
        std::snprintf(buf, sizeof buf, "%u us", us);
    else if (us < 1000000)
        return GeneralText(us / 1000.0, 6) + " ms";
    else
        return GeneralText(us / 1e6, 6) + " s";
    return buf;
}

StreamReport RunStream(const StreamOptions& opts, SettingsStore& profile) {
    StreamReport report;
    report.digital = opts.digital;
    StderrNotice notice;
    QueuedFrameSink sink;
    StatsView view;
    // Each object below is built on those above it: the device uses port, sink, scope and notice,
    // and run control uses device and scope. Destruction runs in reverse, so keep this order.
    std::unique_ptr<DriverPort> port = CreateDefaultDriverPort(&profile);
    CScopeWnd scope(&profile, &view);
    CUsbDevice device(*port, &sink, &scope, &notice);
    CRunControl run(device, scope, &notice);
    run.SetSoftwareDivider(opts.swDivider);

    // The buffer is declared after the scope and run control and is therefore freed before them.
    // That is why a started acquisition must be stopped, and live mode left, before this function
    // returns.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[LIVE_WINDOW_BYTES]());
    view.Attach(&scope, opts.digital, opts.digital ? (opts.channels == 4 ? 4 : 8) : opts.channels);
    ChannelSetup setup{opts.digital, opts.channels};
    if (!run.StartAcquisition(setup, opts.step, buffer.get(), LIVE_WINDOW_BYTES)) {
        report.error = "the acquisition could not be started";
        return report;
    }
    if (opts.syncChannel > 0) {
        // After the start, which loads the profile's synchronization.
        const int c = opts.syncChannel - 1;
        const int input = scope.channelInput[c] & 7;
        // Logic lines have no probe divider, so their level is converted with 1.
        const double divider = opts.digital ? 1.0 : std::max(1, scope.inputDivider[input].load()) * 1.0;
        scope.Access(18, 0, opts.syncDelay);
        scope.Access(16, 0, opts.syncFalling ? 1 : 0);
        // The level goes in as steps of 10 mV times the divider: 2.5 V at divider 10 becomes 25.
        scope.Access(14, 0, intptr_t(std::lround(opts.syncLevelVolts * 100.0 / divider)));
        // The channel is set last, when its delay, edge and level are already in place.
        scope.Access(12, 0, c);
        report.synchronization = true;
    }
    // Filled in only after a successful start. StreamMain takes generation 0 together with a
    // failure as a run that never began and prints no report for it.
    report.generation = run.DeviceGeneration();
    report.identification = device.Identification();
    report.sampleRate = run.Derived().sampleRate;
    report.decimation = run.Derived().decimation;
    report.microsPerDivision = run.Derived().microsPerDivision;

    // The time is measured from here, so that starting the instrument does not shorten the stream.
    // The steady clock keeps it independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(int64_t(opts.seconds * 1000.0));
    bool stopped = false;
    while (!stopped) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        // Waits at most for the time that is left, so a silent instrument cannot hold the loop
        // beyond its end.
        if (auto note = sink.Wait(left)) {
            if (note->code == FRAME_STREAM_FAILURE) {
                // The return value decides whether the loop ends, but an error is recorded in
                // either case. The first error is kept, since later ones do not replace a text
                // that is already there.
                stopped = run.HandleFrameNotify(note->code, note->lParam);
                if (note->lParam == NOTIFY_STREAM_ENDED && report.error.empty())
                    report.error = "the stream ended (the instrument stopped sending)";
                else if (report.error.empty())
                    report.error = "the acquisition was stopped after a transfer error";
            } else {
                run.HandleFrameNotify(note->code, note->lParam);
            }
        }
    }
    // Gives the processing thread up to half a second to work through what has been received
    // before the acquisition is stopped.
    scope.WaitIdle(std::chrono::milliseconds(500));
    report.lostPackets = device.lostPackets.load();
    run.StopAcquisition();
    // Leave live mode so that the processing thread is done before reading.
    scope.SetMode({});

    report.bytes = scope.BytesDecoded();
    report.batches = scope.BatchesProcessed();
    report.sweeps = view.sweeps;
    report.syncedSweeps = view.syncedSweeps;
    report.syncDistances = view.distances;
    const uint32_t n = scope.channelCount.load();
    // The channel count comes from the scope, and it must not exceed the 8 entries of acc_.
    for (uint32_t c = 0; c < n; ++c) {
        const auto& a = view.acc_[c];
        ChannelStats s;
        s.channel = int(c);
        s.input = opts.digital ? int(c) : scope.channelInput[c].load();
        s.points = a.n;
        if (opts.digital) {
            // A line or channel without samples reports 0 rather than dividing by zero.
            s.high = a.n ? double(a.highs) / double(a.n) : 0.0;
        } else {
            s.min = a.min;
            s.max = a.max;
            s.mean = a.n ? a.sum / double(a.n) : 0.0;
        }
        // The report's number of points is the largest count among its channels.
        report.points = std::max<uint64_t>(report.points, a.n);
        report.channels.push_back(s);
    }
    report.ok = report.error.empty();
    return report;
}

std::string FormatStreamText(const StreamReport& r) {
    std::ostringstream out;
    out << "instrument: " << r.identification << " (generation " << r.generation << ")\n";
    out << "bytes: " << r.bytes << "\n";
    out << "lost packets: " << r.lostPackets << "\n";
    out << "batches: " << r.batches << "\n";
    out << "sweeps: " << r.sweeps << "\n";
    out << "points per channel: " << r.points << "\n";
    out << "sample rate: " << r.sampleRate << " S/s\n";
    out << "decimation: " << r.decimation << "\n";
    out << "time per division: " << FormatMicros(r.microsPerDivision) << "\n";
    if (r.synchronization) {
        out << "synchronized sweeps: " << r.syncedSweeps << "\n";
        if (!r.syncDistances.empty()) {
            // lo starts at the largest value so that the first distance replaces it. This part
            // runs only with at least one distance, so neither that start value nor a division by
            // zero can reach the output.
            uint64_t lo = UINT64_MAX, hi = 0, sum = 0;
            for (uint64_t d : r.syncDistances) {
                lo = std::min(lo, d);
                hi = std::max(hi, d);
                sum += d;
            }
            out << "points between synchronization points: min " << lo << ", max " << hi << ", mean "
                << Num(double(sum) / double(r.syncDistances.size())) << " (" << r.syncDistances.size()
                << " distances)\n";
        }
    }
    // Logic lines are printed from 0, channels and inputs from 1: stored channel 0 on input 2
    // reads "channel 1 (IN 3)".
    for (const auto& c : r.channels) {
        if (r.digital)
            out << "line " << c.channel << ": high " << FixedText(c.high * 100.0, 1) << " %\n";
        else
            out << "channel " << c.channel + 1 << " (IN " << c.input + 1 << "): min " << FixedText(c.min, 4)
                << " V, max " << FixedText(c.max, 4) << " V, mean " << FixedText(c.mean, 4) << " V\n";
    }
    return out.str();
}

std::string FormatStreamJson(const StreamReport& r) {
    JsonWriter j;
    j.BeginObject()
        .Key("identification").String(TextFromFile(r.identification))
        .Key("generation").Number(r.generation)
        .Key("bytes").Number(r.bytes)
        .Key("lostPackets").Number(r.lostPackets)
        .Key("batches").Number(r.batches)
        .Key("sweeps").Number(r.sweeps)
        .Key("points").Number(r.points)
        .Key("sampleRate").Number(r.sampleRate)
        .Key("decimation").Number(r.decimation)
        .Key("microsPerDivision").Number(r.microsPerDivision)
        .Key("timePerDivision").String(FormatMicros(r.microsPerDivision))
        .Key("secondsPerDivision").Number(r.microsPerDivision * 1e-6)
        .Key("mode").String(r.digital ? "digital" : "analog");
    // With synchronization the array is present even when it is empty; without it both keys are
    // missing, so a reader must not rely on them.
    if (r.synchronization) {
        j.Key("syncedSweeps").Number(r.syncedSweeps).Key("syncDistances").BeginArray();
        for (uint64_t d : r.syncDistances) j.Number(d);
        j.EndArray();
    }
    j.Key("channels").BeginArray();
    // Both branches open an object and leave it open for the shared EndObject below. The input
    // keeps its number from 0 here, unlike in the text report.
    for (const auto& c : r.channels) {
        // Logic lines keep their numbers from 0; channels count from 1.
        if (r.digital)
            j.BeginObject().Key("line").Number(c.channel).Key("points").Number(c.points).Key("high").General(c.high, 6);
        else
            j.BeginObject()
                .Key("channel").Number(c.channel + 1)
                .Key("input").Number(c.input)
                .Key("points").Number(c.points)
                .Key("min").General(c.min, 6)
                .Key("max").General(c.max, 6)
                .Key("mean").General(c.mean, 6);
        j.EndObject();
    }
    j.EndArray();
    // This key exists only for a failed run.
    if (!r.error.empty()) j.Key("error").String(r.error);
    j.EndObject();
    return j.Take() + "\n";
}

namespace {
const char* kStreamHelp =
    "usage: tarvex-cli stream [options]\n"
    "Runs a live acquisition on the instrument (the simulated one unless\n"
    "configured otherwise) and prints what arrived.\n"
    "\n"
    "  --channels N     analog acquisition of N channels, 1..8 (default 1)\n"
    "  --digital 4|8    logic-analyzer acquisition of 4 or 8 lines\n"
    "  --step S         time-base step, 0 = fastest (limited to the row's last step)\n"
    "  --sw-divider     use the software sampling divider\n"
    "  --seconds T      how long to stream (default 2)\n"
    "  --sync C         synchronize on channel (or logic line) C, 1..8; reports the\n"
    "                   synchronized sweeps and the points between their\n"
    "                   synchronization points\n"
    "  --level L        synchronization level in volts at the probe (default 0)\n"
    "  --edge E         rising (default) or falling\n"
    "  --delay D        synchronization delay: a number with us, ms or s (plain\n"
    "                   numbers are us), rounded to 10 us; positive shows more of\n"
    "                   what follows the synchronization point\n"
    "  --json           print the report as JSON\n"
    "  --help           this text\n"
    "\n"
    "Environment: TARVEX_DEVICE=none makes the instrument absent; TARVEX_SIM names an\n"
    "INI file whose [Simulator] section configures the simulated instrument.\n";
} // namespace

// Fills opts from the options given and leaves the other fields as they were, except swDivider,
// which is always set. On false, error holds the text for the user. Without synchronization the
// four related options are not fetched, so they remain among the unused ones for the caller to
// refuse.
bool ParseStreamOptions(Args& args, StreamOptions& opts, std::string& error, bool synchronization) {
    long long v = 0;
    double d = 0;
    auto channels = args.Value("--channels");
    auto digital = args.Value("--digital");
    auto step = args.Value("--step");
    auto seconds = args.Value("--seconds");
    opts.swDivider = args.Flag("--sw-divider");
    std::optional<std::string> sync, level, edge, delay;
    if (synchronization) {
        sync = args.Value("--sync");
        level = args.Value("--level");
        edge = args.Value("--edge");
        delay = args.Value("--delay");
    }
    if (args.error) return error = args.errorText, false;
    if (channels && digital) return error = "--channels and --digital exclude each other", false;
    if (channels) {
        if (!ParseInt(*channels, v) || v < 1 || v > 8) return error = "--channels takes 1..8", false;
        opts.channels = uint32_t(v);
    }
    if (digital) {
        if (!ParseInt(*digital, v) || (v != 4 && v != 8)) return error = "--digital takes 4 or 8", false;
        opts.digital = true;
        opts.channels = uint32_t(v);
    }
    if (step) {
        if (!ParseInt(*step, v) || v < 0 || v > 1000) return error = "--step takes a step number from 0", false;
        opts.step = int(v);
    }
    if (seconds) {
        // Written as !(d > 0) so that a NaN is refused too, which d <= 0 would let through. The
        // upper limit of one day also catches infinity.
        if (!ParseDouble(*seconds, d) || !(d > 0) || d > 86400) return error = "--seconds takes a positive time", false;
        opts.seconds = d;
    }
    if ((level || edge || delay) && !sync) return error = "--level, --edge and --delay need --sync", false;
    if (sync) {
        // Has to come after --channels and --digital, which set the number it is compared with:
        // --digital 4 with --sync 5 is refused.
        if (!ParseInt(*sync, v) || v < 1 || v > int(opts.channels))
            return error = "--sync takes a channel (or line) of the acquisition, 1.." + std::to_string(opts.channels),
                   false;
        opts.syncChannel = int(v);
    }
    if (level) {
        if (!ParseDouble(*level, d) || !std::isfinite(d) || std::fabs(d) > 100000.0)
            return error = "--level takes volts", false;
        opts.syncLevelVolts = d;
    }
    if (edge) {
        if (*edge != "rising" && *edge != "falling") return error = "--edge takes rising or falling", false;
        opts.syncFalling = *edge == "falling";
    }
    if (delay) {
        // 10 us units: the unit of the synchronization delay.
        std::string text = *delay;
        double scale = 0.1; // microseconds
        // The plain "s" must be tried last, because "us" and "ms" end in it as well: 250us would
        // be cut to "250u" and fail to parse. The size test requires at least one character before
        // the suffix.
        for (const auto& [suffix, factor] : {std::pair<const char*, double>{"us", 0.1}, {"ms", 100.0}, {"s", 100000.0}}) {
            const size_t n = std::strlen(suffix);
            if (text.size() > n && text.compare(text.size() - n, n, suffix) == 0) {
                text.resize(text.size() - n);
                scale = factor;
                break;
            }
        }
        // The limit applies after scaling: 50000 units of 10 us are 500 ms. It also keeps the
        // rounded value within int32_t. For example, 250us gives 25 and -2ms gives -200.
        if (!ParseDouble(text, d) || !std::isfinite(d) || std::fabs(d * scale) > 50000.0)
            return error = "--delay takes a time of at most 500 ms either way (e.g. 250us, -2ms)", false;
        opts.syncDelay = int32_t(std::lround(d * scale));
    }
    return true;
}

int StreamMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (args.Flag("--help") || args.Flag("-h")) {
        std::fputs(kStreamHelp, stdout);
        return 0;
    }
    StreamOptions opts;
    std::string error;
    // Fetched before the check for unused options, which would otherwise refuse --json.
    const bool json = args.Flag("--json");
    // Usage errors return 2, which keeps them apart from a failed acquisition, which returns 1.
    auto fail = [](const std::string& text) {
        std::fprintf(stderr, "tarvex-cli stream: %s\n(see tarvex-cli stream --help)\n", text.c_str());
        return 2;
    };
    if (!ParseStreamOptions(args, opts, error, true)) return fail(error);
    if (!args.Unused().empty()) return fail("unknown option " + args.Unused().front());
    if (!args.Positional().empty()) return fail("unexpected argument " + args.Positional().front());

    MemorySettingsStore profile;
    LoadProfile(profile);
    StreamReport r = RunStream(opts, profile);
    if (r.generation == 0 && !r.ok) return 1; // the device link has said why
    // A run that broke off after its start still prints what it gathered; the error then follows
    // on stderr and the exit code is 1.
    std::fputs(json ? FormatStreamJson(r).c_str() : FormatStreamText(r).c_str(), stdout);
    if (!r.ok) {
        std::fprintf(stderr, "tarvex-cli stream: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}

} // namespace tarvex::cli
