/*
 * Shows what was measured at two markers as a narrow column of text rows, with a time row and a
 * detail area below the channels. Live blocks enter through AddMarkerValues, which averages the
 * means, collects the extremes and lets a timer limit how often the value texts change;
 * ShowMarkerValues takes a finished result unsmoothed. Refresh turns values_ into ready strings,
 * and paintEvent draws them without measuring anything. The selection, a channel or -1 for the
 * time row, decides through Detail() what the detail area holds. Painting, tips and clicks share
 * the layout constants and must stay in step.
 */
#include "app/dialogs/MeasurementPanel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStatusTipEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "app/dialogs/ProgressWindow.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

// Layout of the client area, pixels from the top left.
constexpr int kRowHeight = 27;
// Equals eight channel rows of 27 pixels. Mouse and tip code divides y by the row height below
// this limit, so the quotient stays within 0..7; a change of the row height must change this too.
constexpr int kTimeRowTop = 216;
constexpr int kTimeRowBottom = 245;
constexpr int kDetailTop = 246;
constexpr int kLeftStrip = 9;
constexpr int kTextLeft = 22;
// Four text lines at a pitch of 13 pixels; TipAt uses the same 13 as the height of each.
constexpr int kDetailRows[4] = {247, 260, 273, 286};
constexpr int kDutyTop = 250, kPhaseTop = 263, kDegreesTop = 276, kDegreesBottom = 285;
constexpr int kPanelWidth = 120, kPanelHeight = 302;

const QColor kBackground(226, 255, 217);
const QString kNoValue = QStringLiteral("--.--");
const QString kNoLine = QStringLiteral("--");
const QChar kDegreeSign(0x00B0);

// The starting maximum lies below the starting minimum. RefreshNow recognises by this inverted
// pair that no block has arrived for a marker, and the first block's value replaces both.
constexpr double kNoMaximum = -2147483648.0;
constexpr double kNoMinimum = 2147483647.0;

// The pictures of the rows: simple marks in black.
void DrawWave(QPainter& p, QRectF r) {
    QPainterPath path;
    // Thirteen points, 30 degrees apart, make one full sine period. The sine is subtracted because
    // y grows downwards.
    for (int i = 0; i <= 12; ++i) {
        const double x = r.left() + r.width() * i / 12.0;
        const double y = r.center().y() - std::sin(i * 3.14159265358979 / 6.0) * r.height() * 0.4;
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    p.drawPath(path);
}

void DrawDelta(QPainter& p, QRectF r) {
    const QPointF pts[3] = {{r.center().x(), r.top() + 1}, {r.right() - 1, r.bottom() - 1}, {r.left() + 1, r.bottom() - 1}};
    p.drawPolygon(pts, 3);
}

void DrawArrow(QPainter& p, double x, double y0, double y1) {
    p.drawLine(QPointF(x, y0), QPointF(x, y1));
    // The head sits at y1 and its strokes lead back along the shaft: from 258 up to 250, d is 3
    // and they end at 253.
    const double d = y1 > y0 ? -3 : 3;
    p.drawLine(QPointF(x, y1), QPointF(x - 3, y1 + d));
    p.drawLine(QPointF(x, y1), QPointF(x + 3, y1 + d));
}

void DrawSpan(QPainter& p, QRectF r) {
    const double y = r.center().y();
    p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    p.drawLine(QPointF(r.left(), y), QPointF(r.left() + 3, y - 3));
    p.drawLine(QPointF(r.left(), y), QPointF(r.left() + 3, y + 3));
    p.drawLine(QPointF(r.right(), y), QPointF(r.right() - 3, y - 3));
    p.drawLine(QPointF(r.right(), y), QPointF(r.right() - 3, y + 3));
}

void DrawBars(QPainter& p, QRectF r) {
    const double heights[4] = {0.9, 0.5, 0.7, 0.3};
    for (int i = 0; i < 4; ++i) {
        const double x = r.left() + 1 + i * r.width() / 4.0;
        p.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() - r.height() * heights[i]));
    }
}

void DrawPulse(QPainter& p, QRectF r) {
    const double top = r.top() + 2, bottom = r.bottom() - 2, x0 = r.left(), x1 = r.left() + r.width() * 0.4,
                 x2 = r.right();
    const QPointF pts[5] = {{x0, bottom}, {x0, top}, {x1, top}, {x1, bottom}, {x2, bottom}};
    p.drawPolyline(pts, 5);
}

