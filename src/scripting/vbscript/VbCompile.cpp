// The lexer, the parser and the pass that resolves every name to its slot.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "scripting/vbscript/VbScript.h"

namespace tarvex::vbs {

namespace {

// Turns script source text into a Program whose names have become slot numbers, or into one error
// with a position. Compile runs three passes in a fixed order: the Lexer makes a token list, the
// Parser builds statement and expression trees and collects constants, and the Resolver rewrites
// the name nodes in place. The Resolver comes last because declarations, constants and procedures
// may stand after the code that uses them. A script error found in a pass is thrown as
// CompileFail, which ends the compilation and is caught in Compile.
enum class T : uint8_t {
    End, NewLine, Colon, Ident, Number, String, LParen, RParen, Comma, Dot,
    Plus, Minus, Star, Slash, Backslash, Caret, Amp, Eq, Ne, Lt, Gt, Le, Ge,
};

// Reserved words; other words (Step, Preserve, Error, ...) are read by context.
enum Kw : int32_t {
    // Words such as With, New and Me have no grammar of their own in the parser, yet they are
    // listed here so that Identifier refuses them as names. kwNone marks a token that is free to
    // be a name.
    kwNone, kwAnd, kwOr, kwNot, kwXor, kwEqv, kwImp, kwMod, kwIs, kwDim, kwReDim, kwErase, kwConst, kwSet, kwCall,
    kwIf, kwThen, kwElse, kwElseIf, kwEnd, kwSelect, kwCase, kwFor, kwTo, kwNext, kwEach, kwIn, kwDo, kwLoop,
    kwWhile, kwUntil, kwWend, kwExit, kwSub, kwFunction, kwByVal, kwByRef, kwOn, kwOption, kwNothing, kwEmpty,
    kwNull, kwTrue, kwFalse, kwPublic, kwPrivate, kwClass, kwWith, kwNew, kwMe,
};

// Built once, on first use. The keys are in lower case because they are looked up by Token::lower,
// which makes keywords independent of case.
const std::map<std::string, int32_t>& Keywords() {
    static const std::map<std::string, int32_t> k = {
        {"and", kwAnd}, {"or", kwOr}, {"not", kwNot}, {"xor", kwXor}, {"eqv", kwEqv}, {"imp", kwImp},
        {"mod", kwMod}, {"is", kwIs}, {"dim", kwDim}, {"redim", kwReDim}, {"erase", kwErase},
        {"const", kwConst}, {"set", kwSet}, {"call", kwCall}, {"if", kwIf}, {"then", kwThen},
        {"else", kwElse}, {"elseif", kwElseIf}, {"end", kwEnd}, {"select", kwSelect}, {"case", kwCase},
        {"for", kwFor}, {"to", kwTo}, {"next", kwNext}, {"each", kwEach}, {"in", kwIn}, {"do", kwDo},
        {"loop", kwLoop}, {"while", kwWhile}, {"until", kwUntil}, {"wend", kwWend}, {"exit", kwExit},
        {"sub", kwSub}, {"function", kwFunction}, {"byval", kwByVal}, {"byref", kwByRef}, {"on", kwOn},
        {"option", kwOption}, {"nothing", kwNothing}, {"empty", kwEmpty}, {"null", kwNull},
        {"true", kwTrue}, {"false", kwFalse}, {"public", kwPublic}, {"private", kwPrivate},
        {"class", kwClass}, {"with", kwWith}, {"new", kwNew}, {"me", kwMe},
    };
    return k;
}

// The parser tests kw, often without looking at t first. That works because the lexer sets kw on
// unbracketed identifiers alone, so other tokens keep kwNone.
struct Token {
    T t = T::End;
    int32_t kw = kwNone;
    int32_t line = 0, column = 0;
    // The spelling as written goes into the trees; the lower-case form is what words are compared
    // by.
    std::string text, lower; // Ident
    Value v;                 // Number, String
};

// Carries the error from whichever pass found it up to Compile. Counters such as the parser's
// nesting depth are not restored on the way, since the whole parse is given up.
struct CompileFail {
    VbError e;
};

// Marked noreturn because callers rely on it: a switch default or the end of a value-returning
// method can finish with Fail and needs no return after it. Lines and columns are counted from 0
// here, as the lexer counts them.
[[noreturn]] void Fail(int32_t number, int32_t line, int32_t column) {
    CompileFail f;
    f.e.number = number;
    f.e.description = ErrorText(number);
    f.e.source = kCompileSource;
    f.e.line = line;
    f.e.column = column;
    throw f;
}

// Folds ASCII letters and leaves the other bytes alone, so UTF-8 sequences stay whole whatever the
// locale. As a result, two names that differ in the case of an accented letter are two different
// names.
std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// Bytes from 0x80 up count as letters, so a name in any script is read as one identifier without
// decoding UTF-8. The parameter is unsigned because a plain char may be signed, and such bytes
// would then compare as negative.
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Holds a reference to the source text, not a copy, so the string must outlive the lexer.
class Lexer {
public:
    explicit Lexer(const std::string& s) : s_(s) {}

    // The list ends with exactly one End token. The parser depends on it: its loops stop there,
    // and it looks ahead without checking for an empty list.
    std::vector<Token> Run() {
        std::vector<Token> out;
        while (true) {
            Token t = Next();
            // Taken before the token is moved into the list, because t must not be relied on after
            // the move.
            const bool end = t.t == T::End;
            // Runs of line ends count as one.
            if (!(t.t == T::NewLine && !out.empty() && out.back().t == T::NewLine)) out.push_back(std::move(t));
            if (end) break;
        }
        return out;
    }

private:
    // Gives 0 past the end, so look-ahead needs no bounds check. A zero byte in the source looks
    // the same, which is why tests for the real end compare pos_ with the size.
    unsigned char At(size_t k) const { return k < s_.size() ? (unsigned char)s_[k] : 0; }
    // Steps over one character, which may be several bytes, and counts it as one column. Code that
    // moves pos_ directly has to keep column_ or line_ right by itself.
    void Advance() {
        const unsigned char c = At(pos_);
        if (pos_ < s_.size()) ++column_;
        ++pos_;
        // Columns count characters, not the bytes of UTF-8: the further bytes
        // of a character go with its first. A stray continuation byte is a
        // character of its own (it never joins a number or a keyword).
        if (c >= 0xC0)
            while (pos_ < s_.size() && ((unsigned char)s_[pos_] & 0xC0) == 0x80) ++pos_;
    }
    // Updates the position counters and nothing else; the caller has already moved pos_ past the
    // line end.
    void NewLine() {
        ++line_;
        column_ = 0;
    }
    void SkipToLineEnd() {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') Advance();
    }

