/*
 * Turns a wave file, or a range of it, into printed pages: numbered JPEG pictures or one PDF
 * document. Both commands parse the range, open the file, build a PrintJob and lay it out before
 * any output is created, since the layout settles the number of pages. PicturesMain then receives
 * encoded pictures one by one through a callback, while PrintMain draws each page through a PDF
 * writer into a file descriptor. Output goes through OutputFile, which gives a file its final name
 * only on Commit.
 */
#include "cli/qt/PageCommands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QIODevice>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/CliSupport.h"
#include "acquisition/TimeText.h"
#include "display/Jpeg.h"
#include "platform/OutputFile.h"
#include "output/PageModel.h"
#include "output/PictureSeries.h"
#include "storage/WaveDocument.h"

namespace tarvex::cli {

namespace {

// --from / --to / --zoom shared by both commands.
struct RangeOptions {
    // Empty means the option was not given, which differs from 0: one bound alone already makes a
    // range.
    std::optional<long long> from, to;
    int zoom = 1;
};

// On failure puts the exit code in rc and returns false, through the comma expressions below; on
// success rc is left as it was. Each bound is checked by itself, from 0 to the largest signed
// 32-bit value.
bool ParseRange(Args& args, const char* command, RangeOptions& r, int& rc) {
    auto from = args.Value("--from");
    auto to = args.Value("--to");
    auto zoom = args.Value("--zoom");
    long long v;
    if (from) {
        if (!ParseInt(*from, v) || v < 0 || v > 0x7FFFFFFF) return rc = Usage(command, "--from takes a time point"), false;
        r.from = v;
    }
    if (to) {
        if (!ParseInt(*to, v) || v < 0 || v > 0x7FFFFFFF) return rc = Usage(command, "--to takes a time point"), false;
        r.to = v;
    }
    if (zoom) {
        if (!ParseInt(*zoom, v) || v < 1 || v > 4) return rc = Usage(command, "--zoom takes 1, 2, 3 or 4"), false;
        r.zoom = int(v);
    }
    return true;
}

// Call it after every option has been asked for, because what is left over counts as unknown.
// Parse errors come first, then unknown options, then the count of files.
bool Positionals(Args& args, const char* command, std::vector<std::string>& out, int& rc) {
    if (args.error) return rc = Usage(command, args.errorText), false;
    if (!args.Unused().empty()) return rc = Usage(command, "unknown option " + args.Unused().front()), false;
    out = args.Positional();
    if (out.size() != 2) return rc = Usage(command, "needs an input file and an output"), false;
    return true;
}

// The job over the open document: the whole recording, or [from, to).
PrintJob MakeJob(const FileEngine& e, const RangeOptions& r, int width, int height) {
    const uint32_t grid = 45;
    PrintJob job;
    // Time points per channel, worked out from the data size, the sample format and the channel
    // count; it is the end of the range when --to is missing.
    const int64_t points = int64_t(TimePointsFromBytes(e.doc.dataSize, e.doc.Header().SampleFormat(),
                                                       e.doc.Header().ChannelCount()));
    const bool ranged = r.from || r.to;
    // A missing bound is filled in: over 10000 points, --from 500 gives [500, 10000) and --to 300
    // gives [0, 300). With neither, both are -1 and the whole recording is taken.
    job.source = PrintSourceFrom(e.scope, e.doc.dataArea, e.doc.dataSize, 0, ranged ? r.from.value_or(0) : -1,
                                 ranged ? r.to.value_or(points) : -1, grid);
    job.source.spectrumView = false;
    job.channels = DefaultPrintSettings(e.scope, grid);
    job.selectionOnly = ranged;
    job.printZoom = r.zoom;
    job.width = width;
    job.height = height;
    return job;
}

// Layout before anything is written; false (with the user told) when there
// is nothing to draw.
bool Layout(const char* command, PrintJob& job, int& rc) {
    // The callers read job.pages only after this has returned true. Every other status prints its
    // own message and leaves through the shared rc = 1.
    switch (LayoutPages(job)) {
    case LayoutStatus::Ok:
        return true;
    case LayoutStatus::Empty:
        std::fprintf(stderr, "tarvex-cli %s: the range holds no time points: nothing was written\n", command);
        break;
    case LayoutStatus::PageTooSmall:
        std::fprintf(stderr, "tarvex-cli %s: %s\n", command, PageTooSmallText().toStdString().c_str());
        break;
    case LayoutStatus::NoMemory:
        std::fprintf(stderr, "%s\n", LoadText(IDS_NOT_ENOUGH_RESOURCES).c_str());
        break;
    }
    rc = 1;
    return false;
}

// write() may take only part of the data, so the loop goes on from where it stopped: of 100000
// bytes, 65536 may go first and 34464 next. An empty buffer succeeds without a call.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, yet the caller takes its reason from there, so one is
            // supplied.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// The document's bytes straight into a file descriptor, remembering the
// first failure (the PDF writer does not report one).
class FdDevice : public QIODevice {
public:
    // Borrows the descriptor: the device does not close it, and it must stay open as long as the
    // device is written to.
    explicit FdDevice(int fd) : fd_(fd) {}
    // A sequential device is never asked to seek, which suits a pipe on standard output.
    bool isSequential() const override { return true; }
    // 0 until a write fails, then the errno value of that first failure.
    int Error() const { return error_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // After a failure everything further is refused, so the first cause is kept and no bytes
        // land behind a gap.
        if (error_) return -1;
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size_t(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Zero bytes written leaves errno unset, so ENOSPC stands in and Error() cannot
                // read as success.
                error_ = n == 0 ? ENOSPC : errno;
                return -1;
            }
            done += n;
        }
        return size;
    }

private:
    int fd_;
    int error_ = 0;
};

const char* kPicturesHelp =
    "usage: tarvex-cli pictures FILE PREFIX [options]\n"
    "Saves a wave file (or a range of it) as a series of JPEG pictures, one printed\n"
    "page each, named PREFIX0000.jpg, PREFIX0001.jpg, ... (an extension of PREFIX is\n"
    "dropped). Prints the name of every picture written.\n"
    "\n"
    "  --resolution WxH     1280x960, 1600x1200 or 2048x1536 (default)\n"
    "  --background C       black (default) or white\n"
    "  --from P --to P      only the time points [P, P)\n"
    "  --zoom Z             magnification 1..4 (default 1)\n"
    "  --overwrite          replace the pictures of an existing series\n"
    "  --help               this text\n";

const char* kPrintHelp =
    "usage: tarvex-cli print FILE OUT.pdf [options]\n"
    "Prints a wave file (or a range of it) into a landscape A4 PDF document, one page\n"
    "per printed page. OUT.pdf - writes the document to standard output.\n"
    "\n"
    "  --from P --to P      only the time points [P, P)\n"
    "  --zoom Z             magnification 1..4 (default 1)\n"
    "  --mono               as on a printer of two colours: everything black on white\n"
    "  --help               this text\n";

// After a series of `pages` pictures written over an older one: removes the
// older series' further pictures (the prefix, four digits, ".jpg"), which
// would look like part of the new series. False, with the reason, when one
// stays.
bool RemoveFurtherPictures(const char* command, const std::string& prefix, int pages) {
    // Splits the prefix after its last slash: "out/run" gives the folder "out/" and the base
    // "run", while a plain "run" is looked for in "./".
    const size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : prefix.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return true;
    // Names are collected first and removed once the folder is closed, because deleting entries
    // while readdir walks them can disturb the walk.
    std::vector<std::string> further;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The 8 is four digits plus ".jpg": for the base "run", "run0012.jpg" has 3 + 8 = 11
        // characters. The exact length keeps out longer names that merely start alike.
        if (name.size() != base.size() + 8 || name.compare(0, base.size(), base) != 0 ||
            name.compare(name.size() - 4, 4, ".jpg") != 0)
            continue;
        int index = 0;
        bool digits = true;
        for (size_t i = base.size(); i < base.size() + 4; ++i) {
            digits = digits && name[i] >= '0' && name[i] <= '9';
            // Also computed for characters that are no digits; the result counts only while
            // `digits` is still true.
            index = index * 10 + (name[i] - '0');
        }
        // Pictures are numbered from 0, so a new series of 12 fills 0000 to 0011, and
        // "run0012.jpg" is the first to go.
        if (digits && index >= pages) further.push_back(folder + name);
    }
    closedir(dir);
    bool ok = true;
    for (const std::string& path : further) {
        struct stat st;
        // The series' pictures are regular files; a folder, a link or a
        // FIFO of that name is something else of the user's.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // One file that cannot be removed is reported and the others are still tried; the false
        // result comes at the end.
        if (unlink(path.c_str()) != 0) {
            std::fprintf(stderr, "tarvex-cli %s: %s of the older series stays: %s\n", command, path.c_str(),
                         ErrorText(errno).c_str());
            ok = false;
        }
    }
    return ok;
}

} // namespace

