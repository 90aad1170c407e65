// Built-in functions, constants, error texts and text helpers.
#include <sys/time.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <ctime>
#include <map>

#include "scripting/vbscript/VbInternal.h"

namespace tarvex::vbs {

namespace {

// The enumerators double as indexes into kBuiltins, and FindBuiltin hands out those indexes as
// ids. Both lists must keep the same order: Round is 9 in each, and an entry inserted in only one
// of them makes the names after it run another function's case.
enum B : int32_t {
    bCInt, bCLng, bCByte, bCDbl, bCSng, bCStr, bCBool, bInt, bFix, bRound, bAbs, bSgn, bSqr, bExp, bLog, bSin,
    bCos, bTan, bAtn, bRnd, bRandomize, bLen, bLeft, bRight, bMid, bInStr, bInStrRev, bReplace, bUCase, bLCase,
    bTrim, bLTrim, bRTrim, bSpace, bString, bChr, bAsc, bAscW, bChrW, bSplit, bJoin, bFilter, bStrComp,
    bStrReverse, bHex, bOct, bFormatNumber, bArray, bUBound, bLBound, bIsArray, bIsNumeric, bIsEmpty, bIsNull,
    bIsObject, bTypeName, bVarType, bNow, bTimer, bDate, bTime,
};

// The limits are checked by CallBuiltin before a case runs, so a case may read the first `min`
// arguments unasked and must test the count before it reads a later one. The name is also passed
// along with error 450.
struct BuiltinInfo {
    const char* name;
    int32_t min, max; // max -1: any number
};

// The largest fixed maximum, 6 for Replace, matches the inline argument array in CallBuiltin.
const BuiltinInfo kBuiltins[] = {
    {"CInt", 1, 1}, {"CLng", 1, 1}, {"CByte", 1, 1}, {"CDbl", 1, 1}, {"CSng", 1, 1}, {"CStr", 1, 1},
    {"CBool", 1, 1}, {"Int", 1, 1}, {"Fix", 1, 1}, {"Round", 1, 2}, {"Abs", 1, 1}, {"Sgn", 1, 1},
    {"Sqr", 1, 1}, {"Exp", 1, 1}, {"Log", 1, 1}, {"Sin", 1, 1}, {"Cos", 1, 1}, {"Tan", 1, 1}, {"Atn", 1, 1},
    {"Rnd", 0, 1}, {"Randomize", 0, 1}, {"Len", 1, 1}, {"Left", 2, 2}, {"Right", 2, 2}, {"Mid", 2, 3},
    {"InStr", 2, 4}, {"InStrRev", 2, 4}, {"Replace", 3, 6}, {"UCase", 1, 1}, {"LCase", 1, 1}, {"Trim", 1, 1},
    {"LTrim", 1, 1}, {"RTrim", 1, 1}, {"Space", 1, 1}, {"String", 2, 2}, {"Chr", 1, 1}, {"Asc", 1, 1},
    {"AscW", 1, 1}, {"ChrW", 1, 1}, {"Split", 1, 4}, {"Join", 1, 2}, {"Filter", 2, 4}, {"StrComp", 2, 3},
    {"StrReverse", 1, 1}, {"Hex", 1, 1}, {"Oct", 1, 1}, {"FormatNumber", 1, 5}, {"Array", 0, -1},
    {"UBound", 1, 2}, {"LBound", 1, 2}, {"IsArray", 1, 1}, {"IsNumeric", 1, 1}, {"IsEmpty", 1, 1},
    {"IsNull", 1, 1}, {"IsObject", 1, 1}, {"TypeName", 1, 1}, {"VarType", 1, 1}, {"Now", 0, 0},
    {"Timer", 0, 0}, {"Date", 0, 0}, {"Time", 0, 0},
};

// Changes only A-Z, whatever the locale, so the keys built from kBuiltins come out the same on
// each system.
std::string LowerAscii(const char* s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// Windows-1252's characters 0x80-0x9F (0: the code itself).
const char16_t kCp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Callers pass 0 to 255. 0x80 becomes U+20AC, while 0x81 has a 0 in the table and stays U+0081.
char16_t FromAnsi(int32_t code) {
    if (code >= 0x80 && code <= 0x9F && kCp1252[code - 0x80]) return kCp1252[code - 0x80];
    return char16_t(code);
}
// The way back from FromAnsi: U+20AC is found at index 0 and gives 0x80. A character outside the
// code page becomes '?'.
int32_t ToAnsi(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    // The table's zeros cannot match here, because characters below 0x80 have already returned.
    for (int k = 0; k < 32; ++k)
        if (kCp1252[k] == c) return 0x80 + k;
    // Must come after the table search; it lets codes without an entry, such as 0x81, survive the
    // round trip.
    if (c >= 0x80 && c <= 0x9F) return c;
    return '?';
}

// Maps one UTF-16 unit to one unit, never to more. The text searches depend on this: a position in
// folded text is also the position in the original.
char16_t Lower1(char16_t c) {
    if (c >= 'A' && c <= 'Z') return char16_t(c + 32);
    if (c < 0xC0) return c;
    // 0xD7 is the multiplication sign, which lies among the capitals but has no lower case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);
    // In this block capitals are even and the small letter follows, so setting the lowest bit
    // lowers: 0x100 becomes 0x101 and 0x101 stays.
    if (c >= 0x100 && c <= 0x137) return char16_t(c | 1);
    // Here the parity is reversed, with odd capitals: 0x139 becomes 0x13A. The `| 1` used for the
    // neighbouring ranges would leave capitals alone and change small letters.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? char16_t(c + 1) : c;
    if (c >= 0x14A && c <= 0x177) return char16_t(c | 1);
    // The small form of this capital lies in Latin-1, away from its neighbours, so no range rule
    // covers it.
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return char16_t(c + 32);
    if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
    // These Cyrillic capitals are 80 below their small letters, not 32: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
    return c;
}
// Mirrors Lower1 range by range, so a range added to one needs its counterpart in the other. Also
// one unit for one unit: 0xDF, whose capital form is two letters, stays as it is.
char16_t Upper1(char16_t c) {
    if (c >= 'a' && c <= 'z') return char16_t(c - 32);
    if (c < 0xE0) return c;
    // 0xF7 is the division sign and has no capital.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x137) return char16_t(c & ~1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : char16_t(c - 1);
    if (c >= 0x14A && c <= 0x177) return char16_t(c & ~1);
    // 0x3C2, the final sigma, is left alone because subtracting 32 would give 0x3A2, which is not
    // a letter.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return char16_t(c - 32);
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
    return c;
}

} // namespace

// Looks up a name that the caller has already lower-cased; "Mid" itself would not be found. `id`
// is written only on success and is the index that CallBuiltin expects in the expression's `a`.
bool FindBuiltin(const std::string& lowerName, int32_t& id) {
    // Built once, on the first call, and only read afterwards; the language makes that
    // initialization safe between threads.
    static const std::map<std::string, int32_t> names = [] {
        std::map<std::string, int32_t> m;
        for (int32_t k = 0; k < int32_t(sizeof kBuiltins / sizeof kBuiltins[0]); ++k) m[LowerAscii(kBuiltins[k].name)] = k;
        return m;
    }();
    auto it = names.find(lowerName);
    if (it == names.end()) return false;
    id = it->second;
    return true;
}

// Expects a lower-cased name and leaves `value` untouched when there is no such constant.
bool FindConstant(const std::string& lowerName, Value& value) {
    // Made afresh on each use: a value's count of references is not shared
    // between threads.
    struct Constant {
        const char* name;
        const char16_t* text; // a string, or null for the number
        int32_t number;
    };
    // Only plain pointers and numbers are static here, so the table itself can be read from
    // several threads.
    static const Constant constants[] = {
        {"vbcrlf", u"\r\n", 0}, {"vbnewline", u"\r\n", 0}, {"vbcr", u"\r", 0}, {"vblf", u"\n", 0},
        {"vbtab", u"\t", 0}, {"vbnullstring", u"", 0}, {"vbnullchar", nullptr, -1}, {"vbtrue", nullptr, -1},
        {"vbfalse", nullptr, 0}, {"vbusedefault", nullptr, -2}, {"vbbinarycompare", nullptr, 0},
        {"vbtextcompare", nullptr, 1}, {"vbobjecterror", nullptr, -2147221504}, {"vbempty", nullptr, 0},
        {"vbnull", nullptr, 1}, {"vbinteger", nullptr, 2}, {"vblong", nullptr, 3}, {"vbsingle", nullptr, 4},
        {"vbdouble", nullptr, 5}, {"vbcurrency", nullptr, 6}, {"vbdate", nullptr, 7}, {"vbstring", nullptr, 8},
        {"vbobject", nullptr, 9}, {"vberror", nullptr, 10}, {"vbboolean", nullptr, 11}, {"vbvariant", nullptr, 12},
        {"vbbyte", nullptr, 17}, {"vbarray", nullptr, 8192},
    };
    for (const Constant& c : constants) {
        if (lowerName != c.name) continue;
        // Needs its own branch: a text made from a pointer ends at the first zero, so a table
        // entry of one null character would come out empty. The number in its row is not used. The
        // later branch for vbobjecterror makes a Long because -2147221504 does not fit the 16 bits
        // of an Integer.
        if (lowerName == "vbnullchar")
            value = Value::Str(std::u16string(1, u'\0'));
        else if (c.text)
            value = Value::Str(c.text);
        else if (lowerName == "vbobjecterror")
            value = Value::Long(c.number);
        else
            value = Value::Int(c.number);
        return true;
    }
    return false;
}

// Compares whole names in lower case, so the caller has to fold the name first. None of these
// names has an entry in kBuiltins.
bool IsRefusedName(const std::string& lowerName) {
    static const char* const refused[] = {"msgbox", "inputbox", "createobject", "getobject", "execute",
                                          "executeglobal", "eval", "getref", "wscript"};
    for (const char* r : refused)
        if (lowerName == r) return true;
    return false;
}

// Resolves the name alone, without regard to the object it is used on. The name must be
// lower-cased; an unknown one gives kNoMember, not an error.
int32_t MemberId(const std::string& lowerName) {
    static const std::map<std::string, int32_t> members = {
        {"datatype", kDataType}, {"channels", kChannels}, {"frequency", kFrequency},
        {"numberofsamples", kNumberOfSamples}, {"getchannelname", kGetChannelName},
        {"haschannelinversion", kHasChannelInversion}, {"valueat", kValueAt}, {"valuesat", kValuesAt},
        {"reportout", kReportOut}, {"setmarker", kSetMarker}, {"synchby", kSynchBy}, {"configure", kConfigure},
        {"createconfigure", kCreateConfigure}, {"getfullscale", kGetFullScale}, {"additem", kAddItem},
        {"getvalue", kGetValue}, {"number", kNumber}, {"description", kDescription}, {"source", kSource},
        {"clear", kClear}, {"raise", kRaise}, {"helpfile", kHelpFile}, {"helpcontext", kHelpContext},
    };
    auto it = members.find(lowerName);
    return it == members.end() ? kNoMember : it->second;
}

// An unknown number gives an empty string, never null, so the result can be used as text without a
// check.
const char* ErrorText(int32_t number) {
    static const std::map<int32_t, const char*> texts = {
        {5, "Invalid procedure call or argument"}, {6, "Overflow"}, {7, "Out of memory"},
        {9, "Subscript out of range"}, {10, "This array is fixed or temporarily locked"},
        {11, "Division by zero"}, {13, "Type mismatch"}, {14, "Out of string space"},
        {17, "Can't perform requested operation"}, {28, "Out of stack space"},
        {35, "Sub or Function not defined"}, {48, "Error in loading DLL"}, {51, "Internal error"},
        {70, "Permission denied"}, {91, "Object variable not set"}, {92, "For loop not initialized"},
        {94, "Invalid use of Null"}, {424, "Object required"},
        {438, "Object doesn't support this property or method"},
        {450, "Wrong number of arguments or invalid property assignment"}, {451, "Object not a collection"},
        {500, "Variable is undefined"}, {501, "Illegal assignment"}, {502, "Object not safe for scripting"},
        {1001, "Out of memory"}, {1002, "Syntax error"}, {1003, "Expected ':'"}, {1005, "Expected '('"},
        {1006, "Expected ')'"}, {1007, "Expected ']'"}, {1010, "Expected identifier"}, {1011, "Expected '='"},
        {1012, "Expected 'If'"}, {1013, "Expected 'To'"}, {1014, "Expected 'End'"},
        {1015, "Expected 'Function'"}, {1016, "Expected 'Sub'"}, {1017, "Expected 'Then'"},
        {1018, "Expected 'Wend'"}, {1019, "Expected 'Loop'"}, {1020, "Expected 'Next'"},
        {1021, "Expected 'Case'"}, {1022, "Expected 'Select'"}, {1023, "Expected expression"},
        {1024, "Expected statement"}, {1025, "Expected end of statement"}, {1026, "Expected integer constant"},
        {1027, "Expected 'While' or 'Until'"}, {1028, "Expected 'While', 'Until' or end of statement"},
        {1030, "Identifier too long"}, {1031, "Invalid number"}, {1032, "Invalid character"},
        {1033, "Unterminated string constant"}, {1039, "Invalid 'exit' statement"},
        {1040, "Invalid 'for' loop control variable"}, {1041, "Name redefined"},
        {1042, "Must be first statement on the line"}, {1044, "Cannot use parentheses when calling a Sub"},
        {1045, "Expected literal constant"}, {1046, "Expected 'In'"},
    };
    auto it = texts.find(number);
    return it == texts.end() ? "" : it->second;
}

// Decodes UTF-8 into UTF-16 without ever failing: a byte that starts no complete sequence becomes
// U+FFFD.
std::u16string FromUtf8(const std::string& s) {
    std::u16string out;
    // The byte count is enough room: one to three bytes give one unit and four bytes give two.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        // The defaults serve the malformed case. If no branch below matches, one U+FFFD is written
        // and decoding resumes at the very next byte, so a cut sequence does not swallow the valid
        // text behind it.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && ((unsigned char)s[i + 1] & 0xC0) == 0x80) {
            // The lead byte gives the high bits, the second byte six more: C3 A9 gives 3 << 6 |
            // 0x29 = 0xE9.
            cp = (c & 0x1Fu) << 6 | ((unsigned char)s[i + 1] & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size() && ((unsigned char)s[i + 1] & 0xC0) == 0x80 &&
                   ((unsigned char)s[i + 2] & 0xC0) == 0x80) {
            cp = (c & 0x0Fu) << 12 | ((unsigned char)s[i + 1] & 0x3Fu) << 6 | ((unsigned char)s[i + 2] & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size() && ((unsigned char)s[i + 1] & 0xC0) == 0x80 &&
                   ((unsigned char)s[i + 2] & 0xC0) == 0x80 && ((unsigned char)s[i + 3] & 0xC0) == 0x80) {
            cp = (c & 0x07u) << 18 | ((unsigned char)s[i + 1] & 0x3Fu) << 12 |
                 ((unsigned char)s[i + 2] & 0x3Fu) << 6 | ((unsigned char)s[i + 3] & 0x3Fu);
            len = 4;
        }
        i += len;
        // Code points above 0xFFFF need two units. For 0x1F600 the remainder is 0xF600; its upper
        // ten bits 0x3D give 0xD83D and its lower ten 0x200 give 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            // Four bytes can spell numbers up to 0x1FFFFF, but Unicode ends at 0x10FFFF; what lies
            // beyond is replaced.
            out += char16_t(cp > 0x10FFFF ? 0xFFFD : cp);
        }
    }
    return out;
}

// The counterpart of FromUtf8. Surrogate pairs are joined into one code point before encoding,
// since UTF-8 has no form for the halves.
std::string ToUtf8(const std::u16string& s) {
    std::string out;
    // Just a first guess that fits ASCII; other text takes up to three bytes a unit and makes the
    // string grow.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then
            // skipped so that it is not taken for a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The result has exactly the length of `s`, so offsets found in it can be applied to the original.
// Find and Replace build on that, and LCase returns it directly.
std::u16string FoldCase(const std::u16string& s) {
    std::u16string r = s;
    for (char16_t& c : r) c = Lower1(c);
    return r;
}
std::u16string UpperCase(const std::u16string& s) {
    std::u16string r = s;
    for (char16_t& c : r) c = Upper1(c);
    return r;
}
// Strips spaces only; tabs and line breaks stay. For text of nothing but spaces the first loop
// reaches the end and the result is empty.
std::u16string Trimmed(const std::u16string& s) {
    size_t a = 0, b = s.size();
    while (a < b && s[a] == u' ') ++a;
    while (b > a && s[b - 1] == u' ') --b;
    return s.substr(a, b - a);
}

// Splits the number into a day and a second of the day, then turns the day into year, month and
// day in a calendar whose years begin in March. 45292.5 gives "2024-01-01 12:00:00".
std::string FormatDate(double d) {
    // Days since 1899-12-30; the fraction is the time of day.
    const double days = std::floor(d);
    double frac = std::fabs(d - days);
    if (d < 0) frac = std::fabs(d - std::trunc(d));
    int64_t seconds = int64_t(std::llround(frac * 86400.0));
    // Rounding can reach a full day: 0.999999 is 86399.9 seconds and rounds to 86400. It is held
    // at 23:59:59, as hour 24 would be printed otherwise and the date is not carried on.
    if (seconds >= 86400) seconds = 86399;
    // 25569 days lie between 1899-12-30 and 1970-01-01, and 719468 between 0000-03-01 and
    // 1970-01-01. For 45292 z is 739191.
    const int64_t z = int64_t(days) - 25569 + 719468; // to days since 0000-03-01
    // The calendar repeats every 400 years, or 146097 days. Integer division cuts towards zero, so
    // a negative z is shifted first to round downwards. 739191 gives era 5 and day 8706 within it.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 hits the right year: (8706 -
    // 5) / 365 = 23.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    // Day of the year counted from 1 March, which puts the leap day last, where it does not shift
    // any month. In the example it is 306.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, month lengths repeat in groups of five with 153 days. Day 306 gives mp 10,
    // counted from March as 0, and so 1 January.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year but belong to the next calendar year: 2023
    // becomes 2024.
    if (mm <= 2) ++y;
    char buf[64];
    // Day zero prints as a time alone, which is how results of Time appear, and midnight of
    // another day as a date alone. The value 0 takes the first form, "00:00:00".
    if (days == 0 && d >= 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    else if (seconds == 0)
        std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", (long long)y, int(mm), int(dd));
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", (long long)y, int(mm), int(dd),
                      int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return buf;
}

// ---------------------------------------------------------------------------

namespace {

// nearbyint follows the floating-point rounding mode, which by default takes halves to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4.
double RoundHalfEven(double x) { return std::nearbyint(x); }

// Rounds to `digits` decimals, halves to even as written in decimal.
double RoundDigits(double x, int32_t digits) {
    if (digits == 0) return RoundHalfEven(x);
    const double scale = std::pow(10.0, digits);
    const double y = x * scale;
    // Near 2^53 a double has no decimals left to round, and a large `digits` can make the product
    // infinite. In both cases x is already as exact as it can be and is returned unchanged.
    if (!std::isfinite(y) || std::fabs(y) > 9.0e15) return x;
    const double f = std::floor(y);
    const double diff = y - f;
    double r;
    // Decimal halves are seldom exact in binary: 8.345 * 100 comes out slightly above 834.5, and
    // nearbyint would give 835. The tolerance, which grows with the value, recognizes the half and
    // picks the even 834, so the result is 8.34.
    if (std::fabs(diff - 0.5) < 1e-9 * std::max(1.0, std::fabs(y)))
        r = std::fmod(f, 2.0) == 0 ? f : f + 1;
    else
        r = std::nearbyint(y);
    return r / scale;
}

// `at` is the index of the optional compare argument. If it is missing or Empty the comparison is
// binary; 0 and 1 are the only numbers accepted, others raise error 5.
bool TextCompare(Interp& in, const Value* args, size_t n, size_t at) {
    if (n <= at || args[at].t == VT::Empty) return false;
    const int32_t c = in.ToLong(args[at]);
    if (c != 0 && c != 1) in.Raise(5);
    return c == 1;
}

// The first position of `needle` in `hay` from `start` (0-based), or npos.
size_t Find(const std::u16string& hay, const std::u16string& needle, size_t start, bool text) {
    // A start beyond the end is allowed and simply gives npos.
    if (!text) return hay.find(needle, start);
    // Both sides are folded as a whole on each call. The index still fits the unfolded `hay`
    // because folding keeps the length.
    return FoldCase(hay).find(FoldCase(needle), start);
}

} // namespace

// Runs one call of a built-in: checks the argument count, evaluates the arguments into `a`, then
// lets the case convert and check them. Many cases return Null for a Null argument, others raise
// error 94, so the order of the checks within a case decides which outcome a script sees.
Value Interp::CallBuiltin(const Expr& e) {
    const BuiltinInfo& info = kBuiltins[e.a];
    const size_t n = e.args.size();
    // Done before evaluation, so a call with a wrong count runs none of its arguments.
    if (int32_t(n) < info.min || (info.max >= 0 && int32_t(n) > info.max)) Raise(450, info.name);
    // Avoids an allocation for ordinary calls; only Array, which has no upper limit, can need the
    // vector.
    Value inline_[6];
    std::vector<Value> heap;
    Value* a = inline_;
    if (n > 6) {
        heap.resize(n);
        a = heap.data();
    }
    // Left to right and all of them, so an error in any argument comes before the checks of the
    // case itself.
    for (size_t k = 0; k < n; ++k) a[k] = Eval(*e.args[k]);
    // Converts anew on each use, which is why the cases keep the result in a local.
    auto str = [&](size_t k) { return ToStr(a[k]); };
    auto anyNull = [&](size_t count) {
        for (size_t k = 0; k < count && k < n; ++k)
            if (a[k].t == VT::Null) return true;
        return false;
    };
    switch (B(e.a)) {
    case bCInt: {
        // Halves go to the even neighbour: 2.5 gives 2, but 32767.5 rounds to 32768 and overflows.
        const double d = std::nearbyint(ToDouble(a[0]));
        // Written as a negated range so that NaN, for which each comparison is false, also raises
        // Overflow.
        if (!(d >= -32768 && d <= 32767)) Raise(6);
        return Value::Int(int32_t(d));
    }
    case bCLng: return Value::Long(ToLong(a[0]));
    case bCByte: {
        const double d = std::nearbyint(ToDouble(a[0]));
        // The check applies to the rounded value: -0.4 is accepted as 0, while 255.5 becomes 256
        // and overflows.
        if (!(d >= 0 && d <= 255)) Raise(6);
        return Value::Byte(int32_t(d));
    }
    // Both names give a Double with no narrowing to float, so CSng(0.1) equals CDbl(0.1).
    case bCDbl:
    case bCSng: return Value::Dbl(ToDouble(a[0]));
    case bCStr: return Value::Str(ToStr(a[0]));
    case bCBool: return Value::Bool(ToBool(a[0]));
    case bInt:
    case bFix: {
        const Value& v = a[0];
        if (v.t == VT::Null) return v;
        if (v.t == VT::Empty || v.t == VT::Boolean) return Value::Int(v.i);
        if (v.IsIntegral()) return v;
        const double d = ToDouble(v);
        return Value::Dbl(B(e.a) == bInt ? std::floor(d) : std::trunc(d));
    }
    case bRound: {
        const Value& v = a[0];
        if (v.t == VT::Null) return v;
        const int32_t digits = n > 1 ? ToLong(a[1]) : 0;
        // Checked before the integral shortcut, so Round(5, -1) is an error although there would
        // be nothing to round.
        if (digits < 0) Raise(5);
        if (v.t == VT::Empty || v.t == VT::Boolean) return Value::Int(v.i);
        if (v.IsIntegral()) return v;
        return Value::Dbl(RoundDigits(ToDouble(v), digits));
    }
    case bAbs: {
        const Value& v = a[0];
        if (v.t == VT::Null) return v;
        if (v.t == VT::Empty) return Value::Int(0);
        if (v.t == VT::Byte) return v;
        // 32768 does not fit an Integer, so the result widens to Long.
        if (v.t == VT::Boolean || v.t == VT::Integer) return v.i == -32768 ? Value::Long(32768) : Value::Int(std::abs(v.i));
        // The same one type up: the smallest Long has no positive counterpart in 32 bits, and
        // std::abs on it would be undefined, so it becomes a Double.
        if (v.t == VT::Long) return v.i == INT32_MIN ? Value::Dbl(2147483648.0) : Value::Long(std::abs(v.i));
        return Value::Dbl(std::fabs(ToDouble(v)));
    }
    case bSgn: {
        if (a[0].t == VT::Null) return a[0];
        const double d = ToDouble(a[0]);
        return Value::Int(d > 0 ? 1 : (d < 0 ? -1 : 0));
    }
    // Grouped to share the Null rule and the check of the result; only Sqr and Log restrict their
    // argument.
    case bSqr:
    case bExp:
    case bLog:
    case bSin:
    case bCos:
    case bTan:
    case bAtn: {
        if (a[0].t == VT::Null) return a[0];
        const double d = ToDouble(a[0]);
        double r = 0;
        switch (B(e.a)) {
        case bSqr:
            if (d < 0) Raise(5);
            r = std::sqrt(d);
            break;
        case bExp: r = std::exp(d); break;
        case bLog:
            if (d <= 0) Raise(5);
            r = std::log(d);
            break;
        case bSin: r = std::sin(d); break;
        case bCos: r = std::cos(d); break;
        case bTan: r = std::tan(d); break;
        default: r = std::atan(d); break;
        }
        // Catches results that leave the range of a double, such as Exp(1000), which is infinite.
        if (!std::isfinite(r)) Raise(6);
        return Value::Dbl(r);
    }
    // The generator's state is the 24-bit rnd_. Zero repeats the last number, a negative argument
    // reseeds first, and a positive or missing one just takes the next step.
    case bRnd: {
        double x = n > 0 ? ToDouble(a[0]) : 1.0;
        if (x == 0) return Value::Dbl(lastRnd_);
        if (x < 0) {
            const float f = float(x);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            // The state depends on the argument alone, so Rnd(-1) gives the same number each time.
            // The top byte, with sign and most of the exponent, is added in before the mask would
            // drop it.
            rnd_ = (bits + (bits >> 24)) & 0xFFFFFF;
        }
        // A linear congruential step modulo 2^24. Overflow of the unsigned product does no harm,
        // as it loses only bits that the mask removes anyway.
        rnd_ = (rnd_ * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
        // Dividing by 2^24 keeps the result at or above 0 and below 1.
        lastRnd_ = double(rnd_) / 16777216.0;
        return Value::Dbl(lastRnd_);
    }
    case bRandomize: {
        double seed;
        if (n > 0) {
            seed = ToDouble(a[0]);
        } else {
            timeval tv{};
            gettimeofday(&tv, nullptr);
            seed = double(tv.tv_sec % 86400) + tv.tv_usec * 1e-6;
        }
        uint64_t bits;
        std::memcpy(&bits, &seed, 8);
        // Takes the high half of the double, since for small whole seeds the low half is all
        // zeros.
        const uint32_t hi = uint32_t(bits >> 32);
        // Replaces the upper 16 bits of the state and keeps the low byte. The same seed therefore
        // repeats a sequence only from the same low byte, for instance after Rnd(-1).
        rnd_ = (rnd_ & 0xFF) | (((hi ^ (hi >> 16)) & 0xFFFF) << 8);
        return Value();
    }
    // Counts UTF-16 units, so a character stored as a surrogate pair counts as two.
    case bLen:
        if (a[0].t == VT::Null) return a[0];
        return Value::Long(int32_t(str(0).size()));
    case bLeft:
    case bRight: {
        const int32_t count = ToLong(a[1]);
        // Tested before Null, so Left(Null, -1) raises error 5 and does not return Null.
        if (count < 0) Raise(5);
        if (a[0].t == VT::Null) return a[0];
        const std::u16string s = str(0);
        // A count beyond the length gives the whole text; for Right it also keeps the subtraction
        // below from wrapping.
        const size_t c = std::min(size_t(count), s.size());
        return Value::Str(B(e.a) == bLeft ? s.substr(0, c) : s.substr(s.size() - c));
    }
    // Positions count from 1: Mid("abcd", 2, 2) takes two units from index 1 and gives "bc".
    case bMid: {
        const int32_t start = ToLong(a[1]);
        if (start < 1) Raise(5);
        int32_t count = -1;
        if (n > 2) {
            count = ToLong(a[2]);
            if (count < 0) Raise(5);
        }
        if (a[0].t == VT::Null) return a[0];
        const std::u16string s = str(0);
        // Without this, a start well past the end would make substr throw a C++ exception.
        if (size_t(start) > s.size()) return Value::Str(u"");
        return Value::Str(s.substr(size_t(start - 1), count < 0 ? std::u16string::npos : size_t(count)));
    }
    // The optional start comes first and shifts the strings by one. Three arguments are therefore
    // always start and two strings; a compare mode needs all four.
    case bInStr: {
        size_t first = 0;
        int32_t start = 1;
        if (n >= 3) {
            if (a[0].t == VT::Null) Raise(94);
            start = ToLong(a[0]);
            if (start < 1) Raise(5);
            first = 1;
        }
        if (a[first].t == VT::Null || a[first + 1].t == VT::Null) return Value::Null();
        const std::u16string hay = str(first), needle = str(first + 1);
        const bool text = TextCompare(*this, a, n, 3);
        // Must precede the test for an empty needle: InStr("", "") is 0 because position 1 is
        // already past the end, while InStr(3, "abc", "") is 3.
        if (size_t(start) > hay.size()) return Value::Long(0);
        if (needle.empty()) return Value::Long(start);
        const size_t at = Find(hay, needle, size_t(start - 1), text);
        return Value::Long(at == std::u16string::npos ? 0 : int32_t(at + 1));
    }
    // Here the start comes third, after the strings; -1 or none means the end of the text.
    case bInStrRev: {
        const int32_t start = n > 2 ? ToLong(a[2]) : -1;
        if (start == 0 || start < -1) Raise(5);
        if (a[0].t == VT::Null || a[1].t == VT::Null) return Value::Null();
        std::u16string hay = str(0), needle = str(1);
        if (TextCompare(*this, a, n, 3)) {
            hay = FoldCase(hay);
            needle = FoldCase(needle);
        }
        const size_t limit = start == -1 ? hay.size() : size_t(start);
        if (limit > hay.size()) return Value::Long(0);
        if (needle.empty()) return Value::Long(int32_t(limit));
        // Keeps the unsigned subtraction below from wrapping.
        if (needle.size() > limit) return Value::Long(0);
        // The whole match must end at or before `limit`. In InStrRev("abcabc", "bc", 5) the search
        // begins at index 3, so the match at index 4, which would end at 6, is passed over and the
        // result is 2.
        const size_t at = hay.rfind(needle, limit - needle.size());
        return Value::Long(at == std::u16string::npos ? 0 : int32_t(at + 1));
    }
    // Unlike the searches, Null in any of the three strings is an error here.
    case bReplace: {
        if (anyNull(3)) Raise(94);
        const std::u16string s = str(0), find = str(1), with = str(2);
        const int32_t start = n > 3 && a[3].t != VT::Empty ? ToLong(a[3]) : 1;
        int32_t count = n > 4 && a[4].t != VT::Empty ? ToLong(a[4]) : -1;
        if (start < 1 || count < -1) Raise(5);
        const bool text = TextCompare(*this, a, n, 5);
        // The result begins at `start`.
        if (size_t(start) > s.size()) return Value::Str(u"");
        // Text before `start` is dropped, not copied: Replace("abcabc", "b", "x", 3) gives "caxc".
        const std::u16string rest = s.substr(size_t(start - 1));
        // An empty search text would match without moving `pos`, and with no count the loop below
        // would never end.
        if (find.empty() || count == 0) return Value::Str(rest);
        // Matches are sought in the folded copy but the kept pieces come from `rest`, so they
        // retain their case. This works because both have the same length.
        const std::u16string hay = text ? FoldCase(rest) : rest;
        const std::u16string needle = text ? FoldCase(find) : find;
        std::u16string out;
        size_t pos = 0;
        // A count of -1 is never decremented, so the loop then ends only when no match is left.
        while (count != 0) {
            const size_t at = hay.find(needle, pos);
            if (at == std::u16string::npos) break;
            out.append(rest, pos, at - pos);
            out += with;
            // Checked at each replacement, so that a result growing too large is stopped early and
            // not only at the end.
            CheckString(out.size());
            // Continues behind the match; inserted text is never searched again.
            pos = at + needle.size();
            if (count > 0) --count;
        }
        out.append(rest, pos, std::u16string::npos);
        CheckString(out.size());
        return Value::Str(std::move(out));
    }
    case bUCase:
    case bLCase:
        if (a[0].t == VT::Null) return a[0];
        return Value::Str(B(e.a) == bUCase ? UpperCase(str(0)) : FoldCase(str(0)));
    case bTrim:
    case bLTrim:
    case bRTrim: {
        if (a[0].t == VT::Null) return a[0];
        const std::u16string s = str(0);
        size_t x = 0, y = s.size();
        if (B(e.a) != bRTrim)
            while (x < y && s[x] == u' ') ++x;
        if (B(e.a) != bLTrim)
            while (y > x && s[y - 1] == u' ') --y;
        return Value::Str(s.substr(x, y - x));
    }
    case bSpace:
    case bString: {
        const int32_t count = ToLong(a[0]);
        if (count < 0) Raise(5);
        // Comes before the string is built, so an excessive count is refused without allocating
        // it.
        CheckString(size_t(count));
        char16_t c = u' ';
        if (B(e.a) == bString) {
            if (a[1].t == VT::Null) return a[1];
            if (a[1].t == VT::String) {
                if (a[1].S().empty()) Raise(5);
                c = a[1].S()[0];
            } else {
                // Numbers are cut to one byte and read in the ANSI code page: 321 becomes 65, "A".
                c = FromAnsi(ToLong(a[1]) & 0xFF);
            }
        }
        return Value::Str(std::u16string(size_t(count), c));
    }
    case bChr: {
        const int32_t code = ToLong(a[0]);
        // Chr refuses codes outside a byte where String wraps them. Chr(128) gives U+20AC.
        if (code < 0 || code > 255) Raise(5);
        return Value::Str(std::u16string(1, FromAnsi(code)));
    }
    case bChrW: {
        const int32_t code = ToLong(a[0]);
        // Takes signed and unsigned 16-bit codes, because AscW returns the upper half as negative
        // numbers: -3 stands for 65533.
        if (code < -32768 || code > 65535) Raise(5);
        return Value::Str(std::u16string(1, char16_t(code < 0 ? code + 65536 : code)));
    }
    case bAsc:
    case bAscW: {
        if (a[0].t == VT::Null) Raise(94);
        const std::u16string s = str(0);
        if (s.empty()) Raise(5);
        if (B(e.a) == bAsc) return Value::Int(ToAnsi(s[0]));
        // The cast through int16_t makes units from 0x8000 up negative, so the result fits an
        // Integer; U+FFFD gives -3.
        return Value::Int(int32_t(int16_t(s[0])));
    }
    case bSplit: {
        if (a[0].t == VT::Null) Raise(94);
        const std::u16string s = str(0);
        const std::u16string delim = n > 1 && a[1].t != VT::Empty ? str(1) : u" ";
        int32_t count = n > 2 && a[2].t != VT::Empty ? ToLong(a[2]) : -1;
        if (count < -1) Raise(5);
        const bool text = TextCompare(*this, a, n, 3);
        std::vector<std::u16string> parts;
        // Empty text or a count of 0 leaves no parts, and the array returned has no elements; its
        // UBound is -1.
        if (!s.empty() && count != 0) {
            // An empty delimiter would be found at `pos` again and again, so the text is returned
            // as a single part.
            if (delim.empty()) {
                parts.push_back(s);
            } else {
                size_t pos = 0;
                while (true) {
                    // The last part allowed takes all the rest, delimiters included:
                    // Split("a,b,c", ",", 2) gives "a" and "b,c".
                    if (count > 0 && int32_t(parts.size()) == count - 1) {
                        parts.push_back(s.substr(pos));
                        break;
                    }
                    const size_t at = Find(s, delim, pos, text);
                    if (at == std::u16string::npos) {
                        parts.push_back(s.substr(pos));
                        break;
                    }
                    parts.push_back(s.substr(pos, at - pos));
                    pos = at + delim.size();
                    // Limits the list while it grows, before NewArray gets to count the elements.
                    if (int64_t(parts.size()) > kMaxArrayElements) Raise(7);
                }
            }
        }
        Value r = NewArray(int64_t(parts.size()));
        auto* box = static_cast<ArrBox*>(r.p);
        for (size_t k = 0; k < parts.size(); ++k) box->v[k] = Value::Str(std::move(parts[k]));
        return r;
    }
    case bJoin: {
        if (a[0].t != VT::Array) Raise(13);
        const auto* box = static_cast<const ArrBox*>(a[0].p);
        if (box->size.size() != 1) Raise(5);
        const std::u16string delim = n > 1 ? str(1) : u" ";
        std::u16string out;
        for (size_t k = 0; k < box->v.size(); ++k) {
            if (k) out += delim;
            // A Null element adds no text, but its delimiter has already been written, so the
            // positions of the others stay recognizable.
            if (box->v[k].t != VT::Null) out += ToStr(box->v[k]);
            CheckString(out.size());
        }
        return Value::Str(std::move(out));
    }
    case bFilter: {
        if (a[0].t != VT::Array) Raise(13);
        if (a[1].t == VT::Null) Raise(94);
        const auto* box = static_cast<const ArrBox*>(a[0].p);
        if (box->size.size() != 1) Raise(5);
        const std::u16string match = str(1);
        const bool include = n > 2 && a[2].t != VT::Empty ? ToBool(a[2]) : true;
        const bool text = TextCompare(*this, a, n, 3);
        // Gathered first because the array is made with its final size.
        std::vector<Value> kept;
        for (const Value& v : box->v) {
            if (v.t == VT::Null) Raise(94);
            const bool has = Find(ToStr(v), match, 0, text) != std::u16string::npos;
            // Elements are kept as strings whatever they were, and in their old order. With
            // `include` false those without a match are kept.
            if (has == include) kept.push_back(Value::Str(ToStr(v)));
        }
        Value r = NewArray(int64_t(kept.size()));
        auto* out = static_cast<ArrBox*>(r.p);
        for (size_t k = 0; k < kept.size(); ++k) out->v[k] = std::move(kept[k]);
        return r;
    }
    case bStrComp: {
        if (anyNull(2)) return Value::Null();
        std::u16string x = str(0), y = str(1);
        if (TextCompare(*this, a, n, 2)) {
            x = FoldCase(x);
            y = FoldCase(y);
        }
        // Orders by UTF-16 unit, not by the rules of a language: in binary mode "Z" comes before
        // "a".
        return Value::Int(x < y ? -1 : (x == y ? 0 : 1));
    }
    case bStrReverse: {
        if (a[0].t == VT::Null) Raise(94);
        std::u16string s = str(0);
        std::reverse(s.begin(), s.end());
        return Value::Str(std::move(s));
    }
    case bHex:
    case bOct: {
        const Value& v = a[0];
        if (v.t == VT::Null) return v;
        const int32_t x = ToLong(v);
        uint32_t u = uint32_t(x);
        // Negative values of the narrow types show 16 bits, others 32: Hex of the Integer -1 is
        // FFFF, of the Long -1 FFFFFFFF.
        if ((v.t == VT::Integer || v.t == VT::Byte || v.t == VT::Boolean || v.t == VT::Empty) && x < 0) u &= 0xFFFF;
        // Enough for the longest case, 11 octal digits of a 32-bit number.
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, u, B(e.a) == bHex ? 16 : 8);
        std::string s(buf, r.ptr);
        for (char& c : s)
            if (c >= 'a' && c <= 'f') c = char(c - 32);
        return Value::Str(Ascii(s));
    }
    case bFormatNumber: {
        if (a[0].t == VT::Null) Raise(94);
        const double x = ToDouble(a[0]);
        int32_t digits = n > 1 && a[1].t != VT::Empty ? ToLong(a[1]) : -1;
        if (digits == -1) digits = 2;
        if (digits < 0 || digits > 255) Raise(5);
        // Reads a three-state option: missing, Empty and -2 choose the default, 0 is no, and other
        // numbers are yes.
        auto tristate = [&](size_t k, bool dflt) {
            if (n <= k || a[k].t == VT::Empty) return dflt;
            const int32_t t = ToLong(a[k]);
            return t == -2 ? dflt : t != 0;
        };
        const bool leading = tristate(2, true), parens = tristate(3, false), group = tristate(4, true);
        // A very large number with many decimals may not fit; to_chars then reports an error,
        // which becomes Overflow below.
        char buf[400];
        // The sign is removed here and added at the end, so grouping sees only digits. Rounding
        // first makes halves go to even as in Round.
        const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(RoundDigits(x, std::min(digits, 15))),
                                     std::chars_format::fixed, digits);
        if (r.ec != std::errc()) Raise(6);
        std::string s(buf, r.ptr);
        const size_t dot = s.find('.');
        std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot);
        if (group) {
            std::string g;
            for (size_t k = 0; k < whole.size(); ++k) {
                // Sets a comma where the digits still to come are a multiple of three: 1234567
                // gets them before index 1 and 4, giving 1,234,567.
                if (k && (whole.size() - k) % 3 == 0) g += ',';
                g += whole[k];
            }
            whole = g;
        }
        // Drops the zero only if decimals follow: 0.50 becomes .50, but a bare 0 stays.
        if (whole == "0" && !leading && !frac.empty()) whole.clear();
        std::string out = whole + frac;
        // Looks at the digits as printed: -0.001 with two decimals shows 0.00 and must not get a
        // minus sign or parentheses.
        bool zero = true;
        for (char c : out)
            if (c >= '1' && c <= '9') zero = false;
        if (x < 0 && !zero) out = parens ? "(" + out + ")" : "-" + out;
        return Value::Str(Ascii(out));
    }
    case bArray: {
        Value r = NewArray(int64_t(n));
        auto* box = static_cast<ArrBox*>(r.p);
        // The arguments can be moved out because nothing reads `a` after this.
        for (size_t k = 0; k < n; ++k) box->v[k] = std::move(a[k]);
        return r;
    }
    case bUBound:
    case bLBound: {
        if (a[0].t != VT::Array) Raise(13);
        const auto* box = static_cast<const ArrBox*>(a[0].p);
        const int32_t dim = n > 1 ? ToLong(a[1]) : 1;
        // Dimensions count from 1, so asking for one beyond those the array has is error 9.
        if (dim < 1 || size_t(dim) > box->size.size()) Raise(9);
        // The lower bound is always 0, and the upper is the extent less one: -1 for an array
        // without elements.
        return Value::Long(B(e.a) == bLBound ? 0 : box->size[size_t(dim - 1)] - 1);
    }
    case bIsArray: return Value::Bool(a[0].t == VT::Array);
    case bIsEmpty: return Value::Bool(a[0].t == VT::Empty);
    case bIsNull: return Value::Bool(a[0].t == VT::Null);
    case bIsObject: return Value::Bool(a[0].t == VT::Object);
    case bIsNumeric: {
        const Value& v = a[0];
        if (v.t == VT::String) {
            // The parsed number is discarded; only whether ParseNumber succeeds matters.
            double d;
            return Value::Bool(ParseNumber(v.S(), d));
        }
        return Value::Bool(v.IsIntegral() || v.t == VT::Double || v.t == VT::Empty);
    }
    case bTypeName: {
        const Value& v = a[0];
        switch (v.t) {
        case VT::Empty: return Value::Str(u"Empty");
        case VT::Null: return Value::Str(u"Null");
        case VT::Boolean: return Value::Str(u"Boolean");
        case VT::Byte: return Value::Str(u"Byte");
        case VT::Integer: return Value::Str(u"Integer");
        case VT::Long: return Value::Str(u"Long");
        case VT::Double: return Value::Str(u"Double");
        case VT::Date: return Value::Str(u"Date");
        case VT::String: return Value::Str(u"String");
        // An object value may hold a null pointer, which is Nothing; it must be tested before
        // TypeName is called on it.
        case VT::Object: return Value::Str(v.p ? static_cast<Object*>(v.p)->TypeName() : u"Nothing");
        case VT::Array: return Value::Str(u"Variant()");
        }
        return Value();
    }
    case bVarType: {
        // Indexed by the numeric value of VT, so this list must follow the order of that enum.
        // 8204 is vbArray 8192 plus vbVariant 12.
        static const int32_t codes[] = {0, 1, 11, 17, 2, 3, 5, 7, 8, 9, 8204};
        return Value::Int(codes[int(a[0].t)]);
    }
    case bNow:
    case bDate:
    case bTime: {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        // Now takes date and time from this single reading, so they cannot fall on either side of
        // midnight.
        const time_t t = tv.tv_sec;
        tm local{};
        localtime_r(&t, &local);
        const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
        // Days since 1899-12-30 of the local date.
        const int64_t y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
        // The reverse of the calculation in FormatDate, again with years beginning in March, so
        // January and February count to the year before.
        const int64_t yy = m <= 2 ? y - 1 : y;
        const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
        const int64_t yoe = yy - era * 400;
        const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        // For 2024-01-01 era is 5 and doe 8706, which gives 730485 + 8706 - 719468 + 25569 =
        // 45292.
        const double days = double(era * 146097 + doe - 719468 + 25569);
        if (B(e.a) == bDate) return Value::Date(days);
        // Without a day part the value lies below 1, and FormatDate prints it as a time alone.
        if (B(e.a) == bTime) return Value::Date(seconds / 86400.0);
        return Value::Date(days + seconds / 86400.0);
    }
    case bTimer: {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        const time_t t = tv.tv_sec;
        tm local{};
        localtime_r(&t, &local);
        // Seconds since local midnight with the fraction, so the value falls back to 0 when the
        // day changes.
        return Value::Dbl(local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + tv.tv_usec * 1e-6);
    }
    }
    return Value();
}

// Makes the one-dimensional arrays that Split, Filter and Array return. The elements start as
// default values, and the callers fill them by index.
Value Interp::NewArray(int64_t count) {
    if (count < 0) Raise(5);
    // Counted before the box is allocated, so a request that is refused here allocates nothing.
    CountElements(count);
    auto* box = new ArrBox;
    Value r = Value::Arr(box);
    // Points into this interpreter, so the pointer is valid only as long as the interpreter lives.
    box->budget = &arrayElements_;
    box->v.resize(size_t(count));
    // `size` holds one extent for each dimension; this single entry is what Join and Filter
    // require.
    box->size.push_back(int32_t(count));
    return r;
}

} // namespace tarvex::vbs
