/*
 * Shows one channel's voltage and its difference to a second voltage in a small frameless window,
 * either as volts or passed through a chosen formula. SetValues and ClearValues store the raw
 * input, and Refresh turns it into the two texts. ApplyEntry is the one place that chooses a type
 * and builds its engine; the list, a rename, a reload and a failure all lead there. A formula that
 * fails during Refresh is noted by NoteError and dealt with later by FormulaFailed, because
 * Refresh still holds the engine's mutex, which cannot be locked twice by one thread.
 */
#include "valuetypes/qt/ValueIndicator.h"

#include <QApplication>
#include <cmath>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/base/DialogTexts.h"
#include "platform/Strings.h"
#include "storage/DocumentUi.h"
#include "valuetypes/calc/JsFormula.h"

namespace tarvex {

namespace {

constexpr QRgb kFieldColour = 0xFFE2FFD9; // RGB (226, 255, 217)

// The indicator's caption: the channel's name and the chosen type on the
// caption colour of an active or an inactive window.
class CaptionStrip : public QWidget {
public:
    // Keeps pointers, not copies: the strings belong to the indicator and are read at each
    // painting, so a changed name or type shows once update() is called on the strip.
    CaptionStrip(const QString* text, const QString* type, QWidget* parent)
        : QWidget(parent), text_(text), type_(type) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const bool active = window()->isActiveWindow();
        const QPalette& pal = palette();
        p.fillRect(rect(), active ? pal.color(QPalette::Active, QPalette::Highlight)
                                  : pal.color(QPalette::Inactive, QPalette::Mid));
        p.setPen(active ? pal.color(QPalette::Active, QPalette::HighlightedText)
                        : pal.color(QPalette::Inactive, QPalette::Light));
        p.setFont(font());
        // The text ends before the buttons at the right.
        int right = width();
        // The leftmost visible button sets the limit. With buttons at x = 160 and 180 the text
        // gets 154 pixels from x = 4, ending 2 pixels before the first button; a longer text is
        // elided.
        for (QObject* o : children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible()) right = std::min(right, w->x());
        const QRect r(4, 0, std::max(0, right - 6), height());
        const QString text = type_->isEmpty() ? *text_ : *text_ + QStringLiteral(" \u2013 ") + *type_;
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
    }

private:
    const QString* text_;
    const QString* type_;
};

QLabel* ValueField(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Without this a label does not paint its Window colour, and the field colour set below would
    // not show.
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor::fromRgb(kFieldColour));
    p.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(p);
    QFont f = l->font();
    f.setPixelSize(22);
    f.setBold(true);
    l->setFont(f);
    // The width of a long sample value is reserved, so that the window does not change its size as
    // the numbers change.
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("-1'234'567mbar")) + 12);
    return l;
}

} // namespace

