#pragma once
// Overlay text drawn with QPainter straight into the composed RGB32 picture.
#include <QFont>

#include "display/Oscillogram.h"

namespace tarvex {

class PainterOverlayText : public OverlayText {
public:
    // The font of the view's texts: the application's sans-serif face at 8
    // points unless another is given.
    PainterOverlayText();
    explicit PainterOverlayText(const QFont& font) : font_(font) {}

    void DrawText(uint32_t* picture, int width, int height, const ClientRect& clip, int x, int y, int w, int h,
                  const std::string& text, uint32_t rgb, int align) override;

private:
    QFont font_;
};

} // namespace tarvex
