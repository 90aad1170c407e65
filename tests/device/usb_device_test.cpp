// The device link over a scripted driver: identification, start and stop,
// and the reader thread's plain, packet and recording modes.
#include <gtest/gtest.h>

#include <numeric>

#include "device/UsbDevice.h"
#include "support/FakePort.h"

using namespace tarvex;
using namespace tarvex::test;

namespace {

// One identification text with the results expected from it. The firmware mark is the version
// without its point, so "1.7" gives 17, and a generation of 0 means that no version could be read.
// With -1 the firmware check is skipped.
struct IdentCase {
    const char* text;
    int generation;
    int firmware; // -1: unchanged mark
};

// The port, the sink and the notice belong to the fixture, while a device from Make() is local to
// the test body. The device therefore goes first, and its reader thread cannot outlive the objects
// it reports to.
class DeviceFixture : public ::testing::Test {
protected:
    FakePort port;
    RecordingSink sink;
    RecordingNotice notice;
    // The 0xEE fill marks bytes the reader never wrote, so a test can see where copying stopped.
    std::vector<uint8_t> dest = std::vector<uint8_t>(LIVE_WINDOW_BYTES + 4096, 0xEE);

    std::unique_ptr<CUsbDevice> Make() {
        return std::make_unique<CUsbDevice>(port, &sink, &sink, &notice);
    }
    // Bytes step by 7 modulo 256, so seed 3 gives 3, 10, 17. As 7 is odd, a value comes back only
    // after 256 bytes, and a copy shifted by less than that shows up.
    std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
        return v;
    }
};

} // namespace

TEST_F(DeviceFixture, IdentificationTexts) {
    const IdentCase cases[] = {
        {"Scope V 2.0", 2, 20},
        {"Scope V 1.7", 1, 17},
        {"Scope V 3.1 rev", 1, 31},
        {"Scope without version", 0, -1},
        {"Scope V ", 0, -1},     // nothing after " V "
        {"Scope V 20", 0, -1},   // no point
        {"Scope V 2.", 0, -1},   // point is the last character
    };
    for (const auto& c : cases) {
        port.identification = c.text;
        // A new device for each text keeps the result of one case from standing in for the next.
        // The text must be set first, because the constructor already reads the identification.
        auto dev = Make();
        EXPECT_EQ(dev->ReadIdentification(), c.generation) << c.text;
        EXPECT_EQ(dev->Identification(), c.text) << c.text;
        if (c.firmware >= 0) {
            EXPECT_EQ(dev->FirmwareVersion(), c.firmware) << c.text;
        }
        EXPECT_FALSE(port.isOpen) << "identification closes what it opened";
    }
}

TEST_F(DeviceFixture, AbsentInstrumentKeepsIdentification) {
    port.identification = "Scope V 2.0";
    auto dev = Make();
    ASSERT_EQ(dev->Identification(), "Scope V 2.0");
    // The instrument goes away only after a good read. The failed read returns 0 but must leave
    // the text from the constructor in place.
    port.present = false;
    EXPECT_EQ(dev->ReadIdentification(), 0);
    EXPECT_EQ(dev->Identification(), "Scope V 2.0");
}

TEST_F(DeviceFixture, CalibrationBlockIsReadWithIdentification) {
    // input 3: offset -5, multiplier 3052
    port.calibration[12] = 0xFB;
    // Each input takes four bytes, so input 3 starts at byte 12: a signed offset, then the
    // multiplier, both low byte first. 0xFB, 0xFF is 0xFFFB, or -5, and 3052 is 0x0BEC, stored as
    // 0xEC, 0x0B.
    port.calibration[13] = 0xFF;
    port.calibration[14] = 3052 & 0xFF;
    port.calibration[15] = 3052 >> 8;
    auto dev = Make();
    EXPECT_EQ(dev->DefaultZeroOffset(3), -5);
    EXPECT_EQ(dev->DefaultMultiplier(3), 3052);
    EXPECT_TRUE(dev->IdentificationComplete());

    // A block cut short is not taken as factory values: the last whole one stays.
    port.calibration.fill(0x11);
    // Sixteen bytes still cover input 3 (bytes 12 to 15). A device that used the part it received
    // would report 0x1111, which is 4369, as the multiplier instead of 3052.
    port.calibrationReplyBytes = 16;
    dev->ReadIdentification();
    EXPECT_FALSE(dev->IdentificationComplete());
    EXPECT_EQ(dev->DefaultMultiplier(3), 3052);
    EXPECT_EQ(dev->DefaultMultiplier(0), 0);
}

