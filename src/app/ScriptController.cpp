/*
 * Drives analyzer scripts for the main frame, from picking a file to showing what a run produced.
 * A script, read from a file or sent by a client, goes into script_, and Execute hands its text
 * and the recording to the runner. The script's requests come back as the Script... methods, which
 * change bookmarks and the report. The end of a run is stored in ended_ under endMutex_ and posted
 * to the window's thread, where FinishRun takes it once, settles the bookmarks and tells the user
 * or the client of an error. Before the document goes, ConfirmLeave must be called so that no run
 * is left using it.
 */
#include "app/ScriptController.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPrintDialog>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QStackedWidget>
#include <QTimer>

#include "app/CommandIds.h"
#include "app/FrameCommands.h"
#include "app/MainFrame.h"
#include "display/qt/QueuedCall.h"
#include "display/qt/ScopeViewWidget.h"
#include "output/qt/JobProgress.h"
#include "platform/Settings.h"
#include "platform/Strings.h"
#include "scripting/qt/ReportView.h"
#include "storage/Bookmarks.h"

namespace tarvex {

using namespace cmd;

namespace {

// Both the cap of the list and the number of profile keys, File1 to File8.
constexpr int kRecentAnalyzers = 8;
const char* const kAnalyzerSection = "AnalyzerFileList";

// "Description|patterns||" of the string table as a Qt file filter.
QString QtFilter(const std::string& mfc) {
    // Skipping empty parts drops the closing "||", so descriptions and patterns stay in pairs:
    // "Scripts (*.a;*.b)|*.a;*.b||" gives two parts and becomes "Scripts (*.a *.b)".
    const QStringList parts = QString::fromStdString(mfc).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        QString description = parts[i];
        const int paren = description.indexOf(QLatin1Char('('));
        // The patterns are appended again below, so a bracketed copy in the description is cut. A
        // description that starts with the bracket stays whole, since cutting it would leave
        // nothing.
        if (paren > 0) description = description.left(paren).trimmed();
        filters << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return filters.join(QStringLiteral(";;"));
}

} // namespace

// Keeps the end of a run for the window's thread and posts the notice.
class CScriptController::EndRecorder : public ScriptEndSink {
public:
    explicit EndRecorder(CScriptController& c) : c_(c) {}
    void ScriptEnded(const ScriptResult& result) override {
        {
            std::lock_guard<std::mutex> lock(c_.endMutex_);
            c_.ended_ = result;
        }
        // Posted after the result is stored, so FinishRun finds it when the notice arrives.
        c_.calls_->Post([c = &c_] { c->FinishRun(); });
    }

private:
    CScriptController& c_;
};

// The order of creation matters: the sink takes a reference to calls_, and the runner takes
// references to the sink and the end recorder, so these must exist first.
CScriptController::CScriptController(CMainFrame& frame) : QObject(&frame), frame_(frame) {
    calls_ = new QueuedCallReceiver(this);
    end_ = std::make_unique<EndRecorder>(*this);
    // The sink is built before the runner, so the abort test checks runner_ and answers false
    // while there is none.
    sink_ = std::make_unique<GuiScriptSink>(*this, *calls_, [this] {
        return runner_ && runner_->AbortFlag().load(std::memory_order_acquire);
    });
    runner_ = std::make_unique<ScriptRunner>(*sink_, *end_);
    for (int i = 1; i <= kRecentAnalyzers; ++i) {
        // Empty keys are skipped, so gaps close up: with File1 and File3 set, the list has two
        // entries and the next save writes them as File1 and File2.
        const std::string f = frame_.profile_.GetString(kAnalyzerSection, "File" + std::to_string(i), "");
        if (!f.empty()) recent_ << QString::fromStdString(f);
    }
}

CScriptController::~CScriptController() {
    Shutdown();
    SaveRecentList();
}

void CScriptController::Shutdown() {
    // Waits at most 3 seconds. After a release runner_ is null, so a second call, such as the
    // destructor's after an earlier Shutdown, skips this block.
    if (runner_ && !runner_->TryJoin(std::chrono::milliseconds(3000))) {
        // A script thread that does not end keeps what it uses: the runner
        // and the sinks it calls stay until the process ends.
        runner_->ReleaseRecording();
        (void)runner_.release();
        (void)sink_.release();
        (void)end_.release();
    }
    clients_.reset();
}

bool CScriptController::ListenForClients(const QString& path) {
    clients_ = std::make_unique<CScriptClientServer>();
    // The handlers are set before Listen, so they are in place when the first client connects.
    clients_->onRegister = [this](CScriptClientServer::ClientId id) { registered_.insert(id); };
    clients_->onClosed = [this](CScriptClientServer::ClientId id) { registered_.erase(id); };
    clients_->onRun = [this](CScriptClientServer::ClientId id, ScriptLanguage language, const std::string& text) {
        RunFromClient(id, language, text);
    };
    if (!clients_->Listen(path)) {
        // A failed start leaves no server behind, and Clients() then returns null.
        clients_.reset();
        return false;
    }
    return true;
}

void CScriptController::SaveRecentList() const {
    // Writes all eight keys, the unused ones as empty texts. With three entries File4 to File8 are
    // emptied, so removed entries do not come back at the next start.
    for (int i = 0; i < kRecentAnalyzers; ++i)
        frame_.profile_.WriteString(kAnalyzerSection, "File" + std::to_string(i + 1),
                                    i < recent_.size() ? recent_[i].toStdString() : std::string());
}

QStringList CScriptController::RecentScripts() const { return recent_; }

// ---------------------------------------------------------------------------
// Files

bool CScriptController::LoadScript(const QString& path) {
    // The loaded script must not change during a run: FinishRun still reads its text and its
    // packed flag to show an error.
    if (!runner_->Idle()) return false;
    LoadedScript loaded;
    const ScriptLoadStatus status = LoadScriptFile(path.toStdString(), loaded);
    if (status != ScriptLoadStatus::Loaded || loaded.text.empty()) {
        script_ = LoadedScript{}; // nothing loaded: Execute stays disabled
        return false;
    }
    script_ = std::move(loaded);
    // The absolute path makes one file reached by different relative paths a single entry.
    // Removing it before the prepend moves a known file to the front instead of listing it twice.
    const QString full = QFileInfo(path).absoluteFilePath();
    recent_.removeAll(full);
    recent_.prepend(full);
    while (recent_.size() > kRecentAnalyzers) recent_.removeLast();
    SaveRecentList();
    frame_.profile_.WriteString("Program", "Script files directory", QFileInfo(full).absolutePath().toStdString());
    frame_.RebuildAnalyzerMenu();
    return true;
}

void CScriptController::OpenScriptDialog() {
    QString path;
    if (chooseScript_) {
        path = chooseScript_();
    } else {
        const QString folder = QString::fromStdString(frame_.profile_.GetString("Program", "Script files directory", ""));
        path = QFileDialog::getOpenFileName(&frame_, QString(), folder, QtFilter(LoadText(IDS_SCRIPT_FILTER)));
    }
    // An empty path means the dialog was cancelled, and the script loaded before stays.
    if (!path.isEmpty()) LoadScript(path);
}

void CScriptController::BuildRecentMenu(QMenu* analyze, QAction* before) {
    for (QAction* a : recentActions_) {
        analyze->removeAction(a);
        // deleteLater puts the deletion off until the event loop runs again, so an action whose
        // triggered signal is still being delivered is not destroyed under its own handler.
        a->deleteLater();
    }
    recentActions_.clear();
    for (int i = 0; i < recent_.size(); ++i) {
        const QString full = recent_[i];
        QString shown = full;
        // Three dots and the last 27 characters: a path of 40 characters loses its first 13 and
        // keeps the file name's end. The tool tip has the full path.
        if (shown.size() > 30) shown = QStringLiteral("...") + shown.right(27); // 30 characters shown
        // The path is filled in last, so a "%1" or "%2" inside it is not taken for a place marker.
        // The number doubles as the mnemonic.
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), analyze);
        a->setData(RecentAnalyzerFirst + unsigned(i));
        a->setToolTip(full);
        // The path is captured by value, because loading reorders recent_ and an index would then
        // point to another entry.
        connect(a, &QAction::triggered, this, [this, full] {
            // LoadScript also returns false while a script runs. Without this test a good entry
            // would be taken for a failing one and removed.
            if (!runner_->Idle()) return;
            if (!LoadScript(full)) {
                // A failing entry leaves the list.
                recent_.removeAll(full);
                SaveRecentList();
                frame_.RebuildAnalyzerMenu();
            }
            frame_.RefreshUi();
        });
        analyze->insertAction(before, a);
        recentActions_.push_back(a);
    }
}

