#pragma once
// The host of plug-ins: the Control menu's list, starting a plug-in in its
// bar, handing it the drawing hook, running the acquisition set-ups it asks
// for, its settings for presets, its information window, and stopping it.
// Used by the main window and, without showing anything, by tarvex-cli.
#include <QDockWidget>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/HtmlViewer.h"
#include "display/Oscillogram.h"
#include "plugins/PluginLibrary.h"

class QMainWindow;
class QToolButton;

namespace tarvex {

class CScopeWnd;

// The docking bar at the bottom that holds a plug-in's window: a strip with
// the close (1098) and information (115) buttons on the left, the plug-in's
// window beside it.
class CPluginBar : public QDockWidget {
    Q_OBJECT
public:
    CPluginBar(const QString& title, QWidget* parent);
    // The widget the plug-in gets as the parent of its window.
    QWidget* Holder() const { return holder_; }
    // Takes the plug-in's top window: the bar sizes itself to it.
    void Adopt(QWidget* window);
    QWidget* PluginWindow() const { return window_; }
    QToolButton* CloseButton() const { return close_; }
    QToolButton* InfoButton() const { return info_; }

signals:
    // The user closed the bar (its button or the floating frame's).
    void closedByUser();
    void informationRequested();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Place(bool floating);

    QWidget* holder_ = nullptr;
    QToolButton* close_ = nullptr;
    QToolButton* info_ = nullptr;
    QPointer<QWidget> window_;
};

class CPluginHost : public QObject, public PluginDrawHook, public PluginRequestSink {
    Q_OBJECT
public:
    struct Hooks {
        // The frame's acquisition set-up with a request as its preset record;
        // false when it failed.
        std::function<bool(const UserPresetRecord&)> configure;
        // True while live acquisition runs.
        std::function<bool()> live;
        // The time (oscillogram) view is shown.
        std::function<void()> timeView;
        // Tells the user (61258, 61263).
        std::function<void(unsigned id)> message;
        // A plug-in that ran with a set-up of its own stopped: the user's
        // channel set-up comes back.
        std::function<void()> restore;
        // The window the bar docks in; null: the bar stays a hidden widget.
        QMainWindow* frame = nullptr;
        // The language plug-ins pick their texts in; 0: the program's.
        uint16_t language = 0;
    };

    CPluginHost(CScopeWnd& scope, COscillogramView* view, Hooks hooks, QObject* parent = nullptr);
    ~CPluginHost() override;

    // Lists the plug-ins of `folder` (the program's "Plugins" folder).
    void Discover(const std::string& folder = PluginsFolder());
    const std::vector<std::string>& List() const { return list_; }
    const std::string& Folder() const { return folder_; }
    // The names of the menu entries, at most 16: each library is loaded once
    // for its name; one that fails to load leaves the list.
    QStringList MenuNames();
    // `path` ("\" read as "/") is exactly one of the discovered plug-ins.
    bool IsKnown(const std::string& path) const;

    // Stops the running plug-in and starts `path` with a saved settings
    // blob. Nothing is shown when it fails.
    bool Start(const std::string& path, const std::vector<uint8_t>& settings = {});
    // Why the last Start failed, for the user ("" after a start).
    const std::string& LastError() const { return lastError_; }
    // Stops the running plug-in (if any); never re-enters itself.
    void Stop();
    // The acquisition set-up the running plug-in runs with (its request, or
    // the preset that started it): Start resumes it after a Stop, and the
    // user's set-up returns when the plug-in stops.
    void KeepSetup(const UserPresetRecord& record);
    bool HasSetup() const { return setup_.has_value(); }
    // Runs the kept set-up again; a refused one stops the plug-in (61258).
    bool Resume();

    bool Running() const { return library_ != nullptr; }
    uint32_t Flags() const { return flags_; }
    // A set-up the plug-in asked for is pending or ran.
    bool Active() const;
    void SetActive(bool active);
    // The channel records of the preset being applied (592 bytes), offered
    // to a plug-in that configures without records of its own; null clears.
    void SetPendingChannelRecords(const uint8_t* block);
    // The running plug-in's settings blob (empty without settings).
    std::vector<uint8_t> Settings() const;
    // Relative path and name of the running plug-in.
    const std::string& RelativePath() const { return path_; }
    QString DisplayName() const { return name_; }
    // The status-bar prompt and tool tip of a control of the plug-in.
    QString ControlText(int controlId) const;
    // What a plug-in measured (its report), empty when it has none.
    std::string Report() const;
    CPluginBar* Bar() const { return bar_; }
    QWidget* Window() const;
    // Command 115: the plug-in's information file in a tool window over the
    // right half of `over`.
    void ShowInformation(QWidget* over);
    CHtmlViewer* Information() const { return information_; }

    // PluginDrawHook (processing thread, inside storeMutex).
    int32_t Draw(uint32_t* picture, int width, int height, PluginDrawInfo& info) override;
    void TimeFactorChanged(int32_t factor) override;
    // PluginRequestSink (any thread).
    bool PostConfigure(std::unique_ptr<ConfigureRequest> request) override;

signals:
    // Started, stopped, or the flags changed.
    void stateChanged();
    // The plug-in's time factor changed (command 120).
    void timeFactorChanged(int factor);

private:
    void HandleConfigure(const ConfigureRequest& request);
    void TipFor(QWidget* w) const;
    void TipsFor(QWidget* window);
    bool eventFilter(QObject* watched, QEvent* e) override;

    CScopeWnd& scope_;
    COscillogramView* view_;
    Hooks hooks_;
    std::string folder_;
    std::vector<std::string> list_;
    std::unique_ptr<PluginLibrary> library_;
    std::string path_;
    QString name_;
    uint16_t language_ = PLUGIN_LANGUAGE_ENGLISH;
    uint64_t session_ = 0;
    uint32_t flags_ = 0;
    std::optional<UserPresetRecord> setup_;
    std::string lastError_;
    bool stopping_ = false;
    QPointer<CPluginBar> bar_;
    QPointer<QWidget> window_;
    QPointer<CHtmlViewer> information_;
};

// The property a plug-in's control carries with its control id; the host
// shows the plug-in's string of that id as its prompt and tool tip.
inline constexpr const char* kPluginControlIdProperty = "controlId";

} // namespace tarvex
