/*
 * Keeps program settings in an INI file through QSettings, with its own reader and writer for the
 * text. A lookup builds a "section/key" name, searches for it without regard to case and works on
 * the spelling already stored. The store's public methods each take the mutex, and the private
 * search relies on that. The frame's settings and the recent file lists sit on top and use the
 * general SettingsStore interface. A list works in memory between Load and Save; only the folder
 * of an added file is written at once.
 */
#include "app/base/QtSettingsStore.h"

#include <QIODevice>

#include <cstdio>
#include <map>
#include <set>

#include "platform/Language.h"
#include "platform/Paths.h"

namespace tarvex {

namespace {

// QSettings treats '/' as the group separator; a '/' inside a section or key
// name travels as a private-use character between the store and the INI
// reader and writer below.
constexpr char16_t kSlashStandIn = 0xE02F;

QString EncodeName(std::string_view name) {
    QString s = QString::fromUtf8(name.data(), qsizetype(name.size()));
    s.replace(QChar(u'/'), QChar(kSlashStandIn));
    return s;
}

std::string DecodeName(QString name) {
    name.replace(QChar(kSlashStandIn), QChar(u'/'));
    return name.toStdString();
}

// Section "A/B" with key "C" gives one string whose only real '/' stands before "C". Keys without
// a section have no separator at all.
QString MapKey(std::string_view section, std::string_view key) {
    if (section.empty()) return EncodeName(key);
    return EncodeName(section) + u'/' + EncodeName(key);
}

// The reverse of MapKey. It may cut at the last '/' because those inside names are encoded.
void SplitMapKey(const QString& mapKey, std::string& section, std::string& key) {
    const qsizetype slash = mapKey.lastIndexOf(u'/');
    section = slash < 0 ? std::string() : DecodeName(mapKey.left(slash));
    key = DecodeName(slash < 0 ? mapKey : mapKey.mid(slash + 1));
}

std::string_view TrimIni(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The reader is MemorySettingsStore::ParseIni; the section headers are
// collected on the side, in the same way it reads them, so that every key
// can be handed to QSettings.
bool ReadIni(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    MemorySettingsStore store;
    // The parsed store is asked by section name, which is why the names have to be gathered
    // separately below.
    store.ParseIni(text);

    std::set<std::string, CaseInsensitiveLess> seen;
    // The nameless section is listed from the start, so keys standing before the first header are
    // not lost.
    std::vector<std::string> sections{std::string()};
    seen.insert(std::string());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view line = TrimIni(text.substr(pos, nl - pos));
        // When the last line has no line break, this goes past the end of the text and ends the
        // loop.
        pos = nl + 1;
        if (line.empty() || line.front() != '[') continue;
        const size_t close = line.find(']');
        if (close == std::string_view::npos) continue;
        // "[ Program ]" gives "Program"; text after the bracket is ignored.
        std::string name(TrimIni(line.substr(1, close - 1)));
        // A header repeated in another case counts as the same section, and the first spelling is
        // kept.
        if (seen.insert(name).second) sections.push_back(std::move(name));
    }
    for (const std::string& section : sections)
        for (const std::string& key : store.Keys(section))
            map.insert(MapKey(section, key), QString::fromStdString(store.GetString(section, key, "")));
    return true;
}

// A value as ParseIni gives it back: quoted when its edges would be trimmed
// or its own quotes stripped; line breaks cannot be kept in an INI line.
std::string IniValue(std::string value) {
    // Must come before the edge test: "a" with a line break at its end becomes "a" with a space,
    // which then needs quotes.
    for (char& c : value)
        if (c == '\n' || c == '\r') c = ' ';
    auto edge = [](char c) { return c == ' ' || c == '\t'; };
    // A value that already has quotes at both ends gets a second pair, so that reading strips only
    // the outer one. A lone quote character is left as it is.
    const bool quote = !value.empty() && (edge(value.front()) || edge(value.back()) ||
                                          (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
    return quote ? '"' + value + '"' : value;
}

bool WriteIni(QIODevice& device, const QSettings::SettingsMap& map) {
    // Groups the keys by section without regard to case, so "Program" and "program" share one
    // header. Sections come out in sorted order, not in the order the file had before.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>, CaseInsensitiveLess> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        std::string section, key;
        SplitMapKey(it.key(), section, key);
        sections[section].emplace_back(std::move(key), IniValue(it.value().toString().toStdString()));
    }
    std::string out;
    for (const auto& [name, keys] : sections) {
        out += '[' + name + "]\n";
        for (const auto& [key, value] : keys) out += key + '=' + value + '\n';
        out += '\n';
    }
    // A short write counts as failure, which QSettings reports through its status.
    return device.write(out.data(), qint64(out.size())) == qint64(out.size());
}

} // namespace

QSettings::Format TarvexIniFormat() {
    // Static so that the format is registered once; each registration would use up another of the
    // few custom formats QSettings offers.
    static const QSettings::Format format = QSettings::registerFormat("ini", ReadIni, WriteIni);
    return format;
}

std::string DefaultProfilePath() { return ConfigFolder() + "Tarvex.ini"; }

QtSettingsStore::QtSettingsStore(const std::string& path)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(path), TarvexIniFormat())) {
    // Keeps lookups to this one file.
    settings_->setFallbacksEnabled(false);
}

QtSettingsStore::~QtSettingsStore() {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_->sync(); // makes the folder when there is something to write
}

