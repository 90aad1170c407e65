/*
 * Carries a script thread's requests to the window's thread and brings the answers back. Each
 * request that needs an answer creates a shared Pending, posts a lambda through the receiver and
 * sleeps in Call until that lambda, or the dialog it opened, calls Finish. An abort ends the wait
 * early, so request arguments are held by value or in Pending and never by reference to the
 * caller's. The end of a script is posted without waiting.
 */
#include "scripting/qt/GuiScriptSink.h"

#include <condition_variable>
#include <mutex>

#include "display/qt/QueuedCall.h"
#include "scripting/qt/ConfigureDialog.h"

namespace tarvex {

struct GuiScriptSink::Pending {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool result = false;
    std::vector<ConfigItem> items;

    // Both fields change under the mutex that the waiter holds while it tests done, so the wake-up
    // cannot slip in between its test and its wait.
    void Finish(bool r) {
        std::lock_guard<std::mutex> lock(mutex);
        result = r;
        done = true;
        cv.notify_all();
    }
};

GuiScriptSink::GuiScriptSink(ScriptWindowSide& side, QueuedCallReceiver& receiver, std::function<bool()> aborted)
    : side_(side), receiver_(receiver), aborted_(std::move(aborted)) {}

GuiScriptSink::~GuiScriptSink() = default;

bool GuiScriptSink::Call(const std::shared_ptr<Pending>& p, std::function<void(const std::shared_ptr<Pending>&)> fn) {
    // The call may run after the script stopped waiting: it then holds its
    // own reference to the shared state and does nothing for an aborted run.
    receiver_.Post([this, p, fn = std::move(fn)] {
        if (aborted_()) {
            p->Finish(false);
            return;
        }
        fn(p);
    });
    std::unique_lock<std::mutex> lock(p->mutex);
    while (!p->done) {
        if (aborted_()) return false;
        // An abort need not signal cv, so the wait wakes after 20 ms at the latest and the loop
        // asks aborted_ again.
        p->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    return p->result;
}

void GuiScriptSink::Entering() {
    auto p = std::make_shared<Pending>();
    Call(p, [this](const std::shared_ptr<Pending>& q) {
        side_.ScriptEntered();
        q->Finish(true);
    });
}

void GuiScriptSink::ReportOut(const std::string& text) {
    auto p = std::make_shared<Pending>();
    const QString t = QString::fromStdString(text);
    Call(p, [this, t](const std::shared_ptr<Pending>& q) {
        side_.ScriptReport(t);
        q->Finish(true);
    });
}

bool GuiScriptSink::SetMarker(int64_t position, const std::string& comment) {
    auto p = std::make_shared<Pending>();
    return Call(p, [this, position, comment](const std::shared_ptr<Pending>& q) {
        q->Finish(side_.ScriptSetMarker(position, comment));
    });
}

bool GuiScriptSink::Configure(const std::string&, std::vector<ConfigItem>& items) {
    auto p = std::make_shared<Pending>();
    p->items = items;
    // The dialog is not modal: the window stays usable, so the script can
    // be aborted (or the document closed) while the dialog waits.
    const bool ok = Call(p, [this](const std::shared_ptr<Pending>& q) {
        std::vector<ConfigItem> shown;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            shown = q->items;
        }
        auto* dlg = new CScrConfigureDlg(shown, side_.ScriptDialogParent());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dialog_ = dlg;
        // The posted lambda returns while the dialog is still open, and this handler delivers the
        // answer later. It holds q, so the state outlives a script that stopped waiting.
        QObject::connect(dlg, &QDialog::finished, dlg, [dlg, q](int code) {
            {
                // The lock has to end with this block: Finish takes the same non-recursive mutex.
                std::lock_guard<std::mutex> lock(q->mutex);
                if (code == QDialog::Accepted) q->items = dlg->Items();
            }
            q->Finish(code == QDialog::Accepted);
        });
        dlg->show();
        dlg->raise();
        dlg->activateWindow();
    });
    if (!ok) return false;
    std::lock_guard<std::mutex> lock(p->mutex);
    items = p->items;
    return true;
}

void GuiScriptSink::ScriptEnded(const ScriptResult& result) {
    receiver_.Post([this, result] { side_.ScriptEnded(result); });
}

void GuiScriptSink::CloseDialog() {
    // reject() emits finished, whose handler calls Finish(false) and releases a waiting script.
    if (dialog_) dialog_->reject();
}

} // namespace tarvex
