/*
 * Answers, from a snapshot alone, whether a command may run and whether it shows a check mark;
 * neither the window nor the device is asked, so one FrameState gives consistent answers for a
 * whole pass over the commands. EvaluateCommand first refuses what a running job forbids, then
 * settles the numbered ranges, then the single commands. A range that matches returns at once, so
 * its numbers do not reach the switch at the end. A number that no rule knows comes back disabled.
 */
#include "app/FrameCommands.h"

#include "app/CommandIds.h"

namespace tarvex {

using namespace cmd;

CommandState EvaluateCommand(unsigned id, const FrameState& s) {
    CommandState c;
    // The report view cannot save even with a document open, and a running script blocks saving as
    // well.
    const bool canSave = s.viewMode != 3 && !s.acquiring && s.documentOpen && !s.scriptRunning;
    // A print or picture job reads the document: nothing may close or
    // replace it meanwhile (open, start, save, exit, another job).
    if (s.jobRunning) {
        switch (id) {
        case StartStop: case Record: case FileOpen: case Exit: case Print: case SavePicture:
        case FileSave: case FileSaveAs: case SaveCompressed: case SaveSelection: case LoadPreset: case LoadPresetBar:
            return c;
        default:
            // Opening a recent file would replace the document too. Other commands leave the block
            // and are judged by the rules below, so zoom and bookmarks stay usable during a job.
            if (id >= RecentFileFirst && id <= RecentFileLast) return c;
            break;
        }
    }
    if (id >= AdjustInput1 && id <= AdjustInput8) {
        // The shift binds before the &: for AdjustInput1 + 2 and inputsShown 0b00000100 it gives
        // 1, so the command is enabled.
        c.enabled = s.acquiring && s.analogFormat && (s.inputsShown >> (id - AdjustInput1) & 1);
        return c;
    }
    if (id >= ValueIndicator1 && id <= ValueIndicator8) {
        const unsigned channel = id - ValueIndicator1;
        c.enabled = s.dataMapped && s.analogFormat && channel < s.channelCount;
        c.checkable = true;
        c.checked = (s.indicatorsShown >> channel) & 1;
        return c;
    }
    if (id >= LanguageBuiltIn && id <= LanguageLast) {
        c.enabled = true;
        c.checkable = true; // the frame checks the current language
        return c;
    }
    if (id >= RecentFileFirst && id <= RecentFileLast) {
        c.enabled = !s.acquiring;
        return c;
    }
    if (id >= RecentAnalyzerFirst && id <= RecentAnalyzerLast) {
        // With three entries, RecentAnalyzerFirst + 2 is enabled and + 3 is not; an empty list
        // leaves even the first number grey.
        c.enabled = s.scriptIdle && int(id - RecentAnalyzerFirst) < s.recentAnalyzers;
        return c;
    }
    if (id >= PluginFirst && id <= PluginLast) {
        // "None plugins" stays grey; no plug-in starts while recording.
        c.enabled = int(id - PluginFirst) < s.pluginsListed && !s.recording;
        return c;
    }
    if (id >= SpectrumPoints512 && id <= SpectrumPoints4096) {
        c.enabled = true;
        c.checkable = true;
        // Command 32897 gives 12, the default order of the snapshot, so that entry is checked then
        // and its three neighbours are not.
        c.checked = int(id) - 32885 == s.spectrumOrder;
        return c;
    }
    switch (id) {
    case StartStop: c.enabled = true; break;
    case Record:
        c.enabled = s.acquiring;
        c.checkable = true;
        c.checked = s.recording;
        break;
    case FileOpen: c.enabled = !s.acquiring; break;
    case FileSave: case FileSaveAs: c.enabled = canSave; break;
    case SaveCompressed: c.enabled = canSave && !s.documentPacked; break;
    case LoadPreset: case LoadPresetBar: c.enabled = s.presetsExist && !s.recording; break;
    case DeletePreset: case DeletePresetBar: c.enabled = s.presetsExist; break;
    case SavePreset: c.enabled = s.acquiring; break;
    case LoadDefaults: c.enabled = true; break;
    case CircleRecord:
        c.enabled = true;
        c.checkable = true;
        c.checked = s.circular;
        break;
    case SwDivider:
        c.enabled = !s.recording;
        c.checkable = true;
        c.checked = s.swDivider;
        break;
    case ToolBar:
        c.enabled = true;
        c.checkable = true;
        c.checked = s.toolBarVisible;
        break;
    case StatusBar:
        c.enabled = true;
        c.checkable = true;
        c.checked = s.statusBarVisible;
        break;
    case MeasurementPanel:
        c.enabled = s.documentOpen || s.acquiring;
        c.checkable = true;
        c.checked = s.measurementVisible;
        break;
    case Averaging: c.enabled = !s.pluginHoldsDisplay; break;
    case TimeDivSpin: c.enabled = !s.recording && !s.pluginHoldsTimeBase; break;
    // In the spectrum view the zoom is locked while a selection exists; in the time view it stays
    // free.
    case ZoomSpin: c.enabled = s.timeView || !s.selection; break;
    case UserGuide: case About: case Exit: case NextMeasurement: case PluginStop: case PluginInfo: case ValueTypes:
        c.enabled = true;
        break;
    case ArrangeWaves: case ArrangeBaseLines: c.enabled = s.documentOpen || s.acquiring; break;
    case ZoomToFit: c.enabled = s.documentOpen && !s.acquiring && s.timeView; break;
    case AutoZoom: case SaveSelection: c.enabled = s.selection && !s.acquiring && s.timeView && s.documentOpen; break;
    case Print:
        // The report prints when it has text; the document in the file view.
        c.enabled = s.viewMode == 3 ? s.reportHasText : s.documentOpen && !s.acquiring && s.viewMode == 2;
        break;
    case SavePicture: c.enabled = s.documentOpen && !s.acquiring && s.viewMode == 2; break;
    case BookmarkToggle: c.enabled = s.viewMode == 2 && s.documentOpen; break;
    case FindFront: c.enabled = s.viewMode == 2 && s.documentOpen && s.timeView; break;
    // Needs no condition here, because FindNextFront tests the view mode and the document itself.
    case FindNext: c.enabled = true; break;
    case BookmarkPrevious: case BookmarkNext: case BookmarkDeleteAll: case BookmarkShowAll:
        c.enabled = s.bookmarksExist;
        break;
    case SyncButton: c.enabled = !s.pluginHoldsSync && s.viewMode == 1; break;
    case ViewSpectrum:
        // Going back to the time view is possible at once; only the way into the spectrum depends
        // on the data.
        c.enabled = !s.timeView || s.canShowSpectrum;
        c.checkable = true;
        c.checked = !s.timeView;
        break;
    case OpenScript: c.enabled = s.scriptIdle; break;
    case ExecuteScript: c.enabled = s.scriptLoaded && s.documentOpen && !s.acquiring && s.scriptIdle; break;
    case AbortScript: c.enabled = s.scriptRunning; break;
    case DeleteReport: c.enabled = s.reportView && s.scriptIdle; break;
    case SwitchOscillogram: case SwitchReport:
        c.enabled = s.reportView && (s.viewMode == 2 || s.viewMode == 3);
        c.checkable = true;
        // One expression serves both: mode 3 checks SwitchReport, mode 2 SwitchOscillogram, and
        // modes 0 and 1 neither.
        c.checked = s.viewMode == (id == SwitchReport ? 3 : 2);
        break;
    default: break;
    }
    return c;
}

} // namespace tarvex
