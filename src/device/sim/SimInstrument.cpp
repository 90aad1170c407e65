/*
 * Stands in for a USB oscilloscope behind an I/O-control interface and streams synthetic samples
 * into a ring supplied by the caller. A configuration block is decoded into a stream format and a
 * start request registers the ring; once both exist, in either order, a generator thread starts
 * with its own copies of them. The thread paces itself, takes bytes from a signal source, writes
 * them plain or as counted packets, then publishes the write offset and sets the event. The
 * control side works under mutex_ and joins the thread before it changes the registration or the
 * ring position, so the thread must never take mutex_ itself.
 */
#include "device/sim/SimInstrument.h"

#include "platform/Thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace tarvex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t IDENTIFICATION_INDEX = 2;
// Replies spend two bytes on a character, hence half the descriptor size.
constexpr uint32_t MAX_IDENTIFICATION_CHARS = STRING_DESCRIPTOR_BYTES / 2;
// Cyclic blocks of fast streaming: about this long, longer only to hold whole
// periods of the slowest signal, never beyond the maximum.
constexpr double BLOCK_TARGET_BYTES = 256.0 * 1024;
constexpr double BLOCK_MAX_BYTES = 8.0 * 1024 * 1024;
// Live sources generate this much at a time (a multiple of 3).
constexpr size_t LIVE_CHUNK_BYTES = 4095;
// Fast streaming polls for a stop request this often while the reader has
// not taken the last notification.
constexpr auto FAST_WAIT_SLICE = std::chrono::milliseconds(5);

// A group is the smallest run of samples that fills whole bytes: two 12-bit samples in 3 bytes
// (format 1), two 4-bit samples in 1 byte (format 3) or one 8-bit sample in 1 byte (format 4).
uint32_t GroupSamples(int sampleFormat) { return sampleFormat == 4 ? 1 : 2; }
uint32_t GroupBytes(int sampleFormat) { return sampleFormat == 1 ? 3 : 1; }

// The low nibble comes first, so byte 0x31 gives slot 1 and then slot 3. The mask drops the top
// bit of the nibble and keeps the result within 0 to 7, which lets callers index the eight inputs
// without a check.
std::array<uint8_t, 8> SlotsFromNibbles(const uint8_t* bytes) {
    std::array<uint8_t, 8> slots{};
    for (int k = 0; k < 4; ++k) {
        slots[2 * k] = bytes[k] & 0x07;
        slots[2 * k + 1] = (bytes[k] >> 4) & 0x07;
    }
    return slots;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

} // namespace

double SimStreamFormat::BytesPerSecond() const {
    const double perSample = sampleFormat == 1 ? 1.5 : sampleFormat == 3 ? 0.5 : 1.0;
    return SamplesPerSecond() * perSample;
}

// Fills `out` only on success, so a caller can test a block without losing its current format. The
// rate is kept as a fraction, rateNum / rateDen samples per second, to let the pacing work without
// rounding errors. Two analog channels with period value 10 on generation 1 give 10 + 4 * 2 = 18
// us per scan and a rate of 2000000 / 18.
bool DescribeStream(const uint8_t b[CONFIG_BLOCK_BYTES], int firmwareVersion, SimStreamFormat& out) {
    SimStreamFormat f;
    const int generation = firmwareVersion == 20 ? 2 : 1;
    f.mode = b[0];
    if (b[0] == 1) {
        f.channels = b[1];
        if (f.channels < 1 || f.channels > 8) return false;
        f.sampleFormat = 1;
        f.slots = SlotsFromNibbles(b + 2);
        f.periodValue = uint32_t(b[6]) | uint32_t(b[7]) << 8;
        // Generation 1 converts for 4 us per channel on top of the value.
        f.periodUs = generation == 1 ? f.periodValue + 4 * f.channels : f.periodValue;
        // A period value of 0 would otherwise become a zero denominator on generation 2.
        f.periodUs = std::max<uint32_t>(f.periodUs, 1);
        f.rateNum = uint64_t(f.channels) * 1000000;
        f.rateDen = f.periodUs;
        f.packetMode = firmwareVersion == 17;
    } else if (b[0] == 3) {
        f.channels = b[1] == 0 ? 4 : 8;
        f.sampleFormat = f.channels == 4 ? 3 : 4;
        f.periodValue = uint32_t(b[2]) | uint32_t(b[3]) << 8;
        f.periodUs = std::max<uint32_t>(f.periodValue, 1);
        if (generation == 2) {
            f.rateNum = 1000000;
            f.rateDen = f.periodUs;
        } else {
            // The order of the integer divisions is part of the result: for period 3 and 8
            // channels, 500000 / 3 = 166666, times 4 = 666664, divided by 8 = 83333 samples per
            // second.
            f.rateNum = std::max<uint64_t>((500000 / f.periodUs * 4) / f.channels, 1);
            f.rateDen = 1;
        }
    } else {
        return false;
    }
    out = f;
    return true;
}