void DrawMark(QPainter& p, int x, int y) {
    // 9 x 13: a triangle pointing at the row.
    const QPointF pts[3] = {{double(x + 1), double(y + 2)}, {double(x + 8), double(y + 6.5)}, {double(x + 1), double(y + 11)}};
    p.setBrush(Qt::black);
    p.drawPolygon(pts, 3);
    // Later shapes, such as the circles of the duty and phase area, are outlines; a brush left
    // black would fill them.
    p.setBrush(Qt::NoBrush);
}

void DrawDegreeMark(QPainter& p, int x, int y) {
    p.drawEllipse(QRectF(x + 1.5, y + 1.5, 4, 4));
}

QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

} // namespace

// Averages the last kAveragedBlocks values. Until the ring is full only the slots already written
// count, so 2 followed by 4 gives 2 and then 3. The new value is stored before the sum, hence the
// divisor is at least 1. Summing afresh on each call also keeps rounding errors from building up.
double CMeasurementPanel::MeanRing::Add(double v) {
    values[size_t(next)] = v;
    next = (next + 1) % kAveragedBlocks;
    filled = std::min(filled + 1, kAveragedBlocks);
    double sum = 0.0;
    for (int i = 0; i < filled; ++i) sum += values[size_t(i)];
    return sum / filled;
}

CMeasurementPanel::CMeasurementPanel(ValueFormatter format, QWidget* parent)
    : QWidget(parent), format_(format) {
    setObjectName("MESURE_DISP_CLASS");
    // Without tracking, moves would arrive only with a button held, and the status prompts could
    // not follow the pointer.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(10);
    setFont(f);
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, &CMeasurementPanel::TimerTick);
    ResetSmoothing();
}

CMeasurementPanel::~CMeasurementPanel() { CloseDegreesList(); }

QSize CMeasurementPanel::sizeHint() const { return {kPanelWidth, kPanelHeight}; }

QSize CMeasurementPanel::minimumSizeHint() const { return {90, kPanelHeight}; }

// ---------------------------------------------------------------------------
// Blocks and refresh

void CMeasurementPanel::SetViewInfo(const MarkerViewInfo& info) {
    const int count = std::clamp(info.channelCount, 0, 8);
    // Compared before the fields are overwritten, and with the clamped count, so a repeated call
    // with the same data rebuilds nothing.
    const bool changed = count != channelCount_ || info.viewKind != viewKind_ ||
                         info.detailAvailable != detailAvailable_ || info.rate != rate_;
    if (info.viewKind == 2 && viewKind_ != 2 && selected_ == -1) selected_ = 1;
    channelCount_ = count;
    viewKind_ = info.viewKind;
    detailAvailable_ = info.detailAvailable;
    rate_ = info.rate;
    if (changed) Refresh(true, false);
}

void CMeasurementPanel::SetPluginFlags(uint32_t flags) {
    if (flags == pluginFlags_) return;
    pluginFlags_ = flags;
    Refresh(true, false);
}

// Forgets the averages and the collected extremes, so that values of one run do not flow into the
// next. Dropping `pending_` keeps a block that was not yet shown from appearing later.
void CMeasurementPanel::ResetSmoothing() {
    means_ = {};
    for (auto& m : liveMaximum_) m.fill(kNoMaximum);
    for (auto& m : liveMinimum_) m.fill(kNoMinimum);
    pending_ = false;
}

void CMeasurementPanel::AddMarkerValues(const MarkerValues& values) {
    values_ = values;
    const int32_t positions[2] = {values.marker1Position, values.marker2Position};
    for (size_t k = 0; k < 2; ++k) {
        // A negative position means the marker is not set; its values must not enter the averages
        // or the extremes.
        if (positions[k] < 0) continue;
        MarkerChannelSet& set = k == 0 ? values_.marker1 : values_.marker2;
        for (size_t c = 0; c < 8; ++c) {
            // `set` refers to the panel's own copy, so the caller's block stays unchanged. The
            // mean is replaced by its average at once, while the extremes are gathered aside until
            // RefreshNow puts them in; otherwise a peak in a block between two refreshes would be
            // lost.
            set[c].mean = means_[k][c].Add(set[c].mean);
            liveMaximum_[k][c] = std::max(liveMaximum_[k][c], set[c].maximum);
            liveMinimum_[k][c] = std::min(liveMinimum_[k][c], set[c].minimum);
        }
    }
    pending_ = true;
    // Between ticks only the position texts are renewed, so time and phase follow each block while
    // the voltages stay readable.
    if (timer_.isActive()) {
        Refresh(false, false);
        return;
    }
    // The first block of a run is shown at once.
    RefreshNow();
    timer_.start();
}