// Checks options, layout and every output name before the first picture is written. Returns 0 only
// when the series is complete and, with --overwrite, no further picture of an older one had to
// stay.
int PicturesMain(int argc, char** argv, int first) {
    const char* command = "pictures";
    Args args(argc, argv, first);
    if (HelpAsked(args, kPicturesHelp)) return 0;
    auto resolution = args.Value("--resolution");
    auto background = args.Value("--background");
    const bool overwrite = args.Flag("--overwrite");
    RangeOptions range;
    int rc;
    if (!ParseRange(args, command, range, rc)) return rc;
    std::vector<std::string> files;
    if (!Positionals(args, command, files, rc)) return rc;
    int width = 2048, height = 1536;
    if (resolution) {
        if (*resolution == "1280x960") width = 1280, height = 960;
        else if (*resolution == "1600x1200") width = 1600, height = 1200;
        else if (*resolution != "2048x1536") return Usage(command, "--resolution takes 1280x960, 1600x1200 or 2048x1536");
    }
    // Black is 0 and white 0xFFFFFF; naming the default outright is accepted and changes nothing.
    uint32_t fill = 0;
    if (background) {
        if (*background == "white") fill = 0xFFFFFF;
        else if (*background != "black") return Usage(command, "--background takes black or white");
    }

    FileEngine e;
    if (!e.Open(files[0])) return 1;
    PrintJob job = MakeJob(e, range, width, height);
    job.background = fill;
    if (!Layout(command, job, rc)) return rc;

    const std::string prefix = SeriesPrefix(files[1]);
    // All names are tried before anything is rendered, so a clash at the last page does not leave
    // half a series behind.
    for (int i = 0; i < job.pages; ++i) {
        const std::string name = PictureName(prefix, i);
        // Tested apart from --overwrite, which does not allow the recording itself to be replaced.
        if (SameFile(files[0], name)) {
            std::fprintf(stderr, "tarvex-cli %s: %s is the input file\n", command, name.c_str());
            return 1;
        }
        if (!overwrite && access(name.c_str(), F_OK) == 0) {
            std::fprintf(stderr, "tarvex-cli %s: %s exists (--overwrite replaces the series)\n", command,
                         name.c_str());
            return 1;
        }
    }

    // Rendered and encoded on two threads; written here in order.
    int error = 0;
    // Filled in by the callback below just before it returns false, and read in the Stopped case.
    std::string failed;
    TerminalProgress progress("tarvex-cli pictures", "pictures", 1);
    const SeriesStatus status = RenderPictureSeries(job, 0, job.pages, 75, [&](int i, std::vector<uint8_t>& jpeg) {
        const std::string name = PictureName(prefix, i);
        OutputFile out;
        // The steps run in this order and stop at the first that fails. errno is saved at once,
        // before other calls can change it.
        if (!out.Create(name) || !WriteAll(out.Fd(), jpeg) || !out.Commit()) {
            error = errno;
            // Names the path the failure belongs to if OutputFile recorded one, otherwise the
            // picture itself.
            failed = out.ErrorPath().empty() ? name : out.ErrorPath();
            return false;
        }
        progress.End(); // the names and the progress may share a terminal
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
        // i counts from 0, so after the first of five pictures this shows 1 of 5.
        progress.Update(uint64_t(i + 1), uint64_t(job.pages));
        return true;
    });
    progress.End();
    switch (status) {
    // A picture of the older series that cannot be removed makes the exit code 1, although the new
    // series is complete.
    case SeriesStatus::Done:
        // Only once the new series is complete.
        if (overwrite && !RemoveFurtherPictures(command, prefix, job.pages)) return 1;
        return 0;
    case SeriesStatus::NoResources:
        std::fprintf(stderr, "%s\n", LoadText(IDS_NOT_ENOUGH_RESOURCES).c_str());
        return 1;
    case SeriesStatus::RenderFailed:
        std::fprintf(stderr, "%s\n", LoadText(IDS_IMAGE_SAVE_FAILED).c_str());
        return 1;
    // The callback gave up. EIO fills in when the failed step left no errno, so the message has a
    // reason to show.
    case SeriesStatus::Stopped:
        std::fprintf(stderr, "%s\ntarvex-cli %s: %s: %s\n", LoadText(IDS_IMAGE_SAVE_FAILED).c_str(), command,
                     failed.c_str(), ErrorText(error ? error : EIO).c_str());
        return 1;
    }
    return rc;
}