TEST_F(DeviceFixture, ConfigurationBlocks) {
    auto dev = Make();
    ASSERT_TRUE(dev->Open());
    const uint8_t inputs[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    ASSERT_TRUE(dev->ConfigureAnalog(3, inputs, 0x1234));
    // Byte 1 is the channel count. The inputs follow two to a byte, the earlier one in the low
    // half, so 1, 2 becomes 0x21. The last two bytes hold 0x1234 low byte first.
    EXPECT_EQ(port.configs.back(), (std::array<uint8_t, 8>{1, 3, 0x21, 0x43, 0x65, 0x07, 0x34, 0x12}));
    EXPECT_EQ(dev->analogMode.load(), 1);
    const uint8_t reassigned[8] = {7, 6, 5, 4, 3, 2, 1, 0};
    ASSERT_TRUE(dev->ReassignInputs(reassigned));
    // This block has no channel count, so the packed inputs begin at byte 1. Bytes 5 to 7 still
    // hold 0x07, 0x34, 0x12 from the analog block, which makes the expected values depend on the
    // order of the calls in this test.
    EXPECT_EQ(port.configs.back(), (std::array<uint8_t, 8>{2, 0x67, 0x45, 0x23, 0x01, 0x07, 0x34, 0x12}));
    EXPECT_EQ(dev->analogMode.load(), 1);
    ASSERT_TRUE(dev->ConfigureDigital(4, 200));
    // Byte 1 is 0 for 4 channels and 1 for 8, and bytes 2 and 3 hold the second argument low byte
    // first. The rest is left over from the two blocks before.
    EXPECT_EQ(port.configs.back(), (std::array<uint8_t, 8>{3, 0, 200, 0, 0x01, 0x07, 0x34, 0x12}));
    EXPECT_EQ(dev->analogMode.load(), 0);
    ASSERT_TRUE(dev->ConfigureDigital(8, 0x0102));
    EXPECT_EQ(port.configs.back()[1], 1);
    EXPECT_EQ(port.configs.back()[2], 2);
    EXPECT_EQ(port.configs.back()[3], 1);
}

TEST_F(DeviceFixture, StartFailures) {
    struct Case {
        const char* what;
        bool present;
        bool failConfigure;
        uint32_t replyBytes;
        int64_t ringLength;
        std::vector<unsigned> messages;
    };
    // Only the first two failures put up a message; the other three just make Start return false.
    // The last two rows lie one step outside the accepted ring lengths, 1 to RING_REQUEST_BYTES.
    const Case cases[] = {
        {"absent", false, false, STREAM_REQUEST_BYTES, -1, {IDS_CANNOT_OPEN_DEVICE}},
        {"no response", true, true, STREAM_REQUEST_BYTES, -1, {IDS_DEVICE_NO_RESPONSE}},
        {"short reply", true, false, STREAM_REQUEST_BYTES - 1, -1, {}},
        {"ring length 0", true, false, STREAM_REQUEST_BYTES, 0, {}},
        {"ring length too large", true, false, STREAM_REQUEST_BYTES, RING_REQUEST_BYTES + 1, {}},
    };
    for (const auto& c : cases) {
        // Port and notice are made anew for each case, so message ids do not add up from row to
        // row.
        FakePort p;
        p.present = c.present;
        p.failConfigure = c.failConfigure;
        p.startReplyBytes = c.replyBytes;
        p.ringLengthReply = c.ringLength;
        RecordingNotice n;
        CUsbDevice dev(p, &sink, &sink, &n);
        EXPECT_FALSE(dev.Start(dest.data(), uint32_t(dest.size()), 100)) << c.what;
        EXPECT_EQ(n.ids, c.messages) << c.what;
        // A failed Start must leave nothing behind: the port is closed again even where it had
        // been opened before the failure.
        EXPECT_FALSE(p.isOpen) << c.what;
        EXPECT_FALSE(dev.running.load()) << c.what;
    }
}

TEST_F(DeviceFixture, StartStopSequence) {
    auto dev = Make();
    // Stop on a device that never started sends nothing.
    dev->Stop();
    EXPECT_TRUE(port.configs.empty());

    ASSERT_TRUE(dev->Start(dest.data(), uint32_t(dest.size()), 1234));
    EXPECT_TRUE(port.isOpen);
    EXPECT_EQ(port.quantum, 1234u);
    // The driver writes straight into the ring the device owns, so the port must have been given
    // that very address.
    EXPECT_EQ(port.ring, dev->ring.get());
    ASSERT_EQ(port.configs.size(), 1u);
    EXPECT_EQ(port.configs[0][0], 0) << "idle block before the stream registration";
    // A second start while running touches nothing.
    const int opens = port.opens;
    // The different quantum would show if the second call reached the driver. It still returns
    // true, since the device is running.
    EXPECT_TRUE(dev->Start(dest.data(), uint32_t(dest.size()), 1));
    EXPECT_EQ(port.opens, opens);
    EXPECT_EQ(port.configs.size(), 1u);

    dev->Stop();
    EXPECT_FALSE(port.isOpen);
    EXPECT_EQ(port.aborts, 1);
    // Stop sends the idle block as the last configuration, aborts the pending transfer once,
    // closes the port and joins the reader.
    EXPECT_EQ(port.configs.back()[0], 0);
    EXPECT_FALSE(dev->readerThread.joinable());
    EXPECT_TRUE(sink.FailureNotes().empty()) << "a stop by the user reports nothing";
}

TEST_F(DeviceFixture, PlainLiveCopiesAcrossTheRingWrap) {
    port.ringLengthReply = 1000;
    auto dev = Make();
    ASSERT_TRUE(dev->Start(dest.data(), uint32_t(dest.size()), 100));
    auto a = Pattern(900, 3);
    auto b = Pattern(300, 50); // wraps in the ring
    port.Write(a);
    // The reader must have taken the first 900 bytes before more are written. Both writes together
    // are 1200 bytes, and in a ring of 1000 the second would overwrite 200 bytes not yet read.
    ASSERT_TRUE(sink.WaitArrivals(1));
    port.Write(b);
    ASSERT_TRUE(sink.WaitArrivals(2));
    // The second write puts 100 bytes at the end of the ring and 200 at its start. The destination
    // does not wrap with it: the bytes lie in one run and the position counts on to 1200.
    EXPECT_EQ(sink.LastPosition(), 1200u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), dest.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), dest.begin() + 900));
    EXPECT_EQ(dest[1200], 0xEE);
    dev->Stop();
}

