// tarvex-cli plugin: a plug-in of the program folder on the simulated
// instrument, with its picture and its report.
#ifdef TARVEX_TEST_PLUGIN
#include <zlib.h>

#include <charconv>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "cli/FileCliFixture.h"
#include "support/TestLocales.h"

namespace fs = std::filesystem;

namespace {

// The pixels (0xRRGGBB) of an 8-bit RGB PNG without row filters, as the
// program writes them.
bool DecodeRgbPng(const std::vector<uint8_t>& png, int& width, int& height, std::vector<uint32_t>& out) {
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
    // data and 4 of checksum. The width at 16 and the height at 20 can then be read without
    // further checks.
    if (png.size() < 33) return false;
    const auto be32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    width = int(be32(16));
    height = int(be32(20));
    std::vector<uint8_t> idat;
    // Chunks follow the signature, each 12 bytes longer than its data for length, type and
    // checksum. A chunk that claims to reach past the end of the file makes the decoding fail.
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t length = be32(at);
        if (at + 12 + length > png.size()) return false;
        // The image data may be split over several IDAT chunks that form one zlib stream, so they
        // are joined before unpacking.
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &png[at + 8], &png[at + 8] + length);
        at += 12 + length;
    }
    // Each row starts with one filter byte: 400 pixels take 1 + 3 * 400 = 1201 bytes.
    const size_t rowBytes = 1 + 3 * size_t(width);
    std::vector<uint8_t> raw(rowBytes * size_t(height));
    uLongf size = raw.size();
    // The unpacked size must match exactly, so a picture with another pixel layout, such as one
    // with an alpha channel, is refused instead of being read askew.
    if (uncompress(raw.data(), &size, idat.data(), idat.size()) != Z_OK || size != raw.size()) return false;
    out.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The extra 1 steps over the row's filter byte. Its value is not looked at, so the
            // colours are right only for rows stored unfiltered.
            const uint8_t* p = &raw[size_t(y) * rowBytes + 1 + 3 * size_t(x)];
            out[size_t(y) * size_t(width) + size_t(x)] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    return true;
}

// A program folder of its own: tarvex-cli in its bin/ (the program folder
// is where the executable lies) and the test plug-in in its Plugins/.
class PluginCli : public FileCli {
protected:
    void SetUp() override {
        FileCli::SetUp();
        fs::create_directories(dir + "program/bin");
        program = dir + "program/bin/tarvex-cli";
        std::error_code linked;
        fs::create_hard_link(TARVEX_CLI_PATH, program, linked);
        if (linked) fs::copy_file(TARVEX_CLI_PATH, program);
        Install(TARVEX_TEST_PLUGIN, dir + "program/Plugins/test/libtestplugin.so");
    }
    void TearDown() override {
        unsetenv("TARVEX_HOME");
        unsetenv("TARVEX_TEST_MARKER");
        FileCli::TearDown();
    }
    static void Install(const std::string& library, const std::string& to, fs::perms mode = fs::perms(0755)) {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(library, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, mode);
    }
};

} // namespace

TEST_F(PluginCli, RunsThePluginAndWritesThePictureWithItsOverlay) {
    const std::string png = dir + "out.png";
    // By its path in the program folder or relative to "Plugins".
    for (const std::string& plugin : {dir + "program/Plugins/test/libtestplugin.so", std::string("test/libtestplugin.so")}) {
        SCOPED_TRACE(plugin);
        const Result r = Run("plugin " + plugin + " --seconds 0.8 --snapshot " + png + " --json --width 400 --height 300");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GT(JsonInt(r.out, "frames"), 0) << r.out;
        EXPECT_GT(JsonInt(r.out, "draws"), 0) << r.out;
        int w = 0, h = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(DecodeRgbPng(Bytes(png), w, h, pixels));
        EXPECT_EQ(w, 400);
        EXPECT_EQ(h, 300);
        // Pixels are stored row by row, so this is x = 24 + 15 = 39 in row 15. PNG keeps colours
        // exactly, which allows a comparison without tolerance.
        EXPECT_EQ(pixels[size_t(15) * size_t(w) + 24 + 15], 0x12AB34u) << "the plug-in's square over the plot";
        // Without the removal the second pass could succeed on the picture left by the first.
        fs::remove(png);
    }
}

