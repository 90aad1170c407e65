// tarvex-cli render through the real binary: a short recording of the
// simulated instrument drawn as PNG and JPEG pictures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/FileCliFixture.h"
#include "platform/Settings.h"
#include "storage/WaveDocument.h"
#include "display/Jpeg.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Pixels 0xRRGGBB of a PNG as the writer makes it: 24-bit RGB, one IDAT
// chunk, filter 0 on every row.
bool ReadRgbPng(const std::vector<uint8_t>& png, int& w, int& h, std::vector<uint32_t>& px) {
    // The 8-byte signature and the 25-byte header chunk make 33 bytes, so the width at 16, the
    // height at 20, the bit depth at 24 and the colour type at 25 can be read without further
    // checks.
    if (png.size() < 33) return false;
    w = int(BigEndian32(png.data() + 16));
    h = int(BigEndian32(png.data() + 20));
    if (png[24] != 8 || png[25] != 2) return false;
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t len = BigEndian32(png.data() + at);
        if (std::string(reinterpret_cast<const char*>(png.data() + at + 4), 4) == "IDAT") {
            // Each row unpacks to one filter byte and three bytes a pixel: 320 x 200 gives 200 x
            // 961 = 192200 bytes. A stream that unpacks to another size is refused, so the data
            // has to agree with w and h.
            std::vector<uint8_t> raw(size_t(h) * (1 + 3 * size_t(w)));
            uLongf size = uLongf(raw.size());
            if (uncompress(raw.data(), &size, png.data() + at + 8, len) != Z_OK || size != raw.size()) return false;
            px.resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = raw.data() + size_t(y) * (1 + 3 * size_t(w)) + 1;
                for (int x = 0; x < w; ++x)
                    px[size_t(y) * w + x] = uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
            }
            return true;
        }
        // Steps over length, type and checksum, 12 bytes in all, besides the chunk's data.
        at += 12 + len;
    }
    return false;
}

// Pixels of the plot in channel 1's default colour, pure yellow; `lossy`
// takes any clearly yellow pixel (a JPEG blurs one-pixel lines).
int GreenPixels(const std::vector<uint32_t>& px, int w, bool lossy) {
    int count = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        // The index modulo the width is the column; the first 24 columns lie left of the plot and
        // are not counted.
        if (int(i % size_t(w)) < 24) continue;
        const int r = (px[i] >> 16) & 0xFF, g = (px[i] >> 8) & 0xFF, b = px[i] & 0xFF;
        // The lossy test wants red and green both at 100 or more and at least 60 above blue, so
        // grey and white, where the three are equal, do not count however bright they are.
        count += lossy ? r >= 100 && g >= 100 && r >= b + 60 && g >= b + 60 : r == 255 && g == 255 && b == 0;
    }
    return count;
}

using RenderCli = FileCli;

} // namespace

TEST_F(RenderCli, PngAndJpegOfARecording) {
    ASSERT_EQ(Run("record '" + dir + "rec.mwf' --channels 2 --step 4 --seconds 0.3").status, 0);

    Result png = Run("render '" + dir + "rec.mwf' '" + dir + "a.png' --from 100 --zoom 10 --width 320 --height 200");
    ASSERT_EQ(png.status, 0) << png.err;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(ReadRgbPng(Bytes(dir + "a.png"), w, h, px));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_GT(GreenPixels(px, w, false), 200) << "the traces in the channel colour";
    EXPECT_EQ(px[0] & 0xFFFFFF, 0u) << "black background";

    // Without --width and --height the picture gets the default size, checked below as 1024 x 600.
    // Decoding it replaces w and h.
    Result jpg = Run("render '" + dir + "rec.mwf' '" + dir + "a.jpg' --zoom 1 --averaging off");
    ASSERT_EQ(jpg.status, 0) << jpg.err;
    const std::vector<uint8_t> bytes = Bytes(dir + "a.jpg");
    std::vector<uint32_t> jpx;
    ASSERT_TRUE(tarvex::DecodeJpeg(bytes.data(), bytes.size(), jpx, w, h));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 600);
    EXPECT_GT(GreenPixels(jpx, w, true), 200);

    Result spectrum = Run("render '" + dir + "rec.mwf' '" + dir + "s.png' --zoom 1 --spectrum");
    EXPECT_EQ(spectrum.status, 0) << spectrum.err;

    // --legend adds the view's read-outs: the time per division at the top
    // right, volts per division beside the tags; the traces stay.
    Result legend = Run("render '" + dir + "rec.mwf' '" + dir + "l.png' --from 100 --zoom 10 --width 320 --height 200"
                        " --legend");
    ASSERT_EQ(legend.status, 0) << legend.err;
    std::vector<uint32_t> lpx;
    ASSERT_TRUE(ReadRgbPng(Bytes(dir + "l.png"), w, h, lpx));
    // Both pictures have the same start, zoom and size, so one index addresses the same pixel in
    // each, and a difference comes from the legend.
    ASSERT_TRUE(ReadRgbPng(Bytes(dir + "a.png"), w, h, px));
    int topRight = 0, besideTags = 0;
    for (int y = 0; y < h - 24; ++y)
        for (int x = 24; x < w; ++x) {
            if (lpx[size_t(y) * w + x] == px[size_t(y) * w + x]) continue;
            if (y < 16 && x >= w - 200) ++topRight;
            if (x < 24 + 90) ++besideTags;
        }
    EXPECT_GT(topRight, 10) << "time per division";
    EXPECT_GT(besideTags, 10) << "volts per division";
}

