/*
 * Builds the ignition tester's tool bar and links its controls to the shared analysis. The
 * constructor creates the controls, sets their starting values, lays them out with Arrange and
 * only then connects the signals, so the starting values trigger no reset and no save. After that,
 * user actions go to the analysis at once, and the engine type and display switches are also saved
 * to the profile. In the other direction a timer calls Refresh, which polls a snapshot for the
 * speed readout. The Setup dialog and the information window are created on demand, and a second
 * click raises the open one.
 */
#include "sparkcheck/ToolBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <qdrawutil.h>

#include <algorithm>

#include "sparkcheck/Icons.h"
#include "sparkcheck/IgnitionAnalysis.h"
#include "sparkcheck/InfoWindow.h"
#include "sparkcheck/Overlay.h"
#include "sparkcheck/SetupDialog.h"
#include "sparkcheck/SparkProfile.h"
#include "sparkcheck/Texts.h"

namespace sparkcheck {

namespace {

const QColor kReadoutBackground(226, 255, 217);
const QColor kLowSpeed(255, 0, 0);

// The host finds the status-bar prompt and tool tip of a control in the
// plug-in's string table under the control's id.
template <typename W>
W* WithId(W* widget, int id, const char* name) {
    widget->setProperty("controlId", id);
    // Arrange finds many of the controls by these names, so a name changed here must change there
    // too.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A titled etched frame around the display switches: the title sits on the
// top line, as the controls inside expect.
class GroupFrame : public QWidget {
public:
    GroupFrame(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
        setObjectName(QStringLiteral("displayGroup"));
        setAccessibleName(title);
        // The check boxes are siblings of the frame, not its children; the frame itself takes no
        // clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFontMetrics fm = fontMetrics();
        // The top line runs at half the title's height: with a 16-pixel font it lies at y = 8,
        // behind the middle of the text.
        const int line = fm.height() / 2;
        qDrawShadeRect(&p, QRect(0, line, width(), height() - line), palette(), true, 1);
        const QRect text(6, 0, fm.horizontalAdvance(title_) + 4, fm.height());
        // Blanks the line behind the title, so it has to come after the frame and before the text.
        p.fillRect(text, palette().window());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(text, Qt::AlignCenter, title_);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(title_) + 16, fontMetrics().height()}; }

private:
    QString title_;
};

// Dialog units of the bar's font: a quarter of the mean character width
// across, an eighth of the character height down.
struct DialogUnits {
    int x, y;
    static DialogUnits Of(const QFont& font) {
        const QFontMetrics fm(font);
        // The string has 52 letters, so dividing by 26 gives twice the mean width, and (n + 1) / 2
        // halves it with rounding. A width of 390 gives 15 and then 8, for a mean of 7.5. The
        // lower bound of 1 keeps the units usable with an odd font.
        const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        return {std::max(1, (letters / 26 + 1) / 2), std::max(1, fm.height())};
    }
    // Rounds to the nearest whole number for the non-negative values used here: 21 * 7 / 4 = 36.75
    // gives 37.
    static int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }
    // With x = 7 and y = 16, Pixels(3, 2, 21, 17) is the rectangle at (5, 4), 37 wide and 34 high.
    QRect Pixels(int left, int top, int width, int height) const {
        return QRect(MulDiv(left, x, 4), MulDiv(top, y, 8), MulDiv(width, x, 4), MulDiv(height, y, 8));
    }
};

// The explicit minimum counts as well, because the speed readout reserves its room that way and
// not through its current text.
QSize Needed(const QWidget* w) { return w->sizeHint().expandedTo(w->minimumSizeHint()).expandedTo(w->minimumSize()); }

QPushButton* IconButton(QWidget* parent, int id, const char* name, const QIcon& icon) {
    auto* b = WithId(new QPushButton(parent), id, name);
    b->setIcon(icon);
    b->setIconSize(QSize(16, 16));
    // Reached with the Tab key but not focused by a click, so clicking leaves the keyboard focus
    // where it was.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

} // namespace

ToolBar::ToolBar(QWidget* parent, IgnitionAnalysis& analysis, std::shared_ptr<const SparkProfile> profile,
                 const std::vector<std::pair<std::string, std::string>>& userTypes, uint16_t language,
                 std::atomic<int32_t>& levelPreview)
    : QWidget(parent), analysis_(analysis), profile_(std::move(profile)), language_(language),
      levelPreview_(levelPreview) {
    setObjectName(QStringLiteral("sparkcheckToolBar"));
    const Captions& t = CaptionsFor(language);

    auto* setup = IconButton(this, 114, "setup", SetupIcon());
    auto* typeLabel = new QLabel(QString::fromUtf8(t.type), this);
    typeLabel->setObjectName(QStringLiteral("typeLabel"));
    typeLabel->setContentsMargins(0, 0, 3, 0);
    engineType_ = WithId(new QComboBox(this), 110, "engineType");
    // The user's own types come before the built-in ones. The visible text is only a label; the
    // item data carries the firing order that SelectedOrder and the search below use.
    for (const auto& [name, order] : userTypes)
        engineType_->addItem(QString::fromStdString(name), QString::fromStdString(order));
    for (const char* order : kBuiltInOrders)
        engineType_->addItem(QString::fromStdString(Hyphenated(order)), QString::fromLatin1(order));
    // The type chosen last time, while it is still in the list; else the first.
    int chosen = 0;
    if (profile_) {
        const QString stored = QString::fromStdString(profile_->Load().engineType);
        // findData gives -1 for an order no longer listed, which max turns into the first entry.
        // If two entries share an order, the first of them is selected.
        if (!stored.isEmpty()) chosen = std::max(0, engineType_->findData(stored));
    }
    engineType_->setCurrentIndex(chosen);
    engineType_->setMaxVisibleItems(12);

    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);

