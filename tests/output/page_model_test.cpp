// The page model: layout of pages, their geometry and texts, and pages drawn
// from small recordings made here (12-bit analog, 8-line logic).
#include <gtest/gtest.h>

#include <climits>

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "acquisition/Decode.h"
#include "output/PageModel.h"
#include "output/PictureSeries.h"
#include "support/PdfWords.h"

namespace tarvex {
namespace {

// Two channels of 12-bit samples (left-aligned in 16 bits) packed as the
// instrument sends them: two samples in three bytes.
std::vector<uint8_t> Pack12(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> raw;
    // Each pass takes two neighbouring samples, which are the two channels of one point in
    // AnalogRecording. An odd sample at the end would be dropped.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        // The unsigned type makes the shifts below bring in zeros for negative samples too.
        const uint16_t a = uint16_t(samples[i]), b = uint16_t(samples[i + 1]);
        raw.push_back(uint8_t(a >> 8));
        raw.push_back(uint8_t(b >> 8));
        // The third byte holds the low four bits of both 12-bit samples, the first sample's in the
        // upper half. For 8000 (0x1F40) and -4000 (0xF060) the three bytes are 1F F0 46.
        raw.push_back(uint8_t((a & 0xF0) | ((b >> 4) & 0x0F)));
    }
    return raw;
}

// Channel 1 a sine of 400 points, channel 2 a square of 300.
std::vector<uint8_t> AnalogRecording(int points) {
    // Samples alternate between the channels, so a recording of 1000 points has 2000 samples and
    // packs into 3000 bytes.
    std::vector<int16_t> s;
    for (int t = 0; t < points; ++t) {
        // The mask clears the four bits that Pack12 does not carry. It rounds down, also below
        // zero: 125 becomes 112 and -125 becomes -128.
        s.push_back(int16_t(int(8000 * std::sin(2 * M_PI * t / 400)) & ~0xF));
        // The integer division changes value every 150 points, so the square starts with 150
        // points at -4000.
        s.push_back(int16_t((t / 150) % 2 ? 4000 : -4000));
    }
    return Pack12(s);
}

// Line i toggles every 40 * (i + 1) points.
std::vector<uint8_t> LogicRecording(int points) {
    // One byte holds one point, with line i in bit i, and all lines start low.
    std::vector<uint8_t> raw(size_t(points), 0);
    for (int t = 0; t < points; ++t)
        for (int i = 0; i < 8; ++i)
            if ((t / (40 * (i + 1))) % 2) raw[size_t(t)] |= uint8_t(1u << i);
    return raw;
}

// The colours differ from each other and from the black, white and grey 0x808080 that the tests
// look for, so a pixel of one of them can be counted as the ink of one channel.
constexpr uint32_t kColours[8] = {0xFFFF00, 0x00FFFF, 0xFF00FF, 0x00FF00, 0xFF8000, 0x8080FF, 0xFF0000, 0x80FF80};

// Builds the job the tests start from: every channel on, fed by the input of the same number, and
// bases 100 apart from 100 downwards. Nothing is laid out yet; the page count and the points per
// page come from LayoutPages.
PrintJob Job(const std::vector<uint8_t>& raw, int format, uint32_t channels, int width = 1280, int height = 960) {
    PrintJob job;
    PrintSource& s = job.source;
    // The job holds a pointer into the caller's vector, not the samples themselves. The vector
    // must outlive the job and its copies and must not be resized meanwhile.
    s.raw = raw.data();
    s.rawLength = uint32_t(raw.size());
    s.format = format;
    s.channelCount = channels;
    // At 250000 points a second, a division of 25 points lasts 0.1 ms, the figure the header texts
    // are checked against.
    s.sampleRate = 250000;
    s.gridCode = 45; // dots 5 apart, 25 per division
    for (uint32_t c = 0; c < channels; ++c) {
        s.on[c] = true;
        s.input[c] = uint8_t(c);
        s.stepMillivolts[c] = 0.3f;
        s.divider[c] = 1;
        s.names[c] = "IN " + std::to_string(c + 1);
        job.channels[c].amplitudeIndex = IsDigitalFormat(format) ? 0 : 4;
        job.channels[c].position = int(100 + 100 * c);
        job.channels[c].colour = kColours[c];
    }
    job.width = width;
    job.height = height;
    job.fontFamily = QStringLiteral("DejaVu Sans");
    // The tests compare exact colours, and blended glyph edges would be neither the ink's colour
    // nor the background's.
    job.antialiasText = false;
    return job;
}

QImage Draw(const PrintJob& job, int page) {
    // Qt leaves the pixels of a new image undefined, so comparing two drawings whole relies on
    // Render covering the entire page.
    QImage image(job.width, job.height, QImage::Format_RGB32);
    PageRenderer renderer;
    QPainter painter(&image);
    // An EXPECT is used because the ASSERT macros need a function that returns void. After a
    // failed Render the caller still gets an image.
    EXPECT_TRUE(renderer.Render(job, page, painter));
    return image;
}

// Counts the pixels of exactly this colour in the part of the area that lies on the image, so an
// area may reach past the edges. QRect's right and bottom are the last column and row inside it,
// hence the <= in both loops.
int CountColour(const QImage& image, uint32_t rgb, const QRect& area) {
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == rgb;
    return n;
}

::testing::AssertionResult MatchesGolden(const QImage& image, const std::string& name) {
    const QString path = QString::fromStdString(std::string(TARVEX_GOLDEN_DIR) + "/" + name + ".png");
    const char* update = std::getenv("TARVEX_UPDATE_GOLDEN");
    // Just the value "1" selects writing. The stored picture is then replaced without being
    // compared, so such a run says nothing about whether the page has changed.
    if (update && std::strcmp(update, "1") == 0) {
        if (!image.save(path, "PNG")) return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        return ::testing::AssertionSuccess();
    }
    QImage expected(path);
    if (expected.isNull())
        return ::testing::AssertionFailure() << "cannot read " << path.toStdString()
                                             << " (TARVEX_UPDATE_GOLDEN=1 writes it)";
    // The PNG may load in another pixel format. Converting it puts both images into the format
    // that Draw uses.
    expected = expected.convertToFormat(QImage::Format_RGB32);
    if (expected.size() != image.size()) return ::testing::AssertionFailure() << name << ": sizes differ";
    int differing = 0, fx = 0, fy = 0;
    // The counter is raised for differing pixels alone, since && stops at equal ones. The position
    // is taken while it is still zero, so the message names the first difference in row order.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF) && differing++ == 0) fx = x, fy = y;
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ, first at (" << fx << ", "
                                         << fy << ")";
}

// The widths 1599 and 1600, and 2048 and 2049, stand on both sides of a change of size class. The
// second pair has the same height, so there the width alone makes the difference.
TEST(PageLayout, SizeClassesAndPlotGeometry) {
    const std::vector<uint8_t> raw = AnalogRecording(1000);
    // For 1280 x 960 the class s is 3 and a division g is 25. The width leaves 1216, or 48
    // divisions, which is 1200. The height leaves 960 - 32 - 8 = 920, or 36 divisions, which is
    // 900.
    struct Case {
        int width, height, zoom, sizeClass, plotTop, headerFont, plotWidth, plotHeight;
    } cases[] = {
        // plot width g * floor((W - 64) / g); plot height g * floor((H - 96/s - (48/s * 2) / 4) / g)
        {1280, 960, 1, 3, 10, 16, 1200, 900},
        {1599, 960, 1, 3, 10, 16, 1525, 900},
        // or less where the header's texts need more lines at the page's width
        {1600, 1200, 1, 2, 16, 24, 1525, 1100},
        {2048, 1536, 1, 2, 16, 24, 1975, 1475},
        {2049, 1536, 1, 1, 32, 48, 1975, 1325},
        {2870, 2000, 1, 1, 32, 48, 2800, 1850},
        {2870, 2000, 2, 1, 32, 48, 2800, 1850},
        {2870, 2000, 4, 1, 32, 48, 2800, 1800},
    };
    for (const Case& c : cases) {
        PrintJob job = Job(raw, FORMAT_ANALOG12, 2, c.width, c.height);
        job.printZoom = c.zoom;
        const PageGeometry g = GeometryOf(job);
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x" + std::to_string(c.zoom));
        EXPECT_EQ(g.sizeClass, c.sizeClass);
        EXPECT_EQ(g.plotTop, c.plotTop);
        EXPECT_EQ(g.headerFont, c.headerFont);
        // The magnification widens the division itself, so at x4 the plot is cut to multiples of
        // 100 and the height of 1880 left on the 2000 high page gives 1800.
        EXPECT_EQ(g.division, 25 * c.zoom);
        EXPECT_EQ(g.plotWidth, c.plotWidth);
        EXPECT_EQ(g.plotHeight, c.plotHeight);
    }
}

// A page takes as many whole divisions as fit, and the page count is the range divided by that,
// rounded up: 200000 / 1200 is 166.7, so 167 pages.
TEST(PageLayout, SamplesPerPageAndPageCounts) {
    const std::vector<uint8_t> raw = AnalogRecording(200000);
    struct Case {
        int printZoom;
        uint32_t zoom;
        int64_t from, to; // -1: the whole recording
        int64_t perPage;
        int pages;
    } cases[] = {
        {1, 1, -1, -1, 1200, 167},    // (1280 - 64) / 1 = 1216 points, whole divisions: 1200
        {2, 1, -1, -1, 600, 334},     // 608 -> 600
        {4, 1, -1, -1, 300, 667},     // 304 -> 300
        {1, 10, -1, -1, 12000, 17},   // 12160 -> 12000 (divisions of 250 points)
        {1, 1, 100, 600, 500, 1},     // shorter than a page: the page takes the range
        {1, 1, 0, 2400, 1200, 2},     // exactly two pages
        {1, 1, 0, 2401, 1200, 3},     // one point more
        {1, 1, 0, 1216, 1200, 2},     // a page, but not of whole divisions
        {1, 1, 700, 700, 0, 0},       // an empty selection
    };
    for (const Case& c : cases) {
        PrintJob job = Job(raw, FORMAT_ANALOG12, 2);
        job.printZoom = c.printZoom;
        job.source.zoom = c.zoom;
        // A start of -1 in the table turns the selection off. The end of a selection is exclusive,
        // so 100 to 600 are 500 points.
        job.selectionOnly = c.from >= 0;
        job.source.selectionStart = c.from;
        job.source.selectionEnd = c.to;
        SCOPED_TRACE(testing::Message() << "x" << c.printZoom << " zoom " << c.zoom << " [" << c.from << ", " << c.to
                                        << ")");
        // A row with zero pages expects Empty, and the two checks below then expect the layout to
        // have set both counts to zero.
        EXPECT_EQ(LayoutPages(job), c.pages ? LayoutStatus::Ok : LayoutStatus::Empty);
        EXPECT_EQ(job.perPage, c.perPage);
        EXPECT_EQ(job.pages, c.pages);
        // With a single page perPage is the length of the range, 500 here, and no longer a number
        // of full divisions, so the relation below would not hold.
        if (c.pages > 1) {
            // One division of the page spans ppd x zoom points at every magnification.
            const PageGeometry g = GeometryOf(job);
            // At x4 the plot of 1200 has 12 divisions of 100 pixels, and 300 points over 12
            // divisions are 25. At zoom 10 it is 12000 over 48, which is 250.
            EXPECT_EQ(job.perPage / (g.plotWidth / g.division), int64_t(25) * c.zoom);
        }
    }
    // Selection-only without a selection: nothing.
    PrintJob job = Job(raw, FORMAT_ANALOG12, 2);
    job.selectionOnly = true;
    EXPECT_EQ(LayoutPages(job), LayoutStatus::Empty);
    EXPECT_EQ(job.pages, 0);
    // The same page size gives the same pages on a printer, in monochrome or as pictures.
    PrintJob a = Job(raw, FORMAT_ANALOG12, 2, 2870, 2000), b = a;
    b.printer = true;
    b.monochrome = true;
    b.background = 0xFFFFFF;
    ASSERT_EQ(LayoutPages(a), LayoutStatus::Ok);
    ASSERT_EQ(LayoutPages(b), LayoutStatus::Ok);
    EXPECT_EQ(a.pages, b.pages);
}

TEST(PageLayout, APageTooSmallForADivisionIsRefused) {
    const std::vector<uint8_t> raw = AnalogRecording(1000);
    // A width of 88 leaves 24 after the margins, one short of a division of 25. A width of 120
    // leaves 56, too little for the division of 100 at magnification 4. The other two pages are
    // too low.
    for (auto [w, h, zoom] : {std::tuple{88, 960, 1}, {1280, 64, 1}, {120, 960, 4}, {1280, 40, 1}}) {
        PrintJob job = Job(raw, FORMAT_ANALOG12, 2, w, h);
        job.printZoom = zoom;
        EXPECT_EQ(LayoutPages(job), LayoutStatus::PageTooSmall) << w << " x " << h;
        EXPECT_EQ(job.pages, 0);
        QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
        // The red fill is a marker: the corner pixel keeps it if Render refuses the job before it
        // paints the page.
        image.fill(Qt::red);
        PageRenderer renderer;
        QPainter painter(&image);
        EXPECT_FALSE(renderer.Render(job, 0, painter));
        // Painting is ended before the image is read, while the painter object itself still
        // exists.
        painter.end();
        EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xFF0000u) << "nothing drawn";
    }
    // The lowest page: one division, the gap of 33 below it and the header's lines.
    PrintJob probe = Job(raw, FORMAT_ANALOG12, 2);
    // The probe is a page of the usual size and is laid out to learn how high the header is at a
    // width of 1280, so the limit follows the metrics of the installed font.
    ASSERT_EQ(LayoutPages(probe), LayoutStatus::Ok);
    const std::vector<PlacedText> texts = PageHeaderLayout(probe, 0);
    // The sum is the division of 25, the gap and the height from the first text's top to the last
    // one's bottom. The 1 is needed because QRect's bottom() is the last row inside the box.
    const int lowest = 25 + 33 + texts.back().box.bottom() + 1 - texts.front().box.top();
    // The limit has to lie above 64, the height that was refused at this width in the loop above.
    EXPECT_GE(lowest, 65);
    // Width 89 leaves exactly one division of 25. The height limit is tried from both sides, at
    // the limit and one row below it.
    for (auto [w, h] : {std::pair{89, 960}, {1280, lowest}}) {
        PrintJob fits = Job(raw, FORMAT_ANALOG12, 2, w, h);
        EXPECT_EQ(LayoutPages(fits), LayoutStatus::Ok) << w << " x " << h;
        PrintJob low = Job(raw, FORMAT_ANALOG12, 2, w, h == lowest ? h - 1 : h);
        if (h == lowest) {
            EXPECT_EQ(LayoutPages(low), LayoutStatus::PageTooSmall) << w << " x " << h - 1;
        }
    }
}

TEST(PagePositions, RoundToWholeDivisionsWithARealFloor) {
    // 12.5 is the midpoint, so 12 goes to 0 and 13 to 25. For -38, adding 12 gives -26, whose
    // floor in divisions is -2 and yields -50; C++ division truncates to -1 and would yield -25.
    // The nearest multiples to INT_MAX and INT_MIN, 2147483650 and its negative, do not fit an
    // int, so the next ones towards zero are expected.
    struct Case {
        int position, rounded;
    } cases[] = {{0, 0},     {12, 0},    {13, 25},         {37, 25},          {38, 50},
                 {-12, 0},   {-13, -25}, {-37, -25},       {-38, -50},        {INT_MAX, 2147483625},
                 {INT_MIN, -2147483625}};
    for (const Case& c : cases) EXPECT_EQ(RoundToDivision(c.position, 25), c.rounded) << c.position;
}

TEST(PageTexts, HeaderTimeAndChannels) {
    const std::vector<uint8_t> raw = AnalogRecording(200000);
    // The time per division is that of ppd x zoom points at every magnification.
    for (int z = 1; z <= 4; ++z) {
        // The page is large enough for whole divisions at each magnification from 1 to 4,
        // including 3, where a division is 75 pixels.
        PrintJob job = Job(raw, FORMAT_ANALOG12, 2, 2870, 2000);
        job.printZoom = z;
        ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
        EXPECT_EQ(PageHeaderText(job, 0).toStdString(), "0h:0m:0s:0.00 ms. Time division:0.100 ms.") << "x" << z;
        EXPECT_DOUBLE_EQ(SecondsPerDivision(job), 25.0 / 250000);
    }
    PrintJob job = Job(raw, FORMAT_ANALOG12, 2);
    job.source.zoom = 10;
    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok); // 12000 points a page
    // Pages count from zero, so page 3 starts at point 36000, which is 144 ms at 250000 points a
    // second. A division now spans 250 points, or 1 ms.
    EXPECT_EQ(PageHeaderText(job, 3).toStdString(), "0h:0m:0s:144.00 ms. Time division:1.00 ms.");
    // Hours, minutes and seconds of the page's start, from the start of the range.
    job.source.sampleRate = 1000;
    // The value is set by hand after the layout, because the header takes the page's start from
    // perPage times the page number. Calling LayoutPages again would replace it.
    job.perPage = 1241175; // page 3: 3723525 points = 1 h 2 min 3.525 s
    EXPECT_EQ(PageHeaderText(job, 3).toStdString(), "1h:2m:3s:525.00 ms. Time division:250.0 ms.");

