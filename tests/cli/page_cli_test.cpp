// tarvex-cli pictures and print through the real binary, on a short
// recording of the simulated instrument. Built when tarvex-cli has them.
#ifdef TARVEX_CLI_PAGE_COMMANDS
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"
#include "display/Jpeg.h"

namespace {

class PageCli : public FileCli {
protected:
    void SetUp() override {
        FileCli::SetUp();
        // 250000 points a second for 0.3 s: 75000 points.
        ASSERT_EQ(Run("record '" + dir + "rec.mwf' --channels 2 --seconds 0.3").status, 0);
    }
    std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' || std::string(e->d_name).find(".part") != std::string::npos)
                    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Runs with files limited to `kib` KiB, as on a disk that fills up
    // (writes fail with EFBIG instead of the process being stopped).
    int RunLimited(const std::string& args, int kib) {
        const std::string cmd = "trap '' XFSZ; ulimit -f " + std::to_string(kib * 2) + "; XDG_CACHE_HOME='" + dir +
                                "cache' " + TARVEX_CLI_PATH + " " + args + " >/dev/null 2>&1";
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    static int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }
};

TEST_F(PageCli, PicturesAreNumberedFromZeroAndDecodable) {
    ASSERT_EQ(mkdir((dir + "pics").c_str(), 0755), 0);
    // 1280 pixels: 1200 points a page; [1000, 4700) is 3700 points, 4 pictures.
    Result r = Run("pictures '" + dir + "rec.mwf' '" + dir + "pics/shot.bmp' --resolution 1280x960 --from 1000 --to 4700"
                   " --background white");
    ASSERT_EQ(r.status, 0) << r.err;
    // One path is printed for each picture: 3700 / 1200 is 3 full pages and a rest of 100 points,
    // which takes the fourth.
    EXPECT_EQ(Lines(r.out), 4);
    // The .bmp of the given name is replaced: the number and .jpg follow the bare "shot".
    const std::vector<std::string> expected{"shot0000.jpg", "shot0001.jpg", "shot0002.jpg", "shot0003.jpg"};
    EXPECT_EQ(Files(dir + "pics"), expected);
    EXPECT_NE(r.out.find(dir + "pics/shot0000.jpg\n"), std::string::npos);
    // The last picture holds only the remaining 100 points, yet it must have the full size asked
    // for.
    const std::vector<uint8_t> jpeg = Bytes(dir + "pics/shot0003.jpg");
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(tarvex::DecodeJpeg(jpeg.data(), jpeg.size(), px, w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    // JPEG is lossy, so white is tested as nearly 255 instead of exactly.
    EXPECT_GT(px[0] & 0xFF, 240u) << "white background";

    // The extension is dropped from the last part of the path only.
    ASSERT_EQ(mkdir((dir + "a.b").c_str(), 0755), 0);
    // The folder has a dot and the file name has none. Cutting at the last dot of the whole path
    // would turn "a.b/s" into "a" and write beside the folder.
    r = Run("pictures '" + dir + "rec.mwf' '" + dir + "a.b/s' --from 0 --to 100 --zoom 4");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(dir + "a.b"), std::vector<std::string>{"s0000.jpg"});
}

TEST_F(PageCli, AnExistingSeriesIsKeptUnlessOverwriteIsGiven) {
    const std::string args = "pictures '" + dir + "rec.mwf' '" + dir + "s' --resolution 1600x1200 --from 0 --to 3000";
    ASSERT_EQ(Run(args).status, 0);
    // With the first picture gone, only a later one stands in the way. The command must notice it
    // before writing anything; otherwise s0000.jpg would come back and the listing would differ
    // from first.
    ASSERT_EQ(unlink((dir + "s0000.jpg").c_str()), 0);
    // The listing is taken after the removal, so it is the state that the refused run has to
    // leave.
    const std::vector<std::string> first = Files(dir);
    std::ofstream(dir + "s0001.jpg", std::ios::trunc) << "mine";
    Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("s0001.jpg"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The 4 bytes are the text "mine"; a picture written over it would be far larger, as the
    // overwrite below checks.
    EXPECT_EQ(Bytes(dir + "s0001.jpg").size(), 4u) << "the user's file is untouched";
    EXPECT_EQ(Files(dir), first);

    r = Run(args + " --overwrite");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(Bytes(dir + "s0001.jpg").size(), 1000u);
}

// A shorter series over a longer one: the older series' further pictures go
// once the new one is complete, and nothing else of the folder (a folder, a
// link or a FIFO named like a picture stays).
TEST_F(PageCli, OverwriteRemovesTheOlderSeriesFurtherPictures) {
    ASSERT_EQ(mkdir((dir + "p").c_str(), 0755), 0);
    const std::string series = "pictures '" + dir + "rec.mwf' '" + dir + "p/s' --resolution 1280x960 ";
    ASSERT_EQ(Run(series + "--from 0 --to 6000").status, 0);
    ASSERT_EQ(Files(dir + "p").size(), 5u);
    const char* others[] = {"s12345.jpg", "s000a.jpg", "s0007.jpeg", "t0003.jpg", "s0009.jpg.txt", "S0008.jpg"};
    for (const char* name : others) std::ofstream(dir + "p/" + name) << "mine";
    ASSERT_EQ(mkdir((dir + "p/s0006.jpg").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir + "rec.mwf").c_str(), (dir + "p/s0010.jpg").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "p/s0011.jpg").c_str(), 0600), 0);
    // Without --overwrite the series is refused and nothing goes.
    EXPECT_EQ(Run(series + "--from 0 --to 100").status, 1);
    EXPECT_EQ(Files(dir + "p").size(), 14u);
    // A failed series removes nothing.
    const int failed = RunLimited(series + "--from 0 --to 2500 --overwrite", 20);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(Files(dir + "p").size(), 14u);

    const Result r = Run(series + "--from 0 --to 100 --overwrite");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> kept{"s0000.jpg", "s0006.jpg", "s0010.jpg", "s0011.jpg"};
    kept.insert(kept.end(), std::begin(others), std::end(others));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Files(dir + "p"), kept);
}

