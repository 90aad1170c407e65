#include "storage/Inflate.h"

#include <algorithm>
#include <cstring>

namespace tarvex {

namespace {

// Table entries: bits 0-4 the bits to consume, bits 5-8 the extra bits (for a
// length or distance) or the width of a subtable, bits 9-11 the kind, bits
// 16-31 the value (literal, base, or where the subtable starts).
enum Kind : uint32_t { LITERAL = 0, BASE = 1, END_OF_BLOCK = 2, SUBTABLE = 3, INVALID = 4 };

constexpr uint32_t Entry(Kind kind, uint32_t value, uint32_t bits, uint32_t extra)
{
    return value << 16 | kind << 9 | extra << 5 | bits;
}
constexpr uint32_t EntryBits(uint32_t e) { return e & 31; }
constexpr uint32_t EntryExtra(uint32_t e) { return e >> 5 & 15; }
constexpr uint32_t EntryKind(uint32_t e) { return e >> 9 & 7; }
constexpr uint32_t EntryValue(uint32_t e) { return e >> 16; }

constexpr uint32_t BAD = Entry(INVALID, 0, 0, 0);

constexpr unsigned MAX_BITS = 15;
constexpr unsigned LITLEN_SYMBOLS = 288;
constexpr unsigned DIST_SYMBOLS = 32;
constexpr unsigned LITLEN_BITS = 11; // main table index width
constexpr unsigned DIST_BITS = 8;
constexpr unsigned PRECODE_BITS = 7;
// Every code longer than the main table has a subtable of at most 2^(15 - bits)
// entries, so this many entries always suffice.
constexpr size_t LITLEN_ENTRIES = (size_t(1) << LITLEN_BITS) + LITLEN_SYMBOLS * (size_t(1) << (MAX_BITS - LITLEN_BITS));
constexpr size_t DIST_ENTRIES = (size_t(1) << DIST_BITS) + DIST_SYMBOLS * (size_t(1) << (MAX_BITS - DIST_BITS));
constexpr size_t PRECODE_ENTRIES = size_t(1) << PRECODE_BITS;

constexpr size_t WINDOW = 32768;
constexpr unsigned MAX_MATCH = 258;
// The fast loop refills 8 bytes at a time, writes up to two literals and a
// match per round and copies matches in 16-byte steps that may run up to 15
// bytes past the match.
constexpr size_t FAST_INPUT = 16;
constexpr size_t FAST_OUTPUT = MAX_MATCH + 32;

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DIST_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t PRECODE_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Code { Precode, LitLen, Dist };

uint32_t SymbolEntry(Code code, unsigned sym, unsigned bits)
{
    switch (code) {
    case Code::Precode: return Entry(LITERAL, sym, bits, 0);
    case Code::LitLen:
        if (sym < 256)
            return Entry(LITERAL, sym, bits, 0);
        if (sym == 256)
            return Entry(END_OF_BLOCK, 0, bits, 0);
        if (sym < 286)
            return Entry(BASE, LENGTH_BASE[sym - 257], bits, LENGTH_EXTRA[sym - 257]);
        return BAD; // 286 and 287 exist only to complete the fixed code
    case Code::Dist:
        if (sym < 30)
            return Entry(BASE, DIST_BASE[sym], bits, DIST_EXTRA[sym]);
        return BAD;
    }
    return BAD;
}

unsigned Reverse(unsigned code, unsigned bits)
{
    unsigned r = 0;
    for (unsigned i = 0; i < bits; ++i, code >>= 1)
        r = r << 1 | (code & 1);
    return r;
}

// Builds the lookup table of a canonical code from its code lengths. Refuses
// what zlib refuses: an over-subscribed set, and an incomplete one except a
// single code of one bit (not for the precode). A set without any code gives a
// table of invalid entries.
bool BuildTable(uint32_t* table, size_t capacity, unsigned tableBits, const uint8_t* lengths, unsigned count,
                Code code)
{
    unsigned histogram[MAX_BITS + 1] = {};
    for (unsigned s = 0; s < count; ++s)
        ++histogram[lengths[s]];
    histogram[0] = 0;
    unsigned maxLength = 0;
    for (unsigned l = 1; l <= MAX_BITS; ++l)
        if (histogram[l] != 0)
            maxLength = l;
    const size_t mainSize = size_t(1) << tableBits;
    std::fill(table, table + mainSize, BAD);
    if (maxLength == 0)
        return true;
    int left = 1;
    for (unsigned l = 1; l <= MAX_BITS; ++l) {
        left = 2 * left - int(histogram[l]);
        if (left < 0)
            return false; // over-subscribed
    }
    if (left > 0 && (code == Code::Precode || maxLength != 1))
        return false; // incomplete

    // Symbols in canonical order (by length, then by symbol) with their codes.
    unsigned offset[MAX_BITS + 2] = {};
    for (unsigned l = 1; l <= MAX_BITS; ++l)
        offset[l + 1] = offset[l] + histogram[l];
    uint16_t sorted[LITLEN_SYMBOLS];
    const unsigned total = offset[MAX_BITS + 1];
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = uint16_t(s);
    unsigned codes[LITLEN_SYMBOLS];
    {
        unsigned next = 0, at = 0;
        for (unsigned l = 1; l <= MAX_BITS; ++l) {
            next <<= 1;
            for (unsigned i = 0; i < histogram[l]; ++i)
                codes[at++] = Reverse(next++, l);
        }
    }

    size_t nextSub = mainSize;
    const unsigned mask = (1u << tableBits) - 1;
    for (unsigned i = 0; i < total;) {
        const unsigned sym = sorted[i];
        const unsigned len = lengths[sym];
        if (len <= tableBits) {
            const uint32_t e = SymbolEntry(code, sym, len);
            for (size_t at = codes[i]; at < mainSize; at += size_t(1) << len)
                table[at] = e;
            ++i;
            continue;
        }
        // Codes that share their first tableBits bits follow each other in
        // canonical order, the longest last: one subtable for the group.
        const unsigned prefix = codes[i] & mask;
        unsigned last = i;
        while (last + 1 < total && (codes[last + 1] & mask) == prefix)
            ++last;
        const unsigned subBits = lengths[sorted[last]] - tableBits;
        const size_t subSize = size_t(1) << subBits;
        if (nextSub + subSize > capacity)
            return false; // cannot happen for a valid set; never overrun
        std::fill(table + nextSub, table + nextSub + subSize, BAD);
        table[prefix] = Entry(SUBTABLE, uint32_t(nextSub), tableBits, subBits);
        for (; i <= last; ++i) {
            const unsigned s = sorted[i];
            const unsigned rest = lengths[s] - tableBits;
            const uint32_t e = SymbolEntry(code, s, rest);
            for (size_t at = codes[i] >> tableBits; at < subSize; at += size_t(1) << rest)
                table[nextSub + at] = e;
        }
        nextSub += subSize;
    }
    return true;
}

struct FixedTables {
    uint32_t litlen[LITLEN_ENTRIES];
    uint32_t dist[DIST_ENTRIES];
    FixedTables()
    {
        uint8_t lengths[LITLEN_SYMBOLS];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        BuildTable(litlen, LITLEN_ENTRIES, LITLEN_BITS, lengths, LITLEN_SYMBOLS, Code::LitLen);
        std::fill(lengths, lengths + DIST_SYMBOLS, 5);
        BuildTable(dist, DIST_ENTRIES, DIST_BITS, lengths, DIST_SYMBOLS, Code::Dist);
    }
};

const FixedTables& Fixed()
{
    static const FixedTables tables;
    return tables;
}

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace

struct RawInflater::State {
    enum class Phase { Header, Stored, Codes, Done, Failed };
    Phase phase = Phase::Header;
    bool finalBlock = false;
    uint64_t bitbuf = 0; // fewer than 8 bits between calls
    unsigned bitcount = 0;
    uint32_t storedLeft = 0;
    uint32_t matchLeft = 0; // a match cut short by a full output
    uint32_t matchDist = 0;
    const uint32_t* litlen = nullptr;
    const uint32_t* dist = nullptr;
    uint32_t dynLitlen[LITLEN_ENTRIES];
    uint32_t dynDist[DIST_ENTRIES];
    uint32_t whave = 0; // bytes of history in window, a ring
    uint32_t wnext = 0; // where the next byte of history goes
    uint8_t window[WINDOW];
};

namespace {

// The working copy of the decoder state for one Decode call.
struct Cursor {
    const uint8_t* in;
    const uint8_t* inEnd;
    bool inputEnds;
    uint8_t* out;
    uint8_t* outStart;
    uint8_t* outEnd;
    uint64_t bitbuf;
    unsigned bitcount;
    unsigned padding; // zero bytes added past the end of the input