    auto* rpmLabel = new QLabel(QString::fromUtf8(t.rpm), this);
    rpmLabel->setObjectName(QStringLiteral("rpmLabel"));
    rpmLabel->setContentsMargins(0, 0, 3, 0);
    speed_ = WithId(new QLabel(this), 111, "speed");
    speed_->setAlignment(Qt::AlignCenter);
    speed_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    speed_->setLineWidth(1);
    speed_->setFont(DrawingFont(CellPixelSize(30, QFont::Medium), QFont::Medium));
    // Room for five digits from the start, so the bar, whose size is fixed once by Arrange, need
    // not change as the speed does.
    speed_->setMinimumSize(speed_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 6,
                           speed_->fontMetrics().height() + 2);
    // Without this the label would not paint the Window colour set below.
    speed_->setAutoFillBackground(true);
    QPalette readout = speed_->palette();
    readout.setColor(QPalette::Window, kReadoutBackground);
    speed_->setPalette(readout);

    auto* backward = WithId(new QPushButton(QStringLiteral("<"), this), 112, "cylinderBackward");
    auto* forward = WithId(new QPushButton(QStringLiteral(">"), this), 113, "cylinderForward");
    auto* zoom = IconButton(this, 115, "timeZoom", TimeZoomIcon());
    zoom->setCheckable(true);
    zoom_ = zoom;

    // The bar owns the frame as its parent; Arrange finds it again by its object name.
    new GroupFrame(QString::fromUtf8(t.display), this);
    mask_ = WithId(new QCheckBox(QString::fromUtf8(t.mask), this), 127, "displayMask");
    parameters_ = WithId(new QCheckBox(QString::fromUtf8(t.parameters), this), 128, "displayParameters");
    // Start has put the stored flags into the analysis before it creates the bar, so the boxes
    // open in the stored state.
    mask_->setChecked(analysis_.DisplayMask());
    parameters_->setChecked(analysis_.DisplaySignalParameters());
    auto* information = IconButton(this, 116, "information", InformationIcon());
    for (QPushButton* b : {setup, backward, forward, zoom, information}) b->setAutoDefault(false);

    // Needs all the controls to exist, because it uses the results of findChild unchecked.
    Arrange();

    connect(setup, &QPushButton::clicked, this, [this] { OpenSetup(); });
    connect(engineType_, &QComboBox::currentIndexChanged, this, [this] { EngineTypeChanged(); });
    connect(backward, &QPushButton::clicked, this, [this] { Step(-1); });
    connect(forward, &QPushButton::clicked, this, [this] { Step(+1); });
    connect(zoom, &QPushButton::toggled, this, [this](bool on) { ZoomToggled(on); });
    connect(mask_, &QCheckBox::toggled, this, [this] { DisplayFlagToggled(); });
    connect(parameters_, &QCheckBox::toggled, this, [this] { DisplayFlagToggled(); });
    connect(information, &QPushButton::clicked, this, [this] { OpenInformation(); });