    // First drops blanks, comments and line continuations, then reads one token. The order of the
    // tests matters: the number and radix forms must be tried before the single-character switch,
    // or '.5' would give a Dot and '&H10' an Amp.
    Token Next() {
        while (true) {
            const unsigned char c = At(pos_);
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
                Advance();
            } else if (c == '\'') {
                // Stops in front of the line end, so the NewLine token still follows and a comment
                // does not join two statements.
                SkipToLineEnd();
            } else if (c == '_' && !IsLetter(At(pos_ + 1)) && !IsDigit(At(pos_ + 1)) && At(pos_ + 1) != '_') {
                // A line continuation: only blanks may follow on its line.
                size_t k = pos_ + 1;
                while (At(k) == ' ' || At(k) == '\t') ++k;
                // An underscore reached here stands outside a name, since the identifier loop
                // below takes underscores too. So 'x = a _' continues on the next line, while 'x =
                // a_' refers to a name that ends in an underscore.
                if (At(k) == '\r' || At(k) == '\n') {
                    // A carriage return and line feed pair is one line end. No NewLine token is
                    // made, which is what lets the statement go on.
                    pos_ = k + (At(k) == '\r' && At(k + 1) == '\n' ? 2 : 1);
                    NewLine();
                } else {
                    Fail(1032, line_, column_);
                }
            } else {
                break;
            }
        }
        Token t;
        // Recorded after the blanks are skipped and before the token is read, so errors point at
        // the token's first character.
        t.line = line_;
        t.column = column_;
        const unsigned char c = At(pos_);
        if (pos_ >= s_.size()) {
            t.t = T::End;
            return t;
        }
        if (c == '\r' || c == '\n') {
            // CR LF, a lone CR and a lone LF each count as one line end, so line numbers agree
            // whichever style the text uses.
            pos_ += (c == '\r' && At(pos_ + 1) == '\n') ? 2 : 1;
            NewLine();
            t.t = T::NewLine;
            return t;
        }
        if (IsLetter(c)) {
            const size_t start = pos_;
            while (IsLetter(At(pos_)) || IsDigit(At(pos_)) || At(pos_) == '_') Advance();
            t.text = s_.substr(start, pos_ - start);
            // The limit is in bytes, so a name with multi-byte characters reaches it with fewer
            // than 255 characters.
            if (t.text.size() > 255) Fail(1030, t.line, t.column);
            t.lower = Lower(t.text);
            // Compared as a whole word, so a name like 'remark' is not taken for a comment.
            if (t.lower == "rem") {
                SkipToLineEnd();
                // What is left at this point is a line end or the end of the text, so the call
                // goes one level deep and does not recurse again for a following comment line.
                return Next();
            }
            t.t = T::Ident;
            const auto& k = Keywords();
            if (auto it = k.find(t.lower); it != k.end()) t.kw = it->second;
            return t;
        }
        if (c == '[') {
            // A bracketed name may hold any character but ']' and a line end.
            Advance();
            const size_t start = pos_;
            while (pos_ < s_.size() && s_[pos_] != ']' && s_[pos_] != '\n' && s_[pos_] != '\r') Advance();
            // Also catches an unclosed bracket at the end of the text, where At gives 0.
            if (At(pos_) != ']') Fail(1032, t.line, t.column);
            t.text = s_.substr(start, pos_ - start);
            t.lower = Lower(t.text);
            Advance();
            // There is no keyword lookup on this path, so kw stays kwNone and '[next]' can serve
            // as an ordinary name.
            t.t = T::Ident;
            return t;
        }
        // A dot begins a number when a digit follows it; otherwise it is the Dot of a member
        // access.
        if (IsDigit(c) || (c == '.' && IsDigit(At(pos_ + 1)))) return Number(t);
        // An '&' directly followed by h or o is read as a radix prefix, not as the joining
        // operator. A name beginning with one of these letters therefore needs a blank after the
        // operator, as in 'a & host'.
        if (c == '&' && (At(pos_ + 1) == 'h' || At(pos_ + 1) == 'H' || At(pos_ + 1) == 'o' || At(pos_ + 1) == 'O'))
            return Radix(t);
        if (c == '"') {
            Advance();
            std::string text;
            while (true) {
                // A string must close on its own line. The error points at the opening quote, not
                // at the place where the line ran out.
                if (pos_ >= s_.size() || At(pos_) == '\n' || At(pos_) == '\r') Fail(1033, t.line, t.column);
                if (At(pos_) == '"') {
                    // Two quotes in a row stand for one quote in the text: "a""b" gives the three
                    // characters a"b. The column grows by two, as both quotes take up room in the
                    // source.
                    if (At(pos_ + 1) == '"') {
                        text += '"';
                        pos_ += 2;
                        ++column_;
                        ++column_;
                        continue;
                    }
                    Advance();
                    break;
                }
                // Advance takes a whole UTF-8 character, so the bytes between start and the new
                // position are copied together and a sequence is not split.
                const size_t start = pos_;
                Advance();
                text.append(s_, start, pos_ - start);
            }
            t.t = T::String;
            t.v = Value::Str(FromUtf8(text));
            return t;
        }
        // The remaining tokens begin with one character that is consumed here; '<' and '>' then
        // look at the next one to form '<>', '<=' and '>='.
        Advance();
        switch (c) {
        case '(': t.t = T::LParen; break;
        case ')': t.t = T::RParen; break;
        case ',': t.t = T::Comma; break;
        case '.': t.t = T::Dot; break;
        case ':': t.t = T::Colon; break;
        case '+': t.t = T::Plus; break;
        case '-': t.t = T::Minus; break;
        case '*': t.t = T::Star; break;
        case '/': t.t = T::Slash; break;
        case '\\': t.t = T::Backslash; break;
        case '^': t.t = T::Caret; break;
        case '&': t.t = T::Amp; break;
        case '=': t.t = T::Eq; break;
        case '<':
            if (At(pos_) == '>') {
                Advance();
                t.t = T::Ne;
            } else if (At(pos_) == '=') {
                Advance();
                t.t = T::Le;
            } else {
                t.t = T::Lt;
            }
            break;
        case '>':
            if (At(pos_) == '=') {
                Advance();
                t.t = T::Ge;
            } else {
                t.t = T::Gt;
            }
            break;
        default: Fail(1032, t.line, t.column);
        }
        return t;
    }

    // Reads digits, an optional fraction and an optional exponent. A number with neither a dot nor
    // an exponent gets the smallest type that holds it; one with either becomes a Double, so 1 is
    // an Integer and 1.0 a Double.
    Token Number(Token& t) {
        const size_t start = pos_;
        bool real = false;
        while (IsDigit(At(pos_))) Advance();
        if (At(pos_) == '.') {
            real = true;
            Advance();
            while (IsDigit(At(pos_))) Advance();
        }
        if (At(pos_) == 'e' || At(pos_) == 'E') {
            // Looks past the sign before moving, so that '1e' and '1e+' are refused for want of an
            // exponent digit.
            size_t k = pos_ + 1;
            if (At(k) == '+' || At(k) == '-') ++k;
            if (!IsDigit(At(k))) Fail(1031, t.line, t.column);
            real = true;
            while (pos_ < k) Advance();
            while (IsDigit(At(pos_))) Advance();
        }
        // A letter straight after the number, as in '12abc', is an error at the letter itself,
        // hence the current position and not the token's.
        if (IsLetter(At(pos_))) Fail(1025, line_, column_);
        const std::string text = s_.substr(start, pos_ - start);
        t.t = T::Number;
        if (!real) {
            double v = 0;
            // Added up as a double so that a long run of digits cannot overflow an integer. By the
            // limits below, 32767 is an Integer, 32768 a Long, 2147483647 still a Long and
            // 2147483648 a Double.
            for (char ch : text) v = v * 10 + (ch - '0');
            if (v <= 32767)
                t.v = Value::Int(int32_t(v));
            else if (v <= 2147483647.0)
                t.v = Value::Long(int32_t(v));
            else
                t.v = Value::Dbl(v);
            return t;
        }
        // Digits, '.' and an exponent, read the same whatever the locale.
        double v = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        // A value outside the range of a double, such as 1e400, is reported by from_chars through
        // ec and refused, so no infinity comes out of this path.
        if (r.ec != std::errc() || !std::isfinite(v)) Fail(1031, t.line, t.column);
        t.v = Value::Dbl(v);
        return t;
    }

    // Reads the digits after &H or &O into an unsigned value of at most 32 bits, then takes its
    // bit pattern as a signed number. High values therefore come out negative, as in &HFFFF, which
    // is -1.
    Token Radix(Token& t) {
        Advance(); // &
        int base = 8;
        if (At(pos_) == 'h' || At(pos_) == 'H') {
            base = 16;
            Advance();
        } else if (At(pos_) == 'o' || At(pos_) == 'O') {
            Advance();
        }
        uint64_t v = 0;
        int digits = 0;
        while (true) {
            const unsigned char c = At(pos_);
            int d;
            if (IsDigit(c))
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            // In base 8 this refuses the digits 8 and 9, which would otherwise pass IsDigit and
            // give a wrong value.
            if (d >= base) Fail(1031, t.line, t.column);
            v = v * uint64_t(base) + uint64_t(d);
            // Checked after each digit, while v still fits easily: the largest value before a step
            // is 0xFFFFFFFF, and 16 times that is far below the limit of 64 bits.
            if (v > 0xFFFFFFFFu) Fail(1031, t.line, t.column);
            ++digits;
            Advance();
        }
        if (digits == 0) Fail(1031, t.line, t.column);
        bool asLong = false;
        // A closing '&' asks for a Long and so keeps a 16-bit pattern positive: &HFFFF is -1,
        // while &HFFFF& is 65535.
        if (At(pos_) == '&') {
            asLong = true;
            Advance();
        }
        t.t = T::Number;
        if (v <= 0xFFFF && !asLong)
            t.v = Value::Int(int32_t(int16_t(uint16_t(v))));
        else
            t.v = Value::Long(int32_t(uint32_t(v)));
        return t;
    }

