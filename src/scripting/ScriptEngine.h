#pragma once
// The language side of an analyzer script: an engine parses the text, runs
// it with "Host" as its one object, and can be interrupted from any thread.
// The runner, the Host object and the report view know nothing of the
// language; each language is one implementation of this interface.
#include <cstdint>
#include <memory>
#include <string>

#include "scripting/ScriptFile.h"

namespace tarvex {

class HostModel;

struct ScriptError {
    std::string description;
    int32_t line = 0;      // zero-based, as the engine reports it
    int32_t character = 0; // zero-based
    // Engines that number their errors: where it comes from ("VBScript
    // runtime error", ...) and its number; empty and 0 otherwise.
    std::string source;
    int32_t number = 0;
};

enum class ScriptOutcome {
    Finished, // ran to its end
    Error,    // an error in the script (parse or run time), see ScriptError
    Aborted,  // interrupted
    Failed,   // the engine could not run it at all
};

// Told when script code starts and stops executing (on the script thread).
class ScriptHooks {
public:
    virtual ~ScriptHooks() = default;
    virtual void EnterScript() = 0;
    virtual void LeaveScript() = 0;
};

class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;
    // Takes the script's text; false with `error` filled when the engine
    // finds it malformed before running it.
    virtual bool Parse(const std::string& text, ScriptError& error) = 0;
    // Runs the parsed text on the calling thread (the one that created the
    // engine); the hooks bracket the execution.
    virtual ScriptOutcome Run(ScriptError& error) = 0;
    // Any thread: the running script stops as soon as it can.
    virtual void Interrupt() = 0;
};

// Once per process, before the first engine exists (the runner calls it):
// the engines' depth limits chosen to fit the script thread's stack.
void PrepareScriptEngines();

// An engine for `language` made on the calling thread, offering `host` as
// "Host". Null with `failure` explaining why when there is none.
std::unique_ptr<ScriptEngine> CreateScriptEngine(ScriptLanguage language, HostModel& host, ScriptHooks& hooks,
                                                 std::string& failure);

} // namespace tarvex
