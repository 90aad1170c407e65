#pragma once
// Decoder of raw deflate data (no header, no trailer) for the reading side of
// packed wave files. It takes its input and output in pieces of any size and
// keeps the last 32 KB of output between calls, so that a stream can be read
// into buffers that do not follow each other. It accepts and refuses the same
// streams as zlib's raw inflate.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvex {

class RawInflater {
public:
    enum class Status {
        More,  // the output is full, or more input is wanted (see Decode)
        End,   // the final block is decoded
        Error, // damaged or truncated data; the stream cannot go on
    };

    // Bytes of input the decoder wants in hand before it decodes the next
    // block header or symbol, unless the input ends there.
    static constexpr size_t LOOKAHEAD = 512;

    RawInflater();
    ~RawInflater();
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // Starts a new stream: no history, a block header next.
    void Reset();

    // Decodes input [in, inEnd) into [out, outEnd) and advances both. With
    // `inputEnds` false the decoder stops when fewer than LOOKAHEAD input bytes
    // are left; the caller then passes the bytes from `in` on again, followed
    // by more. More is returned only when the output is full or input is
    // wanted that way; after End, `in` points just past the stream's last byte.
    // Every byte in [out, outEnd) may be written, also beyond what is returned.
    Status Decode(const uint8_t*& in, const uint8_t* inEnd, bool inputEnds, uint8_t*& out, uint8_t* outEnd);

    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace tarvex
