#pragma once
// Formulas on a JScript engine of their own: one QJSEngine per evaluator
// with nothing in it but the language's built-ins (Math among them), no
// extensions and no program objects. A watchdog thread interrupts a formula
// that runs longer than the limit; the evaluation then fails as a formula
// error, and the engine is ready for the next call.
#include <QJSValue>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "valuetypes/Formula.h"

class QJSEngine;

namespace tarvex {

class JsFormulaEvaluator : public FormulaEvaluator {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{100};
    explicit JsFormulaEvaluator(std::chrono::milliseconds limit = kDefaultLimit);
    ~JsFormulaEvaluator() override;
    JsFormulaEvaluator(const JsFormulaEvaluator&) = delete;
    JsFormulaEvaluator& operator=(const JsFormulaEvaluator&) = delete;

    // Rewrites the formula (RewriteFormula) and makes it the function.
    bool Build(std::string_view formula, std::string* error) override;
    FormulaResult Calculate(double x) override;

    // The text of an interrupted evaluation (string 61344).
    static std::string TimeoutText();

private:
    // The watchdog interrupts the engine unless End comes within the limit.
    void Begin();
    void End();
    void Watch();
    FormulaResult ResultOf(const QJSValue& v, bool interrupted);

    std::unique_ptr<QJSEngine> engine_;
    QJSValue function_;
    // Calls a function of x and gives [0, result] or [1, what it threw]: a
    // thrown value of any kind is an error.
    QJSValue guard_;
    std::chrono::milliseconds limit_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;  // an evaluation runs
    bool fired_ = false;    // the watchdog interrupted it
    bool quit_ = false;
    unsigned generation_ = 0;
    std::thread watchdog_;
};

// For tarvex-cli.
std::unique_ptr<FormulaEvaluator> MakeJsFormulaEvaluator();

} // namespace tarvex
