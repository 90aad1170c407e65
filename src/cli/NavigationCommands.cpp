/*
 * Prints what can be found in a recorded wave file: its bookmarks, or the signal fronts of one
 * channel. The bookmark listing reads just the file's info, while the front search opens the file
 * as a document in an engine without an instrument, turns the level from volts into whole steps
 * and lets a scanner walk the samples. Both print plain text or JSON to stdout and messages to
 * stderr, and return the exit code. Options have to be fetched from the arguments before the file
 * argument is checked, because that check refuses whatever has not been asked for.
 */
#include "cli/NavigationCommands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/FrontSearch.h"
#include "cli/CliSupport.h"
#include "platform/Json.h"
#include "platform/Numbers.h"
#include "storage/Bookmarks.h"
#include "storage/WaveDocument.h"
#include "storage/WaveInfo.h"

namespace tarvex::cli {

namespace {

// Leftover options and exactly one file argument.
bool OneFile(Args& args, const char* command, std::string& file, int& rc) {
    // The comma operator stores the exit code and then yields false, so a caller returns rc when
    // it gets false. On success rc is left unset and must not be read.
    if (args.error) return rc = Usage(command, args.errorText), false;
    // An option counts as unknown if the caller has not asked for it by now, so a new Flag or
    // Value call belongs above the call of OneFile.
    if (!args.Unused().empty()) return rc = Usage(command, "unknown option " + args.Unused().front()), false;
    const std::vector<std::string> files = args.Positional();
    if (files.size() != 1) return rc = Usage(command, "needs one file"), false;
    file = files[0];
    return true;
}

const char* kBookmarksHelp =
    "usage: tarvex-cli bookmarks FILE [--json]\n"
    "Lists the bookmarks of a wave file: position (time point), its time as the\n"
    "bookmark table shows it (hh:mm:ss:ms.us) and the comment.\n";

const char* kFindFrontHelp =
    "usage: tarvex-cli find-front FILE --channel C --edge rising|falling [--level V]\n"
    "                             [--from P] [--backward | --all] [--json]\n"
    "Finds a signal front as the program's Find command does: the time point at\n"
    "which channel C crosses the level, each time point compared with the one\n"
    "scanned before it. Prints its time point and time; exit code 1 when there is\n"
    "none.\n"
    "\n"
    "  --channel C   channel 1..8 (logic files: line C - 1)\n"
    "  --edge E      rising: from below the level to it or above; falling: from\n"
    "                above it to it or below\n"
    "  --level V     the level in volts at the probe, needed for analog channels; it\n"
    "                is taken in steps of 10 mV x the channel's divider, at most\n"
    "                1500 steps either way (logic lines: rising 0 -> 1, falling 1 -> 0)\n"
    "  --from P      scan from time point P: forward the first front after it\n"
    "                (default 0); backward towards the start (default: the last\n"
    "                time point; past the end the scan starts at the last one)\n"
    "  --backward    scan towards the start: the latest front of that edge at or\n"
    "                before P (edges as in time: rising goes up)\n"
    "  --all         every front of the recording (after P with --from)\n"
    "  --json        print JSON\n"
    "  --help        this text\n";

// An engine without an instrument: the scope object and a document.
struct ViewEngine {
    // The order of these members matters: scope takes the address of profile, and doc takes
    // references to scope and ui. Members are built from top to bottom and destroyed in reverse,
    // so doc goes before what it refers to.
    MemorySettingsStore profile;
    CliDocumentUi ui;
    CScopeWnd scope{&profile, nullptr};
    CWaveDocument doc{scope, ui};
};

// Decimal digits of v, at least `width` of them (zero-padded), at p.
char* PutDecimal(char* p, uint64_t v, int width) {
    // 20 digits are enough for the largest 64-bit value; width must not exceed 20 either.
    char digits[20];
    int n = 0;
    // Digits come out lowest first and are written back in reverse. The test at the end of the
    // loop makes 0 give one digit instead of none.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width) digits[n++] = '0';
    while (n) *p++ = digits[--n];
    // Returns the position after the last digit, so that calls can be chained; no terminating zero
    // is written.
    return p;
}

// Needs v below 100, as a larger value would give a character that is no digit.
char* Put2(char* p, uint64_t v) {
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
    return p + 2;
}

// Needs v below 1000; 7 becomes "007".
char* Put3(char* p, uint64_t v) {
    p[0] = char('0' + v / 100);
    return Put2(p + 1, v % 100);
}

// The time text of time point t, as FormatTimeText writes it, without
// printf: a recording may hold a million fronts.
char* PutTimeText(char* p, uint64_t t, uint32_t rate) {
    // Whole microseconds, rounded down; a rate of 0 gives time 0 instead of a division by zero.
    // The product fits 64 bits up to about 1.8e13 time points. For example, t = 12345 at 1000
    // samples per second is 12345000 us, written as 00:00:12:345.000.
    const uint64_t u = rate ? t * 1000000ull / rate : 0;
    const uint64_t hours = u / 3600000000ull;
    // Hours are the one field without an upper bound, so from 100 on they take as many digits as
    // they need. The other fields are remainders and always fit their width.
    p = hours < 100 ? Put2(p, hours) : PutDecimal(p, hours, 2);
    *p++ = ':';
    p = Put2(p, u % 3600000000ull / 60000000ull);
    *p++ = ':';
    p = Put2(p, u % 60000000ull / 1000000ull);
    *p++ = ':';
    p = Put3(p, u % 1000000ull / 1000ull);
    *p++ = '.';
    return Put3(p, u % 1000ull);
}

std::string TimeText(int64_t t, uint32_t rate) {
    // The longest text is 24 characters: the hours of a 64-bit microsecond count have at most 10
    // digits, and 14 characters follow them.
    char buf[48];
    return std::string(buf, PutTimeText(buf, uint64_t(t), rate));
}

// One front of a list: "t time" on a line.
void AppendFront(std::string& out, int64_t t, uint32_t rate) {
    char buf[96];
    char* p = PutDecimal(buf, uint64_t(t), 1);
    *p++ = ' ';
    p = PutTimeText(p, uint64_t(t), rate);
    *p++ = '\n';
    // Appends the range from buf to p, which is why the missing terminating zero does no harm.
    out.append(buf, p);
}

// One front as a JSON object: its time point, its time as text and in
// seconds.
void WriteFront(JsonWriter& j, int64_t t, uint32_t rate) {
    j.BeginObject()
        .Key("position").Number(t)
        .Key("time").String(TimeText(t, rate))
        .Key("seconds").Number(SecondsOf(uint64_t(t), rate))
        .EndObject();
}

} // namespace

// ---------------------------------------------------------------------------

int BookmarksMain(int argc, char** argv, int first) {
    Args args(argc, argv, first);
    if (HelpAsked(args, kBookmarksHelp)) return 0;
    const bool json = args.Flag("--json");
    std::string file;
    int rc;
    if (!OneFile(args, "bookmarks", file, rc)) return rc;
    const WaveFileInfo info = ReadWaveFileInfo(file);
    if (info.error) {
        // The error is the id of a message text. Just the failure to open gets a text built with
        // the file name; other messages are printed as loaded.
        const std::string text = LoadText(info.error);
        std::fprintf(stderr, "%s\n", (info.error == IDS_OPEN_FAILED ? OpenFailureText(text, file) : text).c_str());
        return 1;
    }
    const uint32_t rate = info.header.sampleRate;
    std::ostringstream out;
    if (json) {
        JsonWriter j;
        j.BeginObject().Key("sampleRate").Number(rate).Key("bookmarks").BeginArray();
        // A position below zero is printed as stored, but its seconds are taken as 0, because the
        // cast to unsigned would turn it into a huge time. A file without bookmarks gives an empty
        // array here, where the text output has a line saying so.
        for (const CBookmark& b : info.bookmarks)
            j.BeginObject()
                .Key("position").Number(b.position)
                .Key("time").String(BookmarkTimeText(b.position, rate))
                .Key("seconds").Number(SecondsOf(uint64_t(std::max<int64_t>(b.position, 0)), rate))
                .Key("comment").String(TextFromFile(b.comment))
                .EndObject();
        j.EndArray().EndObject();
        out << j.Text() << "\n";
    } else if (info.bookmarks.empty()) {
        out << "no bookmarks\n";
    } else {
        for (const CBookmark& b : info.bookmarks)
            out << b.position << "\t" << BookmarkTimeText(b.position, rate) << "\t" << TextFromFile(b.comment) << "\n";
    }
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

// ---------------------------------------------------------------------------

int FindFrontMain(int argc, char** argv, int first) {
    const char* command = "find-front";
    Args args(argc, argv, first);
    if (HelpAsked(args, kFindFrontHelp)) return 0;
    auto channelArg = args.Value("--channel");
    auto edgeArg = args.Value("--edge");
    auto levelArg = args.Value("--level");
    auto fromArg = args.Value("--from");
    const bool backward = args.Flag("--backward");
    const bool all = args.Flag("--all");
    const bool json = args.Flag("--json");
    std::string file;
    int rc;
    if (!OneFile(args, command, file, rc)) return rc;
    // from = -1 means that --from was not given; the check below refuses negative input, so the
    // two cannot be confused. Forward searches turn it into 0, backward ones into the last time
    // point.
    long long channel = 0, from = -1;
    double volts = 0;
    if (!channelArg || !ParseInt(*channelArg, channel) || channel < 1 || channel > 8)
        return Usage(command, "--channel takes a channel 1..8");
    if (!edgeArg || (*edgeArg != "rising" && *edgeArg != "falling"))
        return Usage(command, "--edge takes rising or falling");
    if (levelArg && (!ParseDouble(*levelArg, volts) || !std::isfinite(volts) || std::fabs(volts) > 1e9))
        return Usage(command, "--level takes volts");
    if (fromArg && (!ParseInt(*fromArg, from) || from < 0)) return Usage(command, "--from takes a time point");
    if (all && backward) return Usage(command, "--all lists the fronts forward; leave out --backward");
    const int32_t edge = *edgeArg == "rising" ? 0 : 1;

    ViewEngine e;
    e.ui.notice.input = file;
    if (!e.doc.OpenWaveFile(file)) return 1;
    const MwfHeader& h = e.doc.Header();
    const int format = h.SampleFormat();
    const uint32_t n = h.ChannelCount();
    if (!IsAnalogFormat(format) && !IsDigitalFormat(format)) {
        std::fprintf(stderr, "tarvex-cli %s: the file holds raw bytes, which cross no level\n", command);
        return 1;
    }
    // channel counts from 1, so this comparison makes sure that the index c = channel - 1 lies
    // below the channel count.
    if (uint64_t(channel) > n) {
        std::fprintf(stderr, "tarvex-cli %s: the file has %u channels\n", command, n);
        return 1;
    }
    const uint32_t c = uint32_t(channel - 1);
    const bool analog = IsAnalogFormat(format);
    int32_t level = 0;
    if (analog) {
        // Whether a level is needed depends on the format, so this can be checked only after the
        // file is open. For logic lines level stays 0 and a given --level has no effect.
        if (!levelArg) return Usage(command, "--level is needed for an analog channel");
        // One step is 10 mV times the divider, and a divider below 1 counts as 1 to keep the
        // division valid. For example, 2.5 V with divider 10 is 250 / 10 = 25 steps.
        const int32_t divider = std::max(1, e.scope.inputDivider[c].load());
        const double steps = std::round(volts * 100.0 / divider);
        // The limit is tested while the value is still a double, so the cast to int32_t below
        // cannot overflow. The message turns the limit back into volts with the same divider.
        if (std::fabs(steps) > FIND_LEVEL_LIMIT) {
            char text[128];
            std::snprintf(text, sizeof text, "--level lies outside the channel's range of -%g .. %g V",
                          FIND_LEVEL_LIMIT * 0.01 * divider, FIND_LEVEL_LIMIT * 0.01 * divider);
            return Usage(command, text);
        }
        level = int32_t(steps);
    }
    CFrontScanner scanner;
    if (!scanner.Prepare(e.scope, FindSettings{edge, backward ? 1 : 0, int32_t(c), level})) {
        std::fprintf(stderr, "tarvex-cli %s: channel %lld of %s cannot be searched\n", command, channel, file.c_str());
        return 1;
    }
    const int64_t points = int64_t(scanner.TimePoints());
    FrontSource source;
    FrontSourceOf(e.scope, c, source);
    // The level was rounded to whole steps, so the output names the threshold derived from it
    // rather than the volts typed by the user.
    const double threshold = FrontThreshold(source, edge, level);
    const auto describe = [&](bool plural) {
        char text[160];
        const char* kind = edge == 0 ? "rising" : "falling";
        const char* s = plural ? "s" : "";
        if (analog)
            std::snprintf(text, sizeof text, "%s front%s of channel %lld through %g V", kind, s, channel, threshold);
        else
            std::snprintf(text, sizeof text, "%s front%s of line %u", kind, s, c);
        return std::string(text);
    };
    const std::string what = describe(false);
    const auto notFound = [&](const std::string& where) {
        // The program's message without its question to repeat.
        const std::string text = LoadText(IDS_FRONT_NOT_FOUND);
        // If the message has no line break, find returns npos and substr keeps the whole text.
        std::fprintf(stderr, "%s\n", text.substr(0, text.find('\n')).c_str());
        std::fprintf(stderr, "tarvex-cli %s: no %s %s\n", command, what.c_str(), where.c_str());
        return 1;
    };
    // The channel and the level the search used, then what it found.
    JsonWriter j;
    // The object opened here is closed in whichever branch prints it. A single search without a
    // result returns before that, so stdout then stays empty.
    j.BeginObject().Key("channel").Number(channel).Key("edge").String(*edgeArg);
    if (analog) j.Key("level").Number(level).Key("threshold").General(threshold, 9);

    if (all) {
        // The first point tested is start + 1, since a front needs an earlier point to compare
        // with and time point 0 has none.
        const int64_t start = std::max<int64_t>(from, 0);
        std::string out;
        if (json) j.Key("fronts").BeginArray();
        const uint64_t count = scanner.ForEachFront(start + 1, points - 1, [&](int64_t t) {
            if (json) {
                WriteFront(j, t, h.sampleRate);
                // Output leaves in pieces of a little over 64 KiB, so a long list need not fit in
                // memory. Take hands over the text written so far, and the writer goes on inside
                // the open array. Assigning to out loses nothing: in JSON mode it was emptied
                // after the previous piece.
                if (j.Text().size() > (1u << 16)) out = j.Take();
            } else {
                AppendFront(out, t, h.sampleRate);
            }
            if (out.size() > (1u << 16)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
            return true;
        });
        if (json) {
            j.EndArray().Key("count").Number(count).EndObject();
            out += j.Take() + "\n";
        } else {
            // The leading # sets the count apart from the lines of fronts, which start with a
            // digit.
            out += "# " + std::to_string(count) + " " + describe(count != 1) + "\n";
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        // By now the empty list and its count of 0 are printed; this adds the message on stderr
        // and gives exit code 1.
        if (count == 0) return notFound(start > 0 ? "after time point " + std::to_string(start) : "in the file");
        return 0;
    }

    int64_t at, steps;
    const int d = backward ? -1 : 1;
    if (backward) {
        // A start past the end is moved to the last time point. With no points at all this gives
        // -1, which the next test catches together with 0, before which nothing lies.
        at = std::min<int64_t>(from < 0 ? points - 1 : from, points - 1);
        if (at <= 0) {
            std::fprintf(stderr, "%s\n", LoadText(IDS_FILE_BEGIN_REACHED).c_str());
            return 1;
        }
        steps = at;
    } else {
        at = std::max<int64_t>(from, 0);
        // The count includes the start itself, so 1 means that nothing follows it. With 1000
        // points, --from 990 leaves 10 and --from 999 leaves 1, which is reported as the end of
        // the file.
        steps = points - at;
        if (steps <= 1) {
            std::fprintf(stderr, "%s\n", LoadText(IDS_FILE_END_REACHED).c_str());
            return 1;
        }
    }
    const int64_t found = scanner.Scan(at, steps, d);
    if (found < 0)
        return notFound((backward ? "before time point " : "after time point ") + std::to_string(at));
    if (json) {
        j.Key("position").Number(found)
            .Key("time").String(TimeText(found, h.sampleRate))
            .Key("seconds").Number(SecondsOf(uint64_t(found), h.sampleRate))
            .EndObject();
        std::printf("%s\n", j.Text().c_str());
    }
    else {
        std::printf("%s at time point %lld (%s)\n", what.c_str(), (long long)found, TimeText(found, h.sampleRate).c_str());
    }
    return 0;
}

} // namespace tarvex::cli
