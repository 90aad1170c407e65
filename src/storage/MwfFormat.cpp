/*
 * Converts the records of multi-wave files to their fixed byte layouts and back: file header,
 * channel records, bookmark block and the small block ahead of a packed stream. Fields are placed
 * by offset, not by copying a struct, because some lie unaligned, such as the sample rate at byte
 * 7. The fixed-size decoders take over whatever bytes they get; a header is judged afterwards by
 * Valid(), a packed block by the returned flag. Bookmark records vary in length, so they are
 * walked one by one against the size in hand.
 */
#include "storage/MwfFormat.h"

#include <algorithm>
#include <cstring>

namespace tarvex {

// The flag bits packed beside the values do not count: format byte 0x83 is judged as format 3 with
// averaging, and channel byte 0x24 as four channels.
bool MwfHeader::Valid() const {
    return (signature == MWF_SIGNATURE_PLAIN || signature == MWF_SIGNATURE_PACKED) && SampleFormat() <= 4 &&
           ChannelCount() >= 1 && ChannelCount() <= 8 && sampleRate != 0;
}

void EncodeHeader(const MwfHeader& h, uint8_t out[MWF_HEADER_BYTES]) {
    PutU16(out, h.signature);
    PutU32(out + 2, h.dataSize);
    out[6] = h.format;
    PutU32(out + 7, h.sampleRate);
    out[11] = h.channels;
}

MwfHeader DecodeHeader(const uint8_t in[MWF_HEADER_BYTES]) {
    MwfHeader h;
    h.signature = GetU16(in);
    h.dataSize = GetU32(in + 2);
    h.format = in[6];
    h.sampleRate = GetU32(in + 7);
    h.channels = in[11];
    return h;
}

// Text of 64 bytes or more leaves no NUL in the field; Name() bounds its search for that case.
void MwfChannelRecord::SetName(const std::string& text) {
    std::memset(name, 0, sizeof name);
    std::memcpy(name, text.data(), std::min(text.size(), sizeof name));
}

void EncodeChannel(const MwfChannelRecord& c, uint8_t out[MWF_CHANNEL_BYTES]) {
    // Bytes 70-71 and 86-87 belong to no field. Clearing first writes them as zero instead of what
    // the caller's buffer held.
    std::memset(out, 0, MWF_CHANNEL_BYTES);
    std::memcpy(out, c.name, 64);
    uint32_t bits;
    // The float is stored as its bit pattern, so it goes through the same byte order as the
    // integers and comes back exactly.
    std::memcpy(&bits, &c.stepMillivolts, 4);
    PutU32(out + 64, bits);
    PutU16(out + 68, uint16_t(c.zeroOffset));
    PutU32(out + 72, uint32_t(c.gain));
    PutU32(out + 76, uint32_t(c.position));
    PutU32(out + 80, c.colour & 0x00FFFFFF);
    out[84] = c.input;
    out[85] = c.dividerCode;
}

MwfChannelRecord DecodeChannel(const uint8_t in[MWF_CHANNEL_BYTES]) {
    MwfChannelRecord c;
    std::memcpy(c.name, in, 64);
    uint32_t bits = GetU32(in + 64);
    std::memcpy(&c.stepMillivolts, &bits, 4);
    c.zeroOffset = int16_t(GetU16(in + 68));
    c.gain = int32_t(GetU32(in + 72));
    c.position = int32_t(GetU32(in + 76));
    c.colour = GetU32(in + 80);
    c.input = in[84];
    c.dividerCode = in[85];
    return c;
}

namespace {
// The length of `text` cut to at most `limit` bytes, never inside a UTF-8
// sequence. Bytes that are no such sequence (Windows-1252 text of older
// files) are cut where the limit falls.
size_t CutAtCharacter(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    // The lead byte of a sequence that the limit would split lies at most
    // three bytes before it.
    for (size_t k = limit; k > 0 && limit - k < 3; --k) {
        const size_t lead = k - 1;
        const uint8_t b = byte(lead);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: look further back
        const size_t length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
        // With a limit of 255, a two-byte character starting at 254 would end at 256, so the cut
        // moves back to 254. One starting at 253 ends at 255 and stays whole.
        if (b < 0xC2 || b > 0xF4 || lead + length <= limit) return limit;
        for (size_t i = lead + 1; i < lead + length; ++i)
            if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return limit;
        return lead;
    }
    return limit;
}
} // namespace

std::vector<uint8_t> EncodeBookmarks(const std::vector<CBookmark>& marks) {
    std::vector<uint8_t> out;
    if (marks.empty()) return out;
    out.resize(MWF_BOOKMARK_HEADER_BYTES);
    PutU16(out.data(), MWF_BOOKMARK_SIGNATURE);
    PutU32(out.data() + 2, uint32_t(marks.size()));
    for (const auto& m : marks) {
        // The limit of 255 is also what lets the length fit the single byte rec[4].
        const size_t len = CutAtCharacter(m.comment, MWF_COMMENT_MAX);
        uint8_t rec[5];
        PutU32(rec, uint32_t(m.position));
        rec[4] = uint8_t(len);
        out.insert(out.end(), rec, rec + 5);
        out.insert(out.end(), m.comment.begin(), m.comment.begin() + long(len));
    }
    return out;
}

std::vector<CBookmark> DecodeBookmarkRecords(const uint8_t* data, size_t size, uint32_t count) {
    std::vector<CBookmark> out;
    size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never passes size, so the unsigned subtraction cannot wrap. This check also ends the
        // loop early when count announces more records than the data holds.
        if (size - pos < 5) break;
        CBookmark b;
        b.position = int32_t(GetU32(data + pos));
        const size_t len = data[pos + 4];
        pos += 5;
        if (size - pos < len) break;
        b.comment.assign(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
        out.push_back(std::move(b));
    }
    return out;
}

void EncodePackedBlock(uint32_t streamLength, uint8_t out[MWF_PACKED_BLOCK_BYTES]) {
    PutU16(out, MWF_PACKED_SIGNATURE);
    PutU32(out + 2, streamLength);
}

bool DecodePackedBlock(const uint8_t in[MWF_PACKED_BLOCK_BYTES], uint32_t& streamLength) {
    // Set even when the signature is wrong; the value has a meaning only if the result is true.
    streamLength = GetU32(in + 2);
    return GetU16(in) == MWF_PACKED_SIGNATURE;
}

} // namespace tarvex