    // A reference to the caller's text; pos_ below is a byte offset into it, while column_ counts
    // characters.
    const std::string& s_;
    size_t pos_ = 0;
    int32_t line_ = 0, column_ = 0;
};

// ---------------------------------------------------------------------------

class Parser {
public:
    // Takes the token list over and does not change it afterwards. That is why the methods can
    // hold references to tokens, for error positions and literals, while pos_ moves on.
    explicit Parser(std::vector<Token> tokens, Program& p) : tk_(std::move(tokens)), prog_(p) {}

    // The global level. Procedures are recognised here and nowhere deeper, so a Sub inside a block
    // or another procedure reaches ParseStatement and is refused. Everything else goes to
    // prog_.main in source order.
    void Run() {
        bool first = true;
        while (true) {
            SkipSeparators();
            const Token& t = Cur();
            if (t.t == T::End) break;
            if (t.kw == kwOption) {
                // Option Explicit has to be the first statement; separators and comments may come
                // before it.
                if (!first) Fail(1002, t.line, t.column);
                ++pos_;
                if (Cur().t != T::Ident || Cur().lower != "explicit") Fail(1002, Cur().line, Cur().column);
                ++pos_;
                prog_.optionExplicit = true;
                EndOfStatement();
                first = false;
                continue;
            }
            first = false;
            // Looks past Public or Private without consuming it. For a procedure the word is
            // dropped; for a variable or a constant pos_ stays on it, because ParseStatement
            // handles the word itself.
            size_t k = pos_;
            if (tk_[k].kw == kwPublic || tk_[k].kw == kwPrivate) ++k;
            if (tk_[k].kw == kwSub || tk_[k].kw == kwFunction) {
                pos_ = k;
                ParseProc();
                continue;
            }
            if (tk_[k].kw == kwClass) Fail(1002, tk_[k].line, tk_[k].column);
            prog_.main.push_back(ParseStatement());
            EndOfStatement();
        }
    }

private:
    const Token& Cur() const { return tk_[pos_]; }
    // Clamped to the last token, so looking ahead near the end gives End.
    const Token& Peek(size_t n = 1) const { return tk_[std::min(pos_ + n, tk_.size() - 1)]; }
    bool IsKw(int32_t kw) const { return Cur().t == T::Ident && Cur().kw == kw; }
    // For words that have a meaning in one place and are names elsewhere, such as step, preserve
    // and error. The argument must be in lower case.
    bool IsWord(const char* lower) const { return Cur().t == T::Ident && Cur().kw == kwNone && Cur().lower == lower; }
    void Expect(T t, int32_t error) {
        if (Cur().t != t) Fail(error, Cur().line, Cur().column);
        ++pos_;
    }
    void ExpectKw(int32_t kw, int32_t error) {
        if (!IsKw(kw)) Fail(error, Cur().line, Cur().column);
        ++pos_;
    }
    // Within a single-line If an Else also ends a statement, so 'If a Then x Else y' closes x
    // without a separator. Elsewhere an Else in that place is an error.
    bool AtStatementEnd() const {
        const T t = Cur().t;
        return t == T::NewLine || t == T::Colon || t == T::End || (inLineIf_ > 0 && IsKw(kwElse));
    }
    // Checks without consuming. The separator is left for SkipSeparators or LineStatements, and an
    // Else for ParseIf.
    void EndOfStatement() {
        if (!AtStatementEnd()) Fail(1025, Cur().line, Cur().column);
    }
    void SkipSeparators() {
        while (Cur().t == T::NewLine || Cur().t == T::Colon) ++pos_;
    }
    // Bounds the parser's recursion, so deeply nested input ends in an error and not in a stack
    // overflow. Statements and expressions share the counter: 200 open levels pass and the next
    // one fails. Each successful path must lower nesting_ again, or later code would run into the
    // limit without being nested.
    void Nest(const Token& at) {
        if (++nesting_ > 200) Fail(28, at.line, at.column);
    }
    std::string Identifier() {
        if (Cur().t != T::Ident || Cur().kw != kwNone) Fail(1010, Cur().line, Cur().column);
        return tk_[pos_++].text;
    }

    // Reads the header, the body and the closing End Sub or End Function. The procedure and its
    // constants are appended to two separate lists, which must stay in step: the Resolver uses one
    // index for both.
    void ParseProc() {
        const bool function = IsKw(kwFunction);
        Proc p;
        p.function = function;
        p.line = Cur().line;
        p.column = Cur().column;
        ++pos_;
        p.name = Identifier();
        if (Cur().t == T::LParen) {
            ++pos_;
            if (Cur().t != T::RParen) {
                while (true) {
                    // Parameters are by reference unless ByVal says otherwise. params and byRef
                    // are parallel, with one entry in each per parameter.
                    bool byRef = true;
                    if (IsKw(kwByVal)) {
                        byRef = false;
                        ++pos_;
                    } else if (IsKw(kwByRef)) {
                        ++pos_;
                    }
                    p.params.push_back(Identifier());
                    p.byRef.push_back(byRef);
                    if (Cur().t == T::LParen) { // an array parameter: name()
                        ++pos_;
                        Expect(T::RParen, 1006);
                    }
                    if (Cur().t != T::Comma) break;
                    ++pos_;
                }
            }
            Expect(T::RParen, 1006);
        }
        EndOfStatement();
        // Set before the body is parsed, because Exit Sub, Exit Function, Const and Public or
        // Private statements are judged by it.
        procKind_ = function ? 2 : 1;
        procConsts_.clear();
        p.body = ParseBlock();
        procKind_ = 0;
        // Pushed even when the procedure has no constants, so that entry k still belongs to
        // procedure k.
        procConstScopes.push_back(std::move(procConsts_));
        procConsts_.clear();
        ExpectKw(kwEnd, function ? 1015 : 1016);
        ExpectKw(function ? kwFunction : kwSub, function ? 1015 : 1016);
        EndOfStatement();
        prog_.procs.push_back(std::move(p));
    }

    // Statements up to (not including) a word that ends the block.
    Block ParseBlock() {
        Block b;
        while (true) {
            // The ending word is not checked here. Each caller expects its own, so a Loop that
            // closes a For is reported as a missing Next.
            SkipSeparators();
            const Token& t = Cur();
            if (t.t == T::End) return b;
            if (t.t == T::Ident && (t.kw == kwEnd || t.kw == kwElse || t.kw == kwElseIf || t.kw == kwCase ||
                                    t.kw == kwNext || t.kw == kwLoop || t.kw == kwWend))
                return b;
            b.push_back(ParseStatement());
            EndOfStatement();
        }
    }

    StmtP NewStmt(SK k, const Token& at) {
        auto s = std::make_unique<Stmt>();
        s->k = k;
        s->line = at.line;
        s->column = at.column;
        return s;
    }

