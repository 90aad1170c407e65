/*
 * Keeps named measurement set-ups as *.upf files: lists them as a tree, loads one, starts an
 * acquisition from it, and saves or deletes the user's own. A file is a fixed record with eight
 * channel records inside, optionally followed by a block of plug-in settings. Loading only reads
 * and checks the file; StartFromPreset then moves the record into the run control and the scope,
 * and BuildPresetRecord gathers the same fields back for saving. The user's folder is searched
 * before the shipped one, and its presets hide shipped ones of the same location and title. Saving
 * and deleting are confined to the user's folder and its direct subfolders.
 */
#include "storage/Presets.h"

#include "platform/FileIo.h"
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "acquisition/RunControl.h"
#include "acquisition/ScopeWnd.h"
#include "platform/Paths.h"
#include "storage/DividerCode.h"
#include "storage/MwfFormat.h"

namespace tarvex {

namespace fs = std::filesystem;

namespace {

// With ".upf" added, a file name comes to at most 204 bytes, below the 255 that common file
// systems allow.
constexpr size_t kMaxNameBytes = 200;
// The largest length the 16-bit settingsSize field of the record can express.
constexpr size_t kMaxSettingsBytes = 0xFFFF;
// The name dialog is asked again after an empty name; a dialog that keeps
// answering with nothing ends the save as if cancelled.
constexpr int kMaxNameAsks = 16;

// A bare ".upf" is refused, so Title() leaves at least one character. Setting bit 0x20 folds ASCII
// capitals to small letters, so "A.UPF" matches too.
bool HasUpfExtension(const std::string& name) {
    if (name.size() <= 4) return false;
    const char* ext = name.c_str() + name.size() - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'u' && (ext[2] | 0x20) == 'p' && (ext[3] | 0x20) == 'f';
}

// A preset file name as listed: a visible *.upf file.
bool ListedPresetFile(const std::string& name) { return name[0] != '.' && HasUpfExtension(name); }

std::string Title(const std::string& fileName) { return fileName.substr(0, fileName.size() - 4); }

// Compares byte by byte; the cast to unsigned char is required because tolower is undefined for
// negative values other than EOF. When one text begins with the other, the shorter comes first.
int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Names that differ only in case are ordered by their bytes, "ABC" before "abc". Without this
// second step they would count as equal and their order after sorting would be arbitrary.
bool NameLess(const std::string& a, const std::string& b) {
    const int c = CompareNoCase(a, b);
    return c != 0 ? c < 0 : a < b;
}

// When links are not followed, a symbolic link has both flags false, so callers that test the
// flags pass over it.
struct DirItem {
    std::string name;
    bool directory = false;
    bool regular = false;
};

// The entries of a folder; symbolic links are followed only when asked.
std::vector<DirItem> ListFolder(const std::string& path, bool followLinks) {
    std::vector<DirItem> items;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    // A missing or unreadable folder counts as empty, which is the normal case before the user has
    // saved a first preset.
    if (ec) return items;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        const fs::file_status st = followLinks ? it->status(sec) : it->symlink_status(sec);
        if (sec) continue;
        DirItem item;
        item.name = it->path().filename().string();
        item.directory = fs::is_directory(st);
        item.regular = fs::is_regular_file(st);
        if (!item.name.empty()) items.push_back(std::move(item));
    }
    return items;
}

// Returns an empty string when the path cannot be resolved, for example because it does not exist.
// The folder to be tested must therefore be created first.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return {};
    return buf;
}

// "a.upf" gives ".", "/a.upf" gives "/" and "/x/a.upf" gives "/x". A trailing slash is not
// skipped: "/x/y/" gives "/x/y".
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when `folder` is the user presets folder or one of its locations,
// after resolving links and "..".
bool InsideUserPresets(const std::string& folder) {
    std::string root = UserPresetsFolder();
    root.pop_back();
    // Both sides are resolved, so a presets folder that is itself reached through a link still
    // matches.
    const std::string realRoot = RealPath(root);
    const std::string realFolder = RealPath(folder);
    if (realRoot.empty() || realFolder.empty()) return false;
    if (realFolder == realRoot) return true;
    // Only one level down is accepted: with a root of /p, /p/Lab passes and /p/Lab/Old does not,
    // since its parent is /p/Lab.
    return ParentOf(realFolder) == realRoot && IsValidPresetName(BaseName(realFolder));
}