    // Makes at least n (at most 57) bits available; past the end of the input
    // zero bytes are added. False once such a zero bit has been consumed: the
    // input was cut short.
    bool Need(unsigned n)
    {
        while (bitcount < n) {
            if (in < inEnd) {
                bitbuf |= uint64_t(*in++) << bitcount;
            } else {
                if (bitcount < 8 * padding)
                    return false;
                ++padding;
            }
            bitcount += 8;
        }
        return true;
    }
    uint32_t Bits(unsigned n) const { return uint32_t(bitbuf & ((uint64_t(1) << n) - 1)); }
    void Drop(unsigned n)
    {
        bitbuf >>= n;
        bitcount -= n;
    }
    // Returns the whole bytes of the bit buffer to the input. False when bits
    // of the zero padding were consumed.
    bool GiveBack()
    {
        if (bitcount < 8 * padding)
            return false;
        in -= bitcount / 8 - padding;
        bitcount &= 7;
        bitbuf &= (uint64_t(1) << bitcount) - 1;
        padding = 0;
        return true;
    }
    bool Lookahead() const { return inputEnds || size_t(inEnd - in) >= RawInflater::LOOKAHEAD; }
};

// Copies `len` bytes from `dist` back to `out`, which is `here` bytes past the
// start of this call's output; what lies before that start comes from the
// history window. Byte by byte: the source may overlap the copy.
uint8_t* CopyFromWindow(const RawInflater::State& s, uint8_t* out, size_t here, uint32_t dist, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i, ++out) {
        const size_t produced = here + i;
        *out = dist > produced ? s.window[(s.wnext + WINDOW - (dist - produced)) % WINDOW] : *(out - dist);
    }
    return out;
}

// The same up to the end of the output; returns the bytes copied.
uint32_t CopyMatchSlow(const RawInflater::State& s, Cursor& c, uint32_t dist, uint32_t len)
{
    const uint32_t n = uint32_t(std::min<size_t>(len, size_t(c.outEnd - c.out)));
    c.out = CopyFromWindow(s, c.out, size_t(c.out - c.outStart), dist, n);
    return n;
}

inline void CopyMatchFast(uint8_t* out, uint32_t dist, uint32_t len)
{
    const uint8_t* src = out - dist;
    uint8_t* const end = out + len;
    if (dist >= 16) {
        do {
            std::memcpy(out, src, 16);
            out += 16;
            src += 16;
        } while (out < end);
    } else if (dist >= 8) {
        do {
            std::memcpy(out, src, 8);
            out += 8;
            src += 8;
        } while (out < end);
    } else if (dist == 1) {
        std::memset(out, *src, len);
    } else {
        // Each step writes 8 bytes of which the first `dist` are right.
        do {
            const uint64_t v = Load64(src);
            std::memcpy(out, &v, 8);
            out += dist;
            src += dist;
        } while (out < end);
    }
}

bool ReadDynamicTables(RawInflater::State& s, Cursor& c)
{
    if (!c.Need(14))
        return false;
    const unsigned nlen = c.Bits(5) + 257;
    c.Drop(5);
    const unsigned ndist = c.Bits(5) + 1;
    c.Drop(5);
    const unsigned ncode = c.Bits(4) + 4;
    c.Drop(4);
    if (nlen > 286 || ndist > 30)
        return false;
    uint8_t precodeLengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
        if (!c.Need(3))
            return false;
        precodeLengths[PRECODE_ORDER[i]] = uint8_t(c.Bits(3));
        c.Drop(3);
    }
    uint32_t precode[PRECODE_ENTRIES];
    if (!BuildTable(precode, PRECODE_ENTRIES, PRECODE_BITS, precodeLengths, 19, Code::Precode))
        return false;