    // Chooses the form by the first word. A statement without a keyword is an assignment or a
    // call, which can be told apart only after its target has been read.
    StmtP ParseStatement() {
        const Token& t = Cur();
        if (t.t != T::Ident) Fail(1024, t.line, t.column);
        // Drops the Public or Private and parses the Const by itself. Inside a procedure the
        // modifier is refused.
        if ((t.kw == kwPublic || t.kw == kwPrivate) && Peek().kw == kwConst) {
            if (procKind_ != 0) Fail(1024, t.line, t.column);
            ++pos_;
            return ParseStatement();
        }
        switch (t.kw) {
        case kwDim:
        case kwPublic:
        case kwPrivate: {
            if ((t.kw == kwPublic || t.kw == kwPrivate) && procKind_ != 0) Fail(1024, t.line, t.column);
            auto s = NewStmt(SK::Dim, t);
            ++pos_;
            while (true) {
                auto e = NameExpr(Cur());
                e->name = Identifier();
                if (Cur().t == T::LParen) {
                    ++pos_;
                    // Tells 'Dim a()' from 'Dim a': both have no arguments, but the first has
                    // parentheses.
                    e->parens = true;
                    if (Cur().t != T::RParen) {
                        while (true) {
                            const Token& n = Cur();
                            // The bounds in a Dim have to be whole-number literals; a computed
                            // size needs ReDim.
                            if (n.t != T::Number || !n.v.IsIntegral()) Fail(1026, n.line, n.column);
                            e->args.push_back(Literal(n.v, n));
                            ++pos_;
                            if (Cur().t != T::Comma) break;
                            ++pos_;
                        }
                    }
                    Expect(T::RParen, 1006);
                    if (e->args.size() > 60) Fail(1002, t.line, t.column);
                }
                s->exprs.push_back(std::move(e));
                if (Cur().t != T::Comma) break;
                ++pos_;
            }
            return s;
        }
        case kwReDim: {
            auto s = NewStmt(SK::ReDim, t);
            ++pos_;
            if (IsWord("preserve")) {
                // Mode 1 marks ReDim Preserve.
                s->mode = 1;
                ++pos_;
            }
            while (true) {
                auto e = NameExpr(Cur());
                e->name = Identifier();
                Expect(T::LParen, 1005);
                e->parens = true;
                e->args = ArgList();
                Expect(T::RParen, 1006);
                // Unlike Dim, ReDim must give at least one bound.
                if (e->args.empty() || e->args.size() > 60) Fail(1002, t.line, t.column);
                s->exprs.push_back(std::move(e));
                if (Cur().t != T::Comma) break;
                ++pos_;
            }
            return s;
        }
        case kwErase: {
            auto s = NewStmt(SK::Erase, t);
            ++pos_;
            auto e = NameExpr(Cur());
            e->name = Identifier();
            s->exprs.push_back(std::move(e));
            return s;
        }
        case kwConst: {
            ++pos_;
            auto s = NewStmt(SK::Nop, t);
            while (true) {
                const Token& n = Cur();
                const std::string name = Identifier();
                Expect(T::Eq, 1011);
                bool negative = false;
                // A run of signs is folded into one flag, so '- -5' is 5 again. A constant takes a
                // literal with signs, not an expression.
                while (Cur().t == T::Minus || Cur().t == T::Plus) {
                    if (Cur().t == T::Minus) negative = !negative;
                    ++pos_;
                }
                Value v;
                const Token& l = Cur();
                if (l.t == T::Number || l.t == T::String) {
                    v = l.v;
                } else if (l.kw == kwTrue || l.kw == kwFalse) {
                    v = Value::Bool(l.kw == kwTrue);
                } else if (l.kw == kwNull) {
                    v = Value::Null();
                } else if (l.kw == kwEmpty) {
                    v = Value();
                } else if (l.kw == kwNothing) {
                    v = Value::Obj(nullptr);
                } else {
                    Fail(1045, l.line, l.column);
                }
                ++pos_;
                if (negative) {
                    if (v.t == VT::Double)
                        v.d = -v.d;
                    else if (v.IsIntegral() && v.i != INT32_MIN)
                        v.i = -v.i;
                    else
                        Fail(1045, l.line, l.column);
                }
                // A constant belongs to the whole procedure or to the whole global code, even when
                // it stands inside a nested block. The scope is chosen by where parsing is now, so
                // procConsts_ must be emptied between procedures.
                std::map<std::string, Value>& scope = procKind_ ? procConsts_ : prog_consts_;
                if (!scope.emplace(Lower(name), v).second) Fail(1041, n.line, n.column);
                if (Cur().t != T::Comma) break;
                ++pos_;
            }
            // Constants are resolved at compile time; the statement does nothing.
            return s;
        }
        case kwSet: {
            auto s = NewStmt(SK::Set, t);
            ++pos_;
            s->target = ParseChain(false);
            // The target may be a variable, an element such as a(1), or a member. An element of an
            // element, a(1)(2), comes back as a Subscript and is refused.
            if (s->target->k != EK::Name && s->target->k != EK::Member) Fail(1002, t.line, t.column);
            Expect(T::Eq, 1011);
            s->value = ParseExpr();
            return s;
        }
        case kwCall: {
            auto s = NewStmt(SK::Call, t);
            ++pos_;
            if (Cur().t != T::Ident || Cur().kw != kwNone) Fail(1010, Cur().line, Cur().column);
            s->target = ParseChain(false);
            return s;
        }
        case kwIf: return ParseIf();
        case kwSelect: return ParseSelect();
        case kwFor: return ParseFor();
        case kwDo: return ParseDo();
        case kwWhile: {
            auto s = NewStmt(SK::While, t);
            Nest(t);
            ++pos_;
            s->value = ParseExpr();
            EndOfStatement();
            // Recorded although there is no Exit form for it, so push and pop stay paired. An Exit
            // Do inside it still finds a Do further out.
            loops_.push_back(kwWhile);
            s->body = ParseBlock();
            loops_.pop_back();
            ExpectKw(kwWend, 1018);
            --nesting_;
            return s;
        }
        case kwExit: {
            auto s = NewStmt(SK::Exit, t);
            ++pos_;
            const Token& w = Cur();
            if (w.kw == kwDo) {
                // Searches the whole stack and not just its top, so Exit Do is accepted inside a
                // For that stands in a Do. The stack is empty when a procedure starts, because
                // procedures are read at the global level.
                if (std::find(loops_.begin(), loops_.end(), kwDo) == loops_.end()) Fail(1039, t.line, t.column);
                s->mode = int32_t(ExitKind::Do);
            } else if (w.kw == kwFor) {
                if (std::find(loops_.begin(), loops_.end(), kwFor) == loops_.end()) Fail(1039, t.line, t.column);
                s->mode = int32_t(ExitKind::For);
            } else if (w.kw == kwSub) {
                if (procKind_ != 1) Fail(1039, t.line, t.column);
                s->mode = int32_t(ExitKind::Sub);
            } else if (w.kw == kwFunction) {
                if (procKind_ != 2) Fail(1039, t.line, t.column);
                s->mode = int32_t(ExitKind::Function);
            } else {
                Fail(1002, w.line, w.column);
            }
            ++pos_;
            return s;
        }
        case kwOn: {
            auto s = NewStmt(SK::OnError, t);
            ++pos_;
            if (!IsWord("error")) Fail(1002, Cur().line, Cur().column);
            ++pos_;
            if (IsWord("resume")) {
                ++pos_;
                if (IsKw(kwNext)) {
                    ++pos_;
                    // Mode 1 is Resume Next; GoTo 0 leaves mode as NewStmt made it. Any other
                    // number after GoTo is refused.
                    s->mode = 1;
                    return s;
                }
            } else if (IsWord("goto")) {
                ++pos_;
                if (Cur().t == T::Number && Cur().v.IsIntegral() && Cur().v.i == 0) {
                    ++pos_;
                    return s;
                }
            }
            Fail(1002, Cur().line, Cur().column);
        }
        case kwNone: break;
        case kwSub:
        case kwFunction:
        case kwClass:
        case kwWith:
        case kwOption:
        default: Fail(1024, t.line, t.column);
        }
        // An assignment or a call.
        const size_t start = pos_;
        // The chain does not take in '=', so the first '=' after it is the assignment. In 'x = y =
        // z' the second one falls to ParseExpr and is a comparison, whose result goes to x.
        ExprP target = ParseChain(false);
        if (Cur().t == T::Eq) {
            if (target->k != EK::Name && target->k != EK::Member) Fail(1002, t.line, t.column);
            ++pos_;
            auto s = NewStmt(SK::Assign, t);
            s->target = std::move(target);
            s->value = ParseExpr();
            return s;
        }
        auto s = NewStmt(SK::Call, t);
        if (AtStatementEnd()) {
            // Foo(a, b) without Call is an error; Foo(a) passes a by value.
            if (target->parens) {
                if (target->args.size() > 1) Fail(1044, t.line, t.column);
                if (target->args.size() == 1) {
                    auto inner = std::move(target->args[0]);
                    auto paren = std::make_unique<Expr>();
                    // The Paren node marks the argument as an expression in its own right, the
                    // same node that 'Foo (a)' gives in other places.
                    paren->k = EK::Paren;
                    paren->line = inner->line;
                    paren->column = inner->column;
                    paren->args.push_back(std::move(inner));
                    target->args[0] = std::move(paren);
                }
                // Cleared so that 'Foo()' reaches the Resolver as a plain call without arguments,
                // just like 'Foo'.
                target->parens = false;
            }
            s->target = std::move(target);
            return s;
        }
        // Arguments without parentheses: the chain is read again without the
        // last parenthesised group, which belongs to the first argument.
        pos_ = start;
        // In 'Foo (a) + 1, b' the first reading takes (a) as Foo's argument list and stops at the
        // plus. The second stops before the group, so ArgList reads two arguments, (a) + 1 and b.
        target = ParseChain(true);
        if (target->k != EK::Name && target->k != EK::Member) Fail(1025, Cur().line, Cur().column);
        if (!target->args.empty() || target->parens) Fail(1025, Cur().line, Cur().column);
        target->args = ArgList();
        // The arguments were attached after the chain was built, so the height has to be worked
        // out again.
        Height(*target);
        s->target = std::move(target);
        return s;
    }