// Puts the extremes of all blocks since the last refresh in place of the latest block's own, then
// starts a new collection. With maxima of 3, 7 and 5 in three blocks the panel shows 7.
void CMeasurementPanel::RefreshNow() {
    if (!pending_) return;
    pending_ = false;
    for (size_t k = 0; k < 2; ++k) {
        MarkerChannelSet& set = k == 0 ? values_.marker1 : values_.marker2;
        for (size_t c = 0; c < 8; ++c) {
            // False while the starting pair is untouched, so a marker without blocks keeps the
            // values it has.
            if (liveMaximum_[k][c] >= liveMinimum_[k][c]) {
                set[c].maximum = liveMaximum_[k][c];
                set[c].minimum = liveMinimum_[k][c];
            }
            liveMaximum_[k][c] = kNoMaximum;
            liveMinimum_[k][c] = kNoMinimum;
        }
    }
    // Sent after the merge, so receivers get the averaged means and the collected extremes, the
    // same numbers the panel is about to show.
    emit LiveValuesRefreshed(values_);
    Refresh(true, false);
}

// One tick without a new block ends the live phase. The next block then finds the timer stopped
// and is shown immediately.
void CMeasurementPanel::TimerTick() {
    if (pending_)
        RefreshNow();
    else
        timer_.stop(); // no live blocks any more
}

// For values that are not part of a live run: they replace what is there without averaging. The
// timer stops and the smoothing is reset first, so no tick can bring back an older block and the
// next run starts afresh.
void CMeasurementPanel::ShowMarkerValues(const MarkerValues& values) {
    timer_.stop();
    ResetSmoothing();
    values_ = values;
    Refresh(true, false);
}

void CMeasurementPanel::ClearValues() {
    timer_.stop();
    ResetSmoothing();
    values_ = MarkerValues{};
    Refresh(false, true);
}

// `valuesChanged` asks for the value texts as well; the position texts are rebuilt on any refresh
// that does not clear. Callers that alter only positions or degrees pass false.
void CMeasurementPanel::Refresh(bool valuesChanged, bool clear) {
    if (clear) {
        for (size_t i = 0; i < 8; ++i) valueText_[i] = deltaText_[i] = kNoValue;
        timeText_ = frequencyText_ = kNoValue;
    } else {
        if (valuesChanged) ValueTexts();
        PositionTexts();
    }
    update();
}

// A panel created without a formatter shows the placeholder for each number.
QString CMeasurementPanel::Format(double v, const UnitNames& units) const {
    return format_ ? QString::fromStdString(format_(v, units)) : kNoValue;
}

QString CMeasurementPanel::Volts(double v) const { return Format(v, kVoltUnits); }

