/*
 * Reads the descriptive parts of a wave file by offset, each step locating the next: the header
 * gives the channel count, and the end of the plain or packed data is where a bookmark block may
 * start.
 */
#include "storage/WaveInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/FileIo.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {
} // namespace

// On failure, fields filled before the failing step keep their values, so test error before using
// the rest.
WaveFileInfo ReadWaveFileInfo(const std::string& path) {
    WaveFileInfo info;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    uint8_t head[MWF_HEADER_BYTES];
    if (fd < 0 || fstat(fd, &st) != 0 || !ReadFullAt(fd, head, sizeof head, 0)) {
        if (fd >= 0) close(fd);
        info.error = IDS_OPEN_FAILED;
        return info;
    }
    info.fileSize = uint64_t(st.st_size);
    info.header = DecodeHeader(head);
    if (!info.header.Valid()) {
        close(fd);
        info.error = IDS_WRONG_FILE_FORMAT;
        return info;
    }
    const uint32_t n = info.header.ChannelCount();
    std::vector<uint8_t> records(MWF_CHANNEL_BYTES * n);
    uint64_t end;
    bool ok = ReadFullAt(fd, records.data(), records.size(), MWF_HEADER_BYTES);
    if (info.header.Packed()) {
        uint8_t block[MWF_PACKED_BLOCK_BYTES];
        ok = ok && ReadFullAt(fd, block, sizeof block, info.header.HeadBytes()) &&
             DecodePackedBlock(block, info.streamLength) && info.streamLength > 0;
        end = info.header.HeadBytes() + MWF_PACKED_BLOCK_BYTES + info.streamLength;
        // Whole-number ratio, at least 1: 1000 data bytes in a 300-byte stream give 3; in a
        // 1200-byte stream the division gives 0, raised to 1. ok also rules out a zero divisor.
        if (ok) info.compressionRatio = std::max(1u, info.header.dataSize / info.streamLength);
    } else {
        end = info.header.Needed();
    }
    if (!ok || info.fileSize < end) {
        close(fd);
        info.error = IDS_OPEN_FAILED;
        return info;
    }
    for (uint32_t i = 0; i < n; ++i) info.channels.push_back(DecodeChannel(records.data() + MWF_CHANNEL_BYTES * i));
    uint8_t block[MWF_BOOKMARK_HEADER_BYTES];
    // Bookmarks are optional: if this test fails, the list stays empty and error stays 0.
    if (info.fileSize > end && ReadFullAt(fd, block, sizeof block, end) && GetU16(block) == MWF_BOOKMARK_SIGNATURE) {
        const uint32_t count = GetU32(block + 2);
        const uint64_t rest = info.fileSize - end - sizeof block;
        // count comes from the file, so the bytes left cap the buffer; the 64-bit product cannot
        // wrap.
        const size_t take = size_t(std::min<uint64_t>(rest, uint64_t(count) * (5 + MWF_COMMENT_MAX)));
        std::vector<uint8_t> data(take);
        if (take == 0 || ReadFullAt(fd, data.data(), take, end + sizeof block))
            info.bookmarks = DecodeBookmarkRecords(data.data(), take, count);
    }
    close(fd);
    return info;
}

} // namespace tarvex
