#pragma once
// Files that appear complete or not at all. An output is written under a
// temporary name beside its target (".tarvex-<pid>-<n>.part", locked while
// in use) and renamed over the target when every byte is on disk, so a full
// disk, a cancel or a kill never leaves a truncated file under the final
// name, and an existing file of that name stays as it was until then.
//
// A symbolic link is followed: the temporary file goes beside the file the
// link finally names and replaces that file, so the link stays a link. A
// target that exists and is neither a regular file nor a folder (a device, a
// FIFO, a socket, a terminal) is written directly, without a temporary file.
// "-" is standard output where the caller allows it.
#include <string>

namespace tarvex {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    enum class Dash { IsFile, IsStdout };
    // Creates the temporary file beside `target` (mode 0666 less the umask)
    // and removes the leftovers of dead processes there, or opens a target
    // that is written directly. False with errno set; ErrorPath() then names
    // what failed (the missing folder, or the target).
    bool Create(const std::string& target, Dash dash = Dash::IsFile);
    int Fd() const { return fd_; }
    // The temporary file; empty when the target is written directly.
    const std::string& TempPath() const { return temp_; }
    // True when the output goes straight to its target (standard output, a
    // device, a FIFO): there is nothing to roll back, and it may not seek.
    bool Direct() const { return direct_; }
    // The file that receives the data in the end (a link's final target).
    const std::string& FinalPath() const { return target_; }
    const std::string& ErrorPath() const { return errorPath_; }
    // Flushes to disk, closes and renames over the target. False with errno
    // set; the temporary file is gone then.
    bool Commit();
    // Closes and removes the temporary file (keeps errno).
    void Discard();

private:
    int fd_ = -1;
    bool direct_ = false, ownsFd_ = true;
    std::string temp_, target_, errorPath_;
};

// The file a path names after following every symbolic link in its last
// part (relative links are read from the link's folder); `path` itself when
// it is no link. A loop or a chain of more than 40 links gives ELOOP.
bool FollowLinks(const std::string& path, std::string& out);

// The message for a failed OutputFile::Create: "<path>: <reason>", or for a
// missing folder "<folder>: No such file or directory (the folder does not
// exist)".
std::string OutputErrorText(const OutputFile& file, const std::string& target, int error);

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