    // exprs and blocks run in parallel: condition k guards block k. Mode 1 says that there is one
    // more block than conditions, the last one being the Else.
    StmtP ParseIf() {
        const Token& t = Cur();
        Nest(t);
        auto s = NewStmt(SK::If, t);
        ++pos_;
        s->exprs.push_back(ParseExpr());
        ExpectKw(kwThen, 1017);
        // Anything on the line after Then selects the single-line form, which has no End If. A
        // line end or a colon selects the block form.
        if (Cur().t != T::NewLine && Cur().t != T::End && Cur().t != T::Colon) {
            // The single-line form: statements up to the line's end.
            ++inLineIf_;
            s->blocks.push_back(LineStatements());
            // An inner If on the same line has already taken the nearest Else by now. In 'If a
            // Then If b Then x Else y' the Else belongs to b.
            if (IsKw(kwElse)) {
                ++pos_;
                s->blocks.push_back(LineStatements());
                s->mode = 1;
            }
            --inLineIf_;
            --nesting_;
            return s;
        }
        s->blocks.push_back(ParseBlock());
        while (true) {
            if (IsKw(kwElseIf)) {
                ++pos_;
                s->exprs.push_back(ParseExpr());
                ExpectKw(kwThen, 1017);
                s->blocks.push_back(ParseBlock());
                continue;
            }
            if (IsKw(kwElse)) {
                ++pos_;
                s->blocks.push_back(ParseBlock());
                s->mode = 1;
            }
            break;
        }
        ExpectKw(kwEnd, 1014);
        ExpectKw(kwIf, 1012);
        --nesting_;
        return s;
    }

    Block LineStatements() {
        Block b;
        while (true) {
            while (Cur().t == T::Colon) ++pos_;
            if (Cur().t == T::NewLine || Cur().t == T::End || IsKw(kwElse)) break;
            if (IsKw(kwIf)) {
                b.push_back(ParseIf());
            } else {
                const Token& t = Cur();
                // Loops and Select need a closing word on a later line, so they are refused in a
                // single-line If. A nested If is handled above.
                if (t.kw == kwFor || t.kw == kwDo || t.kw == kwWhile || t.kw == kwSelect) Fail(1024, t.line, t.column);
                b.push_back(ParseStatement());
            }
            EndOfStatement();
        }
        return b;
    }

    // cases[k] is the list of values for blocks[k]. Case Else adds a block but no list and sets
    // mode 1, so its block is the one beyond the last list. It must be the final Case for this
    // pairing to hold.
    StmtP ParseSelect() {
        const Token& t = Cur();
        Nest(t);
        auto s = NewStmt(SK::Select, t);
        ++pos_;
        ExpectKw(kwCase, 1021);
        s->value = ParseExpr();
        EndOfStatement();
        SkipSeparators();
        bool sawElse = false;
        while (IsKw(kwCase)) {
            if (sawElse) Fail(1002, Cur().line, Cur().column);
            ++pos_;
            if (IsKw(kwElse)) {
                ++pos_;
                sawElse = true;
                s->mode = 1;
            } else {
                std::vector<ExprP> list;
                while (true) {
                    list.push_back(ParseExpr());
                    if (Cur().t != T::Comma) break;
                    ++pos_;
                }
                s->cases.push_back(std::move(list));
            }
            EndOfStatement();
            s->blocks.push_back(ParseBlock());
        }
        ExpectKw(kwEnd, 1014);
        ExpectKw(kwSelect, 1022);
        --nesting_;
        return s;
    }

    // For and For Each differ in their headers and share the body. The loop variable is a plain
    // name, without index or member, and its slot is found later by the Resolver.
    StmtP ParseFor() {
        const Token& t = Cur();
        Nest(t);
        ++pos_;
        StmtP s;
        if (IsKw(kwEach)) {
            s = NewStmt(SK::ForEach, t);
            ++pos_;
            s->target = NameExpr(Cur());
            s->target->name = Identifier();
            ExpectKw(kwIn, 1046);
            s->value = ParseExpr();
        } else {
            s = NewStmt(SK::For, t);
            s->target = NameExpr(Cur());
            s->target->name = Identifier();
            Expect(T::Eq, 1011);
            s->value = ParseExpr();
            ExpectKw(kwTo, 1013);
            s->to = ParseExpr();
            if (IsWord("step")) {
                ++pos_;
                s->step = ParseExpr();
            }
        }
        EndOfStatement();
        loops_.push_back(kwFor);
        s->body = ParseBlock();
        loops_.pop_back();
        ExpectKw(kwNext, 1020);
        // The name after Next is optional; when given, it must match the loop variable, compared
        // without regard to case.
        if (Cur().t == T::Ident && Cur().kw == kwNone) {
            if (Cur().lower != Lower(s->target->name)) Fail(1040, Cur().line, Cur().column);
            ++pos_;
        }
        --nesting_;
        return s;
    }

    StmtP ParseDo() {
        const Token& t = Cur();
        Nest(t);
        auto s = NewStmt(SK::Do, t);
        ++pos_;
        if (IsKw(kwWhile) || IsKw(kwUntil)) {
            s->mode = int32_t(IsKw(kwWhile) ? DoKind::PreWhile : DoKind::PreUntil);
            ++pos_;
            s->value = ParseExpr();
        }
        EndOfStatement();
        loops_.push_back(kwDo);
        s->body = ParseBlock();
        loops_.pop_back();
        ExpectKw(kwLoop, 1019);
        if (IsKw(kwWhile) || IsKw(kwUntil)) {
            // A condition may stand at the Do or at the Loop, but not at both. With neither, value
            // stays null.
            if (s->value) Fail(1025, Cur().line, Cur().column);
            s->mode = int32_t(IsKw(kwWhile) ? DoKind::PostWhile : DoKind::PostUntil);
            ++pos_;
            s->value = ParseExpr();
        }
        --nesting_;
        return s;
    }

    ExprP NameExpr(const Token& at) {
        auto e = std::make_unique<Expr>();
        e->k = EK::Name;
        e->line = at.line;
        e->column = at.column;
        return e;
    }
    ExprP Literal(const Value& v, const Token& at) {
        auto e = std::make_unique<Expr>();
        e->k = EK::Lit;
        e->v = v;
        e->line = at.line;
        e->column = at.column;
        return e;
    }