TEST_F(PluginCli, ThePluginEndsAsInTheWindowWithItsChannelRecords) {
    // The test plug-in leaves what it saw in a file when it is stopped.
    const std::string notes = dir + "events.txt";
    setenv("TARVEX_TEST_PLUGIN_EVENTS", notes.c_str(), 1);
    const Result r = Run("plugin test/libtestplugin.so --seconds 0.6");
    unsetenv("TARVEX_TEST_PLUGIN_EVENTS");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bytes = Bytes(notes);
    const std::string events(bytes.begin(), bytes.end());
    // Its own set-up has two channels: two 74-byte records while live.
    EXPECT_NE(events.find("stop 148\n"), std::string::npos) << events;
    EXPECT_NE(events.find("reset 0\n"), std::string::npos) << events;
}

TEST_F(PluginCli, AFailedStartSaysWhy) {
    setenv("TARVEX_TEST_PLUGIN_START", "-7", 1);
    const Result r = Run("plugin test/libtestplugin.so --seconds 0.3");
    unsetenv("TARVEX_TEST_PLUGIN_START");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("did not start: it refused to start (answer -7)"), std::string::npos) << r.err;
}

// Plug-ins load only from the Plugins folder beside the executable, and only
// libraries there that no one else can change. The marker library notes
// every load.
TEST_F(PluginCli, LoadsNoLibraryFromOutsideItsPluginsFolder) {
    const std::string marker = dir + "loaded", plugins = dir + "program/Plugins/";
    setenv("TARVEX_TEST_MARKER", marker.c_str(), 1);
    // A program folder that the environment must not move to.
    Install(TARVEX_MARKER_PLUGIN, dir + "evil/Plugins/evil/libevil.so");
    setenv("TARVEX_HOME", (dir + "evil").c_str(), 1);
    // Links inside Plugins/ that lead out of it.
    Install(TARVEX_MARKER_PLUGIN, dir + "elsewhere/libevil.so");
    fs::create_directories(plugins + "link");
    fs::create_symlink(dir + "elsewhere/libevil.so", plugins + "link/libevil.so");
    fs::create_directory_symlink(dir + "elsewhere", plugins + "linkedfolder");
    // Libraries that others may change.
    Install(TARVEX_MARKER_PLUGIN, plugins + "group/libevil.so", fs::perms(0775));
    Install(TARVEX_MARKER_PLUGIN, plugins + "world/libevil.so", fs::perms(0757));
    Install(TARVEX_MARKER_PLUGIN, plugins + "stranger/libevil.so");
    const bool strangerOwns = chown((plugins + "stranger/libevil.so").c_str(), 54321, 54321) == 0;
    std::vector<std::string> refused = {"evil/libevil.so", "Plugins/evil/libevil.so",
                                        dir + "evil/Plugins/evil/libevil.so", "link/libevil.so",
                                        "linkedfolder/libevil.so", plugins + "linkedfolder/libevil.so",
                                        "group/libevil.so", "world/libevil.so"};
    if (strangerOwns) refused.push_back("stranger/libevil.so");
    for (const std::string& plugin : refused) {
        SCOPED_TRACE(plugin);
        const Result r = Run("plugin " + plugin + " --seconds 0.2");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is not a plug-in of " + plugins), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(marker)) << "loaded: " << Bytes(marker).size() << " bytes of marks";
    }
    // The same library in its right place is loaded: the marker works.
    Install(TARVEX_MARKER_PLUGIN, plugins + "marker/libmarker.so");
    Run("plugin marker/libmarker.so --seconds 0.2");
    const auto marks = Bytes(marker);
    EXPECT_NE(std::string(marks.begin(), marks.end()).find(plugins + "marker/libmarker.so"), std::string::npos);
    if (!strangerOwns) std::fprintf(stderr, "note: a library of another user was not tried (chown needs root)\n");
}