// Rounds down to whole groups: 5 samples of format 1 count as two pairs, that is 6 bytes.
uint64_t StreamBytesForSamples(int sampleFormat, uint64_t samples) {
    switch (sampleFormat) {
    case 1: return samples / 2 * 3;
    case 3: return samples / 2;
    default: return samples;
    }
}

// ---------------------------------------------------------------- StreamSource

StreamSource::StreamSource(const SimStreamFormat& format, const SimConfig& config, bool cyclic)
    : format_(format), cyclic_(cyclic), calibration_(config.calibration),
      logic_(config.logic, DeriveSeed(config.seed, 8)) {
    for (unsigned i = 0; i < 8; ++i) inputs_[i] = SignalGenerator(config.inputs[i], DeriveSeed(config.seed, i));
    samplesPerSecond_ = format_.SamplesPerSecond();
    secondsPerFrame_ = samplesPerSecond_ > 0 ? format_.SamplesPerFrame() / samplesPerSecond_ : 0.0;
    // Must stay last, because building the block uses the generators and the frame time set above.
    if (cyclic_) BuildBlock();
}

// sampleIndex_ alone decides what is generated, so moving it forward skips signal time. With 3
// channels, sample 7 is slot 7 % 3 = 1 of frame 7 / 3 = 2. The slots of a frame share one time
// value, and with an odd channel count a packed pair can span two frames.
void StreamSource::Generate(uint8_t* out, size_t groups) {
    if (format_.sampleFormat == 1) {
        const uint32_t n = format_.channels;
        for (size_t g = 0; g < groups; ++g) {
            int16_t s[2];
            for (int16_t& sample : s) {
                const uint64_t k = sampleIndex_++;
                const uint8_t input = format_.slots[k % n];
                const double t = double(k / n) * secondsPerFrame_;
                sample = SampleFromVolts(inputs_[input].ConverterVolts(t), calibration_[input]);
            }
            PackAnalog12(s[0], s[1], out);
            out += 3;
        }
    } else if (format_.sampleFormat == 3) {
        for (size_t g = 0; g < groups; ++g) {
            // The earlier sample goes into the low nibble. Two statements are needed because two
            // increments of sampleIndex_ in one expression would have no defined order.
            const uint8_t first = logic_.Sample(sampleIndex_++, samplesPerSecond_) & 0x0F;
            const uint8_t second = logic_.Sample(sampleIndex_++, samplesPerSecond_) & 0x0F;
            *out++ = uint8_t(first | second << 4);
        }
    } else {
        for (size_t g = 0; g < groups; ++g) *out++ = logic_.Sample(sampleIndex_++, samplesPerSecond_);
    }
}