// The caller must hold mutex_. It is not recursive, so locking it here as well would deadlock.
QString QtSettingsStore::FindKey(std::string_view section, std::string_view key) const {
    const QString wanted = MapKey(section, key);
    // The exact spelling is the usual case and saves the walk over all keys.
    if (settings_->contains(wanted)) return wanted;
    const QStringList keys = settings_->allKeys();
    for (const QString& k : keys)
        if (k.compare(wanted, Qt::CaseInsensitive) == 0) return k;
    return QString();
}

bool QtSettingsStore::Has(std::string_view section, std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !FindKey(section, key).isEmpty();
}

std::string QtSettingsStore::GetString(std::string_view section, std::string_view key,
                                       std::string_view def) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const QString k = FindKey(section, key);
    // The default stands in only for an absent key; one stored with an empty value gives the empty
    // text.
    if (k.isEmpty()) return std::string(def);
    return settings_->value(k).toString().toStdString();
}

void QtSettingsStore::WriteString(std::string_view section, std::string_view key,
                                  std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Writing "circle write" changes an existing "Circle Write" rather than adding a second key
    // that differs only in case.
    QString k = FindKey(section, key);
    if (k.isEmpty()) k = MapKey(section, key);
    settings_->setValue(k, QString::fromUtf8(value.data(), qsizetype(value.size())));
}

bool QtSettingsStore::Sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

std::string QtSettingsStore::Path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_->fileName().toStdString();
}

// The integer defaults are repeated in ReadFrameProgramSettings, so a change has to be made in
// both places.
const std::vector<SettingKeyInfo>& FrameSettingKeys() {
    static const std::vector<SettingKeyInfo> keys = {
        {kProgramSection, kCircleWriteKey, true, 0, nullptr},
        {kProgramSection, kUseCompressionKey, true, 1, nullptr},
        {kProgramSection, kCompressionLevelKey, true, 1, nullptr},
        {kLanguageSection, kLanguageKey, false, 0, kDefaultLanguageFile},
        {kProgramSection, kWaveDirectoryKey, false, 0, ""},
        {kProgramSection, kScriptDirectoryKey, false, 0, ""},
        {kProgramSection, kFoneTypeKey, true, 0, nullptr},
        {kRecentFileSection, kRecentEntryFormat, false, 0, nullptr},
        {kAnalyzerFileSection, kRecentEntryFormat, false, 0, nullptr},
    };
    return keys;
}

FrameProgramSettings ReadFrameProgramSettings(const SettingsStore& store) {
    FrameProgramSettings v;
    v.circleWrite = store.GetInt(kProgramSection, kCircleWriteKey, 0) != 0;
    v.useCompression = store.GetInt(kProgramSection, kUseCompressionKey, 1) != 0;
    // The level is an unsigned number: anything outside 0 ... 2 reads as medium.
    const int level = store.GetInt(kProgramSection, kCompressionLevelKey, 1);
    // A stored 3 or -1 gives 1, while 0, 1 and 2 stay as they are.
    v.compressionLevel = level < 0 || level > 2 ? 1 : level;
    return v;
}

void WriteFrameProgramSettings(SettingsStore& store, const FrameProgramSettings& values) {
    store.WriteInt(kProgramSection, kCircleWriteKey, values.circleWrite ? 1 : 0);
    store.WriteInt(kProgramSection, kUseCompressionKey, values.useCompression ? 1 : 0);
    // Written as given; the range is applied on reading.
    store.WriteInt(kProgramSection, kCompressionLevelKey, values.compressionLevel);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    // For "/a.wav" the cut would leave an empty text, which Add takes as having no folder.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Keeps a reference to the store, which must outlive the list. A size below 1 becomes 1.
RecentFileList::RecentFileList(SettingsStore& store, std::string section, int size, const char* folderKey)
    : store_(store), section_(std::move(section)), size_(size < 1 ? 1 : size), folderKey_(folderKey) {}

namespace {
// Entries count from 1 in the file but from 0 in memory: index 0 is "File1".
std::string EntryKey(int i) {
    char key[16];
    std::snprintf(key, sizeof key, kRecentEntryFormat, i);
    return key;
}
} // namespace

// Gaps close up: with File1 and File3 set and File2 empty, the list holds two entries, and the
// next Save writes them as File1 and File2.
void RecentFileList::Load() {
    entries_.clear();
    for (int i = 1; i <= size_; ++i) {
        std::string path = store_.GetString(section_, EntryKey(i), "");
        if (!path.empty()) entries_.push_back(std::move(path));
    }
}

// Goes through the full size, not just the entries, so that a removed file does not come back from
// an old key on the next Load.
void RecentFileList::Save() const {
    for (int i = 1; i <= size_; ++i) {
        const size_t index = size_t(i - 1);
        store_.WriteString(section_, EntryKey(i), index < entries_.size() ? entries_[index] : std::string());
    }
}

// Paths are compared exactly, including case. An empty path is ignored. The new order reaches the
// store only with Save.
void RecentFileList::Add(const std::string& path) {
    if (path.empty()) return;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i] == path) {
            entries_.erase(entries_.begin() + std::ptrdiff_t(i));
            break;
        }
    }
    entries_.insert(entries_.begin(), path);
    // The list may be one too long after the insertion; the oldest entry at the end is dropped.
    if (entries_.size() > size_t(size_)) entries_.resize(size_t(size_));
    const std::string folder = FolderOf(path);
    if (folderKey_ && !folder.empty()) store_.WriteString(kProgramSection, folderKey_, folder);
}

// Changes the list in memory only, and later entries move up by one.
bool RecentFileList::Remove(size_t index) {
    if (index >= entries_.size()) return false;
    entries_.erase(entries_.begin() + std::ptrdiff_t(index));
    return true;
}

} // namespace tarvex