TEST_F(DeviceFixture, PacketModeFillsLostPacketsAndKeepsPartialPackets) {
    // This text is what selects packet mode. RecordingEnds sends an analog configuration too, but
    // without this text, and its bytes arrive plain. It has to be set before Make(), where the
    // device reads it.
    port.identification = "Scope V 1.7";
    port.ringLengthReply = 64 * 100;
    auto dev = Make();
    ASSERT_TRUE(dev->Start(dest.data(), uint32_t(dest.size()), 100));
    const uint8_t inputs[8] = {};
    ASSERT_TRUE(dev->ConfigureAnalog(1, inputs, 2));

    std::vector<uint8_t> stream;
    // Counter 2 is left out on purpose. A packet is 64 bytes, a counter and 63 bytes of data, and
    // only the data reaches the destination.
    for (auto [counter, fill] : {std::pair{0, 0x11}, {1, 0x22}, {3, 0x33}}) {
        auto p = Packet(uint8_t(counter), uint8_t(fill));
        stream.insert(stream.end(), p.begin(), p.end());
    }
    auto p4 = Packet(4, 0x44);
    // Three packets and 30 bytes of the fourth: only whole packets move.
    std::vector<uint8_t> first(stream);
    first.insert(first.end(), p4.begin(), p4.begin() + 30);
    port.Write(first);
    ASSERT_TRUE(sink.WaitArrivals(1));
    // Three packets arrived and one was lost, which makes 4 x 63 = 252 bytes. The 30 bytes of the
    // fourth packet wait in the ring until the other 34 complete it.
    EXPECT_EQ(sink.LastPosition(), 4u * 63);
    EXPECT_EQ(dev->lostPackets.load(), 1);
    port.Write(p4.data() + 30, 34);
    ASSERT_TRUE(sink.WaitArrivals(2));
    EXPECT_EQ(sink.LastPosition(), 5u * 63);

    // The zeros stand in the place of the lost packet, so later samples keep their position in
    // time.
    const uint8_t expected[] = {0x11, 0x22, 0x00, 0x33, 0x44};
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 63; ++i) ASSERT_EQ(dest[k * 63 + i], expected[k]) << k << " " << i;
    dev->Stop();
}

