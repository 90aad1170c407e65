/*
 * Draws the ignition results in two places: over the host's oscillogram and on the pages of the
 * information window. Both routes work only from the copied statistics and settings passed in, so
 * a call keeps nothing for the next one. The oscillogram route turns volts and frames into pixels
 * using the host's scale and the slot decimation, then lays labels, limit mask and read-outs over
 * slots that are slotWidth pixels apart. The information route works in a fixed layout and picks
 * one page by tab number. Limits are held in tenths of a kV or ms, and figures outside them are
 * written in red.
 */
#include "sparkcheck/Overlay.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace sparkcheck {

namespace {

const QColor kMaskGood(0, 128, 0);
const QColor kMaskBad(128, 0, 0);
const QColor kOutOfLimits(255, 0, 0);

// A pixel coordinate from a computed distance: truncated, and kept far
// inside int so that sums of a few of them cannot overflow.
int Px(double v) {
    // Infinity and NaN become 0, because converting them to int would be undefined.
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(std::trunc(v), -1e6, 1e6));
}

// Text whose cell starts at (x, top).
void TextAt(QPainter& p, int x, int top, const QString& text) {
    // drawText takes the baseline, so the font's ascent is added to turn the cell's top into one.
    p.drawText(QPoint(x, top + p.fontMetrics().ascent()), text);
}

QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// The mask of one slot, `slotWidth` wide: rows from the top of the picture
// down to the zero line h, of which only the first `rows` are made (the rest
// lies below the plot). Green where the signal may run, dark red where it
// must not.
QImage LimitMask(const IgnitionView& v, int h, int rows, double r) {
    // Later fills overwrite earlier ones, so their order shapes the mask. At 100000 frames/s,
    // decimation 1 and burn times of 0.5 to 2.0 ms, minBurn is 50, maxBurn 200 and burnEnd 125,
    // halfway between the two.
    const IgnitionStats& s = v.stats;
    const IgnitionSettings& l = v.settings;
    QImage mask(s.slotWidth, rows, QImage::Format_RGB32);
    mask.fill(Qt::black);
    QPainter m(&mask);
    const auto y = [&](int32_t value) { return h - Px(value * r); };
    const auto fill = [&](int x0, int x1, int y0, int y1, const QColor& c) {
        // An empty or reversed area is skipped. This happens, for example, when the firing limit
        // of 2 kV lies below a burn limit of 5 kV, which puts its row further down.
        if (x1 > x0 && y1 > y0) m.fillRect(QRect(x0, y0, x1 - x0, y1 - y0), c);
    };
    const int dec = std::max(1, s.slotDecimation);
    // Held in 64 bits so that the products of time and rate below cannot overflow.
    const int64_t rate = s.frameRate;
    // The firing: 20 input frames.
    const int firing = (dec + 19) / dec;
    const int burnEnd = int((int64_t(l.maxFiringTime) + l.minFiringTime) * rate / 20000 / dec);
    const int minBurn = int(int64_t(l.minFiringTime) * rate / 10000 / dec);
    const int maxBurn = int(int64_t(l.maxFiringTime) * rate / 10000 / dec);
    fill(0, firing, y(l.disruptionVoltage), h, kMaskGood);
    fill(0, firing, 0, y(l.disruptionVoltage), kMaskBad);
    fill(firing, burnEnd, y(l.minFiringVoltage), h, kMaskBad);
    fill(firing, burnEnd, y(l.maxFiringVoltage), y(l.minFiringVoltage), kMaskGood);
    fill(firing, burnEnd, y(l.disruptionVoltage), y(l.maxFiringVoltage), kMaskBad);
    // Below the lowest burn voltage the colour depends on time: a signal that drops there before
    // minBurn has burnt too briefly, one that drops between minBurn and maxBurn is within limits.
    // Starting one row lower keeps the red row at the limit itself visible after the firing.
    fill(0, minBurn, y(l.minFiringVoltage) + 1, h, kMaskBad);
    fill(minBurn, maxBurn, y(l.minFiringVoltage) + 1, h, kMaskGood);
    return mask;
}

} // namespace

// A font's height is usually more than its pixel size, so the size is lowered until the measured
// height fits the cell. The search stops at 2 even if that does not fit.
int CellPixelSize(int cellPixels, QFont::Weight weight) {
    int size = std::max(cellPixels, 2);
    for (; size > 2; --size)
        if (QFontMetrics(DrawingFont(size, weight)).height() <= cellPixels) break;
    return size;
}

