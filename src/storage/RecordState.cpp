/*
 * Packs the progress of a recording into a fixed-size slot and unpacks it again, refusing anything
 * that does not hold together. Encoder and decoder share one layout of fixed offsets, so a field
 * moved in one must move in the other. Of the slots that decode, the one with the highest sequence
 * number wins. A separate helper gets a process's start time from /proc, for comparison with the
 * one stored in a slot.
 */
#include "storage/RecordState.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Bytes.h"
#include "storage/MwfFormat.h"

namespace tarvex {

namespace {

constexpr uint32_t kMagic = 0x53525654; // "TVRS"
constexpr uint16_t kVersion = 1;
constexpr size_t kHeadAt = 56;
constexpr size_t kCrcAt = RECORD_STATE_SLOT_BYTES - 4;
constexpr uint32_t kRecording = 1, kCircular = 2, kWrapped = 4, kTurning = 8;

void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, uint32_t(v));
    PutU32(p + 4, uint32_t(v >> 32));
}
uint64_t GetU64(const uint8_t* p) { return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32; }

// Stops short of the slot's last four bytes, where the result itself is stored.
uint32_t Checksum(const uint8_t* slot) { return uint32_t(crc32(0, slot, uInt(kCrcAt))); }

} // namespace

bool EncodeRecordState(const RecordState& s, uint8_t out[RECORD_STATE_SLOT_BYTES]) {
    if (s.head.size() > MWF_HEADER_BYTES + 8 * MWF_CHANNEL_BYTES) return false;
    // The gaps and the unused room after a short head are under the checksum too, so they get a
    // defined value.
    std::memset(out, 0, RECORD_STATE_SLOT_BYTES);
    PutU32(out, kMagic);
    PutU16(out + 4, kVersion);
    PutU16(out + 6, uint16_t(s.head.size()));
    PutU64(out + 8, s.sequence);
    PutU32(out + 16, s.pid);
    PutU32(out + 20, (s.recording ? kRecording : 0) | (s.circular ? kCircular : 0) | (s.wrapped ? kWrapped : 0) |
                        (s.turning ? kTurning : 0));
    PutU64(out + 24, s.processStart);
    PutU64(out + 32, s.mappedBytes);
    PutU32(out + 40, s.writePos);
    PutU32(out + 44, s.wrapBytes);
    PutU32(out + 48, s.stepBytes);
    if (!s.head.empty()) std::memcpy(out + kHeadAt, s.head.data(), s.head.size());
    // Must stay the last write: a field changed after it would make the slot undecodable.
    PutU32(out + kCrcAt, Checksum(out));
    return true;
}

std::optional<RecordState> DecodeRecordState(const uint8_t* p, size_t bytes) {
    // The size test comes first, since the reads after it reach to the end of the slot.
    if (bytes < RECORD_STATE_SLOT_BYTES || GetU32(p) != kMagic || GetU16(p + 4) != kVersion ||
        GetU32(p + kCrcAt) != Checksum(p))
        return std::nullopt;
    RecordState s;
    const size_t head = GetU16(p + 6);
    s.sequence = GetU64(p + 8);
    s.pid = GetU32(p + 16);
    const uint32_t flags = GetU32(p + 20);
    s.recording = flags & kRecording;
    s.circular = flags & kCircular;
    s.wrapped = flags & kWrapped;
    s.turning = flags & kTurning;
    s.processStart = GetU64(p + 24);
    s.mappedBytes = GetU64(p + 32);
    s.writePos = GetU32(p + 40);
    s.wrapBytes = GetU32(p + 44);
    s.stepBytes = GetU32(p + 48);
    // Checked before the copy, which would otherwise read past the slot.
    if (head > MWF_HEADER_BYTES + 8 * MWF_CHANNEL_BYTES) return std::nullopt;
    s.head.assign(p + kHeadAt, p + kHeadAt + head);
    if (s.recording) {
        // A recording's head names its channels, and its positions lie in
        // the data area after that head.
        if (head < MWF_HEADER_BYTES) return std::nullopt;
        const MwfHeader h = DecodeHeader(s.head.data());
        if (!h.Valid() || h.Packed() || h.HeadBytes() != head) return std::nullopt;
        // The sum is taken in 64 bits, so a large wrapBytes cannot overflow and pass.
        if (s.wrapBytes == 0 || s.writePos > s.wrapBytes || head + uint64_t(s.wrapBytes) > s.mappedBytes)
            return std::nullopt;
        if (s.wrapped && !s.circular) return std::nullopt;
    }
    return s;
}

std::optional<RecordState> NewestRecordState(const uint8_t* bytes, size_t size) {
    std::optional<RecordState> best;
    for (size_t at = 0; at + RECORD_STATE_SLOT_BYTES <= size && at < RECORD_STATE_BYTES;
         at += RECORD_STATE_SLOT_BYTES) {
        auto s = DecodeRecordState(bytes + at, size - at);
        // On equal numbers the earlier slot stays.
        if (s && (!best || s->sequence > best->sequence)) best = std::move(s);
    }
    return best;
}

uint64_t ProcessStartTicks(long pid) {
    if (pid <= 0) return 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return 0;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name in parentheses may hold anything; the fields after
    // its closing parenthesis are: state (3) ... starttime (22).
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    // Starts at the space before field 3; each pass moves to the space before the next field, so
    // 19 passes end before field 22. A line cut short gives null and so 0.
    for (int field = 3; field < 22 && p; ++field) {
        p = std::strchr(p + 1, ' ');
    }
    if (!p) return 0;
    uint64_t ticks = 0;
    for (++p; *p >= '0' && *p <= '9'; ++p) ticks = ticks * 10 + uint64_t(*p - '0');
    return ticks;
}

} // namespace tarvex
