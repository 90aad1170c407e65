/*
 * Turns a byte stream into whole messages and messages back into bytes, and packs the script and
 * error payloads they carry. Each frame is a little-endian kind and payload length followed by the
 * payload. The parser keeps incomplete bytes between calls, while the encoders and decoders hold
 * no state and must agree on layout in pairs.
 */
#include "scripting/ClientFrames.h"

#include <cstring>

namespace tarvex {

namespace {

// Each byte is widened first, as shifting a promoted int left by 24 could overflow for bytes from
// 0x80 up.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

} // namespace

bool ClientFrameParser::Feed(const uint8_t* data, size_t size, std::vector<ClientMessage>& out) {
    if (broken_) return false;
    pending_.insert(pending_.end(), data, data + size);
    size_t at = 0;
    while (pending_.size() - at >= kClientHeaderBytes) {
        const uint32_t kind = Le32(pending_.data() + at);
        const uint32_t length = Le32(pending_.data() + at + 4);
        // Checked before the payload is awaited, so an absurd length never makes the buffer grow.
        // There is no way to find the next frame start after a bad header, so the parser refuses
        // all later input; messages already put in `out` stay there.
        if (kind > CLIENT_ERROR || length > kMaxClientPayload) {
            broken_ = true;
            pending_.clear();
            return false;
        }
        // A header announcing 10 bytes with 6 present stays buffered whole and is read again on
        // the next call.
        if (pending_.size() - at - kClientHeaderBytes < length) break;
        ClientMessage m;
        m.kind = kind;
        const uint8_t* p = pending_.data() + at + kClientHeaderBytes;
        m.payload.assign(p, p + length);
        out.push_back(std::move(m));
        at += kClientHeaderBytes + length;
    }
    // Removes all consumed frames in one go, so the remainder is moved once per call.
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(at));
    if (pending_.empty()) pending_.shrink_to_fit(); // a big frame's buffer goes with it
    return true;
}

std::vector<uint8_t> EncodeClientFrame(uint32_t kind, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    out.reserve(kClientHeaderBytes + payload.size());
    PutLe32(out, kind);
    PutLe32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// JScript text "ab" becomes the bytes 0, 'a', 'b', 0.
std::vector<uint8_t> EncodeRunBlock(ScriptLanguage language, const std::string& text) {
    std::vector<uint8_t> out;
    out.push_back(language == ScriptLanguage::JScript ? 0 : 1);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

bool DecodeRunBlock(const std::vector<uint8_t>& payload, ScriptLanguage& language, std::string& text) {
    if (payload.empty()) return false;
    // Any nonzero byte selects VBScript. The text ends at the first zero byte, or at the payload's
    // end when there is none.
    language = payload[0] == 0 ? ScriptLanguage::JScript : ScriptLanguage::VBScript;
    const uint8_t* begin = payload.data() + 1;
    const uint8_t* end = payload.data() + payload.size();
    const void* nul = std::memchr(begin, 0, size_t(end - begin));
    if (nul) end = static_cast<const uint8_t*>(nul);
    text = DecodeScriptText(begin, size_t(end - begin));
    return true;
}

std::vector<uint8_t> EncodeErrorBlock(const ScriptError& error) {
    std::vector<uint8_t> out;
    PutLe32(out, uint32_t(error.line));
    PutLe32(out, uint32_t(error.character));
    out.insert(out.end(), error.description.begin(), error.description.end());
    out.push_back(0);
    return out;
}

bool DecodeErrorBlock(const std::vector<uint8_t>& payload, ScriptError& error) {
    // Nine bytes are two 4-byte numbers and the terminator of an empty description.
    if (payload.size() < 9) return false;
    // The cast restores negative values: -1 travels as four 0xFF bytes.
    error.line = int32_t(Le32(payload.data()));
    error.character = int32_t(Le32(payload.data() + 4));
    const uint8_t* begin = payload.data() + 8;
    const size_t n = strnlen(reinterpret_cast<const char*>(begin), payload.size() - 8);
    error.description.assign(reinterpret_cast<const char*>(begin), n);
    return true;
}

} // namespace tarvex
