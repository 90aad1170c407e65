// The VBScript language as scripts see it: each case a script and what it
// writes (P writes a value and "|"), or the error it ends with.
#include <gtest/gtest.h>

#include "ScriptTestSupport.h"
#include "scripting/vbscript/VbEngine.h"
#include "scripting/vbscript/VbScript.h"

namespace tarvex::test {
namespace {

// Runs `text` over an empty recording on this thread: the report, then
// "#source number line:column description" for an error (from 1, as VBScript
// tools count).
std::string RunVb(const std::string& text) {
    // Locals are destroyed in reverse order, so the interpreter and the host object go first, and
    // the model, recording, abort flag and sink they were built on go last. Keep new objects in
    // that order.
    RecordingSink sink;
    // Nothing sets this flag, so a script run here ends only by finishing or by an error of its
    // own. An endless loop in a case relies on the engine's limits to stop it.
    std::atomic<bool> abort{false};
    ScriptRecording rec;
    HostModel model(rec, sink, abort);
    vbs::Program program;
    vbs::VbError e;
    // The & operator turns any value into text, so P takes numbers, Booleans and Null alike; P 4
    // writes "4|" and a Null would leave only the "|".
    const std::string prelude = "Sub P(x)\nHost.ReportOut x & \"|\"\nEnd Sub\n";
    auto where = [&](const vbs::VbError& err, int lineShift) {
        return "#" + err.source + " " + std::to_string(err.number) + " " + std::to_string(err.line + 1 - lineShift) +
               ":" + std::to_string(err.column + 1) + " " + err.description;
    };
    // P is put after the script, not before it, so the script's own line numbers stay as written;
    // a procedure may be called before its definition. The newline keeps P apart from a last line
    // that ends in a comment. A compile error returns before anything has run, so no report text
    // comes with it.
    if (!vbs::Compile(text + "\n" + prelude, program, e)) return where(e, 0);
    vbs::Value host = MakeVbHostObject(model);
    // The cast relies on the value holding an object, as the host value does. The value is a local
    // that lives until after the interpreter, so the pointer stays good for the whole run.
    vbs::Interp interp(program, static_cast<vbs::Object*>(host.p));
    const vbs::Interp::Result r = interp.Run(e);
    // What the script wrote before it failed is kept in front of the error, so a case can show how
    // far it came: "32767|#VBScript runtime error 6 2:1 Overflow" means the first line worked and
    // the second did not.
    if (r == vbs::Interp::Result::Error) return sink.report + where(e, 0);
    return sink.report;
}

// The output is compared as a whole, so it must hold each "|" that P writes and, for a failing
// script, the exact position and description.
struct Case {
    const char* script;
    const char* output;
};

// Every case gets an engine of its own from RunVb, so variables, constants and Err never carry
// over to the next. EXPECT_EQ lets the remaining cases run after a mismatch, and the script is
// printed to tell which one it was.
void RunCases(const Case* cases, size_t n) {
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(RunVb(cases[k].script), cases[k].output) << cases[k].script;
}

// The first case fixes the grouping: the minus binds before the power, (-2)^2 = 4, and powers
// group from the left, (2^3)^2 = 64. Results widen only when they must: two Bytes adding to 3 stay
// a Byte, while 200 + 100 = 300 becomes an Integer.
TEST(VbLanguage, OperatorsPrecedenceAndWidening) {
    // Some expected values hang on small differences. &HFFFF fits 16 bits and reads as the Integer
    // -1, but a trailing & makes it the Long 65535. A number equals a numeric string when one of
    // them is a literal (5 = "5"), yet not when both are in variables. Null And False is False,
    // since the other operand cannot change that, whereas Null And True stays Null.
    const Case cases[] = {
        {"P -2^2: P 2^3^2: P 2+3*4: P (2+3)*4: P 7\\2: P 7 Mod 3: P -7 Mod 3", "4|64|14|20|3|1|-1|"},
        {"P 7.5\\2: P 8.5\\2: P 6.5 Mod 4: P 5/2: P 1/4", "4|4|2|2.5|0.25|"},       // \ and Mod round first
        {"P \"10\"+5: P \"10\"+\"5\": P \"10\"&5: P 1 & 2 + 3: P TypeName(\"10\"+5)", "15|105|105|15|Double|"},
        {"P TypeName(32767): P TypeName(32768): P TypeName(&HFFFF): P &HFFFF: P &H10000: P &O17: P &HFFFF&",
         "Integer|Long|Integer|-1|65536|15|65535|"},
        {"P TypeName(32767+1): P TypeName(2147483647+1): P 2147483647+1: P TypeName(CInt(1)*CInt(2))",
         "Long|Double|2147483648|Integer|"},
        {"P TypeName(CByte(200)+CByte(100)): P CByte(200)+CByte(100): P TypeName(CByte(1)+CByte(2))",
         "Integer|300|Byte|"},
        {"P .5 + 1: P 2.5E-1", "1.5|0.25|"},
        {"P 1.5E3: P 1E-5: P 1E15: P 123456789012345: P 1/3: P 0.0001: P -0.5: P 1e308*10",
         "1500|1E-05|1E+15|123456789012345|0.333333333333333|0.0001|-0.5|#VBScript runtime error 6 1:70 Overflow"},
        {"P True And False: P True Or False: P Not True: P 12 And 10: P 12 Or 3: P 5 Xor 1: P True Eqv False: P False Imp True",
         "False|True|False|8|15|4|False|True|"},
        {"P Not 0: P TypeName(Not 0): P Null And False: P IsNull(Null And True): P Null Or True: P IsNull(Null + 1)",
         "-1|Integer|False|True|True|True|"},
        {"P \"a\" & Null: P IsNull(Null & Null): P 1 < 2: P \"b\" > \"a\": P \"B\" < \"a\": P 5 = \"5\": P \"5\" = 5",
         "a|True|True|True|True|True|True|"},
        {"Dim a, b: a = 5: b = \"5\": P a = b: P a < b: P Empty = 0: P Empty = \"\": P IsNull(Null = Null)",
         "False|True|True|True|True|"},
        {"x = 1: f = (x = 1) Or Crash(): P f", "#VBScript runtime error 13 1:8 Type mismatch: 'Crash'"}, // no short cut
        {"Set o = Nothing: P o Is Nothing: Set h = Host: P h Is Host: P h Is Nothing", "True|True|False|"},
    };
    RunCases(cases, std::size(cases));
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4, and FormatNumber(1234.5, 0) gives
// 1,234. Range is checked after rounding, so CInt(32767.4) fits and CInt(32767.5), rounded to
// 32768, overflows. Int goes down to -3 for -2.5 where Fix cuts to -2.
TEST(VbLanguage, ConversionsRoundingAndNumberText) {
    // Hex uses the width of the value's type: -1 fits 16 bits and gives FFFF, -32769 needs 32 and
    // gives FFFF7FFF. 8204 is the array flag 8192 plus 12 for Variant. The Rnd case names no
    // numbers: Rnd(-1) followed by Randomize 1 restarts the same sequence, so a and b must match,
    // and Rnd(0) repeats the last number drawn.
    const Case cases[] = {
        {"P CInt(2.5): P CInt(3.5): P CInt(-2.5): P CLng(1234.5): P Round(2.5): P Round(3.5): P Round(2.567, 2)",
         "2|4|-2|1234|2|4|2.57|"},
        {"P Int(-2.5): P Fix(-2.5): P Int(2.5): P Fix(2.7): P TypeName(Int(5)): P Abs(-3): P Sgn(-7): P Sgn(0)",
         "-3|-2|2|2|Integer|3|-1|0|"},
        {"P CInt(32767.4)\nP CInt(32767.5)", "32767|#VBScript runtime error 6 2:1 Overflow"},
        {"P CLng(\"2147483648\")", "#VBScript runtime error 6 1:1 Overflow"},
        {"P CByte(-1)", "#VBScript runtime error 6 1:1 Overflow"},
        {"P CStr(True): P CStr(False): P CBool(\"true\"): P CBool(0): P CDbl(\"1.5e2\"): P CStr(1/8): P CStr(-0)",
         "True|False|True|False|150|0.125|0|"},
        {"P Hex(255): P Hex(-1): P Hex(-32769): P Hex(2.5): P Hex(3.5): P Oct(8): P Oct(-1)",
         "FF|FFFF|FFFF7FFF|2|4|10|177777|"},
        {"P FormatNumber(1234.5678): P FormatNumber(1234.5, 0): P FormatNumber(-0.5, 1, 0): P FormatNumber(12, 2, , , 0)",
         "1,234.57|1,234|-.5|12.00|"},
        {"P IsNumeric(\"12\"): P IsNumeric(\"1e3\"): P IsNumeric(\"abc\"): P IsNumeric(\"\"): P IsNumeric(Empty)",
         "True|True|False|False|True|"},
        {"P \"abc\" + 1", "#VBScript runtime error 13 1:1 Type mismatch"},
        {"P VarType(1): P VarType(70000): P VarType(1.5): P VarType(\"\"): P VarType(Null): P VarType(Array())",
         "2|3|5|8|1|8204|"},
        {"P TypeName(Empty): P TypeName(Null): P TypeName(Nothing): P TypeName(Host): P TypeName(Array(1))",
         "Empty|Null|Nothing|Host|Variant()|"},
        {"P Sqr(16): P Exp(0): P Log(1): P Atn(1)*4: P Sin(0): P Cos(0): P Tan(0)", "4|1|0|3.14159265358979|0|1|0|"},
        {"P Sqr(-1)", "#VBScript runtime error 5 1:1 Invalid procedure call or argument"},
        {"x = Rnd(-1): Randomize 1: a = Rnd: x = Rnd(-1): Randomize 1: b = Rnd: P a = b: P a >= 0 And a < 1: P Rnd(0) = b", "True|True|True|"},
    };
    RunCases(cases, std::size(cases));
}

// Positions count from 1 and from the start of the whole string, even with a start argument:
// InStr(4, "abcabc", "c") is 6. Mid beyond the end gives an empty string, but Mid at 0 is error 5.
// Null passes through Len, Left, UCase and InStr, while Replace refuses it with error 94.
TEST(VbLanguage, StringFunctions) {
    // Replace with a start returns only the text from there on: from 3, "a-b-c" is "b-c" and
    // becomes "bc". Split with a limit of 2 leaves the rest unsplit in the last element, "b,c",
    // and Split of an empty string gives an array without elements, whose UBound is -1.
    const Case cases[] = {
        {"s = \"Hello World\": P Len(s): P Left(s, 3): P Right(s, 5): P Mid(s, 7): P Mid(s, 2, 3): P Mid(s, 20)",
         "11|Hel|World|World|ell||"},
        {"P InStr(\"abcabc\", \"c\"): P InStr(4, \"abcabc\", \"c\"): P InStr(\"abc\", \"\"): P InStr(1, \"ABC\", \"b\", 1): P InStrRev(\"abcabc\", \"b\")",
         "3|6|1|2|5|"},
        {"P Replace(\"a-b-c\", \"-\", \"+\"): P Replace(\"a-b-c\", \"-\", \"\", 3): P Replace(\"aAa\", \"a\", \"x\", 1, -1, 1): P Replace(\"aaa\", \"a\", \"b\", 1, 2)",
         "a+b+c|bc|xxx|bba|"},
        {"P UCase(\"abč\"): P LCase(\"ÄBC\"): P \"[\" & Trim(\"  x  \") & \"]\": P \"[\" & LTrim(\" x \") & \"]\": P \"[\" & RTrim(\" x \") & \"]\"",
         "ABČ|äbc|[x]|[x ]|[ x]|"},
        {"P Space(3) & \"|\": P String(3, \"ab\"): P String(2, 65): P Chr(65): P Asc(\"a\"): P AscW(\"€\"): P ChrW(8364): P Chr(128)",
         "   ||aaa|AA|A|97|8364|€|€|"},
        {"a = Split(\"a,b,,c\", \",\"): P UBound(a): P a(3): P Join(a, \";\"): P UBound(Split(\"\")): P Join(Split(\"a b\"))",
         "3|c|a;b;;c|-1|a b|"},
        {"P Split(\"a,b,c\", \",\")(1): P Array(1, Array(2, 3))(1)(0): P UBound(Split(\"x y\")(0))",
         "b|2|#VBScript runtime error 13 1:58 Type mismatch"},
        {"a = Split(\"a,b,c\", \",\", 2): P UBound(a): P a(1): P Join(Filter(Array(\"ab\", \"cd\", \"xb\"), \"b\"), \",\"): P Join(Filter(Array(\"ab\", \"cd\"), \"b\", False))",
         "1|b,c|ab,xb|cd|"},
        {"P StrComp(\"a\", \"b\"): P StrComp(\"b\", \"a\"): P StrComp(\"A\", \"a\", 1): P IsNull(StrComp(Null, \"a\")): P StrReverse(\"abc\")",
         "-1|1|0|True|cba|"},
        {"P IsNull(Len(Null)): P IsNull(Left(Null, 1)): P IsNull(UCase(Null)): P IsNull(InStr(\"a\", Null))",
         "True|True|True|True|"},
        {"P Replace(Null, \"a\", \"b\")", "#VBScript runtime error 94 1:1 Invalid use of Null"},
        {"P Mid(\"abc\", 0)", "#VBScript runtime error 5 1:1 Invalid procedure call or argument"},
        {"P \"say \"\"hi\"\"\": P \"a\" & vbTab & \"b\" = \"a\" & Chr(9) & \"b\": P Len(vbCrLf): P vbNewLine = vbCr & vbLf: P vbTrue: P vbTextCompare",
         "say \"hi\"|True|2|True|-1|1|"},
    };
    RunCases(cases, std::size(cases));
}

// A For loop that runs out leaves its variable one step past the end, 4 after 1 To 3, while Exit
// For leaves it where it was. An array bound is the last index, so Dim a(2) has three elements.
TEST(VbLanguage, StatementsLoopsAndArrays) {
    // ReDim works on dynamic arrays only: one declared with a size gives error 10. Without
    // Preserve it empties the elements; with Preserve only the last dimension may change, so going
    // from q(1, 1) to q(2, 1) is error 9. Assigning an array copies it, so b(0) = 9 leaves a(0) at
    // 1.
    const Case cases[] = {
        {"x = 5\nIf x > 3 Then\n P \"big\"\nElseIf x > 1 Then\n P \"mid\"\nElse\n P \"small\"\nEnd If\n"
         "If x = 1 Then P \"one\" Else P \"other\": P \"same line\"",
         "big|other|same line|"},
        {"For Each v In Array(1, 5, 7, \"x\")\nSelect Case v\nCase \"x\": P \"ex\"\nCase 1, 2: P \"low\"\nCase 5: P \"five\"\nCase Else: P \"else\"\nEnd Select\nNext",
         "low|five|else|ex|"},
        {"For i = 1 To 3: P i: Next: P i: For i = 3 To 1 Step -1: P i: Next: For i = 1 To 2 Step 0.5: P i: Next: P TypeName(i)",
         "1|2|3|4|3|2|1|1|1.5|2|Double|"},
        {"n = 3: For i = 1 To n: n = 10: P i: Next", "1|2|3|"}, // the bounds are read once
        {"For i = 1 To 10\nIf i = 3 Then Exit For\nNext\nP i", "3|"},
        {"i = 0\nDo While i < 3\ni = i + 1\nLoop\nP i\nDo\ni = i - 1\nLoop Until i <= 0\nP i\nDo Until i = 2: i = i + 1: Loop: P i\n"
         "Do: i = i + 1: If i = 5 Then Exit Do\nLoop While True\nP i\nWhile i < 7: i = i + 1: Wend: P i",
         "3|0|2|5|7|"},
        {"Dim a(2), m(1, 2)\na(0) = \"x\": m(1, 2) = 7: P UBound(a): P UBound(m, 2): P m(1, 2): P IsEmpty(m(0, 0))\n"
         "ReDim b(1): b(1) = 4: ReDim Preserve b(3): P b(1): P UBound(b): ReDim b(2): P IsEmpty(b(1))",
         "2|2|7|True|4|3|True|"},
        {"a = \"x\": b = a: a = a & \"y\": c = a: a = a & 1: a = a & Null: P b: P c: P a", "x|xy|xy1|"}, // copies stay
        {"Dim a: a = Array(1, 2): b = a: b(0) = 9: P a(0): P b(0): Erase b: P UBound(b) ", "1|9|#VBScript runtime error 9 1:67 Subscript out of range"},
        {"Dim a(1): a(2) = 1", "#VBScript runtime error 9 1:11 Subscript out of range"},
        {"Dim a(1)\nReDim a(3)", "#VBScript runtime error 10 2:1 This array is fixed or temporarily locked"},
        {"Dim m(1, 1)\nReDim Preserve q(1, 1): ReDim Preserve q(2, 1)", "#VBScript runtime error 9 2:25 Subscript out of range"},
        {"Private Const A = &H10: Public Const B = \"b\"\nSub S(): Const L = 1.5: P L + A: End Sub\nS: P B", "17.5|b|"},
        {"Const K = 3, S = \"s\", N = -2\nP K * 2: P S: P N\nK = 4", "6|s|-2|#VBScript runtime error 501 3:1 Illegal assignment: 'K'"},
        {"x = 1 ' comment\nRem another\ny = 2 + _\n   3\nP x + y", "6|"},
        {"P Double(4)\nFunction Double(v)\nDouble = v * 2\nEnd Function", "8|"}, // called before its definition
        {"Function F(n)\nIf n <= 1 Then\nF = 1\nElse\nF = n * F(n - 1)\nEnd If\nEnd Function\nP F(10)", "3628800|"},
        {"Sub S(): P \"in\": Exit Sub: P \"never\": End Sub\nS\nCall S\nCall S()", "in|in|in|"},
    };
    RunCases(cases, std::size(cases));
}

// Parameters are ByRef unless marked ByVal. Parentheses around an argument make it an expression,
// and the procedure then changes a temporary: from a = 3, Inc (a) still leaves 3, whereas Call
// Inc(a) has only the call's own parentheses and does change a.
TEST(VbLanguage, ByRefAndByVal) {
    const Case cases[] = {
        {"Sub Inc(x): x = x + 1: End Sub\nSub IncV(ByVal x): x = x + 1: End Sub\n"
         "a = 1: Inc a: P a: IncV a: P a: Call Inc(a): P a: Inc (a): P a",
         "2|2|3|3|"},
        {"Function F(x): x = 10: F = 0: End Function\na = 1: b = F((a)): P a: b = F(a): P a", "1|10|"},
        {"Sub Inc(x): x = x + 1: End Sub\nDim arr(2): arr(1) = 5: Inc arr(1): P arr(1)", "6|"}, // elements ByRef
        {"Sub Grow(x): ReDim q(5): End Sub\nDim q(): ReDim q(2): Sub Touch(e): ReDim q(9): End Sub\nTouch q(1)",
         "#VBScript runtime error 10 2:36 This array is fixed or temporarily locked"}, // no dangling element
        {"Sub T(ByRef a, ByVal b): a = a & \"!\": b = b & \"!\": End Sub\nx = \"x\": y = \"y\": T x, y: P x: P y", "x!|y|"},
        {"Sub S(a, b): End Sub\nS(1, 2)", "#VBScript compilation error 1044 2:1 Cannot use parentheses when calling a Sub"},
        {"Sub S(a): End Sub\nS 1, 2", "#VBScript runtime error 450 2:1 Wrong number of arguments or invalid property assignment: 'S'"},
    };
    RunCases(cases, std::size(cases));
}

// Resume Next goes on with the statement after the failed one, and for a failed If or Do While
// condition that is the first statement of the body, hence "body" and "loop". An error in a Sub
// without a handler of its own leaves the Sub, and the caller goes on after the call, so "not
// here" is not written.
TEST(VbLanguage, ErrorHandlingFlows) {
    // Err outlives the Sub that set it, and On Error GoTo 0 clears it as Err.Clear does.
    // vbObjectError is -2147221504, so adding 7 gives the -2147221497 expected here.
    const Case cases[] = {
        {"On Error Resume Next\nx = 1 / 0\nP Err.Number: P Err.Description: P Err.Source\nx = 2\nP Err.Number\nErr.Clear\nP Err.Number",
         "11|Division by zero|VBScript runtime error|11|0|"}, // a good statement keeps Err
        {"On Error Resume Next\nIf 1 / 0 Then P \"body\"\nDo While CInt(\"x\"): P \"loop\": Exit Do: Loop\nP Err.Number", "body|loop|13|"},
        {"On Error Resume Next\nErr.Raise 1000, \"mine\", \"custom text\"\nP Err.Number: P Err.Source: P Err.Description\nOn Error GoTo 0\nP Err.Number",
         "1000|mine|custom text|0|"},
        {"Sub Inner(): x = 1 / 0: P \"not here\": End Sub\nOn Error Resume Next\nInner\nP \"after\": P Err.Number", "after|11|"},
        {"Sub Inner(): On Error Resume Next: x = 1 / 0: P \"inner goes on\": End Sub\nInner: P Err.Number", "inner goes on|11|"},
        {"On Error Resume Next\nx = 1 / 0\nOn Error GoTo 0\nP \"ok\"\ny = 1 / 0\nP \"never\"", "ok|#VBScript runtime error 11 5:1 Division by zero"},
        {"Err.Raise 5", "#VBScript runtime error 5 1:1 Invalid procedure call or argument"},
        {"Err.Raise vbObjectError + 7, \"MyLib\", \"went wrong\"", "#MyLib -2147221497 1:1 went wrong"},
        {"Sub Deep()\n  y = 2\n  z = Foo(1)\nEnd Sub\nDeep", "#VBScript runtime error 13 3:3 Type mismatch: 'Foo'"},
    };
    RunCases(cases, std::size(cases));
}

// Scripts that begin with P 1 expect no "1|", because one compile error keeps the whole script
// from running. The position is where the parser gave up: 2:10 is just past the end of "x = (1 +
// ", and an unterminated string is reported at its opening quote.
TEST(VbLanguage, CompileErrorsStopEverythingAndSayWhere) {
    const Case cases[] = {
        {"P 1\nx = (1 + \nP 2", "#VBScript compilation error 1023 2:10 Expected expression"},
        {"P 1\nIf x Then\nP 2\nEnd Sub", "#VBScript compilation error 1012 4:5 Expected 'If'"},
        {"Select Case 3\nCase 1 To 5: P 1\nEnd Select", "#VBScript compilation error 1025 2:8 Expected end of statement"},
        {"Select Case 3\nCase Is > 5: P 1\nEnd Select", "#VBScript compilation error 1023 2:6 Expected expression"},
        {"x = \"open", "#VBScript compilation error 1033 1:5 Unterminated string constant"},
        {"P 1 2", "#VBScript compilation error 1025 1:5 Expected end of statement"},
        {"x = 1 $ 2", "#VBScript compilation error 1032 1:7 Invalid character"},
        {"For i = 1 To 2\nP i\nLoop", "#VBScript compilation error 1020 3:1 Expected 'Next'"},
        {"Exit Do", "#VBScript compilation error 1039 1:1 Invalid 'exit' statement"},
        {"Dim a\nDim a", "#VBScript compilation error 1041 2:5 Name redefined"},
        {"Const C = x", "#VBScript compilation error 1045 1:11 Expected literal constant"},
        {"Then", "#VBScript compilation error 1024 1:1 Expected statement"},
        // Bytes that are no UTF-8 (stray continuation bytes) never join a number.
        {"x = 5\xb9\xb9\xb9\xb9\xb9\xb9\xb9\xb9\xb9\xb9\xb9\xb9", "#VBScript compilation error 1025 1:6 Expected end of statement"},
    };
    RunCases(cases, std::size(cases));
}

TEST(VbLanguage, OptionExplicitAndNamesAnyCase) {
    const Case cases[] = {
        {"Option Explicit\nDim abc\nABC = 2: P aBc", "2|"},
        {"Option Explicit\nDim a\na = 1\nb = 2", "#VBScript runtime error 500 4:1 Variable is undefined: 'b'"},
        {"Option Explicit\nSub S(): Dim q: q = 1: P q: End Sub\nS", "1|"},
        {"Sub S(): local1 = 5: End Sub\nSub T(): P IsEmpty(local1): End Sub\nS: T", "True|"}, // implicit variables of a Sub are its own
        {"g = 1: Sub S(): g = 2: End Sub\nS: P g", "2|"},
        {"HOST.REPORTOUT \"up\": host.reportout(\"low\")", "uplow"},
    };
    RunCases(cases, std::size(cases));
}

// Each entry is a whole one-statement script, so the refusal must point at 1:1.
TEST(VbLanguage, RefusedFunctionsSayWhy) {
    for (const char* name : {"MsgBox \"x\"", "x = InputBox(\"x\")", "Set o = CreateObject(\"x\")", "Set o = GetObject(\"x\")",
                             "Execute \"x = 1\"", "ExecuteGlobal \"x = 1\"", "x = Eval(\"1\")", "Set f = GetRef(\"S\")",
                             "WScript.Echo \"x\""}) {
        const std::string out = RunVb(name);
        // Two searches replace an exact comparison because the description holds more than the
        // standard text.
        EXPECT_NE(out.find("#VBScript runtime error 70 1:1 Permission denied"), std::string::npos) << out;
        EXPECT_NE(out.find("reach only Host"), std::string::npos) << out;
    }
}

// Each script must meet a limit of the engine and end as a numbered error, with the test process
// still alive. Both single large blocks and sums are covered: an array of 100000000 is refused
// outright, while 10000000 must be accepted so that the strings put into it are what runs out.
TEST(VbLanguage, HostileScriptsEndWithAnError) {
    // In the Space case each string of about 20 million characters is allowed by itself; only the
    // copies held together in a pass the limit. The ReDim Preserve loop grows by a million
    // elements a round until one is refused.
    const Case cases[] = {
        {"Function R(n): R = R(n + 1): End Function\nx = R(1)", "#VBScript runtime error 28 1:16 Out of stack space"},
        {"s = \"x\": Do: s = s & s: Loop", "#VBScript runtime error 14 1:14 Out of string space"},
        {"s = \"\": Do: s = s & \"0123456789abcdef\": Loop", "#VBScript runtime error 14 1:13 Out of string space"},
        {"ReDim a(100000000)", "#VBScript runtime error 7 1:1 Out of memory"},
        {"ReDim a(10000000): For i = 0 To 9999999: a(i) = \"s\" & i: Next", // many small strings
         "#VBScript runtime error 14 1:42 Out of string space"},
        {"s = Space(20000000): Dim a(10): For i = 0 To 10: a(i) = Left(s, 19999999): Next", "#VBScript runtime error 14 1:50 Out of string space"}, // all strings together
        {"Dim a(): For i = 1 To 100: ReDim Preserve a(i * 1000000): Next",
         "#VBScript runtime error 7 1:28 Out of memory"},
    };
    RunCases(cases, std::size(cases));
    // Nesting too deep for the parser.
    EXPECT_NE(RunVb("x = " + std::string(5000, '(') + "1" + std::string(5000, ')')).find("compilation error 28"),
              std::string::npos);
    // A chain of + has no brackets but still nests, since each sum is the left operand of the
    // next: 5000 terms make about 5000 levels. The depth limit must therefore hold for operators
    // as well as for parentheses.
    std::string chain = "x = 1";
    for (int k = 0; k < 5000; ++k) chain += " + 1";
    // Only the error number is checked, as the column at which the limit is met depends on how
    // deep the parser goes for each term.
    EXPECT_NE(RunVb(chain).find("compilation error 28"), std::string::npos);
}

} // namespace
} // namespace tarvex::test
