#pragma once
// Logic lines over stored data placed where they can be seen: a recording
// whose stored positions put a line outside the plot gets a lane for every
// visible line, as "Arrange waves" makes them. The window does it when data
// is shown, tarvex-cli render before it draws.
#include <cstdint>

namespace tarvex {

class CScopeWnd;

// True when every visible logic line, from its low level (its zero line,
// `shift` subtracted) to its high level, lies inside a plot `plotHeight`
// pixels high.
bool LogicLinesInsidePlot(const CScopeWnd& scope, int64_t plotHeight, int64_t ppd, int64_t shift);

// With any line outside: lowers lines taller than their lane less a division,
// places each visible line in a lane of whole divisions (or, where the plot
// is too low for those, in lanes of the height there is, one division high)
// for a vertical shift of 0, and returns true. Digital formats only; the
// document is not marked changed.
bool FitLogicLanes(CScopeWnd& scope, int64_t plotHeight, int64_t ppd, int64_t shift);

} // namespace tarvex