void StreamSource::BuildBlock() {
    const uint64_t perFrame = format_.SamplesPerFrame();
    const uint64_t groupSamples = GroupSamples(format_.sampleFormat);
    // Whole groups and whole frames, so that the block repeats seamlessly.
    const uint64_t unitFrames = std::lcm(perFrame, groupSamples) / perFrame;
    // Measured over two frames and halved, since one frame may hold an odd number of samples: 3
    // channels give 6 samples = 9 bytes, so 4.5 bytes per frame, where a single frame would round
    // down to 3.
    const double bytesPerFrame = double(StreamBytesForSamples(format_.sampleFormat, 2 * perFrame)) / 2;

    double period = 0;
    if (format_.sampleFormat == 1) {
        for (uint32_t s = 0; s < format_.channels; ++s)
            period = std::max(period, inputs_[format_.slots[s]].PeriodSeconds());
    } else {
        period = logic_.PeriodSeconds();
    }
    double frames = BLOCK_TARGET_BYTES / bytesPerFrame;
    // Stretches or shrinks the block to whole periods of the slowest signal. At 1.5 bytes per
    // frame the target is about 174763 frames; a period of 1000 frames gives k = 175 and 175000
    // frames. A period of 10000000 frames would need 15000000 bytes, above the maximum, so the
    // target length stays and that signal jumps where the block wraps.
    if (period > 0 && secondsPerFrame_ > 0) {
        const double perPeriod = period / secondsPerFrame_;
        const double k = std::max(1.0, std::round(frames / perPeriod));
        if (k * perPeriod * bytesPerFrame <= BLOCK_MAX_BYTES) frames = k * perPeriod;
    }
    // At least one unit, because Read would loop forever on an empty cyclic block.
    const uint64_t units = std::max<uint64_t>(1, uint64_t(std::llround(frames / double(unitFrames))));
    const uint64_t samples = units * unitFrames * perFrame;

    buffer_.resize(StreamBytesForSamples(format_.sampleFormat, samples));
    sampleIndex_ = 0;
    Generate(buffer_.data(), samples / groupSamples);
    // A rebuilt block continues at the same place within a frame unit.
    pos_ %= StreamBytesForSamples(format_.sampleFormat, unitFrames * perFrame);
}

// A null `dst` moves the position without copying, which Skip uses. When the buffer is used up, a
// cyclic source starts it again while a live one generates the next chunk, so live data exists up
// to one chunk ahead of the reader.
void StreamSource::Read(uint8_t* dst, size_t n) {
    while (n > 0) {
        if (pos_ == buffer_.size()) {
            pos_ = 0;
            if (!cyclic_) {
                const uint32_t groupBytes = GroupBytes(format_.sampleFormat);
                buffer_.resize(LIVE_CHUNK_BYTES / groupBytes * groupBytes);
                Generate(buffer_.data(), buffer_.size() / groupBytes);
            }
        }
        const size_t k = std::min(n, buffer_.size() - pos_);
        if (dst) {
            std::memcpy(dst, buffer_.data() + pos_, k);
            dst += k;
        }
        pos_ += k;
        n -= k;
    }
}

void StreamSource::Skip(uint64_t n) {
    const uint64_t inBuffer = std::min<uint64_t>(n, buffer_.size() - pos_);
    pos_ += size_t(inBuffer);
    n -= inBuffer;
    if (n == 0) return;
    if (cyclic_) {
        // The block repeats: only the place within it matters.
        pos_ = buffer_.empty() ? 0 : size_t(n % buffer_.size());
        return;
    }
    // Live: whole groups are skipped by their sample numbers, the rest read.
    const uint64_t groupBytes = GroupBytes(format_.sampleFormat);
    // The buffer is used up here, so the next Read generates from the advanced index. Skipping 100
    // more bytes of format 1 passes 33 groups, or 66 samples, and reads the last byte to stop
    // inside the following group.
    const uint64_t groups = n / groupBytes;
    sampleIndex_ += groups * GroupSamples(format_.sampleFormat);
    Read(nullptr, size_t(n - groups * groupBytes));
}

// A live source applies the new slots from its next chunk on; bytes already generated keep the old
// ones. A cyclic source rebuilds its block at once, with signal time starting again at zero.
void StreamSource::SetSlots(const std::array<uint8_t, 8>& slots) {
    format_.slots = slots;
    if (cyclic_) BuildBlock();
}