TEST_F(DeviceFixture, PacketCounterWrapsWithoutLoss) {
    port.identification = "Scope V 1.7";
    port.ringLengthReply = 64 * 1000;
    auto dev = Make();
    ASSERT_TRUE(dev->Start(dest.data(), uint32_t(dest.size()), 100));
    const uint8_t inputs[8] = {};
    ASSERT_TRUE(dev->ConfigureAnalog(1, inputs, 2));
    std::vector<uint8_t> stream;
    // The counter is one byte, so packet 256 carries 0 again after 255. That step must count as a
    // gap of 1 and not as lost packets.
    for (int i = 0; i < 300; ++i) {
        auto p = Packet(uint8_t(i & 0xFF), uint8_t(i));
        stream.insert(stream.end(), p.begin(), p.end());
    }
    port.Write(stream);
    ASSERT_TRUE(sink.WaitArrivals(1));
    EXPECT_EQ(dev->lostPackets.load(), 0);
    EXPECT_EQ(sink.LastPosition(), 300u * 63);
    dev->Stop();
}

TEST_F(DeviceFixture, CounterGapsEndTheStream) {
    struct Case {
        const char* what;
        bool recording;
        int gap;
        std::vector<RecordingSink::Note> notes;
    };
    // A jump from counter 0 to the gap value means gap - 1 lost packets. With gap 100 the
    // recording holds 1 + 99 + 1 = 101 packets. With gap 101 it ends after the first packet, at
    // 63, before any filling.
    const Case cases[] = {
        {"live gap 127 is accepted", false, 127, {}},
        {"live gap 128", false, 128,
         {{false, 2, NOTIFY_TRANSFER_ERROR}, {false, 2, NOTIFY_STREAM_ENDED}}},
        {"recording gap 100 is accepted", true, 100, {{true, 1, 101 * 63}}}, // code 1 at the stop
        {"recording gap 101", true, 101,
         {{true, 1, 63}, {false, 2, NOTIFY_LOST_PACKETS}, {false, 2, NOTIFY_STREAM_ENDED}}},
    };
    for (const auto& c : cases) {
        FakePort p;
        p.identification = "Scope V 1.7";
        p.ringLengthReply = 64 * 100;
        RecordingSink s;
        std::vector<uint8_t> buf(LIVE_WINDOW_BYTES + 1000000);
        CUsbDevice dev(p, &s, &s, nullptr);
        ASSERT_TRUE(dev.Start(buf.data(), uint32_t(buf.size()), 100));
        const uint8_t inputs[8] = {};
        dev.ConfigureAnalog(1, inputs, 2);
        if (c.recording) dev.recording = 1;
        p.Write(Packet(0, 1));
        // Waiting here keeps the two packets in separate arrivals. Taken together they would count
        // as one, and the wait for two would fail.
        ASSERT_TRUE(s.WaitArrivals(1)) << c.what;
        p.Write(Packet(uint8_t(c.gap), 2));
        if (c.notes.empty() || c.notes.back().code == FRAME_RECORD_END) {
            ASSERT_TRUE(s.WaitArrivals(2)) << c.what;
            EXPECT_EQ(dev.lostPackets.load(), c.gap - 1) << c.what;
        } else {
            // While recording, the first packet also brings a progress note. WaitNotes counts it
            // but FailureNotes leaves it out, hence the one extra.
            ASSERT_TRUE(s.WaitNotes(c.notes.size() + (c.recording ? 1 : 0))) << c.what;
        }
        dev.Stop();
        EXPECT_EQ(s.FailureNotes(), c.notes) << c.what;
    }
}