void CMeasurementPanel::ValueTexts() {
    const MarkerValues& v = values_;
    const bool have1 = v.marker1Position >= 0, have2 = v.marker2Position >= 0;
    // Marker 1 counts as the later one on a tie: A - B.
    const bool marker1Later = v.marker1Position >= v.marker2Position;
    const bool digital = viewKind_ == 1;
    for (size_t i = 0; i < 8; ++i) {
        QString& value = valueText_[i];
        QString& delta = deltaText_[i];
        if (int(i) >= channelCount_) {
            value = delta = digital ? kNoLine : kNoValue;
            continue;
        }
        const double at1 = v.marker1[i].mean, at2 = v.marker2[i].mean;
        // The difference is taken in time order, whichever marker is which. Marker 1 at position
        // 500 with 2.0 V and marker 2 at 100 with 0.5 V give +1.5 V; with the positions exchanged
        // the result is -1.5 V.
        const double earlier = marker1Later ? at2 : at1, later = marker1Later ? at1 : at2;
        if (digital) {
            // A mean above zero reads as level 1. The delta names the change from the earlier to
            // the later marker, and "---" stands for two markers on the same level.
            value = !have1 ? kNoLine : at1 > 0 ? QStringLiteral("< 1 >") : QStringLiteral("< 0 >");
            if (!have1 || !have2)
                delta = kNoLine;
            else if (earlier <= 0 && later > 0)
                delta = QStringLiteral("0 > 1");
            else if (earlier > 0 && later <= 0)
                delta = QStringLiteral("1 > 0");
            else
                delta = QStringLiteral("---");
        } else {
            value = have1 ? Volts(at1) : kNoValue;
            delta = have1 && have2 ? Volts(later - earlier) : kNoValue;
        }
    }

    // The selected channel's extremes.
    maximumText_ = minimumText_ = peakText_ = maximumDeltaText_ = kNoValue;
    if (selected_ >= 0 && selected_ < channelCount_ && have1) {
        const MarkerChannelValues& a = v.marker1[size_t(selected_)];
        maximumText_ = Volts(a.maximum);
        minimumText_ = Volts(a.minimum);
        peakText_ = Volts(a.maximum - a.minimum);
        if (have2) {
            const MarkerChannelValues& b = v.marker2[size_t(selected_)];
            // The largest possible swing between the two markers, in either direction. With 1..2 V
            // at marker 1 and 0..5 V at marker 2, up is 5 - 1 = 4 and down is 0 - 2 = -2, so 4 V
            // is shown. When marker 2 stands earlier both signs turn and -4 V is shown. Equal
            // magnitudes take the downward one.
            double up = b.maximum - a.minimum, down = b.minimum - a.maximum;
            if (v.marker2Position < v.marker1Position) {
                up = -up;
                down = -down;
            }
            maximumDeltaText_ = Volts(std::fabs(up) > std::fabs(down) ? up : down);
        }
    }
}

void CMeasurementPanel::PositionTexts() {
    const MarkerValues& v = values_;
    const bool both = v.marker1Position >= 0 && v.marker2Position >= 0;
    const double d = both ? std::fabs(double(v.marker2Position) - double(v.marker1Position)) : 0.0;
    timeText_ = frequencyText_ = kNoValue;
    // In this view a position times `rate_` is a frequency, so the upper line gives marker 1's own
    // frequency and the lower one the distance between the markers. With a rate of 10, marker 1 at
    // 4 and marker 2 at 7 give 50 and 30.
    if (both && viewKind_ == 2) {
        timeText_ = Format((double(v.marker1Position) + 1.0) * rate_, kFrequencyUnits);
        frequencyText_ = Format(d * rate_, kFrequencyUnits);
    } else if (both && rate_ > 0) {
        // With a rate of 1000 and markers 50 apart the lines show 0.05 s and 20 Hz. Markers on the
        // same position show a frequency of 0 instead of dividing by zero.
        timeText_ = Format(d / rate_, kTimeUnits);
        frequencyText_ = Format(d > 0 ? rate_ / d : 0.0, kFrequencyUnits);
    }

    dutyText_ = phaseText_ = kNoValue;
    if (both && v.cursorPosition >= 0) {
        const double p = d;
        // The marker distance is taken as one period and the cursor's signed distance from marker
        // 1 as the shift. With p = 200, c = 50 and 360 degrees the phase is 90.00 and the duty
        // 0.250; with c = -50 the phase is -90.00 and the duty stays 0.250. The strict limits also
        // rule out p = 0, so the divisions need no further test.
        const double c = double(v.cursorPosition) - double(v.marker1Position);
        if (-p < c && c < p) {
            phaseText_ = Fixed(degrees_ * c / p, 2) + kDegreeSign;
            dutyText_ = Fixed(std::fabs(c) / p, 3);
        }
    }
}

// ---------------------------------------------------------------------------
// Selection and degrees

CMeasurementPanel::DetailMode CMeasurementPanel::Detail() const {
    // Extremes need all of these conditions at once, including the plugin flag of value 8.
    // Painting and TipAt both ask here, so the tips match what is drawn.
    if (detailAvailable_ && viewKind_ == 0 && selected_ >= 0 && selected_ < channelCount_ && (pluginFlags_ & 8))
        return DetailMode::Extremes;
    if (selected_ == -1) return DetailMode::DutyPhase;
    return DetailMode::Empty;
}

// An index of -1 toggles: a second click on the time row returns to the first channel, not to the
// one selected before. An index that is not accepted leaves without a signal or refresh, but
// choosing the same channel again does send the signal.
void CMeasurementPanel::SelectChannel(int index) {
    if (index == -1)
        selected_ = selected_ == -1 ? 0 : -1;
    else if (index >= 0 && index < channelCount_ && detailAvailable_)
        selected_ = index;
    else
        return;
    // The list edits the degrees of the duty and phase area, which disappears once a channel is
    // selected.
    if (selected_ != -1) CloseDegreesList();
    emit CursorModeChanged(selected_ == -1);
    Refresh(true, false);
}

