#pragma once
// What the ignition tester draws: its overlay on the host's oscillogram
// picture (cylinder labels, the level preview line, the limit mask and the
// measured values of each cylinder) and the pages of its information window
// (the phase diagram and the three bar charts). Pure drawing from a copy of
// the analysis' state, so either runs on any thread.
#include <QFont>

#include <cstdint>

#include "plugins/PluginContract.h"
#include "sparkcheck/IgnitionAnalysis.h"

class QPainter;

namespace sparkcheck {

// The family of every text the plug-in draws itself.
inline constexpr const char* kDrawingFamily = "DejaVu Sans";

// The pixel size of a font whose character cell (ascent + descent) is at
// most `cellPixels` high. Needs the GUI application (font metrics).
int CellPixelSize(int cellPixels, QFont::Weight weight);
QFont DrawingFont(int pixelSize, QFont::Weight weight);

// The overlay on the composed picture: nothing unless slots are laid out, the
// host sends two channels and the synchronization input has a volts per
// pixel. `levelPreview` (tenths of a kV, 0 = none) is the level the Setup
// dialog shows while it is open. `font` is the 24-pixel overlay font. A value
// outside its limits is drawn in red, and a cylinder that did not fire shows
// "---" in red.
void DrawOverlay(QPainter& p, const PluginDrawInfo& d, const IgnitionView& v, int32_t levelPreview,
                 const QFont& font);

// The information window's drawing area for tab 0 (phase diagram) or 1-3
// (disruption voltage, burn voltage, burn time), `width` pixels wide, onto a
// picture already filled with its background. `small` is the 16-pixel
// semibold font, `large` the 24-pixel overlay font. Averages outside the
// limits of `limits` are written in red.
void PaintInfoPage(QPainter& p, int tab, const IgnitionStats& s, const IgnitionSettings& limits, int width,
                   const QFont& small, const QFont& large);

} // namespace sparkcheck