CValueIndicator::CValueIndicator(int channel, const QString& caption, DocumentUi& ui, ValueTypeFolders folders,
                                 QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), channel_(channel), ui_(ui),
      folders_(std::move(folders)), caption_(caption) {
    // Channels count from 0 inside and from 1 for the user: channel 0 is named "valueIndicator1"
    // and shows "1".
    setObjectName(QStringLiteral("valueIndicator%1").arg(channel + 1));
    setWindowTitle(caption_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    setAutoFillBackground(true);

    captionBar_ = new CaptionStrip(&caption_, &typeName_, this);
    captionBar_->setObjectName(QStringLiteral("caption"));
    QFont small = QApplication::font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    small.setBold(true);
    captionBar_->setFont(small);
    // The strip is 6 pixels higher than its font and the buttons 2 pixels lower than the strip,
    // which leaves the row's margin of 1 above and below: a font height of 14 gives a strip of 20
    // and buttons of 18.
    const int h = QFontMetrics(small).height() + 6;
    captionBar_->setFixedHeight(h);
    auto* captionRow = new QHBoxLayout(captionBar_);
    captionRow->setContentsMargins(0, 1, 1, 1);
    captionRow->setSpacing(1);
    captionRow->addStretch(1);
    drop_ = new QToolButton(captionBar_);
    drop_->setObjectName(QStringLiteral("drop"));
    drop_->setArrowType(Qt::DownArrow);
    drop_->setFixedSize(h - 2, h - 2);
    // The buttons take no focus, so a click on one does not pull it out of the type list, which
    // would close the list.
    drop_->setFocusPolicy(Qt::NoFocus);
    close_ = new QToolButton(captionBar_);
    close_->setObjectName(QStringLiteral("close"));
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setFixedSize(h - 2, h - 2);
    close_->setFocusPolicy(Qt::NoFocus);
    captionRow->addWidget(drop_);
    captionRow->addWidget(close_);
    connect(drop_, &QToolButton::clicked, this, &CValueIndicator::OpenTypeList);
    connect(close_, &QToolButton::clicked, this, &QWidget::close);
    // The window has no system frame, so eventFilter turns mouse events on this strip into moving
    // the window and opening the list.
    captionBar_->installEventFilter(this);
    outer->addWidget(captionBar_);

    auto* body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(4, 3, 4, 3);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);
    channelNumber_ = new QLabel(QString::number(channel + 1), body);
    channelNumber_->setObjectName(QStringLiteral("channel"));
    QFont digit = channelNumber_->font();
    digit.setPixelSize(26);
    digit.setBold(true);
    channelNumber_->setFont(digit);
    channelNumber_->setAlignment(Qt::AlignCenter);
    grid->addWidget(channelNumber_, 0, 0, 2, 1);
    grid->addWidget(new QLabel(DialogText(kDialogId, 65535, "A:"), body), 0, 1);
    grid->addWidget(new QLabel(DialogText(kDialogId, 65534, "A-B:"), body), 1, 1);
    valueA_ = ValueField(body, "valueA");
    valueDelta_ = ValueField(body, "valueDelta");
    grid->addWidget(valueA_, 0, 2);
    grid->addWidget(valueDelta_, 1, 2);
    grid->setColumnStretch(2, 1);
    outer->addWidget(body, 1);

    // The list is a child of the window but in no layout: it lies over the value fields while
    // open, and PlaceList gives it its place.
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("types"));
    list_->setFont(small);
    list_->setFrameStyle(QFrame::Box | QFrame::Plain);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->hide();
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { ApplyEntry(list_->row(item)); });

    setFocusPolicy(Qt::StrongFocus);
    // These two come after the widgets are made, since they fill the list and write to the caption
    // strip and the value fields.
    FillTypes();
    ApplyEntry(0);
    adjustSize();
}

CValueIndicator::~CValueIndicator() {
    // Waits for whoever holds the mutex, so the engine does not go while it is in use.
    std::lock_guard<std::mutex> lock(engineMutex_);
    engine_.reset();
}

void CValueIndicator::FillTypes() {
    entries_.clear();
    const std::string voltage = LoadText(IDS_VOLTAGE_TYPE);
    // Entry 0 is the built-in voltage type, its name and unit being the two lines of one string
    // and its formula empty. Other methods rely on index 0 for it, and on the rows of list_ having
    // the same indices as entries_.
    entries_.push_back({QString::fromStdString(TextLine(voltage, 0)), QString::fromStdString(TextLine(voltage, 1)), {}});
    for (const ValueType& t : UsableValueTypes(folders_))
        entries_.push_back({QString::fromStdString(t.name), QString::fromStdString(t.unit),
                            QString::fromStdString(t.formula)});
    list_->clear();
    for (const Entry& e : entries_) list_->addItem(e.name);
}

void CValueIndicator::ReloadTypes() {
    // Only the entries are read anew by FillTypes; the type in force stays in these members until
    // ApplyEntry changes them.
    const QString current = typeName_, formula = formula_, unit = unit_;
    FillTypes();
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name != current) continue;
        // Nothing about the type has changed, so the running engine is kept and just the list's
        // row is set. The first entry of the name decides; with another unit or formula it is
        // applied anew, and with no such name the indicator goes back to entry 0.
        if (entries_[i].formula == formula && entries_[i].unit == unit) {
            list_->setCurrentRow(int(i));
            return;
        }
        ApplyEntry(int(i));
        return;
    }
    ApplyEntry(0);
}

void CValueIndicator::PlaceList() {
    // The area below the caption, inside the window's margin of 1 pixel. A window of 160 x 90 with
    // a strip of 20 gives x = 1, y = 21, width 158 and height 68.
    const QRect client(1, captionBar_->geometry().bottom() + 1, width() - 2, height() - captionBar_->height() - 2);
    const int rowHeight = std::max(1, list_->sizeHintForRow(0));
    // Two pixels are for the list's frame: three rows of 15 want 47 pixels. A list that wants more
    // than the area gets a scroll bar.
    const int wanted = rowHeight * list_->count() + 2;
    list_->setGeometry(client.x(), client.y(), client.width(), std::min(wanted, client.height()));
}

