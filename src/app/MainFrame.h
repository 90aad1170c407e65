#pragma once
// The program's main window: owner of the device, the scope object, the
// document and the bars; routes every command.
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "acquisition/FrontSearch.h"
#include "acquisition/MarkerValues.h"
#include "acquisition/RunControl.h"
#include "app/FrameCommands.h"
#include "app/base/HtmlViewer.h"
#include "device/Notify.h"
#include "display/Oscillogram.h"
#include "display/qt/QueuedCall.h"
#include "storage/Bookmarks.h"
#include "storage/WaveDocument.h"

class QAction;
class QDialog;
class QDockWidget;
class QLabel;
class QMenu;
class QTimer;
class QStackedWidget;
class QToolBar;

namespace tarvex {

class CChannelBar;
class CScriptController;
class CPluginHost;
class CPresetTreeWnd;
class CScopePopup;
class CMeasurementPanel;
class CFindFrontDlg;
class CValueIndicator;
class JobProgress;
struct PrintJob;

class LanguageManager;
enum class PresetTreeMode;
class DriverPort;
class SettingsStore;
class QtDocumentUi;
class CScopeViewWidget;
struct UserPresetRecord;

constexpr uint32_t WM_SCOPE_PARAM = 0x501;

// How far below the view's top edge the value indicators open: clear of the
// plot's read-out line at the top.
inline constexpr int kIndicatorTop = 32;

class CMainFrame : public QMainWindow, public FrameNotifySink {
    Q_OBJECT
public:
    // `profile` outlives the frame. The device port comes from the profile
    // (the simulated instrument unless TARVEX_DEVICE says otherwise).
    // `ui` answers the document's questions; by default the window's
    // dialogs (tests pass scripted answers).
    CMainFrame(SettingsStore& profile, LanguageManager& languages, std::unique_ptr<DocumentUi> ui = nullptr,
               QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Starts an acquisition: from the "Operation mode" dialog without a
    // preset, else in the preset's set-up (a plug-in's set-up request comes
    // here as a preset record too, with `pluginRequest`).
    bool StartAcquisition(const UserPresetRecord* preset, bool pluginRequest = false);
    // Used by the start command without a preset; tests may set it.
    void SetOperationModeChooser(std::function<bool(ChannelSetup&)> chooser) { chooseMode_ = std::move(chooser); }
    void StopAcquisition();
    // Runs the print and picture dialogs (exec by default; tests answer them
    // by setting their controls and returning the result).
    void SetDialogRunner(std::function<int(QDialog&)> runner) { runDialog_ = std::move(runner); }
    // The progress of print and picture jobs (the progress dialog by default).
    void SetJobProgressFactory(std::function<std::unique_ptr<JobProgress>()> make) { makeProgress_ = std::move(make); }
    // A print or picture job runs: the document stays open until it ends.
    bool JobRunning() const { return jobRunning_; }
    void SetViewMode(int mode);
    int ViewMode() const { return viewMode_; }
    intptr_t ForwardChannelRequest(uint32_t wParam, intptr_t lParam);
    void RefreshChannelLabels(bool fileBar);
    void RefreshChannelColours();
    // A plug-in that ran the live acquisition with its own set-up stopped:
    // the user's channel set-up (inputs, names, gains, positions, colours)
    // comes back.
    void RestoreUserSetup();
    // `tried` (when given): the file itself was tried, neither the running
    // acquisition nor the user's answer kept it from being opened.
    bool OpenWaveFile(const QString& path, bool* tried = nullptr);
    // The last preset loaded or saved (relative to the program's data
    // folder, without extension): the name the next save proposes.
    const QString& PresetName() const { return presetName_; }
    // Offers to open the newest recording that a failed save kept; true when
    // one was opened.
    bool OfferRecoveredRecording();
    // Runs a command as the menu or a key would.
    void OnCommand(unsigned id);
    FrameState State() const;
    // The user guide's window (null while closed).
    CHtmlViewer* Guide() const { return guide_; }
    // Refreshes actions, bars and status panes (the 500 ms timer).
    void RefreshUi();

    QAction* Action(unsigned id) const;
    QString PaneText(unsigned pane) const;
    CChannelBar* LiveBar() const { return liveBar_; }
    CChannelBar* FileBar() const { return fileBar_; }
    CMeasurementPanel* Panel() const { return measurementPanel_; }
    CScopeViewWidget* View() const { return view_; }
    CPluginHost& Plugins() { return *plugins_; }
    // Analyzer scripts, their report view and their clients.
    CScriptController& Scripts() { return *scripts_; }
    // Loads a preset file as the preset tree's choice does.
    void LoadPresetFile(const QString& reference, const QString& filePath);
    // The current value indicator of a channel while it is open, else null.
    CValueIndicator* Indicator(int channel) const;
    // Opens the channel's indicator (or gives it the focus), or closes it
    // when `toggle` and it is open; nothing when the channel cannot have one.
    void ShowIndicator(int channel, bool toggle);
    CScopeWnd& Scope() { return *scope_; }
    CUsbDevice& Device() { return *device_; }
    CWaveDocument& Document() { return *doc_; }
    CRunControl& Run() { return *run_; }
    DocumentUi& Ui() { return *ui_; }
    QStringList RecentFiles() const;

    // FrameNotifySink: the reader thread's notifications, queued to the
    // window's thread.
    void SendFrameNotify(uint32_t code, int64_t lParam) override;
    void PostFrameNotify(uint32_t code, int64_t lParam) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    friend class CScriptController;
    void ShowOpenedDocument();
    // The recent analyzer entries of the Analyze menu.
    void RebuildAnalyzerMenu();
    void BuildActions();
    void BuildMenus();
    void BuildBars();
    void HandleFrameNotify(uint32_t code, int64_t lParam);
    // Takes a finished recording that the reader reported; true when there
    // was one.
    bool TakeRecordEnd();
    void ShowRecordProgress(int64_t bytes);
    void UpdateTitle();
    void UpdateStatusPanes();
    void UpdateTimeDivText();
    void UpdateFileBarTexts();
    void ApplyStep(int step);
    void ApplyZoom(int index);
    // The view zoomed (any way): the file bar and the status panes follow.
    void ZoomFollowed(int index);
    void ToggleAveraging();
    void SaveFile(bool saveAs, bool compress);
    void OpenFileDialog();
    void AddRecentFile(const QString& path);
    void RebuildRecentMenu();
    // Texts of every action and menu in the current language.
    void RetranslateActions();
    void RebuildLanguageMenu();
    void SwitchLanguage(unsigned id);
    void UpdatePanelTitle();
    void ShowUserGuide();
    void ShowAbout();
    bool QueryClose();
    void ShowPresetTree(PresetTreeMode mode, bool fromToolBar);
    // The channel and synchronization pop-ups beside their bar buttons; one
    // at a time. Their changes go through ForwardChannelRequest.
    void OpenChannelPopup(CChannelBar* bar, int channel);
    void OpenSyncPopup();
    std::function<intptr_t(uint32_t, intptr_t)> Requests();
    void SavePresetFile();
    // The Control menu's plug-in entries (at most 16, or "None plugins").
    void AddPluginItems(QMenu* control);
    void RefreshPresets();
    // Bookmarks of the open document on the view, and the view's placement
    // for the bookmark commands.
    ViewPlacement Placement() const;
    void ShowBookmarks();
    void ApplyJump(const BookmarkJump& jump);
    void BookmarkCommand(unsigned id);
    // The find-front dialog and the search it starts (command 119).
    void OpenFindFront();
    void FindNextFront();
    void MarkFoundFront(int64_t position);
    // The frame's own shortcuts (S held, Ctrl + plus / minus); true when
    // the key was taken.
    bool FrameShortcut(QKeyEvent* k);
    // Print (57607) and picture series (32807) of the viewed document.
    void PrintDocument();
    void SavePictures();
    // A job on the viewed document with the view's settings copied.
    void MakeJob(PrintJob& job) const;
    int RunDialog(QDialog& dialog);
    std::unique_ptr<JobProgress> MakeProgress();
    // Channel i may have an indicator: sample data are mapped, the format is
    // analog and the channel exists.
    bool IndicatorAllowed(int channel) const;
    // The marker values reach every open indicator.
    void FeedIndicators(const MarkerValues& values);
    // Closes the indicators whose channel may have none any more (all of
    // them when no data are mapped, unless a recording is being finished).
    void CloseStaleIndicators();
    void ShowValueTypesDialog();
    QString InputLabel(int channel) const;
    QString VoltsLabel(int channel) const;
    QString SyncLabel() const;

    SettingsStore& profile_;
    LanguageManager& languages_;
    QMenu* languageMenu_ = nullptr;
    std::vector<QAction*> languageActions_;
    std::unique_ptr<DocumentUi> ui_;
    std::unique_ptr<CScopeWnd> scope_;
    std::unique_ptr<DriverPort> port_;
    std::unique_ptr<CUsbDevice> device_;
    std::unique_ptr<CRunControl> run_;
    std::unique_ptr<CWaveDocument> doc_;
    std::unique_ptr<CBookmarkList> bookmarks_;
    std::unique_ptr<CPluginHost> plugins_;
    std::vector<QAction*> pluginActions_; // menu entries 32848 + k

    CScopeViewWidget* view_ = nullptr;
    QStackedWidget* central_ = nullptr; // the scope view, or the report view (mode 3)
    CScriptController* scripts_ = nullptr; // a child of the frame, deleted before the document
    QMenu* analyzeMenu_ = nullptr;
    CChannelBar* liveBar_ = nullptr;
    CChannelBar* fileBar_ = nullptr;
    QDockWidget* liveDock_ = nullptr;
    QDockWidget* fileDock_ = nullptr;
    QDockWidget* measurementDock_ = nullptr;
    CMeasurementPanel* measurementPanel_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* paneRecord_ = nullptr;
    QLabel* paneLost_ = nullptr;
    QTimer* timer_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    CPresetTreeWnd* presetTree_ = nullptr;
    QPointer<CScopePopup> popup_;
    std::array<QPointer<CValueIndicator>, 8> indicators_;
    std::string scaleText_; // answer of the V/div text request
    QString presetName_; // the last loaded or saved preset
    bool presetsExist_ = false;
    FindSettings findSettings_;
    QPointer<CFindFrontDlg> findDlg_;
    QPointer<CHtmlViewer> guide_; // the user guide's window while open
    std::map<unsigned, QAction*> actions_;
    bool forwardingKey_ = false;
    std::set<int> heldKeys_; // keys down now, for the "key held" shortcuts
    std::function<bool(ChannelSetup&)> chooseMode_;
    std::function<int(QDialog&)> runDialog_;
    std::function<std::unique_ptr<JobProgress>()> makeProgress_;
    bool jobRunning_ = false;

    int viewMode_ = 0;
    bool circular_ = false;
    int timeBaseOptions_ = 0;
    int step_ = 0;
    QString recordText_;        // the recording's progress text
    int64_t lastRecorded_ = 0;  // bytes of the last progress report
    bool recordPending_ = false; // a recording runs or waits to be finished
    std::mutex recordMutex_;
    std::optional<int64_t> recordEnd_; // the reader's final count, not yet taken
    QueuedCallReceiver* calls_ = nullptr; // the reader's notifications, queued to this thread
};

} // namespace tarvex