    // Bit 1 of the mask belongs to the second channel, so its text ends in inv:+ while the first
    // keeps inv:-.
    job.source.invertMask = 0x02;
    // The divider and the amplitude index are both changed for the second channel, so the two
    // texts differ in their Vdiv: 1V for index 4 with divider 1, 2V for index 2 with divider 10.
    job.source.divider[1] = 10;
    job.channels[1].amplitudeIndex = 2;
    EXPECT_EQ(ChannelHeaderText(job, 0).toStdString(), " Channel 1: name:IN 1, Vdiv:1V, inv:-.");
    EXPECT_EQ(ChannelHeaderText(job, 1).toStdString(), " Channel 2: name:IN 2, Vdiv:2V, inv:+.");
    const std::vector<uint8_t> logic = LogicRecording(1000);
    PrintJob digital = Job(logic, FORMAT_LOGIC8, 8);
    // Logic channels state their height in "dt." instead of volts. The text numbers channels from
    // one, so index 6 reads Channel 7.
    digital.channels[6].amplitudeIndex = 3;
    EXPECT_EQ(ChannelHeaderText(digital, 6).toStdString(), " Channel 7: name:IN 7, Vdiv:4dt., inv:-.");
}

// The header on A4 (the printable part of a PDF page), the smallest and the
// largest picture, with one, four and eight channels: every text lies on the
// page below the plot, none is shortened, every fourth channel starts a line,
// and the renderer's ink below the plot lies inside the texts' boxes.
TEST(PageTexts, EveryHeaderTextLiesOnThePage) {
    // The samples are zero because the test is about the header: 16000 of them make 2000 points
    // for eight channels.
    const std::vector<uint8_t> raw = Pack12(std::vector<int16_t>(8 * 2000, 0));
    for (auto [width, height] : {std::pair{2870, 2000}, {1280, 960}, {2048, 1536}})
        for (int visible : {1, 4, 8}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " + std::to_string(visible) +
                         " channels");
            PrintJob job = Job(raw, FORMAT_ANALOG12, 8, width, height);
            // The recording keeps its eight channels and the later ones are switched off, so the
            // header has to follow the switches and not the channel count.
            for (int c = 0; c < 8; ++c) job.source.on[size_t(c)] = c < visible;
            job.background = 0xFFFFFF;
            ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
            const PageGeometry g = GeometryOf(job);
            // The last page is taken, which has the latest start time in its header.
            const std::vector<PlacedText> texts = PageHeaderLayout(job, job.pages - 1);
            // One text is the line with the time, the others are one for each visible channel. The
            // check must stop the test here because the loop below relies on the list.
            ASSERT_EQ(int(texts.size()), visible + 1);
            const QRect page(0, 0, width, height);
            for (const PlacedText& t : texts) {
                EXPECT_TRUE(page.contains(t.box)) << t.text.toStdString();
                EXPECT_GE(t.box.top(), g.plotTop + g.plotHeight) << t.text.toStdString();
                // 0x2026 is the ellipsis, the character Qt puts in when it shortens a text to fit.
                EXPECT_FALSE(t.text.contains(QChar(0x2026))) << t.text.toStdString();
                // A negative channel marks the time line, which has no channel text to be compared
                // with.
                if (t.channel < 0) continue;
                EXPECT_EQ(t.text, ChannelHeaderText(job, t.channel));
                if (visible >= 4 && t.channel % 4 == 0) {
                    EXPECT_EQ(t.box.left(), 48) << t.channel;
                }
            }
            const QImage image = Draw(job, job.pages - 1);
            int outside = 0, inked = 0;
            // The scan starts below the plot's last row. That row is plotTop + plotHeight, and
            // plotTop is at most 32 in these size classes, so adding 33 clears it on all three
            // pages.
            for (int y = g.plotHeight + 33; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if ((image.pixel(x, y) & 0xFFFFFF) == 0) {
                        ++inked;
                        outside += std::none_of(texts.begin(), texts.end(),
                                                [&](const PlacedText& t) { return t.box.contains(x, y); });
                    }
            // Without this check a page with no header at all would pass, as it has no ink outside
            // the boxes either.
            EXPECT_GT(inked, 0);
            EXPECT_EQ(outside, 0);
        }
}

