// Wave-file records as bytes, and the document operations on real files in a
// temporary folder: open checks, finishing a recording, bookmarks, saving.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "acquisition/RunControl.h"
#include "platform/Settings.h"
#include "storage/WaveDocument.h"
#include "storage/PackedFile.h"
#include "storage/WaveInfo.h"
#include "support/FakePort.h"
#include "support/ScriptedUi.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"

using namespace tarvex;

namespace {

// A missing file reads as an empty vector, just like an empty one, so checks that depend on the
// file existing compare a size or content or call stat.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole file. The stream is flushed and closed on return, so the next open sees every
// byte. A failed write is not reported here.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A plain wave file: header, n channel records, data, optional tail.
std::vector<uint8_t> PlainFile(uint32_t n, const std::vector<uint8_t>& data, int format = 1,
                               uint32_t rate = 1000, const std::vector<uint8_t>& tail = {}) {
    // The channels byte holds two values: the low four bits are the channel count, the high four
    // the time-base index. With n = 2 it is 0x32, so two channels and index 3.
    MwfHeader h;
    h.dataSize = uint32_t(data.size());
    h.format = uint8_t(format | 0x80);
    h.sampleRate = rate;
    h.channels = uint8_t(n | (3 << 4));
    // HeadBytes depends on the channel count, so channels has to be set before this line. Two
    // channels give 12 + 2 * 88 = 188 bytes, the data offset that many tests below use as a plain
    // number.
    std::vector<uint8_t> out(h.HeadBytes());
    EncodeHeader(h, out.data());
    for (uint32_t i = 0; i < n; ++i) {
        MwfChannelRecord r;
        r.SetName("ch" + std::to_string(i));
        // Channel 1 gets a negative step, which is how the file marks an inverted channel. The
        // other channels stay positive, so tests can tell the two cases apart in one file.
        r.stepMillivolts = i == 1 ? -0.5f : 0.3f;
        r.zeroOffset = int16_t(10 + i);
        r.gain = 4;
        r.position = -40;
        r.colour = 0x00FF00;
        r.input = uint8_t(i | 8);
        r.dividerCode = 2;
        EncodeChannel(r, out.data() + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * i);
    }
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Shared ground for the document tests: one temporary folder, one scope, one scripted user
// interface and a document that is built on first use. Tests queue answers in ui, act through
// Doc(), then check the messages in ui.shown, the scope's fields and the bytes on disk.
class DocFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests append file names directly to dir, so the folder's path has to end in a slash.
        dir = tmp_.path;
    }
    void TearDown() override {
        // The document goes first, while the folder, the scope and the user interface it was built
        // with still exist.
        doc.reset();
    }
    // Built late on purpose: the constructor already purges and recovers files in the folder, so a
    // test can place files there before the first call. After doc.reset() the next call acts as a
    // new program start in the same folder.
    CWaveDocument& Doc() {
        if (!doc) doc = std::make_unique<CWaveDocument>(scope, ui, dir);
        return *doc;
    }
    // A record file of `n` channels in sample format `format`, with room.
    bool StartRecord(int format, uint32_t n) {
        scope.sampleFormat = format;
        scope.channelCount = n;
        scope.sampleRate = 1000;
        // With 1 TiB reported free, the 16 MiB maximum decides the size of the record file,
        // whatever the real disk has left.
        Doc().maxRecordBytes = 16 << 20;
        Doc().freeSpace = [](const std::string&) { return int64_t(1) << 40; };
        return Doc().CreateRecordFile(n);
    }
    // A finished, unsaved 2-channel recording of `data`.
    bool MakeRecording(const std::vector<uint8_t>& data) {
        // In format 1 two channels take 3 bytes per time point. Data whose length is no multiple
        // of 3 would lose its last bytes in FinishRecording, so callers pass lengths such as 300.
        if (!StartRecord(1, 2)) return false;
        std::memcpy(Doc().dataArea, data.data(), data.size());
        return Doc().FinishRecording(uint32_t(data.size()));
    }

    tarvex::test::TempFolder tmp_{"tarvex-doc"};
    std::string dir;
    // Declaration order matters from here on: scope takes the address of profile, and doc is built
    // with scope, ui and dir. Members are destroyed in reverse order, so each one outlives those
    // that use it.
    MemorySettingsStore profile;
    CScopeWnd scope{&profile, nullptr};
    tarvex::test::ScriptedUi ui;
    std::unique_ptr<CWaveDocument> doc;
};

// Test data in which neighbouring bytes differ, so a copy shifted by a few bytes shows up. With
// seed 1 it starts 1, 32, 63; at i = 9 the sum is 280, which is stored as 24. Another seed gives
// different content.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 31);
    return v;
}

} // namespace

TEST(MwfRecords, ByteLayouts) {
    MwfHeader h;
    h.signature = MWF_SIGNATURE_PACKED;
    h.dataSize = 0x01020304;
    h.format = 0x81;
    h.sampleRate = 250000;
    h.channels = 0x52;
    uint8_t head[12];
    EncodeHeader(h, head);
    // Fields lie without padding, low byte first: signature at 0, data size at 2, format at 6,
    // rate at 7, channels at 11. The rate 250000 is 0x0003D090, hence 90 D0 03 00. OpenChecks
    // damages single fields at these same offsets.
    const uint8_t expectHead[12] = {0x50, 0x57, 0x04, 0x03, 0x02, 0x01, 0x81, 0x90, 0xD0, 0x03, 0x00, 0x52};
    EXPECT_EQ(0, std::memcmp(head, expectHead, 12));
    MwfHeader back = DecodeHeader(head);
    // 0x52 splits into count 2 (low four bits) and time-base index 5 (high four bits).
    EXPECT_EQ(back.ChannelCount(), 2u);
    EXPECT_EQ(back.TimeBaseIndex(), 5u);
    EXPECT_TRUE(back.Averaging());

    MwfChannelRecord r;
    r.SetName(std::string(70, 'n')); // cut to 64, no terminator
    r.stepMillivolts = -0.5f;
    r.zeroOffset = -2;
    r.gain = 4;
    r.position = -40;
    r.colour = 0x00112233;
    r.input = 0x0B;
    r.dividerCode = 3;
    uint8_t rec[88];
    EncodeChannel(r, rec);
    // The name takes bytes 0 to 63. Its last byte is a letter here, so a reader has to stop at 64
    // and cannot rely on a terminating zero.
    EXPECT_EQ(rec[63], 'n');
    const uint8_t step[4] = {0x00, 0x00, 0x00, 0xBF}; // -0.5f
    EXPECT_EQ(0, std::memcmp(rec + 64, step, 4));
    // The zero offset is a signed 16-bit value: -2 is 0xFFFE, stored as FE FF.
    EXPECT_EQ(rec[68], 0xFE);
    EXPECT_EQ(rec[69], 0xFF);
    // The position takes four bytes, 76 to 79. -40 is 0xFFFFFFD8, so the last of them, at 79,
    // carries the sign extension.
    EXPECT_EQ(rec[76], 0xD8); // -40
    EXPECT_EQ(rec[79], 0xFF);
    // The colour is stored low byte first too: 0x00112233 begins with 0x33 at byte 80 and has 0x11
    // at 82.
    EXPECT_EQ(rec[80], 0x33);
    EXPECT_EQ(rec[82], 0x11);
    EXPECT_EQ(rec[84], 0x0B);
    EXPECT_EQ(rec[85], 3);
    EXPECT_EQ(DecodeChannel(rec).Name().size(), 64u);

    std::vector<CBookmark> marks = {{5, "a"}, {-1, std::string(300, 'c')}};
    auto block = EncodeBookmarks(marks);
    // Six bytes of block head (two of signature, four of count), then for each bookmark four bytes
    // of position, one length byte and the comment. The 300-character comment is cut to 255, the
    // most that one length byte can state.
    ASSERT_EQ(block.size(), 6u + 5 + 1 + 5 + 255);
    const uint8_t expectBlock[] = {0x4D, 0x48, 2, 0, 0, 0, 5, 0, 0, 0, 1, 'a'};
    EXPECT_EQ(0, std::memcmp(block.data(), expectBlock, sizeof expectBlock));
    auto decoded = DecodeBookmarkRecords(block.data() + 6, block.size() - 6, 2);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[1].comment.size(), 255u);
    // A record cut short is dropped, those before it stay.
    EXPECT_EQ(DecodeBookmarkRecords(block.data() + 6, block.size() - 7, 2).size(), 1u);
    // No bookmarks means no block at all, not a block with count 0. A file saved without bookmarks
    // therefore ends right after its data.
    EXPECT_TRUE(EncodeBookmarks({}).empty());

    // Long comments are cut before a UTF-8 character that would not fit
    // whole; bytes that are no UTF-8 are cut at the limit.
    const auto Repeat = [](const std::string& part, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += part;
        return s;
    };
    // kept is the largest whole-character length up to 255. Two-byte characters: 127 * 2 = 254,
    // and with one letter in front 255. Three-byte characters: 85 * 3 = 255, but after one letter
    // 84 fit, giving 253. Four-byte characters after two letters: 2 + 63 * 4 = 254.
    const struct {
        std::string comment;
        size_t kept;
    } cuts[] = {
        {Repeat("\xC3\xA9", 200), 254}, // é
        {"x" + Repeat("\xC3\xA9", 150), 255},
        {Repeat("\xE2\x82\xAC", 90), 255},      // €
        {"x" + Repeat("\xE2\x82\xAC", 90), 253},
        {"xx" + Repeat("\xF0\x9F\x98\x80", 70), 254},
        {std::string(254, 'y') + "\x80\x80\x80", 255}, // Windows-1252
    };
    for (const auto& c : cuts) {
        const auto one = EncodeBookmarks({{0, c.comment}});
        ASSERT_GE(one.size(), 11u);
        // Byte 10 is the length byte of the first bookmark: 6 bytes of block head plus 4 of
        // position. The size check above keeps this read inside the block.
        EXPECT_EQ(one[10], c.kept) << c.comment;
        EXPECT_EQ(DecodeBookmarkRecords(one.data() + 6, one.size() - 6, 1)[0].comment, c.comment.substr(0, c.kept));
    }

    uint8_t pd[6];
    // A packed block's head is 6 bytes, with the stream length behind a two-byte signature.
    // AStreamLengthPastTheEndIsRefused overwrites that length in a real file.
    EncodePackedBlock(1234, pd);
    uint32_t len = 0;
    EXPECT_TRUE(DecodePackedBlock(pd, len));
    EXPECT_EQ(len, 1234u);
}

