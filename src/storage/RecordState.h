#pragma once
// How far a record file is valid, kept beside its data while it records so
// that a recording survives a crash of the program: two slots right after
// the mapped area of the record file, written in turn, each with a sequence
// number and a checksum. A write torn by a crash spoils one slot only; the
// other one still holds the state before it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvex {

constexpr size_t RECORD_STATE_SLOT_BYTES = 1024;
constexpr size_t RECORD_STATE_BYTES = 2 * RECORD_STATE_SLOT_BYTES;

struct RecordState {
    uint64_t sequence = 0;
    // The process that records, and when it started (clock ticks since boot,
    // as the system reports them), so that a reused process id is not taken
    // for it.
    uint32_t pid = 0;
    uint64_t processStart = 0;
    // Bytes of the mapped area (head + data area) before the slots.
    uint64_t mappedBytes = 0;
    // False while the acquisition is live only: nothing is kept as a recording.
    bool recording = false;
    bool circular = false;
    // A circular recording that has written over its oldest bytes.
    bool wrapped = false;
    // Set while a recovery turns a wrapped recording's data round: the data
    // is then in neither order.
    bool turning = false;
    // Bytes written from the start of the data area (the write position of
    // the last progress report), and the length at which a circular
    // recording wraps.
    uint32_t writePos = 0;
    uint32_t wrapBytes = 0;
    // The most the write position moved between two progress reports: after
    // the last state the writer may have gone on about this far over the
    // oldest bytes of a circular recording.
    uint32_t stepBytes = 0;
    // Header and channel records as a finished recording gets them.
    std::vector<uint8_t> head;
};

// One slot. False when the state does not fit one (a head of more than 8
// channels).
bool EncodeRecordState(const RecordState& state, uint8_t out[RECORD_STATE_SLOT_BYTES]);
// The state of one slot; none when it is not one (torn, damaged, unknown).
std::optional<RecordState> DecodeRecordState(const uint8_t* slot, size_t bytes);
// The newer of the two valid slots in `bytes` (both slots, in file order).
std::optional<RecordState> NewestRecordState(const uint8_t* bytes, size_t size);

// The start time of process `pid` (clock ticks since boot); 0 when no such
// process runs.
uint64_t ProcessStartTicks(long pid);

} // namespace tarvex
