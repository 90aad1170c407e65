/*
 * Turns a recording into printable pages: it works out the geometry, splits the time range or
 * spectrum into pages, and paints grid, curves, channel flags and header. A PrintJob carries all
 * the state: PrintSourceFrom() copies the scope's settings into its source, LayoutPages() fills in
 * the range, the points on a page and the page count, and PageRenderer::Render() then paints one
 * page from it. Layout therefore has to come before rendering, and again after a change to the
 * job. GeometryOf() is computed afresh wherever it is needed, so header, flags and curves agree as
 * long as the job stays the same. Vertical positions are stored in screen pixels at print zoom 1
 * and multiplied by the zoom when used.
 */
#include "output/PageModel.h"

#include <QFont>
#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "acquisition/Decode.h"
#include "acquisition/ScopeWnd.h"
#include "acquisition/Spectrum.h"
#include "acquisition/TimeText.h"
#include "display/Render.h"
#include "platform/CpuInfo.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

// The header starts 33 units below the plot's height, at the plot's left.
constexpr int kHeaderGap = 33;
// The drawing code writes the same plot edge out as 48, so the two have to change together.
constexpr int kHeaderLeft = 48;

// Declared early because GeometryOf() needs the header's height to find out how much is left for
// the plot.
QString HeaderTextAt(const PrintJob& job, int64_t first);
int HeaderHeight(const PrintJob& job, int pixelSize);

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 50 gives -1 here,
// not 0. Positions above the plot's top thus fall into the division above instead of the first
// one. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

QColor ColourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

int LogicLines(const PrintSource& s) { return s.format == FORMAT_LOGIC4 ? 4 : 8; }

// The view flag alone is not enough: a format without a spectrum is printed as a waveform even
// while the flag is set.
bool Spectrum(const PrintSource& s) { return s.spectrumView && HasSpectrum(s.format); }

// Channels drawn on the page: the visible ones, and of a logic recording
// only those whose line the recording holds.
bool Printed(const PrintSource& s, int c) {
    // The range check stands first, so an index outside the recording's channels never reaches the
    // arrays. Callers can therefore loop over all eight.
    if (c < 0 || c >= int(std::clamp(s.channelCount, 1u, 8u)) || !s.on[size_t(c)]) return false;
    if (IsDigitalFormat(s.format)) return s.input[size_t(c)] < LogicLines(s);
    return true;
}

// Cuts the text at 511 bytes. The formats come from LoadText() at run time, so the compiler cannot
// compare them with the arguments; strings have to be passed as c_str().
std::string Printf(const std::string& format, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format.c_str(), args...);
    return buf;
}

// A value in its small, base or large unit ("ms"/"s", "Hz"/"kHz").
std::string ValueWithUnit(double v, const char* small, const char* base, const char* large) {
    // The decimals shrink as the value grows. 1500 with "Hz" and "kHz" gives "1.50 kHz", and
    // 0.0125 with "ms" and "s" gives "12.50 ms". A null unit switches its range off: without a
    // large unit, values from 1000 up are printed whole, with the fraction cut off.
    const double a = std::fabs(v);
    char buf[64];
    if (a >= 1000 && large) {
        std::snprintf(buf, sizeof buf, a >= 10000 ? "%.1f %s" : "%.2f %s", v * 0.001, large);
    } else if (a >= 1 || v == 0 || !small) {
        if (a >= 1000)
            std::snprintf(buf, sizeof buf, "%d %s", int(v), base);
        else
            std::snprintf(buf, sizeof buf, a >= 100 ? "%.1f %s" : a >= 10 ? "%.2f %s" : "%.3f %s", v, base);
    } else {
        std::snprintf(buf, sizeof buf, a >= 0.1 ? "%.1f %s" : a >= 0.001 ? "%.2f %s" : "%.3f %s", v * 1000, small);
    }
    return buf;
}

std::string Trimmed(double v, const char* unit) {
    std::string t = Printf(std::string("%.2f"), v);
    // Zeros are removed only when there is a decimal point, so the zeros of a whole number
    // survive. 2.50 becomes "2.5" and 2.00 becomes "2".
    if (t.find('.') != std::string::npos) {
        while (!t.empty() && t.back() == '0') t.pop_back();
        if (!t.empty() && t.back() == '.') t.pop_back();
    }
    return t + unit;
}

// m is in millivolts: 50 gives "50 mV", 500 gives "0.5V" and 2000000 gives "2kV".
std::string VoltageText(int64_t m) {
    const int64_t a = m < 0 ? -m : m;
    if (a < 100) return std::to_string(m) + " mV";
    if (a < 1000000) return Trimmed(double(m) * 0.001, "V");
    return Trimmed(double(m) * 0.000001, "kV");
}

// Zero lines this far from the plot lie off any page; positions beyond it
// are taken as this, so that the pixel arithmetic stays well inside int.
constexpr int64_t kFarPosition = int64_t(1) << 24;

int BaseLine(const PrintJob& job, const PageGeometry& g, int c) {
    const int64_t pos = std::clamp<int64_t>(job.channels[size_t(c)].position, -kFarPosition, kFarPosition);
    return int(g.division * FloorDiv(pos * job.printZoom + g.division / 2, g.division) + g.plotTop);
}