TEST_F(DocFixture, OpenChecks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        unsigned message; // 0 = opens
    };
    // The valid file is 188 + 30 = 218 bytes. Each variant below changes one field of it, so a
    // refusal can be put down to that field.
    auto good = PlainFile(2, Bytes(30));
    auto badFormat = good;
    badFormat[6] = 5;
    auto noRate = good;
    std::memset(noRate.data() + 7, 0, 4);
    auto noChannels = good;
    // The count in the low four bits becomes 0 while the time-base index 3 stays.
    noChannels[11] = 0x30;
    auto nineChannels = good;
    nineChannels[11] = 9;
    auto bigSize = good; // announces more data than the file holds
    // The size is chosen to overflow: 0xFFFFFFF0 + 188 wraps to 172 in 32 bits, which is less than
    // the 218 bytes present and would seem to fit. The check has to be made in a wider type.
    PutU32(bigSize.data() + 2, 0xFFFFFFF0u);
    auto badSig = good;
    badSig[0] = 'X';
    // The extension is checked without regard to case, and x.dat is refused for its name alone,
    // since its bytes are valid. Contents that contradict the format give IDS_WRONG_FILE_FORMAT. A
    // file that is missing, or shorter than its header or its announced data, gives
    // IDS_OPEN_FAILED.
    const Case cases[] = {
        {"x.MWF", good, 0},
        {"x.dat", good, IDS_WRONG_FILE_FORMAT},
        {"fmt.mwf", badFormat, IDS_WRONG_FILE_FORMAT},
        {"rate.mwf", noRate, IDS_WRONG_FILE_FORMAT},
        {"zero.mwf", noChannels, IDS_WRONG_FILE_FORMAT},
        {"nine.mwf", nineChannels, IDS_WRONG_FILE_FORMAT},
        {"big.mwf", bigSize, IDS_OPEN_FAILED},
        {"short.mwf", std::vector<uint8_t>(good.begin(), good.begin() + 11), IDS_OPEN_FAILED},
        {"sig.mwf", badSig, IDS_WRONG_FILE_FORMAT},
        {"missing.mwf", {}, IDS_OPEN_FAILED},
    };
    for (const auto& c : cases) {
        // The same ui and document serve all cases, so messages of the case before must not count
        // for this one.
        ui.shown.clear();
        ui.texts.clear();
        if (std::string(c.name) != "missing.mwf") WriteFile(dir + c.name, c.bytes);
        const bool ok = Doc().OpenWaveFile(dir + c.name);
        EXPECT_EQ(ok, c.message == 0) << c.name;
        if (c.message) {
            EXPECT_EQ(ui.shown, std::vector<unsigned>{c.message}) << c.name;
            if (std::string(c.name) == "missing.mwf") {
                // The message names the file and the system's reason.
                ASSERT_EQ(ui.texts.size(), 1u);
                EXPECT_EQ(ui.texts[0], "Failure to open file: " + dir + "missing.mwf: " + std::strerror(ENOENT));
            }
            // The first case leaves a document open, and the second fails. A failed open therefore
            // has to leave nothing open and the scope without data, not fall back to the previous
            // document.
            EXPECT_FALSE(Doc().IsOpen()) << c.name;
            EXPECT_EQ(scope.State(), ScopeState::NoData) << c.name;
        }
    }
}

TEST_F(DocFixture, OpenLoadsTheScopeAndBookmarks) {
    // One bookmark by hand: two signature bytes, count 1, position 7, length 2, then the text.
    // Writing the bytes out keeps this test independent of EncodeBookmarks.
    std::vector<uint8_t> tail = {0x4D, 0x48, 1, 0, 0, 0, 7, 0, 0, 0, 2, 'h', 'i'};
    WriteFile(dir + "a.mwf", PlainFile(2, Bytes(30), 1, 5000, tail));
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "a.mwf"));
    EXPECT_EQ(scope.State(), ScopeState::Stored);
    EXPECT_EQ(scope.channelCount.load(), 2u);
    EXPECT_EQ(scope.sampleRate.load(), 5000u);
    EXPECT_EQ(Doc().dataSize, 30u);
    EXPECT_EQ(scope.timeDivisor.load(), 10u) << "time-base index 3";
    // The file holds -0.5 for channel 1. Opening splits this into a magnitude of 0.5 and a
    // separate inverted setting, which the next line reads.
    EXPECT_FLOAT_EQ(scope.stepMillivolts[1].load(), 0.5f);
    EXPECT_EQ(scope.Access(27, 1, 0), 1) << "a negative step means inverted";
    EXPECT_EQ(scope.Access(27, 0, 0), 0);
    // Divider code 2 in the record stands for a factor of 10.
    EXPECT_EQ(scope.inputDivider[0].load(), 10);
    EXPECT_EQ(scope.channelPosition[1], -40);
    ASSERT_EQ(Doc().bookmarks.size(), 1u);
    EXPECT_EQ(Doc().bookmarks[0].position, 7);
    EXPECT_EQ(Doc().bookmarks[0].comment, "hi");

    // A step of 0 opens as 1; an empty bookmark block opens with none.
    auto zero = PlainFile(1, Bytes(9), 1, 5000, {0x4D, 0x48, 0, 0, 0, 0});
    float z = 0;
    // The step of channel 0 lies at 12 + 64: behind the file header and the 64 bytes of name.
    std::memcpy(zero.data() + 12 + 64, &z, 4);
    WriteFile(dir + "z.mwf", zero);
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "z.mwf"));
    EXPECT_FLOAT_EQ(scope.stepMillivolts[0].load(), 1.0f);
    EXPECT_TRUE(Doc().bookmarks.empty());
}