void CValueIndicator::OpenTypeList() {
    PlaceList();
    int current = 0;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == typeName_) current = int(i);
    list_->setCurrentRow(current);
    list_->show();
    list_->raise();
    // The list needs the keyboard focus: its keys come through eventFilter, and losing the focus
    // is what closes it.
    activateWindow();
    list_->setFocus();
}

void CValueIndicator::HideTypeList() {
    // Hiding a list that has the focus can send FocusOut, which leads back here; a list already
    // hidden is left alone.
    if (!list_->isVisible()) return;
    list_->hide();
    // Refresh does nothing while the list is open, so values that came in meanwhile are shown now.
    Refresh();
}

void CValueIndicator::ApplyEntry(int index) {
    if (index < 0 || size_t(index) >= entries_.size()) return;
    const Entry entry = entries_[size_t(index)];
    typeName_ = entry.name;
    list_->setCurrentRow(index);
    // Hidden before the Refresh below, which would otherwise return at once and leave the former
    // type's texts.
    list_->hide();
    captionBar_->update();
    std::string error;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        engine_.reset();
        errorCount_ = 0;
        errorText_.clear();
        // Cancels a failure still waiting in the event queue: FormulaFailed finds the flag cleared
        // and does not throw out the type chosen here.
        failurePosted_ = false;
        unit_ = entry.unit;
        formula_ = index == 0 ? QString() : entry.formula;
        if (index != 0) {
            auto engine = std::make_unique<JsFormulaEvaluator>();
            if (engine->Build(formula_.toStdString(), &error))
                engine_ = std::move(engine);
            else
                failed = true;
        }
    }
    // Done outside the block above, because the nested call locks the same mutex. Entry 0 builds
    // no engine, so it cannot fail and the nesting ends there. The message follows when the
    // indicator already shows voltage again.
    if (failed) {
        ApplyEntry(0);
        if (!error.empty())
            ui_.ShowMessage(IDS_FORMULA_ERROR, FormatText(IDS_FORMULA_ERROR, QString::fromStdString(error)).toStdString(),
                            MessageIcon::Error);
        return;
    }
    Refresh();
}

void CValueIndicator::ChannelRenamed(const QString& name) {
    caption_ = name;
    setWindowTitle(caption_);
    captionBar_->update();
    std::vector<std::string> names;
    // The names keep the order of entries_, so the match is an index into it as well. With
    // "Voltage", "Pressure" and "Temperature", a channel renamed to "temp" selects index 2.
    for (const Entry& e : entries_) names.push_back(e.name.toStdString());
    const int match = MatchValueType(names, name.toStdString());
    // A type already in force is not applied again, which would rebuild its engine for nothing.
    if (match >= 0 && entries_[size_t(match)].name != typeName_) ApplyEntry(match);
}

void CValueIndicator::SetValues(double a, std::optional<double> b) {
    // The voltages are stored unconverted, so that Refresh can work them out again when the type
    // changes without new input.
    a_ = a;
    b_ = b;
    hasValues_ = true;
    Refresh();
}

void CValueIndicator::ClearValues() {
    hasValues_ = false;
    b_.reset();
    Refresh();
}

QString CValueIndicator::ValueText() const { return valueA_->text(); }
QString CValueIndicator::DeltaText() const { return valueDelta_->text(); }

void CValueIndicator::NoteError(const std::string& text) {
    // The first text is kept, as it names the cause; later errors are just counted until
    // ApplyEntry resets both.
    if (errorCount_++ == 0) errorText_ = text.empty() ? std::string("error") : text;
    if (failurePosted_) return;
    failurePosted_ = true;
    // Not from inside the refresh, which holds the engine's mutex.
    QMetaObject::invokeMethod(this, &CValueIndicator::FormulaFailed, Qt::QueuedConnection);
}

void CValueIndicator::FormulaFailed() {
    // ApplyEntry and closeEvent clear the flag.
    if (!failurePosted_) return; // another type was chosen meanwhile
    // Copied first, because ApplyEntry(0) empties errorText_.
    const std::string text = errorText_;
    ApplyEntry(0);
    ui_.ShowMessage(IDS_FORMULA_ERROR, FormatText(IDS_FORMULA_ERROR, QString::fromStdString(text)).toStdString(),
                    MessageIcon::Error);
}