// ---------------------------------------------------------------------------
// Commands

void CScriptController::FillState(FrameState& s) const {
    // Running and idle are reported separately, since one is not simply the opposite of the other:
    // ConfirmLeave allows for a runner that is neither.
    s.scriptRunning = runner_->Running();
    s.scriptIdle = runner_->Idle();
    s.scriptLoaded = !script_.text.empty();
    s.reportView = report_ != nullptr;
    s.reportHasText = report_ && report_->HasText();
}

bool CScriptController::OnCommand(unsigned id) {
    switch (id) {
    case OpenScript: OpenScriptDialog(); return true;
    case ExecuteScript: Execute(); return true;
    case AbortScript: Abort(); return true;
    // Needs the cmd:: prefix, because inside the class the plain name means the method.
    case cmd::DeleteReport: DeleteReport(); return true;
    case SwitchOscillogram:
        if (frame_.viewMode_ == 3) frame_.SetViewMode(2);
        return true;
    case SwitchReport:
        if (frame_.viewMode_ == 2 && report_) ShowReport();
        return true;
    case Print:
        // Outside the report view the command is not taken, so the caller can handle Print itself.
        if (frame_.viewMode_ != 3) return false;
        PrintReport();
        return true;
    default: return false;
    }
}

bool CScriptController::Execute() {
    // The rules are tested again when the command runs, not only by its state.
    if (script_.text.empty() || !frame_.doc_->IsOpen() || frame_.device_->running.load() || !runner_->Idle() ||
        (frame_.viewMode_ != 2 && frame_.viewMode_ != 3))
        return false;
    const ViewOverlay o = frame_.view_->Oscillogram().Overlay();
    // The script gets the current selection along with the recording, as it stands at the start of
    // the run.
    const ScriptRecording rec = RecordingOf(*frame_.scope_, frame_.doc_->dataArea, frame_.doc_->dataSize,
                                            o.selectionStart, o.selectionEnd);
    runActive_ = true;
    // Errors go to the client that sent this script, else to none.
    runClient_ = pendingClient_;
    // Used up here, so a later run started from the menu does not report to this client.
    pendingClient_ = 0;
    {
        std::lock_guard<std::mutex> lock(endMutex_);
        // Clears an end left over from a run that was given up. This must come before Start, since
        // a short script may end at once and its result would be wiped.
        ended_.reset();
    }
    // The script thread works on its own copy of the text.
    runner_->SetMemoryLimit(ScriptMemoryLimit(frame_.profile_));
    runner_->Start(script_.text, script_.language, rec);
    frame_.RefreshUi();
    return true;
}