TEST_F(DocFixture, WriteBackRewritesHeaderAndBookmarks) {
    WriteFile(dir + "a.mwf", PlainFile(2, Bytes(30), 1, 5000, {0x4D, 0x48, 1, 0, 0, 0, 7, 0, 0, 0, 0}));
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "a.mwf"));
    // Access 3 changes the position of channel 0 and access 28 its inversion. Channel 0 had a
    // positive step, so the negative one read back below can come from this change alone.
    scope.Access(3, 0, 123);
    scope.Access(28, 0, 1);
    // The new block is longer than the old one: its first comment is cut to 255 characters on
    // writing, while the bookmarks in memory still hold 300.
    Doc().bookmarks = {{2, std::string(300, 'x')}, {9, "b"}};
    ASSERT_TRUE(Doc().WriteBackChanges());
    EXPECT_EQ(scope.settingsDirty.load(), 0);
    WaveFileInfo info = ReadWaveFileInfo(dir + "a.mwf");
    ASSERT_EQ(info.error, 0u);
    EXPECT_EQ(info.channels[0].position, 123);
    EXPECT_LT(info.channels[0].stepMillivolts, 0) << "inverted channel stored negated";
    ASSERT_EQ(info.bookmarks.size(), 2u);
    EXPECT_EQ(info.bookmarks[0].comment, std::string(255, 'x'));
    // Deleting every bookmark removes the block: the file ends after the data.
    Doc().bookmarks.clear();
    ASSERT_TRUE(Doc().WriteBackChanges());
    const auto written = ReadFile(dir + "a.mwf");
    // The exact size shows that the file was shortened. Old bookmark bytes left behind the data
    // would be read as a block again on the next open.
    ASSERT_EQ(written.size(), 12u + 2 * 88 + 30);
    const auto data = Bytes(30);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin() + 12 + 2 * 88)) << "the data unchanged";
}

// The window writes the user's changes back into the file itself: on a full
// disk that is a failed save with the reason, and the file stays as it was.
TEST_F(DocFixture, AWriteBackThatDoesNotFitLeavesTheFileAsItWas) {
    test::SmallDisk disk;
    std::string why;
    // Mounting a small file system may not be possible where the tests run. The test is then
    // skipped with the reason and does not fail.
    if (!disk.Mount(dir + "small/", 96, why)) GTEST_SKIP() << why;
    const std::vector<CBookmark> three = {{1, "one"}, {5, "two"}, {9, "three"}};
    // Three short bookmarks take 32 bytes in all. The 200 set further down need 6 + 200 * 205 =
    // 41006, so the file has to grow and cannot be saved in the space it already has.
    const auto plain = PlainFile(2, Bytes(30000), 1, 5000, EncodeBookmarks(three));
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "compressed" : "plain");
        const std::string file = dir + "small/a.mwf", filler = dir + "small/filler";
        if (packed) {
            const size_t head = 12 + 2 * 88;
            // The packed file is put together by hand: head and compressed stream first, then the
            // bookmark block appended, since bookmarks follow the stream. The temporary output
            // stream closes at the end of its statement, so the block is in the file before the
            // disk is filled.
            ASSERT_GT(CompressToFile(file, plain.data(), head, plain.data() + head, 0, 30000, 1, nullptr), 0u);
            const auto block = EncodeBookmarks(three);
            std::ofstream(file, std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
        } else {
            WriteFile(file, plain);
        }
        // The rest of the disk taken.
        {
            const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            const std::vector<char> page(4096, 'f');
            // Whole pages fill the disk quickly; the single bytes after them use up a remainder
            // smaller than a page. Both loops end when write fails for lack of space.
            while (write(fd, page.data(), page.size()) > 0) {}
            while (write(fd, page.data(), 1) > 0) {}
            close(fd);
        }
        // Read only after the disk is full, so the later comparison covers the write-back and
        // nothing else.
        const auto before = ReadFile(file);
        ASSERT_TRUE(Doc().OpenWaveFile(file));
        ASSERT_EQ(Doc().bookmarks.size(), 3u);
        scope.Access(3, 0, 77);
        Doc().bookmarks.clear();
        for (int i = 0; i < 200; ++i) Doc().bookmarks.push_back({i * 10, std::string(200, char('a' + i % 26))});
        ui.shown.clear();
        ui.texts.clear();
        EXPECT_FALSE(Doc().WriteBackChanges());
        ASSERT_EQ(ui.shown, std::vector<unsigned>{IDS_SAVE_FAILED});
        EXPECT_NE(ui.texts[0].find(std::strerror(ENOSPC)), std::string::npos) << ui.texts[0];
        EXPECT_EQ(ReadFile(file), before) << "the file as it was";
        EXPECT_EQ(scope.settingsDirty.load(), 1) << "the changes are still unsaved";
        // The failed attempt must leave the document usable: a second try fails in the same way,
        // and the changes stay in memory for the one that succeeds below.
        EXPECT_FALSE(Doc().SaveWaveFile(false, false)) << "Save is the same write-back";
        // With room again, the same changes are saved.
        unlink(filler.c_str());
        ASSERT_TRUE(Doc().WriteBackChanges());
        EXPECT_EQ(ReadWaveFileInfo(file).bookmarks.size(), 200u);
        Doc().CloseWaveFile(-1);
        // Removing the file gives its space back, so the compressed round starts with an empty
        // disk again.
        unlink(file.c_str());
    }
}

TEST_F(DocFixture, RecordFileSizing) {
    struct Case {
        int64_t free;
        uint64_t expected; // 0 = refused with 61204
    };
    // Just under 16 MiB free is refused. With 40 MiB free the file gets 39, because 1 MiB is left
    // for others. With 5 GiB free the maximum of 64 MiB applies.
    const Case cases[] = {
        {int64_t(15.9 * 1048576), 0},
        {40 << 20, (40 << 20) - (1 << 20)},
        {int64_t(5) << 30, 64 << 20}, // the maximum (lowered for the test)
    };
    for (const auto& c : cases) {
        ui.shown.clear();
        Doc().maxRecordBytes = 64 << 20;
        Doc().freeSpace = [&](const std::string&) { return c.free; };
        const bool ok = Doc().CreateRecordFile(2);
        EXPECT_EQ(ok, c.expected != 0) << c.free;
        if (ok) {
            EXPECT_EQ(Doc().viewBytes, c.expected);
            // The head for two channels lies at the start of the mapped file, so 188 bytes of it
            // are not available for samples.
            EXPECT_EQ(Doc().dataCapacity, c.expected - 12 - 2 * 88);
            EXPECT_EQ(Doc().dataArea, Doc().view + 12 + 2 * 88);
            struct stat st;
            ASSERT_EQ(stat(Doc().recordPath.c_str(), &st), 0);
            // st_blocks counts 512-byte units that are really allocated. A sparse file would have
            // the right length but few blocks, and writing through the mapping on a full disk
            // would then end the process with SIGBUS.
            EXPECT_GE(uint64_t(st.st_blocks) * 512, c.expected) << "space reserved before mapping";
            // One record file per folder can exist at a time, so it has to be closed before the
            // next case creates its own.
            Doc().CloseWaveFile(0);
        } else {
            EXPECT_EQ(ui.shown, std::vector<unsigned>{IDS_NO_FREE_SPACE});
        }
    }
}

