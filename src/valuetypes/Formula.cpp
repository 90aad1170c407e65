/*
 * Turns formula text into script source, and doubles into display text. RewriteFormula's result is
 * what FormulaFunctionScript expects; the wrapper neither rewrites nor checks it, so a syntax
 * error goes into the script unchanged. The number formatting is independent of that half: it
 * picks a layout by magnitude and takes its digits mostly from std::to_chars, which ignores the
 * locale.
 */
#include "valuetypes/Formula.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarvex {

namespace {

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The functions a formula may write without "Math.".
constexpr std::string_view kMathFunctions[] = {"abs", "acos", "asin", "atan", "cos", "exp",
                                               "log", "pow", "round", "sin", "sqrt", "tan"};
// Math's constants, whose names the lower-casing spoils.
constexpr std::string_view kMathConstants[] = {"PI", "E", "LN2", "LN10", "LOG2E", "LOG10E", "SQRT2", "SQRT1_2"};

constexpr std::string_view kPrefix = "Math.";

bool WholeWordAt(const std::string& s, size_t at, size_t length) {
    if (at > 0 && IsWordChar(s[at - 1])) return false;
    return at + length >= s.size() || !IsWordChar(s[at + length]);
}

// The result code is not examined, so the text must fit in 64 bytes; the callers here pass
// magnitudes below 1000 and at most 6 decimals.
std::string Fixed(double v, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string Scientific(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 2);
    return std::string(buf, r.ptr);
}

} // namespace

std::string RewriteFormula(std::string_view formula) {
    std::string s(formula);
    // The searches below match lower case only, and "X" has to become the parameter "x" of the
    // generated function.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');

    // "math." as a whole word is the Math object, however it was written.
    for (size_t at = s.find("math."); at != std::string::npos; at = s.find("math.", at + 1)) {
        if (at > 0 && (IsWordChar(s[at - 1]) || s[at - 1] == '.')) continue;
        s[at] = 'M';
        const size_t member = at + kPrefix.size();
        for (std::string_view c : kMathConstants) {
            std::string lower(c);
            for (char& ch : lower) ch = char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            // The whole-word test keeps "e" from matching the start of "math.exp". In a formula
            // ending in "math.", member equals s.size(), which compare still accepts.
            if (s.compare(member, lower.size(), lower) == 0 && WholeWordAt(s, member, lower.size())) {
                // Both spellings have the same length, so later positions do not shift.
                s.replace(member, c.size(), c);
                break;
            }
        }
    }

    for (std::string_view name : kMathFunctions) {
        for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
            if (!WholeWordAt(s, at, name.size())) continue;
            if (at > 0 && s[at - 1] == '.') continue; // "Math.sqrt", or a member of something else
            s.insert(at, kPrefix);
            // Follows the name to its new place: "sin(x)" matched at 0 becomes "Math.sin(x)" with
            // the name at 5, and the search resumes at 6.
            at += kPrefix.size();
        }
    }
    return s;
}

std::string FormulaFunctionScript(std::string_view rewrittenFormula) {
    // The formula stands on a line of its own, so that a comment at its end
    // cannot swallow the closing brace.
    std::string script = "(function (x) {\nreturn (\n";
    script += rewrittenFormula;
    script += "\n);\n})";
    return script;
}

std::string FormatIndicatorValue(double v, std::string_view unit, std::string_view errorText) {
    if (!std::isfinite(v)) return std::string(errorText);
    const double a = std::fabs(v);
    std::string text;
    // Also catches -0.0, which therefore shows no sign; without this branch zero would come out in
    // scientific form.
    if (a == 0) {
        text = "0.000 ";
    } else if (a < 1e-6) {
        text = Scientific(v) + " ";
    } else if (a < 0.001) {
        text = Fixed(v, 6) + " ";
    } else if (a < 10) {
        // The branch is chosen before rounding, so 9.9996 gives "10.000 ".
        text = Fixed(v, 3) + " ";
    } else if (a < 100) {
        text = Fixed(v, 2) + " ";
    } else if (a < 1000) {
        text = Fixed(v, 1) + " ";
    } else if (a < 10000000) {
        // Groups of the truncated value; the sign goes in front of the
        // leading group, the lower groups are digits only.
        const int64_t whole = int64_t(std::trunc(a));
        char buf[48];
        // Lower groups are zero-padded to keep their place: 12005.9 gives 12 and 005, and
        // -1234567.8 gives "-1'234'567".
        if (a < 1000000)
            std::snprintf(buf, sizeof buf, "%s%lld'%03lld", v < 0 ? "-" : "", (long long)(whole / 1000),
                          (long long)(whole % 1000));
        else
            std::snprintf(buf, sizeof buf, "%s%lld'%03lld'%03lld", v < 0 ? "-" : "", (long long)(whole / 1000000),
                          (long long)(whole / 1000 % 1000), (long long)(whole % 1000));
        text = buf;
    } else {
        text = Scientific(v) + " ";
    }
    text += unit;
    return text;
}

std::string NumberText(double v) {
    // Tested before conversion so that a NaN with its sign bit set also reads "nan".
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace tarvex