// Returns fewer bytes than wanted at the end of the file or on a read error; callers cannot tell
// the two apart and just compare the count. A read interrupted by a signal is repeated.
size_t ReadFully(int fd, uint8_t* out, size_t want) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = read(fd, out + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

// Writes the bytes under a temporary name and renames them into place, so
// that a failed write never leaves a half file under the name (a link stays
// a link).
bool WriteReplacing(const std::string& folder, const std::string& fileName,
                    const std::vector<uint8_t>& bytes) {
    OutputFile out;
    return out.Create(folder + fileName) && WriteFull(out.Fd(), bytes.data(), bytes.size()) && out.Commit();
}

// A caller without a user interface passes null and gets only the status.
void Notify(UserNotice* notice, unsigned id, MessageIcon icon) {
    if (notice) notice->ShowMessage(id, LoadText(id), icon);
}

} // namespace

// ---------------------------------------------------------------------------
// Records

std::string PresetChannelRecord::Name() const { return std::string(name, strnlen(name, sizeof name)); }

// The field is cleared first so that a shorter name leaves no rest of the old one. A name of 64
// bytes has no terminator, which Name() allows for.
void PresetChannelRecord::SetName(const std::string& text) {
    std::memset(name, 0, sizeof name);
    std::memcpy(name, text.data(), std::min(text.size(), sizeof name));
}

// The name starts at byte 10 and takes 64, so a record is 74 bytes and the eight of them take 592.
// UserPresetRecord relies on that size: its channel block runs from byte 17 up to 609.
void PresetChannelRecord::Encode(uint8_t out[PRESET_CHANNEL_BYTES]) const {
    out[0] = input;
    out[1] = dividerCode;
    out[2] = gain;
    PutU16(out + 3, uint16_t(position));
    out[5] = inverted;
    PutU32(out + 6, colour);
    std::memcpy(out + 10, name, 64);
}

PresetChannelRecord PresetChannelRecord::Decode(const uint8_t in[PRESET_CHANNEL_BYTES]) {
    PresetChannelRecord c;
    c.input = in[0];
    c.dividerCode = in[1];
    c.gain = in[2];
    c.position = int16_t(GetU16(in + 3));
    c.inverted = in[5];
    c.colour = GetU32(in + 6);
    std::memcpy(c.name, in + 10, 64);
    return c;
}

std::string UserPresetRecord::PluginPath() const {
    return std::string(pluginPath, strnlen(pluginPath, sizeof pluginPath));
}

// Unlike a channel name, the path is cut one byte short of the field, so a path set here always
// ends in a NUL.
void UserPresetRecord::SetPluginPath(const std::string& path) {
    std::memset(pluginPath, 0, sizeof pluginPath);
    std::memcpy(pluginPath, path.data(), std::min(path.size(), sizeof pluginPath - 1));
}

// The channel records stay in their encoded form inside the preset and are decoded on request. i
// is not checked and must be 0 to 7.
PresetChannelRecord UserPresetRecord::Channel(int i) const {
    return PresetChannelRecord::Decode(channels.data() + size_t(i) * PRESET_CHANNEL_BYTES);
}

void UserPresetRecord::SetChannel(int i, const PresetChannelRecord& c) {
    c.Encode(channels.data() + size_t(i) * PRESET_CHANNEL_BYTES);
}

// Looks at the signature and channel count only; other fields are limited where they are used,
// such as the gain in ApplyPresetChannels.
bool UserPresetRecord::Valid() const {
    return signature == PRESET_SIGNATURE &&
           (channelCount == 1 || channelCount == 2 || channelCount == 4 || channelCount == 8);
}

// Fields follow each other without padding, hence the odd offsets. The last one, settingsSize at
// 738, ends the record at byte 740, and the plug-in settings follow directly in the file.
void UserPresetRecord::Encode(uint8_t out[PRESET_RECORD_BYTES]) const {
    PutU16(out, signature);
    PutU16(out + 2, mode);
    out[4] = channelCount;
    PutU16(out + 5, syncControl);
    PutU16(out + 7, uint16_t(syncLevel));
    PutU32(out + 9, uint32_t(syncDelay));
    PutU32(out + 13, uint32_t(averaging));
    std::memcpy(out + 17, channels.data(), PRESET_CHANNEL_BLOCK_BYTES);
    out[609] = triggerAtRight;
    std::memcpy(out + 610, pluginPath, PRESET_PLUGIN_PATH_BYTES);
    PutU16(out + 738, settingsSize);
}

