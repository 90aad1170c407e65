#pragma once
// JSON text written as peers read it: UTF-8 strings with the needed escapes,
// numbers with '.' whatever the locale, NaN and infinities as null. Commas
// are placed by the writer; keys and values follow in order.
//
//     JsonWriter j;
//     j.BeginObject().Key("rate").Number(125000).Key("on").Bool(true).EndObject();
//     j.Text()   // {"rate":125000,"on":true}
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

class JsonWriter {
public:
    // Spaced writes ": " after a key and ", " between items.
    enum class Style { Compact, Spaced };
    explicit JsonWriter(Style style = Style::Compact) : spaced_(style == Style::Spaced) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    // `text` is UTF-8; bytes that do not form UTF-8 become U+FFFD.
    JsonWriter& String(std::string_view text);
    // The shortest text that reads back to `v`.
    JsonWriter& Number(double v);
    JsonWriter& Number(float v);
    JsonWriter& Number(int v) { return Int(v); }
    JsonWriter& Number(unsigned v) { return UInt(v); }
    JsonWriter& Number(long v) { return Int(v); }
    JsonWriter& Number(unsigned long v) { return UInt(v); }
    JsonWriter& Number(long long v) { return Int(v); }
    JsonWriter& Number(unsigned long long v) { return UInt(v); }
    // `v` with `digits` significant digits (as "%.<digits>g").
    JsonWriter& General(double v, int digits);
    // `v` with `decimals` digits after the point (as "%.<decimals>f").
    JsonWriter& Fixed(double v, int decimals);
    JsonWriter& Int(long long v);
    JsonWriter& UInt(unsigned long long v);
    JsonWriter& Bool(bool v);
    JsonWriter& Null();
    // A value already written as JSON text (one of ours).
    JsonWriter& Raw(std::string_view json);

    const std::string& Text() const { return out_; }
    // The text so far; the writer goes on after it (long lists are written
    // out piece by piece).
    std::string Take() {
        std::string text = std::move(out_);
        out_.clear();
        return text;
    }

private:
    void BeforeValue();
    void Number(const std::string& text, bool finite);

    std::string out_;
    std::vector<bool> first_; // per open object or array: no item yet
    bool afterKey_ = false;
    bool spaced_;
};

// `text` as a JSON string literal, quotes included.
std::string JsonQuoted(std::string_view text);

} // namespace tarvex
