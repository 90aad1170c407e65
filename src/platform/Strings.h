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
};

} // namespace tarvex