TEST(PageTexts, EveryChannelIsOnTheA4PdfPage) {
    const std::vector<uint8_t> raw = Pack12(std::vector<int16_t>(8 * 2000, 0));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int visible : {1, 4, 8}) {
        SCOPED_TRACE(std::to_string(visible) + " channels");
        const QString path = dir.filePath(QStringLiteral("c%1.pdf").arg(visible));
        {
            // The writer is declared before the painter, so at the end of the block the painter
            // goes first and the writer then completes the file. The PDF is read after that.
            QPdfWriter writer(path);
            const double m = kPdfMarginMillimetres;
            writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(m, m, m, m),
                                             QPageLayout::Millimeter));
            QPainter painter(&writer);
            PrintJob job = Job(raw, FORMAT_ANALOG12, 8);
            for (int c = 0; c < 8; ++c) job.source.on[size_t(c)] = c < visible;
            job.printer = true;
            job.background = 0xFFFFFF;
            // This replaces the job's width and height with those of the printable area in tenths
            // of a millimetre, so it has to come before the layout.
            SetTenthMillimetreUnits(painter, writer, job.width, job.height);
            ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
            PageRenderer renderer;
            ASSERT_TRUE(renderer.Render(job, 0, painter));
        }
        test::PdfText pdf;
        ASSERT_TRUE(test::ReadPdfWords(path.toStdString(), pdf)) << "pdftotext (poppler-utils) is needed";
        const double pw = pdf.pageWidth, ph = pdf.pageHeight;
        const std::vector<test::PdfWord>& words = pdf.words;
        ASSERT_GT(pw, ph) << "landscape";
        std::string channels;
        for (size_t i = 0; i < words.size(); ++i) {
            const test::PdfWord& w = words[i];
            // Words are tested against the whole sheet as the PDF reports it, which shows that
            // nothing is placed beyond the paper's edge.
            EXPECT_TRUE(w.x0 >= 0 && w.y0 >= 0 && w.x1 <= pw && w.y1 <= ph)
                << w.text << " at " << w.x0 << ", " << w.y0 << " - " << w.x1 << ", " << w.y1;
            // The word after "Channel" is the number with its colon, as in "Channel 1: name:". For
            // four channels the string becomes "1:2:3:4:", so a missing, repeated or misplaced
            // channel shows up.
            if (w.text == "Channel" && i + 1 < words.size()) channels += words[i + 1].text;
        }
        std::string expected;
        for (int c = 1; c <= visible; ++c) expected += std::to_string(c) + ":";
        EXPECT_EQ(channels, expected);
    }
}

