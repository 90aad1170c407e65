#pragma once
// The page model shared by printing, the page preview and picture series:
// a recording (or its selection) is cut into pages of equal sample count,
// and each page is drawn by one renderer with QPainter on any paint device
// (a QImage for pictures and the preview, a QPdfWriter or QPrinter for print).
//
// How a dialog uses it:
//   1. On the user-interface thread, while acquisition is stopped:
//        PrintJob job;
//        job.source = PrintSourceFrom(scope, raw, rawLength, firstVisible, selStart, selEnd, gridCode);
//        job.channels = DefaultPrintSettings(scope, gridCode);   // the job's private copy
//        job.printZoom = ...; job.monochrome = ...; job.width = W; job.height = H;
//        job.background = 0xFFFFFF; job.selectionOnly = ...; job.printer = ...;
//        LayoutStatus s = LayoutPages(job);   // before any document or file is started
//      Empty: tell the user, start nothing. PageTooSmall: tell the user
//      (PageTooSmallText()), draw nothing.
//   2. For each page (or, in a preview, for the page shown, again after every
//      change of job.channels): PageRenderer r; r.Render(job, page, painter).
//      The painter's logical units must be the job's device units: pixels for
//      pictures and the preview, 0.1 mm for a printer or a PDF (see
//      SetTenthMillimetreUnits), with the origin at the printable rectangle.
// The job holds a snapshot of the settings: the scope may change meanwhile,
// and the recording's bytes (source.raw) must stay mapped until the job ends.
// A PageRenderer owns its sample buffer; renderers on different threads may
// draw pages of one const job at the same time.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QPagedPaintDevice;

namespace tarvex {

class CScopeWnd;

// The vertical settings of one channel for a job, changed only by the
// preview's print channel pop-up.
struct ChannelPrintSettings {
    int amplitudeIndex = 0; // analog 0..6, logic 0..3
    int position = 0;       // zero line, pixels from the plot top at print zoom 1; whole divisions
    uint32_t colour = 0;    // 0x00RRGGBB
};

// Everything a job reads from the scope object and the document, copied once.
struct PrintSource {
    const uint8_t* raw = nullptr; // the recording's packed bytes
    uint32_t rawLength = 0;
    int format = 1;
    uint32_t channelCount = 1;
    uint32_t sampleRate = 0;
    uint32_t gridCode = 45;   // the view's grid: dot spacing and pixels per division
    uint32_t zoom = 1;        // time points per pixel column (timeDivisor)
    bool averaging = true;    // columns as averages, else (min, max) pairs
    bool spectrumView = false;
    int spectrumOrder = 12;
    int64_t firstVisible = 0; // first visible time point (spectrum start)
    int64_t selectionStart = -1, selectionEnd = -1;
    std::array<bool, 8> on{};
    std::array<uint8_t, 8> input{};
    std::array<float, 8> stepMillivolts{};
    std::array<int16_t, 8> zeroOffset{};
    std::array<int32_t, 8> divider{};
    uint8_t invertMask = 0;
    std::array<std::string, 8> names;
};

PrintSource PrintSourceFrom(const CScopeWnd& scope, const uint8_t* raw, uint32_t rawLength, int64_t firstVisible,
                            int64_t selectionStart, int64_t selectionEnd, uint32_t gridCode);

// A position rounded to the nearest whole division (halves upward, a real
// floor for positions above the plot).
int RoundToDivision(int position, int pixelsPerDivision);
std::array<ChannelPrintSettings, 8> DefaultPrintSettings(const CScopeWnd& scope, uint32_t gridCode);

struct PrintJob {
    PrintSource source;
    std::array<ChannelPrintSettings, 8> channels{};
    int printZoom = 1;        // 1..4
    bool monochrome = false;  // traces and flags black, grid the complement of the background
    bool printer = false;     // grid pen 2 units wide (printers and PDF)
    int width = 0, height = 0; // W, H in device units
    uint32_t background = 0;  // 0x00RRGGBB
    bool selectionOnly = false;
    // Set when the user placed the lines (the preview's pop-up, keys or
    // arrangement): such a job is printed as it was shown, never fitted again.
    bool channelsEdited = false;
    QString fontFamily = QStringLiteral("Arial");
    bool antialiasText = true;

