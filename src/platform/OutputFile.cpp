/*
 * Writes an output through a temporary file that takes the target's place in one rename. Create
 * resolves links, clears leftovers and opens the file, the caller writes through Fd(), and Commit
 * or Discard ends the work. Leftovers are recognised by the process id in their names and are
 * removed only when that process is gone and nobody holds their lock. Failures are reported
 * through errno, so several steps save and restore it around calls that could change it.
 */
#include "platform/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarvex {

namespace {

// Keeps the slash, so folder plus name gives the path again: "a/b" gives "a/", and "b" gives an
// empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The process id in a temporary name of ours, or -1 for any other name:
// ".tarvex-<pid>-<n>.part", and "<name>.mwf.<pid>-<hex>.part" or
// "Noname.tmp.<pid>-<hex>.part" as earlier versions wrote them.
long PartOwner(const std::string& name) {
    if (!EndsWithNoCase(name, ".part") || name.size() <= 5) return -1;
    const std::string stem = name.substr(0, name.size() - 5);
    const size_t dash = stem.rfind('-');
    if (dash == std::string::npos || dash + 1 >= stem.size()) return -1;
    for (size_t i = dash + 1; i < stem.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(stem[i]))) return -1;
    // For ".tarvex-123-4.part" this is ".tarvex-123", and cutting the 8 characters of the prefix
    // leaves "123".
    const std::string before = stem.substr(0, dash);
    std::string pid;
    if (before.rfind(".tarvex-", 0) == 0) {
        pid = before.substr(8);
    } else {
        // For "a.mwf.123-ff.part" the part before the last dot is "a.mwf" and the part after it is
        // "123". Any other kind of target is refused, so that .part files of other programs are
        // left alone.
        const size_t dot = before.rfind('.');
        if (dot == std::string::npos) return -1;
        const std::string target = before.substr(0, dot);
        if (!EndsWithNoCase(target, ".mwf") && strcasecmp(target.c_str(), "Noname.tmp") != 0) return -1;
        pid = before.substr(dot + 1);
    }
    if (!AllDigits(pid)) return -1;
    return std::strtol(pid.c_str(), nullptr, 10);
}

bool ProcessRuns(long pid) {
    // kill takes zero and negative ids as process groups, so they are not probed and count as
    // running, which keeps the file.
    if (pid <= 0) return true;
    if (pid == long(getpid())) return true;
    // Signal 0 only tests for existence. Only ESRCH means the process is gone; EPERM, for one,
    // means that it runs under another user.
    return !(kill(pid_t(pid), 0) != 0 && errno == ESRCH);
}

} // namespace

std::string ErrorText(int error) {
    char buf[256];
    // GNU strerror_r returns the text (maybe not in buf).
    const char* text = strerror_r(error, buf, sizeof buf);
    return text ? text : "unknown error";
}

unsigned DefaultFileMode() {
    // The kernel reports the umask without changing it.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        // A umask of 022 gives 0666 & ~022 = 0644.
        if (found) return 0666u & ~mask;
    }
    // Else it can only be read by setting it, done once.
    static std::once_flag once;
    static unsigned mode = 0644;
    // The umask belongs to the whole process, so files that other threads create between the two
    // calls get 022. Doing this once limits that, but later changes of the umask are not seen
    // here.
    std::call_once(once, [] {
        const mode_t old = umask(022);
        umask(old);
        mode = 0666u & ~unsigned(old);
    });
    return mode;
}

bool RemoveUnlessLocked(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    // The order matters: the file is unlinked only once it is known to be regular and its lock is
    // ours. Closing the descriptor releases the lock.
    const bool removed = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         unlink(path.c_str()) == 0;
    close(fd);
    return removed;
}

void RemoveStaleParts(const std::string& folder) {
    const std::string dir = folder.empty() ? std::string("./") : folder;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const long pid = PartOwner(name);
        // This process counts as running, so temporary files of its other outputs stay.
        if (pid < 0 || ProcessRuns(pid)) continue;
        RemoveUnlessLocked(dir + (dir.back() == '/' ? "" : "/") + name);
    }
    closedir(d);
}

OutputFile::~OutputFile() { Discard(); }

