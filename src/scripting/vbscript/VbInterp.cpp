// The evaluator: statements, operators and conversions.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "scripting/vbscript/VbInternal.h"

namespace tarvex::vbs {

const char* const kCompileSource = "VBScript compilation error";
// Err.Source of the errors Raise reports, and the source Err.Raise falls back on when the script
// passes none.
const char* const kRuntimeSource = "VBScript runtime error";

// One running procedure, or the main code. Variables are reached through `refs`, not `locals`:
// refs[k] points at locals[k], or for an argument passed by reference at the caller's own variable
// or array element. `locals` must not be resized once `refs` is filled, or those pointers dangle.
struct Interp::Frame {
    std::vector<Value> locals;
    std::vector<Value*> refs;
    // On Error Resume Next, kept per frame: a called procedure starts with it off, and the
    // caller's setting holds again on return.
    bool resumeNext = false;
};

namespace {

// Checked in CallProc next to the depth limit, since one script call can use a varying amount of
// native stack depending on how deeply its expressions nest.
constexpr size_t kStackBudget = 2u << 20; // bytes of the thread's stack the calls may take

// The rank of a numeric type in widening order.
enum Rank { rByte = 1, rInteger = 2, rLong = 3, rDouble = 5 };

// Empty and Boolean calculate as Integer. Whatever is not listed, Date and String included,
// calculates as Double.
inline int RankOf(VT t) {
    switch (t) {
    case VT::Byte: return rByte;
    case VT::Empty:
    case VT::Boolean:
    case VT::Integer: return rInteger;
    case VT::Long: return rLong;
    default: return rDouble;
    }
}

// An integer result in the narrowest type at or above `rank` that holds it.
inline Value Narrow(int64_t r, int rank) {
    if (rank <= rByte && r >= 0 && r <= 255) return Value::Byte(int32_t(r));
    if (rank <= rInteger && r >= -32768 && r <= 32767) return Value::Int(int32_t(r));
    if (r >= INT32_MIN && r <= INT32_MAX) return Value::Long(int32_t(r));
    return Value::Dbl(double(r));
}

} // namespace

Interp::Interp(const Program& program, Object* host, std::atomic<bool>* abort)
    : prog_(program), abort_(abort ? abort : &ownAbort_) {
    globals_.resize(program.globals.size());
    // Slot 0 of the globals belongs to Host, so the program's table must reserve it.
    if (!globals_.empty()) globals_[0] = Value::Obj(host);
    errObject_ = Value();
}

// Each array holds a pointer to arrayElements_ and writes to it when it is destroyed, so the
// globals are emptied here, while that member is certain to be alive.
Interp::~Interp() {
    // Arrays count themselves off the budget as they go.
    globals_.clear();
}

// The limit is tested before the count changes, so a refused request leaves the budget as it was.
// A negative delta gives elements back and cannot fail.
void Interp::CountElements(int64_t delta) {
    if (delta > 0 && arrayElements_ + delta > kMaxArrayElements) Raise(7);
    arrayElements_ += delta;
}

// Tests a string about to be built against the limit for one string and the limit for all of them
// together. It reserves nothing, so call it with the final length just before building.
void Interp::CheckString(size_t length) {
    if (length > kMaxStringLength || tlsStringUnits + int64_t(length) > kMaxStringUnits) Raise(14);
}

// Fills Err, records the position and throws Thrown. The detail is appended in quotes, as in
// "text: 'name'"; Refuse depends on exactly that form.
[[noreturn]] void Interp::Raise(int32_t number, const std::string& detail) {
    std::string text = ErrorText(number);
    if (text.empty()) text = "Unknown runtime error";
    if (!detail.empty()) text += ": '" + detail + "'";
    RaiseCustom(number, kRuntimeSource, std::move(text));
}

// Err is filled before the throw, so whichever ExecBlock or Condition swallows the exception
// leaves the script a complete Err object to inspect.
[[noreturn]] void Interp::RaiseCustom(int32_t number, std::string source, std::string description) {
    err_.number = number;
    err_.source = std::move(source);
    err_.description = std::move(description);
    NoteError();
    throw Thrown{};
}

[[noreturn]] void Interp::Refuse(const Expr& e) {
    // The detail closes and reopens the quotes Raise puts around it. For a name X the message ends
    // in: 'X' is not available to analyzer scripts, which reach only Host: 'X'.
    Raise(70, e.name + "' is not available to analyzer scripts, which reach only Host: '" + e.name);
}

// Runs the main code in a frame without locals, as top-level variables are globals. Script errors
// come back in `error`, with the position NoteError stored when the error was raised. frame_ is
// cleared on each of these exits because it points at a local of this function.
Interp::Result Interp::Run(VbError& error) {
    Frame main;
    frame_ = &main;
    char probe = 0;
    // CallProc measures stack use as the distance from this local to one of its own.
    stackBase_ = &probe;
    depth_ = 0;
    try {
        ExecBlock(prog_.main);
    } catch (const Interrupted&) {
        frame_ = nullptr;
        return Result::Aborted;
    } catch (const StringSpaceExhausted&) {
        // Only where no statement runs (a formula).
        frame_ = nullptr;
        error.number = 14;
        error.description = ErrorText(14);
        error.source = kRuntimeSource;
        return Result::Error;
    } catch (const Thrown&) {
        frame_ = nullptr;
        error.number = err_.number;
        error.description = err_.description;
        error.source = err_.source;
        error.line = errLine_;
        error.column = errColumn_;
        return Result::Error;
    }
    frame_ = nullptr;
    return Result::Finished;
}

// Evaluates one expression outside the statement flow, inside a run or without one. The temporary
// frame has no locals, so the expression must not contain Local nodes. Script errors are not
// caught here: they leave as Thrown, and Restore puts the frame and stack base back on that path
// too.
Value Interp::Evaluate(const Expr& e) {
    Frame f;
    struct Restore {
        Interp& in;
        Frame* frame;
        const char* base;
        ~Restore() {
            in.frame_ = frame;
            in.stackBase_ = base;
        }
    } restore{*this, frame_, stackBase_};
    frame_ = &f;
    char probe = 0;
    if (!restore.frame) stackBase_ = &probe; // not inside a run: calls count from here
    return Eval(e);
}

// ---------------------------------------------------------------------------
// Statements

Interp::Flow Interp::ExecBlock(const Block& b) {
    for (size_t k = 0; k < b.size(); ++k) {
        // Two nested tries are needed: Raise(14) throws from inside a handler, and only an
        // enclosing try can catch that. This way running out of string space obeys On Error Resume
        // Next like other errors.
        try {
            try {
                const Flow f = Exec(*b[k]);
                if (f != Flow::Normal) return f;
            } catch (const StringSpaceExhausted&) {
                Raise(14);
            }
        } catch (const Thrown&) {
            // By now CallProc's Restore has unwound, so frame_ is again the frame this block
            // belongs to, even if the error arose several calls deeper.
            if (!frame_->resumeNext) throw;
        }
    }
    return Flow::Normal;
}

// Takes the position from the statement being executed. That is why the loops set stmt_ back to
// themselves after running a body: an error in their condition or step would otherwise be reported
// at the body's last statement.
void Interp::NoteError() {
    if (stmt_) {
        errLine_ = stmt_->line;
        errColumn_ = stmt_->column;
    }
}

Interp::Flow Interp::Exec(const Stmt& s) {
    stmt_ = &s;
    switch (s.k) {
    case SK::Assign: {
        // Mode 1 is an assignment of the form x = x & tail. Building a long string in a loop would
        // otherwise copy the whole text at each step.
        if (s.mode == 1) {
            // A string no other value shares grows in place.
            const Value tail = Eval(*s.value->args[1]);
            Value& var = Var(*s.target);
            // In x = x & x the tail shares the string, so the count is above one and the general
            // path below runs; a string is never appended to itself. Objects and arrays also go
            // there, so that the conversion raises the usual error.
            if (var.t == VT::String && var.p->refs == 1 && tail.t != VT::Object && tail.t != VT::Array) {
                auto* box = static_cast<StrBox*>(var.p);
                auto append = [&](const std::u16string& t) {
                    // The string's own characters are counted already.
                    if (box->s.size() + t.size() > kMaxStringLength ||
                        tlsStringUnits + int64_t(t.size()) > kMaxStringUnits)
                        Raise(14);
                    box->s += t;
                    tlsStringUnits += int64_t(t.size());
                };
                if (tail.t == VT::String)
                    append(tail.S());
                else if (tail.t != VT::Null)
                    append(ToStr(tail));
                return Flow::Normal;
            }
            Value r = Binary(Op::Cat, var, tail, false, false);
            Var(*s.target) = std::move(r);
            return Flow::Normal;
        }
        Value v = Eval(*s.value);
        const Expr& t = *s.target;
        // Shortcut for the common case. Objects must still go through Assign, which rejects them
        // without Set.
        if ((t.k == EK::Global || t.k == EK::Local) && v.t != VT::Object) {
            Var(t) = std::move(v);
            return Flow::Normal;
        }
        Assign(t, std::move(v), false);
        return Flow::Normal;
    }
    case SK::Set: {
        Value v = Eval(*s.value);
        Assign(*s.target, std::move(v), true);
        return Flow::Normal;
    }
    case SK::Call: {
        const Expr& t = *s.target;
        switch (t.k) {
        case EK::Call: CallProc(prog_.procs[size_t(t.a)], t.args); break;
        case EK::Builtin: CallBuiltin(t); break;
        case EK::Member: CallMember(t, nullptr); break;
        case EK::Refused: Refuse(t);
        case EK::Unknown: Raise(t.a, t.name);
        case EK::Undefined: Raise(500, t.name);
        // An expression used as a statement is evaluated for its effects and errors, and its value
        // is dropped.
        default: (void)Eval(t); break;
        }
        return Flow::Normal;
    }
    case SK::If: {
        for (size_t k = 0; k < s.exprs.size(); ++k) {
            // Cond::Error counts as true here: under On Error Resume Next an If whose condition
            // fails goes on into its first statement.
            if (Condition(*s.exprs[k]) != Cond::False) return ExecBlock(s.blocks[k]);
            stmt_ = &s;
        }
        // Mode 1 means there is an Else, stored as one extra block after those that pair with the
        // conditions.
        if (s.mode == 1) return ExecBlock(s.blocks.back());
        return Flow::Normal;
    }
    case SK::Select: return ExecSelect(s);
    case SK::For: return ExecFor(s);
    case SK::ForEach: return ExecForEach(s);
    case SK::Do: return ExecDo(s);
    case SK::While: {
        while (true) {
            // Checked once per turn, so that a loop with an empty body still reaches the abort
            // check.
            CheckAbort();
            stmt_ = &s;
            if (Condition(*s.value) == Cond::False) break;
            const Flow f = ExecBlock(s.body);
            // While has no Exit of its own; an Exit Do or Exit For in its body leaves the
            // enclosing loop of that kind.
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }
    case SK::Exit:
        switch (ExitKind(s.mode)) {
        case ExitKind::Do: return Flow::ExitDo;
        case ExitKind::For: return Flow::ExitFor;
        default: return Flow::ExitProc;
        }
    case SK::Dim:
        // Only names with parentheses do work at run time. Running such a Dim again replaces the
        // array with a fresh one.
        for (const ExprP& e : s.exprs)
            if (e->parens) DimVar(*e, false, false);
        return Flow::Normal;
    case SK::ReDim:
        for (const ExprP& e : s.exprs) DimVar(*e, true, s.mode == 1);
        return Flow::Normal;
    case SK::Erase: {
        Value& v = Var(*s.exprs[0]);
        if (v.t != VT::Array) Raise(13);
        auto* a = static_cast<ArrBox*>(v.p);
        // A locked array has an element passed by reference to a procedure still running, which
        // must keep its address.
        if (a->locks) Raise(10);
        // A fixed array keeps its bounds and has its elements set to Empty. Clone comes first so
        // that other values sharing the array keep their contents, and `a` is fetched again
        // because Clone may have put a new array in `v`. A dynamic array is replaced by one
        // without dimensions, where an index raises error 9 until ReDim.
        if (a->fixed) {
            Clone(v);
            a = static_cast<ArrBox*>(v.p);
            for (Value& x : a->v) x = Value();
        } else {
            auto* fresh = new ArrBox;
            fresh->budget = &arrayElements_;
            v = Value::Arr(fresh);
        }
        return Flow::Normal;
    }
    case SK::OnError:
        // Both forms of On Error clear Err, not just the one that turns resuming on.
        frame_->resumeNext = s.mode == 1;
        err_ = ErrState();
        return Flow::Normal;
    case SK::Nop: return Flow::Normal;
    }
    return Flow::Normal;
}

// Evaluates a condition with three outcomes. Null counts as False. A failure becomes Cond::Error
// only under On Error Resume Next, and the callers treat it as "carry on into the body"; otherwise
// the error propagates.
Interp::Cond Interp::Condition(const Expr& e) {
    try {
        Value v = Eval(e);
        if (v.t == VT::Boolean) return v.i ? Cond::True : Cond::False;
        if (v.t == VT::Null) return Cond::False;
        return ToBool(v) ? Cond::True : Cond::False;
    } catch (const StringSpaceExhausted&) {
        if (!frame_->resumeNext) Raise(14);
        // Raised and caught on the spot: the point is that Raise fills Err and the error position
        // before the script goes on.
        try {
            Raise(14);
        } catch (const Thrown&) {
        }
        return Cond::Error;
    } catch (const Thrown&) {
        if (!frame_->resumeNext) throw;
        return Cond::Error;
    }
}

// One loop serves the five forms: test before or after the body, While or Until, or no test at
// all.
Interp::Flow Interp::ExecDo(const Stmt& s) {
    const DoKind kind = DoKind(s.mode);
    while (true) {
        CheckAbort();
        if (kind == DoKind::PreWhile || kind == DoKind::PreUntil) {
            stmt_ = &s;
            const Cond c = Condition(*s.value);
            // Leaves when the outcome differs from what the loop needs to go on. While with False:
            // false != true, so it ends. Until with True: true != false, so it ends. An error ends
            // neither form.
            if (c != Cond::Error && (c == Cond::True) != (kind == DoKind::PreWhile)) break;
        }
        const Flow f = ExecBlock(s.body);
        if (f == Flow::ExitDo) break;
        if (f != Flow::Normal) return f;
        if (kind == DoKind::PostWhile || kind == DoKind::PostUntil) {
            stmt_ = &s;
            const Cond c = Condition(*s.value);
            if (c != Cond::Error && (c == Cond::True) != (kind == DoKind::PostWhile)) break;
        }
    }
    return Flow::Normal;
}

// The tested value is computed once. Case expressions are evaluated in order up to the first
// match, and those after it not at all. Null equals nothing, so it falls through to Case Else.
Interp::Flow Interp::ExecSelect(const Stmt& s) {
    const Value v = Eval(*s.value);
    for (size_t k = 0; k < s.cases.size(); ++k) {
        for (const ExprP& e : s.cases[k]) {
            const Value c = Eval(*e);
            // Compare treats literals differently from variables, so it is told which side was
            // written in the script. A variable holding 5 matches Case "5", because a literal
            // string is compared as text.
            const Value r = Compare(Op::Eq, v, c, s.value->k == EK::Lit, e->k == EK::Lit);
            if (r.t == VT::Boolean && r.i) return ExecBlock(s.blocks[k]);
        }
        stmt_ = &s;
    }
    if (s.mode == 1) return ExecBlock(s.blocks.back());
    return Flow::Normal;
}

// Start, end and step are evaluated once, before the first turn; the body can move the counter but
// not the limits. If the start is already past the end, the body never runs and the counter is
// left at the start value.
Interp::Flow Interp::ExecFor(const Stmt& s) {
    const Value from = Eval(*s.value);
    const Value to = Eval(*s.to);
    const Value step = s.step ? Eval(*s.step) : Value::Int(1);
    for (const Value* v : {&from, &to, &step}) {
        if (v->t == VT::Null) Raise(94);
        if (v->t == VT::Object || v->t == VT::Array) Raise(13);
    }
    const Expr& target = *s.target;
    if (target.k == EK::Undefined) Raise(500, target.name);
    bool integral = true;
    // The counter takes the widest type of the three values, but at least Integer. For i = 1 To 10
    // counts in Integer, For i = 1 To 100000 in Long from the first turn on.
    int rank = rInteger;
    for (const Value* v : {&from, &to, &step}) {
        if (!(v->IsIntegral() || v->t == VT::Empty)) integral = false;
        rank = std::max(rank, RankOf(v->t));
    }
    if (integral) {
        int64_t i = from.t == VT::Empty ? 0 : from.i;
        const int64_t end = to.t == VT::Empty ? 0 : to.i;
        const int64_t st = step.t == VT::Empty ? 0 : step.i;
        // A step of 0 counts as upward, so the loop repeats until the body leaves it or changes
        // the counter.
        while (st >= 0 ? i <= end : i >= end) {
            {
                Value& var = Var(target);
                if (rank <= rInteger && i >= -32768 && i <= 32767) {
                    // The counter is written in place for speed. A string, array or object it held
                    // must be released first, as changing the type alone would leave that value's
                    // reference behind.
                    if (var.p) var = Value();
                    var.t = VT::Integer;
                    var.i = int32_t(i);
                } else if (i >= INT32_MIN && i <= INT32_MAX) {
                    if (var.p) var = Value();
                    var.t = VT::Long;
                    var.i = int32_t(i);
                } else {
                    var = Value::Dbl(double(i));
                }
            }
            CheckAbort();
            const Flow f = ExecBlock(s.body);
            if (f == Flow::ExitFor) break;
            if (f != Flow::Normal) return f;
            stmt_ = &s;
            const Value& cur = Var(target);
            if (cur.t == VT::Integer || cur.t == VT::Long || cur.t == VT::Byte) {
                i = cur.i;
            } else {
                const double d = ToDouble(cur);
                // Written with a negation so that NaN is rejected as well. Below this bound the
                // conversion to int64_t is exact for whole values.
                if (!(std::fabs(d) < 9.0e15)) Raise(6);
                // If the body of For i = 1 To 3 sets i to 1.5 in the first turn, the next turn has
                // 2.5, and the loop then ends with 3.5 in the variable.
                if (d != std::trunc(d)) {
                    // The body made the counter a fraction: on in Double.
                    double x = d + double(st);
                    while (st >= 0 ? x <= double(end) : x >= double(end)) {
                        Var(target) = Value::Dbl(x);
                        CheckAbort();
                        const Flow g = ExecBlock(s.body);
                        if (g == Flow::ExitFor) return Flow::Normal;
                        if (g != Flow::Normal) return g;
                        stmt_ = &s;
                        x = ToDouble(Var(target)) + double(st);
                    }
                    Var(target) = Value::Dbl(x);
                    return Flow::Normal;
                }
                i = int64_t(d);
            }
            i += st;
            if (i > INT32_MAX || i < INT32_MIN) {
                // Past the Long range the counter would be a Double; the end
                // lies within it, so the loop is over.
                Var(target) = Value::Dbl(double(i));
                return Flow::Normal;
            }
        }
        // After the loop the counter holds the first value past the end. For i = 1 To 32767 leaves
        // 32768, which needs a Long although the loop counted in Integer.
        Value& var = Var(target);
        if (rank <= rInteger && i >= -32768 && i <= 32767)
            var = Value::Int(int32_t(i));
        else
            var = Value::Long(int32_t(i));
        return Flow::Normal;
    }
    // Fractions, strings and dates count in Double. For x = 0 To 1 Step 0.25 runs five turns and
    // leaves 1.25.
    double x = ToDouble(from);
    const double end = ToDouble(to), st = ToDouble(step);
    while (st >= 0 ? x <= end : x >= end) {
        Var(target) = Value::Dbl(x);
        CheckAbort();
        const Flow f = ExecBlock(s.body);
        if (f == Flow::ExitFor) return Flow::Normal;
        if (f != Flow::Normal) return f;
        stmt_ = &s;
        x = ToDouble(Var(target)) + st;
    }
    Var(target) = Value::Dbl(x);
    return Flow::Normal;
}

// Arrays are the one kind of collection accepted; anything else raises 451. After the last turn
// the loop variable keeps the last element.
Interp::Flow Interp::ExecForEach(const Stmt& s) {
    const Value coll = Eval(*s.value);
    if (s.target->k == EK::Undefined) Raise(500, s.target->name);
    if (coll.t != VT::Array) Raise(451);
    // The loop walks the array as it was when the loop began; a write to the
    // variable in the body gives the variable a copy of its own.
    const auto* a = static_cast<const ArrBox*>(coll.p);
    for (size_t k = 0; k < a->v.size(); ++k) {
        Var(*s.target) = a->v[k];
        CheckAbort();
        const Flow f = ExecBlock(s.body);
        if (f == Flow::ExitFor) break;
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

// Dim with parentheses and ReDim both end here. The new array is completed before it replaces the
// old one, so an error in a bound, the budget or the Preserve checks leaves the variable as it
// was.
void Interp::DimVar(const Expr& e, bool redim, bool preserve) {
    std::vector<int32_t> size;
    int64_t total = 1;
    for (const ExprP& d : e.args) {
        // Bounds are upper bounds counted from 0, so a(4) has five elements and a(-1) none. They
        // are evaluated before the variable is looked up, as a bound may call code that changes
        // it.
        const int32_t ub = ToLong(Eval(*d));
        if (ub < -1) Raise(9);
        size.push_back(ub + 1);
        total *= int64_t(ub) + 1;
        if (total > kMaxArrayElements) Raise(7);
    }
    Value& v = Var(e);
    ArrBox* old = v.t == VT::Array ? static_cast<ArrBox*>(v.p) : nullptr;
    // Arrays that Dim gave bounds cannot be resized, nor can one with an element currently passed
    // by reference.
    if (redim && old && (old->fixed || old->locks)) Raise(10);
    auto* a = new ArrBox;
    Value fresh = Value::Arr(a);
    a->budget = &arrayElements_;
    a->fixed = !redim && !size.empty();
    a->size = size;
    // Counted before the memory is taken, so an excessive size fails without allocating it.
    CountElements(total);
    a->v.resize(size_t(total));
    // An array without dimensions has nothing to keep, so Preserve then acts like a plain ReDim.
    if (preserve && old && !old->size.empty()) {
        if (old->size.size() != size.size()) Raise(9);
        // Only the last dimension may change. Going from sizes (2,3) to (2,5), the element at
        // (i,j) stays at offset i + 2*j, and so the first six elements can be copied straight
        // over.
        for (size_t k = 0; k + 1 < size.size(); ++k)
            if (old->size[k] != size[k]) Raise(9);
        // The last dimension varies slowest: a common prefix of elements.
        const size_t keep = std::min(old->v.size(), a->v.size());
        // Copied, not moved, since other values may still share the old array.
        for (size_t k = 0; k < keep; ++k) a->v[k] = old->v[k];
    }
    if (size.empty()) {
        a->size.clear();
    }
    v = std::move(fresh);
}

// Copy on write: gives this variable an array of its own before a change. Must be called before
// taking a pointer to an element that will be written.
void Interp::Clone(Value& array) {
    auto* a = static_cast<ArrBox*>(array.p);
    // Each lock comes with one extra reference kept by the call (see Address), which is not real
    // sharing. With refs 2 and locks 1 the variable is still the sole owner, and copying would cut
    // the by-reference argument off from the caller's array.
    if (a->refs <= 1 + a->locks) return;
    auto* b = new ArrBox;
    Value copy = Value::Arr(b);
    b->budget = &arrayElements_;
    CountElements(int64_t(a->v.size()));
    b->v = a->v;
    b->size = a->size;
    b->fixed = a->fixed;
    array = std::move(copy);
}

// ---------------------------------------------------------------------------
// Variables, elements, assignment

Value& Interp::Var(const Expr& e) {
    if (e.k == EK::Global) return globals_[size_t(e.a)];
    if (e.k == EK::Local) return *frame_->refs[size_t(e.a)];
    if (e.k == EK::Undefined) Raise(500, e.name);
    Raise(501, e.name);
}

// Finds an element, the first index varying fastest. With sizes (3,4) and indices (1,2) the offset
// is 1 + 2*3 = 7. The number of indices must match the dimensions and each must lie within its
// size, else error 9. The reference lasts only as long as the array box does.
Value& Interp::Element(Value& array, const std::vector<ExprP>& indices, bool forWrite) {
    int32_t idx[64];
    const size_t n = indices.size();
    if (n > 64) Raise(9);
    for (size_t k = 0; k < n; ++k) idx[k] = ToLong(Eval(*indices[k]));
    // The indices may have run code that changed the variable.
    if (array.t != VT::Array) Raise(13);
    // Has to precede the fetch of the box below, because it may replace it.
    if (forWrite) Clone(array);
    auto* a = static_cast<ArrBox*>(array.p);
    if (a->size.size() != n) Raise(9);
    size_t offset = 0, scale = 1;
    for (size_t k = 0; k < n; ++k) {
        if (idx[k] < 0 || idx[k] >= a->size[k]) Raise(9);
        offset += size_t(idx[k]) * scale;
        scale *= size_t(a->size[k]);
    }
    return a->v[offset];
}

// The address to pass for a by-reference argument, or null when the expression has none and is
// passed by value. An index into something that is not an array also gives null; CallProc then
// evaluates it, and Eval raises the proper error.
Value* Interp::Address(const Expr& e, std::vector<Value>& holds) {
    if (e.k == EK::Global || e.k == EK::Local) return &Var(e);
    if (e.k == EK::Index) {
        Value& base = Var(*e.obj);
        if (base.t != VT::Array) return nullptr;
        Value& element = Element(base, e.args, true);
        // The extra reference keeps the array alive even if the callee assigns something else to
        // the variable, and the lock stops ReDim and Erase from discarding the element. CallProc
        // undoes both when the call ends.
        holds.push_back(base);
        ++static_cast<ArrBox*>(base.p)->locks;
        return &element;
    }
    return nullptr;
}

// Set demands an object and plain assignment refuses one: 438 for an object, 91 for Nothing. The
// value has been computed by now, so it is evaluated before any index in the target.
void Interp::Assign(const Expr& target, Value v, bool isSet) {
    if (isSet) {
        if (v.t != VT::Object) Raise(424);
    } else if (v.t == VT::Object) {
        Raise(v.p ? 438 : 91);
    }
    switch (target.k) {
    case EK::Global:
    case EK::Local: Var(target) = std::move(v); return;
    case EK::Index: {
        Value& base = Var(*target.obj);
        if (base.t != VT::Array) Raise(13, target.name);
        Element(base, target.args, true) = std::move(v);
        return;
    }
    case EK::Member: CallMember(target, &v); return;
    case EK::Undefined: Raise(500, target.name);
    case EK::Refused: Refuse(target);
    default: Raise(501, target.name);
    }
}

// ---------------------------------------------------------------------------
// Calls

Value Interp::CallProc(const Proc& p, const std::vector<ExprP>& args) {
    if (args.size() != p.params.size()) Raise(450, p.name);
    CheckAbort();
    char probe = 0;
    // Takes the stack to grow downward: a deeper call has a lower address, so base minus probe is
    // the number of bytes used.
    if (depth_ >= kMaxDepth || size_t(stackBase_ - &probe) > kStackBudget) Raise(28);
    Frame f;
    f.locals.resize(p.locals.size());
    f.refs.resize(p.locals.size());
    std::vector<Value> holds;
    // Declared after `holds`, so it runs before the references go and the arrays are still there
    // to unlock. It also runs when a later argument raises an error.
    struct Unlock {
        std::vector<Value>& holds;
        ~Unlock() {
            for (Value& h : holds)
                if (h.t == VT::Array) --static_cast<ArrBox*>(h.p)->locks;
        }
    } unlock{holds};
    for (size_t k = 0; k < args.size(); ++k) {
        if (p.byRef[k]) {
            if (Value* a = Address(*args[k], holds)) {
                f.refs[k] = a;
                continue;
            }
        }
        // By-value parameters, and by-reference ones without an address, get a private copy, so
        // writes to them do not reach the caller.
        f.locals[k] = Eval(*args[k]);
        f.refs[k] = &f.locals[k];
    }
    for (size_t k = args.size(); k < f.locals.size(); ++k) f.refs[k] = &f.locals[k];
    Frame* saved = frame_;
    const Stmt* savedStmt = stmt_;
    struct Restore {
        Interp& in;
        Frame* frame;
        ~Restore() {
            in.frame_ = frame;
            --in.depth_;
        }
    } restore{*this, saved};
    frame_ = &f;
    ++depth_;
    // The flow is dropped: Exit Sub or Exit Function has done its work once the body stops.
    ExecBlock(p.body);
    // Restored only on normal return, so the rest of the calling statement reports its own
    // position. After an error this is not needed, as NoteError stored the position before the
    // throw.
    stmt_ = savedStmt;
    // A function's result is an ordinary local that its body assigns; never assigned, it stays
    // Empty. A Sub yields Empty as well.
    return p.function ? std::move(f.locals[size_t(p.result)]) : Value();
}

// Reads, calls and, when `put` is given, writes a member. Err is part of the interpreter and
// answered by ErrMember; everything else must evaluate to an object and goes to its Invoke.
Value Interp::CallMember(const Expr& e, const Value* put) {
    if (e.obj->k == EK::ErrObj) return ErrMember(e, put);
    const Value obj = Eval(*e.obj);
    if (obj.t != VT::Object) Raise(424, e.obj->name);
    if (!obj.p) Raise(91);
    // Up to six arguments stay on the stack; a call with more takes the vector.
    Value inline_[6];
    std::vector<Value> heap;
    Value* args = inline_;
    const size_t n = e.args.size();
    if (n > 6) {
        heap.resize(n);
        args = heap.data();
    }
    for (size_t k = 0; k < n; ++k) args[k] = Eval(*e.args[k]);
    CheckAbort();
    return static_cast<Object*>(obj.p)->Invoke(*this, e.a, e.name, args, n, put);
}

// Members of Err, working directly on err_. As with CallMember, `put` is the value being assigned,
// or null for a read or a call.
Value Interp::ErrMember(const Expr& e, const Value* put) {
    std::vector<Value> args;
    for (const ExprP& a : e.args) args.push_back(Eval(*a));
    auto want = [&](size_t lo, size_t hi) {
        if (args.size() < lo || args.size() > hi) Raise(450, "Err." + e.name);
    };
    switch (e.a) {
    case kNumber:
        want(0, 0);
        if (put) {
            err_.number = ToLong(*put);
            return Value();
        }
        return Value::Long(err_.number);
    case kDescription:
        want(0, 0);
        if (put) {
            err_.description = ToUtf8(ToStr(*put));
            return Value();
        }
        return Value::Str(FromUtf8(err_.description));
    case kSource:
        want(0, 0);
        if (put) {
            err_.source = ToUtf8(ToStr(*put));
            return Value();
        }
        return Value::Str(FromUtf8(err_.source));
    // Help file and context exist so that scripts using them run; a value assigned to them is
    // discarded.
    case kHelpFile: want(0, 0); return put ? Value() : Value::Str(u"");
    case kHelpContext: want(0, 0); return put ? Value() : Value::Long(0);
    case kClear:
        want(0, 0);
        if (put) Raise(438, "Err." + e.name);
        err_ = ErrState();
        return Value();
    case kRaise: {
        // Number, source, description, help file and help context. The last two are evaluated but
        // not kept.
        want(1, 5);
        if (put) Raise(438, "Err." + e.name);
        const int32_t number = ToLong(args[0]);
        if (number == 0) Raise(5);
        std::string source = args.size() > 1 && args[1].t != VT::Empty ? ToUtf8(ToStr(args[1])) : kRuntimeSource;
        std::string description;
        if (args.size() > 2 && args[2].t != VT::Empty) {
            description = ToUtf8(ToStr(args[2]));
        } else {
            // Without a description the standard text for the number is used, so Err.Raise 11
            // reads like a genuine error 11.
            description = ErrorText(number);
            if (description.empty()) description = "Unknown runtime error";
        }
        RaiseCustom(number, std::move(source), std::move(description));
    }
    default: Raise(438, "Err." + e.name);
    }
}

// ---------------------------------------------------------------------------
// Expressions

Value Interp::Eval(const Expr& e) {
    switch (e.k) {
    case EK::Lit: return e.v;
    case EK::Global: return globals_[size_t(e.a)];
    case EK::Local: return *frame_->refs[size_t(e.a)];
    case EK::Binary: {
        // Both operands are evaluated, left first, for And and Or too: there is no short circuit,
        // and an error on the right side surfaces even when the left already decides the result.
        Value a = Eval(*e.args[0]);
        Value b = Eval(*e.args[1]);
        // Whole numbers and doubles without the general rules.
        if ((a.t == VT::Long || a.t == VT::Integer) && (b.t == VT::Long || b.t == VT::Integer)) {
            const int rank = (a.t == VT::Long || b.t == VT::Long) ? rLong : rInteger;
            const int64_t x = a.i, y = b.i;
            switch (e.op) {
            case Op::Add: return Narrow(x + y, rank);
            case Op::Sub: return Narrow(x - y, rank);
            case Op::Mul: return Narrow(x * y, rank);
            case Op::Mod:
                if (y == 0) Raise(11);
                return Narrow(x % y, rank);
            case Op::Lt: return Value::Bool(x < y);
            case Op::Le: return Value::Bool(x <= y);
            case Op::Gt: return Value::Bool(x > y);
            case Op::Ge: return Value::Bool(x >= y);
            case Op::Eq: return Value::Bool(x == y);
            case Op::Ne: return Value::Bool(x != y);
            default: break;
            }
        } else if (a.t == VT::Double && (b.t == VT::Double || b.t == VT::Long || b.t == VT::Integer)) {
            const double x = a.d, y = b.t == VT::Double ? b.d : double(b.i);
            double r;
            switch (e.op) {
            case Op::Add: r = x + y; break;
            case Op::Sub: r = x - y; break;
            case Op::Mul: r = x * y; break;
            case Op::Lt: return Value::Bool(x < y);
            case Op::Le: return Value::Bool(x <= y);
            case Op::Gt: return Value::Bool(x > y);
            case Op::Ge: return Value::Bool(x >= y);
            case Op::Eq: return Value::Bool(x == y);
            case Op::Ne: return Value::Bool(x != y);
            default: return Binary(e.op, a, b, e.args[0]->k == EK::Lit, e.args[1]->k == EK::Lit);
            }
            if (!std::isfinite(r)) Raise(6);
            return Value::Dbl(r);
        }
        return Binary(e.op, a, b, e.args[0]->k == EK::Lit, e.args[1]->k == EK::Lit);
    }
    case EK::Index: {
        Value& base = Var(*e.obj);
        if (base.t != VT::Array) {
            if (base.t == VT::Object && base.p) Raise(438, e.name);
            Raise(13, e.name);
        }
        return Element(base, e.args, false);
    }
    case EK::Subscript: {
        // Held in a local so that a temporary array, such as a function's result, lives until the
        // element has been copied into the return value.
        Value base = Eval(*e.obj);
        if (base.t != VT::Array) Raise(13);
        return Element(base, e.args, false);
    }
    case EK::Call: return CallProc(prog_.procs[size_t(e.a)], e.args);
    case EK::Builtin: return CallBuiltin(e);
    case EK::Member: return CallMember(e, nullptr);
    case EK::Unary: return Unary(e.op, Eval(*e.args[0]));
    case EK::Paren: return Eval(*e.args[0]);
    case EK::ErrObj: return Value::Long(err_.number);
    // Bad names stay in the tree and fail only when reached, so a script runs normally up to that
    // point and On Error Resume Next can step over them.
    case EK::Undefined: Raise(500, e.name);
    case EK::Unknown: Raise(e.a, e.name);
    case EK::Refused: Refuse(e);
    case EK::Name: Raise(500, e.name);
    }
    return Value();
}

// Null stays Null. Not flips the bits and keeps Byte and Integer types: Not on Byte 1 gives 254,
// on Integer 5 gives -6. Doubles and strings are rounded to Long first, so Not 2.6 is -4. Every
// other operator negates.
Value Interp::Unary(Op op, const Value& a) {
    if (a.t == VT::Null) return a;
    if (op == Op::Not) {
        if (a.t == VT::Boolean) return Value::Bool(!a.i);
        if (a.t == VT::Byte) return Value::Byte(~a.i & 0xFF);
        const int32_t x = ToLong(a);
        if (a.t == VT::Integer || a.t == VT::Empty) return Value::Int(~x);
        return Value::Long(~x);
    }
    switch (a.t) {
    case VT::Empty: return Value::Int(0);
    case VT::Boolean:
    case VT::Byte:
    // Negated in 64 bits, because the lowest value has no positive counterpart in its own type:
    // -32768 becomes Long 32768, and the lowest Long a Double.
    case VT::Integer: return Narrow(-int64_t(a.i), rInteger);
    case VT::Long: return Narrow(-int64_t(a.i), rLong);
    case VT::Double:
    case VT::Date: return Value::Dbl(-a.d);
    default: return Value::Dbl(-ToDouble(a));
    }
}

Value Interp::Binary(Op op, const Value& a, const Value& b, bool aLit, bool bLit) {
    switch (op) {
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Gt:
    case Op::Le:
    case Op::Ge: return Compare(op, a, b, aLit, bLit);
    case Op::Is: {
        if (a.t != VT::Object || b.t != VT::Object) Raise(424);
        return Value::Bool(a.p == b.p);
    }
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Eqv:
    case Op::Imp: return Logic(op, a, b);
    case Op::Cat: {
        // Only two Nulls give Null; a single one joins as no text at all. It is tested first
        // because ToStr would raise error 94.
        if (a.t == VT::Null && b.t == VT::Null) return a;
        std::u16string r = a.t == VT::Null ? std::u16string() : ToStr(a);
        if (b.t == VT::String) {
            CheckString(r.size() + b.S().size());
            r += b.S();
        } else if (b.t != VT::Null) {
            const std::u16string s = ToStr(b);
            CheckString(r.size() + s.size());
            r += s;
        }
        return Value::Str(std::move(r));
    }
    default: return Arith(op, a, b);
    }
}

// Arithmetic for whatever Eval's shortcut did not take. Null wins over other operands except
// objects and arrays, which raise 13 beside it.
Value Interp::Arith(Op op, const Value& a, const Value& b) {
    if (a.t == VT::Null || b.t == VT::Null) {
        if ((a.t == VT::Object || a.t == VT::Array) || (b.t == VT::Object || b.t == VT::Array)) Raise(13);
        return Value::Null();
    }
    // + joins two strings, and a string with Empty is that string unchanged. A string with a
    // number is added: "3" + 4 gives Double 7, and text that is no number raises 13.
    if (op == Op::Add && (a.t == VT::String || b.t == VT::String)) {
        if (a.t == VT::String && b.t == VT::String) {
            CheckString(a.S().size() + b.S().size());
            return Value::Str(a.S() + b.S());
        }
        if (a.t == VT::Empty) return b;
        if (b.t == VT::Empty) return a;
    }
    for (const Value* v : {&a, &b}) {
        if (v->t == VT::Array) Raise(13);
        if (v->t == VT::Object) Raise(v->p ? 438 : 91);
    }
    // Strings count as doubles.
    const int ra = a.t == VT::String ? rDouble : RankOf(a.t);
    const int rb = b.t == VT::String ? rDouble : RankOf(b.t);
    int rank = std::max(ra, rb);
    switch (op) {
    case Op::Div: {
        const double x = ToDouble(a), y = ToDouble(b);
        // 0 / 0 is an overflow (6), any other number over 0 a division by zero (11). The result is
        // a Double even when whole.
        if (y == 0) Raise(x == 0 || std::isnan(x) ? 6 : 11);
        const double r = x / y;
        if (!std::isfinite(r)) Raise(6);
        return Value::Dbl(r);
    }
    case Op::Pow: {
        const double x = ToDouble(a), y = ToDouble(b);
        const double r = std::pow(x, y);
        if (std::isnan(r)) Raise(5);
        // Zero to a negative power comes out infinite and counts as a division by zero; a result
        // that is merely too large is an overflow.
        if (!std::isfinite(r)) Raise(x == 0 ? 11 : 6);
        return Value::Dbl(r);
    }
    case Op::IntDiv:
    case Op::Mod: {
        const int64_t x = ToLong(a), y = ToLong(b);
        if (y == 0) Raise(11);
        rank = std::min(rank, int(rLong));
        if (a.t == VT::Byte && b.t == VT::Byte) rank = rByte;
        else rank = std::max(rank, int(rInteger));
        const int64_t r = op == Op::IntDiv ? x / y : x % y;
        if (r > INT32_MAX) Raise(6);
        return Narrow(r, rank);
    }
    default: break;
    }
    if (rank <= rLong) {
        const int64_t x = a.t == VT::Empty ? 0 : a.i, y = b.t == VT::Empty ? 0 : b.i;
        int64_t r = 0;
        switch (op) {
        case Op::Add: r = x + y; break;
        case Op::Sub: r = x - y; break;
        case Op::Mul: r = x * y; break;
        default: break;
        }
        // Boolean and Boolean stay Integer; Byte widens to Integer, then Long.
        return Narrow(r, rank);
    }
    // Dates take this path too, so a date plus a number is a Double, no longer a Date.
    const double x = ToDouble(a), y = ToDouble(b);
    double r = 0;
    switch (op) {
    case Op::Add: r = x + y; break;
    case Op::Sub: r = x - y; break;
    case Op::Mul: r = x * y; break;
    default: break;
    }
    if (!std::isfinite(r)) Raise(6);
    return Value::Dbl(r);
}

// Gives a Boolean, or Null when either side is Null, which Condition reads as False. Two strings
// compare by code unit and so with regard to case. For a string against a number the outcome
// depends on which was a literal: with x = "10", x > 9 compares numbers, while two variables rank
// the number below the string.
Value Interp::Compare(Op op, const Value& a, const Value& b, bool aLit, bool bLit) {
    if (a.t == VT::Null || b.t == VT::Null) return Value::Null();
    for (const Value* v : {&a, &b}) {
        if (v->t == VT::Array) Raise(13);
        if (v->t == VT::Object) Raise(v->p ? 438 : 91);
    }
    int c = 0;
    auto strcmp16 = [](const std::u16string& x, const std::u16string& y) { return x < y ? -1 : (x == y ? 0 : 1); };
    const bool sa = a.t == VT::String, sb = b.t == VT::String;
    if (sa && sb) {
        c = strcmp16(a.S(), b.S());
    } else if (sa || sb) {
        const Value& str = sa ? a : b;
        const Value& other = sa ? b : a;
        const bool otherLit = sa ? bLit : aLit;
        const bool strLit = sa ? aLit : bLit;
        if (other.t == VT::Empty) {
            c = strcmp16(a.t == VT::Empty ? std::u16string() : a.S(), b.t == VT::Empty ? std::u16string() : b.S());
        } else if (otherLit) {
            // A number written in the script against a string: compared as numbers.
            const double x = sa ? ToDouble(a) : ToDouble(b);
            const double y = ToDouble(other);
            c = x < y ? -1 : (x > y ? 1 : 0);
            if (!sa) c = -c;
        } else if (strLit) {
            const std::u16string o = ToStr(other);
            c = sa ? strcmp16(str.S(), o) : strcmp16(o, str.S());
        } else {
            // A number is less than any string.
            c = sa ? 1 : -1;
        }
    } else {
        const double x = ToDouble(a), y = ToDouble(b);
        c = x < y ? -1 : (x > y ? 1 : 0);
    }
    switch (op) {
    case Op::Eq: return Value::Bool(c == 0);
    case Op::Ne: return Value::Bool(c != 0);
    case Op::Lt: return Value::Bool(c < 0);
    case Op::Gt: return Value::Bool(c > 0);
    case Op::Le: return Value::Bool(c <= 0);
    default: return Value::Bool(c >= 0);
    }
}

// Bitwise on numbers, logical when both sides are Boolean. With one Null the result is known only
// where the other side settles it: False And Null is False, True Or Null is True, while Xor and
// Eqv give Null.
Value Interp::Logic(Op op, const Value& a, const Value& b) {
    const bool na = a.t == VT::Null, nb = b.t == VT::Null;
    if (na || nb) {
        const Value& other = na ? b : a;
        if (na && nb) return Value::Null();
        const int32_t o = other.t == VT::Boolean ? other.i : ToLong(other);
        switch (op) {
        case Op::And:
            if (o == 0) return other.t == VT::Boolean ? Value::Bool(false) : Narrow(0, RankOf(other.t));
            return Value::Null();
        case Op::Or:
            if (o == -1) return other;
            return Value::Null();
        case Op::Imp:
            if (na && o == -1) return other;       // Null Imp True
            if (nb && o == 0) return Value::Bool(true); // False Imp Null
            return Value::Null();
        default: return Value::Null();
        }
    }
    if (a.t == VT::Boolean && b.t == VT::Boolean) {
        const bool x = a.i != 0, y = b.i != 0;
        switch (op) {
        case Op::And: return Value::Bool(x && y);
        case Op::Or: return Value::Bool(x || y);
        case Op::Xor: return Value::Bool(x != y);
        case Op::Eqv: return Value::Bool(x == y);
        default: return Value::Bool(!x || y);
        }
    }
    // A string counts as a truth value, not as its number: "6" And 3 is -1 And 3 = 3, whereas 6
    // And 3 is 2.
    const int32_t x = a.t == VT::String ? (ToBool(a) ? -1 : 0) : ToLong(a);
    const int32_t y = b.t == VT::String ? (ToBool(b) ? -1 : 0) : ToLong(b);
    int32_t r = 0;
    switch (op) {
    case Op::And: r = x & y; break;
    case Op::Or: r = x | y; break;
    case Op::Xor: r = x ^ y; break;
    case Op::Eqv: r = ~(x ^ y); break;
    default: r = ~x | y; break;
    }
    // The mask is needed because Eqv and Imp set the high bits: Byte 1 Eqv 1 is -1, cut to 255.
    if (a.t == VT::Byte && b.t == VT::Byte) return Value::Byte(r & 0xFF);
    const int rank = std::max(a.t == VT::String ? rInteger : RankOf(a.t), b.t == VT::String ? rInteger : RankOf(b.t));
    if (rank <= rInteger) return Value::Int(int32_t(int16_t(r)));
    return Value::Long(r);
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0; }

} // namespace

// On false `out` is left alone. The text is checked in full before from_chars sees it, so
// spellings such as "inf" or "nan" and trailing characters are rejected.
bool ParseNumber(const std::u16string& s, double& out) {
    size_t i = 0, n = s.size();
    while (i < n && IsBlank(s[i])) ++i;
    while (n > i && IsBlank(s[n - 1])) --n;
    if (i >= n) return false;
    std::string t;
    for (size_t k = i; k < n; ++k) {
        // Must come before the narrowing below, which would turn U+0131 into the digit 1.
        if (s[k] > 0x7F) return false;
        t += char(s[k]);
    }
    if (t.size() > 2 && t[0] == '&' && (t[1] == 'h' || t[1] == 'H' || t[1] == 'o' || t[1] == 'O')) {
        const int base = (t[1] == 'h' || t[1] == 'H') ? 16 : 8;
        uint64_t v = 0;
        for (size_t k = 2; k < t.size(); ++k) {
            const char c = t[k];
            int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
            if (d >= base) return false;
            v = v * uint64_t(base) + uint64_t(d);
            // Tested after each digit, so v cannot grow past 64 bits however long the text is.
            if (v > 0xFFFFFFFFu) return false;
        }
        // Up to four hex digits' worth is read as a signed 16-bit value, beyond that as signed
        // 32-bit: &HFFFF is -1, &H10000 is 65536, &HFFFFFFFF is -1 again.
        out = v <= 0xFFFF ? double(int16_t(uint16_t(v))) : double(int32_t(uint32_t(v)));
        return true;
    }
    size_t k = 0;
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus.
    if (t[k] == '+' || t[k] == '-') negative = t[k++] == '-';
    // Digits with one '.', then an exponent; nothing else.
    size_t digits = 0;
    const size_t start = k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k, ++digits;
    if (k < t.size() && t[k] == '.') {
        ++k;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k, ++digits;
    }
    // Accepts "5." and ".5" but not a lone point or sign.
    if (digits == 0) return false;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        size_t e = k + 1;
        if (e < t.size() && (t[e] == '+' || t[e] == '-')) ++e;
        // An exponent mark needs digits after it: "1E" and "1E+" are not numbers.
        if (e >= t.size() || t[e] < '0' || t[e] > '9') return false;
        k = e;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    }
    if (k != t.size()) return false;
    double v = 0;
    const auto r = std::from_chars(t.data() + start, t.data() + t.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    out = negative ? -v : v;
    return true;
}

double Interp::ToDouble(const Value& v) {
    switch (v.t) {
    case VT::Empty: return 0;
    case VT::Null: Raise(94);
    case VT::Boolean:
    case VT::Byte:
    case VT::Integer:
    case VT::Long: return v.i;
    case VT::Double:
    case VT::Date: return v.d;
    case VT::String: {
        double d;
        if (!ParseNumber(v.S(), d)) Raise(13);
        return d;
    }
    case VT::Object: Raise(v.p ? 438 : 91);
    default: Raise(13);
    }
}

// Rounds halves to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives
// 4. The range is tested after rounding, and the negated test also turns NaN into error 6.
int32_t Interp::ToLong(const Value& v) {
    if (v.IsIntegral()) return v.i;
    const double d = std::nearbyint(ToDouble(v));
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) Raise(6);
    return int32_t(d);
}

// Like ToLong but for larger whole numbers, and without raising: a value that does not convert
// sets `ok` to false and returns 0. The bound lies below 2^53, so whole doubles within it are
// exact.
int64_t Interp::ToWhole(const Value& v, bool& ok) {
    ok = true;
    if (v.IsIntegral()) return v.i;
    double d = 0;
    if (v.t == VT::Empty) return 0;
    if (v.t == VT::Double || v.t == VT::Date) {
        d = v.d;
    } else if (v.t == VT::String) {
        if (!ParseNumber(v.S(), d)) ok = false;
    } else {
        ok = false;
    }
    if (!ok || !std::isfinite(d) || std::fabs(d) > 9.0e15) {
        ok = false;
        return 0;
    }
    return int64_t(std::nearbyint(d));
}

// Strings may say true or false in any case with blanks around them; otherwise they must be a
// number, which is true unless zero. Other text raises 13.
bool Interp::ToBool(const Value& v) {
    switch (v.t) {
    case VT::Empty: return false;
    case VT::Null: Raise(94);
    case VT::Boolean:
    case VT::Byte:
    case VT::Integer:
    case VT::Long: return v.i != 0;
    case VT::Double:
    case VT::Date: return v.d != 0;
    case VT::String: {
        const std::u16string t = FoldCase(Trimmed(v.S()));
        if (t == u"true") return true;
        if (t == u"false") return false;
        double d;
        if (!ParseNumber(v.S(), d)) Raise(13);
        return d != 0;
    }
    case VT::Object: Raise(v.p ? 438 : 91);
    default: Raise(13);
    }
}

// Null has no text and raises 94, so callers that let Null through, like the & operator, test for
// it first.
std::u16string Interp::ToStr(const Value& v) {
    switch (v.t) {
    case VT::Empty: return {};
    case VT::Null: Raise(94);
    case VT::Boolean: return v.i ? u"True" : u"False";
    case VT::Byte:
    case VT::Integer:
    case VT::Long: return Ascii(std::to_string(v.i));
    case VT::Double: return Ascii(FormatDouble(v.d));
    case VT::Date: return Ascii(FormatDate(v.d));
    case VT::String: return v.S();
    case VT::Object: Raise(v.p ? 438 : 91);
    default: Raise(13);
    }
}

std::string FormatDouble(double d) {
    // Also catches negative zero, which would otherwise print with a sign.
    if (d == 0) return "0";
    if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "1.#INF" : "-1.#INF");
    char buf[64];
    // 15 significant digits; exponent form from 1E15 up and below 1E-4.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    const size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
    // Rewrites the exponent of to_chars: "1e+15" becomes "1E+15" and "1e-05" becomes "1E-05", with
    // at least two exponent digits.
    const char sign = exponent[0];
    std::string digits = exponent.substr(1);
    while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
    while (digits.size() < 2) digits.insert(0, "0");
    return mantissa + "E" + sign + digits;
}

// Widens char by char without decoding, so it fits only plain ASCII such as formatted numbers;
// UTF-8 text goes through FromUtf8.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

} // namespace tarvex::vbs