// Accepts any bytes; LoadUserPreset calls Valid() on the result before using it.
UserPresetRecord UserPresetRecord::Decode(const uint8_t in[PRESET_RECORD_BYTES]) {
    UserPresetRecord r;
    r.signature = GetU16(in);
    r.mode = GetU16(in + 2);
    r.channelCount = in[4];
    r.syncControl = GetU16(in + 5);
    r.syncLevel = int16_t(GetU16(in + 7));
    r.syncDelay = int32_t(GetU32(in + 9));
    r.averaging = int32_t(GetU32(in + 13));
    std::memcpy(r.channels.data(), in + 17, PRESET_CHANNEL_BLOCK_BYTES);
    r.triggerAtRight = in[609];
    std::memcpy(r.pluginPath, in + 610, PRESET_PLUGIN_PATH_BYTES);
    r.settingsSize = GetU16(in + 738);
    return r;
}

// ---------------------------------------------------------------------------
// Folders and the tree

std::string UserPresetsFolder() { return UserDataFolder() + "Presets/"; }
std::string ShippedPresetsFolder() { return ProgramFolder() + "Presets/"; }

// This is the text form SaveUserPreset takes apart again: title "Noise" in location "Lab" gives
// "Presets/Lab/Noise". A preset in the program folder is named by its title alone, without the
// prefix.
std::string PresetEntry::Reference() const {
    if (origin == PresetOrigin::ProgramFolder) return title;
    return "Presets/" + (location.empty() ? std::string() : location + "/") + title;
}

// Used for titles and locations alike. Refusing slashes and a leading dot keeps a name to one path
// component and rules out "..", "." and hidden files. Bytes from 0x80 up pass, so UTF-8 names are
// allowed.
bool IsValidPresetName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes || name[0] == '.') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    return true;
}

// Empty folders are included here, whereas BuildPresetTree shows only those holding presets.
std::vector<std::string> PresetLocations() {
    // Every location the tree can show: the user's and the shipped ones (a
    // preset saved into a shipped location goes to the user's folder of that
    // name, and the tree merges the two).
    std::vector<std::string> out;
    for (const auto& [root, follow] : {std::pair{UserPresetsFolder(), false}, std::pair{ShippedPresetsFolder(), true}})
        for (const DirItem& item : ListFolder(root, follow))
            if (item.directory && IsValidPresetName(item.name) &&
                std::find(out.begin(), out.end(), item.name) == out.end())
                out.push_back(item.name);
    std::sort(out.begin(), out.end(), NameLess);
    return out;
}