TEST_F(DeviceFixture, RecordingEnds) {
    struct Case {
        const char* what;
        bool circular;
        uint8_t channels;   // analog channel count in the configuration
        uint32_t destSize;
        uint32_t live;      // bytes streamed before the record flag
        uint32_t recorded;  // bytes streamed while recording
        uint32_t finalPos;  // code 1 position (circular: after the stop)
        uint32_t wrapAt;    // where the circular wrap happened (0: none)
    };
    // The bytes streamed before the record flag stay at the front of the buffer and count towards
    // its size: 300 + 2900 = 3200 overfills 3000 by 200. With three channels a frame group is 6
    // samples, or 9 bytes, so a buffer of 3001 wraps at 333 x 9 = 2997.
    const Case cases[] = {
        {"plain, exactly full", false, 1, 3000, 300, 2700, 3000, 0},
        {"plain, overfull", false, 1, 3000, 300, 2900, 3000, 0},
        {"circular continues at the start", true, 2, 3000, 300, 2900, 200, 3000},
        {"circular wraps at whole frame groups", true, 3, 3001, 297, 2900, 3197 - 2997, 2997},
    };
    for (const auto& c : cases) {
        FakePort p;
        p.ringLengthReply = 10000;
        RecordingSink s;
        std::vector<uint8_t> buf(c.destSize, 0xEE);
        CUsbDevice dev(p, &s, &s, nullptr);
        ASSERT_TRUE(dev.Start(buf.data(), c.destSize, 100));
        const uint8_t inputs[8] = {};
        dev.ConfigureAnalog(c.channels, inputs, 2);
        dev.circular = c.circular ? 1 : 0;
        std::vector<uint8_t> stream(c.live + c.recorded);
        std::iota(stream.begin(), stream.end(), uint8_t(0));
        // The i / 256 term shifts the pattern in each block of 256 bytes: byte 0 is 0 and byte 256
        // is 1. A copy displaced by exactly 256 bytes would go unnoticed without it.
        for (size_t i = 0; i < stream.size(); ++i) stream[i] = uint8_t(i * 13 + i / 256);
        p.Write(stream.data(), c.live);
        // The live bytes must be taken before the record flag is set, or they would arrive as part
        // of the recording.
        ASSERT_TRUE(s.WaitArrivals(1)) << c.what;
        dev.recording = 1;
        p.Write(stream.data() + c.live, c.recorded);
        if (c.circular) {
            ASSERT_TRUE(s.WaitArrivals(2)) << c.what;
            EXPECT_EQ(dev.rawWrap.load(), c.wrapAt) << c.what;
            dev.Stop(); // the user stops a circular recording
        } else {
            // A plain recording ends by itself when the buffer is full, with the record end first
            // and the end of the stream second. Stop must come after this wait, or it could cut
            // the recording short.
            ASSERT_TRUE(s.WaitNotes(2)) << c.what;
            dev.Stop();
        }
        auto notes = s.FailureNotes();
        ASSERT_FALSE(notes.empty()) << c.what;
        EXPECT_EQ(notes[0], (RecordingSink::Note{true, 1, int64_t(c.finalPos)})) << c.what;
        if (!c.circular) {
            ASSERT_EQ(notes.size(), 2u) << c.what;
            EXPECT_EQ(notes[1], (RecordingSink::Note{false, 2, NOTIFY_STREAM_ENDED})) << c.what;
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), stream.begin())) << c.what;
        } else {
            EXPECT_EQ(notes.size(), 1u) << c.what;
            // After the wrap the start of the buffer holds the stream bytes
            // that followed the wrap point, in step with the frame groups.
            for (uint32_t i = 0; i < c.finalPos; ++i)
                ASSERT_EQ(buf[i], stream[c.wrapAt + i]) << c.what << " at " << i;
            // An odd channel count needs two frames to fill whole bytes, because two 12-bit
            // samples share three. Two channels give groups of 3 bytes, three channels groups of
            // 9.
            EXPECT_EQ(c.wrapAt % ((c.channels % 2 ? 2 * c.channels : c.channels) * 3 / 2), 0u);
        }
        EXPECT_EQ(dev.recording.load(), 0) << c.what;
    }
}

TEST_F(DeviceFixture, RecordingProgressIsReported) {
    port.ringLengthReply = 10000;
    auto dev = Make();
    ASSERT_TRUE(dev->Start(dest.data(), uint32_t(dest.size()), 100));
    dev->recording = 1;
    port.Write(Pattern(500));
    ASSERT_TRUE(sink.WaitArrivals(1));
    auto notes = sink.Notes();
    ASSERT_EQ(notes.size(), 1u);
    // Code 3 reports the position reached while the recording goes on. The stop then adds code 1
    // with the same position, as nothing more arrived.
    EXPECT_EQ(notes[0], (RecordingSink::Note{true, 3, 500}));
    dev->Stop();
    EXPECT_EQ(sink.Notes().back(), (RecordingSink::Note{true, 1, 500}));
}