// The analog factor: device units per sample step.
double AnalogFactor(const PrintJob& job, const PageGeometry& g, int c) {
    // The index comes unchecked from the channel settings; the clamp keeps it inside the seven
    // entries used of the table.
    const int amp = std::clamp(job.channels[size_t(c)].amplitudeIndex, 0, 6);
    // A step's share of one division, in page units: a step of 10 against a table value of 500 and
    // a division of 100 gives 2. The input divider does not enter here, it changes the header text
    // alone.
    double k = double(job.source.stepMillivolts[size_t(c)]) * g.division / kAmplitudeTable[amp];
    if (job.source.invertMask & (1u << c)) k = -k;
    return k;
}

// Converting a double beyond int's range is undefined, so far points are pulled in; a million
// units is still well off the page.
int ClampY(double y) { return int(std::clamp(y, -1.0e6, 1.0e6)); }

// Grid: one-unit dots every dot step along the division lines.
void DrawGrid(const PrintJob& job, const PageGeometry& g, const QColor& gridColour, QPainter& painter) {
    // A step of 0 would keep the dot loops below from ever advancing.
    const int step = std::max(1, g.dotStep);
    if (job.printer) {
        // Dashed lines of one-unit dashes: a few operators a line in the document.
        QPen pen(gridColour, 2, Qt::CustomDashLine, Qt::FlatCap);
        // Dash lengths count in pen widths. With a pen of width 2, 0.5 gives a dash of one unit
        // and (step - 1) / 2 a gap of step - 1, so the dashes repeat every step units.
        pen.setDashPattern({0.5, (step - 1) / 2.0});
        painter.setPen(pen);
        QVector<QLine> lines;
        // The <= adds the closing line at the far edge. A division of 0 would never end this loop;
        // LayoutPages() leaves the job without pages in that case, and Render() then returns
        // early.
        for (int k = 0; k * g.division <= g.plotHeight; ++k)
            lines.append(QLine(48, g.plotTop + k * g.division, 48 + g.plotWidth, g.plotTop + k * g.division));
        for (int k = 0; k * g.division <= g.plotWidth; ++k)
            lines.append(QLine(49 + k * g.division, g.plotTop, 49 + k * g.division, g.plotTop + g.plotHeight));
        painter.drawLines(lines);
    } else {
        // Pen width 0 is a cosmetic pen: one device pixel whatever the painter's scale.
        painter.setPen(QPen(gridColour, 0));
        QPolygon dots;
        dots.reserve((g.plotHeight / g.division + 1) * (g.plotWidth / step + 1) +
                     (g.plotWidth / g.division + 1) * (g.plotHeight / step + 1));
        for (int k = 0; k * g.division <= g.plotHeight; ++k)
            for (int x = 48; x < 48 + g.plotWidth; x += step) dots.append(QPoint(x, g.plotTop + k * g.division));
        for (int k = 0; k * g.division <= g.plotWidth; ++k)
            for (int y = g.plotTop; y < g.plotTop + g.plotHeight; y += step)
                dots.append(QPoint(49 + k * g.division, y));
        painter.drawPoints(dots);
    }
}

} // namespace

// Takes a copy of the settings, so later changes in the scope do not reach a job already made. The
// samples are not copied: raw has to stay valid as long as the source is used.
PrintSource PrintSourceFrom(const CScopeWnd& scope, const uint8_t* raw, uint32_t rawLength, int64_t firstVisible,
                            int64_t selectionStart, int64_t selectionEnd, uint32_t gridCode) {
    PrintSource s;
    s.raw = raw;
    s.rawLength = rawLength;
    s.format = scope.sampleFormat.load();
    s.channelCount = std::clamp(scope.channelCount.load(), 1u, 8u);
    s.sampleRate = scope.sampleRate.load();
    s.gridCode = gridCode;
    // Later code divides by the zoom, so 0 is raised to 1 here.
    s.zoom = std::max(1u, scope.timeDivisor.load());
    s.averaging = scope.averaging.load() != 0;
    s.spectrumView = scope.timeView.load() == 0;
    s.spectrumOrder = std::clamp(int(scope.spectrumOrder.load()), 1, SPECTRUM_MAX_ORDER);
    s.firstVisible = firstVisible;
    s.selectionStart = selectionStart;
    s.selectionEnd = selectionEnd;
    s.invertMask = scope.invertMask.load();
    for (size_t c = 0; c < 8; ++c) {
        s.on[c] = scope.channelOn[c].load() != 0;
        s.input[c] = scope.channelInput[c].load();
        s.stepMillivolts[c] = scope.stepMillivolts[c].load();
        s.zeroOffset[c] = scope.zeroOffset[c].load();
        s.divider[c] = std::max(1, int(scope.inputDivider[c].load()));
        // A name may fill its whole array without a closing zero; strnlen stops at the array's
        // end.
        s.names[c] = TextFromFile(std::string_view(scope.channelName[c].data(),
                                                   strnlen(scope.channelName[c].data(), scope.channelName[c].size())));
    }
    return s;
}

// Rounds to the nearest division, halves upwards. With 50 pixels a division, 74 gives 50, 75 gives
// 100 and -30 gives -50. Without a valid division the position is returned unchanged.
int RoundToDivision(int position, int ppd) {
    if (ppd <= 0) return position;
    int64_t rounded = ppd * FloorDiv(int64_t(position) + ppd / 2, ppd);
    // The nearest division inside int's range.
    if (rounded > INT32_MAX) rounded -= ppd;
    // Near the limits the nearest division can lie outside int; one division back is inside again.
    if (rounded < INT32_MIN) rounded += ppd;
    return int(rounded);
}

