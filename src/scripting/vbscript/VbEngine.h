#pragma once
// VBScript behind the ScriptEngine interface: the interpreter with "Host" as
// the automation object of the recording, CScrConfigure made through it.
#include <atomic>
#include <memory>

#include "scripting/HostModel.h"
#include "scripting/ScriptEngine.h"
#include "scripting/vbscript/VbScript.h"

namespace tarvex {

class VbScriptEngine : public ScriptEngine {
public:
    VbScriptEngine(HostModel& host, ScriptHooks& hooks);
    ~VbScriptEngine() override;
    bool Parse(const std::string& text, ScriptError& error) override;
    ScriptOutcome Run(ScriptError& error) override;
    void Interrupt() override { abort_.store(true, std::memory_order_relaxed); }

private:
    HostModel& host_;
    ScriptHooks& hooks_;
    std::atomic<bool> abort_{false};
    vbs::Program program_;
    vbs::Value hostObject_;
    bool parsed_ = false;
};

// The Host object over `model` (the engine's; also what a test hands the
// interpreter directly).
vbs::Value MakeVbHostObject(HostModel& model);

} // namespace tarvex