    // Set by LayoutPages.
    int64_t rangeStart = 0, rangeEnd = 0; // time points, or spectrum lines
    int64_t perPage = 0;                  // samples (or lines) per page
    int pages = 0;
    // Spectrum view: amplitudes of every line, channel after channel within
    // a line (lines x channelCount), and the values they were made with.
    std::vector<int16_t> spectrum;
    uint32_t spectrumLines = 0;
    uint32_t spectrumDivisor = 1;
    double spectrumScale = 1.0; // 2^order / points fetched
};

enum class LayoutStatus { Ok, Empty, PageTooSmall, NoMemory };

// Page geometry in device units.
struct PageGeometry {
    int sizeClass = 1; // 3 below 1600 units, 2 up to 2048, 1 beyond
    int division = 0;  // g = pixels per division x printZoom
    int dotStep = 0;
    int plotLeft = 48, plotTop = 0;
    int plotWidth = 0, plotHeight = 0;
    int headerFont = 0;
};
PageGeometry GeometryOf(const PrintJob& job);

// When a printed line would lie outside the plot (positions are those of the
// view, multiplied by the print zoom), places every printed line in a lane of
// its own over the plot, logic lines lowered to fit; true when it moved them.
bool FitChannelsToPage(PrintJob& job);

// Cuts the range into pages (fills rangeStart/End, perPage, pages; for the
// spectrum view also computes the spectrum) and, unless the user edited the
// lines, fits them to the page (FitChannelsToPage). Anything but Ok leaves
// pages 0.
LayoutStatus LayoutPages(PrintJob& job);

// The text the user is shown when a page cannot hold one division beside
// the margins.
QString PageTooSmallText();

// The header line of a page (61225 or 61279) and the channel texts (61227).
QString PageHeaderText(const PrintJob& job, int page);
QString ChannelHeaderText(const PrintJob& job, int channel);
// A text of the page's header and the box it is drawn in (device units);
// channel -1 for the page's time (or frequency).
struct PlacedText {
    QString text;
    QRect box;
    int channel = -1;
};
// The page's header texts as the renderer draws them below the plot.
std::vector<PlacedText> PageHeaderLayout(const PrintJob& job, int page);
// The time of one division on the page in seconds: ppd x zoom time points.
double SecondsPerDivision(const PrintJob& job);

// The largest page picture drawn in memory (about 16384 x 16384 pixels):
// beyond it pictures and the preview are refused before any allocation, as
// memory overcommitted could grant more and fail only when drawn into.
constexpr int64_t kMaxPageImageBytes = int64_t(1) << 30;
inline bool PageImageFits(int width, int height) {
    return width > 0 && height > 0 && int64_t(width) * int64_t(height) * 4 <= kMaxPageImageBytes;
}

// The margins of a page printed into a PDF file, from the window or from
// tarvex-cli alike, so that the same range gives the same pages in both.
constexpr double kPdfMarginMillimetres = 5.0;

// Makes the painter's logical unit 0.1 mm on a paged device whose painter
// starts at the printable rectangle; returns W and H of that rectangle in
// those units.
void SetTenthMillimetreUnits(QPainter& painter, const QPagedPaintDevice& device, int& width, int& height);

class PageRenderer {
public:
    PageRenderer();
    ~PageRenderer();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;
    // False when the sample buffer could not be allocated.
    bool Ready() const { return buffer_ != nullptr; }
    // Draws page `page` (0-based) of a laid-out job. False when the job has
    // no such page or the renderer is not ready.
    bool Render(const PrintJob& job, int page, QPainter& painter);

private:
    void DrawWaveform(const PrintJob& job, const PageGeometry& g, int page, QPainter& painter);
    void DrawSpectrum(const PrintJob& job, const PageGeometry& g, int page, QPainter& painter);
    std::unique_ptr<uint8_t[]> buffer_;
    // Background and grid of the last picture size drawn.
    struct GridKey {
        int width = 0, height = 0;
        uint32_t background = 0;
        QRgb grid = 0;
        int division = 0, dotStep = 0, plotTop = 0, plotWidth = 0, plotHeight = 0;
        bool operator==(const GridKey&) const = default;
    };
    GridKey gridKey_;
    QImage gridCache_;
};

// The spectrum of a job's source into `out` (lines x channels), from its
// own buffer; 0 lines when nothing could be read.
uint32_t ComputePrintSpectrum(const PrintSource& source, bool selectionOnly, std::vector<int16_t>& out,
                              uint32_t& divisor, double& scale);

} // namespace tarvex
