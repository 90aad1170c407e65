/*
 * Turns a formula's text into a JavaScript function and runs it for one voltage at a time, under a
 * time limit kept by a second thread. Build compiles the rewritten text into function_, and
 * Calculate calls that through guard_; both bracket the engine call with Begin and End and let
 * ResultOf sort the outcome. The two threads share running_, fired_, quit_ and generation_ under
 * mutex_. Until a Build has succeeded, Calculate answers with an error.
 */
#include "valuetypes/calc/JsFormula.h"

#include <QJSEngine>
#include <QStringList>

#include "platform/Strings.h"

namespace tarvex {

JsFormulaEvaluator::JsFormulaEvaluator(std::chrono::milliseconds limit)
    : engine_(std::make_unique<QJSEngine>()), limit_(limit) {
    // No extensions are installed; whatever a Qt version adds to the global
    // object beyond the language itself is taken away.
    QJSValue global = engine_->globalObject();
    for (const char* name : {"Qt", "console", "print", "gc", "qsTr", "qsTranslate", "XMLHttpRequest"})
        if (global.hasOwnProperty(QString::fromLatin1(name))) global.deleteProperty(QString::fromLatin1(name));
    guard_ = engine_->evaluate(QStringLiteral(
        "(function (f, x) { try { return [0, f(x)]; } catch (e) { return [1, String(e)]; } })"));
    // Started last, when the engine and the guard function exist, because the thread reaches the
    // engine through this object.
    watchdog_ = std::thread(&JsFormulaEvaluator::Watch, this);
}

JsFormulaEvaluator::~JsFormulaEvaluator() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
    // The script values go before the engine they belong to. The engine goes after the join, since
    // Watch may call setInterrupted on it until then.
    function_ = QJSValue();
    guard_ = QJSValue();
    engine_.reset();
}

std::string JsFormulaEvaluator::TimeoutText() { return LoadText(IDS_FORMULA_TIMEOUT); }

void JsFormulaEvaluator::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!running_) {
            wake_.wait(lock);
            continue;
        }
        // The number tells one evaluation from the next: a short one may end and another begin
        // before this thread wakes, and the new one must not inherit what is left of the old one's
        // time.
        const unsigned generation = generation_;
        const auto done = [&] { return quit_ || !running_ || generation_ != generation; };
        if (wake_.wait_for(lock, limit_, done)) continue;
        // Still the same evaluation after the limit: interrupt it. The engine
        // lives until this thread has ended.
        fired_ = true;
        engine_->setInterrupted(true);
        // Waits for the interrupted evaluation to end, so that the loop does not time it a second
        // time.
        wake_.wait(lock, done);
    }
}

void JsFormulaEvaluator::Begin() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        fired_ = false;
        ++generation_;
    }
    wake_.notify_all();
}

void JsFormulaEvaluator::End() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
}

FormulaResult JsFormulaEvaluator::ResultOf(const QJSValue& v, bool interrupted) {
    FormulaResult r;
    const bool thrown = engine_->hasError();
    const QJSValue error = thrown ? engine_->catchError() : QJSValue();
    // Both tests are needed: the watchdog can strike after the caller read fired_ and before End,
    // and then the engine's own flag alone tells of it. The flag is cleared because the engine
    // runs no further script while it is set.
    if (interrupted || engine_->isInterrupted()) {
        engine_->setInterrupted(false);
        r.kind = FormulaResult::Kind::Error;
        r.text = TimeoutText();
        return r;
    }
    if (thrown || v.isError()) {
        r.kind = FormulaResult::Kind::Error;
        r.text = (thrown ? error : v).toString().toStdString();
        if (r.text.empty()) r.text = "error";
        return r;
    }
    // A boolean, null, undefined or object matches neither case and leaves the result as it was
    // constructed. NaN counts as a number here.
    if (v.isNumber()) {
        r.kind = FormulaResult::Kind::Number;
        r.number = v.toNumber();
    } else if (v.isString()) {
        r.kind = FormulaResult::Kind::Text;
        r.text = v.toString().toStdString();
    }
    return r;
}

bool JsFormulaEvaluator::Build(std::string_view formula, std::string* error) {
    function_ = QJSValue();
    const auto fail = [&](std::string text) {
        function_ = QJSValue();
        if (error) *error = std::move(text);
        return false;
    };
    if (formula.find_first_not_of(" \t") == std::string_view::npos) return fail("the formula is empty");
    const std::string script = FormulaFunctionScript(RewriteFormula(formula));
    Begin();
    const QJSValue f = engine_->evaluate(QString::fromUtf8(script.data(), qsizetype(script.size())),
                                         QStringLiteral("formula"));
    bool fired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fired = fired_;
    }
    End();
    const FormulaResult r = ResultOf(f, fired);
    if (r.kind == FormulaResult::Kind::Error) return fail(r.text);
    if (!f.isCallable()) return fail("the formula does not make a function");
    function_ = f;
    return true;
}

FormulaResult JsFormulaEvaluator::Calculate(double x) {
    if (!function_.isCallable()) {
        FormulaResult r;
        r.kind = FormulaResult::Kind::Error;
        r.text = "no formula";
        return r;
    }
    Begin();
    const QJSValue pair = guard_.call(QJSValueList{function_, QJSValue(x)});
    bool fired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fired = fired_;
    }
    End();
    // The guard gives [1, text] for whatever the formula threw: "throw 5" arrives as the text "5".
    // A timeout is left to ResultOf, which also resets the engine.
    if (pair.isArray() && pair.property(0).toInt() == 1 && !fired && !engine_->isInterrupted()) {
        FormulaResult r;
        r.kind = FormulaResult::Kind::Error;
        r.text = pair.property(1).toString().toStdString();
        if (r.text.empty()) r.text = "error";
        return r;
    }
    return ResultOf(pair.isArray() ? pair.property(1) : pair, fired);
}

std::unique_ptr<FormulaEvaluator> MakeJsFormulaEvaluator() { return std::make_unique<JsFormulaEvaluator>(); }

} // namespace tarvex
