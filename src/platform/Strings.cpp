/*
 * Holds the built-in English interface texts by number, chooses between them and a translation,
 * and turns file bytes into UTF-8. LoadText asks the active language first and takes its text only
 * when the printf conversions in it call for the same arguments as those of the built-in text.
 * Many entries hold several parts separated by line breaks, which TextLine cuts apart. The lookup
 * table is built once, on first use, and does not change afterwards. IsValidUtf8 decides whether
 * TextFromFile copies its input or converts it from Windows-1252.
 */
#include "platform/Strings.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "platform/Language.h"

namespace tarvex {

namespace {

// One numbered text. The table built from these keeps the pointer and not a copy, so text has to
// point to something that lives as long as the program, as a string literal does.
struct Entry {
    unsigned id;
    const char* text;
};

// Numbered texts and the prompts of commands and controls.
constexpr Entry kEntries[] = {
    // Status bar.
    {IDS_READY, "Ready"},
    {IDS_PANE_TIME, "Total time: 00:00:00:000.000, Current time: 00:00:00:000.000"},
    {IDS_PANE_PACKETS, "0000000000"},

    // Messages and texts.
    {IDS_NO_FREE_SPACE,
     "There is not enough free space on the drive %s\n for the creation of the temporary file."},
    {IDS_WRONG_FILE_FORMAT, "Wrong file format!"},
    {IDS_SAVE_FILE_QUESTION, "Do you want to save file?"},
    {IDS_SAVE_CHANGES_QUESTION, "Do you want to save changes you have made?"},
    {IDS_TOTAL_TIME, "Total time: %s"},
    {IDS_CURRENT_TIME, "Current time: %s"},
    {IDS_RECORDED_TIME, "Recorded: %s"},
    {IDS_DEVICE_STARTED, "Device starded, number of input channels: %d"},
    {IDS_DEVICE_READY, "Device is ready."},
    {IDS_DEVICE_NOT_READY, "Device is not connected."},
    {IDS_CANNOT_CREATE_OBJECT, "Can not create the object."},
    {IDS_DEVICE_NO_RESPONSE, "Device does not respond."},
    {IDS_CANNOT_OPEN_DEVICE,
     "Cannot open the device.\nIt can be disconnected or used by another process."},
    {IDS_RECORDING_INTERRUPT_QUESTION,
     "Recording will be interrupted.\n Do you really want to abort current process?"},
    {IDS_CANNOT_CREATE_TEMP, "Cannot create the temporary file."},
    {IDS_INVALID_PRESET, "Invalid user preset file format."},
    {IDS_PRESET_EXISTS, "File with specified name already exist.\nWould you like to owerwrite this file?"},
    {IDS_OVERWRITE_FAILED, "Failure to overwrite the file."},
    {IDS_DELETE_PRESET_QUESTION, "Do you really want to delete preset file?"},
    {IDS_FILE_FILTER, "Oscilloscope Files (*.mwf)|*.mwf||"},
    {IDS_PRINT_PAGE_TIME, "%dh:%dm:%ds:%.2f ms. Time division:%s."},
    {IDS_SAVE_FAILED, "Failure to save the file."},
    {IDS_PRINT_CHANNEL, " Channel %d: name:%s, Vdiv:%s, inv:%c."},
    {IDS_PRINT_PROGRESS, "Current page:%d, total pages:%d, %d%% complete."},
    {IDS_PRINT_PAGE_FAILED, "Failure to print the page."},
    {IDS_PRINT_DOCUMENT_FAILED, "Failure to print the document."},
    {IDS_PRINT_PREVIEW, "Print preview"},
    {IDS_IMAGE_PROGRESS, "Current image:%d, total images:%d, %d%% complete."},
    {IDS_IMAGE_PREVIEW, "Image save preview"},
    {IDS_NOT_ENOUGH_RESOURCES, "There are not enough resources to complete the operation."},
    {IDS_IMAGE_SAVE_FAILED, "Failure to save the image."},
    {IDS_PREVIEW_SURFACE_FAILED, "There are not enough system resources to create the preview surface"},
    {IDS_TIP_DELTA_VOLTAGE, "Voltage difference between the markers for channel:%d\nChannel:%d delta voltage"},
    {IDS_TIP_VOLTAGE, "Voltage for channel:%d\nChannel:%d voltage"},
    {IDS_TIP_MAXIMUM, "Maximum voltage for channel:%d\nChannel:%d maximum"},
    {IDS_TIP_MAXIMUM_DELTA, "Maximum voltage difference for channel:%d\nChannel:%d maximum delta"},
    {IDS_TIP_MINIMUM, "Minimum voltage for channel:%d\nChannel:%d minimum"},
    {IDS_TIP_PEAK, "Peak amplitude for channel:%d\nChannel:%d peak amplitude"},
    {IDS_USB_TRANSFER_ERROR, "USB transfer error.\nThe Device is stopped"},
    {IDS_LANGUAGE_NAME, "English"},
    {IDS_OPEN_FAILED, "Failure to open file"},
    {IDS_GUIDE_PDF, "Tarvex.pdf"},
    {IDS_GUIDE_NOT_FOUND, "Sorry user guide file:%s\ndoes not found."},
    {IDS_BOOKMARK_COLUMNS, "Position\nComments"},
    {IDS_VERSION, "Version:%s"},
    {IDS_SCRIPT_RUN_FAILED, "Falue to run script"},
    {IDS_SCRIPT_ABORT_QUESTION, "Current operation will abort script has been run.\nWould you like to continue?"},
    {IDS_SCRIPT_FILTER, "Analyser script files (*.ajs, *.abs, *.asc)|*.ajs;*.abs;*.asc||"},
    {IDS_LANGUAGE_ID, "409"},
    {IDS_TIP_DUTY_CYCLE, "Duty cycle of the selected channel within the marker period\nDuty cycle"},
    {IDS_TIP_PHASE, "Phase of the cursor within the marker period\nPhase shift"},
    {IDS_TIP_DEGREES, "Degrees of one marker period; click to choose 360 or 720\nDegrees per cycle"},
    {IDS_PLUGIN_RUN_FAILED, "Plug-in unable to run oscilloscope"},
    {IDS_COMPRESSION_PROGRESS, "Compression in progress, %d%% has done. "},
    {IDS_DECOMPRESSION_PROGRESS, "Decompression in progress, %d%% has done. "},
    {IDS_COMPRESSION_CHOICES, "Fast/low compression\nMedium\nSlow/high compression"},
    {IDS_SCRIPT_LINE_ERROR, "Line:%d, error:\n%s"},
    {IDS_PLUGIN_INFO_MISSING, "Plugin information file has not been found."},
    {IDS_GUIDE_HTML, "Help.htm"},
    {IDS_CALIBRATION_RESET_ASK, "All user calibration settings will be lost. Would you like to continue?"},
    {IDS_VOLTAGE_TYPE, "Voltage\nV"},
    {IDS_VALUE_TYPE_COLUMNS, "Settings name\nUnit"},
    {IDS_DELETE_ITEM_QUESTION, "Do you really want to delete current item?"},
    {IDS_ITEM_NO_NAME, "Item number: %d, has no name!"},
    {IDS_ITEM_NO_FORMULA, "Formula does not specified for item number: %d!"},
    {IDS_FORMULA_ERROR, "Unexpected formula error:%s"},
    {IDS_OVERWRITE_SETTINGS_QUESTION, "Do you really want to owerwrite current settings?"},
    {IDS_FILE_BEGIN_REACHED, "Beginning of the file has reached"},
    {IDS_FILE_END_REACHED, "End of the file has reached"},
    {IDS_FRONT_NOT_FOUND, "Defined front of the signal has not found.\nWould you like to repeat?"},
    {IDS_ERROR, "Error"},
    {IDS_LOST_PACKETS_OVERFLOW, "Number of lost packets overflow limit"},
    {IDS_RECORDING_KEPT, "The recording is kept in %s"},
    {IDS_RECOVERY_QUESTION,
     "A recording that could not be saved is kept in\n%s\nWould you like to open it?"},
    {IDS_RECORDING_RECOVERED,
     "A recording was interrupted when the program ended while recording.\nIt has been recovered and is kept in\n%s"},
    {IDS_RECORD_UNRECOVERABLE,
     "A record file left by an earlier run could not be recovered.\nIt has been moved to\n%s\nDelete it when you no longer need it."},
    {IDS_HELP_FIND, "Find a text in the page (Ctrl+F; Enter: next, Shift+Enter: previous)\nFind"},
    {IDS_SCRIPT_NOT_STOPPED, "The script does not stop. It no longer reads the document, which you can go on "
                             "using; no other script can run until it ends or the program is closed."},
    {IDS_GUIDE_NOT_OPENED, "The user guide %s\ncould not be opened: no program to show it was found."},
    {IDS_PLUGIN_NOT_STARTED, "The plug-in %s did not start: %s"},
    {IDS_DUPLICATE_TYPE_NAME,
     "Item number: %d, has the name of an item above it!\nOnly the values of the last item of a name are kept."},
    {IDS_TYPE_TEXT_REFUSED, "Names, units and formulas cannot hold \"]\" or a line break.\nThe text is not taken."},
    {IDS_TYPE_TEXT_TOO_LONG, "The text is too long: at most %d characters.\nThe text is not taken."},
    {IDS_FORMULA_TIMEOUT, "the formula ran too long and was stopped"},
    {IDS_TYPE_SAVE_FAILED, "The value types could not be saved; the previous ones are kept.\n%s"},
    {IDS_PRINT_SPECTRUM_START, "Freq. start : %s; div:%s."},
    {IDS_SYSTEM_REPORT,
     "CPU: %s\nRAM: total:%d Mb; available:%d Mb\nCurrent disk space: total:%.2f Gb; available:%.2f Gb"},

    // Commands: status-bar prompt, then the tool tip.
    {32771, "Start / Stop oscilloscope (Alt+S)\nStart/Stop"},
    {32782, "Record the incoming signal; press again to stop (Ctrl+R)\nRecord"},
    {57601, "Open a wave file (Ctrl+O)\nOpen"},
    {57603, "Save the wave file (Ctrl+S)\nSave"},
    {57604, "Save the wave file under a new name\nSave As"},
    {32866, "Save the wave file compressed\nSave compressed"},
    {32804, "Save the selected area as a new wave file\nSave selection"},
    {57607, "Print the wave file (Ctrl+P)\nPrint"},
    {32807, "Save the wave file as a series of pictures\nSave as picture"},
    {32796, "Load the settings of a user preset\nLoad user preset"},
    {32797, "Load the settings of a user preset (Alt+L)\nLoad user preset"},
    {32798, "Delete a user preset\nDelete user preset"},
    {32799, "Delete a user preset\nDelete user preset"},
    {32800, "Save the current settings as a user preset (Alt+R)\nSave user preset"},
    {32788, "Adjust the calibration of analog input 1\nAdjust input 1"},
    {32789, "Adjust the calibration of analog input 2\nAdjust input 2"},
    {32790, "Adjust the calibration of analog input 3\nAdjust input 3"},
    {32791, "Adjust the calibration of analog input 4\nAdjust input 4"},
    {32792, "Adjust the calibration of analog input 5\nAdjust input 5"},
    {32793, "Adjust the calibration of analog input 6\nAdjust input 6"},
    {32794, "Adjust the calibration of analog input 7\nAdjust input 7"},
    {32795, "Adjust the calibration of analog input 8\nAdjust input 8"},
    {32876, "Return every input to the calibration of the instrument\nLoad default values"},
    {32815, "Record circularly: when the buffer is full, keep the newest data\nCircle record"},
    {32847, "Use the software sampling divider for the slow time bases\nSW sampling divider"},
    {32886, "Set up the value types of the current value indicators (Ctrl+V)\nValues types setup"},
    {32892, "Switch between the oscillogram and the spectrum (Ctrl+W)\nView as spectrum"},
    {32895, "Compute the spectrum from 512 points\n512 points"},
    {32896, "Compute the spectrum from 1024 points\n1024 points"},
    {32897, "Compute the spectrum from 2048 points\n2048 points"},
    {32898, "Compute the spectrum from 4096 points\n4096 points"},
    {32848, "Run this plug-in\nPlug-in"},
    {32849, "Run this plug-in\nPlug-in"},
    {32850, "Run this plug-in\nPlug-in"},
    {32851, "Run this plug-in\nPlug-in"},
    {32852, "Run this plug-in\nPlug-in"},
    {32853, "Run this plug-in\nPlug-in"},
    {32854, "Run this plug-in\nPlug-in"},
    {32855, "Run this plug-in\nPlug-in"},
    {32856, "Run this plug-in\nPlug-in"},
    {32857, "Run this plug-in\nPlug-in"},
    {32858, "Run this plug-in\nPlug-in"},
    {32859, "Run this plug-in\nPlug-in"},
    {32860, "Run this plug-in\nPlug-in"},
    {32861, "Run this plug-in\nPlug-in"},
    {32862, "Run this plug-in\nPlug-in"},
    {32863, "Run this plug-in\nPlug-in"},
    {109, "Stop the plug-in\nStop plug-in"},
    {115, "Show plugin information\nInformation"},
    {1098, "Close pannel\nClose"},
    {32831, "Open an analyzer script\nOpen script"},
    {32829, "Execute the analyzer script\nExecute script"},
    {32830, "Abort the running script\nAbort script"},
    {32837, "Delete the analyzer report\nDelete report"},
    {32839, "Open this analyzer script\nRecent script"},
    {32840, "Open this analyzer script\nRecent script"},
    {32841, "Open this analyzer script\nRecent script"},
    {32842, "Open this analyzer script\nRecent script"},
    {32843, "Open this analyzer script\nRecent script"},
    {32844, "Open this analyzer script\nRecent script"},
    {32845, "Open this analyzer script\nRecent script"},
    {32846, "Open this analyzer script\nRecent script"},
    {57616, "Open this wave file\nRecent file"},
    {57617, "Open this wave file\nRecent file"},
    {57618, "Open this wave file\nRecent file"},
    {57619, "Open this wave file\nRecent file"},
    {57620, "Open this wave file\nRecent file"},
    {57621, "Open this wave file\nRecent file"},
    {57622, "Open this wave file\nRecent file"},
    {57623, "Open this wave file\nRecent file"},
    {32834, "Show the oscillogram\nOscillogram view"},
    {32835, "Show the analyzer report\nReport view"},
    {32817, "Set or remove a bookmark at the cursor (Ctrl+F2)\nSet/Remove bookmark"},
    {32816, "Show all bookmarks (Ctrl+B)\nShow bookmarks"},
    {32825, "Move to the previous bookmark (Shift+F2)\nPrevious bookmark"},
    {32818, "Move to the next bookmark (F2)\nNext bookmark"},
    {32827, "Delete all bookmarks\nDelete bookmarks"},
    {32890, "Find a front of the signal (Ctrl+F)\nFind front"},
    {119, "Find the next front of the signal\nFind next"},
    {32888, "Spread the waves over the screen (Ctrl+G)\nArrange waves"},
    {32902, "Spread the base lines of the channels over the screen (Alt+G)\nArrange base lines"},
    {32864, "Zoom the selected area to the width of the window (Alt+Z)\nAuto zoom"},
    {32903, "Show the whole recording in the window (Ctrl+0)\nZoom to fit"},
    {32878, "Show or hide the current value indicator of channel 1 (1+V)\nValue of channel 1"},
    {32879, "Show or hide the current value indicator of channel 2 (2+V)\nValue of channel 2"},
    {32880, "Show or hide the current value indicator of channel 3 (3+V)\nValue of channel 3"},
    {32881, "Show or hide the current value indicator of channel 4 (4+V)\nValue of channel 4"},
    {32882, "Show or hide the current value indicator of channel 5 (5+V)\nValue of channel 5"},
    {32883, "Show or hide the current value indicator of channel 6 (6+V)\nValue of channel 6"},
    {32884, "Show or hide the current value indicator of channel 7 (7+V)\nValue of channel 7"},
    {32885, "Show or hide the current value indicator of channel 8 (8+V)\nValue of channel 8"},
    {151, "Show/Hide measurement panel"},
    {59392, "Show or hide the toolbar\nToolbar"},
    {59393, "Show or hide the status bar\nStatus bar"},
    {121, "Switch the measurement panel between a channel's details and the duty cycle (Ctrl+T)\nPanel details"},
    {1039, "Settings of channel 1\nControls of channel 1"},
    {1040, "Settings of channel 2\nControls of channel 2"},
    {1041, "Settings of channel 3\nControls of channel 3"},
    {1042, "Settings of channel 4\nControls of channel 4"},
    {1043, "Settings of channel 5\nControls of channel 5"},
    {1044, "Settings of channel 6\nControls of channel 6"},
    {1045, "Settings of channel 7\nControls of channel 7"},
    {1046, "Settings of channel 8\nControls of channel 8"},
    {1047, "Synchronization settings\nSynchronization controls"},
    // Controls of the channel and synchronization pop-ups.
    {1000, "Show input 1 on this channel\nIN 1"},
    {1001, "Show input 2 on this channel\nIN 2"},
    {1002, "Show input 3 on this channel\nIN 3"},
    {1003, "Show input 4 on this channel\nIN 4"},
    {1004, "Show input 5 on this channel\nIN 5"},
    {1005, "Show input 6 on this channel\nIN 6"},
    {1006, "Show input 7 on this channel\nIN 7"},
    {1007, "Show input 8 on this channel\nIN 8"},
    {1008, "Switch the channel off\nOFF"},
    {1009, "Switch the channel on\nON"},
    {1010, "Show the channel upside down\nInverse"},
    {1011, "Choose the colour of the channel\nColour"},
    {1012, "Scroll the view so that the channel is in the middle\nShow the channel"},
    {1013, "Name of the channel\nName"},
    {1015, "Move the channel up or down\nPosition"},
    {1017, "Change the volts per division\nAmplitude"},
    {1023, "Synchronize on channel 1\nCH1"},
    {1024, "Synchronize on channel 2\nCH2"},
    {1025, "Synchronize on channel 3\nCH3"},
    {1026, "Synchronize on channel 4\nCH4"},
    {1027, "Synchronize on channel 5\nCH5"},
    {1028, "Synchronize on channel 6\nCH6"},
    {1029, "Synchronize on channel 7\nCH7"},
    {1030, "Synchronize on channel 8\nCH8"},
    {1031, "Switch the synchronization off\nOFF"},
    {1033, "A rising edge of the signal\nRising edge"},
    {1034, "A falling edge of the signal\nFalling edge"},
    {1100, "Change the synchronization level\nLevel"},
    {1093, "Change the synchronization delay\nDelay"},
    {1106, "Averaging on or off (Ctrl+A)\nAveraging"},
    {102, "Time per division (Ctrl+plus / Ctrl+minus)\nTime/div"},
    {1104, "Zoom of the wave file (Ctrl+plus / Ctrl+minus)\nZoom"},
    {1086, "Time between marker 1 and marker 2\nMarker 1-2 time"},
    {1087, "Frequency of one period from marker 1 to marker 2\nMarker 1-2 Frequency"},
    {1089, "Frequency at marker 1\nFrequency that corresponds to marker 1"},
    {1090, "Frequency difference between marker 1 and marker 2\nMarker 1-2 time delta frequency"},
    {1125, "Use the built-in English texts\nEnglish"},
    {1126, "Switch the interface to this language\nInterface language"},
    {1127, "Switch the interface to this language\nInterface language"},
    {1128, "Switch the interface to this language\nInterface language"},
    {1129, "Switch the interface to this language\nInterface language"},
    {1130, "Switch the interface to this language\nInterface language"},
    {1131, "Switch the interface to this language\nInterface language"},
    {1132, "Switch the interface to this language\nInterface language"},
    {1133, "Switch the interface to this language\nInterface language"},
    {57670, "Open the oscilloscope user guide (F1)\nUser guide"},
    {57664, "Show the program version, the instrument and the system report\nAbout"},
    {57665, "Quit the program (Alt+F4)\nExit"},
    {32871, "Show the information file again\nHome"},
    {32872, "Stop loading the page\nStop"},
    {32873, "Load the page again\nRefresh"},
    {32874, "Go to the previous page\nBack"},
    {32875, "Go to the next page\nForward"},
    {57634, "Copy the selection to the clipboard\nCopy"},
    {57642, "Select the whole text\nSelect all"},
};

// Index over kEntries. The function-local static is filled on the first call, and the language
// guarantees that this happens once even when several threads arrive together. Later calls only
// read it, so they need no lock.
const std::unordered_map<unsigned, const char*>& Table() {
    static const std::unordered_map<unsigned, const char*> table = [] {
        std::unordered_map<unsigned, const char*> t;
        // emplace does not replace an existing key: if a number were entered twice, the entry
        // higher up in kEntries would win and the lower one would never be found.
        for (const Entry& e : kEntries) t.emplace(e.id, e.text);
        return t;
    }();
    return table;
}

} // namespace

// Gives the English text whatever language is active, or null for a number that is not in
// kEntries, so callers must test the result before they use it. The pointer stays valid for the
// whole run.
const char* BuiltinText(unsigned id) {
    auto it = Table().find(id);
    // Both calls of Table return the same object, which is what makes comparing the iterator from
    // one with the end from the other valid.
    return it == Table().end() ? nullptr : it->second;
}

// The text to show for a number. An unknown number without an acceptable translation gives an
// empty string, not an error, so a caller cannot tell it from a text that is empty.
std::string LoadText(unsigned id) {
    const char* builtin = BuiltinText(id);
    std::string translated;
    // The text may later serve as a printf format, where a conversion that does not match its
    // argument is undefined behaviour. A translation of "Total time: %s" that holds %d is
    // therefore passed over for the English one. For a number without a built-in text the
    // comparison is with "", so only a translation without conversions gets through.
    if (ActiveLanguageString(id, translated) && SameFormat(translated, builtin ? builtin : ""))
        return translated;
    return builtin ? std::string(builtin) : std::string();
}

std::string TextLine(const std::string& text, int line) {
    size_t begin = 0;
    for (int i = 0; i < line; ++i) {
        begin = text.find('\n', begin);
        if (begin == std::string::npos) return std::string();
        ++begin;
    }
    size_t end = text.find('\n', begin);
    // The last part has no break after it and runs to the end of the text. When the text ends in a
    // break, begin equals its size, which substr accepts and answers with an empty string.
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Reduces a printf format to the list of arguments it consumes, one letter for each, with l or L
// in front for long and long long. "%dh:%dm:%ds:%.2f ms. Time division:%s." gives "iiifs". Flags,
// widths in digits and precision leave no trace, so a translation may change them. False means
// that the format is malformed or uses something not accepted here; the signature is then
// incomplete and must not be used.
bool FormatSignature(const std::string& text, std::string& signature) {
    signature.clear();
    // The blank is a flag too, so a percent sign in plain words has to be doubled: "50% done"
    // reads as the conversion "% d" and yields an "i", just as printf would take it.
    const std::string_view flags = "-+ #0'";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // A '%' as the last character starts a conversion that never ends, so the text is refused.
        // A doubled one prints a percent sign and takes no argument, which is why "%d%% complete."
        // gives only "i".
        if (++i >= text.size()) return false;
        if (text[i] == '%') continue;
        while (i < text.size() && flags.find(text[i]) != std::string_view::npos) ++i;
        // Used for the width and again for the precision. A '*' takes an int argument of its own
        // ahead of the value, so it is entered as "i": "%*d" gives "ii" and "%.*f" gives "if".
        // Digits are skipped, since they take no argument.
        auto width = [&] {
            if (i < text.size() && text[i] == '*') {
                signature.push_back('i');
                ++i;
                return;
            }
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        };
        // In "%1$s" this call takes the 1 for a width, and the '$' left behind it is what shows
        // that the argument is chosen by position. Such a format is refused because the signature
        // relies on arguments being used in the order of the text.
        width();
        if (i < text.size() && text[i] == '$') return false; // positional
        if (i < text.size() && text[i] == '.') {
            ++i;
            width();
        }
        // Gathers the whole run of l and h, so that mixtures such as "hl" or "lll" can be refused
        // as a unit below. Other length letters are not gathered: the z of "%zu" reaches the
        // switch as if it were the conversion and is refused there.
        std::string length;
        while (i < text.size() && (text[i] == 'l' || text[i] == 'h')) length.push_back(text[i++]);
        if (i >= text.size()) return false;
        if (!length.empty() && length != "h" && length != "hh" && length != "l" && length != "ll")
            return false;
        char kind;
        // Conversions that read the same argument type share a letter, so a translation may swap
        // %x for %u or %e for %f. Signed and unsigned stay apart: %d in place of %u counts as a
        // different format.
        switch (text[i]) {
        case 'd': case 'i': kind = 'i'; break;
        case 'u': case 'x': case 'X': case 'o': kind = 'u'; break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            // No length is accepted before a floating-point conversion, not even the l of "%lf",
            // which has no effect in printf. A translation has to use the plain form.
            if (!length.empty()) return false;
            kind = 'f';
            break;
        case 's': kind = 's'; break;
        case 'c': kind = 'c'; break;
        case 'p': kind = 'p'; break;
        // %n is kept out because it makes printf write through a pointer taken from the arguments.
        default: return false; // %n and anything unknown
        }
        // With an l, %s and %c expect wide characters, a different argument from the plain ones,
        // and the other lengths have no defined meaning here.
        if ((kind == 's' || kind == 'c' || kind == 'p') && !length.empty()) return false;
        // h and hh arguments are passed as int.
        if (length == "l") signature.push_back('l');
        // The two long sizes need distinct marks: "%ld" gives "li" and "%lld" gives "Li". With one
        // mark for both, formats that read arguments of different types could compare equal.
        if (length == "ll") signature.push_back('L');
        signature.push_back(kind);
    }
    return true;
}

// True when both formats are accepted and consume the same arguments in the same order; the
// wording around them does not matter. A built-in text that FormatSignature refuses would match
// nothing, not even an exact copy of itself, so its translations would never be shown.
bool SameFormat(const std::string& text, const std::string& builtin) {
    std::string a, b;
    return FormatSignature(text, a) && FormatSignature(builtin, b) && a == b;
}

// Strict check of a whole text: each sequence must be complete, in its shortest form and stand for
// a code point that UTF-8 may carry. Plain ASCII and empty input pass. One bad byte fails the
// text, which TextFromFile takes as the sign of another encoding.
bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The high bits of the first byte give the length, its low bits start the code point, and
        // min is the smallest value that needs this length. A continuation byte in first place,
        // 0x80 to 0xBF, matches none of the patterns and fails, as does 0xF8 and above.
        size_t len;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
        else return false;
        // Must come before the loop below, which reads len - 1 bytes further on; a sequence cut
        // off by the end of the text fails here.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            // Each following byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 and
            // then to 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses longer forms than needed (C0 80 decodes to 0, below min 0x80), values past the
        // end of Unicode (F4 90 80 80 gives 0x110000), and the surrogates, which belong to UTF-16
        // only (ED A0 80 gives 0xD800).
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Gives UTF-8 for the bytes of a text whose encoding is not declared. There is no failure result:
// input that is not valid UTF-8 is converted byte by byte, and each byte value has a mapping.
std::string TextFromFile(std::string_view bytes) {
    // The choice is made for the text as a whole. Valid UTF-8 is returned unchanged, including a
    // byte order mark at its start; a single invalid byte sends everything, even correct sequences
    // elsewhere in the text, through the conversion below.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    // Windows-1252: 0x80..0x9F as the code page has them (the five it leaves
    // undefined stay the C1 controls), the rest as Latin-1.
    static constexpr uint16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    // An estimate, not a limit: ASCII needs one byte and Latin-1 letters two, but table values
    // from 0x800 up need three, and the string then grows by itself.
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // c has to be unsigned here: as a signed char, a byte from 0x80 up would be negative, pass
        // the first test and never reach the table. The second test keeps the index within 0 to
        // 31.
        const uint32_t cp = c < 0x80 ? c : c < 0xA0 ? k80[c - 0x80] : c;
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            // Two bytes, five bits and then six: byte 0xE9 becomes C3 A9.
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            // Three bytes, with four, six and six bits: 0x20AC becomes E2 82 AC. No four-byte form
            // is needed, since the table holds 16-bit values and no surrogates.
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace tarvex
