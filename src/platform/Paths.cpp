/*
 * Works out the folders for assets, scratch files, user data and settings, and creates folders on
 * request. The program folder comes from a registered lookup or the link /proc/self/exe, the
 * others from environment variables through one helper. Only PrivateFolder creates what it names;
 * the user data and config folders may not exist yet.
 */
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tarvex {

namespace {
std::string WithSlash(std::string p) {
    if (p.empty() || p.back() != '/') p.push_back('/');
    return p;
}

std::string XdgFolder(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    // A relative value counts as unset.
    if (v && *v == '/') return WithSlash(v) + "Tarvex/";
    const char* home = std::getenv("HOME");
    return WithSlash(home && *home ? home : "/tmp") + fallback + "Tarvex/";
}
} // namespace

namespace {
std::string (*programFolderLookup)() = nullptr;
} // namespace

void SetProgramFolderLookup(std::string (*lookup)()) { programFolderLookup = lookup; }

std::string ProgramFolder() {
    if (programFolderLookup) {
        const std::string folder = programFolderLookup();
        if (!folder.empty()) return WithSlash(folder);
    }
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string exe(buf, size_t(n));
    std::string dir = exe.substr(0, exe.rfind('/') + 1);
    // "/opt/t/bin/" becomes "/opt/t/"; a bare "/bin/" stays.
    if (dir.size() > 5 && dir.compare(dir.size() - 5, 5, "/bin/") == 0) dir.resize(dir.size() - 4);
    return dir;
}

std::string PrivateFolder() {
    std::string p = XdgFolder("XDG_CACHE_HOME", ".cache/");
    EnsureFolder(p);
    return p;
}

std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share/"); }
std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config/"); }

bool EnsureFolder(const std::string& path) {
    std::string p;
    size_t pos = 0;
    // "/a/b/" is tried as "/a", "/a/b", "/a/b/". EEXIST also passes for a plain file, so stat
    // checks the end.
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        p = path.substr(0, pos);
        if (p.empty()) continue;
        if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace tarvex
