#pragma once
// Messages between the program and an external script client over the local
// socket: frames of a 32-bit kind, a 32-bit payload length (both
// little-endian) and the payload.
//   kind 0 register: client -> program, no payload; the program answers with
//          kind 0 and its process id (32-bit) as payload;
//   kind 1 run:      client -> program, a run block: byte 0 the language
//          (0 JScript, otherwise VBScript), then the script text, ended by NUL;
//   kind 2 error:    program -> client, an error block: 32-bit line, 32-bit
//          character position, the description ended by NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scripting/ScriptEngine.h"

namespace tarvex {

enum : uint32_t { CLIENT_REGISTER = 0, CLIENT_RUN = 1, CLIENT_ERROR = 2 };
constexpr size_t kClientHeaderBytes = 8;
// A run block holds at most a script of the largest size, its language byte
// and its terminator.
constexpr uint32_t kMaxClientPayload = kMaxScriptBytes + 2;

struct ClientMessage {
    uint32_t kind = 0;
    std::vector<uint8_t> payload;
};

// Cuts the byte stream of one connection into messages.
class ClientFrameParser {
public:
    // Appends the complete messages in [data, data + size) to `out`; false
    // (and the connection should be closed) on an unknown kind or a payload
    // over the cap. Partial frames wait for more bytes.
    bool Feed(const uint8_t* data, size_t size, std::vector<ClientMessage>& out);
    // Bytes of a partial frame held until the rest comes.
    size_t Pending() const { return pending_.size(); }

private:
    std::vector<uint8_t> pending_;
    bool broken_ = false;
};

std::vector<uint8_t> EncodeClientFrame(uint32_t kind, const std::vector<uint8_t>& payload);
std::vector<uint8_t> EncodeRunBlock(ScriptLanguage language, const std::string& text);
// The text up to its terminator (or the end), decoded as a script file's text.
bool DecodeRunBlock(const std::vector<uint8_t>& payload, ScriptLanguage& language, std::string& text);
std::vector<uint8_t> EncodeErrorBlock(const ScriptError& error);
bool DecodeErrorBlock(const std::vector<uint8_t>& payload, ScriptError& error);

} // namespace tarvex
