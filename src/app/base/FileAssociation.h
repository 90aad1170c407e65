#pragma once
// The *.mwf file type for the desktop: a shared-mime-info package that names
// the type (magic "MW" / "PW" at offset 0, pattern "*.mwf") and a desktop
// entry that opens such files with this program. Both go into the user's data
// directory and are written only when absent: an existing one, even one
// pointing at another program, is never changed.
#include <string>

namespace tarvex {

inline constexpr char kWaveMimeType[] = "application/x-tarvex-mwf";
inline constexpr char kWaveMimePackage[] = "mime/packages/tarvex-mwf.xml";   // under the data home
inline constexpr char kDesktopEntryFile[] = "applications/tarvex.desktop";   // under the data home

struct FileTypeRegistration {
    bool mimeWritten = false;    // the mime package was absent and is written now
    bool desktopWritten = false; // the desktop entry was absent and is written now
    bool failed = false;         // something absent could not be written
};

// $XDG_DATA_HOME, else ~/.local/share, ending in '/'.
std::string DataHome();

// Writes what is missing. programPath: the full path of the program file.
// With refreshCaches the desktop's caches are refreshed in the background
// (update-mime-database / update-desktop-database, when installed) after
// something was written; the call never waits for them.
FileTypeRegistration RegisterFileType(const std::string& programPath, const std::string& dataHome = DataHome(),
                                      bool refreshCaches = true);

// The Exec line's program argument, in double quotes with the characters
// that desktop files escape escaped ("\"/opt/x y/tarvex\""); empty when the
// path cannot be written there (control characters).
std::string DesktopExecQuote(const std::string& path);

} // namespace tarvex
