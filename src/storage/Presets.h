#pragma once
// User presets (*.upf): a complete acquisition set-up in one small file.
//
// Folders:
//   user presets     UserDataFolder() + "Presets/", optionally one level of
//                    sub-folders ("locations"); written, overwritten and
//                    deleted here.
//   shipped presets  ProgramFolder() + "Presets/" with the same layout, and
//                    *.upf files lying directly in ProgramFolder(); read-only:
//                    listed and loaded, never written or deleted.
// The tree merges both preset folders: a location present in both shows once,
// each entry says where it lives, and a user preset hides a shipped one of the
// same location and name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/DocumentUi.h"

namespace tarvex {

class CScopeWnd;
class CRunControl;

constexpr uint16_t PRESET_SIGNATURE = 0x5055;    // "UP"
constexpr size_t PRESET_RECORD_BYTES = 740;
constexpr size_t PRESET_CHANNEL_BYTES = 74;
constexpr size_t PRESET_CHANNEL_BLOCK_BYTES = 8 * PRESET_CHANNEL_BYTES; // 592
constexpr size_t PRESET_MIN_BYTES = 609;          // head and channel block
constexpr size_t PRESET_PLUGIN_PATH_BYTES = 128;
constexpr uint16_t PRESET_MODE_STEP_MASK = 0x001F;
constexpr uint16_t PRESET_MODE_SW_DIVIDER = 0x0020;
constexpr uint16_t PRESET_MODE_DIGITAL = 0x8000;
constexpr uint16_t PRESET_SYNC_FALLING = 0x0010;
// Bit 2 of the running plug-in's flags: the plug-in synchronizes by itself,
// a preset only switches the scope's synchronization off.
constexpr uint32_t PLUGIN_FLAG_OWN_SYNC = 0x4;

// One channel of a preset, 74 bytes; also handed to plug-ins.
struct PresetChannelRecord {
    uint8_t input = 0;        // 0..7, + 8 when the channel is off
    uint8_t dividerCode = 1;  // 1 = x1 .. 5 = x10000
    uint8_t gain = 0;
    int16_t position = 0;
    uint8_t inverted = 0;     // non-zero = inverted
    uint32_t colour = 0;      // 0x00BBGGRR
    char name[64] = {};       // NUL-padded; 64 characters have no terminator

    std::string Name() const;
    void SetName(const std::string& text);
    void Encode(uint8_t out[PRESET_CHANNEL_BYTES]) const;
    static PresetChannelRecord Decode(const uint8_t in[PRESET_CHANNEL_BYTES]);
};

// The 740-byte record at the start of a preset file; the plug-in's settings
// blob (settingsSize bytes) follows it.
struct UserPresetRecord {
    uint16_t signature = PRESET_SIGNATURE;
    uint16_t mode = 0;          // step bits 0-4, sw divider bit 5, digital bit 15
    uint8_t channelCount = 1;   // 1, 2, 4 or 8
    uint16_t syncControl = 8;   // channel bits 0-3 (8 = off), falling edge bit 4
    int16_t syncLevel = 0;
    int32_t syncDelay = 0;
    int32_t averaging = 1;
    std::array<uint8_t, PRESET_CHANNEL_BLOCK_BYTES> channels{}; // 8 channel records
    uint8_t triggerAtRight = 0; // 0xFF = trigger point at the right edge
    char pluginPath[PRESET_PLUGIN_PATH_BYTES] = {}; // relative to "Plugins", NUL-padded
    uint16_t settingsSize = 0;

    int Step() const { return mode & PRESET_MODE_STEP_MASK; }
    bool SoftwareDivider() const { return (mode & PRESET_MODE_SW_DIVIDER) != 0; }
    bool Digital() const { return (mode & PRESET_MODE_DIGITAL) != 0; }
    int SyncChannel() const { return syncControl & 0x0F; }
    bool SyncFalling() const { return (syncControl & PRESET_SYNC_FALLING) != 0; }
    bool TriggerAtRight() const { return (triggerAtRight & 1) != 0; }
    std::string PluginPath() const;
    // Cut to 127 characters; the rest of the field is zeroed.
    void SetPluginPath(const std::string& path);
    PresetChannelRecord Channel(int i) const;
    void SetChannel(int i, const PresetChannelRecord& c);
    // Signature "UP" and a channel count of 1, 2, 4 or 8.
    bool Valid() const;

