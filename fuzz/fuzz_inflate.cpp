// Arbitrary bytes as raw deflate data, decoded by the reading side's decoder
// in pieces and by zlib at once. Both must end the stream or neither; where it
// ends, the output and the length of the stream must be the same.
#include "storage/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t LIMIT = 1 << 20;

struct Outcome {
    bool ended = false;
    size_t produced = 0;
    size_t consumed = 0;
};

Outcome Ours(const uint8_t* data, size_t size, size_t inPiece, size_t outPiece, std::vector<uint8_t>& out)
{
    tarvex::RawInflater inflater;
    Outcome r;
    size_t given = 0;
    for (;;) {
        given = std::max(given, r.consumed + std::min(size - r.consumed, inPiece));
        const bool inputEnds = given == size;
        const uint8_t* in = data + r.consumed;
        uint8_t* o = out.data() + r.produced;
        uint8_t* oEnd = out.data() + r.produced + std::min(LIMIT - r.produced, outPiece);
        const auto status = inflater.Decode(in, data + given, inputEnds, o, oEnd);
        r.consumed = size_t(in - data);
        r.produced = size_t(o - out.data());
        if (status == tarvex::RawInflater::Status::End) {
            r.ended = true;
            return r;
        }
        if (status == tarvex::RawInflater::Status::Error || r.produced == LIMIT)
            return r;
        if (o != oEnd) {
            if (inputEnds)
                __builtin_trap(); // More with room and all input
            given += std::min(size - given, inPiece);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t inPiece = data[0] < 128 ? SIZE_MAX : size_t(data[0] - 127) * 7;
    const size_t outPiece = data[1] < 64 ? SIZE_MAX : size_t(data[1] - 63) * 3;
    data += 2;
    size -= 2;

    static std::vector<uint8_t> mine(LIMIT), theirs(LIMIT);
    const Outcome r = Ours(data, size, inPiece, outPiece, mine);

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return 0;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = theirs.data();
    z.avail_out = uInt(LIMIT);
    const bool zEnded = inflate(&z, Z_FINISH) == Z_STREAM_END;
    const size_t zProduced = z.total_out;
    const size_t zConsumed = z.total_in;
    inflateEnd(&z);

    if (r.produced == LIMIT || zProduced == LIMIT)
        return 0; // cut off by the room, not by the data
    if (r.ended != zEnded)
        __builtin_trap();
    if (r.ended && (r.produced != zProduced || r.consumed != zConsumed ||
                    std::memcmp(mine.data(), theirs.data(), zProduced) != 0))
        __builtin_trap();
    return 0;
}