std::array<ChannelPrintSettings, 8> DefaultPrintSettings(const CScopeWnd& scope, uint32_t gridCode) {
    std::array<ChannelPrintSettings, 8> out{};
    const int ppd = int(PixelsPerDivision(gridCode));
    for (size_t c = 0; c < 8; ++c) {
        // Taken over without a check; users clamp the index to 0..6 for analog channels or mask it
        // with 3 for logic ones.
        out[c].amplitudeIndex = scope.channelGain[c].load();
        out[c].position = RoundToDivision(scope.channelPosition[c].load(), ppd);
        out[c].colour = scope.palette[c] & 0x00FFFFFF;
    }
    return out;
}

PageGeometry GeometryOf(const PrintJob& job) {
    PageGeometry g;
    const int W = job.width, H = job.height;
    // The class divides margins and fonts for narrower pages: a width below 1600 gives a top
    // margin of 32 / 3 = 10 and a font of 16, up to 2048 it is 16 and 24, beyond that 32 and 48.
    g.sizeClass = W < 1600 ? 3 : W <= 2048 ? 2 : 1;
    const int s = g.sizeClass;
    g.division = int(PixelsPerDivision(job.source.gridCode)) * std::clamp(job.printZoom, 1, 4);
    g.dotStep = GridDotSpacing(job.source.gridCode);
    g.plotTop = 32 / s;
    g.headerFont = 48 / s;
    if (g.division > 0) {
        const int channels = int(std::clamp(job.source.channelCount, 1u, 8u));
        // The 64 units are the 48 left of the plot and 16 on its right. LayoutPages() subtracts
        // the same 64 when it counts the columns of a page.
        const int64_t across = int64_t(W) - 64;
        // Below the plot: the header's lines, at least the reserve of two
        // lines and one for every four channels.
        const int64_t down = std::min<int64_t>(int64_t(H) - 96 / s - (48 / s * channels) / 4,
                                               int64_t(H) - kHeaderGap - HeaderHeight(job, g.headerFont));
        // Only whole divisions are kept: 1000 units with a division of 150 give a plot of 900. A
        // page too small for one division gets 0, which LayoutPages() reports as PageTooSmall.
        g.plotWidth = across < g.division ? 0 : int(g.division * (across / g.division));
        g.plotHeight = down < g.division ? 0 : int(g.division * (down / g.division));
    }
    return g;
}

QString PageTooSmallText() {
    return QStringLiteral("The page is too small to hold one division of the grid beside the margins.");
}

// Returns true only when it has moved the channels. It is all or nothing: if one printed channel
// lies outside the plot, every printed channel gets a new place.
bool FitChannelsToPage(PrintJob& job) {
    const PageGeometry g = GeometryOf(job);
    const int z = std::clamp(job.printZoom, 1, 4);
    if (g.division <= 0 || g.plotHeight < g.division) return false;
    const PrintSource& s = job.source;
    const bool digital = IsDigitalFormat(s.format);
    std::vector<int> shown;
    for (int c = 0; c < int(std::clamp(s.channelCount, 1u, 8u)); ++c)
        if (Printed(s, c)) shown.push_back(c);
    if (shown.empty()) return false;
    // A logic line reaches from its base up by one to four divisions and has to fit whole; for an
    // analog channel only the zero line is tested.
    const auto inside = [&](int c) {
        const int base = BaseLine(job, g, c);
        const int top = digital ? base - g.division * ((job.channels[size_t(c)].amplitudeIndex & 3) + 1) : base;
        return top >= g.plotTop && base <= g.plotTop + g.plotHeight;
    };
    if (std::all_of(shown.begin(), shown.end(), inside)) return false;
    // Lanes of whole divisions over the plot, one a line: analog zero lines
    // in their lane's middle, logic lines (lowered when taller than their
    // lane less a division) standing in theirs.
    const int64_t ppd = g.division / z;
    // Eight divisions and two analog channels give lanes of four, with zero lines at divisions 2
    // and 6.
    const int64_t lane = std::max<int64_t>(g.plotHeight / g.division / int64_t(shown.size()), 1);
    for (size_t k = 0; k < shown.size(); ++k) {
        ChannelPrintSettings& settings = job.channels[size_t(shown[k])];
        int64_t baseDivision = int64_t(k) * lane + lane / 2;
        if (digital) {
            // Index i draws a line i + 1 divisions tall, so lane - 2 is the tallest that leaves
            // one division free. A lane of 4 allows index 2, three divisions.
            const int highest = int(std::clamp<int64_t>(lane - 2, 0, 3));
            settings.amplitudeIndex = std::min(settings.amplitudeIndex & 3, highest);
            const int64_t height = (settings.amplitudeIndex & 3) + 1;
            // The base is the line's lower edge. In a lane of 4, a height of 1 gives 1 + (3 + 1) /
            // 2 = 3, and a height of 3 gives 4; min() keeps the base from passing the lane's end.
            baseDivision = int64_t(k) * lane + std::min(lane, height + (lane - height + 1) / 2);
        }
        // Stored in pixels at zoom 1, since BaseLine() multiplies by the print zoom again.
        settings.position = int(baseDivision * ppd);
    }
    return true;
}