bool CScriptController::AbortAndWait() {
    // An abort shows no error; a Configure dialog waiting closes.
    runner_->Abort(std::chrono::milliseconds(0));
    // The first call, with 0 ms, asks for the abort without waiting. The dialog must close before
    // the long wait, or a script waiting for its answer would use up the 3 seconds.
    sink_->CloseDialog();
    if (runner_->Abort(std::chrono::milliseconds(3000))) return true;
    // It goes on (stuck outside the script engine): it reads the recording
    // no more, the document stays usable, and the user is told.
    runner_->ReleaseRecording();
    runActive_ = false; // its end, when it comes, changes nothing here
    if (bookmarksSetAside_) {
        // No result with a marker count is at hand here, so the list itself decides: if the script
        // has put bookmarks there they stay, otherwise the user's return.
        if (frame_.doc_->bookmarks.empty()) frame_.doc_->bookmarks = setAside_;
        setAside_.clear();
        bookmarksSetAside_ = false;
        frame_.bookmarks_->ClearCurrent();
        frame_.ShowBookmarks();
    }
    frame_.ui_->ShowMessage(IDS_SCRIPT_NOT_STOPPED, LoadText(IDS_SCRIPT_NOT_STOPPED), MessageIcon::Warning);
    return false;
}

// Does not finish the run itself; after a normal stop the queued notice brings FinishRun.
void CScriptController::Abort() {
    if (!runner_->Running() && runner_->Idle()) return;
    AbortAndWait();
    frame_.RefreshUi();
}