    // Serves lists with and without parentheses and leaves the closing token to the caller. Commas
    // decide the count: '(a,)' gives two arguments, the second Empty, while '()' gives none.
    std::vector<ExprP> ArgList() {
        std::vector<ExprP> args;
        if (Cur().t == T::RParen || AtStatementEnd()) return args;
        while (true) {
            if (Cur().t == T::Comma || Cur().t == T::RParen) {
                // A left-out argument: Empty, which built-ins take as their default.
                args.push_back(Literal(Value(), Cur()));
            } else {
                args.push_back(ParseExpr());
            }
            if (args.size() > 1000) Fail(1002, Cur().line, Cur().column);
            if (Cur().t != T::Comma) break;
            ++pos_;
        }
        return args;
    }

    // name[(args)] {.member[(args)]}; `dropLast`: stop before a last
    // parenthesised group.
    ExprP ParseChain(bool dropLast) {
        const Token& t = Cur();
        ExprP e = NameExpr(t);
        e->name = Identifier();
        while (true) {
            if (Cur().t == T::LParen && e->parens) {
                // An element of what a call returned.
                const Token& at = Cur();
                ++pos_;
                auto sub = std::make_unique<Expr>();
                sub->k = EK::Subscript;
                sub->parens = true; // a further group indexes this one's element
                sub->line = at.line;
                sub->column = at.column;
                sub->args = ArgList();
                Expect(T::RParen, 1006);
                sub->obj = std::move(e);
                Height(*sub);
                e = std::move(sub);
                continue;
            }
            if (Cur().t == T::LParen) {
                const size_t open = pos_;
                ++pos_;
                auto args = ArgList();
                Expect(T::RParen, 1006);
                // The group has been parsed just to find what follows it. If that is a dot, the
                // group belongs to the target, as in 'a(1).Show x'; if not, pos_ goes back to the
                // parenthesis and the arguments read are thrown away.
                if (dropLast && Cur().t != T::Dot) {
                    pos_ = open;
                    return e;
                }
                e->args = std::move(args);
                e->parens = true;
                Height(*e);
                continue;
            }
            if (Cur().t == T::Dot) {
                ++pos_;
                const Token& m = Cur();
                // Tests the token type but not kw, so reserved words are accepted as member names
                // after a dot.
                if (m.t != T::Ident) Fail(1010, m.line, m.column);
                ++pos_;
                auto member = std::make_unique<Expr>();
                member->k = EK::Member;
                member->line = m.line;
                member->column = m.column;
                member->name = m.text;
                member->obj = std::move(e);
                Height(*member);
                e = std::move(member);
                continue;
            }
            return e;
        }
    }

    // Expressions, loosest binding first.
    ExprP ParseExpr() {
        Nest(Cur());
        ExprP e = Level(0);
        --nesting_;
        return e;
    }

    static constexpr int32_t kMaxHeight = 300;
    // Nest does not see trees that grow in a loop: a + b + c + ... and a.b.c... add a level per
    // step without deeper parser recursion. The Resolver walks these trees recursively, so their
    // height is bounded here. Children must be in place before the call.
    static void Height(Expr& e) {
        int32_t h = 0;
        for (const ExprP& a : e.args) h = std::max(h, a->height);
        if (e.obj) h = std::max(h, e.obj->height);
        e.height = h + 1;
        if (e.height > kMaxHeight) Fail(28, e.line, e.column);
    }

    static ExprP Bin(Op op, ExprP a, ExprP b, const Token& at) {
        auto e = std::make_unique<Expr>();
        e->k = EK::Binary;
        e->op = op;
        e->line = at.line;
        e->column = at.column;
        e->args.push_back(std::move(a));
        e->args.push_back(std::move(b));
        Height(*e);
        return e;
    }

    // 0 Imp, 1 Eqv, 2 Xor, 3 Or, 4 And, 5 Not, 6 comparisons, 7 &, 8 + -,
    // 9 Mod, 10 \, 11 * /, 12 ^, 13 unary - +
    ExprP Level(int level) {
        switch (level) {
        case 0: return LeftAssoc(level, [this](Op& op) { return Kw1(kwImp, Op::Imp, op); });
        case 1: return LeftAssoc(level, [this](Op& op) { return Kw1(kwEqv, Op::Eqv, op); });
        case 2: return LeftAssoc(level, [this](Op& op) { return Kw1(kwXor, Op::Xor, op); });
        case 3: return LeftAssoc(level, [this](Op& op) { return Kw1(kwOr, Op::Or, op); });
        case 4: return LeftAssoc(level, [this](Op& op) { return Kw1(kwAnd, Op::And, op); });
        case 5: {
            if (IsKw(kwNot)) {
                const Token& t = Cur();
                Nest(t);
                ++pos_;
                auto e = std::make_unique<Expr>();
                e->k = EK::Unary;
                e->op = Op::Not;
                e->line = t.line;
                e->column = t.column;
                // Not stands below the comparisons, so 'Not a = b' means Not (a = b). Reading the
                // operand at the same level lets Not follow Not.
                e->args.push_back(Level(5));
                Height(*e);
                --nesting_;
                return e;
            }
            return Level(6);
        }
        case 6:
            return LeftAssoc(level, [this](Op& op) {
                switch (Cur().t) {
                case T::Eq: op = Op::Eq; return true;
                case T::Ne: op = Op::Ne; return true;
                case T::Lt: op = Op::Lt; return true;
                case T::Gt: op = Op::Gt; return true;
                case T::Le: op = Op::Le; return true;
                case T::Ge: op = Op::Ge; return true;
                default: return Kw1(kwIs, Op::Is, op);
                }
            });
        case 7: return LeftAssoc(level, [this](Op& op) { return Tok1(T::Amp, Op::Cat, op); });
        case 8:
            // Two operators of one level share a test, so a - b + c is grouped strictly from left
            // to right. The first call leaves op alone when it does not match.
            return LeftAssoc(level, [this](Op& op) { return Tok1(T::Plus, Op::Add, op) || Tok1(T::Minus, Op::Sub, op); });
        case 9: return LeftAssoc(level, [this](Op& op) { return Kw1(kwMod, Op::Mod, op); });
        case 10: return LeftAssoc(level, [this](Op& op) { return Tok1(T::Backslash, Op::IntDiv, op); });
        case 11:
            return LeftAssoc(level, [this](Op& op) { return Tok1(T::Star, Op::Mul, op) || Tok1(T::Slash, Op::Div, op); });
        case 12: return LeftAssoc(level, [this](Op& op) { return Tok1(T::Caret, Op::Pow, op); });
        default: return UnaryLevel();
        }
    }
    bool Kw1(int32_t kw, Op o, Op& op) {
        if (!IsKw(kw)) return false;
        op = o;
        return true;
    }
    bool Tok1(T t, Op o, Op& op) {
        if (Cur().t != t) return false;
        op = o;
        return true;
    }
    // The loop makes equal operators group to the left: 10 - 4 - 3 is (10 - 4) - 3, which is 3.
    // isOp just looks at the current token and sets op on a match; moving past it is done here.
    template <class F> ExprP LeftAssoc(int level, F isOp) {
        ExprP e = Level(level + 1);
        Op op;
        while (isOp(op)) {
            // Taken before pos_ moves, so the node carries the position of the operator.
            const Token& t = Cur();
            ++pos_;
            e = Bin(op, std::move(e), Level(level + 1), t);
        }
        return e;
    }

