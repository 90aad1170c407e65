#pragma once
// The compressed stream of packed wave files: a raw deflate stream (32 KB
// window, no zlib header, memory level 8) followed by the CRC-32 and the
// length (mod 2^32) of the uncompressed bytes, both little-endian. Several
// such members may follow each other; a reader takes them in sequence.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvex {

class ProgressSink;

// CRC-32 of gzip (reflected polynomial 0xEDB88320), the same value as zlib's
// crc32(crc, data, size); carry-less multiplication where the processor has it.
uint32_t WaveCrc32(uint32_t crc, const uint8_t* data, size_t size);

class WaveStream {
public:
    // `mode` is "r" for reading, or "w" followed by one digit (the compression
    // level) and optionally 'f' (filtered) or 'h' (Huffman only) for writing.
    // Takes ownership of `fd`, which is positioned where the stream starts; on
    // failure (bad mode, zlib cannot start) returns nullptr and closes `fd`.
    static std::unique_ptr<WaveStream> Open(int fd, const char* mode);
    // A reader that takes at most `limit` bytes of compressed input from the
    // current position (UINT64_MAX: up to the end of the file).
    static std::unique_ptr<WaveStream> OpenReader(int fd, uint64_t limit);

    ~WaveStream();
    WaveStream(const WaveStream&) = delete;
    WaveStream& operator=(const WaveStream&) = delete;

    // Writer: deflates `count` bytes with a sync flush; returns the bytes
    // accepted (fewer after a write error of the file).
    size_t Write(const uint8_t* data, size_t count);
    // Reader: returns the bytes delivered; fewer than `count` at the end of
    // the input, on damaged data or when a member's CRC-32 does not match.
    // Members that follow each other are read in sequence. Bytes of `buffer`
    // past those delivered may be overwritten.
    size_t Read(uint8_t* buffer, size_t count);
    // Reader: from now on the CRC-32 of what Read delivers is computed on a
    // helper thread while inflating goes on. Every buffer given to Read must
    // then stay valid and unchanged until Close.
    void OverlapCrc();
    // A data error, CRC mismatch, truncated member or I/O error happened.
    bool Failed() const;
    // Writer: finishes the deflate stream and writes CRC-32 and length.
    // Both: frees the state and closes the file. 0 on success, -1 when
    // anything failed (for a reader: Failed()).
    int Close();

    struct Impl;

private:
    explicit WaveStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Level choice of the settings (0, 1, 2) as the writing mode "w1", "w6",
// "w9"; any other value counts as 1.
const char* CompressionMode(int levelChoice);

// Writes data[0, size) as one complete stream member (deflate data, CRC-32,
// length) to `fd` at its current position, compressing on several threads.
// `mode` as for WaveStream::Open ("w<digit>[f|h]"). Calls progress->Step with
// the percentage done before each 64 KB piece, in order, after that piece is
// written; a false result cancels. Returns the stream bytes written (trailer
// included), or 0 on a bad mode, a write error or cancel. `fd` stays open.
// `threads` deflate, the calling thread among them (which also writes);
// 0 picks the processor count (at least 2).
uint64_t WriteWaveStreamParallel(int fd, const uint8_t* data, uint64_t size, const char* mode,
                                 ProgressSink* progress, unsigned threads = 0);

} // namespace tarvex
