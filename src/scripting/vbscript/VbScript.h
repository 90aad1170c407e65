#pragma once
// A VBScript interpreter: the whole text is compiled into a tree whose names
// are resolved to slots (globals, a procedure's locals, constants, built-ins)
// before anything runs, then the tree is evaluated. The interpreter belongs to
// no thread: it runs on whichever thread calls Run, and Interrupt may come from
// any other. Nothing here knows the recording: the one object a script sees,
// "Host", is handed in from outside.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scripting/vbscript/VbValue.h"

namespace tarvex::vbs {

// An error with VBScript's own number and text; line and column from 0.
struct VbError {
    int32_t number = 0;
    std::string description;
    std::string source; // "VBScript compilation error", "VBScript runtime error" or Err.Raise's
    int32_t line = 0;
    int32_t column = 0;
};

extern const char* const kCompileSource;
extern const char* const kRuntimeSource;
// VBScript's text for an error number ("" when it has none).
const char* ErrorText(int32_t number);

// ---------------------------------------------------------------------------
// The compiled tree

enum class EK : uint8_t {
    Lit,       // v
    Name,      // not resolved yet: name, args, parens
    Global,    // a: slot
    Local,     // a: slot of the running procedure
    Index,     // obj (Global/Local) indexed by args
    Subscript, // the value of obj (a call) indexed by args: Split(s, ",")(1)
    Call,      // a: procedure, args
    Builtin,   // a: built-in, args
    Member,    // obj.name(args); a: member id
    Unary,     // op, args[0]
    Binary,    // op, args[0], args[1]
    Paren,     // (args[0]): passed by value
    ErrObj,    // the Err object
    Undefined, // a name Option Explicit does not know: error 500 when used
    Unknown,   // a call of a name nothing defines: error 13
    Refused,   // a function analyzer scripts may not call
};

enum class Op : uint8_t {
    Neg, Not, Plus,
    Pow, Mul, Div, IntDiv, Mod, Add, Sub, Cat,
    Eq, Ne, Lt, Gt, Le, Ge, Is,
    And, Or, Xor, Eqv, Imp,
};

struct Expr;
using ExprP = std::unique_ptr<Expr>;

struct Expr {
    EK k = EK::Lit;
    Op op = Op::Add;
    bool parens = false; // a call written with an argument list in parentheses
    int32_t a = 0;
    int32_t height = 1; // of the tree below, bounded so that evaluating it cannot exhaust the stack
    int32_t line = 0, column = 0;
    Value v;
    ExprP obj;
    std::vector<ExprP> args;
    std::string name; // as written
};

enum class SK : uint8_t {
    Assign, Set, Call, If, Select, For, ForEach, Do, While, Exit, Dim, ReDim, Erase, OnError, Nop
};
enum class ExitKind : uint8_t { Do, For, Sub, Function };
enum class DoKind : uint8_t { None, PreWhile, PreUntil, PostWhile, PostUntil };

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;
using Block = std::vector<StmtP>;

struct Stmt {
    SK k = SK::Nop;
    int32_t line = 0, column = 0;
    int32_t mode = 0; // Do: DoKind; Exit: ExitKind; OnError: 1 Resume Next; ReDim: 1 Preserve; If: 1 with Else;
                      // Assign: 1 for s = s & x that may append in place
    ExprP target, value, to, step; // Assign/Set/For/ForEach/Select(value)/While, Do(value: condition)
    std::vector<ExprP> exprs;      // If: conditions; Dim/ReDim/Erase: the variables (args: dimensions)
    std::vector<Block> blocks;     // If: one per condition, then Else; Select: one per Case, then Case Else
    std::vector<std::vector<ExprP>> cases;
    Block body;                    // loops
};

struct Proc {
    std::string name;
    bool function = false;
    int32_t line = 0, column = 0;
    std::vector<std::string> params;
    std::vector<bool> byRef;
    std::vector<std::string> locals; // params first; a Function's own name last
    int32_t result = -1;             // a Function's result slot
    Block body;
};

struct Program {
    Block main;
    std::vector<Proc> procs;
    std::vector<std::string> globals; // slot 0 is "Host"
    bool optionExplicit = false;
};

// Compiles the whole text; false with `error` (a compilation error) when it
// is malformed.
bool Compile(const std::string& utf8, Program& program, VbError& error);

// ---------------------------------------------------------------------------
// Objects and the interpreter

class Interp;

// Member ids known at compile time; other names reach objects as kNoMember.
enum Member : int32_t {
    kNoMember = -1,
    kDataType, kChannels, kFrequency, kNumberOfSamples, kGetChannelName, kHasChannelInversion, kValueAt,
    kValuesAt, kReportOut, kSetMarker, kSynchBy, kConfigure, kCreateConfigure, kGetFullScale,
    kAddItem, kGetValue,
    kNumber, kDescription, kSource, kClear, kRaise, kHelpFile, kHelpContext,
    kMemberCount
};
int32_t MemberId(const std::string& lowerName);

// Built-in functions and constants by lower-case name.
bool FindBuiltin(const std::string& lowerName, int32_t& id);
bool FindConstant(const std::string& lowerName, Value& value);
bool IsRefusedName(const std::string& lowerName);

// Text conversions between the script's UTF-16 and the program's UTF-8.
std::u16string FromUtf8(const std::string& s);
std::string ToUtf8(const std::u16string& s);

class Object : public Box {
public:
    // A member read or called with `args`; `put` when assigned `*put`.
    virtual Value Invoke(Interp& in, int32_t member, const std::string& name, Value* args, size_t count,
                         const Value* put) = 0;
    virtual std::u16string TypeName() const { return u"Object"; }
};

// Thrown to end a run that was interrupted.
struct Interrupted {};

class Interp {
public:
    static constexpr int32_t kMaxDepth = 1000;              // nested procedure calls
    static constexpr size_t kMaxStringLength = 32u << 20;   // characters of one string
    static constexpr int64_t kMaxArrayElements = 16 << 20;  // all arrays of a run together

