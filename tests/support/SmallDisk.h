#pragma once
// A tmpfs of a few kilobytes mounted on a folder for the rest of the test
// process, in a mount namespace of the process's own: a full disk without
// touching the machine's. Needs root (or CAP_SYS_ADMIN); Mount says why not.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvex::test {

class SmallDisk {
public:
    // Mounts a tmpfs of `kb` kilobytes on `folder` (made when missing).
    bool Mount(const std::string& folder, int kb, std::string& why) {
        mkdir(folder.c_str(), 0700);
        if (unshare(CLONE_NEWNS) != 0) return Why("unshare(CLONE_NEWNS)", why);
        // Nothing mounted here reaches the machine's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Why("making / private", why);
        const std::string options = "size=" + std::to_string(kb) + "k,mode=0700";
        if (mount("tarvex-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return Why("mounting a tmpfs on " + folder, why);
        folder_ = folder;
        return true;
    }
    ~SmallDisk() {
        if (!folder_.empty()) umount2(folder_.c_str(), MNT_DETACH);
    }

private:
    static bool Why(const std::string& what, std::string& why) {
        why = "no small disk here: " + what + ": " + std::strerror(errno);
        return false;
    }
    std::string folder_;
};

} // namespace tarvex::test