bool CScriptController::ConfirmLeave() {
    if (runner_->Idle()) {
        // The script may have ended while its notice is still queued. Finishing now restores the
        // bookmarks before the document goes, and the late notice then finds nothing to take.
        FinishRun();
        return true;
    }
    if (runner_->Running() &&
        frame_.ui_->Ask(IDS_SCRIPT_ABORT_QUESTION, LoadText(IDS_SCRIPT_ABORT_QUESTION), false) != Answer::Yes)
        return false;
    // The recording stays mapped until the script thread has ended or
    // reads it no more.
    if (AbortAndWait()) FinishRun();
    return true;
}

void CScriptController::DeleteReport() {
    if (!report_ || !runner_->Idle()) return;
    // Leaves the report view first, so the frame is not in mode 3 without a report. removeWidget
    // takes the page out of the stack but does not delete it.
    if (frame_.viewMode_ == 3) frame_.SetViewMode(2);
    frame_.central_->removeWidget(report_);
    delete report_;
    report_ = nullptr;
}

CAnalyzerReportView& CScriptController::EnsureReport() {
    if (!report_) {
        report_ = new CAnalyzerReportView(frame_.central_);
        frame_.central_->addWidget(report_);
    }
    return *report_;
}

void CScriptController::ShowReport() {
    EnsureReport();
    // In other view modes the report is created but not brought to the front.
    if (frame_.viewMode_ == 2 || frame_.viewMode_ == 3) {
        frame_.SetViewMode(3);
        frame_.central_->setCurrentWidget(report_);
    }
}

void CScriptController::PrintReport() {
    if (!report_ || !report_->HasText()) return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(QStringLiteral("Analyzer report"));
    QPrintDialog dialog(&printer, &frame_);
    // The whole report text is printed, so the dialog offers no choice of a part.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    if (frame_.RunDialog(dialog) != QDialog::Accepted) return;
    std::unique_ptr<JobProgress> progress = frame_.MakeProgress();
    // The namespace is named because the method of the same name hides the free function.
    tarvex::PrintReport(report_->Text(), report_->Edit()->font(), printer, *progress, *frame_.ui_);
}

// ---------------------------------------------------------------------------
// The script's requests (window's thread)

void CScriptController::ScriptEntered() {
    // Frame notification 21: the bookmarks go (kept aside: they come back
    // when the script sets none, so a save never loses them unasked), the
    // report is cleared and shown.
    if (!bookmarksSetAside_) {
        // Copied once per run: a second entry would otherwise overwrite the user's bookmarks with
        // the list already cleared.
        setAside_ = frame_.doc_->bookmarks;
        bookmarksSetAside_ = true;
    }
    frame_.doc_->bookmarks.clear();
    frame_.bookmarks_->ClearCurrent();
    frame_.ShowBookmarks();
    EnsureReport().Clear();
    ShowReport();
    frame_.RefreshUi();
}

void CScriptController::ScriptReport(const QString& text) {
    if (report_) report_->AppendText(text);
}

bool CScriptController::ScriptSetMarker(int64_t position, const std::string& comment) {
    if (!frame_.doc_->IsOpen()) return false;
    // Called just for the number of samples, so the selection is given as 0, 0.
    const uint64_t total = uint64_t(RecordingOf(*frame_.scope_, frame_.doc_->dataArea, frame_.doc_->dataSize, 0, 0).TotalSamples());
    // PutBookmark marks the document modified.
    if (!frame_.bookmarks_->PutBookmark(position, &comment, total)) return false;
    frame_.ShowBookmarks();
    return true;
}

QWidget* CScriptController::ScriptDialogParent() { return &frame_; }

// Nothing to do here: the end of a run arrives through EndRecorder and FinishRun.
void CScriptController::ScriptEnded(const ScriptResult&) {}