TEST(PageRendering, EveryLogicLineOfAnEightLineRecordingIsPrinted) {
    const std::vector<uint8_t> raw = LogicRecording(4000);
    PrintJob job = Job(raw, FORMAT_LOGIC8, 8);
    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
    const QImage page = Draw(job, 0);
    const PageGeometry g = GeometryOf(job);
    for (int c = 0; c < 8; ++c) {
        // The area starts one pixel to the right of the plot's left edge at 48, so ink on that
        // edge does not count as a trace.
        const QRect plot(49, g.plotTop, g.plotWidth, g.plotHeight);
        // Even the slowest line, which toggles every 320 points, changes three times within the
        // 1200 points of the page.
        EXPECT_GT(CountColour(page, kColours[c], plot), 200) << "line " << c + 1;
    }
    // A 4-line recording has no lines 5..8.
    PrintJob four = Job(raw, FORMAT_LOGIC4, 4);
    // The fourth channel is pointed at input 5, which a recording of four lines does not have. Its
    // colour must then be missing from the entire page, not just from the plot.
    four.source.input[3] = 5;
    ASSERT_EQ(LayoutPages(four), LayoutStatus::Ok);
    const QImage p4 = Draw(four, 0);
    EXPECT_EQ(CountColour(p4, kColours[3], QRect(0, 0, p4.width(), p4.height())), 0);
}

