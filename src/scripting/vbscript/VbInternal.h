#pragma once
// Helpers the parts of the interpreter share.
#include <string>

#include "scripting/vbscript/VbScript.h"

namespace tarvex::vbs {

std::u16string Ascii(const std::string& s);
// 15 significant digits, "1E+15" / "1E-05" outside [1E-4, 1E15).
std::string FormatDouble(double d);
// A date as "YYYY-MM-DD hh:mm:ss" (the date or the time alone when the other is zero).
std::string FormatDate(double d);
// A number as text: blanks around it, a sign, digits with one '.', an
// exponent, or &H / &O; false when it is none.
bool ParseNumber(const std::u16string& s, double& out);
std::u16string FoldCase(const std::u16string& s); // to lower case
std::u16string UpperCase(const std::u16string& s);
std::u16string Trimmed(const std::u16string& s);

} // namespace tarvex::vbs
