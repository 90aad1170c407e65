#include "valuetypes/ValueTypes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/FileIo.h"
#include "platform/IniFile.h"
#include "platform/OutputFile.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && EqualsNoCase(s.substr(s.size() - tail.size()), tail);
}

// The *.vrt files of a folder (regular files or links to them), by name.
std::vector<std::string> TypeFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (folder.empty()) return names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= 4 || !EndsWithNoCase(name, kTypeFileExtension)) continue;
        struct stat st;
        if (stat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A value that the reader gives back unchanged: one that it would trim or
// unquote is written inside a pair of quotes, which the reader strips.
std::string StoredValue(const std::string& v) {
    if (v.empty()) return v;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    const bool quoted = v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
    if (blank(v.front()) || blank(v.back()) || quoted) return '"' + v + '"';
    return v;
}

bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

} // namespace

ValueTypeFolders DefaultValueTypeFolders() {
    ValueTypeFolders f{UserDataFolder(), ProgramFolder()};
    // The same folder twice (TARVEX_HOME pointing at the data folder) is
    // read once.
    char a[PATH_MAX], b[PATH_MAX];
    if (realpath(f.user.c_str(), a) && realpath(f.program.c_str(), b) && std::string(a) == b) f.program.clear();
    return f;
}

size_t EnumerateValueTypes(const ValueTypeFolders& folders, const std::function<int(const ValueType&)>& visitor) {
    std::vector<std::string> files;
    if (!folders.user.empty()) {
        files.push_back(folders.user + kValueTypesFile);
        for (const std::string& n : TypeFiles(folders.user)) files.push_back(folders.user + n);
    }
    for (const std::string& n : TypeFiles(folders.program)) files.push_back(folders.program + n);

    size_t visits = 0;
    for (const std::string& path : files) {
        IniFile ini;
        if (!ini.Load(path)) continue; // a missing or unreadable file has no types
        for (const std::string& section : ini.SectionNames()) {
            // "[]" holds no type (and nothing after it is lost).
            if (section.empty()) continue;
            ValueType t;
            t.file = path;
            t.name = TextFromFile(section);
            // A repeated name reads the values of its first section, as
            // every reader of the file does.
            t.unit = TextFromFile(ini.GetString(section, kUnitKey, ""));
            t.formula = TextFromFile(ini.GetString(section, kFormulaKey, ""));
            ++visits;
            if (visitor(t) == 0) break;
        }
    }
    return visits;
}

std::vector<ValueType> ReadValueTypes(const ValueTypeFolders& folders) {
    std::vector<ValueType> out;
    EnumerateValueTypes(folders, [&](const ValueType& t) {
        out.push_back(t);
        return 1;
    });
    return out;
}

std::vector<ValueType> UsableValueTypes(const ValueTypeFolders& folders) {
    std::vector<ValueType> out;
    EnumerateValueTypes(folders, [&](const ValueType& t) {
        if (t.Usable()) out.push_back(t);
        return 1;
    });
    return out;
}

TypeTextFault CheckTypeText(TypeField field, std::string_view text, size_t chars) {
    if (field == TypeField::Name) {
        const bool blank = text.find_first_not_of(" \t") == std::string_view::npos;
        if (blank) return TypeTextFault::Empty;
    }
    if (text.find(']') != std::string_view::npos) return TypeTextFault::Bracket;
    if (text.find_first_of("\r\n") != std::string_view::npos) return TypeTextFault::LineBreak;
    if (field == TypeField::Unit && chars > kMaxUnitChars) return TypeTextFault::TooLong;
    if (field == TypeField::Formula && chars > kMaxFormulaChars) return TypeTextFault::TooLong;
    return TypeTextFault::None;
}

bool SaveValueTypes(const std::string& folder, const std::vector<ValueType>& types, std::string* error) {
    IniFile ini;
    for (size_t i = 0; i < types.size(); ++i) {
        const ValueType& t = types[i];
        // Only what the reader gets back whole is written; the dialog
        // refuses the rest before it comes here.
        if (CheckTypeText(TypeField::Name, t.name, 0) != TypeTextFault::None ||
            t.unit.find_first_of("\r\n") != std::string::npos || t.formula.find_first_of("\r\n") != std::string::npos)
            return Fail(error, "item " + std::to_string(i) + " cannot be stored");
        if (!ini.WriteString(t.name, kUnitKey, StoredValue(t.unit)) ||
            !ini.WriteString(t.name, kFormulaKey, StoredValue(t.formula)))
            return Fail(error, "item " + std::to_string(i) + " cannot be stored");
    }
    if (!EnsureFolder(folder)) return Fail(error, folder + ": " + ErrorText(errno));
    const std::string scratch = folder + kScratchTypesFile;
    std::string target = folder + kValueTypesFile;
    // A link is followed: the file it names gets the new types.
    struct stat lst;
    if (lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char real[PATH_MAX];
        if (realpath(target.c_str(), real)) target = real;
    }

    // Only a file is replaced (a FIFO or a device of that name stays).
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Fail(error, target + ": " + (S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : std::string("not a regular file")));
    if (unlink(scratch.c_str()) != 0 && errno != ENOENT) return Fail(error, scratch + ": " + ErrorText(errno));
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DefaultFileMode());
    if (fd < 0) return Fail(error, scratch + ": " + ErrorText(errno));
    const std::string text = ini.Text();
    bool ok = WriteFull(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()) && fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (!ok) {
        unlink(scratch.c_str()); // a part-written scratch file is of no use
        return Fail(error, scratch + ": " + ErrorText(err));
    }
    if (rename(scratch.c_str(), target.c_str()) != 0) {
        // ValTypes.ini stays as it was; the scratch file is left for the user.
        return Fail(error, target + ": " + ErrorText(errno));
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

int MatchValueType(const std::vector<std::string>& typeNames, std::string_view channelName) {
    for (size_t i = 0; i < typeNames.size(); ++i) {
        const std::string& n = typeNames[i];
        if (n.size() >= channelName.size() && EqualsNoCase(std::string_view(n).substr(0, channelName.size()), channelName))
            return int(i);
    }
    return -1;
}

} // namespace tarvex