void CMeasurementPanel::ResetSelection() {
    selected_ = 0;
    CloseDegreesList();
    Refresh(true, false);
}

void CMeasurementPanel::SetDegreesPerCycle(int degrees) {
    if (degrees != 360 && degrees != 720) return;
    degrees_ = degrees;
    // The phase is a position text, so the value texts need not be rebuilt.
    Refresh(false, false);
}

void CMeasurementPanel::OpenDegreesList() {
    if (degreesList_) return;
    auto* list = new QListWidget(this);
    list->setObjectName(QString::number(kDegreesListId));
    list->setGeometry(20, 274, 33, 32);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFont(font());
    QPalette pal = list->palette();
    pal.setColor(QPalette::Base, kBackground);
    list->setPalette(pal);
    for (int d : {360, 720}) list->addItem(QString::number(d) + kDegreeSign);
    list->setCurrentRow(degrees_ == 720 ? 1 : 0);
    // One user action can raise both itemClicked and itemActivated. The second handler sets the
    // same number again, and CloseDegreesList returns at once because the pointer is already
    // cleared.
    connect(list, &QListWidget::itemClicked, this, [this, list](QListWidgetItem* item) {
        SetDegreesPerCycle(list->row(item) == 1 ? 720 : 360);
        CloseDegreesList();
    });
    connect(list, &QListWidget::itemActivated, this, [this, list](QListWidgetItem* item) {
        SetDegreesPerCycle(list->row(item) == 1 ? 720 : 360);
        CloseDegreesList();
    });
    // The filter sees the list lose the focus, which closes it when the user clicks elsewhere.
    // `degreesList_` must be set before the list takes the focus, since eventFilter compares
    // against it.
    list->installEventFilter(this);
    degreesList_ = list;
    list->show();
    list->setFocus(Qt::PopupFocusReason);
}

void CMeasurementPanel::CloseDegreesList() {
    if (!degreesList_) return;
    QListWidget* list = degreesList_;
    // Cleared and unfiltered before hiding, because hide() takes the focus away and the FocusOut
    // event would lead back here. The deletion is deferred since this can run inside one of the
    // list's own signals or events.
    degreesList_ = nullptr;
    list->removeEventFilter(this);
    list->hide();
    list->deleteLater();
}

bool CMeasurementPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == degreesList_ && e->type() == QEvent::FocusOut) CloseDegreesList();
    return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------
// Mouse, tool tips and status prompts

void CMeasurementPanel::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (e->button() != Qt::LeftButton) return;
    if (p.x() <= kLeftStrip && p.y() >= 0 && p.y() < kTimeRowTop) {
        // y = 100 gives row 3, the fourth channel. Rows beyond the channel count are ignored.
        const int row = p.y() / kRowHeight;
        if (detailAvailable_ && row < channelCount_) SelectChannel(row);
        return;
    }
    if (p.x() <= kLeftStrip && p.y() >= kTimeRowTop && p.y() <= kTimeRowBottom) {
        SelectChannel(-1);
        return;
    }
    // The degrees line reacts only in the duty and phase mode, where it is drawn.
    if (selected_ == -1 && p.x() >= 20 && p.x() <= width() - 10 && p.y() >= kDegreesTop && p.y() <= kDegreesBottom)
        OpenDegreesList();
}

void CMeasurementPanel::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // Qt delivers the first press of the pair as an ordinary one, so on the left strip a double
    // click has also selected the channel by now.
    if (e->button() == Qt::LeftButton && p.y() >= 0 && p.y() < kTimeRowTop) emit IndicatorToggled(p.y() / kRowHeight);
}

