#pragma once
// The frame's command states: for every command number whether it is enabled
// and checked, from a snapshot of the frame's state. The window refreshes its
// actions from it on the 500 ms timer and before a menu opens.
#include <cstdint>

namespace tarvex {

struct FrameState {
    int viewMode = 0;          // 0 idle, 1 live, 2 file view, 3 report view
    bool acquiring = false;    // the device runs
    bool recording = false;    // the device's record flag
    bool circular = false;
    bool swDivider = false;    // bit 0 of the time-base options
    bool documentOpen = false; // a document (or a record file) is mapped
    bool documentPacked = false;
    bool scriptRunning = false;     // script code executes
    bool scriptIdle = true;         // no script thread runs
    bool scriptLoaded = false;      // a script's text waits to be executed
    int recentAnalyzers = 0;        // entries of the recent analyzer list
    bool analogFormat = false;      // sample format 0 or 1
    uint32_t channelCount = 0;
    uint8_t inputsShown = 0;        // bit i: some channel shows input i
    bool presetsExist = false;
    bool selection = false;         // a range of time points is selected
    bool timeView = true;
    bool bookmarksExist = false;
    bool reportView = false;        // a report view exists
    bool reportHasText = false;
    bool pluginHoldsSync = false;
    bool pluginHoldsDisplay = false;
    bool pluginHoldsTimeBase = false;
    int pluginsListed = 0;          // entries of the plug-in list
    bool toolBarVisible = true;
    bool statusBarVisible = true;
    bool measurementVisible = false;
    int spectrumOrder = 12;         // the chosen order (the "Spector points" setting)
    bool canShowSpectrum = false;   // analog data long enough for the transform
    bool jobRunning = false;        // a print or picture job uses the document
    bool dataMapped = false;        // sample data are mapped: a document, or the live record file
    uint8_t indicatorsShown = 0;    // bit i: channel i's value indicator is open
};

struct CommandState {
    bool enabled = false;
    bool checked = false;
    bool checkable = false;
};

CommandState EvaluateCommand(unsigned id, const FrameState& s);

} // namespace tarvex