    // Folds the sign into a number literal where it can, and builds a Neg node otherwise. A plus
    // adds no node. Signs are read by recursion, so a run of them is folded from the inside out.
    ExprP UnaryLevel() {
        const Token& t = Cur();
        if (t.t == T::Minus || t.t == T::Plus) {
            Nest(t);
            ++pos_;
            ExprP inner = UnaryLevel();
            --nesting_;
            if (t.t == T::Plus) return inner;
            // A negated number literal stays a literal.
            if (inner->k == EK::Lit && (inner->v.t == VT::Double || inner->v.t == VT::Integer || inner->v.t == VT::Long)) {
                Value& v = inner->v;
                // Negating can move a number to another type. 32768 is read as a Long, and -32768
                // becomes an Integer; the Integer -32768, written &H8000, becomes the Long 32768.
                // INT32_MIN goes to a Double, since its negation does not fit in 32 bits.
                if (v.t == VT::Double)
                    v.d = -v.d;
                else if (v.t == VT::Integer && v.i == -32768)
                    v = Value::Long(32768);
                else if (v.t == VT::Long && v.i == 32768)
                    v = Value::Int(-32768);
                else if (v.t == VT::Long && v.i == INT32_MIN)
                    v = Value::Dbl(2147483648.0);
                else
                    v.i = -v.i;
                inner->line = t.line;
                inner->column = t.column;
                return inner;
            }
            auto e = std::make_unique<Expr>();
            e->k = EK::Unary;
            e->op = Op::Neg;
            e->line = t.line;
            e->column = t.column;
            e->args.push_back(std::move(inner));
            Height(*e);
            return e;
        }
        return Primary();
    }

    ExprP Primary() {
        const Token& t = Cur();
        switch (t.t) {
        case T::Number:
        case T::String: ++pos_; return Literal(t.v, t);
        case T::LParen: {
            Nest(t);
            ++pos_;
            auto e = std::make_unique<Expr>();
            e->k = EK::Paren;
            e->line = t.line;
            e->column = t.column;
            // Calls Level directly because Nest was already called for the parenthesis; going
            // through ParseExpr would count this level twice.
            e->args.push_back(Level(0));
            Expect(T::RParen, 1006);
            Height(*e);
            --nesting_;
            return e;
        }
        case T::Ident:
            switch (t.kw) {
            case kwTrue:
            case kwFalse: ++pos_; return Literal(Value::Bool(t.kw == kwTrue), t);
            case kwNull: ++pos_; return Literal(Value::Null(), t);
            case kwEmpty: ++pos_; return Literal(Value(), t);
            case kwNothing: ++pos_; return Literal(Value::Obj(nullptr), t);
            // Variables, elements, calls and members look alike at this stage. Which one a name is
            // gets decided in ResolveName.
            case kwNone: return ParseChain(false);
            default: break;
            }
            break;
        default: break;
        }
        Fail(1023, t.line, t.column);
    }

    std::vector<Token> tk_;
    size_t pos_ = 0;
    Program& prog_;
    int procKind_ = 0; // 0 global code, 1 Sub, 2 Function
    int inLineIf_ = 0;
    int nesting_ = 0;
    // The kinds of the loops now open, outermost first, used to check Exit.
    std::vector<int32_t> loops_;

public:
    // Read by the Resolver once parsing is done. It keeps references to the first map and to the
    // list below, so the parser has to live until resolving is finished.
    std::map<std::string, Value> prog_consts_, procConsts_;
    std::vector<std::map<std::string, Value>> procConstScopes;
};

// ---------------------------------------------------------------------------
// Names to slots

class Resolver {
public:
    Resolver(Program& p, const std::map<std::string, Value>& globalConsts,
             const std::vector<std::map<std::string, Value>>& procConsts)
        : prog_(p), globalConsts_(globalConsts), procConsts_(procConsts) {}

    void Run() {
        // Claimed before any script name, so host gets the first global slot.
        Global("host");
        for (size_t k = 0; k < prog_.procs.size(); ++k) {
            const Proc& p = prog_.procs[k];
            const std::string n = Lower(p.name);
            if (!procs_.emplace(n, int32_t(k)).second || globalConsts_.count(n))
                Fail(1041, p.line, p.column);
        }
        // Declarations of the global code first, wherever they stand.
        Declare(prog_.main, nullptr);
        // The global code is resolved in full before the procedures. Variables it creates without
        // a Dim are then known as globals when a procedure uses the same name, and are not
        // mistaken for new locals.
        ResolveBlock(prog_.main, nullptr);
        for (size_t k = 0; k < prog_.procs.size(); ++k) {
            Proc& p = prog_.procs[k];
            proc_ = &p;
            consts_ = &procConsts_[k];
            locals_.clear();
            for (size_t i = 0; i < p.params.size(); ++i) {
                // Parameters take the slots from 0 in their written order, before any other local.
                // Two parameters with the same name are refused.
                if (!locals_.emplace(Lower(p.params[i]), int32_t(i)).second) Fail(1041, p.line, p.column);
                p.locals.push_back(p.params[i]);
            }
            Declare(p.body, &p);
            if (p.function) {
                // The result gets its slot after the parameters and the declared locals. It is not
                // entered in locals_, because the function's own name means the result in some
                // places and a call in others; ResolveName tells them apart.
                p.result = int32_t(p.locals.size());
                p.locals.push_back(p.name);
            }
            ResolveBlock(p.body, &p);
            proc_ = nullptr;
            consts_ = nullptr;
        }
    }

private:
    // Returns the slot of a global and creates it on first use. The map and prog_.globals grow
    // together, so a slot is also the name's index in that list.
    int32_t Global(const std::string& lower) {
        auto [it, added] = globals_.emplace(lower, int32_t(prog_.globals.size()));
        if (added) prog_.globals.push_back(lower);
        return it->second;
    }

    // Dim and ReDim of a scope, into its slots.
    void Declare(const Block& b, Proc* p) {
        for (const StmtP& s : b) {
            if (s->k == SK::Dim || s->k == SK::ReDim) {
                for (const ExprP& e : s->exprs) {
                    const std::string n = Lower(e->name);
                    if (p) {
                        // ReDim of a global array resizes it; Dim makes a local.
                        if (s->k == SK::ReDim && !locals_.count(n) && globals_.count(n)) continue;
                        if (locals_.count(n)) {
                            // A second Dim, or a Dim of a parameter's name, is an error. A ReDim
                            // of an existing local just keeps its slot.
                            if (s->k == SK::Dim) Fail(1041, e->line, e->column);
                            continue;
                        }
                        if (s->k == SK::Dim && (consts_->count(n))) Fail(1041, e->line, e->column);
                        locals_.emplace(n, int32_t(p->locals.size()));
                        p->locals.push_back(e->name);
                    } else {
                        if (s->k == SK::Dim && (declared_.count(n) || procs_.count(n) || globalConsts_.count(n)))
                            Fail(1041, e->line, e->column);
                        declared_.insert(n);
                        Global(n);
                    }
                }
            }
            // Goes into nested blocks without opening a scope: a Dim inside an If or a loop
            // belongs to the whole procedure or to the whole global code.
            for (const Block& inner : s->blocks) Declare(inner, p);
            Declare(s->body, p);
        }
    }

    void ResolveBlock(Block& b, Proc* p) {
        for (StmtP& s : b) ResolveStmt(*s, p);
    }

    void ResolveStmt(Stmt& s, Proc* p) {
        switch (s.k) {
        case SK::Dim:
        case SK::ReDim:
        case SK::Erase:
            for (ExprP& e : s.exprs) {
                for (ExprP& a : e->args) Resolve(a);
                // The bounds are taken off while the name is resolved. With arguments present,
                // ResolveName would make an Index node out of 'ReDim a(5)', when the variable
                // itself is wanted.
                std::vector<ExprP> dims = std::move(e->args);
                const bool parens = e->parens;
                e->parens = false;
                ResolveName(e, false, true);
                if (e->k != EK::Global && e->k != EK::Local) Fail(1002, s.line, s.column);
                e->args = std::move(dims);
                e->parens = parens;
            }
            break;
        case SK::For:
        case SK::ForEach: {
            // The loop variable is resolved before the bounds and the body, so an implicit one has
            // its slot by the time they mention it. Undefined is let through, so an undeclared
            // loop variable under Option Explicit does not stop the compilation.
            ResolveName(s.target, false, true);
            if (s.target->k != EK::Global && s.target->k != EK::Local && s.target->k != EK::Undefined)
                Fail(1040, s.line, s.column);
            Resolve(s.value);
            if (s.to) Resolve(s.to);
            if (s.step) Resolve(s.step);
            ResolveBlock(s.body, p);
            break;
        }
        case SK::Call:
            ResolveTarget(s.target, true);
            break;
        case SK::Assign:
        case SK::Set:
            ResolveTarget(s.target, false);
            Resolve(s.value);
            // s = s & x, where nothing in x can change s: appended in place.
            if (s.k == SK::Assign && (s.target->k == EK::Global || s.target->k == EK::Local) &&
                s.value->k == EK::Binary && s.value->op == Op::Cat && s.value->args[0]->k == s.target->k &&
                s.value->args[0]->a == s.target->a && !CallsProcedure(*s.value->args[1]))
                s.mode = 1;
            break;
        default:
            for (ExprP& e : s.exprs)
                if (e && e->k != EK::Lit) Resolve(e);
            if (s.value) Resolve(s.value);
            for (auto& list : s.cases)
                for (ExprP& e : list) Resolve(e);
            for (Block& inner : s.blocks) ResolveBlock(inner, p);
            ResolveBlock(s.body, p);
            break;
        }
    }

