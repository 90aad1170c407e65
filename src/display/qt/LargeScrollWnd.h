#pragma once
// A scroll window whose logical extents and positions are 64-bit while its
// scroll bars keep a 16-bit range: positions are divided by a scale before
// they reach a bar and multiplied by it on the way back. Line and page moves
// are made in logical units, so a single line step still moves by one
// logical unit when the bar's own step would be thousands of them.
#include <QAbstractScrollArea>
#include <cstdint>

class QPainter;
class QScrollBar;

namespace tarvex {

enum class ScrollRequest { LineBack, LineForward, PageBack, PageForward, Thumb, ToStart, ToEnd };

// The scroll state of one axis and its mapping onto a bar of at most
// kBarRange steps. Pure; the window holds two of them.
class LargeScrollAxis {
public:
    static constexpr int64_t kBarRange = 32767;
    static constexpr int64_t kMaxTotal = int64_t(1) << 62;

    // Negative sizes are taken as positive; a zero page becomes total / 10,
    // a zero line page / 10 (at least 1 while there is something to scroll).
    // The position is clamped to the new extent.
    void SetSizes(int64_t total, int64_t page, int64_t line);
    // The visible extent (the client's width or height).
    void SetClient(int64_t client);
    void SetPosition(int64_t position) { position_ = Clamp(position); }

    int64_t Total() const { return total_; }
    int64_t Page() const { return page_; }
    int64_t Line() const { return line_; }
    int64_t Client() const { return client_; }
    int64_t Position() const { return position_; }

    // Logical units per bar step: (total + 32766) / 32767, at least 1.
    int64_t Scale() const { return total_ > 0 ? (total_ + kBarRange - 1) / kBarRange : 1; }
    // The last position: the end of the extent at the client's far edge.
    int64_t MaxPosition() const { return total_ > client_ ? total_ - client_ : 0; }
    int64_t Clamp(int64_t position) const;
    // The bar is needed only when the extent exceeds the client.
    bool BarShown() const { return total_ > client_; }

    // The bar: range 0 .. BarMaximum(), thumb of BarPage() steps.
    int BarMaximum() const { return int(MaxPosition() / Scale()); }
    int BarPage() const;
    int BarLine() const;
    // Logical position -> bar value; the last position is the bar's end.
    int ToBar(int64_t position) const;
    // Bar value -> logical position; the bar's end is the last position.
    int64_t FromBar(int value) const;
    // The position a request leads to from `position` (not clamped; `thumb`
    // is the bar value of a thumb request).
    int64_t Target(ScrollRequest request, int64_t position, int thumb = 0) const;

private:
    int64_t total_ = 0, page_ = 0, line_ = 0, client_ = 0, position_ = 0;
};

class CLargeScrollWnd : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CLargeScrollWnd(QWidget* parent = nullptr);
    ~CLargeScrollWnd() override;

    // Extent, page and line of an axis in logical units (see LargeScrollAxis).
    void SetScrollSizes(Qt::Orientation axis, int64_t total, int64_t page = 0, int64_t line = 0);
    // Moves an axis to a logical position (clamped) and its bar with it,
    // without calling OnScrollBy: the caller brings its own state along.
    void SetScrollPosition(Qt::Orientation axis, int64_t position);
    int64_t ScrollPosition(Qt::Orientation axis) const { return Axis(axis).Position(); }
    const LargeScrollAxis& Axis(Qt::Orientation axis) const {
        return axes_[axis == Qt::Horizontal ? 0 : 1];
    }

    // One scroll request on one axis: the target is computed from the
    // logical position and handed to OnScrollBy as a difference.
    void Scroll(Qt::Orientation axis, ScrollRequest request, int thumb = 0);
    bool ScrollBy(int64_t dx, int64_t dy) { return OnScrollBy(dx, dy); }

protected:
    // Moves by (dx, dy) logical units; true when something moved. The base
    // clamps each axis to its extent, sets the positions and repaints.
    virtual bool OnScrollBy(int64_t dx, int64_t dy);
    // Draws the client rectangle `rect` (viewport coordinates).
    virtual void OnDraw(QPainter& painter, const QRect& rect) = 0;
    // The client area has a new size (called before the bars are updated).
    virtual void OnClientResized(const QSize& /*size*/) {}

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Positions are logical; the bars' own scrolling of the viewport is not used.
    void scrollContentsBy(int, int) override {}
    // Without modifiers: Page Up / Page Down horizontal page, Home / End
    // horizontal start / end, Left / Right horizontal line, Up / Down
    // vertical line. Other keys go to the parent.
    void keyPressEvent(QKeyEvent* event) override;
    // The wheel scrolls vertically by its delta.
    void wheelEvent(QWheelEvent* event) override;

private:
    LargeScrollAxis& MutableAxis(Qt::Orientation axis) { return axes_[axis == Qt::Horizontal ? 0 : 1]; }
    QScrollBar* Bar(Qt::Orientation axis) const;
    void UpdateBar(Qt::Orientation axis);
    void BarAction(Qt::Orientation axis, int action);
    void BarValue(Qt::Orientation axis, int value);

    LargeScrollAxis axes_[2];
    int syncing_ = 0; // bar values set by the window itself
};

} // namespace tarvex