// Finds the text for a point and the channel number, counted from 1, to put into it. Both are 0
// where there is nothing to explain, and `channel` may be null.
unsigned CMeasurementPanel::TipAt(QPoint p, int* channel) const {
    int number = 0;
    unsigned id = 0;
    const int y = p.y();
    if (p.x() >= 0 && p.x() < width() && y >= 0) {
        if (y < kTimeRowTop) {
            const int row = y / kRowHeight;
            number = row + 1;
            // The upper 13 pixels of a row hold the value, the rest the delta: y = 40 lies 13
            // pixels into row 1 and so means channel 2's delta.
            id = y - row * kRowHeight < 13 ? IDS_TIP_VOLTAGE : IDS_TIP_DELTA_VOLTAGE;
        } else if (y <= kTimeRowBottom) {
            const bool upper = y < 231;
            id = viewKind_ == 2 ? (upper ? 1089 : 1090) : (upper ? 1086 : 1087);
        } else {
            switch (Detail()) {
            case DetailMode::Extremes: {
                // The order must match kDetailRows and the texts in paintEvent: maximum, its
                // delta, minimum, peak.
                const unsigned ids[4] = {IDS_TIP_MAXIMUM, IDS_TIP_MAXIMUM_DELTA, IDS_TIP_MINIMUM, IDS_TIP_PEAK};
                for (int i = 0; i < 4; ++i)
                    if (y >= kDetailRows[i] && y < kDetailRows[i] + 13) id = ids[i];
                number = selected_ + 1;
                break;
            }
            case DetailMode::DutyPhase:
                if (y >= kDutyTop && y < kPhaseTop)
                    id = IDS_TIP_DUTY_CYCLE;
                else if (y >= kPhaseTop && y < kDegreesTop)
                    id = IDS_TIP_PHASE;
                else if (y >= kDegreesTop && y < kDegreesTop + 13)
                    id = IDS_TIP_DEGREES;
                break;
            case DetailMode::Empty: break;
            }
        }
    }
    if (channel) *channel = id ? number : 0;
    return id;
}

QString CMeasurementPanel::StatusTextAt(QPoint point) const {
    int channel = 0;
    const unsigned id = TipAt(point, &channel);
    if (!id) return QString::fromStdString(LoadText(IDS_READY));
    // One string table entry serves both prompts: its first line is the status text, its second
    // the tool tip.
    return QString::fromStdString(FormatPercentText(TextLine(LoadText(id), 0), channel));
}

QString CMeasurementPanel::ToolTipAt(QPoint point) const {
    int channel = 0;
    const unsigned id = TipAt(point, &channel);
    if (!id) return {};
    return QString::fromStdString(FormatPercentText(TextLine(LoadText(id), 1), channel));
}

void CMeasurementPanel::ShowStatus(unsigned id, int channel) {
    // Id and channel are packed into one number, so moves within the same field send nothing. The
    // channel is at most 8 and fits above bit 24.
    const unsigned key = id | unsigned(channel) << 24;
    if (key == statusId_) return;
    statusId_ = key;
    QString text = id ? QString::fromStdString(FormatPercentText(TextLine(LoadText(id), 0), channel))
                      : QString::fromStdString(LoadText(IDS_READY));
    QStatusTipEvent tip(text);
    // Qt passes a status tip up through the parents until one accepts it, so the panel needs no
    // link to the window with the status bar.
    QApplication::sendEvent(this, &tip);
}

void CMeasurementPanel::mouseMoveEvent(QMouseEvent* e) {
    int channel = 0;
    const unsigned id = TipAt(e->position().toPoint(), &channel);
    ShowStatus(id, channel);
}

void CMeasurementPanel::leaveEvent(QEvent* e) {
    ShowStatus(0, 0);
    QWidget::leaveEvent(e);
}