    // Only readings of this run are shown.
    shownReadings_ = analysis_.Snapshot().speedReadings;
    timer_ = new QTimer(this);
    // Polling four times a second keeps all widget work on this thread; the processing thread
    // never has to call the bar.
    timer_->setInterval(250);
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
    timer_->start();
}

// Done in the destructor's body because QWidget deletes its remaining children only after the
// members of this class are gone.
ToolBar::~ToolBar() {
    // The information window goes first: it tells the analysis it is closed.
    delete information_.data();
}

// The controls where the dialog units put them; a control whose text needs
// more room grows, and everything to its right moves along.
void ToolBar::Arrange() {
    const DialogUnits du = DialogUnits::Of(font());
    const bool czech = language_ == kLanguageCzech;
    // `extra` is the width gained so far by grown controls, `bottom` the lowest edge reached.
    int extra = 0, bottom = 0;
    // Calls must run from left to right, since each one shifts its control by the growth of those
    // before it. A label planned 33 pixels wide that needs 45 adds 12 to `extra`, and everything
    // placed later moves 12 to the right.
    const auto place = [&](QWidget* w, QRect r, bool fit) {
        r.translate(extra, 0);
        if (fit) {
            const QSize need = Needed(w);
            if (need.width() > r.width()) {
                extra += need.width() - r.width();
                r.setWidth(need.width());
            }
            if (need.height() > r.height()) {
                // Grows around the middle, but not above the bar's top edge: a control at y = 10,
                // 14 high, that needs 24 has its centre at 16 and moves to y = 4.
                const int centre = r.center().y();
                r.setHeight(need.height());
                r.moveTop(std::max(0, centre - need.height() / 2));
            }
        }
        w->setGeometry(r);
        bottom = std::max(bottom, r.bottom());
    };
    const auto child = [this](const char* name) { return findChild<QWidget*>(QString::fromLatin1(name)); };

    place(child("setup"), du.Pixels(3, 2, 21, 17), false);
    place(child("typeLabel"), du.Pixels(czech ? 25 : 28, 6, 19, 8), true);
    place(engineType_, du.Pixels(47, 4, 87, 12), true);
    place(child("separator"), du.Pixels(136, 2, 1, 17), false);
    // The Czech label gets three units more and starts two earlier, and the readout after it
    // starts two units later to make room.
    place(child("rpmLabel"), czech ? du.Pixels(137, 5, 21, 8) : du.Pixels(139, 5, 18, 8), true);
    place(speed_, czech ? du.Pixels(161, 2, 37, 16) : du.Pixels(159, 2, 39, 16), true);
    place(child("cylinderBackward"), du.Pixels(202, 2, 20, 17), false);
    place(child("cylinderForward"), du.Pixels(224, 2, 20, 17), false);
    place(zoom_, du.Pixels(247, 2, 21, 17), false);
    // The group frame spans its two switches, however wide they grew.
    const int groupExtra = extra;
    place(mask_, du.Pixels(278, 8, 80, 10), true);
    place(parameters_, du.Pixels(362, 9, 68, 8), true);
    QWidget* group = child("displayGroup");
    // Shifted only by the growth left of the group; growth of the switches widens the frame
    // instead. With groupExtra at 12 and extra at 20, the right edge moves 8 further, or more if
    // the second switch would otherwise reach past it.
    QRect frame = du.Pixels(272, 0, 161, 19).translated(groupExtra, 0);
    frame.setRight(std::max(frame.right() + (extra - groupExtra), parameters_->geometry().right() + du.x));
    frame.setBottom(std::max(frame.bottom(), std::max(mask_->geometry().bottom(), parameters_->geometry().bottom()) + 2));
    group->setGeometry(frame);
    group->lower();
    bottom = std::max(bottom, frame.bottom());
    // Placed after the switches, so `extra` already includes their growth.
    place(child("information"), du.Pixels(435, 3, 17, 16), false);

    const QRect whole = du.Pixels(0, 0, 456, 22);
    // The planned height of 22 units is a minimum; taller controls raise it to 3 pixels beyond the
    // lowest edge.
    setFixedSize(whole.width() + extra, std::max(whole.height(), bottom + 3));
}

