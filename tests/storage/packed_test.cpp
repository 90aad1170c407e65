// Packed wave files and their compressed stream: round trips at every level,
// the stream as plain zlib sees it, members in sequence, damaged files,
// progress and cancel, and what a failed packing leaves behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "storage/MwfFormat.h"
#include "storage/PackedFile.h"
#include "storage/Progress.h"
#include "storage/WaveStream.h"
#include "support/TempFolder.h"

using namespace tarvex;

namespace {

using Bytes = std::vector<uint8_t>;

// Sine-like bytes with a little noise: compressible, but not trivially.
Bytes Signal(size_t n, unsigned seed = 1)
{
    // The fixed seed makes the content the same on each run, so a failure can be repeated with
    // identical bytes.
    Bytes v(n);
    std::mt19937 rng(seed);
    // The sine swings between 28 and 228 and the noise adds 0 to 3, so the sum stays within 28 to
    // 231 and never wraps in the byte. One period is about 628 samples.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(128 + 100 * std::sin(double(i) * 0.01) + (rng() & 3));
    return v;
}

// Bytes drawn evenly from the whole range, which deflate can't shrink. The default seed differs
// from that of Signal, and each seed gives the same sequence on each run.
Bytes Random(size_t n, unsigned seed = 2)
{
    Bytes v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Header and channel records of a 2-channel recording of `dataSize` bytes.
Bytes Head(uint32_t dataSize, unsigned channels = 2)
{
    MwfHeader h;
    h.dataSize = dataSize;
    h.format = 0x81;
    h.sampleRate = 100000;
    h.channels = uint8_t(0x30 | channels);
    // The buffer size comes from the header, so the channel count has to be set before this line.
    // The channel records written below it need that room behind the fixed header.
    Bytes head(h.HeadBytes());
    EncodeHeader(h, head.data());
    for (unsigned i = 0; i < channels; ++i) {
        MwfChannelRecord c;
        c.SetName("IN " + std::to_string(i + 1));
        c.stepMillivolts = -2.5f;
        c.input = uint8_t(8 | i);
        EncodeChannel(c, head.data() + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * i);
    }
    return head;
}

// Inflates a raw deflate stream with plain zlib in one call, as an independent check on the
// project's own decoder. `n` must end exactly where the stream ends: leftover input fails the
// test, so callers pass the length without the 8 trailer bytes.
Bytes Inflate(const uint8_t* p, size_t n, size_t expect)
{
    // The spare byte lets a stream that yields more than `expect` show up as a size difference,
    // and it keeps the buffer from being empty when `expect` is 0.
    Bytes out(expect + 1);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

uint32_t Crc(const Bytes& v)
{
    return uint32_t(crc32(0, v.data(), uInt(v.size())));
}

// Logs the calls a packing or unpacking makes to its progress sink and can play the user who
// cancels. Tests read the fields afterwards to check the number of steps, their order and that End
// came exactly once.
struct Recorder : ProgressSink {
    void Begin(unsigned id, uint64_t n) override
    {
        textId = id;
        steps = n;
    }
    bool Step(int percent) override
    {
        percents.push_back(percent);
        // The call is logged before the test, so the refused one is counted too: with `cancelAt`
        // 17 the 18th call is the first to return false, and `percents` then holds 18 entries.
        // Further calls would be refused and logged as well.
        return cancelAt < 0 || int(percents.size()) <= cancelAt;
    }
    void End() override { ++ends; }

    unsigned textId = 0;
    uint64_t steps = 0;
    std::vector<int> percents;
    int ends = 0;
    int cancelAt = -1; // Step returns false from this call on (0-based)
};

class PackedTest : public ::testing::Test {
protected:
    tarvex::test::TempFolder tmp_{"packed_test"};

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Names come in the order the directory yields them, which is not sorted. The callers compare
    // with at most one name, so this doesn't matter to them; a test that expects several has to
    // sort first. A folder that can't be opened gives an empty list.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    static Bytes Load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void Store(const std::string& path, const Bytes& bytes)
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test goes on to read it. An existing file is truncated.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }

    // Packs `data` into `name` and returns the file's bytes.
    Bytes Pack(const std::string& name, const Bytes& data, int level = 1, ProgressSink* progress = nullptr)
    {
        const Bytes head = Head(uint32_t(data.size()));
        // The result is a compression ratio of at least 1, and 0 stands for failure, so this one
        // check covers success.
        EXPECT_GE(CompressToFile(Path(name), head.data(), head.size(), data.data(), 0, data.size(), level, progress),
                  1u);
        return Load(Path(name));
    }

    // Drops the last character of the folder path because Path adds its own slash. It must stay
    // declared after `tmp_`: members are initialised in declaration order, and this one reads
    // `tmp_.path`.
    const std::string dir_ = tmp_.path.substr(0, tmp_.path.size() - 1);
};

TEST(WaveCrc32, MatchesZlibForEveryLengthAndAlignment)
{
    const Bytes data = Random(70000);
    // The longest length plus the largest offset is 69007, which stays inside the 70000 bytes. The
    // lengths sit on and beside multiples of 64 and 256, and the start values check that a CRC can
    // be continued from an earlier one.
    for (size_t len : {0, 1, 15, 63, 64, 65, 255, 256, 257, 1000, 1141, 2047, 4096 + 13, 65536 + 7, 69000})
        for (size_t offset : {0, 1, 7})
            for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u})
                ASSERT_EQ(WaveCrc32(start, data.data() + offset, len),
                          uint32_t(crc32(start, data.data() + offset, uInt(len))))
                    << len << " " << offset << " " << start;
}