TEST(PageRendering, TracesStayInsideThePlot) {
    const std::vector<uint8_t> raw = AnalogRecording(4000);
    PrintJob job = Job(raw, FORMAT_ANALOG12, 2);
    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
    // Placed after the layout (which would bring them onto the page), as the
    // preview's pop-up may place them.
    job.channels[0].position = -37; // above the page: base a division above the plot top
    job.channels[0].amplitudeIndex = 0;
    job.channels[1].position = 900; // near the bottom: the square wave crosses the plot's edge
    job.channels[1].amplitudeIndex = 0;
    const QImage page = Draw(job, 0);
    const PageGeometry g = GeometryOf(job);
    // The plot includes its closing edges at 48 + plotWidth and plotTop + plotHeight, hence the
    // added ones.
    const QRect plot(48, g.plotTop, g.plotWidth + 1, g.plotHeight + 1);
    for (int c = 0; c < 2; ++c) {
        int outside = 0;
        // Columns left of 48 are not examined, so coloured ink in the left margin would not fail
        // the test.
        for (int y = 0; y < page.height(); ++y)
            for (int x = 48; x < page.width(); ++x)
                outside += !plot.contains(x, y) && (page.pixel(x, y) & 0xFFFFFF) == kColours[c];
        EXPECT_EQ(outside, 0) << "channel " << c + 1;
        // The traces must also be visible inside, otherwise leaving them out altogether would
        // satisfy the check above.
        EXPECT_GT(CountColour(page, kColours[c], plot), 100) << "channel " << c + 1;
    }
}