TEST_F(DocFixture, FinishRecordingRoundsToWholeTimePoints) {
    struct Case {
        int format;
        uint32_t channels;
        uint32_t reported;
        uint32_t kept;
    };
    // In format 1 a sample has 12 bits. Three channels need 36 bits per time point, so the
    // smallest group of whole bytes is 9 bytes for two points: 3001 / 9 gives 333 groups, 2997
    // bytes. Two channels need 3 bytes per point, so 3000 remain.
    const Case cases[] = {
        {1, 3, 3001, 2997}, {1, 2, 3001, 3000}, {0, 3, 103, 100}, {3, 4, 11, 10}, {4, 8, 20, 16},
    };
    for (const auto& c : cases) {
        scope.sampleFormat = c.format;
        scope.channelCount = c.channels;
        scope.sampleRate = 1000;
        Doc().maxRecordBytes = 16 << 20;
        Doc().freeSpace = [](const std::string&) { return int64_t(1) << 40; };
        ASSERT_TRUE(Doc().CreateRecordFile(c.channels));
        std::memset(Doc().dataArea, 0x5A, 4096);
        ASSERT_TRUE(Doc().FinishRecording(c.reported));
        EXPECT_EQ(Doc().dataSize, c.kept) << c.format << "/" << c.channels;
        EXPECT_TRUE(Doc().unsavedRecording);
        EXPECT_EQ(ReadFile(Doc().recordPath).size(), 12 + 88 * c.channels + c.kept) << "cut after the data";
        EXPECT_EQ(scope.State(), ScopeState::Stored);
        // The flag is cleared by hand so that closing finds no unsaved recording to keep, and the
        // next case can create a record file.
        Doc().unsavedRecording = false;
        Doc().CloseWaveFile(-1);
    }
}

TEST_F(DocFixture, SavingARecording) {
    auto data = Bytes(300);
    ASSERT_TRUE(MakeRecording(data));

    // Cancelling the save dialog after "Yes" keeps the document.
    ui.answer = Answer::Yes;
    EXPECT_FALSE(Doc().QuerySaveChanges());
    EXPECT_TRUE(Doc().IsOpen());
    EXPECT_TRUE(Doc().unsavedRecording);

    // Save moves the record file to the chosen name.
    ui.save = {dir + "rec", false, 1};
    ASSERT_TRUE(Doc().SaveWaveFile(false, false));
    EXPECT_EQ(Doc().documentPath, dir + "rec.mwf");
    EXPECT_FALSE(Doc().unsavedRecording);
    struct stat st;
    EXPECT_NE(stat(Doc().recordPath.c_str(), &st), 0) << "moved, not copied";
    auto saved = ReadFile(dir + "rec.mwf");
    ASSERT_EQ(saved.size(), 12u + 176 + 300);
    const MwfHeader header = DecodeHeader(saved.data());
    EXPECT_EQ(header.signature, MWF_SIGNATURE_PLAIN);
    EXPECT_EQ(header.dataSize, 300u);
    EXPECT_EQ(header.SampleFormat(), 1);
    EXPECT_EQ(header.sampleRate, 1000u);
    EXPECT_EQ(header.ChannelCount(), 2u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), saved.begin() + 188));

    // Save As copies; the source stays.
    ui.save = {dir + "copy.mwf", false, 1};
    // The first argument of SaveWaveFile asks for Save As, the second for the compressed form. The
    // plain copy must match the source byte for byte, header included.
    ASSERT_TRUE(Doc().SaveWaveFile(true, false));
    EXPECT_EQ(ReadFile(dir + "copy.mwf"), saved);
    EXPECT_EQ(ReadFile(dir + "rec.mwf"), saved);
}

TEST_F(DocFixture, SavingOntoItselfUnderAnotherSpellingKeepsTheFile) {
    auto bytes = PlainFile(1, Bytes(60));
    WriteFile(dir + "a.mwf", bytes);
    ASSERT_EQ(symlink((dir + "a.mwf").c_str(), (dir + "link.mwf").c_str()), 0);
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "a.mwf"));
    // Each spelling names a.mwf itself. Comparing path strings would not notice, and a copy that
    // first emptied its target would destroy its own source before reading it.
    for (const std::string& other : {dir + "./a.mwf", dir + "link.mwf", dir + "sub/../a.mwf"}) {
        // The path through sub/.. resolves only if sub exists. In later rounds mkdir fails because
        // the folder is there already, which does no harm.
        mkdir((dir + "sub").c_str(), 0700);
        ui.save = {other, false, 1};
        Doc().SaveWaveFile(true, false);
        EXPECT_EQ(ReadFile(dir + "a.mwf"), bytes) << other;
        EXPECT_TRUE(Doc().IsOpen()) << other;
    }
}

TEST_F(DocFixture, SaveSelectionWritesTheGroupsOfTheRange) {
    WriteFile(dir + "a.mwf", PlainFile(2, Bytes(300), 1, 1000, EncodeBookmarks({{4, "out"}, {6, "in"}})));
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "a.mwf"));
    ui.save = {dir + "sel", false, 1};
    // The end is exclusive: time points 5 to 8 at 3 bytes each are bytes 15 up to 27. Bookmark 4
    // lies before the range and is dropped; bookmark 6 becomes 6 - 5 = 1.
    ASSERT_TRUE(Doc().SaveSelection(5, 9));
    WaveFileInfo info = ReadWaveFileInfo(dir + "sel.mwf");
    ASSERT_EQ(info.error, 0u);
    EXPECT_EQ(info.header.dataSize, 12u) << "bytes 15 to 27: four time points";
    auto bytes = ReadFile(dir + "sel.mwf");
    auto src = Bytes(300);
    EXPECT_TRUE(std::equal(src.begin() + 15, src.begin() + 27, bytes.begin() + 188));
    ASSERT_EQ(info.bookmarks.size(), 1u);
    EXPECT_EQ(info.bookmarks[0].position, 1) << "relative to the selection";
}

TEST_F(DocFixture, PurgeRemovesOnlyOwnTemporaryFiles) {
    // Two of the names are the program's own. IMF123.TMP looks similar, but it has too few
    // characters after IMF and must be left alone, as must foreign .tmp files.
    for (const char* name : {"Noname.tmp", "IMF0000ABCD.TMP", "notes.tmp", "IMF123.TMP", "keep.mwf"})
        WriteFile(dir + name, {1, 2, 3});
    Doc(); // construction purges
    struct stat st;
    // Both names are gone, but for different reasons: the IMF file is deleted, while Noname.tmp is
    // renamed, as its notice and unchanged bytes show below.
    EXPECT_NE(stat((dir + "Noname.tmp").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "IMF0000ABCD.TMP").c_str(), &st), 0);
    for (const char* kept : {"notes.tmp", "IMF123.TMP", "keep.mwf"})
        EXPECT_EQ(stat((dir + kept).c_str(), &st), 0) << kept;
    // A record file without a state is moved aside, never deleted.
    ASSERT_EQ(Doc().startNotices.size(), 1u);
    EXPECT_EQ(Doc().startNotices[0].id, unsigned(IDS_RECORD_UNRECOVERABLE));
    EXPECT_EQ(ReadFile(Doc().startNotices[0].path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ui.shown, std::vector<unsigned>{IDS_RECORD_UNRECOVERABLE});
}