TEST_F(PageCli, FailuresLeaveNoPartialFiles) {
    // A missing folder, and a "folder" that is a file.
    for (const std::string& prefix : {dir + "missing/s", dir + "rec.mwf/s"}) {
        Result r = Run("pictures '" + dir + "rec.mwf' '" + prefix + "' --from 0 --to 3000");
        EXPECT_EQ(r.status, 1) << prefix;
        EXPECT_NE(r.err.find("Failure to save the image."), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        r = Run("print '" + dir + "rec.mwf' '" + prefix + ".pdf'");
        EXPECT_EQ(r.status, 1) << prefix;
        EXPECT_NE(r.err.find("Failure to print the document."), std::string::npos) << r.err;
    }
    // A disk that fills up: the series stops with the pictures written
    // before, the document leaves nothing.
    ASSERT_EQ(mkdir((dir + "full").c_str(), 0755), 0);
    // No picture count is checked, because how many fit under the limit depends on their
    // compressed size; only the exit status and the kind of files left are fixed.
    EXPECT_EQ(RunLimited("pictures '" + dir + "rec.mwf' '" + dir + "full/s' --from 0 --to 9000", 100), 1);
    EXPECT_EQ(RunLimited("print '" + dir + "rec.mwf' '" + dir + "full/p.pdf'", 100), 1);
    for (const std::string& name : Files(dir + "full")) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        EXPECT_EQ(name.find(".pdf"), std::string::npos) << name;
    }
    // Root may write into a folder in spite of its mode 0555, so the case means something only for
    // an ordinary user.
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir((dir + "ro").c_str(), 0555), 0);
        EXPECT_EQ(Run("pictures '" + dir + "rec.mwf' '" + dir + "ro/s' --from 0 --to 100").status, 1);
        EXPECT_EQ(Run("print '" + dir + "rec.mwf' '" + dir + "ro/p.pdf'").status, 1);
        EXPECT_TRUE(Files(dir + "ro").empty());
    }
    // An empty range starts nothing.
    Result r = Run("print '" + dir + "rec.mwf' '" + dir + "p.pdf' --from 500 --to 500");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    // The recording ends near 75000 points, so a start at 80000 lies past its end.
    r = Run("pictures '" + dir + "rec.mwf' '" + dir + "e' --from 80000");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Files(dir), (std::vector<std::string>{"cache", "full", "rec.mwf", "sim.ini", "stderr"}));
}