// A logic recording whose stored positions do not fit the picture is drawn
// with a lane for every line, as the window shows it: every line's tag and
// trace lies on the picture.
TEST_F(RenderCli, LogicLinesGetLanesOfTheirOwn) {
    ASSERT_EQ(Run("record '" + dir + "logic.mwf' --digital 8 --seconds 0.3").status, 0);
    Result r = Run("render '" + dir + "logic.mwf' '" + dir + "l.png' --from 0 --zoom 1 --width 800 --height 600");
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(ReadRgbPng(Bytes(dir + "l.png"), w, h, px));
    // The tags left of the plot, one colour each, and the traces of those
    // colours in the plot.
    std::map<uint32_t, int> tags;
    for (int y = 0; y < h - 24; ++y)
        for (int x = 0; x < 20; ++x)
            if (px[size_t(y) * w + x] != 0) tags[px[size_t(y) * w + x]] = 0;
    for (int y = 0; y < h - 24; ++y)
        for (int x = 40; x < w; ++x)
            if (auto t = tags.find(px[size_t(y) * w + x]); t != tags.end()) ++t->second;
    int traced = 0;
    for (const auto& [colour, pixels] : tags) traced += pixels > 200;
    EXPECT_GE(traced, 8) << "lines whose tag and trace are on the picture";
}

TEST_F(RenderCli, BookmarksOfTheFileAreDrawn) {
    ASSERT_EQ(Run("record '" + dir + "rec.mwf' --channels 1 --step 4 --seconds 0.3").status, 0);
    {
        // The bookmark is put in through the document class, in this process. The inner block ends
        // the document and its window before the program opens the same file.
        tarvex::MemorySettingsStore profile;
        tarvex::cli::CliDocumentUi ui;
        tarvex::CScopeWnd scope(&profile, nullptr);
        tarvex::CWaveDocument doc(scope, ui);
        ASSERT_TRUE(doc.OpenWaveFile(dir + "rec.mwf"));
        doc.bookmarks = {{130, "here"}};
        ASSERT_TRUE(doc.WriteBackChanges());
        doc.CloseWaveFile(-1); // keep the file whole
    }
    ASSERT_EQ(Run("render '" + dir + "rec.mwf' '" + dir + "b.png' --from 100 --zoom 10 --width 320 --height 200")
                  .status,
              0);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(ReadRgbPng(Bytes(dir + "b.png"), w, h, px));
    // Point 130 at 10 points a column from 100: plot column (5 + 30) / 10 = 3.
    auto cyanRows = [&](int x) {
        int n = 0;
        for (int y = 0; y < h - 24; ++y) n += px[size_t(y) * w + x] == 0x00FFFF;
        return n;
    };
    // The line has to fill more than 88 of the 176 plot rows, so a few rows covered by something
    // else do not fail the test. The next column has to be free of it.
    EXPECT_GT(cyanRows(24 + 3), (h - 24) / 2);
    EXPECT_EQ(cyanRows(24 + 4), 0);

    // As the current bookmark it gets its flag and its comment, written in
    // the bookmark colour right of the flag (from column 3 + 31) in the
    // bottom strip.
    ASSERT_EQ(Run("render '" + dir + "rec.mwf' '" + dir + "c.png' --from 100 --zoom 10 --width 320 --height 200"
                  " --bookmark 1")
                  .status,
              0);
    ASSERT_TRUE(ReadRgbPng(Bytes(dir + "c.png"), w, h, px));
    int comment = 0;
    // A pixel counts when its green and blue, taken as one 16-bit number, exceed 0x8080 and its
    // red is below 0x60, so blended edges of cyan letters can pass as well as pure 0x00FFFF.
    for (int y = h - 24; y < h; ++y)
        for (int x = 3 + 31; x < w; ++x) comment += (px[size_t(y) * w + x] & 0x00FFFF) > 0x8080 && ((px[size_t(y) * w + x] >> 16) & 0xFF) < 0x60;
    EXPECT_GT(comment, 10) << "the comment's text";
    // Bookmarks are numbered from 1 and the file holds one, so number 2 makes the program fail.
    EXPECT_NE(Run("render '" + dir + "rec.mwf' '" + dir + "d.png' --zoom 10 --bookmark 2").status, 0);
}

TEST_F(RenderCli, Errors) {
    ASSERT_EQ(Run("record '" + dir + "rec.mwf' --channels 1 --seconds 0.2").status, 0);
    const std::string file = "'" + dir + "rec.mwf' ";
    // Status 2 goes with a command line that is refused, such as a bad or missing zoom, an unknown
    // picture type or a width of 10. Status 1 goes with a well-formed command that fails at its
    // work: a start beyond the recording, a missing recording or a directory that does not exist.
    const std::pair<std::string, int> cases[] = {
        {file + "'" + dir + "a.png' --zoom 3", 2},
        {file + "'" + dir + "a.png'", 2},
        {file + "'" + dir + "a.bmp' --zoom 1", 2},
        {file + "'" + dir + "a.png' --zoom 1 --width 10", 2},
        {file + "'" + dir + "a.png' --zoom 1 --averaging maybe", 2},
        {file + "'" + dir + "a.png' --zoom 1 --from 2000000000", 1},
        {"'" + dir + "missing.mwf' '" + dir + "a.png' --zoom 1", 1},
        {file + "'" + dir + "no/such/dir/a.png' --zoom 1", 1},
    };
    for (const auto& [args, status] : cases) {
        const Result r = Run("render " + args);
        EXPECT_EQ(r.status, status) << args;
        EXPECT_FALSE(r.err.empty()) << args;
    }
    const Result help = Run("render --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--zoom"), std::string::npos);
}