// Gathers presets in search order, where the first of a title wins, and sorts only at the end. It
// also changes the disk: empty location folders of the user are removed on the way.
PresetTree BuildPresetTree() {
    std::map<std::string, PresetFolder> folders;
    std::vector<PresetEntry> top;
    // Titles are compared exactly, so "noise" does not hide "Noise".
    auto known = [](const std::vector<PresetEntry>& list, const std::string& title) {
        return std::any_of(list.begin(), list.end(), [&](const PresetEntry& e) { return e.title == title; });
    };

    // The user's folder first, so that its presets hide shipped ones of the
    // same name; then the program's own.
    for (PresetOrigin origin : {PresetOrigin::User, PresetOrigin::Shipped}) {
        const bool user = origin == PresetOrigin::User;
        const std::string root = user ? UserPresetsFolder() : ShippedPresetsFolder();
        // Links are followed in the shipped folder only; in the user's folder a linked file or
        // location is not listed.
        for (const DirItem& item : ListFolder(root, !user)) {
            if (item.name == "." || item.name == "..") continue;
            if (item.directory) {
                if (item.name[0] == '.') continue;
                const std::string folder = root + item.name + "/";
                std::vector<PresetEntry> presets;
                for (const DirItem& file : ListFolder(folder, !user))
                    if (file.regular && ListedPresetFile(file.name))
                        presets.push_back({Title(file.name), item.name, folder + file.name, origin});
                if (presets.empty()) {
                    // Only an empty folder goes; one holding other files stays.
                    if (user) rmdir(folder.c_str());
                    // Leaving before the map is touched keeps folders without presets out of the
                    // tree. A shipped location of the same name can still be added in the second
                    // pass.
                    continue;
                }
                PresetFolder& f = folders[item.name];
                f.name = item.name;
                // Merges into what the first pass stored: if the user has Lab/A and the program
                // ships Lab/A and Lab/B, the result is the user's A and the shipped B.
                for (PresetEntry& e : presets)
                    if (!known(f.presets, e.title)) f.presets.push_back(std::move(e));
            } else if (item.regular && ListedPresetFile(item.name)) {
                const std::string title = Title(item.name);
                if (!known(top, title)) top.push_back({title, "", root + item.name, origin});
            }
        }
    }

    // *.upf files lying directly in the program folder (number -1).
    const std::string program = ProgramFolder();
    // These are added without the check for a known title, so the same title may appear twice at
    // the top level; byTitle then decides which comes first.
    for (const DirItem& item : ListFolder(program, true))
        if (item.regular && ListedPresetFile(item.name))
            top.push_back({Title(item.name), "", program + item.name, PresetOrigin::ProgramFolder});

    auto byTitle = [](const PresetEntry& a, const PresetEntry& b) {
        if (a.title != b.title) return NameLess(a.title, b.title);
        return a.Number() > b.Number(); // "Presets" entries before the program folder's
    };
    PresetTree tree;
    for (auto& [name, folder] : folders) {
        std::sort(folder.presets.begin(), folder.presets.end(), byTitle);
        tree.folders.push_back(std::move(folder));
    }
    // The map has ordered the folders by plain bytes, which puts "Zoo" before "lab"; this sort
    // puts "lab" first.
    std::sort(tree.folders.begin(), tree.folders.end(),
              [](const PresetFolder& a, const PresetFolder& b) { return NameLess(a.name, b.name); });
    std::sort(top.begin(), top.end(), byTitle);
    tree.presets = std::move(top);
    return tree;
}

// ---------------------------------------------------------------------------
// Load

PresetLoadResult LoadUserPreset(const std::string& filePath, UserNotice* notice) {
    // The default status is what a missing or unopenable file returns, without any notice to the
    // user.
    PresetLoadResult result;
    // Non-blocking, so that a named pipe under a preset's name cannot hang the
    // program; anything but a regular file is ignored like a missing one.
    const int fd = open(filePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return result;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return result;
    }
    // Zero-filled because a file may be shorter than the full record, down to PRESET_MIN_BYTES.
    // Fields it does not reach then read as zero; a missing settingsSize, for example, means no
    // settings follow.
    uint8_t head[PRESET_RECORD_BYTES] = {};
    const size_t got = ReadFully(fd, head, sizeof head);
    const UserPresetRecord record = UserPresetRecord::Decode(head);
    if (got < PRESET_MIN_BYTES || !record.Valid()) {
        close(fd);
        result.status = PresetLoadStatus::Invalid;
        Notify(notice, IDS_INVALID_PRESET, MessageIcon::Warning);
        return result;
    }
    result.status = PresetLoadStatus::Loaded;
    result.record = record;
    if (record.settingsSize > 0) {
        result.settings.resize(record.settingsSize);
        // Settings cut short are dropped whole, but the preset still counts as loaded.
        // record.settingsSize keeps the value from the file, so the size of result.settings is
        // what tells how many bytes there are.
        if (ReadFully(fd, result.settings.data(), result.settings.size()) < result.settings.size())
            result.settings.clear();
    }
    close(fd);
    return result;
}

// ---------------------------------------------------------------------------
// Applying to the engine

namespace {

// A block of zeros marks a preset without channel settings; both StartFromPreset and
// ApplyPresetChannels test for it.
bool AllZero(const uint8_t block[PRESET_CHANNEL_BLOCK_BYTES]) {
    return std::all_of(block, block + PRESET_CHANNEL_BLOCK_BYTES, [](uint8_t b) { return b == 0; });
}

} // namespace