    // `host` may be null (then "Host" is Nothing); `abort`, when given, is
    // the flag Interrupt sets.
    Interp(const Program& program, Object* host, std::atomic<bool>* abort = nullptr);
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    enum class Result { Finished, Error, Aborted };
    Result Run(VbError& error);
    // Any thread: the running script stops at its next loop iteration or call.
    void Interrupt() { abort_->store(true, std::memory_order_relaxed); }
    bool InterruptRequested() const { return abort_->load(std::memory_order_relaxed); }

    // Raises a run-time error at the statement being run.
    [[noreturn]] void Raise(int32_t number, const std::string& detail = {});
    [[noreturn]] void RaiseCustom(int32_t number, std::string source, std::string description);

    // Conversions as VBScript makes them; each raises its own error.
    double ToDouble(const Value& v);
    int32_t ToLong(const Value& v); // banker's rounding, Overflow outside 32 bits
    int64_t ToWhole(const Value& v, bool& ok); // banker's rounding, no error: ok false when not a number
    bool ToBool(const Value& v);
    std::u16string ToStr(const Value& v);
    Value NewArray(int64_t count); // one dimension of Empty
    void CheckString(size_t length);

    // Evaluates one expression with no script running (a formula).
    Value Evaluate(const Expr& e);

private:
    friend struct Builtins;
    struct Frame;
    struct ErrState {
        int32_t number = 0;
        std::string description, source;
    };

    enum class Flow { Normal, ExitDo, ExitFor, ExitProc };
    enum class Cond { False, True, Error }; // Error: failed under Resume Next
    Flow ExecBlock(const Block& b);
    Flow Exec(const Stmt& s);
    Flow ExecFor(const Stmt& s);
    Flow ExecForEach(const Stmt& s);
    Flow ExecDo(const Stmt& s);
    Flow ExecSelect(const Stmt& s);
    Cond Condition(const Expr& e);
    void NoteError(); // the error's position: the statement being run

    Value Eval(const Expr& e);
    Value& Var(const Expr& e); // Global or Local
    Value* Address(const Expr& e, std::vector<Value>& holds);
    Value& Element(Value& array, const std::vector<ExprP>& indices, bool forWrite);
    Value CallProc(const Proc& p, const std::vector<ExprP>& args);
    Value CallBuiltin(const Expr& e);
    Value CallMember(const Expr& e, const Value* put);
    [[noreturn]] void Refuse(const Expr& e);
    struct Thrown {};
    Value ErrMember(const Expr& e, const Value* put);
    void Assign(const Expr& target, Value v, bool isSet);
    void DimVar(const Expr& e, bool redim, bool preserve);
    void CheckAbort() {
        if (abort_->load(std::memory_order_relaxed)) throw Interrupted{};
    }
    void Clone(Value& array); // makes the array's box its own before a write

    // Operators.
    Value Unary(Op op, const Value& a);
    Value Binary(Op op, const Value& a, const Value& b, bool aLit, bool bLit);
    Value Arith(Op op, const Value& a, const Value& b);
    Value Compare(Op op, const Value& a, const Value& b, bool aLit, bool bLit);
    Value Logic(Op op, const Value& a, const Value& b);

    const Program& prog_;
    std::vector<Value> globals_;
    Frame* frame_ = nullptr;
    const Stmt* stmt_ = nullptr; // the statement being run, for error positions
    int32_t errLine_ = 0, errColumn_ = 0;
    int32_t depth_ = 0;
    const char* stackBase_ = nullptr;
    ErrState err_;
    Value errObject_;
    int64_t arrayElements_ = 0;
    uint32_t rnd_ = 0x50000;
    double lastRnd_ = 0;
    std::atomic<bool> ownAbort_{false};
    std::atomic<bool>* abort_;

public:
    void CountElements(int64_t delta);
    friend struct ArrayBudget;
};

} // namespace tarvex::vbs
