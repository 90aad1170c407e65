#pragma once
// The frame's analyzer scripts: the loaded script and the recent analyzer
// list, the script thread with its Host requests answered on the window's
// thread, the report view (view mode 3) and the local socket of external
// script clients.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "scripting/ClientServer.h"
#include "scripting/ScriptFile.h"
#include "scripting/ScriptRunner.h"
#include "scripting/qt/GuiScriptSink.h"
#include "scripting/qt/ReportView.h"
#include "storage/MwfFormat.h"

class QMenu;
class QAction;

namespace tarvex {

class CMainFrame;

class QueuedCallReceiver;
struct FrameState;

class CScriptController : public QObject, public ScriptWindowSide {
    Q_OBJECT
public:
    explicit CScriptController(CMainFrame& frame);
    ~CScriptController() override;

    // Loads a script file as the Open command does; on success the path
    // heads the recent analyzer list and its folder becomes the "Script
    // files directory".
    bool LoadScript(const QString& path);
    // The Analyze and view commands (32829..32846, 32834, 32835) and printing
    // of the report; false when the id is not ours.
    bool OnCommand(unsigned id);
    void FillState(FrameState& s) const;
    // Before the document is closed or replaced: while a script runs, asks
    // 61251 and aborts it; true when the document may go (the script
    // thread has ended).
    bool ConfirmLeave();
    // At exit: aborts and joins the script thread.
    void Shutdown();
    // The recent analyzer entries, inserted into the Analyze menu.
    void BuildRecentMenu(QMenu* analyze, QAction* before);

    // Tests choose the file the Open command takes.
    void SetScriptChooser(std::function<QString()> chooser) { chooseScript_ = std::move(chooser); }
    ScriptRunner& Runner() { return *runner_; }
    GuiScriptSink& Sink() { return *sink_; }
    CAnalyzerReportView* Report() const { return report_; }
    const LoadedScript& Script() const { return script_; }
    QStringList RecentScripts() const;
    CScriptClientServer* Clients() const { return clients_.get(); }
    // Listens for script clients (the window does at start; tests choose the path).
    bool ListenForClients(const QString& path = QString());

    // ScriptWindowSide
    void ScriptEntered() override;
    void ScriptReport(const QString& text) override;
    bool ScriptSetMarker(int64_t position, const std::string& comment) override;
    void ScriptEnded(const ScriptResult& result) override;
    QWidget* ScriptDialogParent() override;

private:
    class EndRecorder;
    void OpenScriptDialog();
    bool Execute();
    void Abort();
    // Aborts the run and waits for its end (3 s); false, with the user told,
    // when it did not end (the recording is then released all the same).
    bool AbortAndWait();
    void DeleteReport();
    void PrintReport();
    CAnalyzerReportView& EnsureReport();
    void ShowReport();
    // The end of the run, once: from the queued notice or at once when the
    // document must go.
    void FinishRun();
    void SaveRecentList() const;
    void RunFromClient(CScriptClientServer::ClientId client, ScriptLanguage language, const std::string& text);

    CMainFrame& frame_;
    LoadedScript script_;
    QStringList recent_;
    QueuedCallReceiver* calls_ = nullptr;
    std::unique_ptr<GuiScriptSink> sink_;
    std::unique_ptr<EndRecorder> end_;
    std::unique_ptr<ScriptRunner> runner_;
    std::unique_ptr<CScriptClientServer> clients_;
    QPointer<CAnalyzerReportView> report_;
    std::function<QString()> chooseScript_;
    std::vector<QAction*> recentActions_;

    bool runActive_ = false;              // a run started and not yet finished here
    std::vector<CBookmark> setAside_;     // the bookmarks before the run
    bool bookmarksSetAside_ = false;
    std::set<uint64_t> registered_;       // clients registered for their next run
    uint64_t pendingClient_ = 0;          // the client whose script is being started
    uint64_t runClient_ = 0;              // the client the current run reports to
    std::mutex endMutex_;
    std::optional<ScriptResult> ended_;   // told by the script thread, not yet taken
};

} // namespace tarvex
