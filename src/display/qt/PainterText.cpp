/*
 * Draws one aligned line of overlay text into a picture the caller owns, by wrapping its 32-bit
 * pixels in a temporary image that is used only during the call.
 */
#include "display/qt/PainterText.h"

#include <QImage>
#include <QPainter>

namespace tarvex {

PainterOverlayText::PainterOverlayText() {
    font_.setStyleHint(QFont::SansSerif);
    font_.setPointSize(8);
}

void PainterOverlayText::DrawText(uint32_t* picture, int width, int height, const ClientRect& clip, int x, int y,
                                  int w, int h, const std::string& text, uint32_t rgb, int align) {
    if (!picture || width <= 0 || height <= 0 || w <= 0 || h <= 0 || text.empty()) return;
    // The image wraps the picture's pixels; nothing is copied.
    QImage image(reinterpret_cast<uchar*>(picture), width, height, width * 4, QImage::Format_RGB32);
    // Declared after the image, so it is destroyed first and has finished painting before the
    // image goes.
    QPainter painter(&image);
    painter.setClipRect(QRect(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top));
    painter.setFont(font_);
    painter.setPen(QColor::fromRgb(rgb & 0xFFFFFF));
    // Any alignment other than kCentre ends up bottom left.
    const int flags = align == kCentre ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignBottom);
    painter.drawText(QRect(x, y, w, h), flags | Qt::TextSingleLine, QString::fromStdString(text));
}

} // namespace tarvex
