/*
 * Registers the wave file type by placing two small text files under a data directory.
 * RegisterFileType renders each text, passes it to WriteIfAbsent and turns the outcome into flags,
 * which then decide which desktop cache tools are started. The two files are handled
 * independently, so a failure with one does not keep the other from being written. When both
 * already exist, a call changes nothing and starts no tool.
 */
#include "app/base/FileAssociation.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Paths.h"

namespace tarvex {

namespace {

std::string WithSlash(std::string p) {
    if (p.empty() || p.back() != '/') p.push_back('/');
    return p;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Creates path with text unless it exists; never replaces a file, not even
// one that appears meanwhile, and never leaves half a file under its name.
enum class WriteResult { Written, Existed, Failed };
WriteResult WriteIfAbsent(const std::string& path, const std::string& text) {
    // A shortcut that spares the folder and temporary file in the usual case. The decision that
    // counts is made by link() below, since the file may appear in between.
    if (Exists(path)) return WriteResult::Existed;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!EnsureFolder(folder)) return WriteResult::Failed;
    // The temporary file sits in the target's folder because a hard link cannot cross file
    // systems. mkstemp replaces the X's in place, so temp then holds the real name.
    std::string temp = folder + ".tarvex-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return WriteResult::Failed;
    // mkstemp creates the file for its owner alone; this lets others read it.
    bool ok = fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        // write may take fewer bytes than offered, so done marks where to go on. An interrupted
        // call is repeated, while a return of 0 counts as failure and cannot loop forever.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // close comes first in the expression so that the descriptor is released even after a failed
    // write. Its own error counts too, as some write errors show only here.
    ok = close(fd) == 0 && ok;
    WriteResult result = WriteResult::Failed;
    if (ok) {
        // link() refuses an existing name, unlike rename().
        if (link(temp.c_str(), path.c_str()) == 0) result = WriteResult::Written;
        else if (errno == EEXIST) result = WriteResult::Existed;
    }
    // Removes only the temporary name. After a successful link the content lives on under path.
    unlink(temp.c_str());
    return result;
}

std::string MimePackage() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"") +
           kWaveMimeType +
           "\">\n"
           "    <comment>Multi-Wave file</comment>\n"
           "    <magic priority=\"50\">\n"
           "      <match type=\"string\" value=\"MW\" offset=\"0\"/>\n"
           "      <match type=\"string\" value=\"PW\" offset=\"0\"/>\n"
           "    </magic>\n"
           "    <glob pattern=\"*.mwf\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// execProgram goes in as it is, so it must already be quoted by DesktopExecQuote. The launcher
// replaces %f with one file path, and the MimeType line has to name the same type as the mime
// package.
std::string DesktopEntry(const std::string& execProgram) {
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Tarvex\n"
                       "GenericName=Oscilloscope\n"
                       "Comment=Multi-Wave file\n"
                       "Exec=") +
           execProgram + " %f\n" + "MimeType=" + kWaveMimeType + ";\n" +
           "Terminal=false\n"
           "Categories=Science;Electronics;\n";
}

// A missing tool is silently skipped, and the result of the start is not reported.
void RunInBackground(const char* program, const std::string& argument) {
    const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(program));
    if (exe.isEmpty()) return;
    QProcess::startDetached(exe, QStringList{QString::fromStdString(argument)});
}

} // namespace

std::string DataHome() {
    const char* v = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored, as the XDG base directory rules demand. With HOME=/home/u the
    // result is /home/u/.local/share/.
    if (v && *v == '/') return WithSlash(v);
    const char* home = std::getenv("HOME");
    return WithSlash(home && *home ? home : "/tmp") + ".local/share/";
}

std::string DesktopExecQuote(const std::string& path) {
    // Inside the quotes '"', '`', '$' and '\' take a backslash; the entry's
    // string escapes then double every backslash, and '%' is written "%%".
    std::string quoted = "\"";
    for (char c : path) {
        // Without the unsigned conversion, bytes of UTF-8 names could be negative where char is
        // signed and would be refused as control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::string();
        // The C++ literals double the backslashes once more. A path /opt/a$b is written as
        // "/opt/a\\$b", and one backslash in the path becomes four in the file.
        switch (c) {
        case '"': quoted += "\\\\\""; break;
        case '`': quoted += "\\\\`"; break;
        case '$': quoted += "\\\\$"; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted.push_back(c);
        }
    }
    return quoted + "\"";
}

FileTypeRegistration RegisterFileType(const std::string& programPath, const std::string& dataHome,
                                      bool refreshCaches) {
    FileTypeRegistration result;
    const std::string home = WithSlash(dataHome);

    switch (WriteIfAbsent(home + kWaveMimePackage, MimePackage())) {
    case WriteResult::Written: result.mimeWritten = true; break;
    case WriteResult::Failed: result.failed = true; break;
    case WriteResult::Existed: break;
    }

    const std::string exec = DesktopExecQuote(programPath);
    const std::string desktopPath = home + kDesktopEntryFile;
    // An empty path needs its own test, because quoting it gives a pair of quotes and not an empty
    // string. An entry that already exists is no failure here, since nothing is missing.
    if (exec.empty() || programPath.empty()) {
        if (!Exists(desktopPath)) result.failed = true;
    } else {
        switch (WriteIfAbsent(desktopPath, DesktopEntry(exec))) {
        case WriteResult::Written: result.desktopWritten = true; break;
        case WriteResult::Failed: result.failed = true; break;
        case WriteResult::Existed: break;
        }
    }

    if (refreshCaches) {
        // Each tool gets the folder it indexes, which for the mime package is the parent of
        // "packages". It runs only when this call wrote the matching file.
        if (result.mimeWritten) RunInBackground("update-mime-database", home + "mime");
        if (result.desktopWritten) RunInBackground("update-desktop-database", home + "applications");
    }
    return result;
}

} // namespace tarvex