// --------------------------------------------------------------- SimInstrument

SimInstrument::SimInstrument(SimConfig config) : config_(std::move(config)), faults_(config_.faults) {}

SimInstrument::~SimInstrument() { Close(); }

bool SimInstrument::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!config_.present) return false;
    // Replugging by time has no timer of its own: it is checked when somebody tries to open. With
    // replugAfterMs = 200 an attempt after 150 ms fails and one after 200 ms succeeds. With 0 or
    // less, time alone never brings the instrument back.
    if (unplugged_.load(std::memory_order_acquire)) {
        int replugMs;
        {
            std::lock_guard<std::mutex> f(faultMutex_);
            replugMs = faults_.replugAfterMs;
        }
        const int64_t since = NowNs() - unpluggedAt_.load(std::memory_order_acquire);
        if (replugMs <= 0 || since < int64_t(replugMs) * 1000000) return false;
        unplugged_.store(false, std::memory_order_release);
    }
    open_.store(true, std::memory_order_release);
    return true;
}

// Joins the generator while holding mutex_. The format is forgotten too, so after reopening no
// data flows until a new configuration arrives.
void SimInstrument::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    DropStream();
    format_ = SimStreamFormat{};
    block_[0] = 0;
    open_.store(false, std::memory_order_release);
}

// Reports the faults now in force, which may differ from those given at construction.
SimConfig SimInstrument::Config() const {
    SimConfig c = config_;
    std::lock_guard<std::mutex> lock(faultMutex_);
    c.faults = faults_;
    return c;
}

SimStreamFormat SimInstrument::CurrentFormat() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return format_;
}

std::array<uint8_t, CONFIG_BLOCK_BYTES> SimInstrument::ConfigurationBlock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return block_;
}

uint32_t SimInstrument::RingLength() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_ ? reg_.ringLength : 0;
}

void SimInstrument::InjectFaults(const SimFaults& faults) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faults_ = faults;
    // The modulo keeps the version from ever becoming UINT32_MAX, the value gapDoneVersion_ holds
    // while no gap has been made. A new version also arms the counter gap again within the same
    // registration.
    faultVersion_ = (faultVersion_ + 1) % UINT32_MAX;
}

// Requests run one at a time under mutex_; those that stop the stream return after its thread has
// ended. The returned byte count is cleared first, so a refused request reports 0.
bool SimInstrument::Control(uint32_t code, const void* in, uint32_t inLen, void* out,
                            uint32_t outLen, uint32_t* bytesReturned,
                            StreamOverlapped* overlapped) {
    if (bytesReturned) *bytesReturned = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_.load(std::memory_order_acquire) || unplugged_.load(std::memory_order_acquire))
        return false;
    const auto* input = static_cast<const uint8_t*>(in);
    auto* output = static_cast<uint8_t*>(out);

    switch (code) {
    case IOCTL_SCOPE_GET_STRING: {
        if (!input || inLen < 1 || !output || input[0] != IDENTIFICATION_INDEX) return false;
        const std::string text = config_.IdentificationText();
        const uint32_t chars = std::min<uint32_t>(
            {uint32_t(text.size()), MAX_IDENTIFICATION_CHARS, outLen / 2});
        for (uint32_t i = 0; i < chars; ++i) {
            // Characters are sent high byte first: 'V' becomes 00 56.
            output[2 * i] = 0;
            output[2 * i + 1] = static_cast<uint8_t>(text[i]);
        }
        if (bytesReturned) *bytesReturned = 2 * chars;
        return true;
    }
    case IOCTL_SCOPE_VENDOR_REQUEST: {
        if (!input || inLen < VENDOR_HEADER_BYTES || input[0] != VENDOR_REQUEST_CODE) return false;
        if (input[1] == 0) return true; // writes are accepted and ignored
        if (input[1] != 8 || !output || outLen == 0) return false;
        const auto block = config_.CalibrationBlock();
        const uint32_t n = std::min<uint32_t>(outLen, CALIBRATION_BLOCK_BYTES);
        std::memcpy(output, block.data(), n);
        if (bytesReturned) *bytesReturned = n;
        return true;
    }
    case IOCTL_SCOPE_CONFIGURE:
        if (!input || inLen < CONFIG_BLOCK_BYTES) return false;
        return Configure(input);
    case IOCTL_SCOPE_START_STREAM:
        if (!input || inLen < STREAM_REQUEST_BYTES || !output || outLen < STREAM_REQUEST_BYTES)
            return false;
        return StartStream(input, output, bytesReturned, overlapped);
    // Drops the registration but keeps the format, so a later start request streams again without
    // a new configuration.
    case IOCTL_SCOPE_ABORT: DropStream(); return true;
    default: return false;
    }
}

