/*
 * Shows the pages of a print job in a window of its own, where the user turns pages, zooms and
 * adjusts the position, amplitude and colour of the channels. Edits go straight into the PrintJob
 * the frame holds by reference, set channelsEdited and call Render, which redraws the current page
 * into one image. The canvas keeps only a pointer to that image and scales it down by a
 * whole-number factor, so zooming needs no new rendering. The channel pop-up likewise writes into
 * the job's settings by reference and reports through Changed. Run blocks in an event loop of its
 * own until closeEvent emits Closed.
 */
#include "output/qt/PagePreviewFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "acquisition/Decode.h"
#include "app/DialogTexts.h"
#include "display/Render.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

constexpr unsigned kPageBarDialog = 165;
constexpr unsigned kChannelBarDialog = 1541;
constexpr unsigned kChannelPopupDialog = 1542;
// Limit in both directions for a stored channel position; the pop-up, Arrange and MovePosition all
// clamp to it.
constexpr int kMaxPrintPosition = 32767;

// The colour is packed as 0xRRGGBB, so 0xFF8000 gives red 255, green 128, blue 0. The top byte is
// ignored here and left zero by RgbOf, which is the inverse.
QColor ColourOf(uint32_t rgb) { return QColor(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)); }
uint32_t RgbOf(const QColor& c) { return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue()); }

// The middle between the lowest and the highest value (with the zero
// offset, as drawn) of each analog channel on a page; false when nothing
// could be read.
bool PageMiddles(const PrintJob& job, int page, std::array<double, 8>& middle) {
    const PrintSource& s = job.source;
    // Logic data and the spectrum view have no sample middle to measure; Arrange then falls back
    // to an offset of zero.
    if (s.spectrumView || IsDigitalFormat(s.format) || job.pages <= 0) return false;
    const int64_t first = job.rangeStart + int64_t(page) * job.perPage;
    // The last page may hold fewer samples than perPage, so the count is cut at the end of the
    // range.
    const int64_t count = std::min(job.perPage, job.rangeEnd - first);
    const int64_t zoom = std::max(1u, s.zoom);
    if (count <= 0 || first > INT32_MAX) return false;
    const uint32_t n = std::clamp(s.channelCount, 1u, 8u);
    const int64_t frameBytes = s.format == FORMAT_RAW ? n : 2 * n;
    // Two frames of room are reckoned per column when samples are condensed without averaging,
    // otherwise one.
    const int64_t perColumn = !s.averaging && zoom > 1 ? 2 : 1;
    // Rounded up so that a partly filled last column counts: 1000 samples at zoom 3 give (1000 +
    // 2) / 3 = 334 columns. The second term keeps the result within the store.
    const int64_t columns = std::min<int64_t>((count + zoom - 1) / zoom, STORE_BYTES / (frameBytes * perColumn));
    // Allocated without throwing, so that a lack of memory ends as "not measured" and not as an
    // exception in a key or button handler.
    std::unique_ptr<uint8_t[]> store(new (std::nothrow) uint8_t[STORE_BYTES]);
    if (!store) return false;
    int32_t start = int32_t(first);
    bool truncated = false;
    const uint32_t got = FetchColumnsRaw(s.format, n, s.raw, s.rawLength, store.get(), start, int32_t(columns),
                                         s.averaging, int32_t(std::min<int64_t>(zoom, INT32_MAX)), truncated);
    // With at least one frame read, low and high below are sure to be replaced by real values. The
    // caller's array is untouched up to here.
    if (got == 0) return false;
    for (uint32_t c = 0; c < n; ++c) {
        int low = INT32_MAX, high = INT32_MIN;
        for (uint32_t j = 0; j < got; ++j) {
            int v;
            if (s.format == FORMAT_RAW) {
                v = store[size_t(j) * n + c];
            } else {
                // The store is a plain byte buffer with the channels interleaved, frame after
                // frame; memcpy reads the 16-bit sample without asking for alignment.
                int16_t w;
                std::memcpy(&w, store.get() + (size_t(j) * n + c) * 2, 2);
                v = w;
            }
            low = std::min(low, v);
            high = std::max(high, v);
        }
        // Added as doubles, so a half between two sample values is kept: 10 and 13 give 11.5
        // before the offset.
        middle[c] = (double(low) + double(high)) / 2 + s.zeroOffset[c];
    }
    return true;
}

