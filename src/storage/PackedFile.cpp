/*
 * Writes and reads packed wave files. CompressToFile writes the head with an empty packed block,
 * streams the data behind it, then goes back to fill in the stream length before committing the
 * file. DecompressFromFile checks the announced lengths against the caller's view and the file
 * size, inflates the data into the view and then reads on to the end of the stream. Both count
 * progress in 64 KB pieces and return 0 on failure.
 */
#include "storage/PackedFile.h"

#include "platform/FileIo.h"
#include "platform/OutputFile.h"
#include "platform/Strings.h"
#include "storage/MwfFormat.h"
#include "storage/Progress.h"
#include "storage/WaveStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvex {

namespace {

constexpr uint64_t PIECE_BYTES = 65536;
constexpr uint64_t READ_PIECES = 64;          // pieces inflated per read call
constexpr uint64_t OVERLAP_CRC_BYTES = 4u << 20; // from this size the CRC runs beside inflating

// Rounds up, so a partial last piece counts: 65537 bytes make 2 pieces, 0 bytes make none.
uint64_t Pieces(uint64_t bytes)
{
    return (bytes + PIECE_BYTES - 1) / PIECE_BYTES;
}

} // namespace

uint32_t CompressToFile(const std::string& target, const uint8_t* head, size_t headBytes, const uint8_t* data,
                        uint64_t from, uint64_t to, int levelChoice, ProgressSink* progress)
{
    if (!head || headBytes < MWF_HEADER_BYTES || to < from || to - from > UINT32_MAX || (to > from && !data))
        return 0;
    // The length passed in must agree with the channel count inside the head: 2 channels need 12 +
    // 2 * 88 = 188 bytes.
    if (headBytes != DecodeHeader(head).HeadBytes())
        return 0;
    const uint64_t size = to - from;

    std::vector<uint8_t> prefix(head, head + headBytes);
    PutU16(prefix.data(), MWF_SIGNATURE_PACKED);
    PutU32(prefix.data() + 2, uint32_t(size));
    prefix.resize(headBytes + MWF_PACKED_BLOCK_BYTES);
    // Length 0 holds the place until the size of the stream is known; DecompressFromFile refuses a
    // block with this length.
    EncodePackedBlock(0, prefix.data() + headBytes);

    OutputFile out;
    if (!out.Create(target))
        return 0;
    const int fd = out.Fd();
    const auto fail = [&]() -> uint32_t {
        if (errno == 0)
            errno = EIO;
        out.Discard();
        return 0;
    };
    if (!WriteFull(fd, prefix.data(), prefix.size()))
        return fail();

    if (progress)
        progress->Begin(IDS_COMPRESSION_PROGRESS, Pieces(size));
    // Cleared so that fail() does not report a stale error: a failure or cancel that sets no errno
    // becomes EIO.
    errno = 0;
    const uint64_t streamBytes = WriteWaveStreamParallel(fd, size ? data + from : nullptr, size,
                                                         CompressionMode(levelChoice), progress);
    if (progress)
        progress->End();
    if (streamBytes == 0 || streamBytes > UINT32_MAX)
        return fail();

    uint8_t block[MWF_PACKED_BLOCK_BYTES];
    EncodePackedBlock(uint32_t(streamBytes), block);
    // The block is rewritten at its own offset, directly after the head, and must be in place
    // before Commit.
    if (!WriteFullAt(fd, block, sizeof block, headBytes) || !out.Commit())
        return fail();
    // A whole-number ratio: 1000000 bytes packed into 300000 give 3. Empty data would give 0,
    // which means failure, so 1 is the least.
    return uint32_t(std::max<uint64_t>(1, size / streamBytes));
}

uint64_t DecompressFromFile(const std::string& path, uint8_t* view, uint64_t viewBytes, uint32_t& compressionRatio,
                            ProgressSink* progress)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint8_t header[MWF_HEADER_BYTES];
    uint8_t block[MWF_PACKED_BLOCK_BYTES];
    uint32_t streamBytes = 0;
    if (!ReadFull(fd, header, sizeof header)) {
        ::close(fd);
        return 0;
    }
    const MwfHeader h = DecodeHeader(header);
    const uint64_t headBytes = h.HeadBytes();
    if (!view || headBytes + h.dataSize > viewBytes) {
        ::close(fd);
        return 0;
    }
    std::memcpy(view, header, sizeof header);
    if (!ReadFull(fd, view + MWF_HEADER_BYTES, size_t(headBytes - MWF_HEADER_BYTES)) ||
        !ReadFull(fd, block, sizeof block) || !DecodePackedBlock(block, streamBytes) || streamBytes == 0) {
        ::close(fd);
        return 0;
    }
    // A stream said to run past the end of the file is damaged.
    struct stat st;
    if (::fstat(fd, &st) != 0 || headBytes + MWF_PACKED_BLOCK_BYTES + streamBytes > uint64_t(st.st_size)) {
        ::close(fd);
        return 0;
    }
    const uint64_t dataSize = h.dataSize;
    compressionRatio = uint32_t(std::max<uint64_t>(1, dataSize / streamBytes));

    uint8_t extra = 0; // outlives the stream: Read may hand it to the CRC helper
    auto stream = WaveStream::OpenReader(fd, streamBytes);
    if (!stream)
        return 0;
    if (dataSize >= OVERLAP_CRC_BYTES)
        stream->OverlapCrc();
    if (progress)
        progress->Begin(IDS_DECOMPRESSION_PROGRESS, Pieces(dataSize));
    uint8_t* out = view + headBytes;
    bool ok = true;
    for (uint64_t done = 0; ok && done < dataSize;) {
        // Inflates up to 4 MB per call and then reports its pieces one by one, so a cancel takes
        // effect between reads. For 131072 bytes the steps are 0 and 50.
        const uint64_t n = std::min(dataSize - done, PIECE_BYTES * READ_PIECES);
        if (stream->Read(out + done, size_t(n)) != n) {
            ok = false;
            break;
        }
        for (uint64_t at = done; ok && at < done + n; at += PIECE_BYTES)
            ok = !progress || progress->Step(int(at * 100 / dataSize));
        done += n;
    }
    // Read on to the end of the stream, so that the CRC-32 is checked and no
    // data beyond dataSize hides in it.
    if (ok)
        ok = stream->Read(&extra, 1) == 0 && !stream->Failed();
    // Reached after a failed read or a cancel too; an error from Close also fails the load.
    if (stream->Close() != 0)
        ok = false;
    if (progress)
        progress->End();
    return ok ? headBytes + MWF_PACKED_BLOCK_BYTES + streamBytes : 0;
}

} // namespace tarvex
