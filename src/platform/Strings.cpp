#include "platform/Strings.h"

#include <unordered_map>

namespace tarvex {

namespace {
const std::unordered_map<unsigned, const char*>& Table() {
    static const std::unordered_map<unsigned, const char*> table = {
        {IDS_CANNOT_CREATE_OBJECT, "Can not create the object."},
        {IDS_DEVICE_NO_RESPONSE, "Device does not respond."},
        {IDS_CANNOT_OPEN_DEVICE,
         "Cannot open the device.\nIt can be disconnected or used by another process."},
        {IDS_USB_TRANSFER_ERROR, "USB transfer error.\nThe Device is stopped"},
        {IDS_LOST_PACKETS_OVERFLOW, "Number of lost packets overflow limit"},
        {IDS_COMPRESSION_PROGRESS, "Compression in progress, %d%% has done. "},
        {IDS_DECOMPRESSION_PROGRESS, "Decompression in progress, %d%% has done. "},
        {IDS_NO_FREE_SPACE,
         "There is not enough free space on the drive %s\n for the creation of the temporary file."},
        {IDS_WRONG_FILE_FORMAT, "Wrong file format!"},
        {IDS_SAVE_FILE_QUESTION, "Do you want to save file?"},
        {IDS_SAVE_CHANGES_QUESTION, "Do you want to save changes you have made?"},
        {IDS_TOTAL_TIME, "Total time: %s"},
        {IDS_RECORDED_TIME, "Recorded: %s"},
        {IDS_CANNOT_CREATE_TEMP, "Cannot create the temporary file."},
        {IDS_RECORDING_INTERRUPT_QUESTION,
         "Recording will be interrupted.\n Do you really want to abort current process?"},
        {IDS_INVALID_PRESET, "Invalid user preset file format."},
        {IDS_PRESET_EXISTS, "File with specified name already exist.\nWould you like to owerwrite this file?"},
        {IDS_OVERWRITE_FAILED, "Failure to overwrite the file."},
        {IDS_DELETE_PRESET_QUESTION, "Do you really want to delete preset file?"},
        {IDS_FILE_FILTER, "Oscilloscope Files (*.mwf)|*.mwf||"},
        {IDS_SAVE_FAILED, "Failure to save the file."},
        {IDS_OPEN_FAILED, "Failure to open file"},
        {IDS_SCRIPT_ABORT_QUESTION, "Current operation will abort script has been run.\nWould you like to continue?"},
        {IDS_COMPRESSION_CHOICES, "Fast/low compression\nMedium\nSlow/high compression"},
        {IDS_CALIBRATION_RESET_ASK, "All user calibration settings will be lost. Would you like to continue?"},
    };
    return table;
}
} // namespace

std::string LoadText(unsigned id) {
    auto it = Table().find(id);
    return it == Table().end() ? std::string() : std::string(it->second);
}

} // namespace tarvex
