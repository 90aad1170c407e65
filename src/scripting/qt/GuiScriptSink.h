#pragma once
// The script thread's requests carried to the window's thread: each call is
// queued there and the script waits for its answer, or stops waiting as soon
// as the script is aborted. Worker threads never touch a widget.
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "scripting/ScriptRunner.h"
#include "scripting/qt/ConfigureDialog.h"

class QObject;
class QWidget;

namespace tarvex {

class QueuedCallReceiver;


// What the window does for a script, on its own thread.
class ScriptWindowSide {
public:
    virtual ~ScriptWindowSide() = default;
    virtual void ScriptEntered() = 0; // frame notification 21
    virtual void ScriptReport(const QString& text) = 0;
    virtual bool ScriptSetMarker(int64_t position, const std::string& comment) = 0;
    virtual void ScriptEnded(const ScriptResult& result) = 0;
    virtual QWidget* ScriptDialogParent() = 0;
};

class GuiScriptSink : public ScriptSink, public ScriptEndSink {
public:
    // `receiver` runs the calls on the window's thread; `aborted` tells
    // whether the current run was aborted.
    GuiScriptSink(ScriptWindowSide& side, QueuedCallReceiver& receiver, std::function<bool()> aborted);
    ~GuiScriptSink() override;

    void Entering() override;
    void ReportOut(const std::string& text) override;
    bool SetMarker(int64_t position, const std::string& comment) override;
    bool Configure(const std::string& title, std::vector<ConfigItem>& items) override;
    void ScriptEnded(const ScriptResult& result) override;

    // Window's thread: an open Configure dialog is cancelled (abort).
    void CloseDialog();
    // The Configure dialog while it is open (tests answer it).
    CScrConfigureDlg* OpenDialog() const { return dialog_; }

private:
    struct Pending;
    // Runs `fn` on the window's thread and waits for `done` (or an abort).
    bool Call(const std::shared_ptr<Pending>& p, std::function<void(const std::shared_ptr<Pending>&)> fn);

    ScriptWindowSide& side_;
    QueuedCallReceiver& receiver_;
    std::function<bool()> aborted_;
    QPointer<CScrConfigureDlg> dialog_; // window's thread only
};

} // namespace tarvex
