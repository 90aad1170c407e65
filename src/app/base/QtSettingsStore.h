#pragma once
// The program's profile for the window: a SettingsStore kept by QSettings in
// the same Windows-style INI file that tarvex-cli reads
// (ConfigFolder() + "Tarvex.ini"). Sections and keys are stored literally
// ("[Program]", "Circle Write=0"), never percent-encoded; names compare
// without regard to case, as in Windows profiles.
#include <QSettings>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Settings.h"

namespace tarvex {

// The QSettings format that reads and writes our INI text.
QSettings::Format TarvexIniFormat();

// ConfigFolder() + "Tarvex.ini".
std::string DefaultProfilePath();

class QtSettingsStore : public SettingsStore {
public:
    explicit QtSettingsStore(const std::string& path = DefaultProfilePath());
    ~QtSettingsStore() override;

    bool Has(std::string_view section, std::string_view key) const override;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view def) const override;
    void WriteString(std::string_view section, std::string_view key,
                     std::string_view value) override;

    // Writes pending changes to the file (QSettings also does so by itself
    // later and at destruction). False when the file cannot be written.
    bool Sync();
    std::string Path() const;

private:
    // The key as stored when one matches without regard to case, else "".
    QString FindKey(std::string_view section, std::string_view key) const;

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

// The "Program" keys and the other settings this part of the program owns,
// with their defaults.
inline constexpr char kProgramSection[] = "Program";
inline constexpr char kCircleWriteKey[] = "Circle Write";
inline constexpr char kUseCompressionKey[] = "Use compression";
inline constexpr char kCompressionLevelKey[] = "Compression level";
inline constexpr char kWaveDirectoryKey[] = "Wave files directory";
inline constexpr char kScriptDirectoryKey[] = "Script files directory";
inline constexpr char kFoneTypeKey[] = "Fone type";
inline constexpr char kRecentFileSection[] = "Recent File List";
inline constexpr char kAnalyzerFileSection[] = "AnalyzerFileList";
inline constexpr char kRecentEntryFormat[] = "File%d";
inline constexpr int kRecentFileCount = 8;

struct SettingKeyInfo {
    const char* section;
    const char* key; // "File%d": one key per entry, File1 ... File8
    bool isInt;
    int intDefault;
    const char* textDefault; // null: no default (absent)
};

// Every setting the frame owns, in the order of its documentation.
const std::vector<SettingKeyInfo>& FrameSettingKeys();

// The "Program" values read when the frame is built and written when it
// is destroyed.
struct FrameProgramSettings {
    bool circleWrite = false;
    bool useCompression = true;
    int compressionLevel = 1; // 0 fast, 1 medium, 2 slow
};
FrameProgramSettings ReadFrameProgramSettings(const SettingsStore& store);
void WriteFrameProgramSettings(SettingsStore& store, const FrameProgramSettings& values);

// A most-recently-used file list kept in one section with keys "File1" ...
// "File<n>". Used for the recent wave files (which also remember their
// folder in "Program"/"Wave files directory") and the recent analyzer
// scripts.
class RecentFileList {
public:
    // folderKey: the "Program" key that receives the folder of every added
    // file; null for none.
    RecentFileList(SettingsStore& store, std::string section = kRecentFileSection,
                   int size = kRecentFileCount, const char* folderKey = kWaveDirectoryKey);

    // Reads the entries; empty ones are skipped.
    void Load();
    // Writes File1 ... File<size>; unused keys become empty.
    void Save() const;

    // Puts path at the front (moving it there when listed), drops what falls
    // off the end, and stores its folder (the path up to its last '/').
    void Add(const std::string& path);
    // Removes entry index (0 = most recent); false when there is none.
    bool Remove(size_t index);

    const std::vector<std::string>& Entries() const { return entries_; }
    size_t Size() const { return entries_.size(); }
    int Capacity() const { return size_; }

private:
    SettingsStore& store_;
    std::string section_;
    int size_;
    const char* folderKey_;
    std::vector<std::string> entries_;
};

// The folder part of a path as stored in "Wave files directory": up to, not
// including, the last '/' ("/" for a file in the root); "" without a '/'.
std::string FolderOf(const std::string& path);

} // namespace tarvex
