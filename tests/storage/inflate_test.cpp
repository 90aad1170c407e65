// The raw deflate decoder of the reading side: every kind of block zlib
// writes, fed in pieces of any size on both sides (matches that reach back
// into earlier output pieces come from the history window), and hand-made
// streams that zlib refuses or accepts, where the decoder must agree with it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/Inflate.h"

using namespace tarvex;

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    bool ended = false;
    Bytes out;
    size_t consumed = 0; // input bytes up to the end of the stream
};

// Decodes `stream` handing the decoder input `inPiece` bytes and output room
// `outPiece` bytes at a time, the way a reader with small buffers would.
Outcome Decode(const Bytes& stream, size_t inPiece, size_t outPiece, size_t limit = 1 << 22)
{
    RawInflater inflater;
    Outcome r;
    Bytes out(limit);
    size_t pos = 0, given = 0, produced = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        given = std::max(given, pos + std::min(stream.size() - pos, inPiece));
        const bool inputEnds = given == stream.size();
        const uint8_t* in = stream.data() + pos;
        uint8_t* o = out.data() + produced;
        uint8_t* oEnd = out.data() + produced + std::min(limit - produced, outPiece);
        const auto status = inflater.Decode(in, stream.data() + given, inputEnds, o, oEnd);
        pos = size_t(in - stream.data());
        produced = size_t(o - out.data());
        if (status == RawInflater::Status::End) {
            r.ended = true;
            break;
        }
        if (status == RawInflater::Status::Error || produced == limit)
            break;
        if (o != oEnd) {
            if (inputEnds)
                ADD_FAILURE() << "More with room and all input";
            given += std::min(stream.size() - given, inPiece); // input wanted
        }
    }
    out.resize(produced);
    r.out = std::move(out);
    r.consumed = pos;
    return r;
}

// What zlib's raw inflate makes of the same bytes, all at once.
Outcome Zlib(const Bytes& stream, size_t limit = 1 << 22)
{
    z_stream z{};
    inflateInit2(&z, -15);
    Outcome r;
    r.out.resize(limit);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = r.out.data();
    z.avail_out = uInt(limit);
    r.ended = inflate(&z, Z_FINISH) == Z_STREAM_END;
    r.out.resize(z.total_out);
    r.consumed = z.total_in;
    inflateEnd(&z);
    return r;
}

Bytes Deflate(const Bytes& data, int level, int strategy, size_t flushEvery = 0, int flush = Z_SYNC_FLUSH)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    // Every flush adds an empty stored block and may close a block early.
    Bytes out(deflateBound(&z, uLong(data.size())) + 64 + (flushEvery ? (data.size() / flushEvery + 1) * 16 : 0));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    size_t at = 0;
    do {
        const size_t n = flushEvery ? std::min(flushEvery, data.size() - at) : data.size() - at;
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(n);
        at += n;
        EXPECT_NE(deflate(&z, at == data.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
    } while (at < data.size());
    EXPECT_NE(z.avail_out, 0u);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Kinds of content that make zlib choose different blocks and matches.
Bytes Content(int kind, size_t n)
{
    Bytes v(n);
    std::mt19937 rng(unsigned(kind) + 7);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case 0: v[i] = uint8_t(rng()); break;                                              // stored blocks
        case 1: v[i] = uint8_t("the quick brown fox jumps "[rng() % 26]); break;          // short matches
        case 2: v[i] = uint8_t(i / 300 % 3);  break;                                      // long runs
        case 3: v[i] = uint8_t((i >> 2 & 0x3F) | (i / 64 % 7 == 0 ? 0x80 : 0)); break;   // logic lines
        default: v[i] = uint8_t(i % 40000 < 20000 ? i * 7 : (i - 20000) * 7); break;      // far matches
        }
    }
    return v;
}

