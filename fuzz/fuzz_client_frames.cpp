// Arbitrary bytes from a script client: cut into frames in two uneven pieces
// (the first byte chooses the cut); every message's block decoded. The
// result does not depend on the cut, and no payload passes the cap.
#include <cstdint>
#include <vector>

#include "scripting/ClientFrames.h"

namespace {

bool Parse(const uint8_t* data, size_t size, size_t cut, std::vector<tarvex::ClientMessage>& out) {
    tarvex::ClientFrameParser p;
    if (cut > size) cut = size;
    return p.Feed(data, cut, out) && p.Feed(data + cut, size - cut, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<tarvex::ClientMessage> a, b;
    const bool okA = Parse(data + 1, size - 1, data[0], a);
    const bool okB = Parse(data + 1, size - 1, size, b);
    if (okA != okB) __builtin_trap();
    if (okA && a.size() != b.size()) __builtin_trap();
    for (const tarvex::ClientMessage& m : b) {
        if (m.payload.size() > tarvex::kMaxClientPayload) __builtin_trap();
        tarvex::ScriptLanguage language;
        std::string text;
        tarvex::ScriptError error;
        if (m.kind == tarvex::CLIENT_RUN) (void)tarvex::DecodeRunBlock(m.payload, language, text);
        if (m.kind == tarvex::CLIENT_ERROR) (void)tarvex::DecodeErrorBlock(m.payload, error);
    }
    return 0;
}
