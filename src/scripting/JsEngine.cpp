#include "scripting/JsEngine.h"

#include "scripting/vbscript/VbEngine.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJSEngine>
#include <QStringList>

#include <cmath>
#include <limits>
#include <mutex>

#include "scripting/ScriptThread.h"

namespace tarvex {

namespace {

// A number argument as an integer, rounded as automation rounds; NaN and
// values out of range give a number no member accepts.
int64_t Whole(double v) {
    // Converting NaN, an infinity or a double beyond the int64_t range would be undefined
    // behaviour. The limit lies just below 2^53, where doubles still hold each integer exactly.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e15) return std::numeric_limits<int64_t>::min();
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    return int64_t(std::nearbyint(v));
}

// Undefined and null become empty text, not the words "undefined" or "null".
std::string Utf8(const QJSValue& v) { return v.isUndefined() || v.isNull() ? std::string() : v.toString().toStdString(); }

} // namespace

// ---------------------------------------------------------------------------
// Host

QString CHostObject::DataType() const { return QString::fromStdString(model_.DataType()); }
int CHostObject::Channels() const { return model_.Channels(); }
int CHostObject::Frequency() const { return model_.Frequency(); }
int CHostObject::NumberOfSamples() const { return model_.NumberOfSamples(); }

QString CHostObject::GetChannelName(double channel) const {
    return QString::fromStdString(model_.GetChannelName(Whole(channel)));
}

bool CHostObject::HasChannelInversion(double channel) const { return model_.HasChannelInversion(Whole(channel)); }

double CHostObject::ValueAt(double channel, double index) { return model_.ValueAt(Whole(channel), Whole(index)); }

QJSValue CHostObject::ValuesAt(double channel, double start, double count) {
    const int64_t n = std::max<int64_t>(Whole(count), 0);
    if (n > HostModel::kMaxValuesAt) {
        engine_.throwError(QJSValue::RangeError, QStringLiteral("ValuesAt takes at most %1 values").arg(HostModel::kMaxValuesAt));
        return QJSValue();
    }
    const int64_t c = Whole(channel), s = Whole(start);
    if (!arrays_) arrays_ = std::make_unique<NumberArrays>(engine_);
    return arrays_->Make(n, [&](int64_t first, int64_t m, double* out) {
        // An index out of range gives 0 like any other outside the data.
        const int64_t from = s == std::numeric_limits<int64_t>::min() ? s : s + first;
        model_.ValuesAt(c, from, m, out);
    });
}

void CHostObject::ReportOut(const QJSValue& text) { model_.ReportOut(Utf8(text)); }

bool CHostObject::SetMarker(double position, const QJSValue& comment) {
    return model_.SetMarker(Whole(position), Utf8(comment));
}

int CHostObject::SynchBy(double channel, double edge, double level, double start, double count) {
    // The level is passed on unrounded, so Whole does not filter it; NaN and infinities get their
    // answer here.
    if (!std::isfinite(level)) return -1;
    return model_.SynchBy(Whole(channel), Whole(edge), level, Whole(start), Whole(count));
}

bool CHostObject::Configure(const QJSValue& object) {
    // Reads the object's value as text; an object without one fails the call.
    if (object.isUndefined() || object.isNull()) {
        // The error is raised in the script when this call returns to it, so the false below is
        // not seen there.
        engine_.throwError(QJSValue::TypeError, "Configure needs an object");
        return false;
    }
    (void)object.toString();
    return !model_.Aborted();
}

QJSValue CHostObject::CreateConfigure(const QJSValue& title) {
    auto* c = new CScrConfigure(title.isUndefined() ? QStringLiteral("NoName") : title.toString(), model_, engine_);
    current_ = c;
    return engine_.newQObject(c); // the script's garbage collector owns it
}

int CHostObject::GetFullScale(double channel) const { return model_.GetFullScale(Whole(channel)); }

// ---------------------------------------------------------------------------
// CScrConfigure

void CScrConfigure::AddItem(const QString& name, const QJSValue& value) {
    // Items beyond kMaxItems are dropped without an error, so GetValue later gives undefined for
    // their names.
    if (entries_.size() >= kMaxItems) return;
    Entry e;
    e.item.name = name.toStdString();
    if (value.isString()) {
        e.item.kind = ConfigItem::Kind::Text;
        e.item.text = value.toString().toStdString();
    } else if (value.isNumber()) {
        const double d = value.toNumber();
        // Script numbers have one type, so the value decides: 3 and 3.0 become Integer, while 3.5,
        // NaN and 3000000000 (above INT32_MAX) become Double.
        if (std::isfinite(d) && d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX) {
            e.item.kind = ConfigItem::Kind::Integer;
            e.item.integer = int32_t(d);
        } else {
            e.item.kind = ConfigItem::Kind::Double;
            e.item.number = d;
        }
    } else {
        e.item.kind = ConfigItem::Kind::Other;
        e.original = value;
    }
    entries_.push_back(std::move(e));
}

bool CScrConfigure::Configure() {
    // With no items there is nothing to ask, and the script gets the same false as for a dialog
    // that was not confirmed.
    if (entries_.empty()) return false;
    std::vector<ConfigItem> items;
    // The model works on copies, so a cancelled or aborted dialog leaves the entries as they were.
    for (const Entry& e : entries_) items.push_back(e.item);
    if (!model_.Configure(title_.toStdString(), items) || items.size() != entries_.size()) return false;
    // Whole items come back, kind included; each entry keeps its original value beside them.
    for (size_t k = 0; k < items.size(); ++k) entries_[k].item = std::move(items[k]);
    return true;
}

// The first entry with the name wins when a script added it twice; an unknown name gives
// undefined.
QJSValue CScrConfigure::GetValue(const QString& name) const {
    const std::string key = name.toStdString();
    for (const Entry& e : entries_) {
        if (e.item.name != key) continue;
        switch (e.item.kind) {
        case ConfigItem::Kind::Text: return QJSValue(QString::fromStdString(e.item.text));
        case ConfigItem::Kind::Integer:
        // A choice is answered with the index of the selected entry, not with its text.
        case ConfigItem::Kind::Choice: return QJSValue(e.item.integer);
        case ConfigItem::Kind::Double: return QJSValue(e.item.number);
        default: return e.original;
        }
    }
    return QJSValue();
}

// ---------------------------------------------------------------------------
// Engine

JsScriptEngine::JsScriptEngine(HostModel& host, ScriptHooks& hooks)
    : engine_(std::make_unique<QJSEngine>()), hooks_(hooks) {
    host_ = new CHostObject(host, *engine_);
    // Without this the garbage collector could delete the object, which the destructor deletes
    // itself and Run still reads.
    QJSEngine::setObjectOwnership(host_, QJSEngine::CppOwnership);
    engine_->globalObject().setProperty(QStringLiteral("Host"), engine_->newQObject(host_));
}

JsScriptEngine::~JsScriptEngine() {
    host_->ReleaseArrays(); // it refers into the engine's heap
    engine_.reset();
    delete host_;
    // Objects the collector released wait for deletion on this thread,
    // which runs no event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Only stores the text; a syntax error shows up in Run, when evaluate compiles it.
bool JsScriptEngine::Parse(const std::string& text, ScriptError& error) {
    text_ = QString::fromStdString(text);
    (void)error;
    return true;
}

ScriptOutcome JsScriptEngine::Run(ScriptError& error) {
    hooks_.EnterScript();
    QStringList trace;
    const QJSValue result = engine_->evaluate(text_, QStringLiteral("script"), 1, &trace);
    hooks_.LeaveScript();
    if (engine_->isInterrupted() || host_->Model().Aborted()) return ScriptOutcome::Aborted;
    // Only an exception nobody caught leaves a stack trace; a completion
    // value that happens to be an Error object (a caught one) is no error.
    if (trace.isEmpty()) return ScriptOutcome::Finished;
    error.description = result.toString().toStdString();
    error.line = 0;
    error.character = 0;
    if (result.isError() && result.hasProperty(QStringLiteral("lineNumber"))) {
        error.line = std::max(0, result.property(QStringLiteral("lineNumber")).toInt() - 1);
    }
    // "function:line:column:file", the innermost frame first.
    if (!trace.isEmpty()) {
        const QStringList parts = trace.first().split(QLatin1Char(':'));
        if (parts.size() >= 3) {
            bool okLine = false, okColumn = false;
            const int line = parts[1].toInt(&okLine);
            const int column = parts[2].toInt(&okColumn);
            if (okLine && line > 0 && !result.hasProperty(QStringLiteral("lineNumber"))) error.line = line - 1;
            if (okColumn && column > 0) error.character = column - 1;
        }
    }
    return ScriptOutcome::Error;
}

// QJSEngine allows this call from another thread. The flag stays set, so an interrupt that comes
// before evaluate still stops the script.
void JsScriptEngine::Interrupt() { engine_->setInterrupted(true); }

// ---------------------------------------------------------------------------

void PrepareScriptEngines() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The engine reads its call depth limit once, when its first
        // instance is made. Its default (about 1200 calls) was set for small
        // thread stacks; the script thread's stack holds well over 25 000
        // calls (each a few hundred bytes, more in sanitizer builds), so the
        // limit below leaves room for the native frames between calls
        // (conversions, callbacks). Deeper native recursion the engine does
        // not count is caught by the script thread's stack guard.
        //
        // The engine's own value stack is as large as the thread's stack:
        // native recursion keeps values there too (a few bytes a level
        // against hundreds on the thread's stack), and without a check, so
        // the thread's stack must run out first.
        static_assert(ScriptThread::kStackBytes >= (size_t(64) << 20), "the call depth limit needs this stack");
        qputenv("QV4_MAX_CALL_DEPTH", "10000");
        qputenv("QV4_JS_MAX_STACK_SIZE", QByteArray::number(qulonglong(ScriptThread::kStackBytes)));
    });
}

std::unique_ptr<ScriptEngine> CreateScriptEngine(ScriptLanguage language, HostModel& host, ScriptHooks& hooks,
                                                 std::string& failure) {
    (void)failure;
    if (language == ScriptLanguage::VBScript) return std::make_unique<VbScriptEngine>(host, hooks);
    return std::make_unique<JsScriptEngine>(host, hooks);
}

} // namespace tarvex