void CScriptController::FinishRun() {
    std::optional<ScriptResult> taken;
    {
        std::lock_guard<std::mutex> lock(endMutex_);
        // The swap leaves ended_ empty, so of two calls for the same end the second returns below.
        // The lock is held for the swap alone, not while messages are shown.
        taken.swap(ended_);
    }
    // A result that comes after AbortAndWait gave up is dropped here, as runActive_ is false by
    // then.
    if (!runActive_ || !taken) return;
    runActive_ = false;
    const ScriptResult& r = *taken;
    if (bookmarksSetAside_) {
        if (r.markersSet == 0) {
            // Nothing of the script's: the user's bookmarks come back as they were.
            frame_.doc_->bookmarks = setAside_;
            frame_.bookmarks_->ClearCurrent();
            frame_.ShowBookmarks();
        }
        // When the script did set markers, they replace the user's bookmarks and the copy is let
        // go.
        setAside_.clear();
        bookmarksSetAside_ = false;
    }
    const uint64_t client = runClient_;
    runClient_ = 0;
    if (client != 0) registered_.erase(client); // a client registers for one run only
    // If the client has disconnected meanwhile, its run is treated like one of the user's and the
    // error appears in the window.
    const bool toClient = client != 0 && clients_ && clients_->Connected(client);
    switch (r.outcome) {
    case ScriptOutcome::Error:
        if (toClient) {
            clients_->SendError(client, r.error);
            // Deferred to the event loop, so the report is deleted after this method has returned.
            // With the frame as context the call is dropped if the frame is gone.
            QTimer::singleShot(0, &frame_, [f = &frame_] { f->OnCommand(cmd::DeleteReport); });
            // The client's text does not stay loaded, so Execute refuses until another script is
            // there.
            script_ = LoadedScript{};
        } else if (script_.packed) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%d", r.error.line);
            std::string text = LoadText(IDS_SCRIPT_LINE_ERROR);
            // "Line:%d, error:\n%s" filled without using the text as a format.
            const size_t d = text.find("%d");
            if (d != std::string::npos) text.replace(d, 2, buf);
            const size_t s = text.find("%s");
            if (s != std::string::npos) text.replace(s, 2, r.error.description);
            frame_.ui_->ShowMessage(IDS_SCRIPT_LINE_ERROR, text, MessageIcon::Error);
        } else {
            EnsureReport().ShowError(r.error.line, QString::fromStdString(script_.text));
            ShowReport();
            frame_.ui_->ShowMessage(IDS_SCRIPT_LINE_ERROR, r.error.description, MessageIcon::Error);
        }
        break;
    case ScriptOutcome::Failed:
        if (toClient) {
            script_ = LoadedScript{};
        } else {
            std::string text = LoadText(IDS_SCRIPT_RUN_FAILED);
            if (!r.failure.empty()) text += "\n\n" + r.failure;
            frame_.ui_->ShowMessage(IDS_SCRIPT_RUN_FAILED, text, MessageIcon::Error);
        }
        break;
    default: break;
    }
    frame_.RefreshUi();
}

// ---------------------------------------------------------------------------
// Script clients

void CScriptController::RunFromClient(CScriptClientServer::ClientId client, ScriptLanguage language,
                                      const std::string& text) {
    if (!runner_->Idle()) {
        clients_->SendError(client, {"A script is running; the program takes no other until it ends.", 0, 0});
        return;
    }
    // The same conditions as in Execute, tested here because Execute returns just false and the
    // client should get a reason. Both refusals go out whether or not the client registered.
    if (!frame_.doc_->IsOpen() || frame_.device_->running.load() || (frame_.viewMode_ != 2 && frame_.viewMode_ != 3)) {
        clients_->SendError(client, {"No recording is open in the program.", 0, 0});
        return;
    }
    if (text.empty()) return;
    // Replaces the script the user had loaded, too.
    script_ = LoadedScript{text, language, false};
    // Only a client that registered is told of the run's errors.
    pendingClient_ = registered_.count(client) ? client : 0;
    Execute();
    // Execute may return before it takes the client over, so the mark is cleared here as well.
    pendingClient_ = 0;
    if (frame_.isMinimized()) frame_.showMaximized();
}

} // namespace tarvex