void CValueIndicator::Refresh() {
    if (list_->isVisible()) return;
    if (!hasValues_) {
        valueA_->clear();
        valueDelta_->clear();
        return;
    }
    const std::string unit = unit_.toStdString();
    const std::string error = LoadText(IDS_ERROR);
    auto format = [&](double v) { return QString::fromStdString(FormatIndicatorValue(v, unit, error)); };
    // Voltage needs neither engine nor mutex, so it is shown even while the mutex is held
    // elsewhere.
    if (formula_.isEmpty()) {
        valueA_->setText(format(a_));
        valueDelta_->setText(b_ ? format(a_ - *b_) : QString());
        return;
    }
    std::unique_lock<std::mutex> lock(engineMutex_, std::try_to_lock);
    // No engine is there once the window has been closed, and a posted failure means this formula
    // is about to be given up; in both cases the old texts stay.
    if (!lock.owns_lock() || !engine_ || failurePosted_) return;
    const FormulaResult ra = engine_->Calculate(a_);
    FormulaResult rb;
    // After a failure the formula is not run again (an endless one would
    // hold the window for another time limit).
    if (b_ && ra.kind != FormulaResult::Kind::Error) rb = engine_->Calculate(*b_);
    if (ra.kind == FormulaResult::Kind::Error) NoteError(ra.text);
    if (rb.kind == FormulaResult::Kind::Error) NoteError(rb.text);
    // The fields keep their last good texts until FormulaFailed switches the type.
    if (failurePosted_) return;
    using Kind = FormulaResult::Kind;
    valueA_->setText(ra.kind == Kind::Number ? format(ra.number)
                     : ra.kind == Kind::Text ? QString::fromStdString(ra.text)
                                             : QString());
    QString delta;
    // The difference is taken between the converted values, not by converting a - b: for 2*x+1
    // with a = 3 and b = 1 it is 7 - 3 = 4, while the formula of 2 would give 5. A text result for
    // either value leaves the difference empty.
    if (b_ && rb.kind == Kind::Number && std::isnan(rb.number))
        delta = QString::fromStdString(error);
    else if (b_ && ra.kind == Kind::Number && rb.kind == Kind::Number)
        delta = format(ra.number - rb.number);
    valueDelta_->setText(delta);
}

bool CValueIndicator::eventFilter(QObject* watched, QEvent* e) {
    if (watched == list_) {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Returning true keeps the key from going on to the indicator's keyPressEvent,
                // which would open the list again.
                ApplyEntry(list_->currentRow());
                return true;
            }
            if (key == Qt::Key_Escape) {
                HideTypeList();
                return true;
            }
        } else if (e->type() == QEvent::FocusOut) {
            // The event still goes on to the list, as this branch ends in false.
            HideTypeList();
        }
        return false;
    }
    if (watched == captionBar_) {
        switch (e->type()) {
        case QEvent::MouseButtonDblClick:
            OpenTypeList();
            return true;
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton) {
                dragging_ = true;
                // Where in the window it was gripped: a press at (510, 305) with the window at
                // (500, 300) gives (10, 5), so a move to (600, 400) puts the window at (590, 395).
                dragOffset_ = m->globalPosition().toPoint() - frameGeometry().topLeft();
            }
            return true;
        }
        case QEvent::MouseMove:
            if (dragging_) move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - dragOffset_);
            return true;
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void CValueIndicator::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        OpenTypeList();
        return;
    }
    QWidget::keyPressEvent(e);
}

void CValueIndicator::changeEvent(QEvent* e) {
    // The strip picks its colours by whether the window is active, and is told here to paint
    // again.
    if (e->type() == QEvent::ActivationChange) captionBar_->update();
    QWidget::changeEvent(e);
}

void CValueIndicator::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // No layout looks after the open list, so it follows the window's size here.
    if (list_->isVisible()) PlaceList();
}

void CValueIndicator::closeEvent(QCloseEvent* e) {
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        engine_.reset();
        // A failure still queued must not bring up a message for a window that has been closed.
        failurePosted_ = false;
    }
    emit Closed(channel_);
    QWidget::closeEvent(e);
}

} // namespace tarvex