// Needs mutex_ held. Mode 0 stops the data but keeps the registration. Ring position, byte count
// and packet sequence also survive a change of format, so a new run continues in the ring where
// the last one stopped.
bool SimInstrument::Configure(const uint8_t* b) {
    switch (b[0]) {
    case 0:
        StopGenerator();
        format_ = SimStreamFormat{};
        block_[0] = 0;
        return true;
    case 1:
    case 3: {
        SimStreamFormat f;
        // Checked before the generator is stopped, so a refused block leaves the running stream
        // alone.
        if (!DescribeStream(b, config_.FirmwareVersion(), f)) return false;
        StopGenerator();
        std::memcpy(block_.data(), b, CONFIG_BLOCK_BYTES);
        format_ = f;
        StartGenerator();
        return true;
    }
    case 2: {
        // Re-assigned scan slots take effect in a running analog stream.
        if (format_.mode != 1) return true;
        // The slot bytes sit one place earlier in this request than in an analog configuration,
        // where they start at byte 2.
        std::memcpy(block_.data() + 2, b + 1, 4);
        format_.slots = SlotsFromNibbles(b + 1);
        const uint64_t nibbles =
            uint64_t(b[1]) | uint64_t(b[2]) << 8 | uint64_t(b[3]) << 16 | uint64_t(b[4]) << 24;
        // Bit 32 marks a waiting request, since four zero bytes are a valid assignment (input 0 in
        // every slot). If two arrive before the thread looks, the later one wins.
        pendingSlots_.store((uint64_t(1) << 32) | nibbles, std::memory_order_release);
        return true;
    }
    default: return false;
    }
}

bool SimInstrument::StartStream(const uint8_t* in, uint8_t* out, uint32_t* bytesReturned,
                                StreamOverlapped* overlapped) {
    if (!overlapped || !overlapped->event) return false;
    const StreamRequest request = DecodeStreamRequest(in);
    if (!request.ring) return false;
    uint32_t length = request.ringSize;
    // Counted packets never straddle the end of the ring.
    if (config_.FirmwareVersion() == 17) length = length / PACKET_BYTES * PACKET_BYTES;
    if (length < 2 * PACKET_BYTES) return false;

    SimFaults faults;
    {
        std::lock_guard<std::mutex> lock(faultMutex_);
        faults = faults_;
    }
    // Comes after the checks, so a refused request keeps the old stream, and before the resets
    // below, because the running thread uses the same position and sequence fields.
    DropStream(); // a new registration replaces the old one

    StreamRequest reply = request;
    // Only the reply carries the false length; the generator uses the real one.
    reply.ringSize = faults.ringLengthReply >= 0
                         ? uint32_t(std::min<int64_t>(faults.ringLengthReply, UINT32_MAX))
                         : length;
    EncodeStreamRequest(reply, out);
    if (bytesReturned) *bytesReturned = STREAM_REQUEST_BYTES - (faults.shortStartReply ? 4 : 0);
    if (faults.shortStartReply) return true; // a broken reply registers nothing

    reg_ = Registration{request.ring, length, request.quantum, overlapped, overlapped->event};
    registered_ = true;
    writeOffset_ = 0;
    packetSequence_ = 0;
    gapDoneVersion_ = UINT32_MAX;
    bytesWritten_.store(0, std::memory_order_release);
    streamEnded_.store(false, std::memory_order_release);
    overlapped->offset.store(0, std::memory_order_release);
    overlapped->offsetHigh.store(0, std::memory_order_release);
    StartGenerator();
    return true;
}