    uint8_t lengths[286 + 30];
    const unsigned total = nlen + ndist;
    for (unsigned have = 0; have < total;) {
        if (!c.Need(PRECODE_BITS + 7))
            return false;
        const uint32_t e = precode[c.Bits(PRECODE_BITS)];
        if (EntryKind(e) != LITERAL)
            return false;
        c.Drop(EntryBits(e));
        const unsigned sym = EntryValue(e);
        if (sym < 16) {
            lengths[have++] = uint8_t(sym);
            continue;
        }
        unsigned repeat;
        uint8_t value = 0;
        if (sym == 16) {
            if (have == 0)
                return false;
            value = lengths[have - 1];
            repeat = 3 + c.Bits(2);
            c.Drop(2);
        } else if (sym == 17) {
            repeat = 3 + c.Bits(3);
            c.Drop(3);
        } else {
            repeat = 11 + c.Bits(7);
            c.Drop(7);
        }
        if (have + repeat > total)
            return false;
        std::memset(lengths + have, value, repeat);
        have += repeat;
    }
    if (lengths[256] == 0)
        return false; // no end-of-block code
    if (!BuildTable(s.dynLitlen, LITLEN_ENTRIES, LITLEN_BITS, lengths, nlen, Code::LitLen) ||
        !BuildTable(s.dynDist, DIST_ENTRIES, DIST_BITS, lengths + nlen, ndist, Code::Dist))
        return false;
    s.litlen = s.dynLitlen;
    s.dist = s.dynDist;
    return true;
}

enum class Step { Continue, BlockEnd, Stop, Error };

inline uint32_t Lookup(const uint32_t* table, unsigned tableBits, Cursor& c)
{
    uint32_t e = table[c.Bits(tableBits)];
    if (EntryKind(e) == SUBTABLE) {
        c.Drop(tableBits);
        e = table[EntryValue(e) + c.Bits(EntryExtra(e))];
    }
    return e;
}

// Decodes symbols of the current block while the input and output leave room
// for the widest symbol without checks. Works on local copies of the cursor:
// stores of output bytes could otherwise alias it.
Step FastSymbols(RawInflater::State& s, Cursor& c)
{
    const uint32_t* const litlen = s.litlen;
    const uint32_t* const distTable = s.dist;
    const uint8_t* in = c.in;
    uint8_t* out = c.out;
    uint64_t bitbuf = c.bitbuf;
    unsigned bitcount = c.bitcount;
    uint8_t* const outStart = c.outStart;
    const uint32_t whave = s.whave;
    const uint8_t* const inLimit = c.inEnd - FAST_INPUT;
    uint8_t* const outLimit = c.outEnd - FAST_OUTPUT;
    Step step = Step::Continue;

    const auto refill = [&] {
        bitbuf |= Load64(in) << bitcount;
        in += (63 - bitcount) >> 3;
        bitcount |= 56;
    };
    const auto drop = [&](unsigned n) {
        bitbuf >>= n;
        bitcount -= n;
    };
    const auto bits = [&](unsigned n) { return uint32_t(bitbuf & ((uint64_t(1) << n) - 1)); };
    const auto lookup = [&](const uint32_t* table, unsigned tableBits) {
        uint32_t e = table[bits(tableBits)];
        if (EntryKind(e) == SUBTABLE) {
            drop(tableBits);
            e = table[EntryValue(e) + bits(EntryExtra(e))];
        }
        return e;
    };

    while (in <= inLimit && out <= outLimit) {
        refill();
        uint32_t e = lookup(litlen, LITLEN_BITS);
        if (EntryKind(e) == LITERAL) {
            // Up to two literals from one refill (at least 41 bits are left).
            drop(EntryBits(e));
            *out++ = uint8_t(EntryValue(e));
            e = lookup(litlen, LITLEN_BITS);
            if (EntryKind(e) == LITERAL) {
                drop(EntryBits(e));
                *out++ = uint8_t(EntryValue(e));
                continue;
            }
            refill(); // a length with its distance takes up to 48 bits
        }
        drop(EntryBits(e));
        if (EntryKind(e) != BASE) {
            step = EntryKind(e) == END_OF_BLOCK ? Step::BlockEnd : Step::Error;
            break;
        }
        const uint32_t len = EntryValue(e) + bits(EntryExtra(e));
        drop(EntryExtra(e));
        e = lookup(distTable, DIST_BITS);
        if (EntryKind(e) != BASE) {
            step = Step::Error;
            break;
        }
        drop(EntryBits(e));
        const uint32_t dist = EntryValue(e) + bits(EntryExtra(e));
        drop(EntryExtra(e));
        const size_t here = size_t(out - outStart);
        if (dist > here) {
            if (dist > here + whave) {
                step = Step::Error; // before the start of the stream
                break;
            }
            out = CopyFromWindow(s, out, here, dist, len); // the room suffices
            continue;
        }
        CopyMatchFast(out, dist, len);
        out += len;
    }
    c.in = in;
    c.out = out;
    c.bitbuf = bitbuf;
    c.bitcount = bitcount;
    return step;
}

// Decodes symbols one at a time with every check, until the block ends, the
// output is full or more input is wanted.
Step CarefulSymbols(RawInflater::State& s, Cursor& c)
{
    for (;;) {
        if (c.out == c.outEnd || !c.Lookahead())
            return Step::Stop;
        if (size_t(c.inEnd - c.in) >= FAST_INPUT && size_t(c.outEnd - c.out) >= FAST_OUTPUT) {
            const Step step = FastSymbols(s, c);
            if (step != Step::Continue)
                return step;
            continue;
        }
        if (!c.Need(MAX_BITS))
            return Step::Error;
        uint32_t e = Lookup(s.litlen, LITLEN_BITS, c);
        const uint32_t kind = EntryKind(e);
        if (kind == INVALID)
            return Step::Error;
        c.Drop(EntryBits(e));
        if (kind == LITERAL) {
            *c.out++ = uint8_t(EntryValue(e));
            continue;
        }
        if (kind == END_OF_BLOCK)
            return Step::BlockEnd;
        if (!c.Need(5))
            return Step::Error;
        const uint32_t len = EntryValue(e) + c.Bits(EntryExtra(e));
        c.Drop(EntryExtra(e));
        if (!c.Need(MAX_BITS))
            return Step::Error;
        e = Lookup(s.dist, DIST_BITS, c);
        if (EntryKind(e) != BASE)
            return Step::Error;
        c.Drop(EntryBits(e));
        if (!c.Need(13))
            return Step::Error;
        const uint32_t dist = EntryValue(e) + c.Bits(EntryExtra(e));
        c.Drop(EntryExtra(e));
        if (dist > size_t(c.out - c.outStart) + s.whave)
            return Step::Error;
        const uint32_t copied = CopyMatchSlow(s, c, dist, len);
        if (copied < len) {
            s.matchLeft = len - copied;
            s.matchDist = dist;
            return Step::Stop;
        }
    }
}

// Keeps the last 32 KB of all output for matches that reach back past the
// start of the next call's output.
void UpdateWindow(RawInflater::State& s, const uint8_t* start, size_t produced)
{
    if (produced >= WINDOW) {
        std::memcpy(s.window, start + produced - WINDOW, WINDOW);
        s.wnext = 0;
        s.whave = uint32_t(WINDOW);
        return;
    }
    const size_t first = std::min<size_t>(produced, WINDOW - s.wnext);
    std::memcpy(s.window + s.wnext, start, first);
    std::memcpy(s.window, start + first, produced - first);
    s.wnext = uint32_t((s.wnext + produced) % WINDOW);
    s.whave = uint32_t(std::min<size_t>(WINDOW, s.whave + produced));
}

RawInflater::Status Run(RawInflater::State& s, Cursor& c)
{
    using Phase = RawInflater::State::Phase;
    using Status = RawInflater::Status;
    for (;;) {
        if (s.matchLeft != 0) {
            const uint32_t copied = CopyMatchSlow(s, c, s.matchDist, s.matchLeft);
            s.matchLeft -= copied;
            if (s.matchLeft != 0)
                return Status::More;
        }
        switch (s.phase) {
        case Phase::Done: return Status::End;
        case Phase::Failed: return Status::Error;
        case Phase::Header: {
            if (s.finalBlock) {
                s.phase = Phase::Done;
                return Status::End;
            }
            if (!c.Lookahead())
                return Status::More;
            if (!c.Need(3))
                return Status::Error;
            s.finalBlock = c.Bits(1) != 0;
            const unsigned type = c.Bits(3) >> 1;
            c.Drop(3);
            if (type == 0) {
                // Stored: byte-aligned LEN and its complement, then the bytes.
                c.Drop(c.bitcount & 7);
                if (!c.GiveBack() || c.inEnd - c.in < 4)
                    return Status::Error;
                const uint32_t len = uint32_t(c.in[0] | c.in[1] << 8);
                const uint32_t nlen = uint32_t(c.in[2] | c.in[3] << 8);
                if (len != (~nlen & 0xFFFF))
                    return Status::Error;
                c.in += 4;
                s.storedLeft = len;
                s.phase = Phase::Stored;
            } else if (type == 1) {
                s.litlen = Fixed().litlen;
                s.dist = Fixed().dist;
                s.phase = Phase::Codes;
            } else if (type == 2) {
                if (!ReadDynamicTables(s, c))
                    return Status::Error;
                s.phase = Phase::Codes;
            } else {
                return Status::Error;
            }
            break;
        }
        case Phase::Stored: {
            const size_t n = std::min<size_t>({s.storedLeft, size_t(c.outEnd - c.out), size_t(c.inEnd - c.in)});
            std::memcpy(c.out, c.in, n);
            c.out += n;
            c.in += n;
            s.storedLeft -= uint32_t(n);
            if (s.storedLeft == 0) {
                s.phase = Phase::Header;
                break;
            }
            if (c.out == c.outEnd)
                return Status::More;
            return c.inputEnds ? Status::Error : Status::More;
        }
        case Phase::Codes: {
            const Step step = CarefulSymbols(s, c);
            if (step == Step::Error)
                return Status::Error;
            if (step == Step::Stop)
                return Status::More;
            s.phase = Phase::Header;
            break;
        }
        }
    }
}

} // namespace