// Lines whose view positions fall off the page (an 8-line recording at a
// larger print zoom, a channel scrolled away) are placed on it by the layout;
// lines already on the page stay where they are.
TEST(PageLayout, LinesOffThePageArePlacedOnIt) {
    const std::vector<uint8_t> logic = LogicRecording(4000);
    const std::vector<uint8_t> analog = AnalogRecording(4000);
    struct Case {
        const char* what;
        bool digital;
        int width, height, zoom;
        int offset; // the last line's position
    } cases[] = {
        {"8 lines, pictures, x1", true, 1280, 960, 1, 1088},
        {"8 lines, A4, x2", true, 2870, 2000, 2, 1088},
        {"8 lines, A4, x4", true, 2870, 2000, 4, 1088},
        {"analog, a channel far below", false, 1280, 960, 1, 3000},
        // The ends of the range: no arithmetic overflows on the way.
        {"analog, at the far end below", false, 1280, 960, 2, INT_MAX},
        {"analog, at the far end above", false, 1280, 960, 2, INT_MIN + 64},
        {"8 lines, at the far end below", true, 1280, 960, 1, INT_MAX},
        {"8 lines, at the far end above", true, 1280, 960, 1, INT_MIN + 64 * 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t n = c.digital ? 8 : 2;
        PrintJob job = Job(c.digital ? logic : analog, c.digital ? FORMAT_LOGIC8 : FORMAT_ANALOG12, n, c.width,
                           c.height);
        job.printZoom = c.zoom;
        // The last line gets the offset and each earlier one lies 64 higher, so 1088 with eight
        // lines gives 640 to 1088 on a plot 900 high. The sum is formed in 64 bits; the offsets
        // near INT_MIN are chosen so that the first line lands exactly on INT_MIN.
        for (uint32_t ch = 0; ch < n; ++ch) job.channels[ch].position = int(int64_t(c.offset) - 64 * (n - 1 - ch));
        ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
        const QImage page = Draw(job, 0);
        const PageGeometry g = GeometryOf(job);
        const QRect plot(48, g.plotTop, g.plotWidth + 1, g.plotHeight + 1);
        for (uint32_t ch = 0; ch < n; ++ch) EXPECT_GT(CountColour(page, kColours[ch], plot), 100) << "line " << ch + 1;
    }
    // On the page already: untouched.
    PrintJob job = Job(logic, FORMAT_LOGIC8, 8);
    // LayoutPages may move the channels in the job it is given, so the positions are copied
    // beforehand. Here they run from 100 to 800 on a plot 900 high.
    const auto before = job.channels;
    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(job.channels[size_t(ch)].position, before[size_t(ch)].position);
}

TEST(PageRendering, MonochromePrintersGetBlackTracesAndTheComplementGrid) {
    const std::vector<uint8_t> raw = AnalogRecording(4000);
    PrintJob job = Job(raw, FORMAT_ANALOG12, 2, 2870, 2000);
    job.monochrome = true;
    job.printer = true;
    job.background = 0xFFFFFF;
    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
    const QImage page = Draw(job, 0);
    const QRect all(0, 0, page.width(), page.height());
    for (int c = 0; c < 2; ++c) EXPECT_EQ(CountColour(page, kColours[c], all), 0) << "channel " << c + 1;
    EXPECT_EQ(CountColour(page, 0x808080, all), 0) << "no grey grid";
    const PageGeometry g = GeometryOf(job);
    // Black has to be plentiful in the plot, which shows that the traces were recoloured and not
    // dropped.
    EXPECT_GT(CountColour(page, 0x000000, QRect(48, g.plotTop, g.plotWidth, g.plotHeight)), 20000);
    // In colour the grid is grey and the traces keep their colours.
    job.monochrome = false;
    // The same layout is drawn again with one flag changed, so the choice of colours is made while
    // drawing.
    const QImage colour = Draw(job, 0);
    EXPECT_GT(CountColour(colour, 0x808080, all), 1000);
    EXPECT_GT(CountColour(colour, kColours[0], all), 1000);
}

TEST(PageRendering, PagesRenderedOnTwoThreadsMatch) {
    const std::vector<uint8_t> raw = AnalogRecording(20000);
    PrintJob job = Job(raw, FORMAT_ANALOG12, 2);
    job.source.averaging = false;
    // At zoom 2 a page holds 2400 points, so 20000 points give nine pages, more than the four that
    // are compared.
    job.source.zoom = 2;
    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
    ASSERT_GE(job.pages, 4);
    std::vector<QImage> sequential;
    for (int p = 0; p < 4; ++p) sequential.push_back(Draw(job, p));
    // The vector has its full size before the threads start. They write to different elements, one
    // taking the even pages and the other the odd, so nothing is reallocated and no lock is
    // needed.
    std::vector<QImage> parallel(4);
    auto work = [&](int odd) {
        for (int p = odd; p < 4; p += 2) parallel[size_t(p)] = Draw(job, p);
    };
    std::thread a(work, 0), b(work, 1);
    // Both threads must be joined before their images are read, and a std::thread destroyed while
    // still joinable would end the program.
    a.join();
    b.join();
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(parallel[size_t(p)] == sequential[size_t(p)]) << "page " << p;
}

TEST(PageRendering, PdfPagesUseThePrintableRectangle) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QPdfWriter writer(dir.filePath(QStringLiteral("a.pdf")));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 8, 10, 8),
                                     QPageLayout::Millimeter));
    QPainter painter(&writer);
    int w = 0, h = 0;
    SetTenthMillimetreUnits(painter, writer, w, h);
    // A4 lying on its side is 297 by 210 mm. Margins of 10 and 8 mm on each side leave 277 by 194
    // mm.
    EXPECT_EQ(w, 2770);
    EXPECT_EQ(h, 1940);
    // A point 0.1 mm in lands 1200 / 254 device pixels in.
    EXPECT_NEAR(painter.transform().map(QPointF(254, 254)).x(), writer.resolution(), 0.5);
}

