/*
 * Turns the packed samples of a recording into values a script can read, and backs the edge
 * search, marker and dialog calls of a script run. RecordingOf copies calibration, selection and
 * the raw pointer into a ScriptRecording, and HostModel takes a copy of that and derives its
 * sample total and scales once. Reads of sample data go through ValueAt, ValuesAt or SynchBy,
 * which hold the recording lock shared, test the abort flag and then decode through Value and
 * FillBlock. The decoded block is shared state that these reads overwrite. Channels are 1-based
 * and sample indices count from the selection start when there is one; requests outside those
 * ranges get neutral results.
 */
#include "scripting/HostModel.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acquisition/Decode.h"
#include "acquisition/ScopeWnd.h"
#include "acquisition/TimeText.h"
#include "platform/Numbers.h"

namespace tarvex {

namespace {

// A multiple of both 2 and 4, so for any channel count a block begins on a whole packed group of
// either analog format.
constexpr int64_t kBlockFrames = 4096;

// Samples a script can address: indices and results are 32-bit.
int64_t Addressable(int64_t n) { return std::clamp<int64_t>(n, 0, INT32_MAX); }

} // namespace

int64_t ScriptRecording::TotalSamples() const {
    if (!raw || channelCount == 0) return 0;
    return Addressable(int64_t(TimePointsFromBytes(rawLength, format, channelCount)));
}

// The format, channel count, raw pointer and length must be set before TotalSamples() is called
// below, since the total is computed from them and bounds the selection.
ScriptRecording RecordingOf(const CScopeWnd& scope, const uint8_t* raw, uint64_t rawLength, int64_t selectionStart,
                            int64_t selectionEnd) {
    ScriptRecording r;
    r.format = scope.sampleFormat.load();
    // The per-channel arrays have eight entries, so a larger count would index past them.
    r.channelCount = std::min<uint32_t>(scope.channelCount.load(), 8);
    r.sampleRate = scope.sampleRate.load();
    r.raw = raw;
    r.rawLength = raw ? rawLength : 0;
    for (uint32_t c = 0; c < 8; ++c) {
        const auto& name = scope.channelName[c];
        // The name array may be filled to its last byte without a NUL, so the length is bounded by
        // its size.
        r.name[c].assign(name.data(), strnlen(name.data(), name.size()));
        r.stepMillivolts[c] = scope.stepMillivolts[c].load();
        r.inputDivider[c] = scope.inputDivider[c].load();
        r.zeroOffset[c] = scope.zeroOffset[c].load();
        r.line[c] = scope.channelInput[c].load();
    }
    r.invertMask = scope.invertMask.load();
    const int64_t total = r.TotalSamples();
    int64_t a = std::min(selectionStart, selectionEnd), b = std::max(selectionStart, selectionEnd);
    // The ends may come in either order, and a negative or empty range means no selection. With a
    // total of 1000, a range of 1500 to 1200 is ordered and then cut to 1000 and 1000, which also
    // counts as no selection.
    if (a < 0 || b < 0 || a == b) {
        a = b = 0;
    } else {
        a = std::min(a, total);
        b = std::min(b, total);
    }
    r.selectionStart = a;
    r.selectionEnd = b;
    return r;
}

// ---------------------------------------------------------------------------
// Configure items

std::string ConfigDisplayText(const ConfigItem& item) {
    switch (item.kind) {
    case ConfigItem::Kind::Text: return item.text;
    case ConfigItem::Kind::Integer: return std::to_string(item.integer);
    case ConfigItem::Kind::Double:
        // The shortest form that reads back the same, always with '.'.
        return ShortestGeneralText(item.number);
    case ConfigItem::Kind::Choice:
        return item.integer >= 0 && size_t(item.integer) < item.choices.size() ? item.choices[size_t(item.integer)] : "";
    default: return {};
    }
}

namespace {

// The parsers here depend on no locale at all.
bool ParseInt32(const std::string& s, int32_t& out) {
    // Accepts blanks around one optional sign and at least one digit; `out` is written only on
    // success, so a refused input leaves the item as it was.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i++] - '0');
        // One more than INT32_MAX passes here so that "-2147483648" can be read; without its sign
        // the same number fails the range check below. Stopping at once also keeps v far from
        // overflowing on long digit strings.
        if (v > int64_t(INT32_MAX) + 1) return false;
        ++digits;
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (digits == 0 || i != s.size()) return false;
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

bool ParseDecimal(const std::string& s, double& out) {
    // Digits, one '.', an exponent; no ',' whatever the locale says.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t end = s.size();
    while (end > i && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
    const std::string t = s.substr(i, end - i);
    if (t.empty()) return false;
    // Letters other than the exponent's are refused before the conversion, so words such as "nan"
    // or "inf" and hexadecimal forms do not get through.
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    double v = 0;
    if (!ReadNumber(t, v) || !std::isfinite(v)) return false;
    out = v;
    return true;
}

} // namespace

bool ApplyConfigInput(ConfigItem& item, const std::string& input) {
    switch (item.kind) {
    case ConfigItem::Kind::Text: item.text = input; return true;
    case ConfigItem::Kind::Integer: return ParseInt32(input, item.integer);
    case ConfigItem::Kind::Double: return ParseDecimal(input, item.number);
    case ConfigItem::Kind::Choice: {
        // Entry text is tried before the index, and the first of equal entries wins. With the
        // choices "2", "1", "0" the input "0" selects the third entry, not the first.
        for (size_t k = 0; k < item.choices.size(); ++k)
            if (item.choices[k] == input) {
                item.integer = int32_t(k);
                return true;
            }
        int32_t k;
        if (!ParseInt32(input, k) || k < 0 || size_t(k) >= item.choices.size()) return false;
        item.integer = k;
        return true;
    }
    default: return false;
    }
}

void MakeChoiceIfMultiLine(ConfigItem& item) {
    if (item.kind != ConfigItem::Kind::Text || item.text.find_first_of("\r\n") == std::string::npos) return;
    item.choices.clear();
    std::string line;
    // Runs one step past the end with a made-up line break, which flushes the last line. "a\r\nb"
    // gives "a" and "b"; "a\n" gives just "a", because the empty rest after a final break is
    // dropped, while empty lines in the middle stay.
    for (size_t i = 0; i <= item.text.size(); ++i) {
        const char c = i < item.text.size() ? item.text[i] : '\n';
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < item.text.size() && item.text[i + 1] == '\n') ++i;
            if (!(i >= item.text.size() && line.empty())) item.choices.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    item.kind = ConfigItem::Kind::Choice;
    item.integer = 0;
    item.text.clear();
}

// ---------------------------------------------------------------------------
// Host

HostModel::HostModel(const ScriptRecording& recording, ScriptSink& sink, const std::atomic<bool>& abort,
                     std::shared_mutex* recordingLock)
    : rec_(recording), sink_(sink), abort_(abort), recordingLock_(recordingLock) {
    // The scales turn one count into volts: 50 mV a step with a divider of 10 gives 0.5.
    total_ = rec_.TotalSamples();
    for (uint32_t c = 0; c < 8; ++c)
        scale_[c] = double(rec_.inputDivider[c]) * double(rec_.stepMillivolts[c]) * 0.001;
}

std::string HostModel::DataType() const {
    if (rec_.format >= 0 && rec_.format <= 2) return "ANA";
    if (rec_.format == 3 || rec_.format == 4) return "DIG";
    return "UNK";
}

int32_t HostModel::Channels() const { return int32_t(rec_.channelCount); }
int32_t HostModel::Frequency() const { return int32_t(std::min<uint32_t>(rec_.sampleRate, INT32_MAX)); }

// The casts to 32 bits fit because the total is clamped to INT32_MAX and RecordingOf keeps the
// selection within the total.
int32_t HostModel::NumberOfSamples() const {
    return int32_t(rec_.HasSelection() ? rec_.selectionEnd - rec_.selectionStart : total_);
}

std::string HostModel::GetChannelName(int64_t channel) const {
    if (Aborted() || !ValidChannel(channel)) return "???";
    return rec_.name[size_t(channel - 1)];
}

bool HostModel::HasChannelInversion(int64_t channel) const {
    if (Aborted() || !ValidChannel(channel)) return false;
    return (rec_.invertMask >> (channel - 1)) & 1;
}

// Replaces the cached block with the one holding `sample`. For sample 5000 of three channels the
// block starts at frame 4096; in the 10-bit format that is group 4096 * 3 / 4 = 3072, at byte
// 15360. The caller must hold the recording lock and pass a sample inside the recording.
void HostModel::FillBlock(int64_t sample) {
    const uint32_t n = rec_.channelCount;
    blockFirst_ = sample / kBlockFrames * kBlockFrames;
    blockCount_ = std::min(kBlockFrames, total_ - blockFirst_);
    const int64_t samples = blockCount_ * n;
    // Whole groups: 2 samples in 3 bytes, or 4 samples in 5 bytes.
    const int64_t per = rec_.format == FORMAT_ANALOG10 ? 4 : 2;
    const int64_t bytesPer = rec_.format == FORMAT_ANALOG10 ? 5 : 3;
    const int64_t firstGroup = blockFirst_ * n / per; // blocks start on a group
    const int64_t groups = (samples + per - 1) / per;
    const int64_t offset = firstGroup * bytesPer;
    // The last block may be short: its groups are rounded up, but the bytes read stop at the end
    // of the raw data.
    const uint32_t bytes = uint32_t(std::min<int64_t>(groups * bytesPer, int64_t(rec_.rawLength) - offset));
    block_.resize(size_t(groups * per));
    uint32_t readPos = 0, writePos = 0;
    // Channel count 1: the decoder's rounding to whole frames is not wanted here.
    Unpack(rec_.format, 1, rec_.raw + offset, readPos, bytes, bytes, reinterpret_cast<uint8_t*>(block_.data()),
           writePos, uint32_t(block_.size() * 2));
}

double HostModel::Value(uint32_t c, int64_t sample) {
    const bool inverted = (rec_.invertMask >> c) & 1;
    switch (rec_.format) {
    case FORMAT_ANALOG10:
    case FORMAT_ANALOG12: {
        // Before the first fill the block is empty (first -1, count 0), so this test fails for the
        // first sample and forces a decode.
        if (sample < blockFirst_ || sample >= blockFirst_ + blockCount_) FillBlock(sample);
        const int16_t s = block_[size_t((sample - blockFirst_) * rec_.channelCount + c)];
        // The offset is added in counts, before scaling: a count of 20 with offset -4 and scale
        // 0.5 gives 8.0.
        const double v = (double(s) + double(rec_.zeroOffset[c])) * scale_[c];
        return inverted ? -v : v;
    }
    case FORMAT_LOGIC4:
    case FORMAT_LOGIC8: {
        uint8_t bits = rec_.raw[rec_.format == FORMAT_LOGIC8 ? sample : sample / 2];
        // Two samples share a byte, the even one in the low half: sample 7 is the high half of
        // byte 3.
        if (rec_.format == FORMAT_LOGIC4) bits = (sample & 1) ? bits >> 4 : bits & 0x0F;
        const bool set = (bits >> (rec_.line[c] & 7)) & 1;
        return set != inverted ? 1.0 : 0.0;
    }
    default: return 0.0;
    }
}

namespace {

// Shared hold of the recording lock when there is one.
class RecordingHold {
public:
    explicit RecordingHold(std::shared_mutex* m) : m_(m) {
        if (m_) m_->lock_shared();
    }
    ~RecordingHold() {
        if (m_) m_->unlock_shared();
    }
    RecordingHold(const RecordingHold&) = delete;
    RecordingHold& operator=(const RecordingHold&) = delete;

private:
    std::shared_mutex* m_;
};

} // namespace

double HostModel::ValueAt(int64_t channel, int64_t index) {
    // The hold comes before the abort test. Tested the other way round, the owner could set the
    // flag, take the lock exclusively and release the recording between the test and the read.
    RecordingHold hold(recordingLock_);
    if (Aborted() || !ValidChannel(channel) || index < 0) return 0.0;
    int64_t sample = index;
    if (rec_.HasSelection()) {
        sample += rec_.selectionStart;
        if (sample >= rec_.selectionEnd) return 0.0;
    } else if (sample >= total_) {
        return 0.0;
    }
    return Value(uint32_t(channel - 1), sample);
}

void HostModel::ValuesAt(int64_t channel, int64_t start, int64_t count, double* out) {
    if (count <= 0) return;
    std::fill(out, out + count, 0.0);
    // Read under the same hold as ValueAt: a released recording is never read.
    RecordingHold hold(recordingLock_);
    if (Aborted() || !ValidChannel(channel)) return;
    // The indices that address a sample: [first, last) of the whole count.
    const int64_t limit = rec_.HasSelection() ? rec_.selectionEnd - rec_.selectionStart : total_;
    // Indices outside the range keep the 0.0 filled in above. With a limit of 100, start -3 and
    // count 10 give first 3 and last 10, so out[3] is index 0; start 95 and count 10 give 0 and 5.
    const int64_t first = start >= 0 ? 0 : (start <= -count ? count : -start);
    const int64_t last = start >= limit ? first : std::clamp<int64_t>(limit - start, first, count);
    const int64_t base = rec_.HasSelection() ? rec_.selectionStart : 0;
    const uint32_t c = uint32_t(channel - 1);
    if (rec_.format == FORMAT_ANALOG10 || rec_.format == FORMAT_ANALOG12) {
        // A decoded block at a time, without a test per sample.
        const double scale = (rec_.invertMask >> c) & 1 ? -scale_[c] : scale_[c];
        const double zero = rec_.zeroOffset[c];
        const uint32_t stride = rec_.channelCount;
        int64_t k = first;
        while (k < last) {
            if (Aborted()) return;
            const int64_t sample = base + start + k;
            if (sample < blockFirst_ || sample >= blockFirst_ + blockCount_) FillBlock(sample);
            // The run ends at the request's end or the block's end, whichever comes first; the
            // next turn decodes the following block.
            const int64_t n = std::min(last - k, blockFirst_ + blockCount_ - sample);
            const int16_t* from = block_.data() + size_t(sample - blockFirst_) * stride + c;
            double* to = out + k;
            for (int64_t i = 0; i < n; ++i) to[i] = (double(from[size_t(i) * stride]) + zero) * scale;
            k += n;
        }
        return;
    }
    for (int64_t k = first; k < last; ++k) {
        if ((k & 0xFFFFF) == 0 && Aborted()) return;
        out[k] = Value(c, base + start + k);
    }
}

void HostModel::ReportOut(const std::string& text) {
    if (!Aborted()) sink_.ReportOut(text);
}

bool HostModel::SetMarker(int64_t position, const std::string& comment) {
    if (Aborted() || position < 0) return false;
    // Relative to the selection start while there is a selection; like the
    // bookmark command, anywhere inside the recording, the selection's end
    // is no limit.
    const int64_t at = position + (rec_.HasSelection() ? rec_.selectionStart : 0);
    if (at >= total_) return false;
    if (!sink_.SetMarker(at, comment)) return false;
    // Counted only once the sink has accepted the marker.
    ++markersSet_;
    return true;
}

int32_t HostModel::SynchBy(int64_t channel, int64_t edge, double level, int64_t start, int64_t count) {
    RecordingHold hold(recordingLock_);
    if (Aborted() || !ValidChannel(channel) || start < 0 || count < 0 || (edge != 1 && edge != -1)) return -1;
    int64_t s = start, end = total_;
    if (rec_.HasSelection()) {
        s += rec_.selectionStart;
        end = rec_.selectionEnd;
    }
    if (s >= end) return -1;
    // A count of 0 means up to the end. For start 900 of 1000 samples it becomes 1000 and is then
    // cut to 99, so samples 901 to 999 are compared.
    if (count == 0) count = end - (rec_.HasSelection() ? rec_.selectionStart : 0);
    // The samples compared lie in (s, end): no edge at or past the end.
    count = std::min(count, end - 1 - s);
    const uint32_t c = uint32_t(channel - 1);
    double m = Value(c, s);
    for (int64_t k = s + 1; k <= s + count; ++k) {
        if ((k & 0xFFFF) == 0 && Aborted()) return -1;
        const double r = Value(c, k);
        const bool found = edge == 1 ? (m < level && level <= r) : (r <= level && level < m);
        // Given back relative to the selection, so the result can be passed straight to ValueAt or
        // SetMarker.
        if (found) return int32_t(rec_.HasSelection() ? k - rec_.selectionStart : k);
        m = r;
    }
    return -1;
}

// Logic channels report 1, the highest value they can read; an analog channel with a divider of 10
// reports 300.
int32_t HostModel::GetFullScale(int64_t channel) const {
    if (Aborted() || !ValidChannel(channel)) return 0;
    if (rec_.format == FORMAT_LOGIC4 || rec_.format == FORMAT_LOGIC8) return 1;
    return rec_.inputDivider[size_t(channel - 1)] * 30;
}

bool HostModel::Configure(const std::string& title, std::vector<ConfigItem>& items) {
    if (Aborted() || items.empty()) return false;
    // The dialog works on a copy, so the script's items stay untouched, including their kinds, if
    // it is cancelled or the run is aborted while it is open.
    std::vector<ConfigItem> answer = items;
    // A text of several lines is offered as a list of them; it stays a list
    // (its index the value) once confirmed.
    for (ConfigItem& item : answer) MakeChoiceIfMultiLine(item);
    if (!sink_.Configure(title, answer) || Aborted()) return false; // cancelled: nothing changes
    items = std::move(answer);
    return true;
}

} // namespace tarvex