TEST_F(PluginCli, RefusesWhatIsNotAPluginOfTheProgramFolder) {
    fs::create_directories(dir + "elsewhere");
    fs::copy_file(TARVEX_TEST_PLUGIN, dir + "elsewhere/libtestplugin.so");
    // The first is the very library that works above, only outside the program folder; the second
    // names a folder by way of ".."; the third does not exist.
    for (const std::string& bad : {dir + "elsewhere/libtestplugin.so", std::string("test/../test"),
                                  std::string("missing/libmissing.so")}) {
        SCOPED_TRACE(bad);
        const Result r = Run("plugin " + bad + " --seconds 0.2");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is not a plug-in of"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Run("plugin test/libtestplugin.so --seconds 0").status, 2);
    // The picture never replaces the plug-in (nor anything but a .png).
    const std::string library = dir + "program/Plugins/test/libtestplugin.so";
    const auto before = Bytes(library);
    // Status 2 means that the name is refused as a command-line mistake, since it does not end in
    // .png.
    EXPECT_EQ(Run("plugin test/libtestplugin.so --seconds 0.2 --snapshot " + library).status, 2);
    EXPECT_EQ(Bytes(library), before);
    // Nor the preset it read, whatever its name.
    std::string preset(740, '\0');
    preset[0] = 'U';
    preset[1] = 'P';
    preset[4] = 2; // two channels
    std::ofstream(dir + "preset.png", std::ios::binary) << preset;
    const Result same = Run("plugin test/libtestplugin.so --seconds 0.2 --preset " + dir + "preset.png --snapshot " +
                            dir + "preset.png");
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("another file than the input"), std::string::npos) << same.err;
    // Still 740 bytes, so the preset was neither emptied nor replaced by a picture.
    EXPECT_EQ(Bytes(dir + "preset.png").size(), 740u);
    EXPECT_EQ(Run("plugin").status, 2);
}

#ifdef SPARKCHECK_PLUGIN
namespace {

// The ignition tester in the program folder, and a simulated four-cylinder
// engine at 3000 rpm on inputs 1 (secondary) and 2 (cylinder 1's pick-up).
void InstallSparkcheck(const std::string& dir) {
    // The ini file is taken from beside the built library and put next to the copy. The simulator
    // settings are rewritten here too, so this must run before the command that is to see them.
    const fs::path plugin = fs::path(SPARKCHECK_PLUGIN);
    fs::create_directories(dir + "program/Plugins/sparkcheck");
    fs::copy_file(plugin, dir + "program/Plugins/sparkcheck/libsparkcheck.so");
    fs::copy_file(plugin.parent_path() / "sparkcheck.ini", dir + "program/Plugins/sparkcheck/sparkcheck.ini");
    std::ofstream(dir + "sim.ini") << "[Simulator]\n"
                                      "In1_Signal=ignition\nIn1_Rpm=3000\nIn1_Polarity=-1\nIn1_HoldUs=20\n"
                                      "In1_FiringKvList=10,11,12,13\n"
                                      "In2_Signal=ignition\nIn2_Rpm=3000\nIn2_Polarity=-1\nIn2_HoldUs=20\n"
                                      "In2_Cylinder=1\n";
}

} // namespace

// What it reports is the engine's truth.
TEST_F(PluginCli, SparkcheckMeasuresTheSimulatedEngine) {
    InstallSparkcheck(dir);
    // Here the path starts with "Plugins/", while the tests above leave that part out; both
    // spellings lead to the same folder.
    const Result r = Run("plugin Plugins/sparkcheck/libsparkcheck.so --seconds 2 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(double(JsonInt(r.out, "rpm")), 3000.0, 30.0) << r.out;
    // In firing order 1-3-4-2, with the list's voltages in that order.
    const char* cylinders[] = {"1", "3", "4", "2"};
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(cylinders[k]);
        // The search goes on from the previous hit, so the cylinders must appear in firing order
        // and not merely somewhere in the report.
        at = r.out.find(std::string("\"cylinder\": \"") + cylinders[k] + "\"", at);
        ASSERT_NE(at, std::string::npos) << r.out;
        const size_t kv = r.out.find("\"firingKv\": ", at);
        ASSERT_NE(kv, std::string::npos);
        // The number starts 12 characters on, after the key, its quotes, the colon and a space.
        // For k = 2, cylinder 4, it must be 12 kV within 0.2 + 0.04 = 0.24.
        EXPECT_NEAR(std::atof(r.out.c_str() + kv + 12), 10.0 + k, 0.2 + 0.02 * k) << r.out;
    }
}