LayoutStatus LayoutPages(PrintJob& job) {
    // The results are cleared first, so after any failure the job has no pages and Render()
    // refuses it.
    job.pages = 0;
    job.perPage = 0;
    job.rangeStart = job.rangeEnd = 0;
    job.spectrum.clear();
    job.spectrumLines = 0;
    // Zoom and positions are limited before the geometry is taken; the painting code uses both as
    // they stand here.
    job.printZoom = std::clamp(job.printZoom, 1, 4);
    for (ChannelPrintSettings& c : job.channels)
        c.position = int(std::clamp<int64_t>(c.position, -kFarPosition, kFarPosition));
    const PageGeometry g = GeometryOf(job);
    if (g.division <= 0 || g.plotWidth < g.division || g.plotHeight < g.division) return LayoutStatus::PageTooSmall;
    if (!job.channelsEdited) FitChannelsToPage(job); // no printed line off the page
    const PrintSource& s = job.source;
    const int64_t ppd = PixelsPerDivision(s.gridCode);
    // Time points in one column. In a spectrum each line has a column of its own, so the branch
    // below sets it to 1.
    int64_t zoom = s.zoom;
    if (Spectrum(s)) {
        // The transform's buffers are large; running out of memory is reported as a status and
        // does not leave this function as an exception.
        try {
            job.spectrumLines = ComputePrintSpectrum(s, job.selectionOnly, job.spectrum, job.spectrumDivisor,
                                                     job.spectrumScale);
        } catch (const std::bad_alloc&) {
            return LayoutStatus::NoMemory;
        }
        if (job.spectrumLines == 0) return LayoutStatus::Empty;
        job.rangeStart = 0;
        job.rangeEnd = job.spectrumLines;
        zoom = 1;
    } else {
        if (!s.raw) return LayoutStatus::Empty;
        const int64_t total = int64_t(TimePointsFromBytes(s.rawLength, s.format, s.channelCount));
        int64_t a = 0, b = total;
        if (job.selectionOnly) {
            // A negative end means there is no selection. The ends may come in either order and
            // may lie beyond the recording, hence min, max and clamp.
            if (s.selectionStart < 0 || s.selectionEnd < 0) return LayoutStatus::Empty;
            a = std::clamp(std::min(s.selectionStart, s.selectionEnd), int64_t(0), total);
            b = std::clamp(std::max(s.selectionStart, s.selectionEnd), int64_t(0), total);
        }
        if (b <= a) return LayoutStatus::Empty;
        job.rangeStart = a;
        job.rangeEnd = b;
    }
    const int64_t range = job.rangeEnd - job.rangeStart;
    // The time points that fit across the page. A width of 1084 at print zoom 2 gives 1020 / 2 =
    // 510 columns, and with 4 points a column 2040 points.
    const int64_t full = int64_t((job.width - 64) / job.printZoom) * zoom;
    if (range < full) {
        job.perPage = range;
    } else {
        // Full pages hold whole divisions, so each following page starts on a grid line. With 50
        // columns a division and 4 points a column, a division is 200 points, and the 2040 are cut
        // to 2000.
        const int64_t division = ppd * zoom;
        job.perPage = full / division * division;
    }
    if (job.perPage <= 0) return LayoutStatus::PageTooSmall;
    // Rounded up, so a remainder gets a page of its own: 4500 points at 2000 a page make 3 pages.
    job.pages = int((range + job.perPage - 1) / job.perPage);
    return LayoutStatus::Ok;
}

uint32_t ComputePrintSpectrum(const PrintSource& s, bool selectionOnly, std::vector<int16_t>& out, uint32_t& divisor,
                              double& scale) {
    // The outputs get neutral values first, so a return of 0 leaves an empty list with divisor and
    // scale 1. On success out holds the lines one after another, each with one value for every
    // channel: line m, channel c is at m * n + c.
    out.clear();
    divisor = 1;
    scale = 1.0;
    if (!s.raw || !HasSpectrum(s.format)) return 0;
    SpectrumTransform transform(IdentifyProcessor());
    if (!transform.PrepareSpectrum(std::clamp(s.spectrumOrder, 1, SPECTRUM_MAX_ORDER))) return 0;
    const uint32_t points = transform.Points();
    const uint32_t n = std::clamp(s.channelCount, 1u, 8u);
    // One time point in the work buffer: a 16-bit value for each channel, interleaved.
    const uint32_t frameBytes = 2 * n;
    int64_t from = std::max<int64_t>(0, s.firstVisible);
    int64_t width = 0;
    if (selectionOnly) {
        if (s.selectionStart < 0 || s.selectionEnd < 0 || s.selectionStart == s.selectionEnd) return 0;
        from = std::min(s.selectionStart, s.selectionEnd);
        width = std::max(s.selectionStart, s.selectionEnd) - from;
    }
    // A selection is spread over the whole transform: 10000 points on 4096 inputs give a divisor
    // of 2, and a shorter selection gives 1. Without a selection the transform starts at the first
    // visible point with the screen's zoom.
    const int64_t div = width > 0 ? std::max<int64_t>(1, width / points) : int64_t(std::max(1u, s.zoom));
    // FetchColumnsRaw() takes 32-bit positions; larger values would be cut by the casts below.
    if (from > INT32_MAX || div > INT32_MAX) return 0;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[STORE_BYTES]);
    int32_t start = int32_t(from);
    bool truncated = false;
    // Averaging is asked for whatever the source says, because the transform needs one value a
    // column, not the pairs DrawWaveform() works with.
    const uint32_t fetched = FetchColumnsRaw(s.format, n, s.raw, s.rawLength, buffer.get(), start, int32_t(points),
                                             true, int32_t(div), truncated);
    if (fetched == 0) return 0;
    const uint32_t used = std::min(fetched, points);
    // When the recording ends early, the rest is filled with zeros, so the transform does not read
    // what the buffer held before.
    if (used < points)
        std::memset(buffer.get() + size_t(used) * frameBytes, 0, size_t(points - used) * frameBytes);
    for (uint32_t c = 0; c < n; ++c) {
        // One transform object serves the channels in turn. Run() puts its result back into the
        // channel's own places in the buffer, where the loop below collects it.
        transform.LoadChannel(buffer.get(), 0, points * frameBytes, c, frameBytes);
        transform.Run(buffer.get(), c, frameBytes);
    }
    // For real input the upper half of the spectrum mirrors the lower, so half the points are
    // kept.
    const uint32_t lines = points / 2;
    out.resize(size_t(lines) * n);
    for (uint32_t m = 0; m < lines; ++m)
        for (uint32_t c = 0; c < n; ++c) {
            int16_t v;
            // The buffer is made of bytes; memcpy reads a 16-bit value without depending on its
            // alignment or type.
            std::memcpy(&v, buffer.get() + size_t(m) * frameBytes + 2 * c, 2);
            out[size_t(m) * n + c] = v;
        }
    divisor = uint32_t(div);
    // Makes up for the zeros added: with 1024 of 4096 points filled, the lines are drawn 4 times
    // as high. DrawSpectrum() applies it.
    scale = double(points) / double(used);
    return lines;
}

