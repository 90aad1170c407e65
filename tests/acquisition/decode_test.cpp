/*
 * Checks the three decoding stages, unpacking raw stream bytes into a ring of samples, decimating
 * that ring live, and fetching and decimating stored raw data, against hand-worked results and
 * against each other. The table tests pin down exact values and positions. The larger tests take
 * random bytes from fixed seeds and compare the portable path with the vector path, one big call
 * with many small ones, and wrapped buffers with straight ones. Positions and sizes passed to the
 * decoder are in bytes, while Unpack returns samples and the decimators return points. Many
 * buffers start filled with 0xEE, so that a write outside the expected output shows up in the
 * comparison.
 */
#include "acquisition/Decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/DecodePaths.h"

namespace tarvex {
namespace {

using Bytes = std::vector<uint8_t>;

// The portable path and every vector path the processor has.
std::vector<DecodePath> Paths() { return test::AvailableDecodePaths(); }

// Used for failure traces only. Any path other than Portable is labelled "avx2", so a further
// vector path would need its own branch here.
const char* NameOf(DecodePath path) { return path == DecodePath::Portable ? "portable" : "avx2"; }

using test::UsePath;

// Takes the low byte of one generator draw per element. The generator is passed by reference and
// moves on, so adding or removing a call shifts the data of all later calls in the same test.
Bytes Random(size_t n, std::mt19937& rng)
{
    Bytes b(n);
    for (uint8_t& x : b)
        x = uint8_t(rng());
    return b;
}

// Analog test data: values from a narrow range repeat often, so ties between
// equal extremes occur in every point.
Bytes RandomSamples(size_t n, std::mt19937& rng, bool narrow)
{
    Bytes b(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // The remainder becomes an int before 3 is subtracted, because the generator's result is
        // unsigned and 0 - 3 would wrap. The narrow range is therefore -3 to 3; the wide one keeps
        // the low 16 bits of the draw.
        const int16_t v = narrow ? int16_t(int(rng() % 7) - 3) : int16_t(rng());
        std::memcpy(&b[2 * i], &v, 2);
    }
    return b;
}

// Lays samples out as the unpack ring holds them, two bytes each in the host's byte order. Values
// have to fit in 16 bits, since the cast keeps no more than that.
Bytes FromSamples(const std::vector<int>& samples)
{
    Bytes b(2 * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const int16_t v = int16_t(samples[i]);
        std::memcpy(&b[2 * i], &v, 2);
    }
    return b;
}

std::vector<int> ToSamples(const uint8_t* p, size_t n)
{
    std::vector<int> out(n);
    for (size_t i = 0; i < n; ++i) {
        int16_t v;
        // Copied rather than read through an int16_t pointer, as p is a byte pointer with no
        // promise of alignment.
        std::memcpy(&v, p + 2 * i, 2);
        out[i] = v;
    }
    return out;
}

// 12-bit codes packed two to three bytes; each unpacks to code << 4.
Bytes Pack12(const std::vector<int>& codes)
{
    Bytes b;
    // Codes are taken in pairs, so the last code of an odd-sized list is dropped.
    for (size_t i = 0; i + 1 < codes.size(); i += 2) {
        // The first two bytes are the high eight bits of the two codes, and the third holds both
        // low nibbles, the first code's on top. For example 0x12A and 0x34B pack to 0x12, 0x34,
        // 0xAB, which unpack to 0x12A0 and 0x34B0.
        b.push_back(uint8_t(codes[i] >> 4));
        b.push_back(uint8_t(codes[i + 1] >> 4));
        b.push_back(uint8_t((codes[i] & 0xF) << 4 | (codes[i + 1] & 0xF)));
    }
    return b;
}

// ---------------------------------------------------------------------------
// Unpack

TEST(Unpack, DecodesEachFormat)
{
    // samples and readPos are what Unpack should leave behind; the expected write position is
    // worked out from the sample count.
    struct Case {
        const char* name;
        int format;
        Bytes raw;
        std::vector<int> samples; // 16-bit for formats 0 and 1, bytes otherwise
        uint32_t readPos;
    };
    // In the 10-bit row the fifth byte, 0x9C, is 10 01 11 00 in binary. The expected low bits 00,
    // 10, 01, 11 mean that the first sample takes bits 0-1 and the next three take bits 6-7, 4-5
    // and 2-3. All four pairs differ, so a swapped order fails. The 4-line row gives the low
    // nibble first: 0xA5 becomes 0x05, 0x0A. Bytes that do not fill a group stay unread, hence a
    // read position of 3 out of 5 bytes, or 0 out of 4.
    const Case cases[] = {
        {"12-bit", FORMAT_ANALOG12, {0x12, 0x34, 0xAB}, {0x12A0, 0x34B0}, 3},
        {"12-bit negative", FORMAT_ANALOG12, {0x80, 0xFF, 0x0F}, {-32768, -16}, 3},
        {"12-bit partial group unread", FORMAT_ANALOG12, {0x12, 0x34, 0xAB, 0x56, 0x78}, {0x12A0, 0x34B0}, 3},
        {"10-bit", FORMAT_ANALOG10, {0x80, 0x40, 0x20, 0x10, 0x9C}, {-32768, 0x4080, 0x2040, 0x10C0}, 5},
        {"10-bit partial group unread", FORMAT_ANALOG10, {1, 2, 3, 4}, {}, 0},
        {"4 lines", FORMAT_LOGIC4, {0xA5, 0x3C}, {0x05, 0x0A, 0x0C, 0x03}, 2},
        {"8 lines", FORMAT_LOGIC8, {0xA5, 0x3C}, {0xA5, 0x3C}, 2},
        {"raw", FORMAT_RAW, {0x00, 0xFF, 0x7E}, {0x00, 0xFF, 0x7E}, 3},
    };
    for (DecodePath path : Paths()) {
        // Has to be a named object so that it lives to the end of the loop body; an unnamed
        // temporary would be gone before the first call to Unpack.
        UsePath use(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + NameOf(path));
            // One spare byte keeps the read position from wrapping to 0.
            Bytes raw = c.raw;
            raw.push_back(0);
            Bytes ring(64, 0xEE);
            uint32_t readPos = 0, writePos = 0;
            const uint32_t n = Unpack(c.format, 1, raw.data(), readPos, uint32_t(c.raw.size()), uint32_t(raw.size()),
                                      ring.data(), writePos, uint32_t(ring.size()));
            const bool wide = IsAnalogFormat(c.format);
            EXPECT_EQ(n, c.samples.size());
            EXPECT_EQ(readPos, c.readPos);
            // The write position counts bytes: two per analog sample and one per sample in the
            // other formats.
            EXPECT_EQ(writePos, c.samples.size() * (wide ? 2 : 1));
            const std::vector<int> got =
                wide ? ToSamples(ring.data(), n) : std::vector<int>(ring.begin(), ring.begin() + n);
            EXPECT_EQ(got, c.samples);
            // The byte just after the output must still hold the fill. The longest output here is
            // 8 bytes, so the index stays well inside the 64-byte ring.
            EXPECT_EQ(ring[writePos], 0xEE);
        }
    }
}

// When a frame is a whole number of groups, Unpack stops at a frame boundary and leaves further
// complete groups unread. Otherwise it takes every complete group, even if that ends inside a
// frame.
TEST(Unpack, TakesWholeFramesOfGroupsOnly)
{
    struct Case {
        int format;
        uint32_t channels, rawBytes, groups;
    };
    // 10-bit groups are 5 bytes for 4 samples, 12-bit groups 3 bytes for 2. With 8 channels of 10
    // bits, 35 bytes hold 7 groups, but a frame needs two, so 6 are taken; 9 bytes hold one group
    // and nothing is taken. With 5 channels no whole number of groups makes one frame, and all 7
    // are taken. In the same way 8 channels of 12 bits need four groups a frame, so 4 of the 7 in
    // 21 bytes are used.
    const Case cases[] = {
        {FORMAT_ANALOG10, 8, 35, 6}, // two groups a frame
        {FORMAT_ANALOG10, 8, 9, 0},  {FORMAT_ANALOG10, 5, 35, 7}, {FORMAT_ANALOG10, 4, 39, 7},
        {FORMAT_ANALOG12, 6, 24, 6}, // three groups a frame
        {FORMAT_ANALOG12, 8, 21, 4}, {FORMAT_ANALOG12, 3, 21, 7}, {FORMAT_ANALOG12, 2, 23, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " channels " << c.channels
                                        << " bytes " << c.rawBytes);
        // The extra byte makes the wrap length one more than the data, so reading all 35 bytes
        // leaves position 35 and not 0.
        const Bytes raw(c.rawBytes + 1, 0x5A);
        Bytes ring(256);
        uint32_t readPos = 0, writePos = 0;
        const uint32_t n = Unpack(c.format, c.channels, raw.data(), readPos, c.rawBytes, c.rawBytes + 1,
                                  ring.data(), writePos, uint32_t(ring.size()));
        const uint32_t perGroup = c.format == FORMAT_ANALOG10 ? 4 : 2;
        EXPECT_EQ(n, c.groups * perGroup);
        EXPECT_EQ(readPos, c.groups * (c.format == FORMAT_ANALOG10 ? 5 : 3));
        EXPECT_EQ(writePos, c.groups * perGroup * 2);
    }
}

// Whatever the wrap points, the result equals unpacking the same bytes laid out
// straight and writing them around the ring.
TEST(Unpack, WrapsRawAndRing)
{
    // wrap is the size of the raw buffer and count the number of bytes ready in it from readPos
    // on.
    struct Case {
        const char* name;
        int format;
        uint32_t wrap, readPos, count, ringLen, writePos;
    };
    // The first row's opening group occupies raw bytes 20, 21, 22, 0 and 1. In the odd-ring row
    // sample k starts at (33 + 2k) % 35, so sample 18 has its first byte at 34 and its second at
    // 0. Some rows write more than the ring holds: 40 bytes of 10-bit data become 64 bytes in a
    // ring of 20.
    const Case cases[] = {
        {"10-bit group across raw end", FORMAT_ANALOG10, 23, 20, 15, 64, 0},
        {"12-bit group across raw end", FORMAT_ANALOG12, 100, 98, 60, 256, 10},
        {"10-bit group across ring end", FORMAT_ANALOG10, 40, 0, 40, 20, 14},
        {"odd analog ring splits a sample", FORMAT_ANALOG12, 30, 0, 30, 35, 33},
        {"4 lines across ring end", FORMAT_LOGIC4, 50, 7, 40, 33, 31},
        {"long runs both sides of both ends", FORMAT_ANALOG10, 1000, 997, 900, 4096, 4000},
        {"long 12-bit runs", FORMAT_ANALOG12, 999, 500, 990, 3000, 2998},
        {"long 4-line runs", FORMAT_LOGIC4, 1000, 990, 700, 1202, 1100},
        {"8 lines across both ends", FORMAT_LOGIC8, 64, 60, 50, 40, 30},
        {"raw across both ends", FORMAT_RAW, 64, 10, 64, 50, 45},
    };
    // The generator is not restarted for each path, so the paths see different bytes. That is fine
    // because the comparison is between wrapped and straight unpacking on the same path.
    std::mt19937 rng(1);
    for (DecodePath path : Paths()) {
        UsePath use(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + NameOf(path));
            const Bytes raw = Random(c.wrap, rng);
            // One byte longer than the data, and the wrap length below says so, which keeps r0
            // equal to the number of bytes consumed even when all are read.
            Bytes straight(c.count + 1);
            for (uint32_t i = 0; i < c.count; ++i)
                straight[i] = raw[(c.readPos + i) % c.wrap];
            // No format expands more than twofold (one 4-line byte gives two), so this buffer does
            // not wrap and w0 is the full output length.
            Bytes unpacked(4 * c.count + 16);
            uint32_t r0 = 0, w0 = 0;
            const uint32_t expectedN = Unpack(c.format, 1, straight.data(), r0, c.count, c.count + 1,
                                              unpacked.data(), w0, uint32_t(unpacked.size()));
            // Filled in ascending order, so where the output is longer than the ring the later
            // bytes replace the earlier ones, as they must in the real ring.
            Bytes expected(c.ringLen, 0xEE);
            for (uint32_t i = 0; i < w0; ++i)
                expected[(c.writePos + i) % c.ringLen] = unpacked[i];

            Bytes ring(c.ringLen, 0xEE);
            uint32_t readPos = c.readPos, writePos = c.writePos;
            const uint32_t n = Unpack(c.format, 1, raw.data(), readPos, c.count, c.wrap, ring.data(),
                                      writePos, c.ringLen);
            EXPECT_EQ(n, expectedN);
            // In the last row count equals wrap, so the read position comes back to 10, where it
            // began. The sample count and the ring contents are what show that the data was read.
            EXPECT_EQ(readPos, (c.readPos + r0) % c.wrap);
            EXPECT_EQ(writePos, (c.writePos + w0) % c.ringLen);
            EXPECT_EQ(ring, expected);
        }
    }
}