TEST(PictureSeries, PagesComeInOrderAndAStopEndsTheSeries) {
    const std::vector<uint8_t> raw = AnalogRecording(12000);
    PrintJob job = Job(raw, FORMAT_ANALOG12, 2);
    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
    ASSERT_EQ(job.pages, 10);
    std::vector<int> seen;
    // The callback's result decides whether the series goes on: true asks for the next picture,
    // and Done is returned after the last.
    EXPECT_EQ(RenderPictureSeries(job, 0, job.pages, 75,
                                  [&](int page, std::vector<uint8_t>& jpeg) {
                                      EXPECT_GT(jpeg.size(), 1000u);
                                      // FF D8 is the marker that starts a JPEG stream.
                                      EXPECT_EQ(jpeg[0], 0xFF);
                                      EXPECT_EQ(jpeg[1], 0xD8);
                                      seen.push_back(page);
                                      return true;
                                  }),
              SeriesStatus::Done);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Cancelled after the third picture: exactly three handed over.
    seen.clear();
    EXPECT_EQ(RenderPictureSeries(job, 0, job.pages, 75,
                                  [&](int page, std::vector<uint8_t>&) {
                                      seen.push_back(page);
                                      // The page is recorded before the size is tested, so the
                                      // third call returns false and still counts as handed over.
                                      return seen.size() < 3;
                                  }),
              SeriesStatus::Stopped);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(PictureSeries, PicturesTooLargeToAllocateAreRefused) {
    const std::vector<uint8_t> raw = AnalogRecording(12000);
    PrintJob job = Job(raw, FORMAT_ANALOG12, 2, 1 << 20, 1 << 20); // 4 TB a picture
    // The layout accepts this size since it computes positions and allocates no picture. The
    // refusal has to come from the series.
    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok);
    int handed = 0;
    EXPECT_EQ(RenderPictureSeries(job, 0, job.pages, 75, [&](int, std::vector<uint8_t>&) { return ++handed, true; }),
              SeriesStatus::NoResources);
    // No picture may reach the callback, so the failure must be noticed before the first one is
    // handed over.
    EXPECT_EQ(handed, 0);
}