// A spin box that shows its values as texts.
class NamedSpinBox : public QSpinBox {
public:
    NamedSpinBox(std::function<QString(int)> name, QWidget* parent) : QSpinBox(parent), name_(std::move(name)) {}

protected:
    QString textFromValue(int value) const override { return name_ ? name_(value) : QString::number(value); }
    int valueFromText(const QString& text) const override {
        // Searches the range for the value with this text, which is fine for the handful of
        // amplitudes it is used for. The lowest value wins if two share a text, and an unknown
        // text keeps the current value.
        for (int v = minimum(); v <= maximum(); ++v)
            if (textFromValue(v) == text) return v;
        return value();
    }
    QValidator::State validate(QString& text, int&) const override {
        for (int v = minimum(); v <= maximum(); ++v)
            if (textFromValue(v) == text) return QValidator::Acceptable;
        // Never Invalid, because that would block keystrokes: a text has to pass through
        // incomplete forms before it matches a name.
        return QValidator::Intermediate;
    }

private:
    std::function<QString(int)> name_;
};

// Two decimals without trailing zeros. The loop stops once the point is gone, so "10.00" shrinks
// to "10" and not to "1", while "1.50" becomes "1.5".
QString Trimmed(double v, const char* unit) {
    QString t = QString::number(v, 'f', 2);
    while (t.contains('.') && (t.endsWith('0') || t.endsWith('.'))) t.chop(1);
    return t + QString::fromLatin1(unit);
}

} // namespace

// For logic data the index selects a height of 1 to 4 divisions, so index 2 reads "3dt.". For
// analog data the table value is multiplied by the channel's divider, a divider below 1 counting
// as 1, and the unit follows the size: 50 gives "50 mV", 250 gives "0.25V" and 2000000 gives
// "2kV".
QString PrintAmplitudeText(const PrintJob& job, int channel, int index) {
    if (IsDigitalFormat(job.source.format)) return QStringLiteral("%1dt.").arg((index & 3) + 1);
    const int64_t m = int64_t(kAmplitudeTable[std::clamp(index, 0, 6)]) *
                      std::max<int64_t>(1, job.source.divider[size_t(channel & 7)]);
    if (m < 100) return QStringLiteral("%1 mV").arg(m);
    if (m < 1000000) return Trimmed(double(m) * 0.001, "V");
    return Trimmed(double(m) * 0.000001, "kV");
}

ColourChooser DefaultColourChooser() {
    return [](const QColor& initial, QWidget* owner) -> std::optional<QColor> {
        // On the heap and watched: the owner may go while the dialog runs.
        QPointer<QColorDialog> dialog = new QColorDialog(initial, owner);
        const bool ok = dialog->exec() == QDialog::Accepted;
        // The dialog was destroyed together with its owner during exec, so there is nothing left
        // to read or delete.
        if (!dialog) return std::nullopt;
        const QColor c = dialog->selectedColor();
        delete dialog.data();
        if (!ok || !c.isValid()) return std::nullopt;
        return c;
    };
}

// ---------------------------------------------------------------------------

CPageCanvas::CPageCanvas(QWidget* parent) : QWidget(parent) {}

// Keeps the pointer and not a copy, so the image must outlive the canvas's use of it, and SetPage
// or update is needed after its pixels change. The resize matters because the scroll area takes
// its scroll range from the size of the canvas.
void CPageCanvas::SetPage(const QImage* page, int factor) {
    page_ = page;
    factor_ = std::max(1, factor);
    resize(sizeHint());
    update();
}

QSize CPageCanvas::sizeHint() const {
    if (!page_ || page_->isNull()) return {1, 1};
    // The factor is a divisor: 1 is full size, and at 3 a page 2000 pixels wide is shown 666 wide.
    // Very small pages still get one pixel.
    return {std::max(1, page_->width() / factor_), std::max(1, page_->height() / factor_)};
}

void CPageCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Dark));
    if (!page_ || page_->isNull()) return;
    const QSize s = sizeHint();
    const QRect target(std::max(0, (width() - s.width()) / 2), std::max(0, (height() - s.height()) / 2), s.width(),
                       s.height());
    // The page stands out of the desktop colour on a raised edge.
    QStyleOptionFrame edge;
    edge.initFrom(this);
    edge.rect = target.adjusted(-2, -2, 2, 2);
    edge.lineWidth = 2;
    edge.state |= QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_Frame, &edge, &p, this);
    if (factor_ == 1) {
        // At full size the pixels are copied one to one; smoothing is needed only when the page is
        // reduced.
        p.drawImage(target.topLeft(), *page_);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(target, *page_);
    }
}

// ---------------------------------------------------------------------------

CPrintChannelPopup::CPrintChannelPopup(ChannelPrintSettings& settings, int pixelsPerDivision, bool digital,
                                       bool monochrome, std::function<QString(int)> amplitudeText, QWidget* parent)
    : QWidget(parent, Qt::Popup), settings_(settings), ppd_(std::max(1, pixelsPerDivision)) {
    chooseColour = DefaultColourChooser();
    // Closing deletes the pop-up, so code that wants to use it again must hide it instead, as
    // ChooseColour does.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 2, 3, 2);
    row->addWidget(new QLabel(DialogText(kChannelPopupDialog, 1000, "Pos.:"), this));
    position_ = new QSpinBox(this);
    position_->setObjectName("position");
    // The box counts whole divisions while the setting is in pixels. With 50 pixels per division
    // the range is 32767 / 50 = 655 either way, and a stored position of 130 shows as 2.
    const int limit = kMaxPrintPosition / ppd_;
    position_->setRange(-limit, limit);
    position_->setValue(settings_.position / ppd_);
    row->addWidget(position_);
    row->addWidget(new QLabel(DialogText(kChannelPopupDialog, 1001, "Amp.:"), this));
    amplitude_ = new NamedSpinBox(std::move(amplitudeText), this);
    amplitude_->setObjectName("amplitude");
    amplitude_->setRange(0, digital ? 3 : 6);
    amplitude_->setValue(std::clamp(settings_.amplitudeIndex, 0, digital ? 3 : 6));
    row->addWidget(amplitude_);
    colour_ = new QToolButton(this);
    colour_->setObjectName("colour");
    colour_->setEnabled(!monochrome);
    ShowColour();
    row->addWidget(colour_);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("x"));
    row->addWidget(close);

    // Connected only after the boxes have their first values. Otherwise filling them would emit
    // Changed and overwrite a stored position that is not a whole number of divisions, turning 130
    // into 100.
    connect(position_, &QSpinBox::valueChanged, this, [this](int v) {
        settings_.position = std::clamp(v * ppd_, -kMaxPrintPosition, kMaxPrintPosition);
        emit Changed();
    });
    connect(amplitude_, &QSpinBox::valueChanged, this, [this](int v) {
        settings_.amplitudeIndex = v;
        emit Changed();
    });
    connect(colour_, &QToolButton::clicked, this, &CPrintChannelPopup::ChooseColour);
    connect(close, &QToolButton::clicked, this, &QWidget::close);
}

void CPrintChannelPopup::ShowColour() {
    QPixmap swatch(16, 16);
    swatch.fill(ColourOf(settings_.colour));
    colour_->setIcon(QIcon(swatch));
}

void CPrintChannelPopup::ChooseColour() {
    // A pop-up closes as soon as another window takes the focus, and would
    // take a dialog parented to it along: the dialog belongs to the preview.
    QPointer<CPrintChannelPopup> self(this);
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    // Remembered because the pop-up is hidden for the dialog and has to come back at the same
    // place.
    const QPoint at = pos();
    hide();
    const std::optional<QColor> c = chooseColour(ColourOf(settings_.colour), owner);
    // The preview may have closed and taken the pop-up along while the dialog ran; no member may
    // be touched after that.
    if (!self) return;
    if (c) {
        settings_.colour = RgbOf(*c);
        ShowColour();
        emit Changed();
    }
    move(at);
    show();
}

// ---------------------------------------------------------------------------