double SecondsPerDivision(const PrintJob& job) {
    // An unknown rate gives 0 instead of a division by zero.
    if (job.source.sampleRate == 0) return 0;
    // One division spans ppd columns whatever the print zoom (the zoom widens
    // the columns), each column `zoom` time points.
    return double(PixelsPerDivision(job.source.gridCode)) * double(job.source.zoom) / double(job.source.sampleRate);
}

// rangeStart is not added: the text counts from the start of the printed range, so the first page
// of a selection begins at 0.
QString PageHeaderText(const PrintJob& job, int page) { return HeaderTextAt(job, int64_t(page) * job.perPage); }

namespace {

QString HeaderTextAt(const PrintJob& job, int64_t first) {
    const PrintSource& s = job.source;
    const int64_t ppd = PixelsPerDivision(s.gridCode);
    if (Spectrum(s)) {
        // The distance between two spectrum lines in Hz: the rate divided by the transform's
        // length times the divisor. A rate of 10240 with order 10 and divisor 1 gives 10240 / 1024
        // = 10 Hz.
        const double step = s.sampleRate == 0 ? 0.0
                                              : double(s.sampleRate) /
                                                    (double(int64_t(1) << s.spectrumOrder) * job.spectrumDivisor);
        // The list's first line is counted as one step, not as 0 Hz, hence the + 1.
        const double start = double(first + 1) * step;
        return QString::fromStdString(Printf(LoadText(IDS_PRINT_SPECTRUM_START),
                                             ValueWithUnit(start, nullptr, "Hz", "kHz").c_str(),
                                             ValueWithUnit(double(ppd) * step, nullptr, "Hz", "kHz").c_str()));
    }
    const int64_t n = first;
    int64_t seconds = 0;
    double ms = 0;
    if (s.sampleRate > 0) {
        // Whole seconds are split off in integers, so a long recording loses no precision: point
        // 12345 at 1000 a second gives 12 s and 345 ms.
        seconds = n / s.sampleRate;
        ms = double(n % s.sampleRate) * 1000.0 / double(s.sampleRate);
    }
    const std::string division = ValueWithUnit(SecondsPerDivision(job), "ms", "s", nullptr);
    return QString::fromStdString(Printf(LoadText(IDS_PRINT_PAGE_TIME), int(seconds / 3600), int(seconds / 60 % 60),
                                         int(seconds % 60), ms, division.c_str()));
}

// Used for measuring and for painting alike; a difference between the two would make texts run
// into each other. The size is in pixels, so the device's resolution does not alter it, and it is
// kept at 1 or more because Qt rejects smaller values.
QFont HeaderFontOf(const PrintJob& job, int pixelSize) {
    QFont font(job.fontFamily);
    font.setBold(true);
    font.setPixelSize(std::max(1, pixelSize));
    if (!job.antialiasText) font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Texts after the page's header, one per printed channel, each where the
// previous one ended; with four or more channels every fourth starts a line
// of its own, and a text that would pass the page's right edge goes on the
// next line (shortened with an ellipsis only when even a line of its own
// cannot hold it). The header itself is `headerWidth` wide on the first line.
std::vector<PlacedText> PlaceChannelTexts(const PrintJob& job, int headerWidth, const QFontMetricsF& metrics,
                                          int& lines) {
    // The boxes count from the header's first line; PageHeaderLayout() moves them to their place
    // on the page.
    const PrintSource& s = job.source;
    // At least one unit is left for text, even on a page narrower than the left margin.
    const int right = std::max(kHeaderLeft + 1, job.width);
    const int lineHeight = int(std::ceil(metrics.height()));
    int visible = 0;
    for (int c = 0; c < 8; ++c) visible += Printed(s, c);
    std::vector<PlacedText> out;
    int x = kHeaderLeft + headerWidth, line = 0;
    for (int c = 0; c < 8; ++c) {
        if (!Printed(s, c)) continue;
        QString text = ChannelHeaderText(job, c);
        int width = int(std::ceil(metrics.horizontalAdvance(text)));
        if (width > right - kHeaderLeft) {
            text = metrics.elidedText(text, Qt::ElideRight, right - kHeaderLeft);
            width = int(std::ceil(metrics.horizontalAdvance(text)));
        }
        // The rule goes by channel number, not by the texts placed so far: when channel index 4 is
        // hidden, 5 to 7 carry on in the current line if they fit. The test on x keeps a text that
        // already starts a line from being wrapped once more.
        if ((visible >= 4 && c % 4 == 0) || (x > kHeaderLeft && x + width > right)) {
            x = kHeaderLeft;
            ++line;
        }
        out.push_back({text, QRect(x, line * lineHeight, width, lineHeight), c});
        x += width;
    }
    lines = line + 1;
    return out;
}

// The height the header needs on any page of the job: laid out with the
// widest of the first and the last page's header texts.
int HeaderHeight(const PrintJob& job, int pixelSize) {
    // GeometryOf() calls this function, so it must not ask for the geometry itself; the font size
    // comes in as a parameter instead.
    const QFontMetricsF metrics(HeaderFontOf(job, pixelSize));
    int64_t last = 0;
    if (Spectrum(job.source))
        last = int64_t(1) << std::clamp(job.source.spectrumOrder, 1, SPECTRUM_MAX_ORDER);
    else
        last = int64_t(TimePointsFromBytes(job.source.rawLength, job.source.format, job.source.channelCount));
    // The width of two more digits is added as a reserve, since a page in between may have a wider
    // text than the first or the last.
    const double widest = std::max(metrics.horizontalAdvance(HeaderTextAt(job, 0)),
                                   metrics.horizontalAdvance(HeaderTextAt(job, last))) +
                          metrics.horizontalAdvance(QStringLiteral("00"));
    int lines = 1;
    // Only the number of lines is wanted here; the placed texts are dropped.
    PlaceChannelTexts(job, int(std::ceil(widest)), metrics, lines);
    return lines * int(std::ceil(metrics.height()));
}

} // namespace

std::vector<PlacedText> PageHeaderLayout(const PrintJob& job, int page) {
    const PageGeometry g = GeometryOf(job);
    const QFontMetricsF metrics(HeaderFontOf(job, g.headerFont));
    const QString header = PageHeaderText(job, page);
    const int headerWidth = int(std::ceil(metrics.horizontalAdvance(header)));
    const int top = g.plotHeight + kHeaderGap;
    int lines = 1;
    std::vector<PlacedText> out = PlaceChannelTexts(job, headerWidth, metrics, lines);
    // The header's own entry is inserted after this loop, because its box is already in page
    // coordinates. It comes first in the list and carries channel -1.
    for (PlacedText& t : out) t.box.translate(0, top);
    out.insert(out.begin(), PlacedText{header, QRect(kHeaderLeft, top, headerWidth, int(std::ceil(metrics.height()))), -1});
    return out;
}

QString ChannelHeaderText(const PrintJob& job, int c) {
    const PrintSource& s = job.source;
    const size_t i = size_t(c & 7);
    std::string vdiv;
    if (IsDigitalFormat(s.format)) {
        // For logic channels the index means the height in divisions, one to four, so no voltage
        // is shown.
        vdiv = std::to_string((job.channels[i].amplitudeIndex & 3) + 1) + "dt.";
    } else {
        const int amp = std::clamp(job.channels[i].amplitudeIndex, 0, 6);
        // The divider scales the label, so it shows the voltage before the input divider: a table
        // value of 500 with divider 10 gives "5V".
        vdiv = VoltageText(int64_t(kAmplitudeTable[amp]) * s.divider[i]);
    }
    // The sign tells whether the channel is inverted: '+' when its bit is set, '-' otherwise.
    const char inv = (s.invertMask & (1u << i)) ? '+' : '-';
    return QString::fromStdString(
        Printf(LoadText(IDS_PRINT_CHANNEL), c + 1, s.names[i].c_str(), vdiv.c_str(), inv));
}

// An inch has 254 tenths of a millimetre, so resolution / 254 makes one painter unit a tenth of a
// millimetre. A printable width of 190 mm gives 1900, the unit GeometryOf() then works in.
void SetTenthMillimetreUnits(QPainter& painter, const QPagedPaintDevice& device, int& width, int& height) {
    const QRectF mm = device.pageLayout().paintRect(QPageLayout::Millimeter);
    width = int(std::lround(mm.width() * 10));
    height = int(std::lround(mm.height() * 10));
    painter.scale(device.logicalDpiX() / 254.0, device.logicalDpiY() / 254.0);
}

// A failed allocation leaves the buffer null instead of throwing; Render() asks Ready() before it
// uses it.
PageRenderer::PageRenderer() : buffer_(new (std::nothrow) uint8_t[STORE_BYTES]) {}
PageRenderer::~PageRenderer() = default;

// Paints from the back to the front: background and grid, curves, flags, and the header last over
// whatever reached into its area. The early returns lie before the first save(), so the painter is
// left as it was.
bool PageRenderer::Render(const PrintJob& job, int page, QPainter& painter) {
    if (!Ready() || page < 0 || page >= job.pages) return false;
    const PageGeometry g = GeometryOf(job);
    if (g.plotWidth < g.division || g.plotHeight < g.division) return false;
    const PrintSource& s = job.source;
    const QColor background = ColourOf(job.background);
    const QColor complement = ColourOf(~job.background & 0xFFFFFF);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, job.antialiasText);
    // Background and grid: on pictures drawn once per renderer and copied
    // onto every page.
    const QColor gridColour = job.monochrome ? complement : QColor(128, 128, 128);
    // The cached picture is copied pixel by pixel, which fits only when one unit is one pixel: on
    // an image, without a transformation.
    const bool cached = !job.printer && painter.device() && painter.device()->devType() == QInternal::Image &&
                        painter.worldTransform().isIdentity();
    if (cached) {
        // The key holds every value the cached picture depends on. Anything new that DrawGrid()
        // reads for pictures has to be added, or old grids would be reused.
        const GridKey key{job.width, job.height, job.background, gridColour.rgb(), g.division, g.dotStep,
                          g.plotTop,  g.plotWidth, g.plotHeight};
        if (!(key == gridKey_) || gridCache_.isNull()) {
            gridCache_ = QImage(job.width, job.height, QImage::Format_RGB32);
            if (!gridCache_.isNull()) {
                QPainter grid(&gridCache_);
                grid.fillRect(QRect(0, 0, job.width, job.height), background);
                DrawGrid(job, g, gridColour, grid);
                // The key is stored only once the picture exists. If its allocation failed, the
                // page is painted directly below and the next page tries again.
                gridKey_ = key;
            }
        }
    }
    if (cached && !gridCache_.isNull()) {
        painter.drawImage(0, 0, gridCache_);
    } else {
        painter.fillRect(QRect(0, 0, job.width, job.height), background);
        DrawGrid(job, g, gridColour, painter);
    }