TEST_F(DocFixture, PackedDocumentsKeepDataAndBookmarks) {
    // 200000 is no multiple of 3. Opening keeps the announced size as it is; the rounding to whole
    // time points belongs to finishing a recording.
    const auto data = Bytes(200000, 7);
    const auto source = PlainFile(2, data, 1, 1000, EncodeBookmarks({{3, "x"}}));
    WriteFile(dir + "a.mwf", source);
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "a.mwf"));
    ui.save = {dir + "p.mwf", true, 2};
    ASSERT_TRUE(Doc().SaveWaveFile(true, false));
    // After Save As the document is the new file, so later write-backs go there and not into
    // a.mwf.
    EXPECT_EQ(Doc().documentPath, dir + "p.mwf");
    WaveFileInfo info = ReadWaveFileInfo(dir + "p.mwf");
    ASSERT_EQ(info.error, 0u);
    EXPECT_TRUE(info.header.Packed());
    ASSERT_EQ(info.bookmarks.size(), 1u) << "bookmarks follow the compressed stream";
    EXPECT_EQ(ReadFile(dir + "a.mwf"), source) << "the source is untouched";

    // Reopened, the packed file gives back the data; written back, it keeps
    // its stream and gets the new bookmarks.
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "p.mwf"));
    // A packed file is unpacked into a scratch file, and dataArea shows that copy. The packed file
    // itself still holds the compressed stream.
    EXPECT_FALSE(Doc().scratchPath.empty());
    ASSERT_EQ(Doc().dataSize, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Doc().dataArea));
    Doc().bookmarks = {{1, "one"}, {2, "two"}};
    ASSERT_TRUE(Doc().WriteBackChanges());
    info = ReadWaveFileInfo(dir + "p.mwf");
    ASSERT_EQ(info.bookmarks.size(), 2u);
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "p.mwf"));
    // The second open unpacks again from disk. It would fail or give other bytes if writing the
    // longer bookmark block had damaged the stream in front of it.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Doc().dataArea));

    // Saved plain again: the same data and bookmarks in a plain file.
    ui.save = {dir + "u.mwf", false, 1};
    ASSERT_TRUE(Doc().SaveWaveFile(true, false));
    info = ReadWaveFileInfo(dir + "u.mwf");
    ASSERT_EQ(info.error, 0u);
    EXPECT_FALSE(info.header.Packed());
    EXPECT_EQ(info.bookmarks.size(), 2u);
    auto plain = ReadFile(dir + "u.mwf");
    EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin() + 188));
}

TEST_F(DocFixture, SaveCompressedOfARecordingAsksForAName) {
    scope.sampleFormat = 1;
    scope.channelCount = 1;
    scope.sampleRate = 1000;
    Doc().maxRecordBytes = 16 << 20;
    Doc().freeSpace = [](const std::string&) { return int64_t(1) << 40; };
    ASSERT_TRUE(Doc().CreateRecordFile(1));
    ASSERT_TRUE(Doc().FinishRecording(3000));
    ui.save = {dir + "r.mwf", true, 0};
    ASSERT_TRUE(Doc().SaveWaveFile(true, true));
    // A recording has no name of its own yet, so compressing it needs exactly one dialog. An open
    // plain file is packed in place without one, as ASecondInstanceNeverHarmsARecording shows.
    EXPECT_EQ(ui.saveDialogs, 1);
    EXPECT_TRUE(ReadWaveFileInfo(dir + "r.mwf").header.Packed());
    EXPECT_FALSE(Doc().unsavedRecording);
}

TEST_F(DocFixture, AFailedSaveKeepsTheSource) {
    auto bytes = PlainFile(1, Bytes(90));
    WriteFile(dir + "a.mwf", bytes);
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "a.mwf"));
    // Plain and packed saving are both tried, each with a folder that does not exist. Each must
    // give one message and leave the source bytes alone.
    for (bool packed : {false, true}) {
        ui.shown.clear();
        ui.save = {dir + "no/such/folder/x.mwf", packed, 1};
        EXPECT_FALSE(Doc().SaveWaveFile(true, false)) << packed;
        EXPECT_EQ(ui.shown, std::vector<unsigned>{IDS_SAVE_FAILED}) << packed;
        EXPECT_EQ(ReadFile(dir + "a.mwf"), bytes) << packed;
    }
}

TEST_F(DocFixture, AnotherInstancesRecordFileIsLeftAlone) {
    Doc().maxRecordBytes = 16 << 20;
    Doc().freeSpace = [](const std::string&) { return int64_t(1) << 40; };
    ASSERT_TRUE(Doc().CreateRecordFile(1));
    std::memset(Doc().dataArea, 7, 100);
    tarvex::test::ScriptedUi otherUi;
    CScopeWnd otherScope(&profile, nullptr);
    CWaveDocument other(otherScope, otherUi, dir); // purges on construction
    struct stat st;
    ASSERT_EQ(stat(Doc().recordPath.c_str(), &st), 0) << "a record file in use is not purged";
    other.freeSpace = Doc().freeSpace;
    other.maxRecordBytes = 16 << 20;
    // The two documents share the folder, so a second record file would take the name the first
    // one is using. The refusal must leave the first one's mapped data as it was, which the last
    // line checks.
    EXPECT_FALSE(other.CreateRecordFile(1)) << "one record file per folder at a time";
    EXPECT_EQ(Doc().dataArea[99], 7);
}

TEST_F(DocFixture, CompressionSettings) {
    struct Case {
        const char* ini;
        bool use;
        int level;
    };
    // No entry gives compression at level 1, and level 2 is taken as it is. Levels out of range,
    // such as 7 and -1, fall back to 1.
    const Case cases[] = {{"", true, 1}, {"[Program]\nUse compression=0\nCompression level=2\n", false, 2},
                          {"[Program]\nCompression level=7\n", true, 1}, {"[Program]\nCompression level=-1\n", true, 1}};
    for (const auto& c : cases) {
        MemorySettingsStore p;
        p.ParseIni(c.ini);
        Doc().LoadSettings(p);
        EXPECT_EQ(Doc().useCompression, c.use) << c.ini;
        EXPECT_EQ(Doc().compressionLevel, c.level) << c.ini;
        MemorySettingsStore out;
        Doc().SaveSettings(out);
        // The corrected level is written back, not the one that was read. The default of -5
        // matches no expected level, so a missing entry would show up.
        EXPECT_EQ(out.GetInt("Program", "Compression level", -5), c.level);
    }
}

// ---------------------------------------------------------------------------
// Nothing lost: a second instance, a failed save, read-only inputs.

namespace {

// The word struct is needed because the function stat hides the type of the same name. If the file
// is missing the result stays zeroed, so a comparison of its inode with a real one fails.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

} // namespace

TEST_F(DocFixture, ASecondInstanceNeverHarmsARecording) {
    ASSERT_TRUE(StartRecord(4, 1));
    std::memset(Doc().dataArea, 7, 100);
    // The inode tells whether the file is still the same one. A record file deleted and created
    // anew under its old name would pass a check for existence but have another inode.
    const ino_t recordInode = StatOf(Doc().recordPath).st_ino;
    WriteFile(dir + "plain.mwf", PlainFile(1, Bytes(90)));

    for (int round = 0; round < 3; ++round) {
        tarvex::test::ScriptedUi otherUi;
        CScopeWnd otherScope(&profile, nullptr);
        auto other = std::make_unique<CWaveDocument>(otherScope, otherUi, dir);
        other->freeSpace = Doc().freeSpace;
        other->maxRecordBytes = 16 << 20;
        if (round == 0) {
            EXPECT_FALSE(other->CreateRecordFile(1)) << "refused, and quitting after it";
        } else if (round == 1) {
            EXPECT_FALSE(other->OpenWaveFile(Doc().recordPath)) << "the record file of another instance";
        } else {
            // "Save File Compressed" of an open plain file packs it in place.
            ASSERT_TRUE(other->OpenWaveFile(dir + "plain.mwf"));
            ASSERT_TRUE(other->SaveWaveFile(true, true));
            EXPECT_TRUE(ReadWaveFileInfo(dir + "plain.mwf").header.Packed());
        }
        // Quitting is part of each round: the destructor cleans up temporary files, and must not
        // take those of the first instance for its own.
        other.reset(); // the second instance quits
        EXPECT_EQ(StatOf(Doc().recordPath).st_ino, recordInode) << round;
        EXPECT_EQ(Doc().dataArea[0], 7) << round;
        EXPECT_EQ(Doc().dataArea[99], 7) << round;
    }
    ASSERT_TRUE(Doc().FinishRecording(100)) << ::testing::PrintToString(ui.shown);
    EXPECT_TRUE(Doc().IsOpen());
}

