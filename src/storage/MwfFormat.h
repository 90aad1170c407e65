#pragma once
// Byte layouts of the multi-wave files (*.mwf), serialised field by field,
// little-endian, no padding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace tarvex {

constexpr uint16_t MWF_SIGNATURE_PLAIN = 0x574D;   // "MW"
constexpr uint16_t MWF_SIGNATURE_PACKED = 0x5750;  // "PW"
constexpr uint16_t MWF_BOOKMARK_SIGNATURE = 0x484D; // "MH"
constexpr uint16_t MWF_PACKED_SIGNATURE = 0x4450;  // "PD"
constexpr size_t MWF_HEADER_BYTES = 12;
constexpr size_t MWF_CHANNEL_BYTES = 88;
constexpr size_t MWF_BOOKMARK_HEADER_BYTES = 6;
constexpr size_t MWF_PACKED_BLOCK_BYTES = 6;
constexpr size_t MWF_COMMENT_MAX = 255;

struct MwfHeader {
    uint16_t signature = MWF_SIGNATURE_PLAIN;
    uint32_t dataSize = 0;
    uint8_t format = 0;     // bits 0-6 sample format, bit 7 averaging
    uint32_t sampleRate = 0;
    uint8_t channels = 1;   // bits 0-3 channel count, bits 4-7 time-base index

    int SampleFormat() const { return format & 0x7F; }
    bool Averaging() const { return (format & 0x80) != 0; }
    unsigned ChannelCount() const { return channels & 0x0F; }
    unsigned TimeBaseIndex() const { return channels >> 4; }
    bool Packed() const { return signature == MWF_SIGNATURE_PACKED; }
    // Header and channel records.
    uint64_t HeadBytes() const { return MWF_HEADER_BYTES + uint64_t(MWF_CHANNEL_BYTES) * ChannelCount(); }
    // Bytes a plain file must hold: head + data (64-bit, cannot overflow).
    uint64_t Needed() const { return HeadBytes() + dataSize; }
    // A signature of either kind, a known format, a channel count of 1..8
    // and a sample rate.
    bool Valid() const;
};

void EncodeHeader(const MwfHeader& h, uint8_t out[MWF_HEADER_BYTES]);
MwfHeader DecodeHeader(const uint8_t in[MWF_HEADER_BYTES]);

struct MwfChannelRecord {
    char name[64] = {};       // NUL-padded; 64 characters have no terminator
    float stepMillivolts = 1; // negative = inverted channel
    int16_t zeroOffset = 0;
    int32_t gain = 0;
    int32_t position = 0;
    uint32_t colour = 0;      // palette entry: byte 0 blue, 1 green, 2 red
    uint8_t input = 0;        // bits 0-2 input, bit 3 on
    uint8_t dividerCode = 1;

    std::string Name() const { return std::string(name, strnlen(name, sizeof name)); }
    void SetName(const std::string& text);
};

void EncodeChannel(const MwfChannelRecord& c, uint8_t out[MWF_CHANNEL_BYTES]);
MwfChannelRecord DecodeChannel(const uint8_t in[MWF_CHANNEL_BYTES]);

struct CBookmark {
    int32_t position = 0;
    std::string comment;
};

// The bookmark block for the given bookmarks (positions as given, comments
// cut at 255 bytes, never inside a UTF-8 character); empty when there are none.
std::vector<uint8_t> EncodeBookmarks(const std::vector<CBookmark>& marks);
// Reads `count` records from `data`; a record cut short is dropped and reading
// stops, keeping those before it.
std::vector<CBookmark> DecodeBookmarkRecords(const uint8_t* data, size_t size, uint32_t count);

void EncodePackedBlock(uint32_t streamLength, uint8_t out[MWF_PACKED_BLOCK_BYTES]);
// False when the signature is not "PD".
bool DecodePackedBlock(const uint8_t in[MWF_PACKED_BLOCK_BYTES], uint32_t& streamLength);

} // namespace tarvex