TEST_F(PageCli, TheOutputIsNeverTheInput) {
    const std::vector<uint8_t> before = Bytes(dir + "rec.mwf");
    Result r = Run("print '" + dir + "rec.mwf' '" + dir + "rec.mwf'");
    EXPECT_EQ(r.status, 1);
    // A picture name that leads to the input through a link.
    ASSERT_EQ(symlink((dir + "rec.mwf").c_str(), (dir + "x0001.jpg").c_str()), 0);
    // With --overwrite an existing picture is no reason to refuse, so the failure must come from
    // x0001.jpg leading to the input. The range is long enough to need that second picture, and
    // the empty output shows that no earlier one was reported.
    r = Run("pictures '" + dir + "rec.mwf' '" + dir + "x' --overwrite --from 0 --to 3000");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("x0001.jpg is the input"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Bytes(dir + "rec.mwf"), before);
}

TEST_F(PageCli, PdfHasOneLandscapeA4PagePerPrintedPage) {
    // The printable rectangle of A4 landscape with 5 mm margins: 2870 x 2000
    // units of 0.1 mm, 2800 points a page; [0, 5601) takes 3 pages.
    for (auto [to, pages] : {std::pair{5601, 3}, {5600, 2}, {100, 1}}) {
        const std::string out = dir + "p" + std::to_string(to) + ".pdf";
        Result r = Run("print '" + dir + "rec.mwf' '" + out + "' --from 0 --to " + std::to_string(to) + " --zoom 1");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> bytes = Bytes(out);
        const std::string pdf(bytes.begin(), bytes.end());
        std::smatch m;
        // The count is looked for in the page tree first, where [^>]* keeps the match inside one
        // dictionary; the second pattern accepts any /Count when the keys stand in another order.
        // Either search leaves the number in m[1].
        ASSERT_TRUE(std::regex_search(pdf, m, std::regex("/Type\\s*/Pages[^>]*/Count\\s+(\\d+)")) ||
                    std::regex_search(pdf, m, std::regex("/Count\\s+(\\d+)")));
        EXPECT_EQ(std::stoi(m[1]), pages) << to;
        ASSERT_TRUE(std::regex_search(pdf, m, std::regex("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)")));
        // A4 landscape is 297 x 210 mm; at 72 units an inch that is 841.9 x 595.3.
        EXPECT_NEAR(std::stod(m[1]), 841.9, 1.0);
        EXPECT_NEAR(std::stod(m[2]), 595.3, 1.0);
    }
    // The whole recording at x2: 1400 points a page, in monochrome as in colour.
    std::smatch m;
    const std::string info = Run("info '" + dir + "rec.mwf'").out;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("(\\d+) time points")));
    const long long points = std::stoll(m[1]);
    // Adding 1399 rounds the division up: 75000 points make 53 full pages and a rest, so 54.
    const std::string expected = ": " + std::to_string((points + 1399) / 1400) + " pages";
    for (const char* mono : {"", " --mono"}) {
        // Both passes write the same z.pdf, so the second also shows that print replaces an
        // earlier document without being asked to.
        Result r = Run("print '" + dir + "rec.mwf' '" + dir + "z.pdf' --zoom 2" + mono);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out << " for " << points << " points";
    }
}

} // namespace
#endif