// Writes all eight channels, whatever number is in use, so the block is always filled completely.
void FillPresetChannels(const CScopeWnd& scope, uint8_t out[PRESET_CHANNEL_BLOCK_BYTES]) {
    const uint8_t mask = scope.invertMask.load();
    for (int i = 0; i < 8; ++i) {
        PresetChannelRecord c;
        const uint8_t input = scope.channelInput[i].load() & 7;
        // The low three bits are the input and 8 is added for a channel that is off: input 2 is
        // stored as 2 when on and as 10 when off.
        c.input = uint8_t(input + (scope.channelOn[i].load() ? 0 : 8));
        // Dividers belong to inputs, not channels, so two channels on the same input store the
        // same code.
        c.dividerCode = DividerToCode(scope.inputDivider[input].load());
        c.gain = uint8_t(scope.channelGain[i]);
        c.position = int16_t(uint16_t(scope.channelPosition[i]));
        c.inverted = uint8_t((mask >> i) & 1);
        const uint32_t p = scope.palette[i]; // 0x00RRGGBB
        // Swaps red and blue, since the file has red in the lowest byte: palette value 0x00FF8000
        // is stored as 0x000080FF.
        c.colour = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
        const auto& name = scope.channelName[i];
        std::memcpy(c.name, name.data(), strnlen(name.data(), 64));
        c.Encode(out + size_t(i) * PRESET_CHANNEL_BYTES);
    }
}

// Expects the acquisition to be set up already: the number of channels, the sample format and the
// input of each channel are read from the scope, not from the preset. StartFromPreset therefore
// calls it after StartAcquisition.
void ApplyPresetChannels(CScopeWnd& scope, const uint8_t block[PRESET_CHANNEL_BLOCK_BYTES]) {
    if (AllZero(block)) return;
    const int count = int(std::min<uint32_t>(scope.channelCount.load(), 8));
    // Gains index the display's scale tables: keep them in the format's range.
    const int maxGain = IsAnalogFormat(scope.sampleFormat.load()) ? 6 : 3;
    // Starting from the current mask keeps the bits of channels beyond count as they are.
    uint8_t mask = scope.invertMask.load();
    for (int i = 0; i < count; ++i) {
        const PresetChannelRecord c = PresetChannelRecord::Decode(block + size_t(i) * PRESET_CHANNEL_BYTES);
        // A gain byte above the range is lowered to its top: 200 becomes 6 for an analog format
        // and 3 otherwise.
        scope.Access(5, i, std::min<int>(c.gain, maxGain));
        const int input = scope.channelInput[i].load() & 7;
        // If two channels share an input, the divider of the higher-numbered channel stays, as it
        // is written last.
        scope.inputDivider[input] = DividerFromCode(c.dividerCode);
        scope.syncDirty = 1;
        // -32768 is raised to -32767, which keeps the range of positions symmetrical around zero.
        scope.Access(3, i, std::max<int>(c.position, -32767));
        scope.Access(10, i, reinterpret_cast<intptr_t>(c.name));
        // Sets or clears just bit i: with mask 0x05, an inverted channel 1 gives 0x07.
        mask = uint8_t(c.inverted ? (mask | (1u << i)) : (mask & ~(1u << i)));
        scope.invertMask = mask;
        scope.Access(8, i, intptr_t(c.colour & 0x00FFFFFF));
    }
}

