#pragma once
// Files that appear complete or not at all. An output is written under a
// temporary name beside its target (".tarvex-<pid>-<n>.part", locked while
// in use) and renamed over the target when every byte is on disk, so a full
// disk, a cancel or a kill never leaves a truncated file under the final
// name, and an existing file of that name stays as it was until then.
#include <string>

namespace tarvex {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target` (mode 0666 less the umask)
    // and removes the leftovers of dead processes there. False with errno set.
    bool Create(const std::string& target);
    int Fd() const { return fd_; }
    const std::string& TempPath() const { return temp_; }
    // Flushes to disk, closes and renames over the target. False with errno
    // set; the temporary file is gone then.
    bool Commit();
    // Closes and removes the temporary file (keeps errno).
    void Discard();

private:
    int fd_ = -1;
    std::string temp_, target_;
};

// Removes "*.part" files in `folder` that a process which no longer runs left
// behind (never those of a live process or of one holding their lock).
void RemoveStaleParts(const std::string& folder);

// Removes the regular file at `path` unless a process holds a lock on it
// (flock); true when it was removed.
bool RemoveUnlessLocked(const std::string& path);

// The error text of errno value `error` ("No space left on device").
std::string ErrorText(int error);

// The permission bits a new file gets: 0666 less the process's umask.
unsigned DefaultFileMode();

} // namespace tarvex