// Every level, from empty to several jobs and the size that moves the CRC to
// a helper thread: the file layout, the stream as plain zlib reads it, the
// trailer, and the way back into an exactly sized view.
TEST_F(PackedTest, RoundTripAtEveryLevel)
{
    for (int level : {0, 1, 2})
        for (size_t size : {size_t(0), size_t(10), size_t(200000), size_t(3 << 20) + 5, size_t(5 << 20)}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " size " << size);
            const Bytes data = Signal(size);
            const Bytes head = Head(uint32_t(size));
            const Bytes file = Pack("x.mwf", data, level);
            ASSERT_GE(file.size(), head.size() + MWF_PACKED_BLOCK_BYTES + 8);

            // Header as given, with the packed signature and the data size.
            EXPECT_EQ(GetU16(file.data()), MWF_SIGNATURE_PACKED);
            EXPECT_EQ(GetU32(file.data() + 2), size);
            // The first 6 bytes are left out because the signature and the data size were checked
            // above; the signature is the field that packing replaces.
            EXPECT_TRUE(std::equal(head.begin() + 6, head.end(), file.begin() + 6));
            uint32_t L = 0;
            ASSERT_TRUE(DecodePackedBlock(file.data() + head.size(), L));
            const size_t streamAt = head.size() + MWF_PACKED_BLOCK_BYTES;
            ASSERT_EQ(file.size(), streamAt + L); // L counts stream and trailer

            // L includes the 8 trailer bytes, the CRC and then the data size, 4 bytes each, so the
            // deflate stream itself is L - 8 long.
            EXPECT_EQ(Inflate(file.data() + streamAt, L - 8, size), data);
            EXPECT_EQ(GetU32(file.data() + file.size() - 8), Crc(data));
            EXPECT_EQ(GetU32(file.data() + file.size() - 4), size);

            // The filler 0xEE is 238, above the 231 that Signal can reach, so a data byte that
            // unpacking left unwritten can't pass for a right one.
            Bytes view(head.size() + size, 0xEE);
            uint32_t ratio = 0;
            // The result is the file position behind the packed member. Nothing follows it here,
            // so it equals the file size.
            ASSERT_EQ(DecompressFromFile(Path("x.mwf"), view.data(), view.size(), ratio, nullptr), file.size());
            // The head is compared with the file, not with `head`, because the view keeps the
            // packed signature.
            EXPECT_TRUE(std::equal(file.begin(), file.begin() + long(head.size()), view.begin()));
            EXPECT_TRUE(std::equal(data.begin(), data.end(), view.begin() + long(head.size())));
            // The ratio is a whole number, rounded down but not below 1: with size 0 the division
            // gives 0 and the result is still 1.
            EXPECT_EQ(ratio, std::max<uint32_t>(1, uint32_t(size / L)));
        }
    EXPECT_EQ(Listing(), std::vector<std::string>{"x.mwf"}); // no temporary left
}

