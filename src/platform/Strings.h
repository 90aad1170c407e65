#pragma once
// The program's string table: texts by number, compiled in. The active
// language (platform/Language.h) may replace entries; callers always go
// through LoadText.
//
// Entries whose number equals a command or control identifier hold the
// status-bar prompt and the tool tip of that command, separated by a line
// feed ("prompt\ntooltip").
#include <string>
#include <string_view>

namespace tarvex {

enum StringId : unsigned {
    // Status bar.
    IDS_READY = 57345,         // "Ready" (idle text of the message pane)
    IDS_PANE_TIME = 59141,     // sizing text of the time pane
    IDS_PANE_PACKETS = 59142,  // sizing text of the lost-packet / ratio pane

    IDS_NO_FREE_SPACE = 61204,
    IDS_WRONG_FILE_FORMAT = 61205,
    IDS_SAVE_FILE_QUESTION = 61206,
    IDS_SAVE_CHANGES_QUESTION = 61207,
    IDS_TOTAL_TIME = 61208,
    IDS_CURRENT_TIME = 61209,
    IDS_RECORDED_TIME = 61210,
    IDS_DEVICE_STARTED = 61211,       // "Device starded, number of input channels: %d"
    IDS_DEVICE_READY = 61212,         // "Device is ready."
    IDS_DEVICE_NOT_READY = 61213,     // no instrument identified
    IDS_CANNOT_CREATE_OBJECT = 61214, // "Can not create the object."
    IDS_DEVICE_NO_RESPONSE = 61215,   // "Device does not respond."
    IDS_CANNOT_OPEN_DEVICE = 61216,   // "Cannot open the device.\n..."
    IDS_RECORDING_INTERRUPT_QUESTION = 61217,
    IDS_CANNOT_CREATE_TEMP = 61218,
    IDS_INVALID_PRESET = 61219,
    IDS_PRESET_EXISTS = 61220,
    IDS_OVERWRITE_FAILED = 61221,
    IDS_DELETE_PRESET_QUESTION = 61222,
    IDS_FILE_FILTER = 61223,
    IDS_PRINT_PAGE_TIME = 61225,      // "%dh:%dm:%ds:%.2f ms. Time division:%s."
    IDS_SAVE_FAILED = 61226,
    IDS_PRINT_CHANNEL = 61227,        // " Channel %d: name:%s, Vdiv:%s, inv:%c."
    IDS_PRINT_PROGRESS = 61228,
    IDS_PRINT_PAGE_FAILED = 61229,
    IDS_PRINT_DOCUMENT_FAILED = 61230,
    IDS_PRINT_PREVIEW = 61231,
    IDS_IMAGE_PROGRESS = 61232,
    IDS_IMAGE_PREVIEW = 61233,
    IDS_NOT_ENOUGH_RESOURCES = 61234,
    IDS_IMAGE_SAVE_FAILED = 61235,
    IDS_PREVIEW_SURFACE_FAILED = 61236,
    IDS_TIP_DELTA_VOLTAGE = 61237,    // measurement panel tool tips, "%d" = channel
    IDS_TIP_VOLTAGE = 61238,
    IDS_TIP_MAXIMUM = 61239,
    IDS_TIP_MAXIMUM_DELTA = 61240,
    IDS_TIP_MINIMUM = 61241,
    IDS_TIP_PEAK = 61242,
    IDS_USB_TRANSFER_ERROR = 61243,   // "USB transfer error.\nThe Device is stopped"
    IDS_LANGUAGE_NAME = 61244,        // the language's own name: "English"
    IDS_OPEN_FAILED = 61245,
    IDS_GUIDE_PDF = 61246,            // "Tarvex.pdf"
    IDS_GUIDE_NOT_FOUND = 61247,      // "Sorry user guide file:%s\ndoes not found."
    IDS_BOOKMARK_COLUMNS = 61248,     // "Position\nComments"
    IDS_VERSION = 61249,              // "Version:%s"
    IDS_SCRIPT_RUN_FAILED = 61250,
    IDS_SCRIPT_ABORT_QUESTION = 61251,
    IDS_SCRIPT_FILTER = 61252,
    IDS_LANGUAGE_ID = 61253,          // hexadecimal language identifier: "409"
    IDS_TIP_DUTY_CYCLE = 61255,
    IDS_TIP_PHASE = 61256,
    IDS_TIP_DEGREES = 61257,
    IDS_PLUGIN_RUN_FAILED = 61258,
    IDS_COMPRESSION_PROGRESS = 61259,
    IDS_DECOMPRESSION_PROGRESS = 61260,
    IDS_COMPRESSION_CHOICES = 61261,
    IDS_SCRIPT_LINE_ERROR = 61262,    // "Line:%d, error:\n%s"
    IDS_PLUGIN_INFO_MISSING = 61263,
    IDS_GUIDE_HTML = 61264,           // "Help.htm"
    IDS_CALIBRATION_RESET_ASK = 61265,
    IDS_VOLTAGE_TYPE = 61266,         // "Voltage\nV"
    IDS_VALUE_TYPE_COLUMNS = 61267,   // "Settings name\nUnit"
    IDS_DELETE_ITEM_QUESTION = 61268,
    IDS_ITEM_NO_NAME = 61269,
    IDS_ITEM_NO_FORMULA = 61271,
    IDS_FORMULA_ERROR = 61272,
    IDS_OVERWRITE_SETTINGS_QUESTION = 61273,
    IDS_FILE_BEGIN_REACHED = 61274,
    IDS_FILE_END_REACHED = 61275,
    IDS_FRONT_NOT_FOUND = 61276,
    IDS_ERROR = 61277,                // "Error"
    IDS_LOST_PACKETS_OVERFLOW = 61278,
    IDS_PRINT_SPECTRUM_START = 61279, // "Freq. start : %s; div:%s."
    IDS_SYSTEM_REPORT = 61281,
    IDS_RECORDING_KEPT = 61301,       // "The recording is kept in %s"
    IDS_RECOVERY_QUESTION = 61302,    // a kept recording found at start
    IDS_HELP_FIND = 61303,            // the find line of the help viewer
    IDS_GUIDE_NOT_OPENED = 61304,     // a guide that exists but has no viewer
    IDS_RECORDING_RECOVERED = 61320,  // a recording of an ended run, recovered at start
    IDS_RECORD_UNRECOVERABLE = 61321, // a record file that could not be recovered, moved aside
    IDS_SCRIPT_NOT_STOPPED = 61331,   // an aborted script that goes on
    IDS_PLUGIN_NOT_STARTED = 61330,   // "The plug-in %s did not start: %s" (status bar)
    IDS_DUPLICATE_TYPE_NAME = 61340,  // value types: a name used twice ("%d" = the later row)
    IDS_TYPE_TEXT_REFUSED = 61341,    // "]" or a line break in a name, unit or formula
    IDS_TYPE_TEXT_TOO_LONG = 61342,   // "%d" = the most characters
    IDS_TYPE_SAVE_FAILED = 61343,     // "%s" = why
    IDS_FORMULA_TIMEOUT = 61344,      // a formula stopped by the watchdog
};

// The text of entry id: the active language's when it has one, else the
// built-in text, else an empty string.
std::string LoadText(unsigned id);

// The built-in text of entry id, whatever language is active; null when the
// table has no such entry.
const char* BuiltinText(unsigned id);

// The line of a "prompt\ntooltip" text: 0 the prompt, 1 the tool tip; empty
// when the text has no such line.
std::string TextLine(const std::string& text, int line);

// The placeholders of a printf format in order, one letter each ('i' int,
// 'u' unsigned, 'f' floating, 's' text, 'c' character, 'p' pointer; a long
// or long long argument is 'l'/'L' before its letter, '*' counts as 'i').
// False when the text holds a conversion we never pass arguments for (%n,
// positional arguments, an unknown letter, a '%' at the end), so that such a
// text is never used as a format.
bool FormatSignature(const std::string& text, std::string& signature);

// True when text may stand for the built-in text builtin as a printf format:
// both have valid signatures and they are the same.
bool SameFormat(const std::string& text, const std::string& builtin);

// Text read from a file (channel names, bookmark comments): kept as it is
// when it is valid UTF-8, else taken as Windows-1252 and converted, so the
// result is always valid UTF-8.
std::string TextFromFile(std::string_view bytes);
// True when `bytes` is valid UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

enum class MessageIcon { Information, Warning, Error, Question };

// Where the engine's components show a message box or the wait cursor. The
// window implements it with dialogs; the command-line tool prints to stderr.
class UserNotice {
public:
    virtual ~UserNotice() = default;
    virtual void ShowMessage(unsigned id, const std::string& text, MessageIcon icon) = 0;
    virtual void SetWaitCursor(bool /*on*/) {}
    // A Yes/No question; true for Yes. Where nobody can answer, No.
    virtual bool AskYesNo(unsigned /*id*/, const std::string& /*text*/) { return false; }
};

} // namespace tarvex
