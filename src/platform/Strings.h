#pragma once
// The program's string table: texts by number, compiled in. A language file
// (later) may replace entries; callers always go through LoadText.
#include <string>

namespace tarvex {

enum StringId : unsigned {
    IDS_CANNOT_CREATE_OBJECT = 61214,  // "Can not create the object."
    IDS_DEVICE_NO_RESPONSE = 61215,    // "Device does not respond."
    IDS_CANNOT_OPEN_DEVICE = 61216,    // "Cannot open the device.\n..."
    IDS_USB_TRANSFER_ERROR = 61243,    // "USB transfer error.\nThe Device is stopped"
    IDS_LOST_PACKETS_OVERFLOW = 61278, // "Number of lost packets overflow limit"
    IDS_NO_FREE_SPACE = 61204,
    IDS_WRONG_FILE_FORMAT = 61205,
    IDS_SAVE_FILE_QUESTION = 61206,
    IDS_SAVE_CHANGES_QUESTION = 61207,
    IDS_TOTAL_TIME = 61208,
    IDS_RECORDED_TIME = 61210,
    IDS_CANNOT_CREATE_TEMP = 61218,
    IDS_RECORDING_INTERRUPT_QUESTION = 61217,
    IDS_INVALID_PRESET = 61219,
    IDS_PRESET_EXISTS = 61220,
    IDS_OVERWRITE_FAILED = 61221,
    IDS_DELETE_PRESET_QUESTION = 61222,
    IDS_FILE_FILTER = 61223,
    IDS_SAVE_FAILED = 61226,
    IDS_OPEN_FAILED = 61245,
    IDS_SCRIPT_ABORT_QUESTION = 61251,
    IDS_COMPRESSION_PROGRESS = 61259,
    IDS_DECOMPRESSION_PROGRESS = 61260,
    IDS_COMPRESSION_CHOICES = 61261,
    IDS_CALIBRATION_RESET_ASK = 61265,
};

// The text of entry id, or an empty string when there is none.
std::string LoadText(unsigned id);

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
