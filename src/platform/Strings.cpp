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
    };
    return table;
}
} // namespace

std::string LoadText(unsigned id) {
    auto it = Table().find(id);
    return it == Table().end() ? std::string() : std::string(it->second);
}

} // namespace tarvex