    painter.save();
    // One unit more in both directions, so that curves can touch the closing grid lines at the
    // right and the bottom.
    painter.setClipRect(QRect(48, g.plotTop, g.plotWidth + 1, g.plotHeight + 1));
    if (Spectrum(s))
        DrawSpectrum(job, g, page, painter);
    else
        DrawWaveform(job, g, page, painter);
    painter.restore();

    // Channel flags at the base lines, left of the plot.
    QFont flagFont(job.fontFamily);
    flagFont.setBold(true);
    flagFont.setPixelSize(48);
    if (!job.antialiasText) flagFont.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(flagFont);
    painter.save();
    // Keeps the flags of low channels out of the header's area.
    painter.setClipRect(QRect(0, 0, job.width, g.plotHeight + kHeaderGap));
    const bool digital = IsDigitalFormat(s.format);
    for (int c = 0; c < 8; ++c) {
        if (!Printed(s, c)) continue;
        const QColor colour = job.monochrome ? QColor(0, 0, 0) : ColourOf(job.channels[size_t(c)].colour);
        const int64_t pos = job.channels[size_t(c)].position;
        // The same rounding as in DrawWaveform(), so the flag stands exactly at the logic line's
        // base.
        const int base = digital ? int(g.plotTop + g.division * FloorDiv(g.division / 2 + job.printZoom * pos,
                                                                         g.division))
                                 : BaseLine(job, g, c);
        painter.setPen(colour);
        painter.setBrush(colour);
        painter.drawText(QRect(2, base - 24, 46, 48), Qt::AlignLeft | Qt::AlignVCenter, QString::number(c + 1));
        // The tip touches the plot's left edge at the base line; the number stands to the left,
        // centred on the same height.
        const QPoint triangle[3] = {QPoint(48, base), QPoint(32, base - 16), QPoint(32, base + 16)};
        painter.drawPolygon(triangle, 3);
    }
    painter.restore();