TEST_F(PackedTest, IncompressibleDataHasRatioOne)
{
    const Bytes data = Random(300000);
    const Bytes head = Head(uint32_t(data.size()));
    EXPECT_EQ(CompressToFile(Path("r.mwf"), head.data(), head.size(), data.data(), 0, data.size(), 2, nullptr), 1u);
    Bytes view(head.size() + data.size());
    uint32_t ratio = 0;
    EXPECT_NE(DecompressFromFile(Path("r.mwf"), view.data(), view.size(), ratio, nullptr), 0u);
    EXPECT_EQ(ratio, 1u);
}

// The bytes [from, to) of a larger area, as Save selection packs them.
TEST_F(PackedTest, PacksASelection)
{
    const Bytes area = Signal(100000);
    // The head announces the length of the selection, 75000 - 15000 = 60000, not that of the whole
    // area. The data pointer passed below is the start of the area, and both bounds count from
    // there.
    const Bytes head = Head(60000);
    ASSERT_GE(CompressToFile(Path("s.mwf"), head.data(), head.size(), area.data(), 15000, 75000, 1, nullptr), 1u);
    Bytes view(head.size() + 60000);
    uint32_t ratio = 0;
    ASSERT_NE(DecompressFromFile(Path("s.mwf"), view.data(), view.size(), ratio, nullptr), 0u);
    EXPECT_TRUE(std::equal(area.begin() + 15000, area.begin() + 75000, view.begin() + long(head.size())));
}