// Start reads this right after construction and passes it to the analysis, because the constructor
// itself does not select an order.
std::string ToolBar::SelectedOrder() const { return engineType_->currentData().toString().toStdString(); }

InfoWindow* ToolBar::Information() const { return information_; }

void ToolBar::EngineTypeChanged() {
    // The order is selected before the reset, as in Start, so the restarted analysis already has
    // the new one.
    analysis_.SelectFiringOrder(SelectedOrder());
    analysis_.Reset(2, nullptr);
    if (profile_) profile_->SaveEngineType(SelectedOrder());
}

// Serves both check boxes and writes both flags each time, so it need not know which one changed.
void ToolBar::DisplayFlagToggled() {
    analysis_.SetDisplayMask(mask_->isChecked());
    analysis_.SetDisplaySignalParameters(parameters_->isChecked());
    // Saved at once: the host sends its stop only while the acquisition runs.
    if (profile_) profile_->SaveDisplayFlags(mask_->isChecked(), parameters_->isChecked());
}

void ToolBar::Step(int direction) {
    // Time zoom off: the cylinders are relabelled at the next firing; on:
    // the next or previous cylinder is shown alone.
    const int zoomed = analysis_.ZoomCylinder();
    // A negative index means that time zoom is off.
    if (zoomed < 0) {
        analysis_.RequestShift(direction);
        return;
    }
    // Stops at the ends instead of wrapping: with 4 cylinders, a step forward from index 3 stays
    // at 3. The inner max keeps the upper bound at 0 when the count is 0, since std::clamp
    // requires it not to lie below the lower one.
    analysis_.SetZoomCylinder(std::clamp(zoomed + direction, 0, std::max(0, analysis_.CylinderCount() - 1)));
}

// Switching on starts with the first cylinder, and Step moves on from there.
void ToolBar::ZoomToggled(bool on) { analysis_.SetZoomCylinder(on ? 0 : -1); }

void ToolBar::OpenSetup() {
    if (setup_) {
        setup_->raise();
        setup_->activateWindow();
        return;
    }
    auto* dialog = new SetupDialog(this, analysis_, profile_, language_, levelPreview_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Runs whether the dialog was accepted or rejected, and 0 takes the preview line off the
    // picture.
    connect(dialog, &QDialog::finished, this, [this] { levelPreview_ = 0; });
    setup_ = dialog;
    // Returns at once, unlike exec, so the readout goes on while the dialog is open.
    dialog->open();
}

void ToolBar::OpenInformation() {
    if (information_) {
        information_->raise();
        return;
    }
    auto* window = new InfoWindow(this, analysis_, language_);
    information_ = window;
    window->show();
    // Placed now so it does not wait for the delayed call, which has the window as its context and
    // lapses if the window is deleted first.
    window->PlaceAboveBar();
    // Once more when the window manager has put its frame around it.
    QTimer::singleShot(150, window, [window] { window->PlaceAboveBar(); });
}

void ToolBar::Refresh() {
    // One copy for the whole update, so speed, state and counters belong together.
    const IgnitionStats s = analysis_.Snapshot();
    // A stalled engine reads "0" and an engine the analysis cannot follow
    // "---", both steadily red; otherwise every new reading is shown, red at
    // every other reading below 600 per minute.
    const int state = s.stalled ? 1 : s.lost ? 2 : 0;
    // Only a normal state with no new reading is skipped. A change back from stalled or lost
    // passes even without one, so the old text does not linger.
    if (state == 0 && s.speedReadings == shownReadings_ && state == shownState_) return;
    shownReadings_ = s.speedReadings;
    shownState_ = state;
    speed_->setText(state == 1 ? QStringLiteral("0") : state == 2 ? QStringLiteral("---") : QString::number(s.speed));
    // An odd count is red and an even one normal, so successive slow readings blink: 1 red, 2
    // normal, 3 red.
    const bool red = state != 0 || (s.lowRpmCount & 1);
    QPalette p = speed_->palette();
    // The normal colour comes from the bar's palette, because the label's own may still hold the
    // red of the previous reading.
    p.setColor(QPalette::WindowText, red ? kLowSpeed : palette().color(QPalette::WindowText));
    speed_->setPalette(p);
}

} // namespace sparkcheck