// Called after a new format and after a new registration; it does nothing until both are there. A
// stream that has ended stays ended until the next registration clears streamEnded_.
void SimInstrument::StartGenerator() {
    StopGenerator();
    if (!registered_ || streamEnded_.load(std::memory_order_acquire)) return;
    if (format_.mode != 1 && format_.mode != 3) return;
    // format_ already contains the latest slots, so an older request must not be applied again.
    pendingSlots_.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_release);
    generating_.store(true, std::memory_order_release);
    thread_ = std::thread(&SimInstrument::StreamLoop, this, format_, reg_);
}

void SimInstrument::StopGenerator() {
    // A thread that has finished by itself is still joinable and is collected here too.
    if (!thread_.joinable()) return;
    {
        // Setting the flag under waitMutex_ closes the gap between a waiter's test of it and its
        // sleep; otherwise the notification could be missed.
        std::lock_guard<std::mutex> lock(waitMutex_);
        stop_.store(true, std::memory_order_release);
    }
    waitCv_.notify_all();
    thread_.join();
    stop_.store(false, std::memory_order_release);
    generating_.store(false, std::memory_order_release);
}

void SimInstrument::DropStream() {
    // The thread writes into the caller's ring, so it has to be gone before the registration is
    // given up.
    StopGenerator();
    registered_ = false;
    reg_ = Registration{};
}

// Returns true when the deadline passed and false when a stop was requested.
bool SimInstrument::WaitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    return !waitCv_.wait_until(lock, deadline, [this] { return StopRequested(); });
}