// Settles the plug-in and the recording question first and returns before touching run or scope if
// the start is not to happen. Then it starts the acquisition, and only after that succeeds applies
// averaging, channels and synchronization.
PresetStartResult StartFromPreset(CRunControl& run, CScopeWnd& scope, const UserPresetRecord& record,
                                  uint8_t* buffer, uint32_t size, const PresetStartOptions& options) {
    PresetStartResult result;
    result.triggerAtRight = record.TriggerAtRight();
    // The plug-in path is only ever compared with the discovered plug-ins.
    const std::string plugin = record.PluginPath();
    // An unknown plug-in does not stop the preset: it starts without the plug-in and pluginIgnored
    // reports it. Without an isKnownPlugin callback no plug-in is accepted.
    if (!plugin.empty()) {
        if (options.isKnownPlugin && options.isKnownPlugin(plugin))
            result.plugin = plugin;
        else
            result.pluginIgnored = true;
    }
    // Only a preset with an accepted plug-in may interrupt a recording, and only after a yes. This
    // is why the plug-in is settled first. With no user interface to ask, the answer counts as no.
    if (options.recording) {
        if (result.plugin.empty()) {
            result.status = PresetStartStatus::Ignored;
            return result;
        }
        if (!options.ui || options.ui->Ask(IDS_RECORDING_INTERRUPT_QUESTION,
                                           LoadText(IDS_RECORDING_INTERRUPT_QUESTION),
                                           false) != Answer::Yes) {
            result.status = PresetStartStatus::Declined;
            return result;
        }
    }

    // From here on the state of the run changes.
    run.SetSoftwareDivider(record.SoftwareDivider());
    ChannelSetup setup;
    setup.digital = record.Digital();
    setup.channels = record.channelCount;
    // A block of zeros carries no channel settings: the channels keep theirs.
    const bool withChannels = !AllZero(record.channels.data());
    uint8_t inputs[8];
    // Byte 0 of a channel record holds the input together with the value 8 for "off", as
    // FillPresetChannels wrote it; it is handed on undivided.
    for (int i = 0; i < 8; ++i) inputs[i] = record.channels[size_t(i) * PRESET_CHANNEL_BYTES];
    if (!run.StartAcquisition(setup, record.Step(), buffer, size, withChannels ? inputs : nullptr)) {
        result.status = PresetStartStatus::Failed;
        return result;
    }
    scope.averaging = record.averaging != 0 ? 1 : 0;
    ApplyPresetChannels(scope, record.channels.data());
    if (!options.applySync) {
        // A plug-in's set-up request carries no synchronization.
    } else if (options.pluginFlags & PLUGIN_FLAG_OWN_SYNC) {
        // Channels are numbered 0 to 7, so 8 names none of them. The preset's own channel, edge,
        // level and delay are not applied in this case.
        scope.Access(12, 0, 8);
    } else {
        scope.Access(12, 0, record.SyncChannel());
        scope.Access(16, 0, record.SyncFalling() ? 1 : 0);
        scope.Access(14, 0, record.syncLevel);
        scope.Access(18, 0, record.syncDelay);
    }
    result.status = PresetStartStatus::Started;
    return result;
}

// ---------------------------------------------------------------------------
// Save and delete

UserPresetRecord BuildPresetRecord(const CRunControl& run, const CScopeWnd& scope, bool triggerAtRight) {
    UserPresetRecord r;
    const int format = scope.sampleFormat.load();
    // The step shares the 16-bit mode with the flags set below; masking keeps its high bits from
    // being read back as flags.
    r.mode = uint16_t(run.Step() & PRESET_MODE_STEP_MASK);
    if (run.SoftwareDivider()) r.mode |= PRESET_MODE_SW_DIVIDER;
    if (IsDigitalFormat(format)) r.mode |= PRESET_MODE_DIGITAL;
    r.channelCount = uint8_t(scope.channelCount.load());
    const uint32_t sync = scope.syncControl.load();
    // The scope keeps the falling edge in bit 31, which a 16-bit field cannot hold, so it is
    // moved: 0x80000002 becomes 2 with PRESET_SYNC_FALLING.
    r.syncControl = uint16_t((sync & 0x0F) | ((sync & 0x80000000u) ? PRESET_SYNC_FALLING : 0));
    // Clamped rather than cut to 16 bits: a level of 40000 is stored as 32767, where a plain cast
    // would turn it into -25536.
    r.syncLevel = int16_t(std::clamp<int32_t>(scope.syncLevel.load(), INT16_MIN, INT16_MAX));
    r.syncDelay = scope.syncDelay.load();
    r.averaging = scope.averaging.load();
    FillPresetChannels(scope, r.channels.data());
    r.triggerAtRight = triggerAtRight ? 0xFF : 0;
    return r;
}