// Damaged or inconsistent files fail to open, with the CRC helper thread and
// without it; a bookmark block after the stream is not taken for a member.
TEST_F(PackedTest, DamagedFilesFailToOpen)
{
    for (size_t size : {size_t(200000), size_t(5 << 20)}) {
        const Bytes data = Signal(size, 7);
        const Bytes good = Pack("good.mwf", data);
        const size_t headBytes = Head(0).size();
        const size_t blockAt = headBytes, streamAt = headBytes + MWF_PACKED_BLOCK_BYTES;
        // The length field follows the 2 signature bytes of the block.
        const uint32_t L = GetU32(good.data() + blockAt + 2);

        struct Case {
            const char* what;
            std::function<void(Bytes&)> change;
            size_t viewShort; // view this much smaller than the header asks
            bool opens;
        };
        // Each change works on a fresh copy of `good`. The lambdas that use offsets capture them
        // by reference, which is fine as they run within the same round of the loop.
        const std::vector<Case> cases = {
            {"intact", [](Bytes&) {}, 0, true},
            {"bookmarks after the stream",
             [](Bytes& f) {
                 const Bytes marks = EncodeBookmarks({{5, "a"}});
                 f.insert(f.end(), marks.begin(), marks.end());
             },
             0, true},
            {"damaged CRC", [](Bytes& f) { f[f.size() - 8] ^= 1; }, 0, false},
            {"damaged data", [&](Bytes& f) { f[streamAt + L / 2] ^= 0x55; }, 0, false},
            {"trailer cut", [](Bytes& f) { f.resize(f.size() - 3); }, 0, false},
            {"stream cut", [&](Bytes& f) { f.resize(streamAt + L / 2); }, 0, false},
            {"records cut", [&](Bytes& f) { f.resize(headBytes - 10); }, 0, false},
            {"header cut", [](Bytes& f) { f.resize(7); }, 0, false},
            {"wrong block signature", [&](Bytes& f) { f[blockAt] = 'X'; }, 0, false},
            {"L = 0", [&](Bytes& f) { PutU32(f.data() + blockAt + 2, 0); }, 0, false},
            {"L short of the stream", [&](Bytes& f) { PutU32(f.data() + blockAt + 2, L - 1); }, 0, false},
            {"L beyond the stream",
             [&](Bytes& f) {
                 // The appended bookmarks put real bytes where the enlarged L reaches, so the
                 // trailer is looked for in the wrong place instead of the file just ending early.
                 PutU32(f.data() + blockAt + 2, L + 6);
                 const Bytes marks = EncodeBookmarks({{5, "a"}});
                 f.insert(f.end(), marks.begin(), marks.end());
             },
             0, false},
            {"more data than the header says", [](Bytes& f) { PutU32(f.data() + 2, GetU32(f.data() + 2) - 1); }, 0,
             false},
            {"header announces more than the view", [](Bytes&) {}, 1, false},
            {"a second member after the first",
             [&](Bytes& f) {
                 // The tail is a full copy of stream and trailer, L bytes long, so 2 * L matches
                 // the file length exactly. Both members are intact; what must be refused is that
                 // L spans two of them.
                 const Bytes tail(good.begin() + long(streamAt), good.end());
                 f.insert(f.end(), tail.begin(), tail.end());
                 PutU32(f.data() + blockAt + 2, 2 * L);
             },
             0, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << size << " bytes");
            Bytes file = good;
            c.change(file);
            Store(Path("bad.mwf"), file);
            // The view is sized from the changed header, as a caller would do it. That way the
            // case with one byte less in the header gets a view that fits the header but not the
            // stream. The size test guards the read of bytes 2 to 5.
            const uint64_t wants = file.size() >= 6 ? headBytes + GetU32(file.data() + 2) : headBytes;
            Bytes view(wants - c.viewShort);
            uint32_t ratio = 0;
            const uint64_t end = DecompressFromFile(Path("bad.mwf"), view.data(), view.size(), ratio, nullptr);
            // On success the end lies right behind the trailer even when bookmarks follow, so a
            // caller can find them there. On failure it is 0.
            EXPECT_EQ(end, c.opens ? streamAt + L : 0u);
        }
    }
}

TEST_F(PackedTest, ProgressStepsPerPieceInOrder)
{
    const Bytes data = Signal(200000);
    Recorder packing;
    const Bytes file = Pack("p.mwf", data, 1, &packing);
    EXPECT_EQ(packing.textId, 61259u);
    EXPECT_EQ(packing.steps, 4u);
    // 200000 bytes make four pieces of 65536, the last one partial. Each step reports the share
    // done before its piece, rounded down: 65536 * 100 / 200000 is 32, then 65 and 98, so 100 is
    // not reported.
    EXPECT_EQ(packing.percents, (std::vector<int>{0, 32, 65, 98}));
    EXPECT_EQ(packing.ends, 1);

    Recorder unpacking;
    Bytes view(Head(0).size() + data.size());
    uint32_t ratio = 0;
    EXPECT_NE(DecompressFromFile(Path("p.mwf"), view.data(), view.size(), ratio, &unpacking), 0u);
    EXPECT_EQ(unpacking.textId, 61260u);
    EXPECT_EQ(unpacking.steps, 4u);
    EXPECT_EQ(unpacking.percents, (std::vector<int>{0, 32, 65, 98}));
    EXPECT_EQ(unpacking.ends, 1);

    // Many jobs: every piece once, in order.
    Recorder big;
    Pack("big.mwf", Signal(5 << 20), 0, &big);
    // 5 MiB divided by 65536 gives exactly 80 pieces.
    ASSERT_EQ(big.percents.size(), 80u);
    for (size_t i = 0; i < 80; ++i)
        EXPECT_EQ(big.percents[i], int(i * 65536 * 100 / (5 << 20)));
}