CPagePreviewFrame::CPagePreviewFrame(PrintJob& job, const QString& title, UserNotice& notice, QWidget* parent)
    : QWidget(parent, Qt::Window), job_(job), notice_(notice) {
    chooseColour = DefaultColourChooser();
    setWindowTitle(title);
    setFocusPolicy(Qt::StrongFocus);

    pageBar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(pageBar_);
    bar->setContentsMargins(4, 2, 4, 2);
    // Builds one button of the page bar. The object name is the key by which BarButton finds it
    // again in UpdateBars. The buttons take no focus, so that keys keep going to the frame's
    // keyPressEvent.
    const auto button = [&](const char* name, unsigned control, const char* text, auto slot) {
        auto* b = new QPushButton(DialogText(kPageBarDialog, control, text), pageBar_);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, slot);
        bar->addWidget(b);
        return b;
    };
    button("begin", 1134, "Begin", [this] { GoTo(0); });
    button("previous", 1135, "Previous page", [this] { GoTo(page_ - 1); });
    bar->addWidget(new QLabel(DialogText(kPageBarDialog, 1140, "Current page:"), pageBar_));
    current_ = new QLabel(pageBar_);
    current_->setObjectName("current");
    bar->addWidget(current_);
    bar->addWidget(new QLabel(DialogText(kPageBarDialog, 1141, "Total pages:"), pageBar_));
    total_ = new QLabel(pageBar_);
    total_->setObjectName("total");
    bar->addWidget(total_);
    button("next", 1136, "Next page", [this] { GoTo(page_ + 1); });
    button("end", 1137, "End", [this] { GoTo(job_.pages - 1); });
    button("zoomIn", 1132, "Zoom in", [this] { ZoomIn(); });
    button("zoomOut", 1133, "Zoom out", [this] { ZoomOut(); });
    bar->addStretch(1);

    channelBar_ = new QWidget(this);
    auto* column = new QVBoxLayout(channelBar_);
    column->setContentsMargins(2, 2, 2, 2);
    const uint32_t count = std::clamp(job_.source.channelCount, 1u, 8u);
    for (int c = 0; c < 8; ++c) {
        auto* b = new QPushButton(QString::number(c + 1), channelBar_);
        b->setObjectName(QStringLiteral("channel%1").arg(c + 1));
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedWidth(32);
        // The enabled state doubles as the test for a usable channel: OpenChannel and the key
        // handling rely on it and do not check the source again.
        b->setEnabled(uint32_t(c) < count && job_.source.on[size_t(c)]);
        connect(b, &QPushButton::clicked, this, [this, c] { OpenChannel(c); });
        column->addWidget(b);
        channelButtons_[size_t(c)] = b;
    }
    const auto arrange = [&](const char* name, const char* text, bool baseLines) {
        auto* b = new QPushButton(QString::fromUtf8(text), channelBar_);
        b->setObjectName(name);
        b->setToolTip(QString::fromUtf8(text));
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, baseLines] { Arrange(baseLines); });
        column->addWidget(b);
    };
    arrange("arrangeBaseLines", "Arrange base lines", true);
    arrange("arrangeWaves", "Arrange waves", false);
    column->addStretch(1);

    canvas_ = new CPageCanvas;
    scroll_ = new QScrollArea(this);
    // The scroll area takes ownership of the canvas, which is why it was created without a parent.
    scroll_->setWidget(canvas_);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setBackgroundRole(QPalette::Dark);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(channelBar_);
    body->addWidget(scroll_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pageBar_);
    layout->addLayout(body, 1);

    // With no pages, Render only fills the background, the page label shows 0 and the paging
    // buttons stay disabled.
    if (LayoutPages(job_) != LayoutStatus::Ok) job_.pages = 0;
    if (PageImageFits(job_.width, job_.height))
        surface_ = QImage(job_.width, job_.height, QImage::Format_RGB32);
    // Reached both when the size was refused and when the image could not be allocated. The window
    // still opens, and Render and the canvas skip a null image.
    if (surface_.isNull()) {
        surface_ = QImage();
        notice_.ShowMessage(IDS_PREVIEW_SURFACE_FAILED, LoadText(IDS_PREVIEW_SURFACE_FAILED), MessageIcon::Error);
    }
    resize(1000, 700);
    // A hidden widget receives its resize event only when it is shown, so the fit for the first
    // rendering is worked out here. The page starts fitted to the window.
    UpdateFit();
    factor_ = fit_;
    Render();
}

