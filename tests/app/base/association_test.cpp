/*
 * Checks the registration of the wave file type in a temporary home folder. RegisterFileType
 * writes a MIME package and a desktop entry, each only if it is absent, and reports what it wrote
 * in its result. The first test is one sequence on the same folder, so the order of its steps
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/base/FileAssociation.h"

#include "support/TempFolder.h"

using namespace tarvex;

using test::TempFolder;

TEST(FileAssociationTest, WrittenOnceAndNeverOverwritten) {
    TempFolder home;
    const std::string program = "/opt/my scope/bin/tarvex";
    FileTypeRegistration r = RegisterFileType(program, home.path, false);
    EXPECT_TRUE(r.mimeWritten);
    EXPECT_TRUE(r.desktopWritten);
    EXPECT_FALSE(r.failed);

    const std::string mime = home.Read(kWaveMimePackage);
    EXPECT_NE(mime.find("<mime-type type=\"application/x-tarvex-mwf\">"), std::string::npos);
    EXPECT_NE(mime.find("<comment>Multi-Wave file</comment>"), std::string::npos);
    EXPECT_NE(mime.find("value=\"MW\" offset=\"0\""), std::string::npos);
    EXPECT_NE(mime.find("value=\"PW\" offset=\"0\""), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.mwf\"/>"), std::string::npos);
    const std::string desktop = home.Read(kDesktopEntryFile);
    // The path holds a space and so must stand in quotes, while %f stays outside them to be
    // replaced by the opened file.
    EXPECT_NE(desktop.find("\nExec=\"/opt/my scope/bin/tarvex\" %f\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nMimeType=application/x-tarvex-mwf;\n"), std::string::npos) << desktop;

    // A registration for another program is left as it is.
    const std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other %f\n";
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the next call looks at the file.
    std::ofstream(home.path + kDesktopEntryFile, std::ios::trunc) << foreign;
    r = RegisterFileType("/usr/bin/tarvex", home.path, false);
    EXPECT_FALSE(r.mimeWritten);
    EXPECT_FALSE(r.desktopWritten);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(home.Read(kDesktopEntryFile), foreign);
    EXPECT_EQ(home.Read(kWaveMimePackage), mime);

    // Deleting it makes the next call register this program.
    std::filesystem::remove(home.path + kDesktopEntryFile);
    // Only the missing half is written again; the MIME package from the first call is still there.
    r = RegisterFileType("/usr/bin/tarvex", home.path, false);
    EXPECT_TRUE(r.desktopWritten);
    EXPECT_FALSE(r.mimeWritten);
    EXPECT_NE(home.Read(kDesktopEntryFile).find("Exec=\"/usr/bin/tarvex\" %f"), std::string::npos);

    // No leftovers of the writing.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.path))
        EXPECT_NE(e.path().filename().string().rfind(".tarvex-", 0), 0u) << e.path();
}

TEST(FileAssociationTest, FailuresAreResults) {
    TempFolder home;
    // The MIME package belongs in a folder of this name, which cannot be created while a plain
    // file holds it.
    std::ofstream(home.path + "mime") << "a file where a folder should be";
    const FileTypeRegistration r = RegisterFileType("/usr/bin/tarvex", home.path, false);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.mimeWritten);
    EXPECT_TRUE(r.desktopWritten) << "the other half is still written";

    TempFolder other;
    // A line break would end the Exec line early, so the path is refused and no desktop entry
    // appears.
    const FileTypeRegistration bad = RegisterFileType("/usr/bin/tar\nvex", other.path, false);
    EXPECT_TRUE(bad.failed);
    EXPECT_FALSE(std::filesystem::exists(other.path + kDesktopEntryFile));
}

// Exec values are unescaped twice, first as a desktop file string and then as a quoted argument. A
// quote, $ or backtick therefore gets two backslashes in the file, and a backslash becomes four. A
// percent sign is doubled because it starts field codes such as %f. An empty result means that the
// path cannot be written.
TEST(FileAssociationTest, ExecQuoting) {
    const struct {
        const char* path;
        const char* quoted;
    } cases[] = {
        {"/usr/bin/tarvex", "\"/usr/bin/tarvex\""},
        {"/opt/a b/tarvex", "\"/opt/a b/tarvex\""},
        {"/opt/\"q\"/tarvex", "\"/opt/\\\\\"q\\\\\"/tarvex\""},
        {"/opt/$HOME`x`/t", "\"/opt/\\\\$HOME\\\\`x\\\\`/t\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%/t", "\"/opt/100%%/t\""},
        {"/opt/tab\there", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopExecQuote(c.path), c.quoted) << c.path;
}
