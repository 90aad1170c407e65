/*
 * Lets a VBScript program read and act on a HostModel. Parse compiles the text into program_, and
 * Run executes that program in a new interpreter whose host object is the one built in the
 * constructor. Each member call from a script arrives at an Invoke method, which checks the
 * argument count, converts the arguments, calls the model and wraps the answer as a script value.
 * CreateConfigure hands the script a second kind of object, which collects named settings, has the
 * model edit them and gives them back by name. Parse must succeed before Run does anything.
 */
#include "scripting/vbscript/VbEngine.h"

#include <cmath>
#include <limits>

namespace tarvex {

using vbs::Interp;
using vbs::Value;
using vbs::VT;

namespace {

// A number argument as a whole number, rounded as automation rounds; what is
// no number gives one no member accepts.
int64_t Whole(Interp& in, const Value& v) {
    // The lowest int64_t stands for a failed conversion, so callers need no second result to
    // check. Used as a count it is simply negative, and ValuesAt then returns an empty array.
    bool ok = false;
    const int64_t w = in.ToWhole(v, ok);
    return ok ? w : std::numeric_limits<int64_t>::min();
}

// Null and Empty become an empty string here and never reach ToStr; other values are converted by
// the interpreter and then turned into UTF-8.
std::string Text(Interp& in, const Value& v) {
    if (v.t == VT::Null || v.t == VT::Empty) return {};
    return vbs::ToUtf8(in.ToStr(v));
}

// Call this before touching the argument array: the members index it directly and rely on Raise
// not returning when the count is wrong.
void Want(Interp& in, size_t count, size_t wanted, const std::string& name) {
    if (count != wanted) in.Raise(450, name);
}

// A titled list of settings that a script fills with AddItem, passes to the model with Configure
// and reads with GetValue. It keeps a reference to the model, which must therefore outlive it.
class ConfigObject : public vbs::Object {
public:
    ConfigObject(std::string title, HostModel& model) : title_(std::move(title)), model_(model) {}
    static constexpr size_t kMaxItems = 7;

    Value Invoke(Interp& in, int32_t member, const std::string& name, Value* args, size_t n,
                 const Value* put) override {
        if (put) in.Raise(438, name);
        switch (member) {
        case vbs::kAddItem: {
            Want(in, n, 2, name);
            // With kMaxItems entries already held, a further item is dropped without an error:
            // after seven, the eighth AddItem returns normally, and GetValue does not find that
            // item.
            if (entries_.size() >= kMaxItems) return Value();
            Entry e;
            e.item.name = Text(in, args[0]);
            const Value& v = args[1];
            // The value's type picks the kind and the field that holds it: "abc" goes to text, 5
            // to integer, 2.5 to number. A value of any other type is kept whole in original,
            // since ConfigItem gets only the kind Other.
            if (v.t == VT::String) {
                e.item.kind = ConfigItem::Kind::Text;
                e.item.text = vbs::ToUtf8(v.S());
            } else if (v.t == VT::Byte || v.t == VT::Integer || v.t == VT::Long) {
                e.item.kind = ConfigItem::Kind::Integer;
                e.item.integer = v.i;
            } else if (v.t == VT::Double) {
                e.item.kind = ConfigItem::Kind::Double;
                e.item.number = v.d;
            } else {
                e.item.kind = ConfigItem::Kind::Other;
                e.original = v;
            }
            entries_.push_back(std::move(e));
            return Value();
        }
        case vbs::kConfigure: {
            Want(in, n, 0, name);
            if (entries_.empty()) return Value::Bool(false);
            // The model works on copies, so a refused Configure leaves the stored values as they
            // were.
            std::vector<ConfigItem> items;
            for (const Entry& e : entries_) items.push_back(e.item);
            // The size must also match, because results are written back by position; a list that
            // grew or shrank counts as failure.
            if (!model_.Configure(title_, items) || items.size() != entries_.size()) return Value::Bool(false);
            for (size_t k = 0; k < items.size(); ++k) entries_[k].item = std::move(items[k]);
            return Value::Bool(true);
        }
        case vbs::kGetValue: {
            Want(in, n, 1, name);
            const std::string key = Text(in, args[0]);
            for (const Entry& e : entries_) {
                // Names are compared exactly, including case, and the first match wins, so a later
                // item with the same name can't be reached.
                if (e.item.name != key) continue;
                switch (e.item.kind) {
                case ConfigItem::Kind::Text: return Value::Str(vbs::FromUtf8(e.item.text));
                case ConfigItem::Kind::Integer:
                // AddItem never sets Choice; an item has that kind only after Configure, and its
                // value is then read from integer.
                case ConfigItem::Kind::Choice: return Value::Long(e.item.integer);
                case ConfigItem::Kind::Double: return Value::Dbl(e.item.number);
                default: return e.original;
                }
            }
            // An unknown name yields a default Value, not an error.
            return Value();
        }
        default: in.Raise(438, name);
        }
    }
    std::u16string TypeName() const override { return u"CScrConfigure"; }

private:
    struct Entry {
        ConfigItem item;
        Value original; // values of other types, handed back unchanged
    };
    std::string title_;
    HostModel& model_;
    std::vector<Entry> entries_;
};

class HostObject : public vbs::Object {
public:
    explicit HostObject(HostModel& model) : model_(model) {}