bool CMeasurementPanel::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = ToolTipAt(help->pos());
        // Over an area without a tip the one still showing is taken down; merely showing nothing
        // new would leave it there.
        if (tip.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------------------
// Painting

void CMeasurementPanel::SetChannelColours(const std::array<QColor, 8>& colours) {
    if (colours == colours_) return;
    colours_ = colours;
    update();
}

void CMeasurementPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    const QColor face = palette().color(QPalette::Button);
    // Covers the whole widget first, as the opaque paint attribute requires.
    p.fillRect(rect(), kBackground);
    p.fillRect(0, 0, kLeftStrip, kTimeRowBottom + 1, face);
    p.setPen(Qt::black);
    p.setFont(font());
    const int textWidth = std::max(0, w - kTextLeft);

    for (int i = 1; i <= 8; ++i) {
        const int top = kRowHeight * (i - 1);
        // The colour box appears only for existing channels with a colour set; other rows get the
        // plain digit.
        if (const QColor c = colours_[size_t(i - 1)]; c.isValid() && i <= channelCount_) {
            // The channel's colour behind its digit, as on the trace's tag.
            p.fillRect(QRect(0, top + 1, kLeftStrip, 16), c);
            p.setPen(QColor(96, 96, 96)); // a light colour still shows its box
            p.drawRect(QRect(0, top + 1, kLeftStrip - 1, 15));
            // The digit turns black on light colours and white on dark ones; the pen must go back
            // to black for the marks and texts that follow.
            p.setPen(c.lightness() > 110 ? Qt::black : Qt::white);
            p.drawText(QRect(0, top, kLeftStrip, 18), Qt::AlignCenter, QString::number(i));
            p.setPen(Qt::black);
        } else {
            p.drawText(QRect(0, top, kLeftStrip, 18), Qt::AlignCenter, QString::number(i));
        }
        DrawWave(p, QRectF(10, top + 2, 12, 9));
        DrawDelta(p, QRectF(11, top + 14, 10, 9));
        p.drawText(QRect(kTextLeft, top, textWidth, 12), Qt::AlignCenter, valueText_[size_t(i - 1)]);
        p.drawText(QRect(kTextLeft, top + 13, textWidth, 12), Qt::AlignCenter, deltaText_[size_t(i - 1)]);
        p.drawLine(0, kRowHeight * i, w, kRowHeight * i);
    }

    p.drawText(QRect(0, kTimeRowTop, kLeftStrip, 18), Qt::AlignCenter, QStringLiteral("E"));
    // The pictures change with the view kind just as PositionTexts changes the meaning of these
    // two lines.
    if (viewKind_ == 2) {
        DrawBars(p, QRectF(10, 219, 11, 10));
        DrawSpan(p, QRectF(10, 236, 11, 6));
    } else {
        DrawSpan(p, QRectF(10, 220, 11, 6));
        DrawWave(p, QRectF(10, 232, 11, 9));
    }
    p.drawText(QRect(kTextLeft, 217, textWidth, 12), Qt::AlignCenter, timeText_);
    p.drawText(QRect(kTextLeft, 231, textWidth, 12), Qt::AlignCenter, frequencyText_);
    p.drawLine(0, kTimeRowBottom, w, kTimeRowBottom);

    // The mark stands below the digit: for the first row it starts at 15 and its triangle spans 17
    // to 26, inside the 27 pixels.
    if (selected_ >= 0 && selected_ < 8)
        DrawMark(p, 0, kRowHeight * (selected_ + 1) - 12);
    else if (selected_ == -1)
        DrawMark(p, 0, 231);

    switch (Detail()) {
    case DetailMode::Extremes: {
        // 20 x 48 at (1, 249): maximum, maximum delta, minimum, peak.
        DrawArrow(p, 10, 258, 250);
        DrawArrow(p, 7, 270, 262);
        DrawArrow(p, 13, 262, 270);
        DrawArrow(p, 10, 274, 282);
        DrawArrow(p, 10, 290, 286);
        DrawArrow(p, 10, 290, 296);
        const QString texts[4] = {maximumText_, maximumDeltaText_, minimumText_, peakText_};
        for (int i = 0; i < 4; ++i)
            p.drawText(QRect(kTextLeft, kDetailRows[i], textWidth, 13), Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
        break;
    }
    case DetailMode::DutyPhase: {
        // 16 x 36 at (1, 249): duty, phase, degrees.
        DrawPulse(p, QRectF(2, 250, 14, 10));
        DrawWave(p, QRectF(2, 263, 14, 10));
        p.drawEllipse(QRectF(4, 276, 9, 9));
        // Keeps the text width from going negative when the panel is very narrow.
        const int right = std::max(20, w - 2);
        p.drawText(QRect(20, kDutyTop, right - 20, 10), Qt::AlignLeft | Qt::AlignVCenter, dutyText_);
        p.drawText(QRect(20, kPhaseTop, right - 20, 10), Qt::AlignLeft | Qt::AlignVCenter, phaseText_);
        p.drawText(QRect(20, kDegreesTop, 24, 10), Qt::AlignLeft | Qt::AlignVCenter, QString::number(degrees_));
        DrawDegreeMark(p, 44, kDegreesTop);
        break;
    }
    case DetailMode::Empty:
        // With nothing to show, the detail area takes the button colour and looks like part of the
        // frame.
        p.fillRect(0, kDetailTop, w, std::max(0, height() - kDetailTop), face);
        break;
    }
}

} // namespace tarvex