TEST(PictureSeries, NamesAndPrefixes) {
    struct Case {
        const char *path, *prefix;
    } cases[] = {{"/x/rec.mwf", "/x/rec"}, {"/x/shot.bmp", "/x/shot"}, {"/a.b/shot", "/a.b/shot"},
                 {"shot", "shot"},         {"a.b.c", "a.b"},            {"/x/.hidden", "/x/.hidden"}};
    // The last dot of the file name starts the part that is cut. A dot in a folder's name does not
    // count, nor does one that begins the file name.
    for (const Case& c : cases) EXPECT_EQ(SeriesPrefix(c.path), c.prefix) << c.path;
    EXPECT_EQ(PictureName("/x/rec", 0), "/x/rec0000.jpg");
    // Numbers are padded to four digits but not cut to them, so later pages keep distinct names.
    EXPECT_EQ(PictureName("p", 12345), "p12345.jpg");
}

TEST(PageGolden, AnalogDigitalAndSpectrumPages) {
    const std::vector<uint8_t> analog = AnalogRecording(3000);
    PrintJob a = Job(analog, FORMAT_ANALOG12, 2);
    a.source.invertMask = 0x02;
    ASSERT_EQ(LayoutPages(a), LayoutStatus::Ok);
    // 3000 points make three pages, and the middle one is compared, which is full and does not
    // begin at time zero.
    EXPECT_TRUE(MatchesGolden(Draw(a, 1), "page_analog"));

    const std::vector<uint8_t> logic = LogicRecording(3000);
    PrintJob d = Job(logic, FORMAT_LOGIC8, 8);
    d.background = 0xFFFFFF;
    for (int c = 0; c < 8; ++c) d.channels[size_t(c)].position = 75 + 100 * c;
    ASSERT_EQ(LayoutPages(d), LayoutStatus::Ok);
    EXPECT_TRUE(MatchesGolden(Draw(d, 0), "page_digital8"));

    PrintJob s = Job(analog, FORMAT_ANALOG12, 2);
    s.source.spectrumView = true;
    s.source.spectrumOrder = 10;
    s.channels[0].position = 400;
    s.channels[1].position = 800;
    ASSERT_EQ(LayoutPages(s), LayoutStatus::Ok);
    // Order 10 means 1024 points, which give 512 lines. They fit into the 1200 pixels of the plot,
    // so there is one page.
    EXPECT_EQ(s.spectrumLines, 512u);
    EXPECT_EQ(s.pages, 1);
    // Lines are 250000 / 1024 = 244.1 Hz apart. The start is one such step and not zero, and 25
    // lines to a division make 6.10 kHz.
    EXPECT_EQ(PageHeaderText(s, 0).toStdString(), "Freq. start : 244.1 Hz; div:6.10 kHz.");
    EXPECT_TRUE(MatchesGolden(Draw(s, 0), "page_spectrum"));
}

} // namespace
} // namespace tarvex