// Every path, fed in batches (a partial group waits for the next one), against
// the portable path fed at once, for every format and channel count; the data
// wraps at the end of the raw buffer.
TEST(Unpack, PathsAgreeAtAnyBatchSplit)
{
    std::mt19937 rng(2);
    const Bytes raw = Random(5003, rng);
    // Reading starts at byte 1, and 1 + total equals wrap, so consuming everything brings the
    // position round to 0. Keeping total below wrap means a full read differs from no read when
    // the distance is taken modulo wrap. The output ring has room for more than twice the input,
    // so it does not wrap here.
    const uint32_t wrap = uint32_t(raw.size()), total = wrap - 1, ringLen = 4 * wrap + 6;
    struct Result {
        Bytes ring;
        uint32_t samples = 0, readPos = 1, writePos;
    };
    const auto run = [&](DecodePath path, int format, uint32_t channels, uint32_t batch) {
        UsePath use(path);
        // The write position starts odd in the byte formats.
        Result r{Bytes(ringLen, 0), 0, 1, IsAnalogFormat(format) ? 2u : 3u};
        // published is what has arrived so far and consumed what Unpack has taken. Their
        // difference is passed to each call, so a partial group left over is offered again
        // together with the next batch.
        for (uint32_t published = 0, consumed = 0;;) {
            published = std::min(published + batch, total);
            const uint32_t before = r.readPos;
            r.samples += Unpack(format, channels, raw.data(), r.readPos, published - consumed, wrap, r.ring.data(),
                                r.writePos, ringLen);
            // wrap is added first so that the unsigned subtraction cannot go below zero. Going
            // from 5000 to 2 with wrap 5003 gives (2 + 5003 - 5000) % 5003 = 5 bytes.
            const uint32_t used = (r.readPos + wrap - before) % wrap;
            consumed += used;
            // A call that takes nothing is normal while more data is due: with 8 channels of 10
            // bits and batches of 1, nine calls pass before a 10-byte frame is complete. The run
            // ends only when all bytes are published and nothing more is taken.
            if (published == total && used == 0)
                return r;
        }
    };
    for (int format = 0; format <= 4; ++format) {
        for (uint32_t channels = 1; channels <= 8; ++channels) {
            const Result ref = run(DecodePath::Portable, format, channels, total);
            for (DecodePath path : Paths()) {
                // Batches of 1 and 7 bytes end inside the 3-byte and 5-byte groups, which forces
                // leftovers to be carried between calls.
                for (uint32_t batch : {total, 1u, 7u, 100u, 1023u}) {
                    SCOPED_TRACE(testing::Message() << "format " << format << " channels " << channels << " "
                                                    << NameOf(path) << " batch " << batch);
                    const Result r = run(path, format, channels, batch);
                    EXPECT_EQ(r.samples, ref.samples);
                    EXPECT_EQ(r.readPos, ref.readPos);
                    EXPECT_EQ(r.writePos, ref.writePos);
                    EXPECT_TRUE(r.ring == ref.ring);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Live decimation

struct LiveOut {
    // One point per decimated group of frames. decoded holds one averaged frame per point and
    // extremes two frames per point, so extremes is twice as long.
    uint32_t points = 0;
    Bytes decoded, extremes;
};

// Decimates a whole buffer in one call, using the buffer's own size as the ring length. The
// outputs have room for the worst case, decimation 1, where every input frame becomes a point.
LiveOut RunLive(int format, uint32_t channels, uint32_t decimation, const Bytes& ringData)
{
    LiveDecimator d;
    d.Reset(format, channels, decimation);
    const bool analog = IsAnalogFormat(format);
    LiveOut out;
    out.decoded.assign(ringData.size(), 0xEE);
    out.extremes.assign(2 * ringData.size(), 0xEE);
    uint32_t readPos = 0, storePos = 0;
    const uint32_t samples = uint32_t(ringData.size() / (analog ? 2 : 1));
    out.points = d.Run(ringData.data(), readPos, samples, uint32_t(ringData.size()), out.decoded.data(),
                       out.extremes.data(), storePos, uint32_t(out.decoded.size()));
    // A digital frame is one byte whatever the channel count, because that byte carries all the
    // lines.
    const uint32_t frameBytes = analog ? 2 * channels : 1;
    // The length comes from the point count and not from storePos: with decimation 1 the points
    // fill the store exactly, and a position that has wrapped to 0 would look like no output.
    out.decoded.resize(out.points * frameBytes);
    out.extremes.resize(2 * out.points * frameBytes);
    return out;
}

// For an analog channel the minimum and maximum are stored in the order they occurred, each
// channel on its own. With frames (10, -7) and (30, -9), the first extreme frame is (10, -7), the
// second (30, -9), although -7 is a maximum and 10 a minimum.
TEST(LiveDecimator, AveragesAndOrdersExtremes)
{
    struct Case {
        const char* name;
        int format;
        uint32_t channels, decimation;
        std::vector<int> samples, averages, extremes;
    };
    const Case cases[] = {
        {"minimum came first", FORMAT_ANALOG12, 1, 4, {1, 5, 2, 3}, {2}, {1, 5}},
        {"maximum came first", FORMAT_ANALOG12, 1, 4, {5, 1, 2, 3}, {2}, {5, 1}},
        {"average truncates toward zero", FORMAT_ANALOG12, 1, 4, {-1, -1, -1, 0}, {0}, {-1, 0}},
        {"first of equal extremes", FORMAT_ANALOG10, 1, 4, {3, 1, 3, 1}, {2}, {3, 1}},
        {"full scale", FORMAT_ANALOG12, 1, 2, {-32768, -32768, 32767, 32767}, {-32768, 32767},
         {-32768, -32768, 32767, 32767}},
        {"channels keep their order", FORMAT_ANALOG12, 2, 2, {10, -7, 30, -9}, {20, -8}, {10, -7, 30, -9}},
        {"no decimation", FORMAT_ANALOG12, 1, 1, {7, -3}, {7, -3}, {7, 7, -3, -3}},
        {"line 0,1,1,0", FORMAT_LOGIC8, 8, 4, {0, 1, 1, 0}, {1}, {1, 0}},
        {"lines of a byte", FORMAT_LOGIC8, 8, 4, {0x01, 0x03, 0x06, 0x04}, {0x07}, {0x03, 0x04}},
        {"one high of three", FORMAT_LOGIC4, 4, 3, {1, 0, 0}, {0}, {1, 0}},
        {"never low, never high", FORMAT_LOGIC4, 4, 3, {1, 1, 1}, {1}, {1, 1}},
    };
    for (DecodePath path : Paths()) {
        UsePath use(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + NameOf(path));
            const bool analog = IsAnalogFormat(c.format);
            const Bytes data = analog ? FromSamples(c.samples) : Bytes(c.samples.begin(), c.samples.end());
            const LiveOut out = RunLive(c.format, c.channels, c.decimation, data);
            // averages lists a value per channel, so the two values of the two-channel row stand
            // for a single point.
            const uint32_t frames = uint32_t(c.averages.size() / (analog ? c.channels : 1));
            EXPECT_EQ(out.points, frames);
            if (analog) {
                EXPECT_EQ(ToSamples(out.decoded.data(), c.averages.size()), c.averages);
                EXPECT_EQ(ToSamples(out.extremes.data(), c.extremes.size()), c.extremes);
            } else {
                EXPECT_EQ(std::vector<int>(out.decoded.begin(), out.decoded.end()), c.averages);
                EXPECT_EQ(std::vector<int>(out.extremes.begin(), out.extremes.end()), c.extremes);
            }
        }
    }
}

// One reference run (portable, all samples at once) against every path fed in
// batches that split frames and points, with the unpack ring and the store
// both wrapping.
TEST(LiveDecimator, PathsAndBatchSplitsAgree)
{
    struct Setup {
        int format;
        std::vector<uint32_t> channels;
    };
    const Setup setups[] = {{FORMAT_ANALOG12, {1, 2, 3, 4, 5, 6, 7, 8}},
                            {FORMAT_ANALOG10, {1, 3, 8}},
                            {FORMAT_LOGIC8, {8}},
                            {FORMAT_LOGIC4, {4}}};
    std::mt19937 rng(3);
    for (const Setup& s : setups) {
        const bool analog = IsAnalogFormat(s.format);
        for (uint32_t channels : s.channels) {
            for (uint32_t decimation : {1u, 2u, 3u, 7u, 16u, 33u, 200u, 9000u}) {
                const uint32_t frameSamples = analog ? channels : 1;
                const uint32_t sampleBytes = analog ? 2 : 1;
                const uint32_t frameBytes = frameSamples * sampleBytes;
                // A few points (at least 4000 samples), ending inside a point.
                const uint32_t points = decimation > 1000 ? 3 : 12;
                // Rounds the 4000 down to whole frames, then adds one frame and one sample, so a
                // run with several channels ends inside a frame. Three channels at decimation 2
                // give 3999 + 4 = 4003 samples: 1334 frames, 667 points and one sample over.
                const uint32_t samples = std::max(points * decimation * frameSamples, 4000u / frameSamples * frameSamples) +
                                         frameSamples + 1;
                const uint32_t ringLen = samples * sampleBytes + 6;
                // Room for all complete points and two more, so that although the store wraps, no
                // point is overwritten before it is compared.
                const uint32_t storeSize = (samples / decimation / frameSamples + 2) * frameBytes;
                // Has no effect on the digital formats, which simply get a second set of random
                // bytes.
                for (bool narrow : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "format " << s.format << " channels " << channels
                                                    << " decimation " << decimation << " narrow " << narrow);
                    const Bytes data = analog ? RandomSamples(samples, rng, narrow)
                                              : Random(samples, rng);
                    // The data starts 4 bytes before the end of the unpack ring.
                    const uint32_t firstByte = ringLen - 4;
                    Bytes ring(ringLen);
                    for (uint32_t i = 0; i < data.size(); ++i)
                        ring[(firstByte + i) % ringLen] = data[i];

                    // The decimator's two counters are kept as well, so a path that emits the
                    // right points but ends in a different internal state still fails.
                    struct Result {
                        Bytes decoded, extremes;
                        uint32_t points, readPos, storePos, timeDivisor, frameCountdown;
                    };
                    const auto run = [&](DecodePath path, uint32_t batch) {
                        UsePath use(path);
                        // One decimator serves all batches of a run, because the unfinished frame
                        // and point have to carry over from one call to the next.
                        LiveDecimator d;
                        d.Reset(s.format, channels, decimation);
                        // Writing starts two frames before the end of the store, so the third
                        // point wraps to the beginning. A single store position serves both
                        // outputs, with extremes at twice the size.
                        Result r{Bytes(storeSize, 0xEE), Bytes(2 * storeSize, 0xEE), 0, firstByte,
                                 storeSize - 2 * frameBytes, 0, 0};
                        for (uint32_t done = 0; done < samples;) {
                            const uint32_t n = std::min(batch, samples - done);
                            r.points += d.Run(ring.data(), r.readPos, n, ringLen, r.decoded.data(),
                                              r.extremes.data(), r.storePos, storeSize);
                            // Unlike Unpack, Run is expected to take all the samples it is
                            // offered, so the loop advances by n without looking at the read
                            // position. The check on ref.readPos below confirms it.
                            done += n;
                        }
                        r.timeDivisor = d.TimeDivisor();
                        r.frameCountdown = d.FrameCountdown();
                        return r;
                    };
                    const Result ref = run(DecodePath::Portable, samples);
                    EXPECT_EQ(ref.points, samples / frameSamples / decimation);
                    EXPECT_EQ(ref.readPos, (firstByte + samples * sampleBytes) % ringLen);
                    for (DecodePath path : Paths()) {
                        // A batch of one more than the channel count shifts the split by one
                        // sample per call in a multi-channel analog frame, so splits fall at
                        // different channels.
                        for (uint32_t batch : {samples, 1u + channels, 997u}) {
                            SCOPED_TRACE(testing::Message() << NameOf(path) << " batch " << batch);
                            const Result r = run(path, batch);
                            EXPECT_EQ(r.points, ref.points);
                            EXPECT_EQ(r.readPos, ref.readPos);
                            EXPECT_EQ(r.storePos, ref.storePos);
                            EXPECT_EQ(r.timeDivisor, ref.timeDivisor);
                            EXPECT_EQ(r.frameCountdown, ref.frameCountdown);
                            EXPECT_TRUE(r.decoded == ref.decoded);
                            EXPECT_TRUE(r.extremes == ref.extremes);
                        }
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Stored data

struct Fetched {
    // points counts stored frames, so in extremes mode it is twice the number of decimated points.
    // start is the requested position going in and, coming back, the place of the first sample
    // within its packed group.
    uint32_t points;
    int32_t start;
    bool truncated;
    Bytes store; // the bytes of the points returned
};

Fetched Fetch(int format, uint32_t channels, const Bytes& raw, int32_t start, int32_t count, bool average,
              int32_t divisor, Bytes& store)
{
    Fetched f{0, start, false, {}};
    f.points = FetchColumnsRaw(format, channels, raw.data(), uint32_t(raw.size()), store.data(), f.start, count,
                               average, divisor, f.truncated);
    // The point size depends on the format: two bytes per channel for analog, one byte for
    // digital, and one byte per channel for raw.
    const uint32_t frameBytes = IsAnalogFormat(format) ? 2 * channels : IsDigitalFormat(format) ? 1 : channels;
    // Callers reuse one large store, where bytes past the returned points may be left from an
    // earlier fetch. Copying out the valid part also keeps a result intact when the next fetch
    // overwrites the store.
    f.store.assign(store.begin(), store.begin() + size_t{f.points} * frameBytes);
    return f;
}

// Averages are taken after expansion to 16 bits: codes 1, 5, 2, 3 become 16, 80, 32, 48, whose sum
// 176 / 4 is 44, not 16 times the truncated average 2. Raw bytes compare as unsigned: 200, 100, 50
// give 200 then 50, whereas signed bytes would make 200 the minimum.
TEST(FetchColumnsRaw, DecimatesStoredPoints)
{
    struct Case {
        const char* name;
        int format;
        Bytes raw;
        int32_t divisor;
        bool average;
        std::vector<int> out; // 16-bit for analog, bytes otherwise
    };
    // 12-bit codes c unpack to c * 16.
    const Case cases[] = {
        {"analog average", FORMAT_ANALOG12, Pack12({1, 5, 2, 3}), 4, true, {44}},
        {"analog minimum first", FORMAT_ANALOG12, Pack12({1, 5, 2, 3}), 4, false, {16, 80}},
        {"analog maximum first", FORMAT_ANALOG12, Pack12({5, 1, 2, 3}), 4, false, {80, 16}},
        {"first of equal values", FORMAT_ANALOG12, Pack12({3, 1, 3, 1}), 4, false, {48, 16}},
        {"flat point", FORMAT_ANALOG12, Pack12({2, 2, 2, 2}), 4, false, {32, 32}},
        {"two highs of five clear the line", FORMAT_LOGIC8, {1, 0, 1, 0, 0}, 5, true, {0}},
        {"three highs of five set it", FORMAT_LOGIC8, {1, 1, 0, 1, 0}, 5, true, {1}},
        {"line falls last", FORMAT_LOGIC8, {0, 1, 1, 0}, 4, false, {1, 0}},
        {"line rises last", FORMAT_LOGIC8, {0, 0, 1, 1}, 4, false, {0, 1}},
        {"line always high", FORMAT_LOGIC8, {1, 1, 1, 1}, 4, false, {1, 1}},
        {"line always low", FORMAT_LOGIC8, {0, 0, 0, 0}, 4, false, {0, 0}},
        {"4 lines, half high is set", FORMAT_LOGIC4, {0x10, 0x00}, 2, true, {1, 0}},
        {"raw bytes per channel", FORMAT_RAW, {200, 100, 50}, 3, false, {200, 50}},
    };
    Bytes store(STORE_BYTES);
    for (DecodePath path : Paths()) {
        UsePath use(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + NameOf(path));
            const bool analog = IsAnalogFormat(c.format);
            const Fetched f = Fetch(c.format, 1, c.raw, 0, 100, c.average, c.divisor, store);
            EXPECT_EQ(f.points, c.out.size());
            // 100 points are requested and every row has data for far fewer, so the fetch has to
            // report that it ran out.
            EXPECT_TRUE(f.truncated);
            EXPECT_EQ(analog ? ToSamples(f.store.data(), f.points) : std::vector<int>(f.store.begin(), f.store.end()),
                      c.out);
        }
    }
}

TEST(FetchColumnsRaw, ClampsTheRange)
{
    // Each sample's value gives its index, so the first value in the store shows exactly where the
    // fetch began.
    std::vector<int> codes(100);
    for (int i = 0; i < 100; ++i)
        codes[i] = i;
    const Bytes analog = Pack12(codes); // 150 bytes, sample i = 16 i
    Bytes logic(300);
    for (size_t i = 0; i < logic.size(); ++i)
        logic[i] = uint8_t(i);
    Bytes ten(10);
    for (size_t i = 0; i < ten.size(); ++i)
        ten[i] = uint8_t(i);

    struct Case {
        const char* name;
        int format;
        uint32_t channels;
        const Bytes* raw;
        int32_t start, count, divisor;
        bool average;
        uint32_t points;
        int32_t skip;
        bool truncated;
        // -1 where no points are expected and there is nothing to check.
        int firstValue; // first sample (analog) or byte of the store
    };
    // start counts points, so with two channels point 3 begins at sample 6. skip is the sample's
    // place in its packed group: sample 3 is second in its pair, giving 1, yet the store already
    // begins at sample 3. A negative start moves to 0 without shortening the count. Ten bytes at
    // divisor 3 give three points, and the tenth byte is dropped. Asking for nothing is not a
    // truncation.
    const Case cases[] = {
        {"inside the data", FORMAT_ANALOG12, 1, &analog, 3, 4, 1, true, 4, 1, false, 3 * 16},
        {"negative start", FORMAT_ANALOG12, 1, &analog, -5, 4, 1, true, 4, 0, false, 0},
        {"start in points", FORMAT_ANALOG12, 2, &analog, 3, 4, 1, true, 4, 0, false, 6 * 16},
        {"runs past the end", FORMAT_ANALOG12, 1, &analog, 95, 10, 1, true, 5, 1, true, 95 * 16},
        {"starts past the end", FORMAT_ANALOG12, 1, &analog, 200, 10, 1, true, 0, 0, true, -1},
        {"divisor 0 is 1", FORMAT_LOGIC8, 8, &logic, 7, 3, 0, true, 3, 0, false, 7},
        {"negative divisor is 1", FORMAT_LOGIC8, 8, &logic, 7, 3, -1, true, 3, 0, false, 7},
        {"partial last point dropped", FORMAT_LOGIC8, 8, &ten, 0, 5, 3, true, 3, 0, true, 0},
        {"extremes double the points", FORMAT_ANALOG12, 1, &analog, 0, 4, 2, false, 8, 0, false, 0},
        {"4 lines skip", FORMAT_LOGIC4, 4, &logic, 3, 2, 1, true, 2, 1, false, 0x00},
        {"no points wanted", FORMAT_LOGIC8, 8, &logic, 0, 0, 1, true, 0, 0, false, -1},
    };
    Bytes store(STORE_BYTES);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched f = Fetch(c.format, c.channels, *c.raw, c.start, c.count, c.average, c.divisor, store);
        EXPECT_EQ(f.points, c.points);
        EXPECT_EQ(f.start, c.skip);
        EXPECT_EQ(f.truncated, c.truncated);
        // With no points returned, the store still holds data from the row before, so its first
        // value means nothing.
        if (c.firstValue >= 0 && f.points > 0) {
            EXPECT_EQ(IsAnalogFormat(c.format) ? ToSamples(f.store.data(), 1)[0] : f.store[0], c.firstValue);
        }
    }
}

// A request larger than the store is cut to what the expanded data leaves room for.
TEST(FetchColumnsRaw, LimitsTheCountToTheStore)
{
    struct Case {
        int format;
        uint32_t channels;
        int32_t divisor;
        uint32_t points;
    };
    // The analog limits divide by the expanded bytes behind one point, channels * 2 * divisor: 2 *
    // 2 * 10 = 40 and 8 * 2 * 200 = 3200. One point is then taken off the quotient.
    const Case cases[] = {
        {FORMAT_LOGIC8, 8, 1, STORE_BYTES - 1},
        {FORMAT_LOGIC4, 4, 1, STORE_BYTES / 2 - 1},
        {FORMAT_ANALOG12, 2, 10, 9819195 / 40 - 1},
        {FORMAT_ANALOG10, 1, 1, 9819195 / 2 - 1},
        {FORMAT_ANALOG12, 8, 200, 9819195 / 3200 - 1},
    };
    std::mt19937 rng(4);
    // Longer than the store, so that the store and not the end of the data is what limits the
    // count.
    const Bytes raw = Random(STORE_BYTES + 64, rng);
    Bytes store(STORE_BYTES);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " divisor " << c.divisor);
        int32_t start = 0;
        // Starts as true so that the check below proves the call clears it. A count cut for lack
        // of store space is not reported as truncated; that flag is for data that ends too early.
        bool truncated = true;
        const uint32_t points = FetchColumnsRaw(c.format, c.channels, raw.data(), uint32_t(raw.size()), store.data(),
                                                start, 20000000, true, c.divisor, truncated);
        EXPECT_EQ(points, c.points);
        EXPECT_FALSE(truncated);
    }
}

// The stored-data decimation and the live one are separate code; from the
// start of a point they must give the same averages and extremes.
TEST(FetchColumnsRaw, MatchesLiveDecimation)
{
    std::mt19937 rng(5);
    Bytes store(STORE_BYTES);
    for (int format : {FORMAT_ANALOG10, FORMAT_ANALOG12, FORMAT_LOGIC4, FORMAT_LOGIC8}) {
        for (uint32_t channels : {1u, 3u, 4u, 8u}) {
            for (int32_t divisor : {2, 5, 40, 200}) {
                SCOPED_TRACE(testing::Message() << "format " << format << " channels " << channels
                                                << " divisor " << divisor);
                const Bytes raw = Random(6000, rng);
                Bytes unpacked(4 * raw.size());
                uint32_t r = 0, w = 0;
                // The output buffer is four times the input and does not wrap, so w is the number
                // of bytes written and can be used as the new size.
                Unpack(format, channels, raw.data(), r, uint32_t(raw.size()), uint32_t(raw.size()), unpacked.data(), w,
                       uint32_t(unpacked.size()));
                unpacked.resize(w);
                const LiveOut live = RunLive(format, channels, uint32_t(divisor), unpacked);
                // Requests exactly the points the live run completed. The live run drops an
                // unfinished last point, so both sides cover the same samples.
                const Fetched avg = Fetch(format, channels, raw, 0, int32_t(live.points), true, divisor, store);
                const Fetched ext = Fetch(format, channels, raw, 0, int32_t(live.points), false, divisor, store);
                EXPECT_EQ(avg.points, live.points);
                EXPECT_TRUE(avg.store == live.decoded);
                EXPECT_EQ(ext.points, 2 * live.points);
                EXPECT_TRUE(ext.store == live.extremes);
            }
        }
    }
}

TEST(FetchColumnsRaw, PathsAgree)
{
    const std::vector<DecodePath> paths = Paths();
    // Indexing two paths below needs at least two entries. On a processor with the portable path
    // alone there is nothing to compare.
    if (paths.size() < 2)
        GTEST_SKIP() << "no vector path on this processor";
    std::mt19937 rng(6);
    Bytes store(STORE_BYTES);
    for (int format = 0; format <= 4; ++format) {
        for (uint32_t channels = 1; channels <= 8; ++channels) {
            for (int32_t divisor : {1, 2, 3, 9, 32, 50, 200, 8193}) {
                SCOPED_TRACE(testing::Message() << "format " << format << " channels " << channels
                                                << " divisor " << divisor);
                // The varying length leaves partial groups at the end for some formats. At divisor
                // 8193 the data holds few points or none, so requests also run past the end.
                const Bytes raw = Random(20000 + rng() % 7, rng);
                const int32_t start = int32_t(rng() % 500);
                const int32_t count = int32_t(rng() % 400);
                for (bool average : {true, false}) {
                    Fetched f[2];
                    for (int p = 0; p < 2; ++p) {
                        UsePath use(paths[p]);
                        f[p] = Fetch(format, channels, raw, start, count, average, divisor, store);
                    }
                    EXPECT_EQ(f[0].points, f[1].points);
                    EXPECT_EQ(f[0].start, f[1].start);
                    EXPECT_EQ(f[0].truncated, f[1].truncated);
                    // Fetch copied the points out, so the first path's result survives the second
                    // fetch into the same store.
                    EXPECT_TRUE(f[0].store == f[1].store);
                }
            }
        }
    }
}

// The vector kernels take short points in chunks of up to 1024 points at a
// time: runs long enough for a few chunks and a remainder, for every factor of
// the time base and a few others, against the portable path, live (at once and
// in odd batches) and stored (decimated in place).
TEST(Decimation, LongRunsMatchPortable)
{
    // Only the first two entries are used in the comparisons below; a third path would go untested
    // here.
    const std::vector<DecodePath> paths = Paths();
    if (paths.size() < 2)
        GTEST_SKIP() << "no vector path on this processor";
    struct Setup {
        int format;
        uint32_t channels;
    };
    const Setup setups[] = {{FORMAT_ANALOG12, 1}, {FORMAT_ANALOG12, 2}, {FORMAT_ANALOG12, 3},
                            {FORMAT_ANALOG12, 4}, {FORMAT_ANALOG12, 8}, {FORMAT_LOGIC8, 8}};
    std::mt19937 rng(7);
    Bytes store(STORE_BYTES);
    for (const Setup& s : setups) {
        const bool analog = IsAnalogFormat(s.format);
        const uint32_t frameSamples = analog ? s.channels : 1;
        const uint32_t sampleBytes = analog ? 2 : 1;
        const uint32_t frameBytes = frameSamples * sampleBytes;
        // Points of one chunk: (16 / channels)^2 analog, 32^2 digital.
        const uint32_t chunk = analog ? (16 / s.channels) * (16 / s.channels) : 1024;
        // 49 is a factor whose double reciprocal times itself is below 1.
        for (uint32_t decimation : {2u, 3u, 4u, 5u, 10u, 16u, 20u, 25u, 49u, 50u, 100u, 200u, 255u, 256u}) {
            // Random values; values from a narrow range (lines that rarely
            // change); points of one value per channel (averages are exact
            // quotients, the extremes tie).
            for (int kind : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "format " << s.format << " channels " << s.channels
                                                << " decimation " << decimation << " kind " << kind);
                // Ends inside a point (with several channels, inside a frame).
                const uint32_t points = 2 * std::max(chunk, 4u) + 7;
                // Adds one frame beyond the last point, and one sample more if there are several
                // channels. Every decimation is at least 2, so that frame cannot complete a point.
                // With 3 channels the chunk is 5 * 5 = 25 and points is 57; at decimation 2 that
                // makes (114 + 1) * 3 + 1 = 346 samples.
                const uint32_t samples = (points * decimation + 1) * frameSamples + (frameSamples > 1 ? 1 : 0);
                Bytes data = analog ? RandomSamples(samples, rng, kind == 1) : Random(samples, rng);
                // Random takes no narrow setting, so the digital data is rebuilt here: each byte
                // repeats the one before, and about one time in eight a single line flips.
                if (!analog && kind == 1) {
                    // Lines that rarely change: most lines hold through a point.
                    for (uint32_t i = 1; i < samples; ++i)
                        data[i] = data[i - 1] ^ (rng() % 8 == 0 ? uint8_t(1u << rng() % 8) : 0);
                }
                if (kind == 2) {
                    const uint32_t pointSamples = decimation * frameSamples;
                    for (uint32_t i = 0; i < samples; ++i) {
                        // Index of the same channel in the first frame of the same point. With 2
                        // channels and decimation 3 a point is 6 samples, so sample 9 copies from
                        // 6 + 1 = 7.
                        const uint32_t same = i / pointSamples * pointSamples + i % frameSamples;
                        std::memcpy(&data[i * sampleBytes], &data[same * sampleBytes], sampleBytes);
                    }
                }
                // Two frames more than the points need, so the store does not wrap and its tail
                // keeps the 0xEE fill, which is compared too.
                const uint32_t storeSize = (points + 2) * frameBytes;
                const auto live = [&](DecodePath path, uint32_t batch) {
                    UsePath use(path);
                    LiveDecimator d;
                    d.Reset(s.format, s.channels, decimation);
                    LiveOut out;
                    out.decoded.assign(storeSize, 0xEE);
                    out.extremes.assign(2 * storeSize, 0xEE);
                    uint32_t readPos = 0, storePos = 0;
                    for (uint32_t done = 0; done < samples; done += std::min(batch, samples - done))
                        out.points += d.Run(data.data(), readPos, std::min(batch, samples - done),
                                            uint32_t(data.size()), out.decoded.data(), out.extremes.data(),
                                            storePos, storeSize);
                    return out;
                };
                const LiveOut ref = live(DecodePath::Portable, samples);
                EXPECT_EQ(ref.points, points);
                // The odd batch is a number of whole frames plus one sample, so with several
                // channels successive calls start at different channels. Runs shorter than the
                // batch go through in one call.
                for (uint32_t batch : {samples, 3001u * frameSamples + 1}) {
                    const LiveOut got = live(paths[1], batch);
                    EXPECT_EQ(got.points, ref.points) << "batch " << batch;
                    EXPECT_TRUE(got.decoded == ref.decoded) << "batch " << batch;
                    EXPECT_TRUE(got.extremes == ref.extremes) << "batch " << batch;
                }
                // Stored: as many raw bytes as unpack to the same number of samples.
                const Bytes raw = analog ? Random(size_t(samples) / 2 * 3, rng) : data;
                for (bool average : {true, false}) {
                    Fetched f[2];
                    for (int p = 0; p < 2; ++p) {
                        UsePath use(paths[p]);
                        // The store is decimated in place, so each path fetches afresh from raw
                        // and not from what the other path left there.
                        f[p] = Fetch(s.format, s.channels, raw, 0, int32_t(points), average, int32_t(decimation), store);
                    }
                    EXPECT_EQ(f[0].points, f[1].points);
                    EXPECT_TRUE(f[0].store == f[1].store) << "average " << average;
                }
            }
        }
    }
}

} // namespace
} // namespace tarvex