// Each pass takes over new faults and slots, handles end and stall, waits until a chunk is due,
// writes it and notifies the reader. `produced` counts stream time for the pacing and includes
// lost packets; `written` counts bytes that reached the ring and drives the fault thresholds.
void SimInstrument::StreamLoop(SimStreamFormat format, Registration reg) {
    NameThisThread("tarvex-sim");
    const bool packet = format.packetMode;
    const bool fast = config_.fast;
    StreamSource source(format, config_, fast);

    // Units: packets in packet mode, stream bytes otherwise. Notifications
    // carry the quantum (none asked for: 50 ms of data; fast: as much as
    // fits) but always less than half the ring, so the chunk being read and
    // the one being written never overlap.
    const uint64_t quantum =
        reg.quantum ? reg.quantum : uint64_t(format.BytesPerSecond() / 20);
    uint64_t chunk;
    if (packet) {
        const uint64_t cap = std::max<uint64_t>(1, (reg.ringLength / PACKET_BYTES - 1) / 2);
        const uint64_t want = fast ? (config_.fastChunk ? config_.fastChunk / PACKET_BYTES : cap)
                                   : quantum / PACKET_BYTES;
        chunk = std::clamp<uint64_t>(want, 1, cap);
    } else {
        // A ring of 65536 bytes gives at most 32767 per notification. The lower bound of 1 is
        // needed because std::clamp requires its upper limit not to be below the lower one.
        const uint64_t cap = std::max<uint64_t>(1, (reg.ringLength - 1) / 2);
        const uint64_t want = fast ? (config_.fastChunk ? config_.fastChunk : cap) : quantum;
        chunk = std::clamp<uint64_t>(want, 1, cap);
    }
    const uint64_t minUnitBytes = packet ? PACKET_BYTES : 1;
    const double unitsPerSecond =
        packet ? format.BytesPerSecond() / PACKET_DATA_BYTES : format.BytesPerSecond();
    // Works from the total elapsed time, so rounding does not add up. 50 ms at 2000000 / 18
    // samples per second gives 5555 samples, or 8331 bytes. The product needs 128 bits: with
    // rateNum at 8000000, 64 bits would overflow after about 38 minutes.
    auto owedUnits = [&](Clock::duration elapsed) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
        const unsigned __int128 samples = (unsigned __int128)uint64_t(std::max<int64_t>(ns, 0)) *
                                          format.rateNum /
                                          ((unsigned __int128)format.rateDen * 1000000000u);
        const uint64_t bytes = StreamBytesForSamples(format.sampleFormat, uint64_t(samples));
        return packet ? bytes / PACKET_DATA_BYTES : bytes;
    };

    const Clock::time_point start = Clock::now();
    uint64_t produced = 0; // units since this run started
    SimFaults faults;
    uint32_t faultVersion = 0;
    while (!StopRequested()) {
        {
            std::lock_guard<std::mutex> lock(faultMutex_);
            faults = faults_;
            faultVersion = faultVersion_;
        }
        const uint64_t slots = pendingSlots_.exchange(0, std::memory_order_acq_rel);
        if (slots >> 32) {
            const uint8_t nibbles[4] = {uint8_t(slots), uint8_t(slots >> 8), uint8_t(slots >> 16),
                                        uint8_t(slots >> 24)};
            source.SetSlots(SlotsFromNibbles(nibbles));
        }

        uint64_t written = bytesWritten_.load(std::memory_order_relaxed);
        // True once the next smallest unit would pass the threshold. Plain data stops at exactly
        // that many bytes, packets at the last whole one that fits. When it is false, at least one
        // unit still fits, so the subtraction for `room` below cannot wrap.
        auto reached = [&](int64_t threshold) {
            return threshold >= 0 && written + minUnitBytes > uint64_t(threshold);
        };
        if (reached(faults.endAfterBytes)) {
            streamEnded_.store(true, std::memory_order_release);
            if (faults.unplug) {
                // The time is stored before the flag, so an Open that sees the flag also sees a
                // valid time.
                unpluggedAt_.store(NowNs(), std::memory_order_release);
                unplugged_.store(true, std::memory_order_release);
            }
            generating_.store(false, std::memory_order_release);
            return;
        }
        // The thread parks here until it is stopped; faults injected meanwhile do not wake it.
        if (reached(faults.stallAfterBytes)) {
            generating_.store(false, std::memory_order_release);
            std::unique_lock<std::mutex> lock(waitMutex_);
            waitCv_.wait(lock, [this] { return StopRequested(); });
            return;
        }

        if (!fast) {
            const Clock::time_point now = Clock::now();
            if (owedUnits(now - start) < produced + chunk) {
                const std::chrono::duration<double> due(double(produced + chunk) / unitsPerSecond);
                const auto deadline = start +
                                      std::chrono::duration_cast<Clock::duration>(due) +
                                      std::chrono::microseconds(20);
                // The 100 ms limit lets new faults and slots be noticed at low data rates. After a
                // delay, the chunks owed are written one after another without waiting.
                WaitUntil(std::min(deadline, now + std::chrono::milliseconds(100)));
                continue;
            }
        }

        uint64_t room = UINT64_MAX;
        for (int64_t t : {faults.endAfterBytes, faults.stallAfterBytes})
            if (t >= 0) room = std::min(room, uint64_t(t) - written);
        uint32_t bytes;
        if (packet) {
            uint64_t used = 0;
            bytes = WritePackets(source, reg, chunk, room, faults, faultVersion, used);
            produced += used;
        } else {
            bytes = WritePlain(source, reg, std::min(chunk, room));
            produced += bytes;
        }
        written += bytes;
        // Judged after the chunk is written: with a threshold of 10000 and chunks of 4000 bytes,
        // the third notification (12000) is the first to carry the mark. The mark is stored before
        // the event is set, so the woken reader finds it.
        const bool failed = faults.failAfterBytes >= 0 && written >= uint64_t(faults.failAfterBytes);
        if (failed) reg.overlapped->offsetHigh.store(1, std::memory_order_release);
        if (bytes == 0 && !failed) {
            // Every packet of this chunk was lost: nothing to tell the reader.
            if (fast) WaitUntil(Clock::now() + std::chrono::milliseconds(1));
            continue;
        }
        // Data first, then count and offset, then the event: a reader that wakes must find the
        // bytes in place. The offset is where the next write begins, so it is 0 after a chunk that
        // ends exactly at the ring's end.
        bytesWritten_.store(written, std::memory_order_release);
        reg.overlapped->offset.store(writeOffset_, std::memory_order_release);
        reg.event->Set();
        if (fast) {
            // Never run ahead of the reader: the next chunk is written once
            // it has taken this notification.
            while (!StopRequested() && !reg.event->WaitCleared(FAST_WAIT_SLICE)) {
            }
        }
    }
    generating_.store(false, std::memory_order_release);
}

