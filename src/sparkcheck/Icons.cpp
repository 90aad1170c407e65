/*
 * Draws tool bar icons in code, so no image files are needed. Each icon function passes a painting
 * lambda to Drawn, which runs it once per pixel size on a transparent pixmap and collects the
 * results in one QIcon. The lambdas use coordinates from 0 to 16 with y growing downwards, and
 * later shapes cover earlier ones.
 */
#include "sparkcheck/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace sparkcheck {

namespace {

constexpr int kSide = 16;

// A 16 x 16 picture (and its double for high-density screens) drawn on a
// 16-unit canvas.
QIcon Drawn(const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(kSide * scale, kSide * scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The scale maps the 16-unit canvas onto 16 or 32 pixels, so the drawing code needs no
        // knowledge of the size.
        p.scale(scale, scale);
        draw(p);
        // Painting has to finish before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// Three sliders: the settings.
QIcon SetupIcon() {
    return Drawn([](QPainter& p) {
        const QColor rail(70, 70, 70), knob(30, 110, 200);
        const int knobs[3] = {10, 4, 8};
        for (int i = 0; i < 3; ++i) {
            // The rails lie at y = 3.5, 8 and 12.5.
            const double y = 3.5 + 4.5 * i;
            p.setPen(QPen(rail, 1.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(knob);
            p.drawRoundedRect(QRectF(knobs[i] - 1.5, y - 2.5, 3.5, 5), 1, 1);
        }
    });
}

// A magnifying glass over a spike: the time zoom.
QIcon TimeZoomIcon() {
    return Drawn([](QPainter& p) {
        p.setPen(QPen(QColor(200, 30, 30), 1.2));
        QPainterPath spike;
        spike.moveTo(2.5, 7);
        spike.lineTo(4, 7);
        spike.lineTo(5, 2.5);
        spike.lineTo(6, 9);
        spike.lineTo(7, 7);
        spike.lineTo(9.5, 7);
        p.drawPath(spike);
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        // Without this a brush could fill the lens and hide the spike drawn before it.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(6, 6), 5, 5);
        p.setPen(QPen(QColor(40, 40, 40), 2.6, Qt::SolidLine, Qt::RoundCap));
        // The ring's edge on the diagonal is at about 6 + 5 * 0.707 = 9.5, so the handle starts
        // just outside it.
        p.drawLine(QPointF(9.8, 9.8), QPointF(14.5, 14.5));
    });
}

// An "i" in a blue disc.
QIcon InformationIcon() {
    return Drawn([](QPainter& p) {
        p.setPen(QPen(QColor(20, 70, 150), 1));
        p.setBrush(QColor(40, 110, 210));
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        // Drops the blue outline pen, which would otherwise also frame the white dot and stem.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6.8, 2.8, 2.4, 2.4));
        p.drawRoundedRect(QRectF(6.9, 6.3, 2.2, 7), 0.8, 0.8);
    });
}

} // namespace sparkcheck
