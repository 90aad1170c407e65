/*
 * Checks the settings layer from the file up to its users. QtSettingsStore must write an INI file
 * that IniFileSettingsStore reads the same way, and must accept one typed by hand. The frame
 * settings and the recent file lists are then tested on a MemorySettingsStore, since they work
 * through the common store interface and need no file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/base/QtSettingsStore.h"
#include "platform/Settings.h"

#include "support/TempFolder.h"

using namespace tarvex;

using test::TempFolder;

TEST(QtSettingsStoreTest, WritesTheIniFileTheCommandLineToolReads) {
    TempFolder folder;
    const std::string file = folder.path + "config/Tarvex/Tarvex.ini"; // folders made on demand
    const std::string idSection = EscapeSectionName("Scope V 2.0 [a/b\\c]");
    {
        // The block ends the store's life before the file is read, so the checks below see only
        // what reached the disk.
        QtSettingsStore store(file);
        store.WriteInt("Program", "Circle Write", 1);
        store.WriteString("Program", "Wave files directory", "/home/u/My waves");
        // An empty value is still a stored one: Has must find it later, and the default must not
        // replace it.
        store.WriteString("Program", "Language", "");
        store.WriteString("Recent File List", "File1", "/home/u/My waves/a b.mwf");
        store.WriteString("View", "Padded", "  two blanks  ");
        store.WriteString("View", "Quoted", "\"in quotes\"");
        store.WriteInt(idSection, "Chan0_Offset", -12);
        // Slashes in both names test that they are kept as plain characters, although QSettings
        // uses a slash to separate groups.
        store.WriteInt("a/b", "c/d", 5);
        // Names compare without regard to case: this updates the key above.
        store.WriteInt("PROGRAM", "circle write", 0);
        EXPECT_TRUE(store.Sync());
    }
    const std::string text = folder.Read("config/Tarvex/Tarvex.ini");
    EXPECT_NE(text.find("[Program]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Circle Write=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Wave files directory=/home/u/My waves\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Recent File List]\nFile1=/home/u/My waves/a b.mwf\n"), std::string::npos) << text;
    // No name or value written above contains a percent sign, so one in the file could come only
    // from encoding.
    EXPECT_EQ(text.find('%'), std::string::npos) << "nothing percent-encoded: " << text;
    EXPECT_EQ(text.find("circle write"), std::string::npos) << "the case first written is kept";

    IniFileSettingsStore cli(file);
    ASSERT_TRUE(cli.Loaded());
    QtSettingsStore again(file);
    // Both readers go through the same checks. The casts give the list a single element type,
    // which the two different pointers would not.
    for (const SettingsStore* s : {static_cast<const SettingsStore*>(&cli), static_cast<const SettingsStore*>(&again)}) {
        // The default 7 differs from the stored 0, so a key that was not found would show up.
        EXPECT_EQ(s->GetInt("Program", "Circle Write", 7), 0);
        EXPECT_EQ(s->GetString("program", "WAVE FILES DIRECTORY", ""), "/home/u/My waves");
        EXPECT_TRUE(s->Has("Program", "Language"));
        EXPECT_EQ(s->GetString("Program", "Language", "x"), "");
        EXPECT_EQ(s->GetString("View", "Padded", ""), "  two blanks  ");
        EXPECT_EQ(s->GetString("View", "Quoted", ""), "\"in quotes\"");
        EXPECT_EQ(s->GetInt(idSection, "Chan0_Offset", 0), -12);
        EXPECT_EQ(s->GetInt("a/b", "c/d", 0), 5);
        EXPECT_FALSE(s->Has("Program", "Fone type"));
        EXPECT_EQ(s->GetInt("Program", "Fone type", 3), 3);
    }
}

TEST(QtSettingsStoreTest, ReadsAHandWrittenFile) {
    TempFolder folder;
    // Windows line ends, indentation, blanks around the equals sign and a section repeated in
    // another case all have to be accepted. Quotes around a value are taken off, which is why the
    // writer must protect values whose quotes belong to them, like "Quoted" in the test above.
    std::ofstream(folder.path + "Tarvex.ini") << "; my settings\r\n"
                                                 "[Program]\r\n"
                                                 "  Use compression = 0 \r\n"
                                                 "Language=\"Deutsch.lng\"\r\n"
                                                 "[program]\r\n"
                                                 "Fone type=1\r\n"
                                                 "[Simulator]\r\n"
                                                 "In1_Signal=sine\r\n";
    QtSettingsStore store(folder.path + "Tarvex.ini");
    EXPECT_EQ(store.GetInt("Program", "Use compression", 1), 0);
    EXPECT_EQ(store.GetString("Program", "Language", ""), "Deutsch.lng");
    EXPECT_EQ(store.GetInt("Program", "Fone type", 0), 1) << "a section met twice is one section";
    EXPECT_EQ(store.GetString("simulator", "in1_signal", ""), "sine");
}

TEST(FrameSettingsTest, DefaultsAndCompressionLevel) {
    MemorySettingsStore store;
    FrameProgramSettings v = ReadFrameProgramSettings(store);
    EXPECT_FALSE(v.circleWrite);
    EXPECT_TRUE(v.useCompression);
    EXPECT_EQ(v.compressionLevel, 1);

    // Levels 0 to 2 are taken as stored, and anything else gives the default 1. 4294967295 would
    // turn into -1 if it were cut to 32 bits.
    const struct {
        const char* stored;
        int level;
    } levels[] = {{"0", 0}, {"2", 2}, {"3", 1}, {"4294967295", 1}, {"-1", 1}, {"fast", 1}};
    for (const auto& c : levels) {
        store.WriteString("Program", "Compression level", c.stored);
        EXPECT_EQ(ReadFrameProgramSettings(store).compressionLevel, c.level) << c.stored;
    }

    // The fields are circleWrite, useCompression and compressionLevel, and the two flags are
    // stored as "1" and "0".
    WriteFrameProgramSettings(store, {true, false, 2});
    EXPECT_EQ(store.GetString("Program", "Circle Write", ""), "1");
    EXPECT_EQ(store.GetString("Program", "Use compression", ""), "0");
    EXPECT_EQ(store.GetString("Program", "Compression level", ""), "2");

    // Without this flag the loop would also pass if the key were missing from the table.
    bool language = false;
    for (const SettingKeyInfo& k : FrameSettingKeys()) {
        if (std::string(k.key) == "Language") {
            language = true;
            EXPECT_STREQ(k.section, "Program");
            EXPECT_STREQ(k.textDefault, "Russian.lng");
        }
    }
    EXPECT_TRUE(language);
}

TEST(RecentFileListTest, MostRecentFirstWithoutDuplicates) {
    MemorySettingsStore store;
    RecentFileList list(store);
    // The list holds 8 entries, so the tenth Add has pushed out run1 and run2.
    for (int i = 1; i <= 10; ++i) list.Add("/data/run" + std::to_string(i) + ".mwf");
    ASSERT_EQ(list.Size(), 8u);
    EXPECT_EQ(list.Entries().front(), "/data/run10.mwf");
    EXPECT_EQ(list.Entries().back(), "/data/run3.mwf");

    // Entries are compared by full path. This one is new although its file name is known, so it
    // pushes out run3; the next one is already listed and only moves to the front.
    list.Add("/other/dir/run5.mwf");
    list.Add("/data/run5.mwf");
    ASSERT_EQ(list.Size(), 8u);
    EXPECT_EQ(list.Entries()[0], "/data/run5.mwf");
    EXPECT_EQ(list.Entries()[1], "/other/dir/run5.mwf");
    EXPECT_EQ(std::count(list.Entries().begin(), list.Entries().end(), "/data/run5.mwf"), 1);
    // Add stores the folder at once; Save has not been called yet.
    EXPECT_EQ(store.GetString("Program", "Wave files directory", ""), "/data");

    const struct {
        const char* path;
        const char* folder;
    } folders[] = {{"/a b/c/x.mwf", "/a b/c"}, {"/x.mwf", "/"}, {"x.mwf", ""}};
    for (const auto& c : folders) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
    list.Add("relative.mwf");
    EXPECT_EQ(store.GetString("Program", "Wave files directory", ""), "/data") << "no folder: unchanged";

    // Removing one of the 8 entries leaves indexes 0 to 6, so 7 is now out of range and changes
    // nothing.
    EXPECT_TRUE(list.Remove(0));
    EXPECT_FALSE(list.Remove(7));
    list.Save();
    RecentFileList back(store);
    back.Load();
    EXPECT_EQ(back.Entries(), list.Entries());
    // The default "?" would come back if the key were absent, so "" proves that Save wrote the
    // free slot. Otherwise an old path could return with the next Load.
    EXPECT_EQ(store.GetString("Recent File List", "File8", "?"), "") << "an unused slot is emptied";

    // The analyzer list: its own section, no folder.
    RecentFileList scripts(store, "AnalyzerFileList", 8, nullptr);
    scripts.Add("/s/a.ajs");
    scripts.Save();
    EXPECT_EQ(store.GetString("AnalyzerFileList", "File1", ""), "/s/a.ajs");
    EXPECT_EQ(store.GetString("Program", "Wave files directory", ""), "/data");
}
