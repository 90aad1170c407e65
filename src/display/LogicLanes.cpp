#include "display/LogicLanes.h"

#include <algorithm>
#include <vector>

#include "acquisition/Decode.h"
#include "acquisition/ScopeWnd.h"

namespace tarvex {

bool LogicLinesInsidePlot(const CScopeWnd& scope, int64_t plotHeight, int64_t ppd, int64_t shift) {
    const uint32_t n = std::clamp(scope.channelCount.load(), 1u, 8u);
    for (uint32_t c = 0; c < n; ++c) {
        if (!scope.channelOn[c]) continue;
        const int64_t y = int64_t(scope.channelPosition[c]) - shift;
        const int64_t h = ((scope.channelGain[c] & 3) + 1) * ppd;
        if (y - h < 0 || y >= plotHeight) return false;
    }
    return true;
}

bool FitLogicLanes(CScopeWnd& scope, int64_t plotHeight, int64_t ppd, int64_t shift) {
    if (!IsDigitalFormat(scope.sampleFormat.load()) || plotHeight <= 0 || ppd <= 0) return false;
    if (LogicLinesInsidePlot(scope, plotHeight, ppd, shift)) return false;
    const uint32_t n = std::clamp(scope.channelCount.load(), 1u, 8u);
    std::vector<int> visible;
    for (uint32_t c = 0; c < n; ++c)
        if (scope.channelOn[c]) visible.push_back(int(c));
    if (visible.empty()) return false;
    // Placing the lines on screen is not a change of the document.
    const int32_t dirty = scope.settingsDirty.load();
    const int64_t count = int64_t(visible.size());
    const int64_t lane = ppd * std::max<int64_t>(plotHeight / count / ppd, 2);
    const int highest = int(std::clamp<int64_t>(lane / ppd - 2, 0, 3));
    int64_t y = plotHeight % ppd + lane / 2 - 1;
    for (int c : visible) {
        if ((scope.channelGain[size_t(c)] & 3) > highest) scope.Access(5, c, highest);
        // A line stands on its lane's middle by half its height.
        const int64_t g = ppd * ((scope.channelGain[size_t(c)] & 3) + 1) / 2;
        const bool inverted = scope.Access(27, c, 0) == 1;
        scope.Access(3, c, intptr_t(std::clamp<int64_t>(inverted ? y - g : y + g, -32767, 32767)));
        y += lane;
    }
    const int64_t tight = plotHeight / count;
    if (!LogicLinesInsidePlot(scope, plotHeight, ppd, 0) && tight > ppd) {
        // Lanes of whole divisions do not fit a plot this low: lanes of the
        // height there is, each line one division high in its middle.
        int64_t k = 0;
        for (int c : visible) {
            if ((scope.channelGain[size_t(c)] & 3) != 0) scope.Access(5, c, 0);
            scope.Access(3, c, intptr_t(k++ * tight + (tight + ppd) / 2));
        }
    }
    scope.settingsDirty = dirty;
    return true;
}

} // namespace tarvex