// The style hint steers the choice of a substitute where the family is not installed. The size is
// kept at 2 or more because Qt rejects a pixel size of zero or below.
QFont DrawingFont(int pixelSize, QFont::Weight weight) {
    QFont f(QString::fromLatin1(kDrawingFamily));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(std::max(pixelSize, 2));
    f.setWeight(weight);
    return f;
}

void DrawOverlay(QPainter& p, const PluginDrawInfo& d, const IgnitionView& v, int32_t levelPreview,
                 const QFont& font) {
    const IgnitionStats& s = v.stats;
    const int cylinders = std::clamp(s.cylinderCount, 0, kMaxCylinders);
    // These checks come before save(), so an early return leaves the painter's state balanced.
    if (s.slotWidth <= 0 || s.channelCount != 2 || cylinders == 0) return;
    const int channel = std::clamp(v.settings.syncChannel, 0, 1);
    const double V = d.voltsPerPixel[channel];
    if (!std::isfinite(V) || V == 0.0) return;
    // The host's right and bottom are one past the last pixel, while QRect's corner points are
    // inclusive.
    const QRect plot(QPoint(d.plotLeft, d.plotTop), QPoint(d.plotRight - 1, d.plotBottom - 1));
    if (plot.isEmpty()) return;
    const int L = d.plotLeft, Y = d.scrollOffset, Z = d.zeroLine[channel];
    // A zoom cylinder of -1 (zoom off) becomes 0, so drawing starts with the first slot.
    const int first = std::clamp(s.zoomCylinder, 0, cylinders - 1);
    // At 50 V per pixel this is 2, so a limit of 100 (10 kV) lies 200 pixels from the zero line.
    // The sign of V is dropped here but kept for the level line and the read-outs.
    const double r = std::fabs(100.0 / V); // pixels per 0.1 kV
    const int slot = s.slotWidth;
    const int dec = std::max(1, s.slotDecimation);
    // Half a millisecond in input frames, truncated: 24 at 48000 frames/s. It still has to be
    // divided by the decimation to give pixels.
    const int32_t per05ms = int32_t(int64_t(s.frameRate) * 5 / 10000);

    p.save();
    p.setClipRect(plot, Qt::IntersectClip);
    p.setFont(font);
    p.setPen(Qt::white);
    p.setBackgroundMode(Qt::TransparentMode);

    for (int b = first; b < cylinders; ++b) TextAt(p, L + 4 + (b - first) * slot, 8 - Y, QString(QChar(s.firingOrder[b])));

    if (levelPreview != 0) {
        const int y = Z - Px(100.0 / V * levelPreview) - Y;
        p.drawLine(plot.left(), y, plot.right(), y);
    }

    // The mask reaches from the top of the picture to the zero line; with the
    // zero line at or above the top there is nothing to show, below the plot
    // only the plot's rows are made.
    const int64_t h = int64_t(Z) - Y;
    if (v.displayMask && h > 0 && s.frameRate > 0) {
        const int rows = int(std::min<int64_t>(h, plot.bottom() + 1));
        const QImage mask = LimitMask(v, int(h), rows, r);
        // With XOR the black parts of the mask leave the picture as it is, and the trace stays
        // visible through the coloured parts. The mode must be set back afterwards, or the text
        // would be XORed too.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        // One mask serves all slots because the limits do not differ between cylinders. It starts
        // 10 input frames before the half-millisecond point, which centres the 20-frame firing
        // area on it.
        for (int a = 0; a < cylinders; ++a) p.drawImage((per05ms - 10) / dec + a * slot + L, 0, mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    if (v.displaySignalParameters && s.phase >= 0 && s.frameRate > 0) {
        const int x0 = per05ms / dec + L + 10;
        // The scale takes the sign of V, so the figures change sign with the displayed trace. The
        // limits are therefore compared with magnitudes.
        const double scale = V < 0 ? -s.syncScale.voltsPerStep : s.syncScale.voltsPerStep;
        const int32_t offset = s.syncScale.zeroOffset;
        // The read-outs are stacked upwards from the line of the highest allowed burn voltage, so
        // they move with the scale and the scrolling.
        const int yb = Z - (Px(v.settings.maxFiringVoltage * r) + Y);
        const IgnitionSettings& l = v.settings;
        for (int c = first; c < cylinders; ++c) {
            const int x = x0 + (c - first) * slot;
            // A value outside its limits is red; a cylinder that does not
            // fire shows "---" in red instead of its old values.
            const auto write = [&](int y, double value, bool within, const char* unit) {
                p.setPen(within ? QColor(Qt::white) : kOutOfLimits);
                TextAt(p, x, y, Fixed(value, 1) + QString::fromLatin1(unit));
            };
            if (s.missedInRow[size_t(c)] > 0) {
                p.setPen(kOutOfLimits);
                TextAt(p, x, yb - 112, QStringLiteral("---"));
                continue;
            }
            double avg;
            if (s.recentDisruption.Average(c, avg)) {
                // These averages are of raw samples, so the offset is added first. With an average
                // of 950, an offset of 50 and 10 V per step the result is 10.0 kV, which just
                // meets a limit of 100.
                const double kv = (avg + offset) * scale * 0.001;
                write(yb - 112, kv, std::fabs(kv) * 10 <= l.disruptionVoltage, " kV");
            }
            if (s.recentBurnVoltage.Average(c, avg)) {
                const double kv = (avg + offset) * scale * 0.001;
                write(yb - 80, kv, std::fabs(kv) * 10 >= l.minFiringVoltage && std::fabs(kv) * 10 <= l.maxFiringVoltage,
                      " kV");
            }
            if (s.recentBurnTime.Average(c, avg)) {
                const double ms = avg * 1000.0 / s.frameRate;
                write(yb - 48, ms, ms * 10 >= l.minFiringTime && ms * 10 <= l.maxFiringTime, " ms");
            }
        }
    }
    p.restore();
}

namespace {

// Each sector's angle is the cylinder's share of the summed intervals. Angle 0 points left and
// grows clockwise; four equal intervals give quarters of 25.0%.
void PhaseDiagram(QPainter& p, const IgnitionStats& s, int width, const QFont& font) {
    constexpr int kDiameter = 220;
    constexpr int kCentreY = 114;
    constexpr double kTwoPi = 6.283185307;
    const int left = (width - kDiameter) / 2 + 4;
    const int cx = left + kDiameter / 2;
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(0, 255, 0));
    p.drawEllipse(QRect(left, 4, kDiameter, kDiameter));

    const int cylinders = std::clamp(s.cylinderCount, 0, kMaxCylinders);
    double f[kMaxCylinders] = {};
    double total = 0;
    // The divisor is the same for every cylinder, so it cancels out in the shares.
    for (int i = 0; i < cylinders; ++i) total += f[i] = double(s.periods.sum[i]) / 20.0;
    // Without intervals only the empty circle remains, and the divisions by total below are
    // avoided.
    if (cylinders == 0 || !(total / cylinders > 0)) return;

    p.setFont(font);
    p.setBackgroundMode(Qt::TransparentMode);
    const auto centred = [&](double distance, double angle, const QString& text) {
        const QPointF at(cx - distance * std::cos(angle), kCentreY - distance * std::sin(angle));
        p.drawText(QRectF(at.x() - 100, at.y() - 50, 200, 100), Qt::AlignCenter, text);
    };
    double theta = 0, running = 0;
    for (int i = 0; i < cylinders; ++i) {
        p.drawLine(cx, kCentreY, cx + int(std::trunc(-kDiameter * std::cos(theta))) / 2,
                   kCentreY + int(std::trunc(-kDiameter * std::sin(theta))) / 2);
        running += f[i];
        const double next = running * kTwoPi / total;
        const double middle = (theta + next) / 2;
        centred(kDiameter / 2.6, middle, Fixed(f[i] * 100.0 / total, 1) + QLatin1Char('%'));
        // The last cylinder pairs with the first: the order 1342 gives 1-3, 3-4, 4-2 and 2-1.
        const char to = s.firingOrder[i + 1 < cylinders ? i + 1 : 0];
        centred(kDiameter / 4.5, middle, QString(QChar(s.firingOrder[i])) + QLatin1Char('-') + QChar(to));
        theta = next;
    }
}

// The limits of one bar chart's quantity, in its unit (kV or ms).
struct Limits {
    double low, high;
};

// All bars share one scale, on which the largest maximum is 200 pixels high. With maximum 400,
// average 300 and minimum 200 the edges lie at rows 4, 54 and 104 above the base at 204: red down
// to the average, green down to the minimum, yellow below.
void BarChart(QPainter& p, const CylinderStats& stats, bool time, const IgnitionStats& s, const QFont& font,
              Limits limits) {
    constexpr int kBase = 204;
    const int cylinders = std::clamp(s.cylinderCount, 0, kMaxCylinders);
    if (cylinders == 0) return;
    int32_t largest = 0;
    for (int i = 0; i < cylinders; ++i) {
        if (stats.Count(i) == 0) continue;
        largest = std::max({largest, stats.maximum[0][i], stats.maximum[1][i]});
    }
    if (largest <= 0) return; // nothing measured yet
    const double k = 200.0 / largest;
    const auto y = [&](double v) { return kBase - Px(k * v + 0.5); };
    // Bars and their 4-pixel gaps share 344 pixels: 4 cylinders give a width of 82, 8 give 39. The
    // remainder of the division is split by x0.
    const int w = ((86 - cylinders) * 4) / cylinders;
    const int pitch = w + 4;
    const int x0 = (344 - cylinders * pitch) / 2 + 4;
    // Without a usable rate and scale the bars are still drawn, since their heights are only
    // relative, but labels and figures are left out.
    const bool scaled = s.frameRate > 0 && s.syncScale.voltsPerStep != 0.0 && std::isfinite(s.syncScale.voltsPerStep);
    p.setFont(font);
    p.setPen(Qt::black);
    p.setBackgroundMode(Qt::TransparentMode);
    for (int i = 0; i < cylinders; ++i) {
        double avg;
        if (s.missedInRow[size_t(i)] > 0 && scaled) {
            // A cylinder that does not fire: its label and "---" in red, no bar.
            const int x = x0 + i * pitch;
            p.setPen(Qt::black);
            TextAt(p, x + 2, 4, QString(QChar(s.firingOrder[i])));
            p.setPen(kOutOfLimits);
            TextAt(p, x + 2, kBase, QStringLiteral("---"));
            continue;
        }
        if (!stats.Average(i, avg)) continue; // no value for this cylinder
        const int32_t hi = std::max(stats.maximum[0][i], stats.maximum[1][i]);
        int32_t lo = std::min(stats.minimum[0][i], stats.minimum[1][i]);
        // INT32_MAX is the start value of both halves. They can both hold it while the ring still
        // has older entries, so the average then stands in for the minimum.
        if (lo == INT32_MAX) lo = int32_t(avg);
        const int x = x0 + i * pitch;
        const int yHi = y(hi), yAvg = y(avg), yLo = y(lo);
        p.fillRect(QRect(x, yHi, w, yAvg - yHi), QColor(255, 0, 0));
        p.fillRect(QRect(x, yAvg, w, yLo - yAvg), QColor(0, 255, 0));
        p.fillRect(QRect(x, yLo, w, kBase - yLo), QColor(255, 255, 0));
        if (!scaled) continue;
        p.setPen(Qt::black);
        TextAt(p, x + 2, 4, QString(QChar(s.firingOrder[i])));
        // The stored voltages are magnitudes with the offset already included, so unlike in the
        // overlay only the step size is applied.
        const double value = time ? avg * 1000.0 / s.frameRate : avg * std::fabs(s.syncScale.voltsPerStep) / 1000.0;
        p.setPen(value < limits.low || value > limits.high ? kOutOfLimits : QColor(Qt::black));
        TextAt(p, x + 2, kBase, Fixed(value, 2));
    }
}

} // namespace

void PaintInfoPage(QPainter& p, int tab, const IgnitionStats& s, const IgnitionSettings& l, int width,
                   const QFont& small, const QFont& large) {
    // The pages change pen, brush and font and may return early, so the painter's state is saved
    // and restored around them here.
    p.save();
    switch (tab) {
    case 0: PhaseDiagram(p, s, width, small); break;
    case 1: BarChart(p, s.disruption, false, s, large, {0.0, l.disruptionVoltage * 0.1}); break;
    case 2: BarChart(p, s.burnVoltage, false, s, large, {l.minFiringVoltage * 0.1, l.maxFiringVoltage * 0.1}); break;
    case 3: BarChart(p, s.burnTime, true, s, large, {l.minFiringTime * 0.1, l.maxFiringTime * 0.1}); break;
    // A tab bar without tabs reports index -1, which leaves the page blank.
    default: break;
    }
    p.restore();
}

} // namespace sparkcheck