// Under German and Czech the simulator still reads 12.5 kV as 12.5, and the
// report still writes JSON numbers with a point.
TEST_F(PluginCli, SparkcheckReportsTheSameNumbersInEveryLocale) {
    InstallSparkcheck(dir);
    std::ofstream(dir + "sim.ini") << "[Simulator]\n"
                                      "In1_Signal=ignition\nIn1_Rpm=3000\nIn1_Polarity=-1\nIn1_HoldUs=20\n"
                                      "In1_FiringKv=12.5\n"
                                      "In2_Signal=ignition\nIn2_Rpm=3000\nIn2_Polarity=-1\nIn2_HoldUs=20\n"
                                      "In2_Cylinder=1\n";
    ASSERT_FALSE(tarvex::test::UserLocalePath().empty());
    for (const std::string& locale : {std::string("C"), tarvex::test::kUserLocales[0], tarvex::test::kUserLocales[1]}) {
        SCOPED_TRACE(locale);
        setenv("LC_ALL", locale.c_str(), 1);
        const Result r = Run("plugin Plugins/sparkcheck/libsparkcheck.so --seconds 1.5 --json");
        unsetenv("LC_ALL");
        ASSERT_EQ(r.status, 0) << r.err;
        int cylinders = 0;
        double sum = 0;
        for (size_t at = r.out.find("\"firingKv\": "); at != std::string::npos;
             at = r.out.find("\"firingKv\": ", at + 1)) {
            const char* first = r.out.c_str() + at + 12;
            double kv = 0;
            const auto [end, error] = std::from_chars(first, r.out.c_str() + r.out.size(), kv);
            ASSERT_EQ(error, std::errc()) << r.out;
            EXPECT_EQ(*end, ',') << "a JSON number, then the next key: " << r.out;
            EXPECT_EQ(end[1], ' ') << r.out;
            sum += kv;
            ++cylinders;
        }
        ASSERT_EQ(cylinders, 4) << r.out;
        // The cylinders spread around the configured voltage (12 when "12.5"
        // was read as 12).
        EXPECT_NEAR(sum / 4, 12.5, 0.1) << r.out;
    }
}

// The picture carries the overlay: the limit mask (dark green where it lies
// over the black plot) and the white cylinder labels and values; in Czech
// as in English.
TEST_F(PluginCli, SparkcheckDrawsItsOverlayInEitherLanguage) {
    InstallSparkcheck(dir);
    const std::string png = dir + "spark.png";
    // 0x405 is 1029 in hexadecimal, so the last two entries ask for the same language in both
    // notations. The expected texts need only be the beginning of the output.
    const std::pair<const char*, const char*> languages[] = {
        {"1033", "Ignition diagnostic"}, {"1029", "Diagnostika zapalov"}, {"0x405", "Diagnostika zapalov"}};
    for (const auto& [language, name] : languages) {
        SCOPED_TRACE(language);
        const Result r = Run(std::string("plugin Plugins/sparkcheck/libsparkcheck.so --seconds 1.5 --language ") +
                             language + " --snapshot " + png + " --width 600 --height 400");
        ASSERT_EQ(r.status, 0) << r.err;
        // rfind with position 0 can match only at the very start, so this tests that the output
        // begins with the name.
        EXPECT_EQ(r.out.rfind(name, 0), 0u) << "its name in that language: " << r.out;
        int w = 0, h = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(DecodeRgbPng(Bytes(png), w, h, pixels));
        size_t green = 0, white = 0;
        for (uint32_t p : pixels) {
            // Each comparison adds 1 when it holds. Only the exact colours count, so blended edge
            // pixels of the labels are left out.
            green += p == 0x008000u;
            white += p == 0xFFFFFFu;
        }
        EXPECT_GT(green, 500u);
        EXPECT_GT(white, 100u);
        // Removed so that the next language cannot pass with this picture.
        fs::remove(png);
    }
}
#endif
#endif
