// tarvex-cli record, info, pack, unpack, cut and export through the real
// binary, on the simulated instrument and in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"

// Drives the real binary through whole jobs on files and checks each result with a second command,
// a byte comparison or the numbers read back from its CSV. Each test makes its own input in the
// fixture's new folder, by recording the simulated instrument or by writing a file directly, and
// later steps use the files of earlier ones, so their order matters. The steps that others depend
// on are ASSERTs. Exit status 1 is expected for input that cannot be used and 2 for a wrong
// command line.
TEST_F(FileCli, RecordPackCutUnpackExport) {
    Result rec = Run("record '" + dir + "rec.mwf' --channels 2 --step 4 --seconds 0.6");
    ASSERT_EQ(rec.status, 0) << rec.err;
    Result info = Run("info '" + dir + "rec.mwf' --json");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"signature\":\"MW\""), std::string::npos) << info.out;
    EXPECT_EQ(JsonInt(info.out, "channelCount"), 2);
    EXPECT_EQ(JsonInt(info.out, "sampleRate"), 12500);
    const long long dataSize = JsonInt(info.out, "dataSize");
    EXPECT_GT(dataSize, 3000);
    // Two channels take three bytes a time point in this recording. At 12500 Hz, 0.6 s is
    // nominally 7500 points or 22500 bytes; the limit of 3000 leaves wide room for a shorter one.
    EXPECT_EQ(dataSize % 3, 0);
    EXPECT_EQ(JsonInt(info.out, "pointsPerChannel"), dataSize / 3);
    // Keys without a value here are tested for presence only; the others must have exactly the
    // value given.
    for (const char* key : {"\"format\":1", "\"averaging\":1", "\"timeBaseIndex\":", "\"duration\":\"00:00:00:",
                            "\"compressionRatio\":1", "\"stepMillivolts\":", "\"inverted\":false", "\"zeroOffset\":",
                            "\"divider\":1", "\"gain\":", "\"position\":", "\"colour\":", "\"input\":0", "\"on\":true",
                            "\"bookmarks\":[]"})
        EXPECT_NE(info.out.find(key), std::string::npos) << key;
    struct stat st;
    // Run points XDG_CACHE_HOME into the test folder, so this looks at the cache of this test and
    // not the user's.
    EXPECT_NE(stat((dir + "cache/Tarvex/Noname.tmp").c_str(), &st), 0) << "the record file was moved or removed";

    ASSERT_EQ(Run("pack '" + dir + "rec.mwf' '" + dir + "packed.mwf' --level 2").status, 0);
    Result pinfo = Run("info '" + dir + "packed.mwf' --json");
    EXPECT_NE(pinfo.out.find("\"signature\":\"PW\""), std::string::npos) << pinfo.out;
    // A packed file still states the size of its unpacked data. JsonInt returns -1 for a key that
    // is not there, so a missing ratio fails the next check too.
    EXPECT_EQ(JsonInt(pinfo.out, "dataSize"), dataSize);
    EXPECT_GE(JsonInt(pinfo.out, "compressionRatio"), 1);

    ASSERT_EQ(Run("unpack '" + dir + "packed.mwf' '" + dir + "plain.mwf'").status, 0);
    EXPECT_EQ(Bytes(dir + "plain.mwf"), Bytes(dir + "rec.mwf")) << "pack and unpack give back the same file";

    // Cuts straight from the packed file and packs the result again. The end is exclusive: 110 -
    // 10 = 100 points.
    Result cut = Run("cut '" + dir + "packed.mwf' '" + dir + "cut.mwf' --from 10 --to 110 --packed");
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(JsonInt(Run("info '" + dir + "cut.mwf' --json").out, "pointsPerChannel"), 100);

    // Every tenth of the 100 points gives the 10 rows counted below.
    ASSERT_EQ(Run("export '" + dir + "cut.mwf' '" + dir + "cut.csv' --step 10").status, 0);
    std::ifstream csv(dir + "cut.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_NE(line.find("time [s]"), std::string::npos);
    int rows = 0;
    while (std::getline(csv, line)) {
        ++rows;
        std::istringstream fields(line);
        std::string t, v1;
        std::getline(fields, t, ',');
        std::getline(fields, v1, ',');
        // The second column is IN 1, the constant 1.5 V; the 0.01 V allow for the rounding of a
        // sample to its step.
        EXPECT_NEAR(std::atof(v1.c_str()), 1.5, 0.01) << line;
    }
    EXPECT_EQ(rows, 10);
}

