/*
 * Builds JSON text by appending each token to one string. Whatever starts an item, be it a key, a
 * value or an opening bracket, calls BeforeValue first, which decides on the comma from a stack of
 * flags for the open objects and arrays and from whether a key was just written. Strings and keys
 * are then escaped by AppendQuoted. Calls must come in JSON order, with a key before each value of
 * an object and an End for each Begin, as the writer does not check this.
 */
#include "platform/Json.h"

#include <charconv>
#include <cmath>

#include "platform/Numbers.h"

namespace tarvex {

namespace {

// The length of the UTF-8 sequence at `s[i]`, or 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    size_t n;
    unsigned min;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte: 5, 4 or 3 for n = 2, 3 or 4. E2 82 AC starts with
    // 2, becomes 0x82 after the second byte and 0x20AC after the third.
    unsigned cp = c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), UTF-16 surrogates and values
    // past the end of Unicode.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void AppendQuoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        default: break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        const size_t n = Utf8Length(s, i);
        // Only one byte is skipped, so reading resumes at the very next one: E2 82 41 gives two
        // U+FFFD and then "A".
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
}

} // namespace

std::string JsonQuoted(std::string_view text) {
    std::string out;
    AppendQuoted(out, text);
    return out;
}

void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // An empty stack means the top level, where no comma is written between values.
    if (!first_.empty()) {
        if (!first_.back()) out_ += spaced_ ? ", " : ",";
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    // Pushed after BeforeValue, which must settle the comma in the enclosing level first.
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    if (!first_.empty()) first_.pop_back();
    out_ += '}';
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    if (!first_.empty()) first_.pop_back();
    out_ += ']';
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    AppendQuoted(out_, name);
    out_ += spaced_ ? ": " : ":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    BeforeValue();
    AppendQuoted(out_, text);
    return *this;
}

void JsonWriter::Number(const std::string& text, bool finite) {
    BeforeValue();
    out_ += finite ? text : std::string("null");
}

JsonWriter& JsonWriter::Number(double v) {
    // Tested before the conversion because ShortestText would give "nan" or "inf", which JSON does
    // not have.
    Number(std::isfinite(v) ? ShortestText(v) : std::string(), std::isfinite(v));
    return *this;
}

JsonWriter& JsonWriter::Number(float v) {
    Number(std::isfinite(v) ? ShortestText(v) : std::string(), std::isfinite(v));
    return *this;
}

JsonWriter& JsonWriter::General(double v, int digits) {
    Number(std::isfinite(v) ? GeneralText(v, digits) : std::string(), std::isfinite(v));
    return *this;
}

JsonWriter& JsonWriter::Fixed(double v, int decimals) {
    Number(std::isfinite(v) ? FixedText(v, decimals) : std::string(), std::isfinite(v));
    return *this;
}

JsonWriter& JsonWriter::Int(long long v) {
    BeforeValue();
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its result needs no check.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    return *this;
}

JsonWriter& JsonWriter::UInt(unsigned long long v) {
    BeforeValue();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
    BeforeValue();
    out_ += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
    BeforeValue();
    out_.append(json);
    return *this;
}

} // namespace tarvex