TEST_F(DocFixture, AFailedSaveOfARecordingKeepsIt) {
    const auto data = Bytes(300, 3);
    ASSERT_TRUE(MakeRecording(data));
    // A directory under the chosen name makes the save fail at its last step, when the file should
    // get that name, although the folder itself exists and is writable.
    mkdir((dir + "taken.mwf").c_str(), 0700);
    struct Case {
        const char* name;
        std::string target;
        bool saveAs;
    };
    const Case cases[] = {{"a directory", dir + "taken.mwf", false},
                          {"a missing folder", dir + "no/such/x.mwf", false},
                          {"a directory, Save As", dir + "taken.mwf", true}};
    for (const Case& c : cases) {
        ui.shown.clear();
        ui.save = {c.target, false, 1};
        EXPECT_FALSE(Doc().SaveWaveFile(c.saveAs, false)) << c.name;
        EXPECT_EQ(ui.shown, std::vector<unsigned>{IDS_SAVE_FAILED}) << c.name;
        // Kept under a recovery name in the private folder, still open and
        // still unsaved, and found again by the next start.
        EXPECT_TRUE(Doc().IsOpen()) << c.name;
        EXPECT_TRUE(Doc().unsavedRecording) << c.name;
        // After the first failure the document lives in the recovery file, so the later cases save
        // from there. The list must still hold one entry: a second failure must not leave a second
        // copy.
        ASSERT_EQ(Doc().RecoveredRecordings(), std::vector<std::string>{Doc().documentPath}) << c.name;
        const auto kept = ReadFile(Doc().documentPath);
        ASSERT_EQ(kept.size(), 188u + data.size()) << c.name;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), kept.begin() + 188)) << c.name;
    }
    const std::string kept = Doc().documentPath;
    doc.reset(); // quitting keeps it
    EXPECT_EQ(ReadFile(kept).size(), 188u + data.size());

    // The next start opens it as an unsaved recording; Save moves it.
    ASSERT_EQ(Doc().RecoveredRecordings(), std::vector<std::string>{kept});
    ASSERT_TRUE(Doc().OpenRecovered(kept));
    EXPECT_TRUE(Doc().unsavedRecording);
    ui.save = {dir + "saved.mwf", false, 1};
    ASSERT_TRUE(Doc().SaveWaveFile(false, false));
    EXPECT_TRUE(Doc().RecoveredRecordings().empty());
    EXPECT_EQ(ReadFile(dir + "saved.mwf").size(), 188u + data.size());
}

TEST_F(DocFixture, AFullDiskKeepsTheRecording) {
    const auto data = Bytes(300, 5);
    ASSERT_TRUE(MakeRecording(data));
    // A file-size limit stands in for a full disk: writes past it fail.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // The complete file needs 188 + 300 = 488 bytes. With a limit of 200 the head still fits and
    // the copy breaks off in the data.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ui.save = {dir + "full.mwf", false, 1};
    const bool saved = Doc().SaveWaveFile(true, false); // Save As copies
    // The limit applies to the whole process, test output included, so it is lifted before
    // anything is checked. The result was stored for that reason.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    EXPECT_NE(access((dir + "full.mwf").c_str(), F_OK), 0) << "no half-written file under the final name";
    ASSERT_EQ(Doc().RecoveredRecordings().size(), 1u);
    // 488 bytes are more than the limit allowed anyone to write, so this is the original record
    // file under a new name and not a copy.
    EXPECT_EQ(ReadFile(Doc().RecoveredRecordings()[0]).size(), 188u + data.size());
    EXPECT_TRUE(Doc().unsavedRecording);
}

TEST_F(DocFixture, ASavedRecordingGetsTheUsualMode) {
    ASSERT_TRUE(MakeRecording(Bytes(300)));
    const mode_t old = umask(027);
    ui.save = {dir + "rec.mwf", false, 1};
    const bool saved = Doc().SaveWaveFile(false, false);
    // Restored before the assertion, which leaves the test at once if it fails and would otherwise
    // pass the changed mask on to later tests.
    umask(old);
    ASSERT_TRUE(saved);
    // A new file is normally requested with 0666; the mask 027 takes away group write and all
    // rights of others, which leaves 0640. The saved file was moved from the record file and must
    // not keep whatever mode that one had.
    EXPECT_EQ(StatOf(dir + "rec.mwf").st_mode & 0777, 0640u);
}

TEST_F(DocFixture, ReadOnlyInputsAreNeverWritten) {
    // Bytes after the data, a time-base index the scope would not choose
    // and an old modification time: all must survive a pack and an unpack.
    auto plain = PlainFile(2, Bytes(3000), 1, 1000, {1, 2, 3, 4, 5});
    // The time-base index changes from 3 to 5 and the channel count in the low four bits stays, so
    // the byte goes from 0x32 to 0x52. A header rebuilt from the scope's settings would lose this
    // value.
    plain[11] = uint8_t((plain[11] & 0x0F) | (5 << 4));
    WriteFile(dir + "in.mwf", plain);
    struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    utimensat(AT_FDCWD, (dir + "in.mwf").c_str(), times, 0);
    Doc().readOnlyInput = true;
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "in.mwf"));
    ui.save = {dir + "p.mwf", true, 1};
    ASSERT_TRUE(Doc().SaveWaveFile(true, false));
    EXPECT_EQ(ReadFile(dir + "in.mwf"), plain);
    EXPECT_EQ(StatOf(dir + "in.mwf").st_mtim.tv_sec, 1000000);

    const auto packed = ReadFile(dir + "p.mwf");
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "p.mwf"));
    ui.save = {dir + "u.mwf", false, 1};
    ASSERT_TRUE(Doc().SaveWaveFile(true, false));
    EXPECT_EQ(ReadFile(dir + "p.mwf"), packed);
    const auto unpacked = ReadFile(dir + "u.mwf");
    // The five bytes behind the data are no bookmark block, so they do not reach the unpacked
    // copy. They remain in in.mwf, which was compared in full above.
    ASSERT_EQ(unpacked.size(), plain.size() - 5);
    for (size_t i = 0; i + 5 < plain.size(); ++i)
        ASSERT_EQ(unpacked[i], plain[i]) << "header and data carried as they are: byte " << i;
}

TEST_F(DocFixture, AStreamLengthPastTheEndIsRefused) {
    WriteFile(dir + "a.mwf", PlainFile(1, Bytes(5000)));
    ASSERT_TRUE(Doc().OpenWaveFile(dir + "a.mwf"));
    ui.save = {dir + "p.mwf", true, 1};
    ASSERT_TRUE(Doc().SaveWaveFile(true, false));
    Doc().CloseWaveFile(-1);
    auto bytes = ReadFile(dir + "p.mwf");
    // One channel gives a head of 100 bytes, and the stream length lies 2 bytes into the block
    // behind it. The largest 32-bit value would wrap to a small end offset if it were added in 32
    // bits, so the check needs a wider type here too.
    PutU32(bytes.data() + 12 + 88 + 2, 0xFFFFFFFFu);
    WriteFile(dir + "p.mwf", bytes);
    ui.shown.clear();
    EXPECT_FALSE(Doc().OpenWaveFile(dir + "p.mwf"));
    EXPECT_EQ(ui.shown, std::vector<unsigned>{IDS_OPEN_FAILED});
    EXPECT_EQ(ReadFile(dir + "p.mwf"), bytes);
}