TEST_F(FileCli, ErrorsUseTheProgramsTexts) {
    std::ofstream(dir + "junk.mwf") << "this is not a wave file";
    struct Case {
        std::string args;
        std::string err;
    };
    // The whole of standard error is compared, so an additional line of output fails as well as a
    // changed text.
    const Case cases[] = {
        {"info '" + dir + "missing.mwf'", "Failure to open file: " + dir + "missing.mwf: No such file or directory\n"},
        {"info '" + dir + "junk.mwf'", "Wrong file format!\n"},
        {"pack '" + dir + "junk.mwf' '" + dir + "out.mwf'", "Wrong file format!\n"},
        {"unpack '" + dir + "missing.mwf' '" + dir + "out.mwf'",
         "Failure to open file: " + dir + "missing.mwf: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    // Help is asked for without the file names a command otherwise needs; it must win over that
    // check and go to standard output.
    for (const char* cmd : {"record", "info", "pack", "unpack", "cut", "export"}) {
        Result r = Run(std::string(cmd) + " --help");
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_NE(r.out.find("usage: tarvex-cli"), std::string::npos) << cmd;
    }
}

#include "storage/Presets.h"

TEST_F(FileCli, PresetShowAndApply) {
    tarvex::UserPresetRecord r;
    r.mode = 4; // step 4
    r.channelCount = 2;
    // Shown by `preset show` as syncChannel 2 and syncFalling true: the 1 counts from zero and
    // comes out as channel 2, and the 0x10 marks the falling edge.
    r.syncControl = 1 | 0x10;
    r.syncLevel = 120;
    r.syncDelay = -7;
    r.averaging = 0;
    // All eight channel records are filled although channelCount is 2; only the first one has
    // another input than 0.
    for (int i = 0; i < 8; ++i) {
        tarvex::PresetChannelRecord c;
        c.input = uint8_t(i == 0 ? 1 : 0); // channel 1 shows IN 2
        // A code and not the factor itself: 2 is shown as "divider":10.
        c.dividerCode = 2;
        c.gain = 3;
        c.position = -40;
        // The JSON turns the byte order round: red comes out as 16711680, which is 0xFF0000.
        c.colour = 0x0000FF; // red as 0x00BBGGRR
        c.SetName("probe " + std::to_string(i));
        r.SetChannel(i, c);
    }
    // Names a plug-in that the test does not provide. Applying the preset must report that and
    // still record with status 0.
    r.SetPluginPath("Spark/libspark.so");
    uint8_t bytes[tarvex::PRESET_RECORD_BYTES];
    r.Encode(bytes);
    {
        std::ofstream f(dir + "p.upf", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    Result show = Run("preset show '" + dir + "p.upf' --json");
    ASSERT_EQ(show.status, 0) << show.err;
    for (const char* key : {"\"step\":4", "\"channelCount\":2", "\"syncChannel\":2", "\"syncFalling\":true",
                            "\"syncLevel\":120", "\"syncDelay\":-7", "\"averaging\":0", "\"position\":-40",
                            "\"divider\":10", "\"colour\":16711680", "\"name\":\"probe 0\"",
                            "\"plugin\":\"Spark/libspark.so\""})
        EXPECT_NE(show.out.find(key), std::string::npos) << key << " in " << show.out;

    Result apply = Run("preset apply '" + dir + "p.upf' --seconds 0.4 '" + dir + "pre.mwf'");
    ASSERT_EQ(apply.status, 0) << apply.err;
    EXPECT_NE(apply.err.find("not available"), std::string::npos) << "an unknown plug-in is reported";
    Result info = Run("info '" + dir + "pre.mwf' --json");
    EXPECT_EQ(JsonInt(info.out, "channelCount"), 2);
    // The rate is the same as for `--channels 2 --step 4`, so the preset's mode selects the step
    // just as the option does.
    EXPECT_EQ(JsonInt(info.out, "sampleRate"), 12500) << "step 4 of the 2-channel row";
    EXPECT_EQ(JsonInt(info.out, "averaging"), 0);
    EXPECT_NE(info.out.find("\"name\":\"probe 0\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"input\":1"), std::string::npos) << "channel 1 shows IN 2";
    EXPECT_NE(info.out.find("\"position\":-40"), std::string::npos);
    // A preset named like the recording it makes, before the extension.
    std::filesystem::copy_file(dir + "p.upf", dir + "p.mwf");
    // The target "p" becomes p.mwf, which is the preset being read. The command must refuse, and
    // the comparison with the untouched p.upf shows that nothing was written over it.
    Result same = Run("preset apply '" + dir + "p.mwf' --seconds 0.2 '" + dir + "p'");
    EXPECT_EQ(same.status, 1) << same.err;
    EXPECT_EQ(Bytes(dir + "p.mwf"), Bytes(dir + "p.upf"));

    std::ofstream(dir + "bad.upf") << "UPnope";
    Result bad = Run("preset show '" + dir + "bad.upf'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Invalid user preset file format.\n");
}

// The spectrum of a recording: IN 2 carries a 2 V sine of 50 Hz, IN 1 a
// constant 1.5 V.
TEST_F(FileCli, SpectrumOfARecording) {
    ASSERT_EQ(Run("record '" + dir + "rec.mwf' --channels 2 --step 4 --seconds 0.6").status, 0);
    // Order 12 means 2^12 = 4096 points, which give 2048 lines of 12500 / 4096, or about 3.05 Hz,
    // each.
    Result r = Run("spectrum '" + dir + "rec.mwf' --at 100 --order 12");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line); // comment
    std::getline(in, line); // column names
    EXPECT_EQ(line, "\"frequency [Hz]\",\"1 [V]\",\"2 [V]\"");
    double peakF = 0, peak = 0, worstDc = 0;
    int rows = 0;
    while (std::getline(in, line)) {
        double f, a, b;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &f, &a, &b), 3) << line;
        ++rows;
        // Keeps the largest line of IN 1 over all frequencies, so one stray line anywhere is
        // enough to fail the check for a constant.
        worstDc = std::max(worstDc, a);
        if (b > peak) peak = b, peakF = f;
    }
    EXPECT_EQ(rows, 2048);
    const double spacing = 12500.0 / 4096;
    // 50 Hz falls between two lines, 16 * 3.05 = 48.8 Hz and 17 * 3.05 = 51.9 Hz, so the peak may
    // be off by up to one spacing.
    EXPECT_NEAR(peakF, 50.0, spacing);
    // For the 2 V sine that least share is about 1.27 V, just above the limit.
    EXPECT_GT(peak, 1.2); // between bins a sine shows at least 2/pi of itself
    EXPECT_LT(peak, 2.1);
    EXPECT_LT(worstDc, 0.05) << "a constant has no lines";

    Result one = Run("spectrum '" + dir + "rec.mwf' --at 100 --order 9 --channel 2 --json");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("\"points\":512"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("\"channel\":2"), std::string::npos);
    EXPECT_EQ(one.out.find("\"channel\":1"), std::string::npos);

    // Near the end the missing points count as zeros; past it there is nothing.
    Result tail = Run("spectrum '" + dir + "rec.mwf' --at 6000 --order 12 --json");
    ASSERT_EQ(tail.status, 0) << tail.err;
    EXPECT_LT(JsonInt(tail.out, "pointsFromFile"), 4096);
    Result past = Run("spectrum '" + dir + "rec.mwf' --at 100000");
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("time points"), std::string::npos);
    // One below the order 9 accepted above, a channel the recording does not have, and, for the
    // empty entry, no --at at all.
    for (const char* bad : {"--order 8", "--channel 9", ""}) {
        Result b = Run("spectrum '" + dir + "rec.mwf' " + bad + (std::string(bad).empty() ? "" : " --at 0"));
        EXPECT_EQ(b.status, 2) << bad;
    }
    ASSERT_EQ(Run("record '" + dir + "logic.mwf' --digital 8 --seconds 0.3").status, 0);
    // The command line is in order here and only the kind of recording is unsuitable, so the
    // status is 1 and not 2.
    Result logic = Run("spectrum '" + dir + "logic.mwf' --at 0");
    EXPECT_EQ(logic.status, 1);
    EXPECT_NE(logic.err.find("no spectrum"), std::string::npos);
}