// Cancelling or failing leaves no partial file and keeps an existing target.
TEST_F(PackedTest, CancelAndFailureKeepTheOldTarget)
{
    // 3 MiB are 48 pieces, numbered 0 to 47, so the cancel points below are the first piece, one
    // in the middle and the last.
    const Bytes data = Signal(3 << 20);
    const Bytes head = Head(uint32_t(data.size()));
    const Bytes old = {'o', 'l', 'd'};
    for (bool existing : {false, true})
        for (int cancelAt : {0, 17, 47}) {
            SCOPED_TRACE(testing::Message() << "existing " << existing << " cancel at " << cancelAt);
            ::unlink(Path("t.mwf").c_str());
            if (existing)
                Store(Path("t.mwf"), old);
            Recorder cancel;
            cancel.cancelAt = cancelAt;
            EXPECT_EQ(CompressToFile(Path("t.mwf"), head.data(), head.size(), data.data(), 0, data.size(), 1, &cancel),
                      0u);
            // No step may follow the refused one, yet End still has to come, once, so that a
            // progress display can close.
            EXPECT_EQ(cancel.percents.size(), size_t(cancelAt + 1));
            EXPECT_EQ(cancel.ends, 1);
            EXPECT_EQ(Listing(), existing ? std::vector<std::string>{"t.mwf"} : std::vector<std::string>{});
            if (existing) {
                EXPECT_EQ(Load(Path("t.mwf")), old);
            }
        }

    // A head that does not match its channel count, and a missing folder.
    Store(Path("t.mwf"), old);
    // The head is one byte too short for its channel records. This has to be refused before the
    // existing target is touched.
    EXPECT_EQ(CompressToFile(Path("t.mwf"), head.data(), head.size() - 1, data.data(), 0, 10, 1, nullptr), 0u);
    EXPECT_EQ(Load(Path("t.mwf")), old);
    EXPECT_EQ(CompressToFile(Path("none/t.mwf"), head.data(), head.size(), data.data(), 0, 10, 1, nullptr), 0u);
    EXPECT_EQ(Listing(), std::vector<std::string>{"t.mwf"});

    // Cancel while unpacking.
    Pack("u.mwf", data);
    Recorder cancel;
    cancel.cancelAt = 20;
    Bytes view(head.size() + data.size());
    uint32_t ratio = 0;
    EXPECT_EQ(DecompressFromFile(Path("u.mwf"), view.data(), view.size(), ratio, &cancel), 0u);
    EXPECT_EQ(cancel.percents.size(), 21u);
    EXPECT_EQ(cancel.ends, 1);
}