TEST(WaveFiles, MwfExtension) {
    // An existing extension is kept in its own case. A dot in a folder name does not count, so
    // old.mwf/trace still gets one, and a path without a file name stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"a", "a.mwf"},           {"a.mwf", "a.mwf"},         {"A.MWF", "A.MWF"},
        {"x.mwf.bak", "x.mwf.bak"}, {"old.mwf/trace", "old.mwf/trace.mwf"}, {"dir/", "dir/"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(WithMwfExtension(in), out) << in;
}

TEST_F(DocFixture, AFilesSetUpIsNeverSavedAsTheLiveSettings) {
    // A live acquisition whose processing thread never got data (the stream
    // stalled, or the stop came before the first batch): the thread outlives
    // the stop, then a file's set-up is loaded into the scope.
    test::FakePort port;
    test::RecordingSink sink;
    CUsbDevice device(port, &sink, &scope, nullptr);
    CRunControl run(device, scope, nullptr);
    std::vector<uint8_t> buffer(LIVE_WINDOW_BYTES);
    // These values differ from what PlainFile writes for channel 0: name ch0, offset 10, gain 4
    // and colour 0x00FF00. If the file's set-up reached the profile, each line checked below would
    // show it.
    profile.WriteString("Channel preset0", "Name", "Probe A");
    profile.WriteInt("Channel preset0", "Offset", 77);
    profile.WriteInt("Channel preset0", "Amplifier", 2);
    profile.WriteInt("Colors", "Color0", 0x123456);

    // The file without data is a case of its own, since a scope that loads a set-up but no samples
    // may take another path than one that shows a stored recording.
    for (const bool withData : {true, false}) {
        const char* what = withData ? "a file with data" : "an empty file";
        ASSERT_TRUE(run.StartAcquisition({false, 2}, 0, buffer.data(), uint32_t(buffer.size()))) << what;
        ASSERT_EQ(scope.State(), ScopeState::Live) << what;
        run.StopAcquisition();

        WriteFile(dir + "f.mwf", PlainFile(2, withData ? Bytes(30) : std::vector<uint8_t>{}));
        ASSERT_TRUE(Doc().OpenWaveFile(dir + "f.mwf")) << what;
        // Makes sure the scope really holds the file's set-up at this point; otherwise the checks
        // on the profile would prove nothing.
        ASSERT_STREQ(scope.channelName[0].data(), "ch0") << what;
        Doc().CloseWaveFile(-1);
        scope.SetMode({}); // whatever still ran has ended now

        EXPECT_EQ(profile.GetString("Channel preset0", "Name", ""), "Probe A") << what;
        EXPECT_EQ(profile.GetInt("Channel preset0", "Offset", 0), 77) << what;
        EXPECT_EQ(profile.GetInt("Channel preset0", "Amplifier", 0), 2) << what;
        // The profile never had an entry for the second channel, while the file names it ch1. The
        // default coming back shows that none was created.
        EXPECT_EQ(profile.GetString("Channel preset1", "Name", "None"), "None") << what;
        EXPECT_EQ(profile.GetInt("Colors", "Color0", 0), 0x123456) << what;
    }
}

// ---------------------------------------------------------------------------
// A record file an ended run left behind (a crash, a kill, a power cut).

namespace {

// Plays a crash without ending the test process. Record fills a running record file and reports
// progress, Leave copies the file as it stands into a second folder, and Start builds a new
// document there, whose constructor does the recovery. Tests damage the copy between Leave and
// Start.
class LeftRecord : public DocFixture {
protected:
    // The byte of the simulated stream at position k.
    static uint8_t StreamByte(uint64_t k) { return uint8_t((k * 2654435761u) >> 13); }

    // Records `total` stream bytes into a data area wrapping at `wrap`,
    // reporting progress every `step` bytes and at the end.
    void Record(uint64_t total, uint32_t wrap, uint64_t step, bool circular) {
        for (uint64_t k = 0; k < total; ++k) Doc().dataArea[k % wrap] = StreamByte(k);
        // The last report is clipped to the end of the stream. With 3001 bytes and a step of 1000
        // the reports are 1000, 2000, 3000 and 3001; with 20 bytes and a step of 20 there is just
        // one.
        for (uint64_t at = step; at < total + step; at += step) {
            const uint64_t pos = std::min(at, total);
            // The position is reported within the ring. If a report before the end falls exactly
            // on the ring's end, it is given as wrap, meaning full, and not as 0, which would look
            // like nothing written.
            Doc().NoteRecordProgress(uint32_t(pos == total || pos % wrap ? pos % wrap : wrap), circular, wrap);
        }
    }
    // The record file as the ended run left it, in a folder of its own: a
    // copy, since this run still holds its own.
    std::string Leave() {
        other = dir + "other/";
        mkdir(other.c_str(), 0700);
        // The samples were written through the mapping; reading the file sees them without closing
        // the document, so the copy looks like what a killed process leaves.
        const std::vector<uint8_t> bytes = ReadFile(dir + "Noname.tmp");
        WriteFile(other + "Noname.tmp", bytes);
        return other + "Noname.tmp";
    }
    // The next start in that folder.
    std::vector<RecordFileNotice> Start() {
        CScopeWnd s{&profile, nullptr};
        tarvex::test::ScriptedUi u;
        CWaveDocument next(s, u, other);
        return next.startNotices;
    }
    // The two progress slots at the end of a left file: offset of the newest.
    static uint64_t NewestSlot(const std::vector<uint8_t>& file) {
        const uint64_t at = file.size() - RECORD_STATE_BYTES;
        auto a = DecodeRecordState(file.data() + at, RECORD_STATE_SLOT_BYTES);
        auto b = DecodeRecordState(file.data() + at + RECORD_STATE_SLOT_BYTES, RECORD_STATE_SLOT_BYTES);
        // Two slots are written in turn, so a torn write damages one and leaves the state before
        // it. If both decode, the higher sequence number is the newer. If neither does, the second
        // offset is returned, which means nothing then.
        return (!b || (a && a->sequence > b->sequence)) ? at : at + RECORD_STATE_SLOT_BYTES;
    }

    std::string other;
};

} // namespace

// A recording is finished from its last progress state, as a stopped one is:
// whole time points, the head it had, oldest byte first when it wrapped.
TEST_F(LeftRecord, IsRecoveredFromItsLastProgressState) {
    struct Case {
        const char* name;
        int format;
        uint32_t n;
        bool circular;
        uint64_t total;   // stream bytes written
        uint32_t wrap;    // 0: the whole data area
        uint64_t step;    // progress every this many bytes
        bool tearNewest;  // the crash tore the last state's write
        uint64_t dataSize; // expected; 0: a wrapped recording, checked below
    };
    // Expected sizes follow the rounding to whole groups: 3001 bytes give 333 * 9 = 2997. With the
    // last state torn, the report at 2000 counts and gives 222 * 9 = 1998. Eight logic lines turn
    // 20 bytes into 16.
    const Case cases[] = {
        {"12-bit, 3 channels", 1, 3, false, 3001, 0, 1000, false, 2997},
        {"the newest state torn: the one before", 1, 3, false, 3001, 0, 2000, true, 1998},
        {"circular, not wrapped", 1, 2, true, 6000, 0, 3000, false, 6000},
        {"logic, 8 lines", 4, 8, false, 20, 0, 20, false, 16},
        {"circular, wrapped twice", 1, 2, true, 2 * 3000000 + 3702, 3000000, 99999, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the previous case's record file, whose name the next one needs.
        doc.reset();
        ASSERT_TRUE(StartRecord(c.format, c.n));
        // Set after the record file was created, so the name can reach the recovered file only
        // through the progress reports. This shows that a state carries the current channel set-up
        // and not the one from the start.
        scope.channelName[0] = {'P', 'r', 'o', 'b', 'e'};
        const uint32_t wrap = c.wrap ? c.wrap : Doc().dataCapacity;
        Record(c.total, wrap, c.step, c.circular);
        const std::string left = Leave();
        if (c.tearNewest) {
            std::vector<uint8_t> file = ReadFile(left);
            // One changed byte inside the slot is enough for the state to be refused, as after a
            // write that was only partly done.
            file[NewestSlot(file) + 100] ^= 0x5A;
            WriteFile(left, file);
        }
        const auto notices = Start();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].id, unsigned(IDS_RECORDING_RECOVERED));
        EXPECT_NE(notices[0].text.find(notices[0].path), std::string::npos);
        // rfind with start position 0 can match at the very beginning only, so this checks a
        // prefix.
        EXPECT_EQ(notices[0].path.rfind(other + "Recovered-", 0), 0u) << notices[0].path;
        struct stat st;
        EXPECT_NE(stat(left.c_str(), &st), 0) << "the record file's name is free again";

        const WaveFileInfo info = ReadWaveFileInfo(notices[0].path);
        ASSERT_EQ(info.error, 0u);
        EXPECT_EQ(info.header.ChannelCount(), c.n);
        EXPECT_EQ(info.header.SampleFormat(), c.format);
        EXPECT_EQ(info.header.sampleRate, 1000u);
        ASSERT_EQ(info.channels.size(), c.n);
        EXPECT_EQ(info.channels[0].Name(), "Probe");
        const std::vector<uint8_t> file = ReadFile(notices[0].path);
        const uint64_t head = info.header.HeadBytes(), size = info.header.dataSize;
        ASSERT_EQ(file.size(), head + size) << "cut right after the data";
        if (c.dataSize) {
            EXPECT_EQ(size, c.dataSize);
            for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(file[head + i], StreamByte(i)) << i;
        } else {
            // The newest bytes end at the last reported position; before them
            // lies the rest of the ring but the little the writer may have
            // overwritten after that report.
            EXPECT_GE(size, wrap - 2 * c.step - 6);
            EXPECT_LE(size, wrap);
            // Recovery puts the ring in order of time: byte i of the data is stream byte total -
            // size + i, so the last byte is the newest one reported.
            for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(file[head + i], StreamByte(c.total - size + i)) << i;
        }
        // The window and the CLI find it among the kept recordings.
        CScopeWnd s{&profile, nullptr};
        tarvex::test::ScriptedUi u;
        CWaveDocument next(s, u, other);
        EXPECT_EQ(next.RecoveredRecordings(), std::vector<std::string>{notices[0].path});
        ASSERT_TRUE(next.OpenRecovered(notices[0].path));
        EXPECT_EQ(next.dataSize, size);
        EXPECT_TRUE(next.unsavedRecording);
        next.CloseWaveFile(-1);
        // The next case uses the same folder and expects exactly one recording there.
        unlink(notices[0].path.c_str());
    }
}