TEST(RawInflater, DecodesWhatZlibWritesInPiecesOfAnySize)
{
    struct Case {
        int kind, level, strategy;
        size_t flushEvery;
    };
    const Case cases[] = {
        {0, 6, Z_DEFAULT_STRATEGY, 0},   {0, 0, Z_DEFAULT_STRATEGY, 0},  {1, 1, Z_DEFAULT_STRATEGY, 0},
        {1, 9, Z_FILTERED, 0},           {1, 6, Z_HUFFMAN_ONLY, 0},      {2, 6, Z_RLE, 0},
        {2, 9, Z_DEFAULT_STRATEGY, 0},   {3, 6, Z_FIXED, 0},             {3, 9, Z_DEFAULT_STRATEGY, 4096},
        {4, 6, Z_DEFAULT_STRATEGY, 0},   {4, 1, Z_DEFAULT_STRATEGY, 777}, {1, 6, Z_DEFAULT_STRATEGY, 1},
    };
    const std::pair<size_t, size_t> pieces[] = {{SIZE_MAX, SIZE_MAX}, {1, 1}, {7, 3}, {513, 100}, {4096, 65536},
                                                 {100000, 5000}};
    for (const Case& k : cases) {
        const Bytes data = Content(k.kind, k.flushEvery == 1 ? 3000 : 60000);
        const Bytes stream = Deflate(data, k.level, k.strategy, k.flushEvery);
        for (auto [inPiece, outPiece] : pieces) {
            SCOPED_TRACE(testing::Message() << "kind " << k.kind << " level " << k.level << " strategy " << k.strategy
                                            << " flush " << k.flushEvery << " pieces " << inPiece << "/" << outPiece);
            const Outcome r = Decode(stream, inPiece, outPiece);
            EXPECT_TRUE(r.ended);
            EXPECT_EQ(r.consumed, stream.size());
            EXPECT_TRUE(r.out == data);
        }
    }
}

TEST(RawInflater, StopsAtTheEndOfTheStreamAndResetsForTheNext)
{
    const Bytes data = Content(1, 5000);
    Bytes two = Deflate(data, 6, Z_DEFAULT_STRATEGY);
    const size_t first = two.size();
    const Bytes tail = {1, 2, 3, 4, 5, 6, 7, 8};
    two.insert(two.end(), tail.begin(), tail.end());
    const Bytes second = Deflate(Content(2, 3000), 9, Z_DEFAULT_STRATEGY);
    two.insert(two.end(), second.begin(), second.end());

    RawInflater inflater;
    Bytes out(8000);
    const uint8_t* in = two.data();
    uint8_t* o = out.data();
    ASSERT_EQ(inflater.Decode(in, two.data() + two.size(), true, o, out.data() + out.size()),
              RawInflater::Status::End);
    EXPECT_EQ(size_t(in - two.data()), first); // the trailer bytes are left alone
    EXPECT_TRUE(Bytes(out.data(), o) == data);
    // Called again, an ended stream stays ended.
    EXPECT_EQ(inflater.Decode(in, two.data() + two.size(), true, o, out.data() + out.size()),
              RawInflater::Status::End);

    in += tail.size();
    inflater.Reset();
    o = out.data();
    ASSERT_EQ(inflater.Decode(in, two.data() + two.size(), true, o, out.data() + out.size()),
              RawInflater::Status::End);
    EXPECT_TRUE(Bytes(out.data(), o) == Content(2, 3000));
}

// Writes deflate bits: fields least significant bit first, Huffman codes most
// significant bit first.
struct Bits {
    Bytes bytes;
    unsigned used = 0;
    Bits& Put(uint32_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i, ++used) {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t((value >> i & 1) << (used % 8));
        }
        return *this;
    }
    Bits& Code(uint32_t code, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            Put(code >> i & 1, 1);
        return *this;
    }
    // A symbol of the fixed literal/length code.
    Bits& Fixed(unsigned sym)
    {
        if (sym < 144)
            return Code(0x30 + sym, 8);
        if (sym < 256)
            return Code(0x190 + sym - 144, 9);
        if (sym < 280)
            return Code(sym - 256, 7);
        return Code(0xC0 + sym - 280, 8);
    }
    Bytes Done() const { return bytes; }
};

// A dynamic block header whose code lengths are given directly with the
// precode "every length 0..15 has a 4-bit code" (16 codes of 4 bits).
Bits Dynamic(const std::vector<uint8_t>& litlen, const std::vector<uint8_t>& dist, unsigned hlitExtra = 0)
{
    Bits b;
    b.Put(1, 1).Put(2, 2);
    b.Put(unsigned(litlen.size()) - 257 + hlitExtra, 5).Put(unsigned(dist.size()) - 1, 5).Put(19 - 4, 4);
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (unsigned i = 0; i < 19; ++i)
        b.Put(order[i] < 16 ? 4 : 0, 3);
    for (uint8_t l : litlen)
        b.Code(l, 4); // canonical: length value v has code v
    for (uint8_t l : dist)
        b.Code(l, 4);
    return b;
}