RawInflater::RawInflater() : s_(new State) {} // tables and window need no zeroing

RawInflater::~RawInflater() = default;

void RawInflater::Reset()
{
    State& s = *s_;
    s.phase = State::Phase::Header;
    s.finalBlock = false;
    s.bitbuf = 0;
    s.bitcount = 0;
    s.storedLeft = 0;
    s.matchLeft = 0;
    s.matchDist = 0;
    s.whave = 0;
    s.wnext = 0;
}

RawInflater::Status RawInflater::Decode(const uint8_t*& in, const uint8_t* inEnd, bool inputEnds, uint8_t*& out,
                                        uint8_t* outEnd)
{
    State& s = *s_;
    if (inEnd < in || outEnd < out)
        return Status::Error; // ranges the wrong way round
    Cursor c{in, inEnd, inputEnds, out, out, outEnd, s.bitbuf, s.bitcount, 0};
    Status status = Run(s, c);
    if (!c.GiveBack())
        status = Status::Error;
    if (status == Status::End) {
        // The stream ends on a byte boundary; the bits left over are padding.
        c.bitbuf = 0;
        c.bitcount = 0;
    }
    UpdateWindow(s, c.outStart, size_t(c.out - c.outStart));
    s.bitbuf = c.bitbuf;
    s.bitcount = c.bitcount;
    if (status == Status::Error)
        s.phase = State::Phase::Failed; // nothing more comes out of a damaged stream
    in = c.in;
    out = c.out;
    return status;
}

} // namespace tarvex