bool FollowLinks(const std::string& path, std::string& out) {
    std::string at = path;
    // Allows 40 links and one last look at the file they lead to; a 41st link ends in ELOOP.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        // A path that lstat cannot read also ends the search, so a file that does not exist yet,
        // or the missing target of a link, is a valid result.
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = at;
            return true;
        }
        // Some links, such as those in /proc, report size 0, hence the 255. The extra byte lets a
        // complete read stay below the buffer size.
        std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = readlink(at.c_str(), link.data(), link.size());
            if (n < 0) return false;
            // readlink cuts a long text without an error, so a full buffer may mean a cut one and
            // is read again at twice the size.
            if (size_t(n) < link.size()) {
                link.resize(size_t(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        // A relative link counts from the folder of the link: "/a/b" pointing to "c" gives "/a/c".
        at = !link.empty() && link[0] == '/' ? link : FolderOf(at) + link;
    }
    errno = ELOOP;
    return false;
}

std::string OutputErrorText(const OutputFile& file, const std::string& target, int error) {
    const std::string& path = file.ErrorPath().empty() ? target : file.ErrorPath();
    std::string text = path + ": " + ErrorText(error ? error : EIO);
    // Create reports a folder with its trailing slash, which tells it from a target here.
    if (error == ENOENT && path != target && !path.empty() && path.back() == '/')
        text += " (the folder does not exist)";
    return text;
}

bool OutputFile::Create(const std::string& target, Dash dash) {
    // An earlier output that was not committed is dropped when the object is used again.
    Discard();
    errorPath_.clear();
    direct_ = false;
    ownsFd_ = true;
    if (dash == Dash::IsStdout && target == "-") {
        target_ = target;
        fd_ = STDOUT_FILENO;
        direct_ = true;
        // Keeps Commit and Discard from closing standard output.
        ownsFd_ = false;
        return true;
    }
    std::string final;
    if (!FollowLinks(target, final)) {
        errorPath_ = target;
        return false;
    }
    target_ = final;
    struct stat st;
    // A folder goes on to the temporary file, and Commit then fails because rename cannot put a
    // file in place of a directory.
    if (stat(final.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Devices, FIFOs, sockets and terminals take the data as it comes; a
        // rename would replace them with a plain file.
        fd_ = open(final.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            errorPath_ = final;
            return false;
        }
        direct_ = true;
        return true;
    }
    // Shared by all outputs of the process, so that two of them in one folder get different names.
    static std::atomic<unsigned> counter{0};
    const std::string folder = FolderOf(final);
    struct stat fs;
    if (!folder.empty() && stat(folder.c_str(), &fs) != 0) {
        const int error = errno;
        errorPath_ = folder;
        errno = error;
        return false;
    }
    RemoveStaleParts(folder);
    // A name may be taken by a leftover of an earlier process with the same id, which the cleanup
    // keeps as live. O_EXCL then fails with EEXIST and the next number is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = folder + ".tarvex-" + std::to_string(getpid()) + "-" +
                std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".part";
        fd_ = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            // Held until the rename: a cleaner in another process leaves it.
            (void)flock(fd_, LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    // Must be empty, or Discard would unlink a file that this object did not create.
    temp_.clear();
    errorPath_ = folder.empty() ? final : folder;
    errno = error;
    return false;
}

bool OutputFile::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (direct_) {
        // Nothing to flush to a disk: a pipe or a device has it already.
        const int fd = fd_;
        fd_ = -1;
        direct_ = false;
        if (ownsFd_) return close(fd) == 0;
        return true;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool ok = fsync(fd_) == 0;
    int error = ok ? 0 : errno;
    // close can report a late write error, which counts too, but the first error is the one kept.
    if (close(fd_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    fd_ = -1;
    // Both names lie in the same folder, so the rename stays within one file system and replaces
    // the target in one step.
    if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp_.c_str());
        temp_.clear();
        errno = error;
        return false;
    }
    // Leaves Discard, which the destructor calls, nothing to remove.
    temp_.clear();
    return true;
}

void OutputFile::Discard() {
    // Kept so that the reason of a failed write survives the cleanup, also when the destructor
    // runs it.
    const int error = errno;
    if (fd_ >= 0 && ownsFd_) close(fd_);
    fd_ = -1;
    direct_ = false;
    ownsFd_ = true;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    errno = error;
}

} // namespace tarvex