// Nothing is written until the name is valid, the folder is confirmed to lie within the user's
// presets and an overwrite has been agreed to. Each way out sets its own status.
PresetSaveResult SaveUserPreset(const CRunControl& run, const CScopeWnd& scope, DocumentUi& ui,
                                const PresetSaveInput& input) {
    PresetSaveResult result;
    // The proposal: the last loaded preset without its "Presets/" part; a
    // location before the slash.
    std::string name = input.presetName, location;
    // "Presets/Lab/Noise" becomes "Lab/Noise" here and is then split into location "Lab" and name
    // "Noise". rfind with position 0 tests only the beginning of the text.
    if (name.rfind("Presets/", 0) == 0) name.erase(0, 8);
    if (const size_t slash = name.find('/'); slash != std::string::npos) {
        location = name.substr(0, slash);
        name.erase(0, slash + 1);
    }
    const std::vector<std::string> locations = PresetLocations();
    for (int ask = 0;; ++ask) {
        // The count is tested before the dialog opens, so it is shown at most 16 times.
        if (ask == kMaxNameAsks || !ui.AskPresetName(name, location, locations)) {
            result.status = PresetSaveStatus::Cancelled;
            return result;
        }
        if (!name.empty()) break;
    }
    // An empty location is allowed and means the presets folder itself; an empty name cannot reach
    // this point.
    if (!IsValidPresetName(name) || (!location.empty() && !IsValidPresetName(location))) {
        result.status = PresetSaveStatus::InvalidName;
        return result;
    }

    // Built after the dialog has closed, so the file holds the settings as they are at that
    // moment, not when saving was requested.
    UserPresetRecord record = BuildPresetRecord(run, scope, input.triggerAtRight);
    record.SetPluginPath(input.pluginPath);
    // Settings are stored only along with a plug-in path. If they are larger than 65535 bytes they
    // are left out and settingsSize is 0, while the path is still saved.
    const bool withBlob = !input.pluginPath.empty() && !input.pluginSettings.empty() &&
                          input.pluginSettings.size() <= kMaxSettingsBytes;
    record.settingsSize = withBlob ? uint16_t(input.pluginSettings.size()) : 0;
    std::vector<uint8_t> bytes(PRESET_RECORD_BYTES);
    record.Encode(bytes.data());
    if (withBlob) bytes.insert(bytes.end(), input.pluginSettings.begin(), input.pluginSettings.end());

    const std::string folder = UserPresetsFolder() + (location.empty() ? "" : location + "/");
    const std::string fileName = name + ".upf";
    // Filled in before anything is written, so the entry is also present after a failure or a
    // refusal; only the status Saved says that the file was written.
    result.entry = {name, location, folder + fileName, PresetOrigin::User};
    // Must come before the test of the folder, because a path that does not exist cannot be
    // resolved and would be refused. A new location left empty by a failed write is removed by the
    // next BuildPresetTree.
    if (!EnsureFolder(folder)) {
        Notify(&ui, IDS_OVERWRITE_FAILED, MessageIcon::Error);
        result.status = PresetSaveStatus::Failed;
        return result;
    }
    // A location that is a link out of the presets folder is refused: no
    // file is made there, and the user is told so.
    if (!InsideUserPresets(folder)) {
        Notify(&ui, IDS_OVERWRITE_FAILED, MessageIcon::Error);
        result.status = PresetSaveStatus::Failed;
        return result;
    }
    struct stat st;
    // lstat also reports a link whose target is missing, so such a name counts as taken and is
    // asked about.
    if (lstat(result.entry.filePath.c_str(), &st) == 0 &&
        ui.Ask(IDS_PRESET_EXISTS, LoadText(IDS_PRESET_EXISTS), false) != Answer::Yes) {
        result.status = PresetSaveStatus::Declined;
        return result;
    }
    if (!WriteReplacing(folder, fileName, bytes)) {
        Notify(&ui, IDS_OVERWRITE_FAILED, MessageIcon::Error);
        result.status = PresetSaveStatus::Failed;
        return result;
    }
    result.status = PresetSaveStatus::Saved;
    return result;
}

// Refuses, without asking, whatever is not a listed *.upf file directly in the user's presets
// folder or one of its locations; shipped presets are refused this way.
PresetDeleteStatus DeleteUserPreset(const std::string& filePath, DocumentUi& ui) {
    const std::string fileName = BaseName(filePath);
    if (!ListedPresetFile(fileName)) return PresetDeleteStatus::Refused;
    struct stat st;
    // lstat does not follow links, so a symbolic link under a preset's name is refused instead of
    // removed.
    if (lstat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return PresetDeleteStatus::Refused;
    const std::string folder = RealPath(ParentOf(filePath));
    if (folder.empty() || !InsideUserPresets(folder)) return PresetDeleteStatus::Refused;
    // The entry is removed from the folder checked above, whatever happens to
    // the path while the question is open.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return PresetDeleteStatus::Failed;
    // Stays Declined unless the answer is yes.
    PresetDeleteStatus status = PresetDeleteStatus::Declined;
    if (ui.Ask(IDS_DELETE_PRESET_QUESTION, LoadText(IDS_DELETE_PRESET_QUESTION), false) == Answer::Yes)
        status = unlinkat(dir, fileName.c_str(), 0) == 0 ? PresetDeleteStatus::Deleted
                                                         : PresetDeleteStatus::Failed;
    close(dir);
    return status;
}

} // namespace tarvex
