#include "sparkcheck/InfoWindow.h"

#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QTabBar>
#include <QTimer>

#include <algorithm>

#include "sparkcheck/Overlay.h"
#include "sparkcheck/Texts.h"

namespace sparkcheck {

namespace {

constexpr int kClientWidth = 348;
constexpr int kClientHeight = 252;
// The drawing assumes a tab row of this height; a taller one grows the window.
constexpr int kTabRow = 24;
constexpr int kRefreshMs = 250;

} // namespace

InfoWindow::InfoWindow(QWidget* toolBar, IgnitionAnalysis& analysis, uint16_t language)
    : QWidget(toolBar, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      analysis_(analysis) {
    setObjectName(QStringLiteral("sparkcheckInformation"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Text(language, 129));
    small_ = DrawingFont(CellPixelSize(16, QFont::DemiBold), QFont::DemiBold);
    large_ = DrawingFont(CellPixelSize(24, QFont::Medium), QFont::Medium);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->setProperty("controlId", 103);
    tabs_->setDrawBase(true);
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideRight);
    const QString captions = Text(language, 130);
    if (!captions.isEmpty())
        for (const QString& caption : captions.split(QLatin1Char('\n'))) tabs_->addTab(caption);
    tabs_->setFont(toolBar ? toolBar->font() : font());
    // The drawing needs 348 pixels across; the window is wider where the
    // four captions need more in the font at hand.
    const int across = std::max(kClientWidth, tabs_->sizeHint().width());
    // The tab row: the tabs' height and a little edge.
    const int edge = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    tabRow_ = tabs_->count() ? tabs_->sizeHint().height() + 3 * edge : 0;
    tabs_->setGeometry(0, 0, across, tabRow_);
    tabs_->setVisible(tabs_->count() > 0);
    const int grow = std::max(0, tabRow_ - kTabRow);
    setFixedSize(across, kClientHeight + grow);
    connect(tabs_, &QTabBar::currentChanged, this, [this] { update(); });

    analysis_.SetInfoWindowOpen(true);
    stats_ = analysis_.Snapshot();
    settings_ = analysis_.Settings();
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &InfoWindow::Refresh);
    timer_->start();
}

InfoWindow::~InfoWindow() { analysis_.SetInfoWindowOpen(false); }

int InfoWindow::Tab() const { return tabs_->currentIndex(); }

void InfoWindow::Refresh() {
    stats_ = analysis_.Snapshot();
    settings_ = analysis_.Settings();
    update();
}

void InfoWindow::PlaceAboveBar() {
    // The host's bar: the outermost of the tool bar's holders inside the
    // main window (a floating bar is a window of its own).
    QWidget* bar = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    while (bar && !bar->isWindow() && bar->parentWidget() && !bar->parentWidget()->isWindow())
        bar = bar->parentWidget();
    if (!bar) bar = parentWidget();
    if (!bar) return;
    // A window's position is its frame's, whose size is known once the
    // window manager has framed it (the caller places it again then).
    const QPoint at = bar->mapToGlobal(QPoint(0, 0));
    move(at.x(), at.y() - frameGeometry().height());
}

void InfoWindow::paintEvent(QPaintEvent*) {
    // Drawn into a picture first, then copied below the tab row.
    const int height = this->height() - tabRow_;
    if (width() <= 0 || height <= 0) return;
    QImage page(width(), height, QImage::Format_RGB32);
    page.fill(QColor(192, 192, 192));
    {
        QPainter p(&page);
        p.setRenderHint(QPainter::Antialiasing, false);
        // A wider window keeps the drawing in its middle.
        p.translate((width() - kClientWidth) / 2, 0);
        PaintInfoPage(p, tabs_->currentIndex(), stats_, settings_, kClientWidth, small_, large_);
    }
    QPainter p(this);
    p.drawImage(0, tabRow_, page);
}

} // namespace sparkcheck