    Value Invoke(Interp& in, int32_t member, const std::string& name, Value* a, size_t n,
                 const Value* put) override {
        // Every member is read-only or a method.
        if (put) in.Raise(438, name);
        switch (member) {
        case vbs::kDataType: Want(in, n, 0, name); return Value::Str(vbs::FromUtf8(model_.DataType()));
        case vbs::kChannels: Want(in, n, 0, name); return Value::Int(model_.Channels());
        case vbs::kFrequency: Want(in, n, 0, name); return Value::Long(model_.Frequency());
        case vbs::kNumberOfSamples: Want(in, n, 0, name); return Value::Long(model_.NumberOfSamples());
        case vbs::kGetChannelName:
            Want(in, n, 1, name);
            return Value::Str(vbs::FromUtf8(model_.GetChannelName(Whole(in, a[0]))));
        case vbs::kHasChannelInversion:
            Want(in, n, 1, name);
            return Value::Bool(model_.HasChannelInversion(Whole(in, a[0])));
        case vbs::kValueAt: Want(in, n, 2, name); return Value::Dbl(model_.ValueAt(Whole(in, a[0]), Whole(in, a[1])));
        case vbs::kValuesAt: {
            Want(in, n, 3, name);
            const int64_t count = Whole(in, a[2]);
            // The limit is tested before the array and the buffer are allocated, so a huge count
            // costs no memory.
            if (count > HostModel::kMaxValuesAt) in.Raise(5, name);
            Value r = in.NewArray(std::max<int64_t>(count, 0));
            if (count <= 0) return r;
            std::vector<double> values(static_cast<size_t>(count));
            model_.ValuesAt(Whole(in, a[0]), Whole(in, a[1]), count, values.data());
            auto* box = static_cast<vbs::ArrBox*>(r.p);
            for (size_t k = 0; k < values.size(); ++k) box->v[k] = Value::Dbl(values[k]);
            return r;
        }
        case vbs::kReportOut: {
            Want(in, n, 1, name);
            // Scripts end their lines with vbCrLf: one line break, as "\n" is.
            std::string text = Text(in, a[0]), out;
            out.reserve(text.size());
            for (size_t k = 0; k < text.size(); ++k) {
                if (text[k] != '\r') {
                    out += text[k];
                } else {
                    // Both "\r\n" and a lone "\r" become one "\n": "a\r\nb\rc" comes out as
                    // "a\nb\nc". The extra step skips the "\n" of a pair, which would otherwise
                    // add a second break.
                    out += '\n';
                    if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
                }
            }
            model_.ReportOut(out);
            return Value();
        }
        case vbs::kSetMarker:
            Want(in, n, 2, name);
            return Value::Bool(model_.SetMarker(Whole(in, a[0]), Text(in, a[1])));
        case vbs::kSynchBy: {
            Want(in, n, 5, name);
            // NaN marks a level that can't be used; it survives unless a conversion below replaces
            // it.
            double level = std::numeric_limits<double>::quiet_NaN();
            if (a[2].t != VT::Null && a[2].t != VT::Object && a[2].t != VT::Array) {
                bool ok = false;
                (void)in.ToWhole(a[2], ok);
                if (ok || a[2].IsNumber()) level = in.ToDouble(a[2]);
            }
            // Without a finite level the script gets -1 and the model isn't called.
            if (!std::isfinite(level)) return Value::Long(-1);
            return Value::Long(model_.SynchBy(Whole(in, a[0]), Whole(in, a[1]), level, Whole(in, a[3]), Whole(in, a[4])));
        }
        case vbs::kConfigure:
            Want(in, n, 1, name);
            // The object's value is read as text: an object without one fails.
            if (a[0].t != VT::Object || !a[0].p) in.Raise(424, name);
            return Value::Bool(!model_.Aborted());
        case vbs::kCreateConfigure: {
            if (n > 1) in.Raise(450, name);
            // A missing or Empty title becomes "NoName", while Null passes through Text and gives
            // an empty title.
            std::string title = n == 1 && a[0].t != VT::Empty ? Text(in, a[0]) : "NoName";
            return Value::Obj(new ConfigObject(std::move(title), model_));
        }
        case vbs::kGetFullScale: Want(in, n, 1, name); return Value::Long(model_.GetFullScale(Whole(in, a[0])));
        default: in.Raise(438, name);
        }
    }
    std::u16string TypeName() const override { return u"Host"; }

private:
    HostModel& model_;
};

} // namespace

Value MakeVbHostObject(HostModel& model) { return Value::Obj(new HostObject(model)); }

VbScriptEngine::VbScriptEngine(HostModel& host, ScriptHooks& hooks)
    : host_(host), hooks_(hooks), hostObject_(MakeVbHostObject(host)) {}

VbScriptEngine::~VbScriptEngine() = default;

// On failure the compiler's message and position are copied to error, and parsed_ stays false so
// that Run refuses to start. On success error is left untouched.
bool VbScriptEngine::Parse(const std::string& text, ScriptError& error) {
    vbs::VbError e;
    parsed_ = vbs::Compile(text, program_, e);
    if (parsed_) return true;
    error.description = e.description;
    error.line = e.line;
    error.character = e.column;
    error.source = e.source;
    error.number = e.number;
    return false;
}

// Returns Failed without filling error if no program is compiled. The interpreter is new for each
// call, but the host object is shared between runs.
ScriptOutcome VbScriptEngine::Run(ScriptError& error) {
    if (!parsed_) return ScriptOutcome::Failed;
    vbs::Interp interp(program_, static_cast<vbs::Object*>(hostObject_.p), &abort_);
    vbs::VbError e;
    // EnterScript and LeaveScript bracket just the execution; keep them paired around it.
    hooks_.EnterScript();
    const Interp::Result r = interp.Run(e);
    hooks_.LeaveScript();
    // An abort is checked first and outranks the interpreter's result: if the host has aborted,
    // even a script that finished or raised an error reports Aborted, and error isn't filled.
    if (r == Interp::Result::Aborted || host_.Aborted()) return ScriptOutcome::Aborted;
    if (r == Interp::Result::Finished) return ScriptOutcome::Finished;
    error.description = e.description;
    error.line = e.line;
    error.character = e.column;
    error.source = e.source;
    error.number = e.number;
    return ScriptOutcome::Error;
}

} // namespace tarvex
