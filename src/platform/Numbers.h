#pragma once
// Numbers as files and peers spell them: '.' as the decimal point and no
// grouping, whatever the process locale says (the GUI library sets it from
// the environment). Nothing here reads the locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex {

// The shortest text that reads back to exactly `v` ("0.1", "1000.000008").
// NaN and infinities give "nan", "inf" and "-inf".
std::string ShortestText(double v);
std::string ShortestText(float v);
// As printf's "%g" with the fewest digits that read back to exactly `v`
// ("0.0001", "125000", "1e+20").
std::string ShortestGeneralText(double v);
// As printf's "%.<digits>g" in the "C" locale.
std::string GeneralText(double v, int digits);
// As printf's "%.<decimals>f" in the "C" locale.
std::string FixedText(double v, int decimals);
// Append the text of `v` to `out` without a temporary string.
void AppendShortest(std::string& out, double v);
void AppendGeneral(std::string& out, double v, int digits);
void AppendInteger(std::string& out, long long v);

// Reads a decimal number at the start of `text` as strtod does in the "C"
// locale: leading blanks, an optional sign, digits with an optional '.' and
// exponent, "0x" hexadecimal, "inf" and "nan". Returns the number of
// characters read (0 when none form a number).
size_t ReadNumberPrefix(std::string_view text, double& out);
// The whole text (blanks around it allowed) as a number.
bool ReadNumber(std::string_view text, double& out);

// Makes the C library's number conversions use the "C" rules again after
// the GUI library set the process locale from the environment. Texts and
// messages keep the user's language (only LC_NUMERIC is reset).
void UseCNumbers();

} // namespace tarvex
