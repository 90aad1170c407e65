#pragma once
// What a wave file says about itself, read without mapping or unpacking its
// data: header, channel records, bookmarks and the compression ratio.
#include <string>
#include <vector>

#include "storage/MwfFormat.h"

namespace tarvex {

struct WaveFileInfo {
    unsigned error = 0; // string-table id of the failure, 0 = read
    MwfHeader header;
    std::vector<MwfChannelRecord> channels;
    std::vector<CBookmark> bookmarks;
    uint64_t fileSize = 0;
    uint32_t streamLength = 0;    // packed: L
    uint32_t compressionRatio = 1;
};

WaveFileInfo ReadWaveFileInfo(const std::string& path);

} // namespace tarvex