TEST_F(DeviceFixture, FailureMarkEndsAfterTenWakeUps) {
    auto dev = Make();
    ASSERT_TRUE(dev->Start(dest.data(), uint32_t(dest.size()), 100));
    port.Write(Pattern(100));
    ASSERT_TRUE(sink.WaitArrivals(1));
    // The mark is set only after the first arrival was handled, so that wake-up does not count
    // towards the ten.
    port.overlapped->offsetHigh.store(1, std::memory_order_release);
    // The event resets itself: each write waits until the reader took the
    // previous one, or two writes would make a single wake-up.
    for (int i = 0; i < 9; ++i) {
        port.Write(Pattern(10));
        ASSERT_TRUE(port.overlapped->event->WaitCleared(std::chrono::milliseconds(kWaitMs))) << i;
    }
    EXPECT_TRUE(sink.Notes().empty()) << "nine marked wake-ups keep the stream";
    port.Write(Pattern(10));
    ASSERT_TRUE(sink.WaitNotes(2));
    dev->Stop();
    EXPECT_EQ(sink.FailureNotes(), (std::vector<RecordingSink::Note>{
                                       {false, 2, NOTIFY_TRANSFER_ERROR}, {false, 2, NOTIFY_STREAM_ENDED}}));
}

TEST_F(DeviceFixture, SilentStreamEndsOnItsOwn) {
    auto dev = Make();
    ASSERT_TRUE(dev->Start(dest.data(), uint32_t(dest.size()), 100));
    // The wait has to come before Stop: a stop by the user reports nothing, so this note can only
    // come from the reader itself.
    ASSERT_TRUE(sink.WaitNotes(1));
    EXPECT_EQ(sink.FailureNotes(), (std::vector<RecordingSink::Note>{{false, 2, NOTIFY_STREAM_ENDED}}));
    dev->Stop();
}

TEST_F(DeviceFixture, LostPacketsThatNoLongerFitEndAPlainRecordingBeforeThem) {
    struct Case {
        const char* what;
        uint32_t destSize;
        uint8_t lastCounter; // after packets 0 and 1
        uint32_t finalPos;
    };
    // In the first row counter 2 is lost and its 63 zeros do not fit in the 30 bytes left, so the
    // recording ends at 126. In the second row 2 and 3 are lost: the zeros for 2 fill 126 to 188,
    // 20 bytes remain, and the end is 189.
    const Case cases[] = {
        {"the zeros of one lost packet do not fit", 2 * 63 + 30, 3, 2 * 63},
        {"the first lost packet fits, the second does not", 3 * 63 + 20, 4, 3 * 63},
    };
    for (const auto& c : cases) {
        FakePort p;
        p.identification = "Scope V 1.7";
        p.ringLengthReply = 64 * 100;
        RecordingSink s;
        std::vector<uint8_t> buf(c.destSize, 0xEE);
        CUsbDevice dev(p, &s, &s, nullptr);
        ASSERT_TRUE(dev.Start(buf.data(), c.destSize, 100));
        const uint8_t inputs[8] = {};
        dev.ConfigureAnalog(1, inputs, 2);
        // The flag is set before any data, so the recording starts at byte 0 and the positions
        // count whole packets from there.
        dev.recording = 1;
        std::vector<uint8_t> stream;
        for (auto [counter, fill] : {std::pair<uint8_t, uint8_t>{0, 0x11}, {1, 0x22}, {c.lastCounter, 0x33}}) {
            auto packet = Packet(counter, fill);
            stream.insert(stream.end(), packet.begin(), packet.end());
        }
        p.Write(stream);
        ASSERT_TRUE(s.WaitNotes(2)) << c.what;
        dev.Stop();
        const auto notes = s.FailureNotes();
        ASSERT_FALSE(notes.empty()) << c.what;
        EXPECT_EQ(notes[0], (RecordingSink::Note{true, FRAME_RECORD_END, int64_t(c.finalPos)})) << c.what;
        for (uint32_t i = 0; i < c.destSize; ++i) {
            // Each byte is checked, also those past the end: the room left over must still hold
            // 0xEE, with no part of a packet's zeros in it. In the first row the range of zeros is
            // empty.
            const uint8_t expected = i < 63 ? 0x11 : i < 126 ? 0x22 : i < c.finalPos ? 0x00 : 0xEE;
            ASSERT_EQ(buf[i], expected) << c.what << " at " << i;
        }
    }
}
