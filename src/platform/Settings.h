#pragma once
// The application profile: sections of keys with integer or text values.
// Section and key names compare without regard to case, as in Windows
// profiles; the case first written is kept.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual bool Has(std::string_view section, std::string_view key) const = 0;
    virtual std::string GetString(std::string_view section, std::string_view key,
                                  std::string_view def) const = 0;
    virtual void WriteString(std::string_view section, std::string_view key,
                             std::string_view value) = 0;

    // A missing key or a value that does not start with a number gives def.
    int GetInt(std::string_view section, std::string_view key, int def) const;
    double GetDouble(std::string_view section, std::string_view key, double def) const;
    void WriteInt(std::string_view section, std::string_view key, int value);
};

// A text from outside (an instrument's identification) made fit to be a
// section name: brackets, backslashes, control characters and leading or
// trailing blanks become \xHH, so that the text can neither end the section
// header early nor run into another section. Ordinary texts stay as they are.
std::string EscapeSectionName(std::string_view text);

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Profile kept in memory, with INI text import and export. Thread-safe.
class MemorySettingsStore : public SettingsStore {
public:
    bool Has(std::string_view section, std::string_view key) const override;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view def) const override;
    void WriteString(std::string_view section, std::string_view key,
                     std::string_view value) override;

    std::vector<std::string> Keys(std::string_view section) const;
    // Merges "[section]" / "key=value" text; ';' and '#' start comment lines.
    void ParseIni(std::string_view text);
    std::string ToIni() const;

private:
    using Section = std::map<std::string, std::string, CaseInsensitiveLess>;
    mutable std::mutex mutex_;
    std::map<std::string, Section, CaseInsensitiveLess> sections_;
};

// Profile backed by an INI file: read at construction, written by Flush()
// and at destruction when something changed.
class IniFileSettingsStore : public MemorySettingsStore {
public:
    explicit IniFileSettingsStore(std::string path);
    ~IniFileSettingsStore() override;
    void WriteString(std::string_view section, std::string_view key,
                     std::string_view value) override;
    bool Flush();
    bool Loaded() const { return loaded_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool loaded_ = false;
    bool dirty_ = false;
};

// Reads a whole (small) text file; false when it cannot be read.
bool ReadTextFile(const std::string& path, std::string& out);

} // namespace tarvex