    // Header: the page's time (or frequency) and one text per channel.
    painter.fillRect(QRect(0, g.plotHeight + kHeaderGap, job.width, std::max(0, job.height - g.plotHeight - kHeaderGap)),
                     background);
    painter.setFont(HeaderFontOf(job, g.headerFont));
    painter.setPen(complement);
    // Drawing at a point means giving the text's baseline, so the ascent is added to each box's
    // top.
    const QFontMetricsF metrics(painter.font());
    for (const PlacedText& t : PageHeaderLayout(job, page))
        painter.drawText(QPointF(t.box.left(), t.box.top() + metrics.ascent()), t.text);
    painter.restore();
    return true;
}

// Collects one polyline for each printed channel over as many fetches as the page needs, then
// draws them all. The job must have been laid out, since range and points a page are taken from
// it.
void PageRenderer::DrawWaveform(const PrintJob& job, const PageGeometry& g, int page, QPainter& painter) {
    const PrintSource& s = job.source;
    const int64_t first = job.rangeStart + int64_t(page) * job.perPage;
    const int64_t count = std::min(job.perPage, job.rangeEnd - first);
    if (count <= 0) return;
    const int64_t zoom = std::max(1u, s.zoom);
    // Without averaging a zoomed column delivers two values, both drawn at the same x; averaged or
    // unzoomed columns deliver one.
    const bool pairs = !s.averaging && zoom > 1;
    const int perColumn = pairs ? 2 : 1;
    const uint32_t n = std::clamp(s.channelCount, 1u, 8u);
    const bool digital = IsDigitalFormat(s.format);
    const int z = job.printZoom;

    std::array<QPolygon, 8> lines;
    std::array<int, 8> base{}, setLevel{}, clearLevel{};
    std::array<double, 8> k{};
    for (int c = 0; c < 8; ++c) {
        if (!Printed(s, c)) continue;
        if (digital) {
            const int height = g.division * ((job.channels[size_t(c)].amplitudeIndex & 3) + 1);
            const int64_t pos = job.channels[size_t(c)].position;
            base[size_t(c)] = int(g.plotTop + g.division * FloorDiv(g.division / 2 + int64_t(z) * pos, g.division));
            const bool inverted = s.invertMask & (1u << c);
            // y grows downwards, so the higher level is base - height. Inversion swaps the two
            // levels and leaves the base where it is.
            clearLevel[size_t(c)] = inverted ? base[size_t(c)] - height : base[size_t(c)];
            setLevel[size_t(c)] = inverted ? base[size_t(c)] : base[size_t(c)] - height;
        } else {
            base[size_t(c)] = BaseLine(job, g, c);
            k[size_t(c)] = AnalogFactor(job, g, c);
        }
        lines[size_t(c)].reserve(int((count / zoom + 2) * perColumn * (digital ? 2 : 1)));
    }

    // Rounded up so the last, partly filled column is drawn too: 10 points at zoom 4 need 3
    // columns.
    int64_t columns = (count + zoom - 1) / zoom;
    int64_t at = first;
    int64_t column = 0;
    const uint8_t* buf = buffer_.get();
    // One fetch may deliver fewer columns than asked for; the loop goes on from where it ended.
    // Positions beyond 32 bits cannot be passed on and end it.
    while (columns > 0 && at <= INT32_MAX) {
        int32_t start = int32_t(at);
        bool truncated = false;
        const uint32_t got = FetchColumnsRaw(s.format, n, s.raw, s.rawLength, buffer_.get(), start,
                                             int32_t(std::min<int64_t>(columns, INT32_MAX)), s.averaging,
                                             int32_t(std::min<int64_t>(zoom, INT32_MAX)), truncated);
        const int64_t gotColumns = got / uint32_t(perColumn);
        // Without a new column the loop would make no progress and never end.
        if (gotColumns == 0) break;
        for (int c = 0; c < 8; ++c) {
            if (!Printed(s, c)) continue;
            QPolygon& line = lines[size_t(c)];
            for (int64_t j = 0; j < gotColumns * perColumn; ++j) {
                // The integer division gives both values of a pair the same column: with pairs, j
                // = 4 and j = 5 belong to column 2.
                const int x = int(48 + (column + j / perColumn) * z);
                if (digital) {
                    const uint8_t bit = uint8_t(1u << (s.input[size_t(c)] & 7));
                    const int y = (buf[j] & bit) ? setLevel[size_t(c)] : clearLevel[size_t(c)];
                    // Repeats the old level at the new x first, so a change of level is drawn as
                    // an upright edge, not a slope. This is why logic lines reserve twice the
                    // points.
                    if (!line.isEmpty()) line.append(QPoint(x, line.last().y()));
                    line.append(QPoint(x, y));
                } else {
                    int v;
                    // Raw recordings hold one byte a sample, the other analog formats 16 bits;
                    // both are interleaved by channel.
                    if (s.format == FORMAT_RAW) {
                        v = buf[size_t(j) * n + size_t(c)];
                    } else {
                        int16_t w;
                        std::memcpy(&w, buf + (size_t(j) * n + size_t(c)) * 2, 2);
                        v = w;
                    }
                    // The offset is added in sample steps before scaling. A value of 20 with
                    // offset 5 and factor 2 lies 50 units above the zero line, or below it when
                    // the factor is negative for an inverted channel.
                    const double y = base[size_t(c)] - std::trunc((v + s.zeroOffset[size_t(c)]) * k[size_t(c)]);
                    line.append(QPoint(x, ClampY(y)));
                }
            }
        }
        column += gotColumns;
        columns -= gotColumns;
        at += gotColumns * zoom;
        // Checked after the columns have been taken over, so what a truncated fetch delivered is
        // still drawn.
        if (truncated) break;
    }
    for (int c = 0; c < 8; ++c) {
        if (lines[size_t(c)].size() < 1) continue;
        const QColor colour = job.monochrome ? QColor(0, 0, 0) : ColourOf(job.channels[size_t(c)].colour);
        // On a printer or at a higher zoom the line grows with the print zoom; otherwise width 0
        // gives a line one pixel wide.
        painter.setPen(QPen(colour, job.printer || z > 1 ? z : 0));
        painter.drawPolyline(lines[size_t(c)]);
    }
}