    // Looks for a call of a script procedure at any depth of the expression. Such a procedure
    // could assign to a global or change a variable passed by reference while the appended text is
    // being worked out.
    static bool CallsProcedure(const Expr& e) {
        if (e.k == EK::Call) return true;
        if (e.obj && CallsProcedure(*e.obj)) return true;
        for (const ExprP& a : e.args)
            if (CallsProcedure(*a)) return true;
        return false;
    }

    // Arguments are resolved first, since ResolveName may turn the node into an Index or a Call
    // that keeps them. Members go the ordinary way, because the name after a dot is not looked up
    // among variables.
    void ResolveTarget(ExprP& e, bool call) {
        if (e->k == EK::Member) {
            Resolve(e);
            return;
        }
        for (ExprP& a : e->args) Resolve(a);
        ResolveName(e, call, !call);
    }

    void Resolve(ExprP& e) {
        switch (e->k) {
        case EK::Name:
            for (ExprP& a : e->args) Resolve(a);
            ResolveName(e, false, false);
            return;
        case EK::Member: {
            Resolve(e->obj);
            for (ExprP& a : e->args) Resolve(a);
            // The id is taken from the lower-case name, so members are matched without regard to
            // case.
            e->a = MemberId(Lower(e->name));
            return;
        }
        default:
            if (e->obj) Resolve(e->obj);
            for (ExprP& a : e->args) Resolve(a);
            return;
        }
    }

    // A name with its (resolved) arguments. `call`: a call statement;
    // `assigned`: the target of an assignment or a loop.
    void ResolveName(ExprP& e, bool call, bool assigned) {
        const std::string n = Lower(e->name);
        const bool hasArgs = e->parens || !e->args.empty();
        int32_t slot = -1;
        EK varKind = EK::Global;
        if (proc_) {
            if (auto it = locals_.find(n); it != locals_.end()) {
                slot = it->second;
                varKind = EK::Local;
            } else if (proc_->function && n == Lower(proc_->name) && !hasArgs && !call) {
                slot = proc_->result;
                varKind = EK::Local;
            }
        }
        // A constant of the procedure or a procedure's name goes before a global variable, so in
        // these cases the global is not looked up and the name is settled further down.
        if (slot < 0 && !(proc_ && consts_->count(n)) && !procs_.count(n)) {
            if (auto it = globals_.find(n); it != globals_.end()) slot = it->second;
        }
        if (slot >= 0) {
            if (hasArgs || call) {
                if (call && !hasArgs) {
                    // A variable named as a statement: nothing to call.
                    Unknown(e);
                    return;
                }
                // With arguments, the name is an element of the variable. The node itself becomes
                // the Index and keeps the arguments; a new node for the variable is hung below it
                // as obj.
                auto var = std::make_unique<Expr>();
                var->k = varKind;
                var->a = slot;
                var->line = e->line;
                var->column = e->column;
                var->name = e->name;
                e->k = EK::Index;
                e->obj = std::move(var);
            } else {
                e->k = varKind;
            }
            e->a = slot;
            return;
        }
        const std::map<std::string, Value>* consts = proc_ ? consts_ : nullptr;
        if (consts) {
            if (auto it = consts->find(n); it != consts->end()) {
                Constant(e, it->second, hasArgs || assigned);
                return;
            }
        }
        if (auto it = globalConsts_.find(n); it != globalConsts_.end()) {
            Constant(e, it->second, hasArgs || assigned);
            return;
        }
        if (auto it = procs_.find(n); it != procs_.end()) {
            if (assigned) Fail(1041, e->line, e->column);
            e->k = EK::Call;
            e->a = it->second;
            return;
        }
        if (n == "err") {
            e->k = EK::ErrObj;
            return;
        }
        int32_t id;
        if (FindBuiltin(n, id)) {
            if (assigned) Fail(1041, e->line, e->column);
            e->k = EK::Builtin;
            e->a = id;
            return;
        }
        Value cv;
        if (FindConstant(n, cv)) {
            Constant(e, cv, hasArgs || assigned);
            return;
        }
        if (IsRefusedName(n)) {
            e->k = EK::Refused;
            return;
        }
        if (hasArgs || call) {
            // An unknown name that is called does not fail the compilation. The node is marked
            // instead, so the rest of the script still compiles.
            Unknown(e);
            return;
        }
        if (prog_.optionExplicit) {
            // Also left as a mark in the tree, so under Option Explicit an undeclared name does
            // not make Compile return false.
            e->k = EK::Undefined;
            return;
        }
        // An implicit variable: global in the global code, local in a procedure.
        if (proc_) {
            slot = int32_t(proc_->locals.size());
            // Entered at once, so later uses in the same procedure find the same slot. It also
            // means that the list of locals is complete only after the whole body has been
            // resolved.
            locals_.emplace(n, slot);
            proc_->locals.push_back(e->name);
            if (proc_->function && proc_->result >= 0) {
                // Keep the result slot where it is: implicit locals come after it.
            }
            e->k = EK::Local;
        } else {
            slot = Global(n);
            e->k = EK::Global;
        }
        e->a = slot;
    }

    void Constant(ExprP& e, const Value& v, bool misuse) {
        if (misuse) {
            // Assigning to a constant, or calling it: error 501 when run.
            e->k = EK::Unknown;
            e->a = 501;
            return;
        }
        e->k = EK::Lit;
        // The value replaces the name in the tree, so no slot is needed for a constant.
        e->v = v;
    }
    void Unknown(ExprP& e) {
        e->k = EK::Unknown;
        // For an Unknown node this field holds a number of this kind, not a slot; Constant sets it
        // to 501 for its own case.
        e->a = 13;
    }

    Program& prog_;
    const std::map<std::string, Value>& globalConsts_;
    const std::vector<std::map<std::string, Value>>& procConsts_;
    const std::map<std::string, Value>* consts_ = nullptr;
    // Lower-case name to slot for globals and locals, and to the index in prog_.procs for
    // procedures.
    std::map<std::string, int32_t> globals_, procs_, locals_;
    // Names declared by Dim or ReDim in the global code. Kept apart from globals_ because host is
    // there already and must not count as a declaration, so a script may still Dim it.
    std::set<std::string> declared_;
    Proc* proc_ = nullptr;
};

} // namespace

// On success program holds the resolved script and error is left untouched. On failure error is
// filled in and program is emptied, so a half-built tree does not reach the caller.
bool Compile(const std::string& utf8, Program& program, VbError& error) {
    program = Program();
    try {
        Lexer lexer(utf8);
        std::vector<Token> tokens = lexer.Run();
        Parser parser(std::move(tokens), program);
        parser.Run();
        // Refers to maps inside parser, so parser must be declared before it and stay in scope
        // until Run has returned.
        Resolver resolver(program, parser.prog_consts_, parser.procConstScopes);
        resolver.Run();
    } catch (const CompileFail& f) {
        error = f.e;
        program = Program();
        return false;
    }
    return true;
}

} // namespace tarvex::vbs