// Files that hold no recording are removed; files whose state does not fit
// are moved aside unchanged with a message, never deleted; a finished
// recording that was not saved yet is kept as it is.
TEST_F(LeftRecord, WithoutAUsableStateIsKeptAsItIs) {
    enum class Kind { Live, Emptied, BothStatesDamaged, Resized, TurnedHalfway, Finished };
    struct Case {
        const char* name;
        Kind kind;
        unsigned notice; // 0: removed without one
    };
    const Case cases[] = {
        {"live acquisition only", Kind::Live, 0},
        {"emptied", Kind::Emptied, 0},
        {"both states damaged", Kind::BothStatesDamaged, IDS_RECORD_UNRECOVERABLE},
        {"a state that does not fit the file", Kind::Resized, IDS_RECORD_UNRECOVERABLE},
        {"turned round halfway by a recovery", Kind::TurnedHalfway, IDS_RECORD_UNRECOVERABLE},
        {"finished, not saved", Kind::Finished, IDS_RECORDING_RECOVERED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.reset();
        ASSERT_TRUE(StartRecord(1, 2));
        // A live acquisition uses a record file too but reports no progress. The missing state
        // tells recovery that there is nothing to keep.
        if (c.kind != Kind::Live) Record(30000, Doc().dataCapacity, 3000, true);
        if (c.kind == Kind::Finished) {
            ASSERT_TRUE(Doc().FinishRecording(30000));
        }
        const std::string left = Leave();
        std::vector<uint8_t> file = ReadFile(left);
        const uint64_t slots = file.size() - RECORD_STATE_BYTES;
        switch (c.kind) {
        case Kind::Emptied: file.clear(); break;
        case Kind::BothStatesDamaged:
            // A single flipped bit in each slot leaves no older state to fall back on.
            file[slots + 7] ^= 1;
            file[slots + RECORD_STATE_SLOT_BYTES + 7] ^= 1;
            break;
        // The states are looked for at the end of the file. With 1000 bytes cut off, their old
        // place no longer matches the file's size.
        case Kind::Resized: file.resize(file.size() - 1000); break;
        case Kind::TurnedHalfway: {
            auto s = DecodeRecordState(file.data() + NewestSlot(file), RECORD_STATE_SLOT_BYTES);
            ASSERT_TRUE(s);
            s->turning = true;
            ++s->sequence;
            // The low bit of the sequence number selects the slot, so the raised number lands in
            // the other one and the valid earlier state stays beside it. Recovery must go by the
            // newest state and not fall back: the data is already partly turned, and the older
            // state no longer describes it.
            ASSERT_TRUE(EncodeRecordState(*s, file.data() + slots + (s->sequence & 1) * RECORD_STATE_SLOT_BYTES));
            break;
        }
        default: break;
        }
        WriteFile(left, file);
        const auto notices = Start();
        struct stat st;
        // In every case the record file's name has to be free afterwards, or the next recording in
        // this folder could not start.
        EXPECT_NE(stat(left.c_str(), &st), 0);
        if (!c.notice) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].id, c.notice);
        EXPECT_NE(notices[0].text.find(notices[0].path), std::string::npos);
        const char* prefix = c.notice == IDS_RECORD_UNRECOVERABLE ? "Unrecoverable-" : "Recovered-";
        EXPECT_EQ(notices[0].path.rfind(other + prefix, 0), 0u) << notices[0].path;
        EXPECT_TRUE(ReadFile(notices[0].path) == file) << "moved, not changed";
        unlink(notices[0].path.c_str());
    }
}

// Another instance's record file is never touched: neither while it holds
// the lock, nor while its process runs.
TEST_F(LeftRecord, OfALiveInstanceStays) {
    ASSERT_TRUE(StartRecord(1, 2));
    Record(30000, Doc().dataCapacity, 3000, false);
    const std::string left = Leave();
    const std::vector<uint8_t> bytes = ReadFile(left);
    {
        const int held = open(left.c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        // A flock lock belongs to the open file, not to the process. The document opened in Start
        // gets its own, so this lock stops it although both are in the same process.
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        EXPECT_TRUE(Start().empty());
        close(held);
        EXPECT_TRUE(ReadFile(left) == bytes);
    }
    // Unlocked, but its state names a process that still runs.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        // If pause ever returns, the child has to leave without running the test framework's exit
        // code, which belongs to the parent.
        _exit(0);
    }
    std::vector<uint8_t> file = bytes;
    const uint64_t slots = file.size() - RECORD_STATE_BYTES;
    auto s = DecodeRecordState(file.data() + NewestSlot(file), RECORD_STATE_SLOT_BYTES);
    ASSERT_TRUE(s);
    s->pid = uint32_t(child);
    // A process number can be reused, so the state also holds the start time of the process. The
    // loop waits up to 200 * 5 ms, one second, until the child's start time can be read.
    for (int i = 0; i < 200 && (s->processStart = ProcessStartTicks(child)) == 0; ++i) usleep(5000);
    ++s->sequence;
    ASSERT_TRUE(EncodeRecordState(*s, file.data() + slots + (s->sequence & 1) * RECORD_STATE_SLOT_BYTES));
    WriteFile(left, file);
    EXPECT_TRUE(Start().empty());
    EXPECT_TRUE(ReadFile(left) == file);
    kill(child, SIGKILL);
    // A killed child keeps its process number until it is waited for, so it might still count as
    // running. Only after this call has it ended for the next start.
    waitpid(child, nullptr, 0);
    // Once it has ended, the next start recovers it.
    const auto notices = Start();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].id, unsigned(IDS_RECORDING_RECOVERED));
}