CPagePreviewFrame::~CPagePreviewFrame() {
    // Deleted while the frame's members still exist. The base class would delete its children only
    // after those are gone, and the pop-up's callbacks use the frame.
    if (popup_) delete popup_.data();
}

void CPagePreviewFrame::Run() {
    QEventLoop loop;
    connect(this, &CPagePreviewFrame::Closed, &loop, &QEventLoop::quit);
    showMaximized();
    activateWindow();
    setFocus();
    // Activation arrives after the window shows; only then may a change of
    // the active window close it.
    QTimer::singleShot(300, this, [this] { closeOnDeactivate_ = true; });
    // If the window was already closed while being shown, Closed has been emitted and quit had no
    // loop to end; exec would then wait for a signal that has already passed.
    if (isVisible()) loop.exec();
}

QPushButton* CPagePreviewFrame::BarButton(const char* name) const {
    // Returns null for a name the constructor did not give. UpdateBars uses the result directly,
    // so the names in both places must match.
    return findChild<QPushButton*>(QString::fromUtf8(name));
}

bool CPagePreviewFrame::Digital() const { return IsDigitalFormat(job_.source.format); }

// Pixels per division with the print zoom taken out, the unit in which channel positions are
// stored: a division of 100 at print zoom 2 gives 50. At least 1, because callers divide by it.
int CPagePreviewFrame::Ppd() const { return std::max(1, GeometryOf(job_).division / std::max(1, job_.printZoom)); }

void CPagePreviewFrame::UpdateFit() {
    const int availableWidth = std::max(1, width() - channelBar_->sizeHint().width() - 8);
    const int availableHeight = std::max(1, height() - pageBar_->sizeHint().height() - 8);
    const int w = std::max(1, job_.width), h = std::max(1, job_.height);
    // The smallest whole divisor at which the page fits both ways, each quotient rounded up. A
    // page of 3500 x 4960 in a space of 1600 x 1000 needs 3 for the width and 5 for the height, so
    // the fit is 5.
    fit_ = std::max({1, (w + availableWidth - 1) / availableWidth, (h + availableHeight - 1) / availableHeight});
    factor_ = std::clamp(factor_, 1, fit_);
}

void CPagePreviewFrame::UpdateBars() {
    current_->setText(QString::number(job_.pages > 0 ? page_ + 1 : 0));
    total_->setText(QString::number(job_.pages));
    BarButton("zoomIn")->setEnabled(fit_ > 1 && factor_ > 1);
    BarButton("zoomOut")->setEnabled(fit_ > 1 && factor_ < fit_);
    BarButton("begin")->setEnabled(page_ > 0);
    BarButton("previous")->setEnabled(page_ > 0);
    BarButton("next")->setEnabled(page_ + 1 < job_.pages);
    BarButton("end")->setEnabled(page_ + 1 < job_.pages);
}

// Redraws the whole current page and must follow every change to the page number or the channel
// settings. The renderer is created at the first page and kept for later ones.
void CPagePreviewFrame::Render() {
    if (!surface_.isNull()) {
        QPainter painter(&surface_);
        painter.fillRect(surface_.rect(), ColourOf(job_.background));
        if (job_.pages > 0) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            if (!renderer_) renderer_ = std::make_unique<PageRenderer>();
            renderer_->Render(job_, page_, painter);
            QApplication::restoreOverrideCursor();
        }
    }
    canvas_->SetPage(&surface_, factor_);
    UpdateBars();
}

void CPagePreviewFrame::GoTo(int page) {
    // Callers may pass page_ - 1 or pages - 1 unchecked: values outside the job are clamped, and
    // -1 from a job without pages becomes 0.
    page = std::clamp(page, 0, std::max(0, job_.pages - 1));
    if (page == page_) return;
    page_ = page;
    Render();
    scroll_->horizontalScrollBar()->setValue(0);
    scroll_->verticalScrollBar()->setValue(0);
}

void CPagePreviewFrame::ZoomIn() {
    if (factor_ <= 1) return;
    // A smaller divisor means a larger picture, down to 1 for full size; ZoomOut goes the other
    // way and ends at the fit.
    --factor_;
    canvas_->SetPage(&surface_, factor_);
    UpdateBars();
}

