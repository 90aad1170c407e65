#pragma once
// Formulas of value types: the rewriting that lets users write "sqrt(x)"
// for "Math.sqrt(x)", the script text a formula becomes, the evaluator
// interface (a JScript engine in the programs) and the indicator's number
// format.
#include <memory>
#include <string>
#include <string_view>

namespace tarvex {

// The formula as the engine runs it: lower-cased (ASCII letters); then every
// whole-word use of abs, acos, asin, atan, cos, exp, log, pow, round, sin,
// sqrt and tan gets the prefix "Math." unless it has one already or follows
// a '.'. Letters, digits, '_' and '$' are word characters, so "x_exp" and
// "2cos" stay as they are. A "math." that the lower-casing made of "Math."
// (in any case) is written "Math." again and never doubled, and the Math
// constants after it get their upper-case names back ("Math.PI").
std::string RewriteFormula(std::string_view formula);

// The script that makes a formula a function of x: evaluating it gives the
// function.
std::string FormulaFunctionScript(std::string_view rewrittenFormula);

// What one evaluation gave.
struct FormulaResult {
    enum class Kind { None, Number, Text, Error };
    Kind kind = Kind::None;
    double number = 0.0;
    std::string text; // Text: the result; Error: the engine's description
};

// Runs a formula for many x. Implementations stop a formula that runs too
// long (an endless loop) and report it as an error.
class FormulaEvaluator {
public:
    virtual ~FormulaEvaluator() = default;
    // Makes the formula the function to run; false with *error on a syntax
    // error, an empty formula, or a formula that does not give a function.
    virtual bool Build(std::string_view formula, std::string* error) = 0;
    virtual FormulaResult Calculate(double x) = 0;
};
using FormulaEvaluatorFactory = std::unique_ptr<FormulaEvaluator> (*)();

// The indicator's text of a value, followed by `unit`:
//   0 "0.000 ", below 1e-6 "%.2e ", below 0.001 "%.6f ", below 10 "%.3f ",
//   below 100 "%.2f ", below 1000 "%.1f ", below 1e6 "12'005", below 1e7
//   "1'234'567", else "%.2e "; the grouped forms have no space before the
//   unit and carry the sign in their leading group. Not a number (or an
//   infinite value): `errorText` alone. Never depends on the process locale.
std::string FormatIndicatorValue(double v, std::string_view unit, std::string_view errorText);

// Locale-free shortest text of a double ("0.25", "-1e-07"); "nan" and
// "inf"/"-inf" for those.
std::string NumberText(double v);

} // namespace tarvex
