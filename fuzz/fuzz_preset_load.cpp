// Arbitrary bytes as a user preset file: loading, the record's round trip and
// applying its channel block to a scope object.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "acquisition/ScopeWnd.h"
#include "storage/Presets.h"

namespace {

// One in-memory file for the whole run, rewritten for every input.
struct MemoryFile {
    MemoryFile() : fd(memfd_create("preset.upf", MFD_CLOEXEC)), path("/proc/self/fd/" + std::to_string(fd)) {}
    // Truncating first keeps the tail of a longer earlier input out of this one; an empty input
    // leaves an empty file and still succeeds.
    bool Write(const uint8_t* data, size_t size) {
        if (fd < 0 || ftruncate(fd, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            // pwrite may store fewer bytes than asked, so the loop resumes at done: after 300 of
            // 1000 bytes, the next call writes 700 at offset 300.
            const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // Must stay declared before path, whose initializer reads fd.
    int fd;
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    // Static, so scope state set by one input is still there when the next one starts.
    static tarvex::CScopeWnd scope(nullptr, nullptr);
    if (!file.Write(data, size)) return 0;

    const tarvex::PresetLoadResult res = tarvex::LoadUserPreset(file.path, nullptr);
    if (res.status != tarvex::PresetLoadStatus::Loaded) return 0;
    const tarvex::UserPresetRecord& r = res.record;
    // The settings are either absent or exactly as long as the record announces.
    if (res.settings.size() != 0 && res.settings.size() != r.settingsSize) __builtin_trap();

    // Encoding what was decoded gives the bytes back.
    uint8_t encoded[tarvex::PRESET_RECORD_BYTES];
    r.Encode(encoded);
    uint8_t again[tarvex::PRESET_RECORD_BYTES];
    tarvex::UserPresetRecord::Decode(encoded).Encode(again);
    if (std::memcmp(encoded, again, sizeof encoded) != 0) __builtin_trap();
    // Only the first PRESET_MIN_BYTES are held against the input, and fewer for a shorter one, so
    // the comparison never reads past data.
    if (std::memcmp(encoded, data, std::min(size, tarvex::PRESET_MIN_BYTES)) != 0) __builtin_trap();

    scope.channelCount = r.channelCount;
    scope.sampleFormat = r.Digital() ? tarvex::FORMAT_LOGIC8 : tarvex::FORMAT_ANALOG12;
    for (int i = 0; i < 8; ++i) {
        const uint8_t input = r.channels[size_t(i) * tarvex::PRESET_CHANNEL_BYTES];
        scope.Access(1, i, input);
    }
    tarvex::ApplyPresetChannels(scope, r.channels.data());
    for (int i = 0; i < 8; ++i) {
        // Whatever the channel bytes were, applying them must leave gain indices in 0..6 and
        // dividers in 1..10000.
        if (scope.channelGain[i] < 0 || scope.channelGain[i] > 6) __builtin_trap();
        if (scope.inputDivider[i] < 1 || scope.inputDivider[i] > 10000) __builtin_trap();
    }
    uint8_t block[tarvex::PRESET_CHANNEL_BLOCK_BYTES];
    tarvex::FillPresetChannels(scope, block);
    return 0;
}