TEST(RawInflater, AcceptsAndRefusesHandMadeStreamsAsZlibDoes)
{
    std::vector<uint8_t> twoLiterals(257, 0); // 'a' and end of block, one bit each
    twoLiterals['a'] = 1;
    twoLiterals[256] = 1;
    std::vector<uint8_t> withLength = twoLiterals; // 'a' 1 bit, 256 and 257 two bits each
    withLength.push_back(2);
    withLength[256] = 2;
    std::vector<uint8_t> incomplete(257, 0); // 'a' and end of block with two bits each
    incomplete['a'] = 2;
    incomplete[256] = 2;
    std::vector<uint8_t> noEnd(257, 0);
    noEnd['a'] = 1;
    noEnd['b'] = 1;

    struct Case {
        const char* what;
        Bytes stream;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"empty final stored block", Bits().Put(1, 1).Put(0, 2).Put(0, 5).Put(0, 16).Put(0xFFFF, 16).Done(), true, ""},
        {"stored length and complement differ", Bits().Put(1, 3).Put(0, 5).Put(5, 16).Put(0, 16).Done(), false, ""},
        {"stored bytes cut short", Bits().Put(1, 3).Put(0, 5).Put(5, 16).Put(0xFFFA, 16).Put('a', 8).Done(), false, ""},
        {"block type 3", Bits().Put(1, 1).Put(3, 2).Put(0, 5).Done(), false, ""},
        {"fixed: literals and a match of distance 1",
         Bits().Put(1, 1).Put(1, 2).Fixed('a').Fixed(257).Code(0, 5).Fixed(256).Done(), true, "aaaa"},
        {"fixed: a distance before the start",
         Bits().Put(1, 1).Put(1, 2).Fixed('a').Fixed(257).Code(1, 5).Fixed(256).Done(), false, ""},
        {"fixed: length code 286", Bits().Put(1, 1).Put(1, 2).Fixed('a').Fixed(286).Code(0, 5).Fixed(256).Done(),
         false, ""},
        {"fixed: distance code 30",
         Bits().Put(1, 1).Put(1, 2).Fixed('a').Fixed(257).Code(30, 5).Fixed(256).Done(), false, ""},
        {"fixed: cut before the end of block", Bits().Put(1, 1).Put(1, 2).Fixed('a').Fixed('b').Done(), false, ""},
        {"non-final block, then the input ends", Bits().Put(0, 1).Put(1, 2).Fixed('a').Fixed(256).Done(), false, ""},
        {"dynamic: one-bit codes", Dynamic(twoLiterals, {0}).Code(0, 1).Code(1, 1).Done(), true, "a"},
        {"dynamic: single one-bit distance code",
         Dynamic(withLength, {1}).Code(0, 1).Code(3, 2).Code(0, 1).Code(2, 2).Done(), true, "aaaa"},
        {"dynamic: no distance codes, a length used", Dynamic(withLength, {0}).Code(0, 1).Code(3, 2).Done(), false,
         ""},
        {"dynamic: incomplete literal code", Dynamic(incomplete, {1}).Code(0, 2).Code(1, 2).Done(), false, ""},
        {"dynamic: no end-of-block code", Dynamic(noEnd, {1}).Code(0, 1).Done(), false, ""},
        {"dynamic: 287 literal/length codes", Dynamic(twoLiterals, {1}, 30).Done(), false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Outcome z = Zlib(k.stream, 4096);
        ASSERT_EQ(z.ended, k.ok) << "the fixture itself is wrong";
        for (size_t piece : {size_t(1), SIZE_MAX}) {
            const Outcome r = Decode(k.stream, piece, piece, 4096);
            EXPECT_EQ(r.ended, k.ok);
            if (k.ok) {
                EXPECT_EQ(std::string(r.out.begin(), r.out.end()), k.text);
                EXPECT_EQ(r.consumed, z.consumed);
            }
        }
    }
}

} // namespace