void CPagePreviewFrame::ZoomOut() {
    if (factor_ >= fit_) return;
    ++factor_;
    canvas_->SetPage(&surface_, factor_);
    UpdateBars();
}

void CPagePreviewFrame::OpenChannel(int channel) {
    if (channel < 0 || channel > 7 || !channelButtons_[size_t(channel)]->isEnabled()) return;
    if (popup_) popup_->close();
    // The pop-up gets a reference to the channel's entry in the job, so its edits are in place
    // before Changed arrives and the handler only has to mark the job and redraw.
    popup_ = new CPrintChannelPopup(job_.channels[size_t(channel)], Ppd(), Digital(), job_.monochrome,
                                    [this, channel](int index) { return PrintAmplitudeText(job_, channel, index); },
                                    this);
    popup_->chooseColour = chooseColour;
    connect(popup_, &CPrintChannelPopup::Changed, this, [this] {
        job_.channelsEdited = true;
        Render();
    });
    QPushButton* b = channelButtons_[size_t(channel)];
    popup_->move(b->mapToGlobal(QPoint(b->width(), 0)));
    popup_->show();
}

// Gives each visible channel an equal lane and puts its base line, or with baseLines false the
// middle of its wave, at the lane's centre. Channels that are off keep their position. If the page
// cannot be measured, waves are placed like base lines.
void CPagePreviewFrame::Arrange(bool baseLines) {
    std::vector<int> visible;
    const uint32_t count = std::clamp(job_.source.channelCount, 1u, 8u);
    for (uint32_t c = 0; c < count; ++c)
        if (job_.source.on[c]) visible.push_back(int(c));
    if (visible.empty()) return;
    const int64_t ppd = Ppd();
    const int64_t avail =
        std::max<int64_t>(1, job_.height / std::max(1, job_.printZoom) - 12 * int64_t(visible.size()) - 96);
    // Lanes are whole divisions, at least two. A height of 2400 at print zoom 2 with 4 channels
    // leaves 1200 - 48 - 96 = 1056; at 50 pixels per division that is 264 per channel, so a lane
    // is 250. The first centre is 1056 % 50 + 125 - 1 = 130, the next 380, 630 and 880.
    const int64_t lane = ppd * std::max<int64_t>(avail / int64_t(visible.size()) / ppd, 2);
    int64_t y = avail % ppd + lane / 2 - 1;
    const bool digital = Digital();
    // Waves: analog channels centred on the middle of their values on this
    // page, logic lines on their height.
    std::array<double, 8> middle{};
    const bool measured = !baseLines && !digital && PageMiddles(job_, page_, middle);
    for (int c : visible) {
        int64_t g = 0;
        const ChannelPrintSettings& settings = job_.channels[size_t(c)];
        if (!baseLines && digital) {
            g = ppd * ((settings.amplitudeIndex & 3) + 1) / 2;
        } else if (measured) {
            const double amplitude = kAmplitudeTable[std::clamp(settings.amplitudeIndex, 0, 6)];
            // Pixels per sample unit: 20 mV per unit at 50 pixels and 500 mV per division make 2.
            const double k = double(job_.source.stepMillivolts[size_t(c)]) * double(ppd) / amplitude;
            // The height of the wave's middle above its zero line, rounded to the nearest whole
            // division. With k = 2 and a middle of 40 that is 80 pixels; (80 + 25) / 50 floors to
            // 2, so g is 100. Floor also rounds negative middles correctly.
            g = ppd * int64_t(std::floor((k * middle[size_t(c)] + double(ppd) / 2) / double(ppd)));
        }
        const bool inverted = (job_.source.invertMask >> c) & 1;
        // Positions grow downwards, so the zero line goes below the lane's centre by the height of
        // the wave. An inverted channel is drawn the other way up and needs the opposite sign.
        const int64_t position = baseLines ? y : inverted ? y - g : y + g;
        job_.channels[size_t(c)].position = int(std::clamp<int64_t>(position, -kMaxPrintPosition, kMaxPrintPosition));
        y += lane;
    }
    job_.channelsEdited = true;
    Render();
}

