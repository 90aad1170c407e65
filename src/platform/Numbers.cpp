/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, which take no notice
 * of the locale. The functions that return a string end in ToText; AppendShortest and
 * AppendGeneral try a stack buffer first and turn to those functions for what it cannot serve.
 * ReadNumber adds the whole-text rule to ReadNumberPrefix, which handles blanks, signs and special
 * words itself and leaves values out of range to strtod_l with a "C" locale of its own.
 */
#include "platform/Numbers.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cmath>
#include <system_error>

namespace tarvex {

namespace {

template <typename T, typename... Format>
std::string ToText(T v, Format... format) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400]; // "%.Nf" of 1e308 needs 309 digits and the decimals
    const auto r = std::to_chars(buf, buf + sizeof buf, v, format...);
    // The longest text asked for here, FixedText just below 1e300 with 40 decimals, needs 342
    // characters with sign and point, so it fits. The fallback with 17 digits is far shorter
    // still.
    if (r.ec != std::errc()) return GeneralText(double(v), 17);
    return std::string(buf, r.ptr);
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `word` must be in lower case. Only a prefix is compared, so "information" matches "inf".
bool SameLetters(std::string_view text, size_t at, const char* word) {
    for (size_t i = 0; word[i]; ++i) {
        if (at + i >= text.size()) return false;
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// A number too large or too small for a double: infinity, zero or the
// nearest subnormal as strtod gives them, read with the "C" rules.
double ReadOutOfRange(const char* first, const char* last) {
    // Created once, on first use, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l needs a terminating zero, which the range does not have; the copy also stops it
    // from reading past `last`.
    const std::string digits(first, last);
    return cLocale ? strtod_l(digits.c_str(), nullptr, cLocale) : HUGE_VAL;
}

} // namespace

std::string ShortestText(double v) { return ToText(v); }
std::string ShortestText(float v) { return ToText(v); }

std::string ShortestGeneralText(double v) {
    if (!std::isfinite(v)) return ShortestText(v);
    std::string text;
    // Seventeen significant digits identify any double, so the loop need not go further. For 0.12
    // one digit gives "0.1", which reads back as another number, and two give "0.12", which ends
    // the search.
    for (int digits = 1; digits <= 17; ++digits) {
        text = GeneralText(v, digits);
        double back = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), back).ec == std::errc() && back == v) break;
    }
    return text;
}

std::string GeneralText(double v, int digits) {
    if (digits < 1) digits = 1;
    if (digits > 40) digits = 40;
    return ToText(v, std::chars_format::general, digits);
}

std::string FixedText(double v, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 40) decimals = 40;
    // From 1e300 on the text has 17 significant digits and an exponent, and `decimals` no longer
    // applies.
    if (std::isfinite(v) && std::fabs(v) >= 1e300) return GeneralText(v, 17);
    return ToText(v, std::chars_format::fixed, decimals);
}

void AppendShortest(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec == std::errc() && std::isfinite(v))
        out.append(buf, r.ptr);
    else
        out += ShortestText(v);
}

void AppendGeneral(std::string& out, double v, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    // Digits outside 1 to 40 go to GeneralText, which clamps them, so both functions give the same
    // text.
    if (r.ec == std::errc() && std::isfinite(v) && digits >= 1 && digits <= 40)
        out.append(buf, r.ptr);
    else
        out += GeneralText(v, digits);
}

void AppendInteger(std::string& out, long long v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The count includes leading blanks and the sign: " -2.5x" returns 5 and sets `out` to -2.5. When
// 0 is returned, `out` is left as it was.
size_t ReadNumberPrefix(std::string_view text, double& out) {
    size_t i = 0;
    while (i < text.size() && Blank(text[i])) ++i;
    bool negative = false;
    // Taken here because from_chars accepts no '+'. The sign is applied at the end, so "-0" gives
    // negative zero.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // One sign only (the readers below would take a second one).
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    double v = 0;
    const char* end = first;
    if (SameLetters(text, i, "inf")) {
        v = HUGE_VAL;
        end = first + (SameLetters(text, i, "infinity") ? 8 : 3);
    } else if (SameLetters(text, i, "nan")) {
        v = std::nan("");
        end = first + 3;
        // "nan(chars)" as strtod takes it.
        if (end < last && *end == '(') {
            const char* p = end + 1;
            while (p < last && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) ++p;
            // Without the closing bracket only "nan" counts: "nan(ab)" reads 7 characters,
            // "nan(ab" reads 3.
            if (p < last && *p == ')') end = p + 1;
        }
    } else if (SameLetters(text, i, "0x") && i + 2 < text.size() &&
               (std::isxdigit(static_cast<unsigned char>(text[i + 2])) || text[i + 2] == '.')) {
        // from_chars does not accept the "0x" prefix itself, so it starts after it.
        const auto r = std::from_chars(first + 2, last, v, std::chars_format::hex);
        // "0x" alone reads as the number 0 followed by "x".
        end = r.ec == std::errc() || r.ec == std::errc::result_out_of_range ? r.ptr : first + 1;
        // Starts at `first` because strtod_l, unlike from_chars, needs the "0x" to read
        // hexadecimal.
        if (r.ec == std::errc::result_out_of_range) v = ReadOutOfRange(first, r.ptr);
    } else {
        const auto r = std::from_chars(first, last, v);
        // from_chars has found the end of the number but left v unchanged, so the same characters
        // are read again: "1e999" becomes infinity and "1e-999" zero.
        if (r.ec == std::errc::result_out_of_range) {
            v = ReadOutOfRange(first, r.ptr);
        } else if (r.ec != std::errc()) {
            return 0;
        }
        end = r.ptr;
    }
    if (end == first) return 0;
    out = negative ? -v : v;
    return size_t(end - text.data());
}

// `out` changes only on success: "12 " is accepted, "12 x" is not.
bool ReadNumber(std::string_view text, double& out) {
    double v = 0;
    size_t n = ReadNumberPrefix(text, v);
    if (n == 0) return false;
    while (n < text.size() && Blank(text[n])) ++n;
    if (n != text.size()) return false;
    out = v;
    return true;
}

// Applies to the whole process, and a later setlocale call that covers LC_NUMERIC undoes it.
void UseCNumbers() { std::setlocale(LC_NUMERIC, "C"); }

} // namespace tarvex
