/*
 * Drives the simulated instrument through the control codes, stream record, ring and event of the
 * device link, and checks its signal formulas, settings and default port on their own. A streaming
 * test opens a Harness, registers a ring and configures a mode; data flows only while both a
 * registration and a streaming mode are in force, whichever came first. The generator writes
 * chunks into the ring, publishes its write offset and sets the event, and a RingReader thread
 * copies the new bytes out. The tests then undo the packing with the program's own formulas and
 * compare the result with the configured signal. A RingReader must be made after the registration,
 * and what it collected may be looked at only once its thread has been joined.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "device/DriverPort.h"
#include "device/sim/SignalGenerator.h"
#include "device/sim/SimConfig.h"
#include "device/sim/SimInstrument.h"
#include "platform/Event.h"
#include "platform/Settings.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using Block = std::array<uint8_t, CONFIG_BLOCK_BYTES>;

// Mode 1 block: channel count in byte 1, two scan slots in each of bytes 2 to 5 with the first in
// the low half, and the period in bytes 6 and 7, low byte first. Slots 5, 0, 7, 1 become 0x05 and
// 0x17.
Block AnalogBlock(uint8_t channels, std::array<uint8_t, 8> slots, uint16_t period) {
    Block b{1, channels};
    for (int k = 0; k < 4; ++k) b[2 + k] = uint8_t(slots[2 * k] | slots[2 * k + 1] << 4);
    b[6] = uint8_t(period);
    b[7] = uint8_t(period >> 8);
    return b;
}

// Mode 3 block: byte 1 is 0 for four lines and 1 for eight, and the period sits in bytes 2 and 3,
// not in 6 and 7 as for analog. The remaining bytes are zero.
Block DigitalBlock(int lines, uint16_t period) {
    return Block{3, uint8_t(lines == 4 ? 0 : 1), uint8_t(period), uint8_t(period >> 8)};
}

// The program's unpacking of the 12-bit format and its volts formula.
std::vector<int16_t> Unpack12(const std::vector<uint8_t>& raw, size_t from = 0) {
    std::vector<int16_t> out;
    // Three bytes hold two samples: the high eight bits of each, then a byte with the low four
    // bits of the first in its upper half and those of the second in its lower half. 12 34 56
    // (hex) gives 0x1250 and 0x3460. Samples sit at the top of 16 bits, so the cast supplies the
    // sign; one or two bytes left at the end are ignored.
    for (size_t i = from; i + 3 <= raw.size(); i += 3) {
        out.push_back(int16_t(uint16_t(raw[i] * 256 + (raw[i + 2] & 0xF0))));
        out.push_back(int16_t(uint16_t(raw[i + 1] * 256 + (raw[i + 2] & 0x0F) * 16)));
    }
    return out;
}
// The zero offset is added in sample units before scaling; the multiplier counts 0.0001 mV per
// unit. With offset 0 and multiplier 3052, the sample 16 is 16 * 0.3052 mV, about 4.88 mV.
double ProgramVolts(int16_t s, const CalibrationEntry& cal) {
    return (s + cal.zeroOffset) * (cal.multiplier * 0.0001) * 0.001;
}
// One converter code is 16 sample units, so rounding to the nearest code may be off by 8 of them:
// about 2.44 mV at multiplier 3052. The tests use this as their tolerance.
double HalfCode(const CalibrationEntry& cal) { return 8 * cal.multiplier * 1e-7; }

// Each listed input starts from a fresh spec, so nothing of its default signal remains; inputs not
// listed keep the SimConfig defaults.
SimConfig DcInputs(std::initializer_list<std::pair<int, double>> levels) {
    SimConfig c;
    for (auto [input, volts] : levels) {
        c.inputs[input] = AnalogSignalSpec{};
        c.inputs[input].kind = SignalKind::Dc;
        c.inputs[input].offset = volts;
    }
    return c;
}

// An instrument with the stream record, event and ring that the device link
// would hand it. The ring and event outlive the instrument's generator.
struct Harness {
    // The stream record points at this object's own event, so it must stay where it was built.
    explicit Harness(SimConfig c) : sim(std::move(c)) { ov.event = &event; }

    bool Open() { return sim.Open(); }
    bool Configure(const Block& b) {
        return sim.Control(IOCTL_SCOPE_CONFIGURE, b.data(), CONFIG_BLOCK_BYTES, nullptr, 0, nullptr,
                           nullptr);
    }
    bool Abort() { return sim.Control(IOCTL_SCOPE_ABORT, nullptr, 0, nullptr, 0, nullptr, nullptr); }
    // Registers a ring of `size` bytes; the reply lands in `reply`.
    bool Register(uint32_t size, uint32_t quantum, StreamRequest* reply = nullptr,
                  uint32_t* returned = nullptr) {
        // Assigning may move the storage and clears it, so call this only while no generator is
        // writing to the ring.
        ring.assign(size, 0);
        uint8_t record[STREAM_REQUEST_BYTES];
        EncodeStreamRequest(StreamRequest{size, quantum, ring.data()}, record);
        uint32_t bytes = 0;
        // The same record goes in and comes back, so the decoded reply shows the request's own
        // values wherever the instrument changed nothing.
        const bool ok = sim.Control(IOCTL_SCOPE_START_STREAM, record, STREAM_REQUEST_BYTES, record,
                                    STREAM_REQUEST_BYTES, &bytes, &ov);
        if (reply) *reply = DecodeStreamRequest(record);
        if (returned) *returned = bytes;
        return ok;
    }

    // Members are destroyed in reverse order, so sim, declared last, goes first while the event,
    // the record and the ring still exist. Keep it last.
    Event event{Event::ResetMode::Auto};
    StreamOverlapped ov;
    std::vector<uint8_t> ring;
    SimInstrument sim;
};

// How long a test waits for a state the instrument must reach: generous, as
// the sanitizer builds beside other builds run many times slower.
constexpr auto kDeadline = 20s;

// Waits until `done` or the deadline.
template <typename Pred>
bool WaitUntil(Pred done) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // The condition is looked at before the clock, so one that already holds returns at once, even
    // past the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Takes the stream out of the ring the way the device link's reader does,
// from `startOffset` until `target` bytes are in, Stop() is called or no
// event comes before the deadline (`timedOut`).
class RingReader {
public:
    // Takes the ring length once, so the ring must be registered by now, and starts the thread at
    // once. `startOffset` lets a second reader go on where an earlier one ended.
    RingReader(Harness& h, size_t target, uint32_t startOffset = 0)
        : h_(h), ringLength_(h.sim.RingLength()), target_(target), startOffset_(startOffset),
          thread_([this] { Run(); }) {}
    // Joining here keeps a test that returns early on a failed assertion from destroying a running
    // thread, which would end the whole process.
    ~RingReader() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // Ends the reading after the next wake-up, which this call brings about;
    // what was written before the call is read.
    void Stop() {
        // The flag is stored before the event is set, so the wake-up this causes cannot miss it.
        stop_.store(true, std::memory_order_release);
        h_.event.Set();
        Join();
    }

    // Filled by the thread without a lock; read these lists only after Join() or Stop().
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;  // write offsets seen
    std::vector<uint32_t> sizes;    // bytes per wake-up
    std::vector<bool> failureMarks; // offsetHigh per wake-up
    bool timedOut = false;

private:
    void Run() {
        uint32_t readOffset = startOffset_;
        while (data.size() < target_) {
            // The deadline holds for each wait, not for the whole reading, so a slow but steady
            // stream does not time out.
            if (!h_.event.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline))) {
                timedOut = true;
                return;
            }
            // Whatever came is read first: the stop may share this wake-up
            // with the notification of the last chunk.
            const bool stop = stop_.load(std::memory_order_acquire);
            const uint32_t w = h_.ov.offset.load(std::memory_order_acquire);
            // A write offset below the read offset means the writer has passed the end of the
            // ring. With 1001 bytes, reading at 900 and written up to 199, the difference is -701
            // and 300 bytes are new. Equal offsets count as nothing new.
            int64_t n = int64_t(w) - readOffset;
            if (n < 0) n += ringLength_;
            // A wake-up without data is recorded with size 0, since an earlier one may already
            // have taken its chunk; only the empty wake-up made by Stop() leaves no entry.
            if (n > 0 || !stop) {
                failureMarks.push_back(h_.ov.offsetHigh.load(std::memory_order_acquire) != 0);
                offsets.push_back(w);
                sizes.push_back(uint32_t(n));
                for (int64_t i = 0; i < n; ++i) {
                    data.push_back(h_.ring[readOffset]);
                    if (++readOffset == ringLength_) readOffset = 0;
                }
            }
            if (stop) return;
        }
    }

    Harness& h_;
    const uint32_t ringLength_;
    const size_t target_;
    const uint32_t startOffset_;
    std::atomic<bool> stop_{false};
    // Declared last so that every member Run() uses is initialised before the thread starts.
    std::thread thread_;
};

// ------------------------------------------------------------ I/O controls

TEST(SimInstrument, IdentificationBlockCarriesCharactersAtOddBytes) {
    // Without an identification of its own the instrument builds the text from the firmware
    // version; a given text is sent as it is, without the version. Each character takes two bytes,
    // so 256 bytes hold 128 of the 200.
    struct Case {
        std::string firmware, identification, expected;
    } cases[] = {
        {"2.0", "", "Tarvex USB Oscilloscope V 2.0"},
        {"1.7", "", "Tarvex USB Oscilloscope V 1.7"},
        {"2.0", "Bench box without version", "Bench box without version"},
        {"2.0", std::string(200, 'x'), std::string(128, 'x')}, // at most 256 bytes
    };
    for (const Case& c : cases) {
        SimConfig cfg;
        cfg.firmware = c.firmware;
        cfg.identification = c.identification;
        SimInstrument sim(cfg);
        uint8_t index = 2, out[256];
        uint32_t bytes = 0;
        EXPECT_FALSE(sim.Control(IOCTL_SCOPE_GET_STRING, &index, 1, out, 256, &bytes, nullptr))
            << "closed";
        ASSERT_TRUE(sim.Open());
        // Filled with a value other than zero, so the zeros checked at the even bytes must have
        // been written by the call.
        std::fill(std::begin(out), std::end(out), 0xEE);
        ASSERT_TRUE(sim.Control(IOCTL_SCOPE_GET_STRING, &index, 1, out, 256, &bytes, nullptr));
        ASSERT_EQ(bytes, 2 * c.expected.size());
        std::string text;
        for (uint32_t i = 0; i < bytes / 2; ++i) {
            EXPECT_EQ(out[2 * i], 0);
            text += char(out[2 * i + 1]);
        }
        EXPECT_EQ(text, c.expected);
        index = 1;
        EXPECT_FALSE(sim.Control(IOCTL_SCOPE_GET_STRING, &index, 1, out, 256, &bytes, nullptr));
    }
}

TEST(SimInstrument, VendorRequestReadsFactoryCalibration) {
    SimConfig cfg;
    cfg.calibration[0] = {-2, 3052};
    cfg.calibration[7] = {300, 65535};
    SimInstrument sim(cfg);
    ASSERT_TRUE(sim.Open());
    const uint8_t read[4] = {0xB0, 8, 0, 0};
    uint8_t out[40] = {};
    uint32_t bytes = 0;
    ASSERT_TRUE(sim.Control(IOCTL_SCOPE_VENDOR_REQUEST, read, 4, out, 40, &bytes, nullptr));
    ASSERT_EQ(bytes, 32u);
    // Each input has four bytes, low byte first: the signed offset, then the unsigned multiplier.
    // -2 is FE FF and 3052, or 0x0BEC, is EC 0B. Eight entries make 32 bytes although 40 were
    // offered, and the eighth begins at byte 28.
    EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{0xFE, 0xFF, 0xEC, 0x0B}));
    EXPECT_EQ((std::vector<uint8_t>(out + 28, out + 32)),
              (std::vector<uint8_t>{0x2C, 0x01, 0xFF, 0xFF}));
    // The defaults differ per input and have non-zero offsets.
    const auto defaults = DefaultSimCalibration();
    for (const auto& c : defaults) EXPECT_NE(c.zeroOffset, 0);
    EXPECT_NE(defaults[1].multiplier, defaults[2].multiplier);

    // A second byte of 0 makes the request a write, with the data after the four-byte head.
    // `bytes` still holds 32 from the read, so the 0 expected next must come from this call.
    const uint8_t write[8] = {0xB0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_TRUE(sim.Control(IOCTL_SCOPE_VENDOR_REQUEST, write, 8, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(bytes, 0u);
    const uint8_t badCode[4] = {0xB1, 8, 0, 0}, badDirection[4] = {0xB0, 3, 0, 0};
    EXPECT_FALSE(sim.Control(IOCTL_SCOPE_VENDOR_REQUEST, badCode, 4, out, 32, &bytes, nullptr));
    EXPECT_FALSE(sim.Control(IOCTL_SCOPE_VENDOR_REQUEST, badDirection, 4, out, 32, &bytes, nullptr));
}

TEST(SimInstrument, OpenCloseAndAbsence) {
    SimConfig absent;
    absent.present = false;
    SimInstrument none(absent);
    EXPECT_FALSE(none.Open());
    EXPECT_FALSE(none.IsOpen());

    SimInstrument sim;
    EXPECT_TRUE(sim.Open());
    EXPECT_TRUE(sim.Open()) << "a second Open keeps the handle";
    EXPECT_TRUE(sim.IsOpen());
    // The all-zero block is the idle mode and is accepted with no ring registered.
    const Block idle{};
    EXPECT_TRUE(sim.Control(IOCTL_SCOPE_CONFIGURE, idle.data(), 8, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(sim.Control(0x220008, nullptr, 0, nullptr, 0, nullptr, nullptr)) << "unknown code";
    sim.Close();
    EXPECT_FALSE(sim.IsOpen());
    EXPECT_FALSE(sim.Control(IOCTL_SCOPE_CONFIGURE, idle.data(), 8, nullptr, 0, nullptr, nullptr));
}

TEST(SimInstrument, StreamRequestReply) {
    struct Case {
        const char* firmware;
        uint32_t offered;
        bool ok;
        uint32_t ringLength;
    } cases[] = {
        {"2.0", RING_REQUEST_BYTES, true, RING_REQUEST_BYTES},
        {"1.7", RING_REQUEST_BYTES, true, 750720}, // whole packets
        {"2.0", 1001, true, 1001},
        {"1.7", 100, false, 0}, // not two packets
    };
    // Firmware 1.7 uses whole 64-byte packets and rounds the offered size down: 750720 is 11730
    // packets. 100 bytes hold only one whole packet and are refused, while firmware 2.0 takes even
    // 1001 bytes unchanged.
    for (const Case& c : cases) {
        SimConfig cfg;
        cfg.firmware = c.firmware;
        Harness h(cfg);
        ASSERT_TRUE(h.Open());
        StreamRequest reply;
        uint32_t bytes = 0;
        ASSERT_EQ(h.Register(c.offered, 18750, &reply, &bytes), c.ok) << c.firmware << " " << c.offered;
        if (!c.ok) continue;
        EXPECT_EQ(bytes, STREAM_REQUEST_BYTES);
        EXPECT_EQ(reply.ringSize, c.ringLength);
        EXPECT_EQ(reply.quantum, 18750u);
        EXPECT_EQ(reply.ring, h.ring.data());
        EXPECT_EQ(h.sim.RingLength(), c.ringLength);
    }

    // Faulty replies: short, or a ring length other than the one used.
    SimConfig shortReply;
    shortReply.faults.shortStartReply = true;
    Harness s(shortReply);
    ASSERT_TRUE(s.Open());
    uint32_t bytes = 0;
    ASSERT_TRUE(s.Register(RING_REQUEST_BYTES, 1000, nullptr, &bytes));
    // The control itself succeeds, so only the returned byte count tells the caller that the reply
    // is incomplete. A mode configured afterwards is accepted but starts nothing.
    EXPECT_LT(bytes, STREAM_REQUEST_BYTES);
    ASSERT_TRUE(s.Configure(DigitalBlock(8, 10)));
    EXPECT_FALSE(s.sim.Generating()) << "nothing was registered";

    // The reply names a false length, 0 or far more than the 4096 bytes offered, while the
    // generator keeps to the real one. The setting is signed because 0 is a usable lie and -1
    // stands for none.
    for (int64_t lie : {int64_t(0), int64_t(2000000)}) {
        SimConfig cfg;
        cfg.faults.ringLengthReply = lie;
        Harness h(cfg);
        ASSERT_TRUE(h.Open());
        StreamRequest reply;
        ASSERT_TRUE(h.Register(4096, 1000, &reply));
        EXPECT_EQ(reply.ringSize, uint32_t(lie));
        EXPECT_EQ(h.sim.RingLength(), 4096u) << "the ring itself is never overrun";
    }
}

TEST(SimInstrument, ConfigurationBlockTiming) {
    // Samples per second of the whole stream; for generation 1 the analog
    // value is the period less 4 us per channel, and its digital rate is the
    // program's (500000 / p x 4) / lines.
    struct Case {
        int firmware;
        Block block;
        int format;
        uint32_t channels, periodUs;
        double samplesPerSecond;
        bool packets;
    } cases[] = {
        {20, AnalogBlock(1, {}, 2), 1, 1, 2, 500000, false},
        {20, AnalogBlock(8, {}, 20), 1, 8, 20, 400000, false},
        {17, AnalogBlock(1, {}, 0), 1, 1, 4, 250000, true},
        {17, AnalogBlock(4, {}, 4), 1, 4, 20, 200000, true},
        {15, AnalogBlock(2, {}, 12), 1, 2, 20, 100000, false},
        {20, DigitalBlock(8, 2), 4, 8, 2, 500000, false},
        {20, DigitalBlock(4, 2), 3, 4, 2, 500000, false},
        {17, DigitalBlock(8, 1), 4, 8, 1, 250000, false},
        {17, DigitalBlock(4, 1), 3, 4, 1, 500000, false},
        {17, DigitalBlock(4, 3), 3, 4, 3, 166666, false},
        {17, DigitalBlock(8, 250), 4, 8, 250, 1000, false},
    };
    // Worked for firmware 1.7: four channels with value 4 take 4 + 4 * 4 = 20 us a scan, so 200000
    // samples per second. Four lines with value 3 use whole-number division: 500000 / 3 is 166666,
    // times 4, divided by 4 lines. Firmware 2.0 takes the period as it stands.
    for (const Case& c : cases) {
        SimStreamFormat f;
        ASSERT_TRUE(DescribeStream(c.block.data(), c.firmware, f));
        EXPECT_EQ(f.sampleFormat, c.format);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.periodUs, c.periodUs);
        EXPECT_DOUBLE_EQ(f.SamplesPerSecond(), c.samplesPerSecond) << c.firmware << " p" << c.periodUs;
        EXPECT_EQ(f.packetMode, c.packets);
    }
    // All eight slots come back although only three channels are scanned.
    const Block slots = AnalogBlock(3, {5, 0, 7, 1, 2, 3, 4, 6}, 100);
    SimStreamFormat f;
    ASSERT_TRUE(DescribeStream(slots.data(), 20, f));
    EXPECT_EQ(f.slots, (std::array<uint8_t, 8>{5, 0, 7, 1, 2, 3, 4, 6}));

    SimStreamFormat unused;
    // Channel counts outside 1 to 8 are refused, and so are modes 2 and 7. Mode 2 describes no
    // stream of its own; it only reorders the slots of one that is configured.
    for (const Block& bad : {AnalogBlock(0, {}, 10), AnalogBlock(9, {}, 10), Block{2}, Block{7}})
        EXPECT_FALSE(DescribeStream(bad.data(), 20, unused));
    SimInstrument sim;
    ASSERT_TRUE(sim.Open());
    const Block bad = AnalogBlock(0, {}, 10);
    EXPECT_FALSE(sim.Control(IOCTL_SCOPE_CONFIGURE, bad.data(), 8, nullptr, 0, nullptr, nullptr));
}

// ---------------------------------------------------------------- streaming

TEST(SimInstrument, LogicCounterStreamsThroughWrappingRing) {
    // Line i toggles at half the sample rate / 2^i: the stream counts.
    struct Case {
        int lines;
        uint8_t (*expected)(size_t k);
    } cases[] = {
        {8, [](size_t k) { return uint8_t(k); }},
        {4, [](size_t k) { return uint8_t(((2 * k) & 0x0F) | ((2 * k + 1) & 0x0F) << 4); }},
    };
    // With eight lines a byte is one sample, so byte k is k modulo 256. With four lines a byte
    // holds two, the earlier in the low half: byte 3 carries samples 6 and 7 and reads 0x76.
    for (const Case& c : cases) {
        SimConfig cfg;
        cfg.fast = true;
        cfg.fastChunk = 300;
        cfg.logic = DefaultSimLogic(250000.0); // 500000 samples per second
        Harness h(cfg);
        ASSERT_TRUE(h.Open());
        // 1001 is no multiple of the 300-byte chunk, so chunks get split at the end of the ring:
        // the fourth puts 101 bytes there and 199 at the start. The split point moves with each
        // lap.
        ASSERT_TRUE(h.Register(1001, 25000 / 2));
        ASSERT_TRUE(h.Configure(DigitalBlock(c.lines, 2)));
        RingReader reader(h, 20000);
        reader.Join();
        ASSERT_FALSE(reader.timedOut);
        ASSERT_GE(reader.data.size(), 20000u);
        for (size_t k = 0; k < reader.data.size(); ++k)
            ASSERT_EQ(reader.data[k], c.expected(k)) << "lines " << c.lines << " byte " << k;
        // A chunk that ends exactly at the end of the ring must be reported as offset 0, not 1001.
        for (uint32_t w : reader.offsets) ASSERT_LT(w, 1001u);
        // A wake-up may find the next chunk already written (and the one
        // after it nothing), never a part of one.
        for (uint32_t n : reader.sizes) ASSERT_EQ(n % 300, 0u);
        EXPECT_EQ(h.sim.BytesGenerated() % 300, 0u);
    }
}

TEST(SimInstrument, AnalogSamplesFollowScanSlotsAndCalibration) {
    // DC inputs, one through a 10:1 probe; three slots, re-assigned while running.
    SimConfig cfg = DcInputs({{4, 1.25}, {2, -3.0}, {6, 7.5}});
    // The divider acts before the converter: -3.0 V at the probe arrives as -0.3 V, the value
    // checked below.
    cfg.inputs[2].divider = 10.0;
    cfg.calibration[4] = {25, 3100};
    cfg.calibration[2] = {-40, 2950};
    cfg.calibration[6] = {0, 3052};
    cfg.fast = true;
    cfg.fastChunk = 600;
    Harness h(cfg);
    ASSERT_TRUE(h.Open());
    ASSERT_TRUE(h.Register(3000, 10000));
    ASSERT_TRUE(h.Configure(AnalogBlock(3, {4, 2, 6}, 20)));

    // `first` = index of samples[0] in the stream, `from` = first one checked.
    auto check = [&](const std::vector<int16_t>& samples, size_t first, size_t from,
                     std::array<int, 3> inputs, std::array<double, 3> volts) {
        for (size_t k = from; k < samples.size(); ++k) {
            // The position in the whole stream, not in this piece, decides the slot. A 600-byte
            // chunk is 400 samples, no multiple of three, so a later piece may begin in the middle
            // of a scan.
            const size_t slot = (first + k) % 3;
            const CalibrationEntry& cal = cfg.calibration[inputs[slot]];
            ASSERT_NEAR(ProgramVolts(samples[k], cal), volts[slot], HalfCode(cal) + 1e-9)
                << "sample " << first + k;
        }
    };
    uint32_t readOffset;
    size_t samplesRead;
    {
        RingReader reader(h, 9000);
        reader.Join();
        check(Unpack12(reader.data), 0, 0, {4, 2, 6}, {1.25, -0.3, 7.5});
        // The second reader has to start at the offset where this one ended; otherwise the slot
        // order worked out from `samplesRead` would not fit its data.
        readOffset = reader.offsets.back();
        samplesRead = reader.data.size() / 3 * 2; // whole chunks of 600 bytes
    }
    // Mode 2 packs the slots from byte 1 on: 6 and 4 become 0x46, then 2. It carries no channel
    // count or period, and the block read back below shows that both are kept.
    const Block reassign{2, uint8_t(6 | 4 << 4), 2, 0, 0};
    ASSERT_TRUE(h.sim.Control(IOCTL_SCOPE_CONFIGURE, reassign.data(), 8, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(h.sim.CurrentFormat().slots[0], 6);
    EXPECT_EQ(h.sim.ConfigurationBlock(), AnalogBlock(3, {6, 4, 2}, 20));
    // After the chunks already under way the new order shows.
    RingReader reader(h, 12000, readOffset);
    reader.Join();
    // Leaves out the first 6000 bytes, or 4000 samples, which may still be in the old order; that
    // is two full rings of 3000 bytes. From there on every sample must follow the new one.
    check(Unpack12(reader.data), samplesRead, 6000 / 3 * 2, {6, 4, 2}, {7.5, 1.25, -0.3});
}

TEST(SimInstrument, PacedStreamKeepsTheSampleRate) {
    // Firmware 1.7 timings with the program's quantum (50 ms of data).
    struct Case {
        Block block;
        uint32_t quantum;
        double ringBytesPerSecond;
        uint32_t notification;
    } cases[] = {
        // 2 channels every 20 us (value 12 + 4 x 2), counted packets.
        {AnalogBlock(2, {0, 1}, 12), 2 * 75000 / 20, 150000.0 * 64 / 63, 7500 / 64 * 64},
        // 4 lines at (500000 / 5 x 4) / 4 samples per second, two a byte.
        {DigitalBlock(4, 5), 12500 / 5, 50000.0, 2500},
    };
    // Two channels every 20 us are 100000 samples or 150000 bytes per second, and the packet
    // counters raise that to 64/63. The 50 ms quantum of 7500 bytes is cut to 117 whole packets,
    // 7488 bytes. Four lines at value 5 give 50000 bytes per second and 2500 per quantum.
    for (const Case& c : cases) {
        SimConfig cfg;
        cfg.firmware = "1.7";
        Harness h(cfg);
        ASSERT_TRUE(h.Open());
        ASSERT_TRUE(h.Register(RING_REQUEST_BYTES, c.quantum));
        // Has no byte target and runs until Stop(). It is made before the stream starts so that
        // the ring is emptied from the first chunk on.
        RingReader reader(h, SIZE_MAX);
        // Until 300 ms worth of data came, however long that takes on this
        // machine: the instrument must never run ahead of the sample rate.
        const uint64_t target = uint64_t(0.3 * c.ringBytesPerSecond);
        // The clock starts before the configuration, so the measured time is never shorter than
        // the time the generator had.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(h.Configure(c.block));
        ASSERT_TRUE(WaitUntil([&] { return h.sim.BytesGenerated() >= target; }));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t bytes = h.sim.BytesGenerated();
        // The generator is halted before the reader, so Stop() still picks up everything that was
        // written.
        ASSERT_TRUE(h.Abort());
        reader.Stop();
        EXPECT_FALSE(reader.timedOut);
        // Only an upper limit: a busy machine may fall behind, but must not produce more than the
        // rate allows. The margin is 10 % and one notification.
        EXPECT_LE(double(bytes), 1.1 * c.ringBytesPerSecond * seconds + c.notification);
        ASSERT_FALSE(reader.sizes.empty());
        for (uint32_t n : reader.sizes) EXPECT_EQ(n % c.notification, 0u);
    }
}

TEST(SimInstrument, PacketCountersAndLostPackets) {
    // Firmware 1.7, one DC channel: 64-byte packets, 63 data bytes and a
    // counter; faults skip counter values and write nothing for them.
    struct Case {
        const char* name;
        SimFaults faults;
        std::vector<int> firstCounters;
    };
    // A loss drops the last packets of each group: with 2 of 5, counters 3 and 4 are missing, then
    // 8 and 9. A gap moves the counter on by gapSize instead of 1, so 10 at packet 3 gives 2, then
    // 12. 2^32 - 1 is 255 modulo 256, so 2 is followed by 1.
    SimFaults loss;
    loss.losePacketEvery = 5;
    SimFaults lossTwo = loss;
    lossTwo.losePacketCount = 2;
    SimFaults gap;
    gap.gapAtPacket = 3;
    gap.gapSize = 10;
    SimFaults hugeGap = gap;
    hugeGap.gapSize = 0xFFFFFFFF;
    const Case cases[] = {
        {"clean", SimFaults{}, {0, 1, 2, 3, 4, 5, 6}},
        {"lose 1 of 5", loss, {0, 1, 2, 3, 5, 6, 7, 8, 10}},
        {"lose 2 of 5", lossTwo, {0, 1, 2, 5, 6, 7, 10}},
        {"gap of 10 at 3", gap, {0, 1, 2, 12, 13, 14}},
        {"gap of 2^32 - 1 at 3", hugeGap, {0, 1, 2, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SimConfig cfg = DcInputs({{0, -1.5}});
        cfg.firmware = "1.7";
        cfg.fast = true;
        cfg.faults = c.faults;
        Harness h(cfg);
        ASSERT_TRUE(h.Open());
        // The ten extra bytes do not make a packet, so the ring is cut to 20 packets; 600 packets
        // then go round it many times.
        ASSERT_TRUE(h.Register(64 * 20 + 10, 64 * 3));
        ASSERT_EQ(h.sim.RingLength(), 64u * 20);
        ASSERT_TRUE(h.Configure(AnalogBlock(1, {0}, 0)));
        RingReader reader(h, 64 * 600);
        reader.Join();
        ASSERT_EQ(reader.data.size() % 64, 0u) << c.name;
        for (uint32_t w : reader.offsets) ASSERT_EQ(w % 64, 0u) << c.name;

        std::vector<int> counters;
        std::vector<uint8_t> payload;
        // The counter is the last byte of a packet. The 63 data bytes are 21 groups of three, so
        // no sample pair is spread over two packets and the payloads can simply be joined.
        for (size_t p = 0; p < reader.data.size(); p += 64) {
            counters.push_back(reader.data[p + 63]);
            payload.insert(payload.end(), reader.data.begin() + p, reader.data.begin() + p + 63);
        }
        for (size_t i = 0; i < c.firstCounters.size(); ++i)
            EXPECT_EQ(counters[i], c.firstCounters[i]) << c.name << " packet " << i;
        // The counter wraps modulo 256 and the gaps repeat as configured.
        int lost = 0;
        // The step between two counters, modulo 256, less one is the number of packets missing: 2
        // to 12 means 9, and 255 to 0 means none.
        for (size_t i = 1; i < counters.size(); ++i) lost += (counters[i] - counters[i - 1] + 256) % 256 - 1;
        if (c.faults.losePacketEvery) {
            // Compared as a share with a small tolerance, since the reading may end in the middle
            // of a group.
            EXPECT_NEAR(double(lost) / (lost + counters.size()),
                        double(c.faults.losePacketCount) / c.faults.losePacketEvery, 0.01)
                << c.name;
        } else {
            EXPECT_EQ(lost, c.faults.gapAtPacket >= 0 ? int((c.faults.gapSize - 1) % 256) : 0) << c.name;
        }
        for (int16_t s : Unpack12(payload))
            ASSERT_NEAR(ProgramVolts(s, cfg.calibration[0]), -1.5, HalfCode(cfg.calibration[0]));
    }
}

// Skipping bytes (lost packets, a counter gap) gives the stream that reading
// them would have given; a gap of any size is passed in closed form.
TEST(StreamSource, SkipContinuesTheStreamAsReadingWould) {
    SimConfig cfg;
    cfg.inputs[0].kind = SignalKind::Sine;
    cfg.inputs[0].frequency = 123.0;
    cfg.inputs[1].kind = SignalKind::Square;
    cfg.inputs[1].frequency = 7.0;
    SimStreamFormat f;
    ASSERT_TRUE(DescribeStream(AnalogBlock(2, {0, 1}, 20).data(), 20, f));
    // Returns the next 3000 bytes, which agree only if both sources stand at the same place in the
    // stream.
    const auto next = [](StreamSource& s) {
        std::vector<uint8_t> out(3000);
        s.Read(out.data(), out.size());
        return out;
    };
    for (const bool cyclic : {false, true}) {
        // 1, 2 and 4 bytes stop inside a three-byte group, so a skip must also keep the part of a
        // sample pair still to come; the last amount, 983047 bytes, does so after a long way.
        for (const uint64_t n : {0ull, 1ull, 2ull, 4ull, 5000ull, 3ull * 65536 * 5 + 7}) {
            SCOPED_TRACE(std::to_string(n) + (cyclic ? " cyclic" : " live"));
            StreamSource read(f, cfg, cyclic), skipped(f, cfg, cyclic);
            std::vector<uint8_t> passed(n);
            read.Read(passed.data(), passed.size());
            skipped.Skip(n);
            EXPECT_EQ(next(read), next(skipped));
        }
        // 2^32 - 2 lost packets of 63 bytes: in one step or in two.
        const uint64_t huge = 0xFFFFFFFEull * 63;
        StreamSource once(f, cfg, cyclic), twice(f, cfg, cyclic);
        once.Skip(huge);
        twice.Skip(huge / 3 + 1);
        twice.Skip(huge - huge / 3 - 1);
        EXPECT_EQ(next(once), next(twice)) << (cyclic ? "cyclic" : "live");
    }
}

TEST(SimInstrument, FailureMarkKeepsEventsComing) {
    SimConfig cfg;
    cfg.fast = true;
    cfg.fastChunk = 1000;
    cfg.faults.failAfterBytes = 3500;
    Harness h(cfg);
    ASSERT_TRUE(h.Open());
    ASSERT_TRUE(h.Register(4096, 1000));
    ASSERT_TRUE(h.Configure(DigitalBlock(8, 10)));
    // The mark does not end the stream: the reader still gets its 10000 bytes, well past the 3500
    // where the failure begins.
    RingReader reader(h, 10000);
    reader.Join();
    ASSERT_FALSE(reader.timedOut);
    // Marked from the chunk that reaches 3500 bytes (the fourth) on; the
    // reader looks at the offset first, so it may see the mark a chunk early.
    uint32_t seen = 0;
    int markedWakeUps = 0;
    for (size_t i = 0; i < reader.sizes.size(); ++i) {
        seen += reader.sizes[i];
        // From 4000 bytes on the mark is required and below 3000 it is forbidden. In between
        // either is right, because the offset and the mark are read one after the other.
        if (seen >= 4000) {
            EXPECT_TRUE(reader.failureMarks[i]) << seen;
        }
        if (seen < 3000) {
            EXPECT_FALSE(reader.failureMarks[i]) << seen;
        }
        markedWakeUps += reader.failureMarks[i];
    }
    EXPECT_GE(markedWakeUps, 3) << "events keep coming";
}

TEST(SimInstrument, StallAndEndOfStream) {
    struct Case {
        const char* name;
        bool stall, unplug, injected;
    } cases[] = {
        {"stall", true, false, false},
        {"stall injected while running", true, false, true},
        {"end", false, false, false},
        {"end and unplug", false, true, false},
    };
    for (const Case& c : cases) {
        SimConfig cfg;
        cfg.fast = true;
        cfg.fastChunk = 1000;
        // 5500 lies in the middle of a 1000-byte chunk, so the last chunk must be cut in half to
        // end exactly there.
        SimFaults faults;
        (c.stall ? faults.stallAfterBytes : faults.endAfterBytes) = 5500;
        faults.unplug = c.unplug;
        if (!c.injected) cfg.faults = faults;
        Harness h(cfg);
        ASSERT_TRUE(h.Open());
        ASSERT_TRUE(h.Register(4096, 1000));
        ASSERT_TRUE(h.Configure(DigitalBlock(8, 10)));
        // Put in with the generator already started but before a reader exists.
        if (c.injected) h.sim.InjectFaults(faults);
        RingReader reader(h, SIZE_MAX);
        // The generator stops once the reader took the notification of its
        // last chunk; nothing follows the threshold.
        ASSERT_TRUE(WaitUntil([&] { return !h.sim.Generating(); })) << c.name;
        // Looked at before Stop(), which sets the same event itself.
        EXPECT_FALSE(h.event.IsSet()) << c.name << ": no notification after the threshold";
        reader.Stop();
        ASSERT_FALSE(reader.timedOut) << c.name;
        EXPECT_EQ(reader.data.size(), 5500u) << c.name << ": exactly up to the threshold";
        EXPECT_EQ(h.sim.BytesGenerated(), 5500u) << c.name;
        EXPECT_EQ(h.sim.Unplugged(), c.unplug) << c.name;

        const Block idle{};
        EXPECT_EQ(h.sim.Control(IOCTL_SCOPE_CONFIGURE, idle.data(), 8, nullptr, 0, nullptr, nullptr),
                  !c.unplug)
            << c.name << ": an unplugged instrument does not answer";
        // After a stall or a plain end, closing and opening is enough to use the instrument again.
        // Once unplugged, it refuses Open() until Replug().
        h.sim.Close();
        EXPECT_EQ(h.Open(), !c.unplug) << c.name;
        if (c.unplug) {
            h.sim.Replug();
            EXPECT_TRUE(h.Open());
        }
    }

    // An unplugged instrument may come back by itself.
    SimConfig cfg;
    cfg.fast = true;
    // A threshold of 0 bytes ends the stream at its start, so the unplugging needs no reader.
    cfg.faults.endAfterBytes = 0;
    cfg.faults.unplug = true;
    cfg.faults.replugAfterMs = 2000; // the Open right after the unplug comes well before
    Harness h(cfg);
    ASSERT_TRUE(h.Open());
    ASSERT_TRUE(h.Register(4096, 1000));
    ASSERT_TRUE(h.Configure(DigitalBlock(8, 10)));
    ASSERT_TRUE(WaitUntil([&] { return h.sim.Unplugged(); }));
    h.sim.Close();
    EXPECT_FALSE(h.Open());
    EXPECT_TRUE(WaitUntil([&] { return h.Open(); }));
}

TEST(SimInstrument, IdleAbortAndCloseStopTheGenerator) {
    Harness h(SimConfig{});
    ASSERT_TRUE(h.Open());
    ASSERT_TRUE(h.Configure(DigitalBlock(8, 2)));
    EXPECT_FALSE(h.sim.Generating()) << "no ring registered yet";
    ASSERT_TRUE(h.Register(RING_REQUEST_BYTES, 12500));
    EXPECT_TRUE(h.sim.Generating()) << "configured before the registration";
    // The idle mode stops the data but keeps the ring, so the next streaming mode starts again
    // without a new registration. Abort, further down, gives the ring up as well.
    ASSERT_TRUE(h.Configure(Block{}));
    EXPECT_FALSE(h.sim.Generating());
    const uint64_t afterIdle = h.sim.BytesGenerated();
    // Long enough to notice a generator still running: eight lines at 2 us make 500000 bytes per
    // second, so 30 ms would bring 15000 bytes, more than the 12500-byte quantum.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(h.sim.BytesGenerated(), afterIdle);

    ASSERT_TRUE(h.Configure(DigitalBlock(8, 2)));
    EXPECT_TRUE(h.sim.Generating()) << "same registration, streaming again";
    ASSERT_TRUE(h.Abort());
    EXPECT_FALSE(h.sim.Generating());
    EXPECT_EQ(h.sim.RingLength(), 0u);
    const uint64_t afterAbort = h.sim.BytesGenerated();
    // The mode is still accepted without a ring; it just has nothing to write to.
    ASSERT_TRUE(h.Configure(DigitalBlock(8, 2)));
    EXPECT_FALSE(h.sim.Generating()) << "the ring was taken back";
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(h.sim.BytesGenerated(), afterAbort);

    ASSERT_TRUE(h.Register(RING_REQUEST_BYTES, 12500));
    ASSERT_TRUE(h.Configure(DigitalBlock(8, 2)));
    // Closing while data flows stops the generator and also puts the mode back to 0.
    h.sim.Close();
    EXPECT_FALSE(h.sim.Generating());
    EXPECT_EQ(h.sim.CurrentFormat().mode, 0);
}

// ------------------------------------------------------- signals, settings

TEST(SignalGenerator, WaveformsInPhysicalUnits) {
    // The frequency is fixed at 1000 Hz, so a period is 1 ms and 0.25e-3 is a quarter of it.
    auto spec = [](SignalKind kind, double amplitude, double offset = 0, double duty = 0.5,
                   double phase = 0) {
        AnalogSignalSpec s;
        s.kind = kind;
        s.amplitude = amplitude;
        s.offset = offset;
        s.frequency = 1000.0;
        s.duty = duty;
        s.phase = phase;
        return s;
    };
    // The phase is in degrees: 90 starts the sine at its top, 2.0 plus the offset 0.5. The
    // triangle rises from zero and is half way up after an eighth of a period. The square is high
    // for the duty share of the period, here up to 0.25 ms, and Dc gives the offset alone,
    // whatever the amplitude.
    struct Case {
        AnalogSignalSpec spec;
        double t, volts;
    } cases[] = {
        {spec(SignalKind::Sine, 2.0), 0.25e-3, 2.0},
        {spec(SignalKind::Sine, 2.0), 0.75e-3, -2.0},
        {spec(SignalKind::Sine, 2.0, 0.5, 0.5, 90), 0.0, 2.5},
        {spec(SignalKind::Square, 1.0, 0, 0.25), 0.2e-3, 1.0},
        {spec(SignalKind::Square, 1.0, 0, 0.25), 0.3e-3, -1.0},
        {spec(SignalKind::Triangle, 3.0), 0.125e-3, 1.5},
        {spec(SignalKind::Triangle, 3.0), 0.25e-3, 3.0},
        {spec(SignalKind::Triangle, 3.0), 0.75e-3, -3.0},
        {spec(SignalKind::Dc, 5.0, -1.25), 0.4e-3, -1.25},
    };
    for (const Case& c : cases) {
        SignalGenerator g(c.spec, 1);
        EXPECT_NEAR(g.ProbeVolts(c.t), c.volts, 1e-9) << SignalKindName(c.spec.kind) << " at " << c.t;
    }
    // ProbeVolts is the signal before the divider and ConverterVolts the one after it: 20 V over
    // 100 is 0.2 V.
    AnalogSignalSpec divided = spec(SignalKind::Dc, 0, 20.0);
    divided.divider = 100;
    SignalGenerator d(divided, 1);
    EXPECT_NEAR(d.ConverterVolts(0), 0.2, 1e-12);

    // Noise stays in its band and follows its seed.
    SignalGenerator a(spec(SignalKind::Noise, 0.5, 1.0), 7), b(spec(SignalKind::Noise, 0.5, 1.0), 7),
        other(spec(SignalKind::Noise, 0.5, 1.0), 8);
    int differs = 0;
    for (int i = 0; i < 1000; ++i) {
        const double v = a.ProbeVolts(i * 1e-6);
        ASSERT_GE(v, 0.5);
        ASSERT_LE(v, 1.5);
        // Exact equality is meant: the same seed must give the same noise. For another seed a few
        // chance matches in 1000 are allowed.
        ASSERT_EQ(v, b.ProbeVolts(i * 1e-6));
        differs += v != other.ProbeVolts(i * 1e-6);
    }
    EXPECT_GT(differs, 990);
}

TEST(SignalGenerator, IgnitionFiringsBurnAndMisfires) {
    AnalogSignalSpec s;
    s.kind = SignalKind::Ignition;
    s.ignition.rpm = 1200; // 4 cylinders: a firing every 25 ms
    s.ignition.cylinders = 4;
    s.ignition.firingKv = 10;
    s.ignition.burnKv = 1.5;
    s.ignition.burnMs = 1.5;
    s.ignition.spread = 0.1;
    s.ignition.misfireEvery = 3;
    SignalGenerator g(s, 3);
    // The cylinders share two turns of the crankshaft, so firings come 120 / (1200 * 4) = 0.025 s
    // apart.
    const double interval = 0.025;
    for (int firing = 0; firing < 12; ++firing) {
        const double t0 = firing * interval;
        const bool misfire = firing % 3 == 2;
        const double peak = g.ProbeVolts(t0 + 5e-6);
        // 1 ms is two thirds of the 1.5 ms burn, a sixth past its middle. A slope of 0.2 over the
        // whole burn adds 0.2 / 6 there, so 1500 V becomes 1550 V.
        const double burn = g.ProbeVolts(t0 + 1e-3);
        // A misfire shows a higher peak, 16 kV instead of 10 kV, and no burn line after it. The 10
        // % tolerance is the configured spread.
        EXPECT_NEAR(peak, misfire ? 16000 : 10000, misfire ? 1600 : 1000) << firing;
        if (misfire) {
            EXPECT_LT(std::abs(burn), 300) << firing;
        } else {
            // The sloped line is centred on the burn voltage: 2/3 through the
            // burn it is 1 + 0.2 / 6 of it, within the cylinders' spread.
            EXPECT_NEAR(burn, 1500 * (1 + 0.2 / 6), 1550 * 0.1 + 1) << firing;
        }
        EXPECT_LT(std::abs(g.ProbeVolts(t0 + 20e-3)), 50) << firing << ": quiet between firings";
    }
    // The pattern repeats when the four cylinders and the three-firing misfire cycle come round
    // together: after 12 firings, or 0.3 s.
    EXPECT_NEAR(g.PeriodSeconds(), 12 * interval, 1e-12) << "4 cylinders and every 3rd misfiring";

    s.ignition.misfireEvery = 0;
    // Cylinders count from 1 here, so the second firing, at one interval, is the picked-up one;
    // the third belongs to another cylinder and comes through only weakly.
    s.ignition.cylinder = 2; // a pick-up on one lead
    SignalGenerator one(s, 3);
    EXPECT_GT(one.ProbeVolts(interval + 5e-6), 8000);
    EXPECT_LT(one.ProbeVolts(2 * interval + 5e-6), 1200);
}

// An engine far faster than any gives a quiet line, never an undefined
// conversion of its firing count.
TEST(SignalGenerator, ExtremeRpmIsQuiet) {
    for (const double rpm : {1e30, 1e300, 1e18}) {
        AnalogSignalSpec s;
        s.kind = SignalKind::Ignition;
        s.ignition.rpm = rpm;
        s.ignition.cylinders = 4;
        SignalGenerator g(s, 1);
        // Even the slowest of these, 1e18 rpm, has about 3.3e16 firings a second. At t = 1e6 the
        // count would be about 3.3e22, more than a 64-bit integer holds.
        for (const double t : {0.0, 1e-6, 0.5, 1e6}) EXPECT_TRUE(std::isfinite(g.ProbeVolts(t))) << rpm << " at " << t;
    }
}

// The truth tests state about an engine: which cylinder fires when, with
// which values, and the shape each firing has in both polarities.
TEST(SignalGenerator, IgnitionTruthPerCylinder) {
    AnalogSignalSpec s;
    s.kind = SignalKind::Ignition;
    // A reference into `s`: a change made through it reaches the generators built from `s`
    // afterwards.
    IgnitionSpec& g = s.ignition;
    g.rpm = 3000; // 6 cylinders: a firing every 120 / 18000 s = 6.667 ms
    g.cylinders = 6;
    g.spread = 0.3; // not applied to listed values
    g.firingKvList = {12, 9, 10, 11, 8, 14};
    g.burnKvList = {2.0, 1.5};
    g.burnMsList = {1.2, 1.0, 0.8};
    g.riseUs = 4;
    g.holdUs = 20;
    g.decayUs = 10;
    g.burnSlope = 0.3;
    g.startDegrees = 250; // 2 slots of 120 degrees passed: the first firing is cylinder 4's
    g.dropEvery = 7;
    g.dropFirst = 20;
    g.dropCount = 2;
    const double interval = 120.0 / 18000;
    EXPECT_DOUBLE_EQ(g.IntervalSeconds(), interval);
    // At 3000 rpm the crankshaft turns 18000 degrees a second. From 250 degrees the next slot is
    // at 360, so the first firing comes after 110 / 18000 s, about 6.1 ms. Slot 360 has index 3,
    // and CylinderOf counts from 0, so this is cylinder 4.
    EXPECT_NEAR(g.FiringTime(0), (360.0 - 250.0) / 18000, 1e-12);
    EXPECT_EQ(g.CylinderOf(0), 3);
    EXPECT_EQ(g.CylinderOf(3), 0);
    EXPECT_EQ(g.CylinderOf(-1), 2) << "the firing under way at t = 0";

    for (int polarity : {1, -1}) {
        g.polarity = polarity;
        SignalGenerator gen(s, 5);
        for (int64_t n = 0; n < 24; ++n) {
            const int c = g.CylinderOf(n);
            const double t0 = g.FiringTime(n);
            // A list shorter than the number of cylinders is used again from its start: index 3
            // takes 1.2 ms from the three burn times, 1.5 kV from the two burn voltages, and its
            // own 11 kV.
            const double burnMs = g.burnMsList[size_t(c) % 3];
            const double burnKv = g.burnKvList[size_t(c) % 2];
            if (g.Dropped(n)) {
                // Exactly zero at each moment that would fall in the rise, the decay, the burn and
                // after it: a dropped firing leaves no trace, not even ringing.
                for (double dt : {2e-6, 30e-6, 0.5e-3, 3e-3}) EXPECT_EQ(gen.ProbeVolts(t0 + dt), 0.0) << n;
                continue;
            }
            const double sign = polarity;
            // The rise takes 4 us, so at 2 us half of the peak is reached: kilovolts times 500.
            // The peak then holds for 20 us, from 4 to 24, which takes in both times checked next.
            EXPECT_NEAR(sign * gen.ProbeVolts(t0 + 2e-6), g.firingKvList[size_t(c)] * 500, 1) << "half way up";
            EXPECT_NEAR(sign * gen.ProbeVolts(t0 + 10e-6), g.firingKvList[size_t(c)] * 1000, 1) << "held";
            EXPECT_NEAR(sign * gen.ProbeVolts(t0 + 23e-6), g.firingKvList[size_t(c)] * 1000, 1) << "held";
            // The burn line is centred on the burn voltage: its middle is the
            // mean of any window placed symmetrically within the burn.
            const double mid = burnMs * 0.5e-3;
            EXPECT_NEAR(sign * gen.ProbeVolts(t0 + mid), burnKv * 1000, 1) << n;
            // A quarter of a millisecond either side fits even the shortest burn: around the
            // middle of 0.8 ms it covers 0.15 to 0.65 ms, after the decay is over at 34 us.
            EXPECT_NEAR(sign * (gen.ProbeVolts(t0 + mid - 0.25e-3) + gen.ProbeVolts(t0 + mid + 0.25e-3)) / 2,
                        burnKv * 1000, 1);
            EXPECT_GT(sign * (gen.ProbeVolts(t0 + mid + 0.25e-3) - gen.ProbeVolts(t0 + mid - 0.25e-3)), 0)
                << "sloped upwards";
            // The burn ends with a drop: the ringing's first swing goes down.
            EXPECT_LT(sign * gen.ProbeVolts(t0 + burnMs * 1e-3 + 4e-6), -0.7 * burnKv * 1000) << n;
            EXPECT_LT(std::abs(gen.ProbeVolts(t0 + 0.9 * interval)), 5) << "quiet before the next";
        }
    }
    EXPECT_EQ(SignalGenerator(s, 5).PeriodSeconds(), 0.0) << "a run of dropped firings does not repeat";
    // -1 turns the single run of drops off. Every seventh firing is still dropped, so with six
    // cylinders the pattern repeats after 42 firings; the lists of 6, 3 and 2 values fit into
    // that.
    g.dropFirst = -1;
    EXPECT_NEAR(SignalGenerator(s, 5).PeriodSeconds(), 42 * interval, 1e-12);

    // A pick-up on cylinder 1's lead, with a flat burn line and no ringing.
    g.cylinder = 1;
    g.burnSlope = 0;
    g.ringing = 0;
    g.polarity = 1;
    SignalGenerator pickup(s, 5);
    EXPECT_NEAR(pickup.ProbeVolts(g.FiringTime(3) + 10e-6), 12000, 1);
    // Firing 4 is cylinder 2's with 9 kV, of which the pick-up on the other lead sees a tenth.
    EXPECT_NEAR(pickup.ProbeVolts(g.FiringTime(4) + 10e-6), 900, 1) << "other cylinders at 10 %";
    EXPECT_NEAR(pickup.ProbeVolts(g.FiringTime(3) + 0.3e-3), 2000, 1) << "flat";
    EXPECT_NEAR(pickup.ProbeVolts(g.FiringTime(3) + 1.0e-3), 2000, 1) << "flat";
    EXPECT_EQ(pickup.ProbeVolts(g.FiringTime(3) + 1.3e-3), 0.0) << "no ringing";
}

TEST(SignalGenerator, VoltsToCodesAndBackWithTheProgramsFormulas) {
    const CalibrationEntry cals[] = {{12, 3052}, {-30, 2900}, {0, 10000}};
    const double volts[] = {0.0, 1.234, -2.5, 9.0, -9.5, 0.0001, -0.0001, 0.6};
    for (const CalibrationEntry& cal : cals) {
        // The highest voltage the converter can show, ignoring the offset: about 9.996 V at
        // multiplier 3052 and 9.498 V at 2900. -9.5 V is therefore left out for the latter, as it
        // would be limited and not come back.
        const double full = 2047 * 16 * cal.multiplier * 1e-7;
        // Goes through the voltages in pairs because three bytes always carry two samples.
        for (size_t i = 0; i + 1 < std::size(volts); i += 2) {
            const double a = volts[i], b = volts[i + 1];
            uint8_t raw[3];
            PackAnalog12(SampleFromVolts(a, cal), SampleFromVolts(b, cal), raw);
            const auto samples = Unpack12(std::vector<uint8_t>(raw, raw + 3));
            for (int j = 0; j < 2; ++j) {
                const double v = j ? b : a;
                if (std::abs(v) >= full) continue;
                EXPECT_NEAR(ProgramVolts(samples[j], cal), v, HalfCode(cal) + 1e-12)
                    << v << " V, multiplier " << cal.multiplier;
            }
        }
    }
    // Beyond the converter's range the codes stop at -2048 and 2047.
    const CalibrationEntry cal{0, 3052};
    EXPECT_EQ(SampleFromVolts(50.0, cal), 2047 * 16);
    EXPECT_EQ(SampleFromVolts(-50.0, cal), -2048 * 16);
    // A multiplier of 0 must give the sample 0 and not a division by zero.
    EXPECT_EQ(SampleFromVolts(1.0, CalibrationEntry{0, 0}), 0);
    EXPECT_EQ(SampleFromVolts(1.0, cal) & 0x0F, 0);
}

TEST(SimConfig, ReadFromSettings) {
    MemorySettingsStore store;
    store.ParseIni(R"(
[Simulator]
Present=0
Firmware=1.7
Fast=1
FastChunk=4096
Seed=42
In1_Signal=Square
In1_Amplitude=2.5
In1_Frequency=50
In1_Duty=1.7
In1_Phase=90
In2_Signal=ignition
In2_Cylinders=6
In2_Rpm=3000
In2_Polarity=-3
In2_HoldUs=15
In2_BurnSlope=0
In2_Ringing=0.5
In2_FiringKvList=12, 9.5,1e1
In2_BurnKvList=2;3
In2_DropEvery=9
In2_DropFirst=100
In2_DropCount=3
In2_StartDegrees=-150
In3_Signal=bogus
In3_Divider=-5
Cal8_Offset=-20
Cal8_Multiplier=2999
LogicFrequency=2000
LogicPattern=constant
LogicValue=0xA5
Logic3_Signal=random
Logic7_Signal=square
Logic7_Frequency=5
LosePacketEvery=100
LosePacketCount=3
GapAtPacket=5000000000
GapSize=130
FailAfterBytes=1e6
EndAfterBytes=12345
Unplug=1
RingLengthReply=0
)");
    // The section is asked for in lower case although the text has it with a capital: the case of
    // its name does not matter.
    const SimConfig c = SimConfigFromSettings(store, "simulator");
    EXPECT_FALSE(c.present);
    EXPECT_EQ(c.FirmwareVersion(), 17);
    EXPECT_EQ(c.Generation(), 1);
    EXPECT_EQ(c.IdentificationText(), "Tarvex USB Oscilloscope V 1.7");
    EXPECT_TRUE(c.fast);
    EXPECT_EQ(c.fastChunk, 4096u);
    EXPECT_EQ(c.seed, 42u);

    EXPECT_EQ(c.inputs[0].kind, SignalKind::Square);
    EXPECT_EQ(c.inputs[0].amplitude, 2.5);
    EXPECT_EQ(c.inputs[0].frequency, 50.0);
    EXPECT_EQ(c.inputs[0].duty, 1.0) << "limited to 0..1";
    EXPECT_EQ(c.inputs[0].phase, 90.0);
    EXPECT_EQ(c.inputs[1].kind, SignalKind::Ignition);
    EXPECT_EQ(c.inputs[1].ignition.cylinders, 6);
    EXPECT_EQ(c.inputs[1].ignition.rpm, 3000.0);
    EXPECT_EQ(c.inputs[1].divider, 10000.0) << "pick-up divider unless given";
    const IgnitionSpec& g = c.inputs[1].ignition;
    // Only the sign of the polarity counts, so -3 becomes -1.
    EXPECT_EQ(g.polarity, -1);
    EXPECT_EQ(g.holdUs, 15.0);
    EXPECT_EQ(g.riseUs, IgnitionSpec().riseUs);
    EXPECT_EQ(g.burnSlope, 0.0);
    EXPECT_EQ(g.ringing, 0.5);
    EXPECT_EQ(g.firingKvList, (std::vector<double>{12, 9.5, 10}));
    EXPECT_TRUE(g.burnKvList.empty()) << "a list with anything but numbers keeps the default";
    EXPECT_EQ(g.dropEvery, 9);
    EXPECT_EQ(g.dropFirst, 100);
    EXPECT_EQ(g.dropCount, 3);
    EXPECT_EQ(g.startDegrees, -150.0);
    EXPECT_EQ(g.CylinderOf(0), 5) << "-150 degrees is 570: cylinder 6 of 6 fires next, at 600";
    EXPECT_EQ(c.inputs[2].kind, DefaultSimInputs()[2].kind) << "unknown kind keeps the default";
    // A divider below zero is not used; a plain input falls back to 1.
    EXPECT_EQ(c.inputs[2].divider, 1.0);
    EXPECT_EQ(c.calibration[7].zeroOffset, -20);
    EXPECT_EQ(c.calibration[7].multiplier, 2999);
    EXPECT_EQ(c.calibration[0].multiplier, DefaultSimCalibration()[0].multiplier);

    for (int i = 0; i < 8; ++i) {
        const LogicLineSpec& l = c.logic[i];
        const LogicKind kind = i == 3 ? LogicKind::Random
                               : i == 7 ? LogicKind::Square
                                        : LogicKind::Constant;
        EXPECT_EQ(l.kind, kind) << i;
        if (kind == LogicKind::Constant) {
            EXPECT_EQ(l.level, (0xA5 >> i) & 1) << i;
        }
    }
    EXPECT_EQ(c.logic[7].frequency, 5.0);
    EXPECT_EQ(c.logic[1].frequency, 1000.0) << "LogicFrequency / 2";

    EXPECT_EQ(c.faults.losePacketEvery, 100u);
    EXPECT_EQ(c.faults.losePacketCount, 3u);
    // More than 32 bits can hold, so packet numbers have to be read as 64-bit values.
    EXPECT_EQ(c.faults.gapAtPacket, 5000000000);
    EXPECT_EQ(c.faults.gapSize, 130u);
    EXPECT_EQ(c.faults.failAfterBytes, 1000000);
    EXPECT_EQ(c.faults.endAfterBytes, 12345);
    // -1 means the fault is off. Zero cannot serve for that, since a threshold or a reply of 0 is
    // a setting of its own.
    EXPECT_EQ(c.faults.stallAfterBytes, -1);
    EXPECT_TRUE(c.faults.unplug);
    EXPECT_FALSE(c.faults.shortStartReply);
    EXPECT_EQ(c.faults.ringLengthReply, 0);

    // A section that the settings do not have gives the plain defaults: present, firmware 2.0 and
    // no false ring length.
    const SimConfig d = SimConfigFromSettings(store, "Other");
    EXPECT_TRUE(d.present);
    EXPECT_EQ(d.FirmwareVersion(), 20);
    EXPECT_EQ(d.IdentificationText(), "Tarvex USB Oscilloscope V 2.0");
    EXPECT_EQ(d.faults.ringLengthReply, -1);
}

// ------------------------------------------------------------- default port

class ScopedEnv {
public:
    // Sets the variable, or removes it when `value` is null, until the end of the scope. The old
    // value is copied because setenv may make the pointer from getenv invalid. `name` is kept as a
    // pointer and must outlive the object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    // Tells a variable that was not set from one that was set but empty, so the destructor
    // restores exactly what was there.
    bool had_ = false;
};

// Joins the odd bytes of the reply, where the characters are. The port must be open; a refused
// request gives an empty string.
std::string IdentificationOf(DriverPort& port) {
    uint8_t index = 2, out[256];
    uint32_t bytes = 0;
    if (!port.Control(IOCTL_SCOPE_GET_STRING, &index, 1, out, 256, &bytes, nullptr)) return {};
    std::string text;
    for (uint32_t i = 0; i < bytes / 2; ++i) text += char(out[2 * i + 1]);
    return text;
}

TEST(DefaultDriverPort, ChoosesTheInstrument) {
    const std::string path = testing::TempDir() + "tarvex_sim_test.ini";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("[Simulator]\nFirmware=1.7\n", f);
        std::fclose(f);
    }
    MemorySettingsStore profile;
    profile.WriteString("Simulator", "Identification", "From the profile V 2.0");
    MemorySettingsStore absentProfile;
    absentProfile.WriteString("Simulator", "Present", "0");

    // TARVEX_DEVICE "none" wins over everything, even a simulator file. A file named by TARVEX_SIM
    // comes before the profile, and one that cannot be read means no instrument, not a return to
    // the profile. With nothing set, the default simulator answers.
    struct Case {
        const char* device;
        const char* simFile;
        const SettingsStore* profile;
        std::string identification; // empty: no instrument
    } cases[] = {
        {"none", nullptr, &profile, ""},
        {"none", path.c_str(), nullptr, ""},
        {nullptr, nullptr, nullptr, "Tarvex USB Oscilloscope V 2.0"},
        {"sim", "", &profile, "From the profile V 2.0"},
        {"sim", nullptr, &absentProfile, ""},
        {nullptr, path.c_str(), &profile, "Tarvex USB Oscilloscope V 1.7"},
        {nullptr, "/nonexistent/tarvex-sim.ini", &profile, ""},
    };
    for (const Case& c : cases) {
        // The variables have to be in place before the port is created; they are restored at the
        // end of each round, so no case sees those of the one before.
        ScopedEnv device("TARVEX_DEVICE", c.device);
        ScopedEnv sim("TARVEX_SIM", c.simFile);
        auto port = CreateDefaultDriverPort(c.profile);
        // There is a port object even when no instrument was chosen; its absence shows only when
        // Open() fails.
        ASSERT_NE(port, nullptr);
        const bool present = !c.identification.empty();
        ASSERT_EQ(port->Open(), present) << (c.device ? c.device : "-") << " "
                                         << (c.simFile ? c.simFile : "-");
        if (present) {
            EXPECT_EQ(IdentificationOf(*port), c.identification);
        }
    }
    std::remove(path.c_str());
}

} // namespace
} // namespace tarvex