void CPagePreviewFrame::MovePosition(int channel, int divisions) {
    ChannelPrintSettings& s = job_.channels[size_t(channel)];
    // A negative count moves the channel up. The position keeps any remainder it has within a
    // division, since whole divisions are added to it.
    s.position = std::clamp(s.position + divisions * Ppd(), -kMaxPrintPosition, kMaxPrintPosition);
    job_.channelsEdited = true;
    Render();
}

void CPagePreviewFrame::ChangeAmplitude(int channel, int delta) {
    ChannelPrintSettings& s = job_.channels[size_t(channel)];
    s.amplitudeIndex = std::clamp(s.amplitudeIndex + delta, 0, Digital() ? 3 : 6);
    job_.channelsEdited = true;
    Render();
}

void CPagePreviewFrame::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key >= Qt::Key_1 && key <= Qt::Key_8) {
        // Digits are kept as channel indexes from 0, and a repeated press of a held key changes
        // nothing.
        heldDigits_.insert(key - Qt::Key_1);
        return;
    }
    // With a channel's digit held the keys act on that channel.
    for (int c : heldDigits_) {
        if (!channelButtons_[size_t(c)]->isEnabled()) continue;
        switch (key) {
        case Qt::Key_Up: MovePosition(c, -1); return;
        case Qt::Key_Down: MovePosition(c, 1); return;
        // For logic lines a higher index is a taller line, so Plus raises it. For analog channels
        // the index steps the other way. The first enabled channel found takes the key, even with
        // several digits held.
        case Qt::Key_Plus: case Qt::Key_Equal: ChangeAmplitude(c, Digital() ? 1 : -1); return;
        case Qt::Key_Minus: ChangeAmplitude(c, Digital() ? -1 : 1); return;
        // Leaves only the inner switch, so other keys, such as Page Down, still work on the page
        // while a digit is held.
        default: break;
        }
    }
    switch (key) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Home: GoTo(0); return;
    case Qt::Key_End: GoTo(job_.pages - 1); return;
    case Qt::Key_PageUp: GoTo(page_ - 1); return;
    case Qt::Key_PageDown: GoTo(page_ + 1); return;
    case Qt::Key_Plus: case Qt::Key_Equal: ZoomIn(); return;
    case Qt::Key_Minus: ZoomOut(); return;
    default: QWidget::keyPressEvent(e);
    }
}

void CPagePreviewFrame::keyReleaseEvent(QKeyEvent* e) {
    // Auto-repeat can send release events while the key is still down; acting on them would drop
    // the held channel.
    if (!e->isAutoRepeat() && e->key() >= Qt::Key_1 && e->key() <= Qt::Key_8) heldDigits_.erase(e->key() - Qt::Key_1);
    QWidget::keyReleaseEvent(e);
}

void CPagePreviewFrame::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // A resize may arrive before the constructor has built the canvas and the bars.
    if (!canvas_) return;
    const int oldFit = fit_;
    UpdateFit();
    // Needed when the window shrinks: if the fit goes from 3 to 5, a factor of 3 was the fitted
    // one and becomes 5. When the fit gets smaller, UpdateFit has already clamped the factor.
    if (factor_ == oldFit) factor_ = fit_; // a fitted page stays fitted
    canvas_->SetPage(&surface_, factor_);
    UpdateBars();
}

bool CPagePreviewFrame::OwnWindow(const QWidget* w) const {
    // Parent links run across window borders, so dialogs and pop-ups opened on behalf of the frame
    // count as its own.
    for (; w; w = w->parentWidget())
        if (w == this) return true;
    return false;
}

void CPagePreviewFrame::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::ActivationChange || isActiveWindow() || !closeOnDeactivate_) return;
    // The window that took over is known once activation has settled.
    QTimer::singleShot(0, this, [this] {
        if (isActiveWindow() || !isVisible()) return;
        QWidget* active = QApplication::activeWindow();
        // An open pop-up takes precedence over the active window. With neither, another
        // application has the focus and the preview closes.
        if (QApplication::activePopupWidget()) active = QApplication::activePopupWidget();
        if (active && OwnWindow(active)) return;
        close();
    });
}

void CPagePreviewFrame::closeEvent(QCloseEvent* e) {
    // The pop-up goes first, as it edits the job through the frame. Closed comes last because it
    // ends the loop in Run.
    if (popup_) popup_->close();
    e->accept();
    emit Closed();
}

} // namespace tarvex