// Splits a write at the end of the ring: with length 1000 and offset 900, 250 bytes become 100 at
// the end and 150 at the start, leaving the offset at 150.
uint32_t SimInstrument::WritePlain(StreamSource& source, const Registration& reg, uint64_t bytes) {
    uint64_t left = bytes;
    while (left > 0) {
        const uint64_t k = std::min<uint64_t>(left, reg.ringLength - writeOffset_);
        source.Read(reg.ring + writeOffset_, k);
        writeOffset_ += uint32_t(k);
        if (writeOffset_ >= reg.ringLength) writeOffset_ = 0;
        left -= k;
    }
    return uint32_t(bytes);
}

// Returns the bytes written, while sequenceUsed also counts lost and missing packets, so that
// these take up stream time in the caller's pacing.
uint32_t SimInstrument::WritePackets(StreamSource& source, const Registration& reg,
                                     uint64_t packets, uint64_t room, const SimFaults& faults,
                                     uint32_t faultVersion, uint64_t& sequenceUsed) {
    const uint64_t every = faults.losePacketEvery;
    // Limited to `every`, as the unsigned difference below would otherwise wrap. Equal values lose
    // every packet.
    const uint64_t lose = std::min<uint64_t>(faults.losePacketCount, every);
    uint64_t bytes = 0;
    sequenceUsed = 0;
    for (uint64_t i = 0; i < packets && bytes + PACKET_BYTES <= room; ++i) {
        // Tests with >= because the sequence may already be past the number when the fault is
        // injected. With gapAtPacket 5 and gapSize 3, packets 5 and 6 are skipped and counter 4 is
        // followed by 7.
        if (faults.gapAtPacket >= 0 && gapDoneVersion_ != faultVersion &&
            packetSequence_ >= uint64_t(faults.gapAtPacket)) {
            // The counter jumps: the packets in between never arrive.
            const uint64_t missing = faults.gapSize > 1 ? faults.gapSize - 1 : 0;
            source.Skip(missing * PACKET_DATA_BYTES);
            packetSequence_ += missing;
            sequenceUsed += missing;
            gapDoneVersion_ = faultVersion;
        }
        // The last packets of each cycle are lost: 2 out of 10 drops sequence numbers 8, 9, 18, 19
        // and so on.
        if (every > 0 && packetSequence_ % every >= every - lose) {
            source.Skip(PACKET_DATA_BYTES);
        } else {
            uint8_t* p = reg.ring + writeOffset_;
            source.Read(p, PACKET_DATA_BYTES);
            // Only the low 8 bits are sent, so the counter goes from 255 to 0. Lost packets
            // advance it as well, which is how the reader can notice them.
            p[PACKET_DATA_BYTES] = uint8_t(packetSequence_);
            writeOffset_ += PACKET_BYTES;
            if (writeOffset_ >= reg.ringLength) writeOffset_ = 0;
            bytes += PACKET_BYTES;
        }
        ++packetSequence_;
        ++sequenceUsed;
    }
    return uint32_t(bytes);
}

} // namespace tarvex