// Spectrum pages need no fetching: LayoutPages() has left the lines in job.spectrum, and the range
// starts at 0.
void PageRenderer::DrawSpectrum(const PrintJob& job, const PageGeometry& g, int page, QPainter& painter) {
    const PrintSource& s = job.source;
    const uint32_t n = std::clamp(s.channelCount, 1u, 8u);
    const int64_t first = int64_t(page) * job.perPage;
    const int64_t last = std::min<int64_t>(first + job.perPage, job.spectrumLines);
    const int z = job.printZoom;
    for (int c = 0; c < 8; ++c) {
        if (!Printed(s, c)) continue;
        const int base = BaseLine(job, g, c);
        // The scale makes up for a transform that was partly filled with zeros, see
        // ComputePrintSpectrum().
        const double k = AnalogFactor(job, g, c) * job.spectrumScale;
        QPolygon line;
        line.reserve(int(last - first));
        for (int64_t m = first; m < last; ++m) {
            const double v = job.spectrum[size_t(m) * n + size_t(c)];
            // x counts from the page's first line, so every page starts at the plot's left edge.
            // Unlike in a waveform, no zero offset is added.
            line.append(QPoint(int(48 + (m - first) * z), ClampY(base - std::trunc(v * k))));
        }
        const QColor colour = job.monochrome ? QColor(0, 0, 0) : ColourOf(job.channels[size_t(c)].colour);
        painter.setPen(QPen(colour, job.printer || z > 1 ? z : 0));
        painter.drawPolyline(line);
    }
}

} // namespace tarvex
