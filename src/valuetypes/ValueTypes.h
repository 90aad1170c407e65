#pragma once
// Value types: a name, a unit and a formula in x (the voltage in volts) that
// turns a channel's voltage into the quantity of a sensor. They live in INI
// files, one section per type with the keys "Unit" and "Formula":
//   - "ValTypes.ini" in the user's data folder, written by the setup dialog
//     (through "TmpTypes.ini" and a rename);
//   - any "*.vrt" file in the user's data folder and in the program folder,
//     read but never written (ready-made types shipped beside the program).
// Files may be UTF-8 or Windows-1252; what is read is UTF-8, and files are
// written in UTF-8.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

inline constexpr char kValueTypesFile[] = "ValTypes.ini";
inline constexpr char kScratchTypesFile[] = "TmpTypes.ini";
inline constexpr char kTypeFileExtension[] = ".vrt";
inline constexpr char kUnitKey[] = "Unit";
inline constexpr char kFormulaKey[] = "Formula";
// The longest unit and formula the setup dialog accepts (characters). What
// a file holds is read whole, whatever its length.
inline constexpr size_t kMaxUnitChars = 63;
inline constexpr size_t kMaxFormulaChars = 1023;

// Where value types are looked for; both end with '/' (or are empty: not
// looked in).
struct ValueTypeFolders {
    std::string user;    // ValTypes.ini and *.vrt; ValTypes.ini is written here
    std::string program; // *.vrt only
};
// The user's data folder and the program folder.
ValueTypeFolders DefaultValueTypeFolders();

struct ValueType {
    std::string file;    // the file it came from (full path)
    std::string name;    // the section name
    std::string unit;
    std::string formula;
    // Offered by the indicators and the channel pop-up.
    bool Usable() const { return !unit.empty() && !formula.empty(); }
};

// Visits every section of ValTypes.ini first and then of each *.vrt file
// (the user's folder, then the program folder; each folder's files in name
// order), in file order, repeated names included. A visitor result of 0
// skips the rest of that file. Sections without a name are passed over.
// Returns the number of visits.
size_t EnumerateValueTypes(const ValueTypeFolders& folders, const std::function<int(const ValueType&)>& visitor);
// Every type EnumerateValueTypes visits.
std::vector<ValueType> ReadValueTypes(const ValueTypeFolders& folders);
// The types the indicators offer (unit and formula both set), in order.
std::vector<ValueType> UsableValueTypes(const ValueTypeFolders& folders);

// Why a text cannot be stored as a name, unit or formula: empty when it can.
// "]", CR and LF are refused everywhere (a "]" ends a section name, a line
// break ends an entry); a name must not be empty; the unit and formula must
// not be longer than the dialog accepts. `chars` counts characters.
enum class TypeField { Name, Unit, Formula };
enum class TypeTextFault { None, Empty, Bracket, LineBreak, TooLong };
TypeTextFault CheckTypeText(TypeField field, std::string_view text, size_t chars);

// Writes `types` as the whole of ValTypes.ini in `folder`: "TmpTypes.ini"
// is written and made durable first and then renamed over ValTypes.ini
// (through a link to the file it names). A type whose name is already
// written is written again into the same section (the later values win).
// On failure ValTypes.ini is as it was and *error says why.
bool SaveValueTypes(const std::string& folder, const std::vector<ValueType>& types, std::string* error);

// The type a channel name selects, as the indicator does when a channel is
// renamed: the first of `types` whose name begins with `channelName`
// (ASCII case ignored); -1 when none does.
int MatchValueType(const std::vector<std::string>& typeNames, std::string_view channelName);

} // namespace tarvex