// The serial stream: one member per writer, each write sync-flushed; a reader
// takes members one after the other, also across a single Read call.
TEST_F(PackedTest, StreamMembersReadInSequence)
{
    const int fd = ::open(Path("m.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Empty members stand between full ones, so the reader must step over a member without data
    // and not take it for the end.
    const std::vector<std::pair<const char*, Bytes>> members = {
        {"w1", Signal(100000, 3)}, {"w9f", Bytes{}}, {"w0h", Signal(70000, 4)}, {"w6", Bytes{'x'}}};
    Bytes all;
    for (const auto& [mode, data] : members) {
        // Duplicated descriptors share one file offset, so each writer carries on where the one
        // before stopped, while `fd` stays open for the next.
        auto w = WaveStream::Open(::dup(fd), mode);
        ASSERT_TRUE(w) << mode;
        for (size_t at = 0; at < data.size(); at += 7000) {
            const size_t n = std::min<size_t>(7000, data.size() - at);
            ASSERT_EQ(w->Write(data.data() + at, n), n);
        }
        ASSERT_EQ(w->Close(), 0);
        all.insert(all.end(), data.begin(), data.end());
    }
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

    auto r = WaveStream::Open(fd, "r");
    ASSERT_TRUE(r);
    // The 100 spare bytes make the second read ask for more than there is. It must return the
    // 140001 bytes left of 170001, running across the remaining members, and stop there.
    Bytes back(all.size() + 100);
    EXPECT_EQ(r->Read(back.data(), 30000), 30000u);
    EXPECT_EQ(r->Read(back.data() + 30000, back.size() - 30000), all.size() - 30000);
    back.resize(all.size());
    EXPECT_EQ(back, all);
    EXPECT_FALSE(r->Failed());
    EXPECT_EQ(r->Close(), 0);

    // A writer mode is `w`, one digit and at most one letter, as in the modes used above; a reader
    // mode takes no level.
    for (const char* bad : {"", "w", "wa", "w6x", "w6fh", "r6", "w66", "rw", "a"})
        EXPECT_FALSE(WaveStream::Open(::open("/dev/null", O_RDONLY), bad)) << bad;
    EXPECT_FALSE(WaveStream::Open(::open("/dev/null", O_RDONLY), nullptr));
    EXPECT_STREQ(CompressionMode(0), "w1");
    EXPECT_STREQ(CompressionMode(1), "w6");
    EXPECT_STREQ(CompressionMode(2), "w9");
    // A level outside 0 to 2 gives the same mode as level 1.
    EXPECT_STREQ(CompressionMode(7), "w6");
}

TEST_F(PackedTest, StreamWriteErrorFailsTheClose)
{
    Store(Path("ro.bin"), {});
    // Opening succeeds because the descriptor isn't written to yet; the system refuses the first
    // write to a read-only one.
    auto w = WaveStream::Open(::open(Path("ro.bin").c_str(), O_RDONLY), "w1");
    ASSERT_TRUE(w);
    // Random data hardly shrinks, so the output buffer fills up during Write and the error shows
    // there, not only in Close.
    const Bytes data = Random(200000);
    EXPECT_LT(w->Write(data.data(), data.size()), data.size()); // output buffer full, write refused
    EXPECT_TRUE(w->Failed());
    EXPECT_EQ(w->Close(), -1);
}

// Whatever the number of workers, the packed stream is the same bytes, one
// raw deflate stream, within 1 % of the serial writer's size.
TEST(ParallelPacker, SameStreamForAnyThreadCount)
{
    // The extra 12345 bytes leave a partial piece at the end, so the split is not an even one.
    const Bytes data = Signal((3 << 20) + 12345, 9);
    Bytes first;
    for (unsigned threads : {1u, 2u, 5u}) {
        const int fd = memfd_create("pack", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        const uint64_t n = WriteWaveStreamParallel(fd, data.data(), data.size(), "w6", nullptr, threads);
        Bytes out(n);
        ASSERT_EQ(::pread(fd, out.data(), n, 0), ssize_t(n));
        ::close(fd);
        // The single-thread result becomes the reference and is checked with zlib. The other
        // thread counts need only match it byte for byte.
        if (first.empty()) {
            first = out;
            EXPECT_EQ(Inflate(out.data(), out.size() - 8, data.size()), data);
            EXPECT_EQ(GetU32(out.data() + out.size() - 8), Crc(data));
        } else {
            EXPECT_EQ(out, first) << threads;
        }
    }

    const int fd = memfd_create("serial", MFD_CLOEXEC);
    // The writer gets a duplicate so that `fd` can still be asked for the size after Close.
    auto w = WaveStream::Open(::dup(fd), "w6");
    for (size_t at = 0; at < data.size(); at += 65536)
        w->Write(data.data() + at, std::min<size_t>(65536, data.size() - at));
    ASSERT_EQ(w->Close(), 0);
    const double serial = double(::lseek(fd, 0, SEEK_END));
    ::close(fd);
    EXPECT_LT(std::abs(double(first.size()) / serial - 1), 0.01);
}

} // namespace