// Lays out the pages, then draws them one after another into a single document that is committed
// at the very end. A failure on the way discards the output and returns 1.
int PrintMain(int argc, char** argv, int first) {
    const char* command = "print";
    Args args(argc, argv, first);
    if (HelpAsked(args, kPrintHelp)) return 0;
    const bool mono = args.Flag("--mono");
    RangeOptions range;
    int rc;
    if (!ParseRange(args, command, range, rc)) return rc;
    std::vector<std::string> files;
    if (!Positionals(args, command, files, rc)) return rc;
    const std::string& out = files[1];
    if (!DistinctOutput(command, files[0], out)) return 1;

    FileEngine e;
    if (!e.Open(files[0])) return 1;
    // Landscape A4; the pages are laid out in its printable rectangle.
    const double m = kPdfMarginMillimetres;
    // The same layout object gives the printable rectangle here and is later set on the writer, so
    // job and document agree on the page size.
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(m, m, m, m),
                             QPageLayout::Millimeter);
    const QRectF printable = layout.paintRect(QPageLayout::Millimeter);
    // Sizes are in tenths of a millimetre, rounded to the nearest: a printable area of 277 by 190
    // mm becomes 2770 by 1900. The painter is set to the same unit below.
    PrintJob job = MakeJob(e, range, int(printable.width() * 10 + 0.5), int(printable.height() * 10 + 0.5));
    job.background = 0xFFFFFF;
    job.monochrome = mono;
    job.printer = true;
    if (!Layout(command, job, rc)) return rc;
    PageRenderer renderer;
    // Tested before the output is created, so a lack of resources leaves the target untouched.
    if (!renderer.Ready()) {
        std::fprintf(stderr, "%s\n", LoadText(IDS_NOT_ENOUGH_RESOURCES).c_str());
        return 1;
    }

    // Written under a temporary name, renamed when every page is in.
    OutputFile file;
    // Discards the output first, so no partial document remains, then prints the text for `id`
    // with the reason. The error is passed by value, so the clean-up cannot overwrite an errno
    // given here; 0 becomes EIO.
    auto fail = [&](unsigned id, int error) {
        file.Discard();
        std::fprintf(stderr, "%s\ntarvex-cli %s: %s\n", LoadText(id).c_str(), command,
                     OutputErrorText(file, out, error ? error : EIO).c_str());
        return 1;
    };
    // "-" writes the document to standard output.
    if (!file.Create(out, OutputFile::Dash::IsStdout)) return fail(IDS_PRINT_DOCUMENT_FAILED, errno);
    bool pagesOk = true;
    // Made only after Create has succeeded, as it takes the descriptor from the file.
    FdDevice device(file.Fd());
    if (!device.open(QIODevice::WriteOnly)) return fail(IDS_PRINT_DOCUMENT_FAILED, EIO);
    {
        // The block ends the life of painter and writer before the device's state is judged and
        // the file committed.
        QPdfWriter writer(&device);
        writer.setTitle(QStringLiteral("Oscilloscope"));
        writer.setCreator(QStringLiteral("Tarvex"));
        writer.setPageLayout(layout);
        QPainter painter;
        if (!painter.begin(&writer)) return fail(IDS_PRINT_DOCUMENT_FAILED, device.Error());
        int w, h;
        // Makes one painter unit a tenth of a millimetre, as the layout assumed.
        SetTenthMillimetreUnits(painter, writer, w, h);
        // Stops at the first failed write too, instead of rendering pages that can no longer be
        // stored.
        for (int page = 0; page < job.pages && pagesOk && !device.Error(); ++page) {
            // The writer starts with its first page already open, so a document of 3 pages needs 2
            // calls.
            if (page > 0 && !writer.newPage()) {
                pagesOk = false;
                break;
            }
            renderer.Render(job, page, painter);
        }
        // Ending the painter writes the closing part of the PDF, so a full disk may show up only
        // here; the device error is therefore checked after it.
        painter.end();
    }
    if (!pagesOk) return fail(IDS_PRINT_PAGE_FAILED, device.Error());
    if (device.Error()) return fail(IDS_PRINT_DOCUMENT_FAILED, device.Error());
    // Last of all, when every page is drawn and every byte was accepted.
    if (!file.Commit()) return fail(IDS_PRINT_DOCUMENT_FAILED, errno);
    // Standard output holds the document itself in this case, so the page count must go to stderr.
    if (out == "-")
        std::fprintf(stderr, "%d pages\n", job.pages);
    else
        std::printf("%s: %d pages\n", out.c_str(), job.pages);
    return 0;
}

} // namespace tarvex::cli