    void Encode(uint8_t out[PRESET_RECORD_BYTES]) const;
    static UserPresetRecord Decode(const uint8_t in[PRESET_RECORD_BYTES]);
};

// ---------------------------------------------------------------------------
// Folders and the tree

// UserDataFolder() + "Presets/" and ProgramFolder() + "Presets/".
std::string UserPresetsFolder();
std::string ShippedPresetsFolder();

enum class PresetOrigin {
    User,          // user presets folder: writable, deletable
    Shipped,       // the program's "Presets" folder: read-only
    ProgramFolder, // *.upf directly in the program folder: read-only (number -1)
};

struct PresetEntry {
    std::string title;     // file name without ".upf"
    std::string location;  // parent location folder, empty at the top level
    std::string filePath;  // full path of the file, for load and delete
    PresetOrigin origin = PresetOrigin::User;
    bool ReadOnly() const { return origin != PresetOrigin::User; }
    // 0 for files under "Presets", -1 for files in the program folder.
    int Number() const { return origin == PresetOrigin::ProgramFolder ? -1 : 0; }
    // What the tree reports when the entry is chosen and what becomes the
    // last loaded preset's name: "Presets/<location>/<title>",
    // "Presets/<title>", or the title alone for number -1.
    std::string Reference() const;
};

struct PresetFolder {
    std::string name;
    std::vector<PresetEntry> presets; // sorted by title
};

struct PresetTree {
    std::vector<PresetFolder> folders; // sorted by name
    std::vector<PresetEntry> presets;  // top level, sorted by title
};

// Lists both preset folders and the program folder's own *.upf files. Location
// folders of the user presets folder without any *.upf file are removed from
// the disk (an empty one vanishes; one with other files stays). Names sort
// without regard to case.
PresetTree BuildPresetTree();

// Location folders of both preset folders, each name once (for the name
// dialog), sorted.
std::vector<std::string> PresetLocations();

// A name or a location the user may type: not empty, not "." or "..", not
// starting with '.', no '/', '\\', NUL or control characters, at most 200
// bytes. Locations are one level deep.
bool IsValidPresetName(const std::string& name);

// ---------------------------------------------------------------------------
// Load

enum class PresetLoadStatus {
    Loaded,
    NotOpened, // the file cannot be opened (or is no regular file): ignored silently
    Invalid,   // fewer than 609 bytes, wrong signature or channel count: 61219 shown
};

struct PresetLoadResult {
    PresetLoadStatus status = PresetLoadStatus::NotOpened;
    UserPresetRecord record;
    std::vector<uint8_t> settings; // the plug-in's blob; empty when absent or short
};

// Reads a preset file (full path). Bytes missing after the first 609 read as
// zero; a blob cut short is dropped and the preset loads without it.
PresetLoadResult LoadUserPreset(const std::string& filePath, UserNotice* notice);

// ---------------------------------------------------------------------------
// Applying to the engine

// The 8 channel records from the scope's state (all eight, whatever the
// channel count).
void FillPresetChannels(const CScopeWnd& scope, uint8_t out[PRESET_CHANNEL_BLOCK_BYTES]);
// Sets gain, the divider of each channel's current input, position, name,
// inversion and colour for the channels below the scope's channel count. An
// all-zero block changes nothing. The inputs themselves are the start's.
void ApplyPresetChannels(CScopeWnd& scope, const uint8_t block[PRESET_CHANNEL_BLOCK_BYTES]);

struct PresetStartOptions {
    // Flags of the running plug-in (bit 2: it synchronizes by itself).
    uint32_t pluginFlags = 0;
    // False for a plug-in's own set-up request: the synchronization is left
    // as it is.
    bool applySync = true;
    // True when the preset's plug-in path names a discovered plug-in. Without
    // it every plug-in path is ignored.
    std::function<bool(const std::string&)> isKnownPlugin;
    // A recording runs (a tree opened before it began): a preset naming a
    // known plug-in asks 61217 through `ui`, any other preset is ignored.
    bool recording = false;
    DocumentUi* ui = nullptr;
};

enum class PresetStartStatus {
    Started,
    Failed,   // StartAcquisition failed (it has told the user)
    Declined, // the user kept the running recording
    Ignored,  // a recording runs and the preset names no plug-in
};

struct PresetStartResult {
    PresetStartStatus status = PresetStartStatus::Failed;
    bool triggerAtRight = false; // for the display's trigger point
    // The preset's plug-in path when the predicate accepted it, else empty.
    // The caller starts that plug-in (with the preset's blob and channel
    // block) before calling this, and skips this call when the plug-in
    // configured the acquisition itself.
    std::string plugin;
    bool pluginIgnored = false; // the preset named a plug-in that was refused
};

// Starts an acquisition in the preset's set-up: software divider, channel
// count (digital: 4 lines for 4, else 8), step and channel inputs, then the
// averaging flag, the channel settings and the synchronization.
PresetStartResult StartFromPreset(CRunControl& run, CScopeWnd& scope, const UserPresetRecord& record,
                                  uint8_t* buffer, uint32_t size,
                                  const PresetStartOptions& options = {});

// ---------------------------------------------------------------------------
// Save and delete

// The record for the engine's current state.
UserPresetRecord BuildPresetRecord(const CRunControl& run, const CScopeWnd& scope, bool triggerAtRight);

struct PresetSaveInput {
    bool triggerAtRight = false;  // the display's trigger point is at the right edge
    std::string pluginPath;       // running plug-in relative to "Plugins", or empty
    std::vector<uint8_t> pluginSettings; // its blob (at most 65535 bytes)
    std::string presetName;       // reference of the last loaded preset (proposal)
};

enum class PresetSaveStatus {
    Saved,
    Cancelled,   // the name dialog was cancelled
    Declined,    // the file exists and the user kept it
    InvalidName, // a name or location that would leave the presets folder
    Failed,      // the file cannot be created or written: 61221 shown
};

struct PresetSaveResult {
    PresetSaveStatus status = PresetSaveStatus::Failed;
    PresetEntry entry; // the saved preset
};

// Asks for name and location, writes the record and the blob into the user
// presets folder (through a temporary file renamed into place). The caller
// rebuilds the tree afterwards.
PresetSaveResult SaveUserPreset(const CRunControl& run, const CScopeWnd& scope, DocumentUi& ui,
                                const PresetSaveInput& input);

enum class PresetDeleteStatus {
    Deleted,
    Declined, // the user answered No
    Refused,  // not a preset file inside the user presets folder
    Failed,
};

// Asks 61222 and deletes the file. Only *.upf files inside the user presets
// folder or one of its locations are deleted; a path that resolves elsewhere
// (through "..", a symbolic link, a shipped preset) is refused unasked.
PresetDeleteStatus DeleteUserPreset(const std::string& filePath, DocumentUi& ui);

} // namespace tarvex
