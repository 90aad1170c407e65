/*
 * Joins the scope engine, the device, the document, plug-ins and scripts in one window. The
 * actions of the fixed commands go to OnCommand, which judges a fresh State() with EvaluateCommand
 * before it acts; RefreshUi writes the same judgement to the actions on a timer. viewMode_ decides
 * which bars show, and SetViewMode changes them. A recording ends through the frame notifications,
 * StopAcquisition and TakeRecordEnd, which make it the document; its end position is shared under
 * recordMutex_. Construction runs from the view to the engine and destruction the other way,
 * because the engine draws into the view.
 */
#include "app/MainFrame.h"
#include "plugins/PluginHost.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QScreen>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QMenuBar>
#include <QPrinter>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "acquisition/TimeBase.h"
#include "acquisition/TimeText.h"
#include "app/ChannelBar.h"
#include "app/ScriptController.h"
#include "app/base/AboutDialog.h"
#include "app/CommandIds.h"
#include "app/DialogTexts.h"
#include "app/base/HtmlViewer.h"
#include "app/base/Formatting.h"
#include "app/OperationModeDialog.h"
#include "app/dialogs/BookmarksTable.h"
#include "app/dialogs/CalibrationDlg.h"
#include "app/dialogs/MeasurementPanel.h"
#include "app/dialogs/ChannelShortcuts.h"
#include "app/dialogs/ScopePopups.h"
#include "app/dialogs/FileDialogs.h"
#include "app/dialogs/FindFrontDlg.h"
#include "app/dialogs/PresetTreeWnd.h"
#include "app/dialogs/QtDocumentUi.h"
#include "output/qt/JobProgress.h"
#include "output/qt/PagePreviewFrame.h"
#include "output/qt/PictureDialog.h"
#include "output/qt/PrintCommand.h"
#include "output/PictureSeries.h"
#include "display/Render.h"
#include "display/qt/ScopeViewWidget.h"
#include "device/DriverPort.h"
#include "platform/Language.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "storage/Presets.h"
#include "valuetypes/qt/ValueIndicator.h"
#include "valuetypes/qt/ValueTypesDialog.h"

namespace tarvex {

using namespace cmd;

namespace {

// The list is stored under the keys File1 to File8. With a smaller number the higher keys would
// stay in the settings, neither read nor blanked.
constexpr int kRecentCount = 8;
const char* const kRecentSection = "Recent File List";

// The key name behind the tab is not what sets the shortcut: StripKey cuts it off, and the
// shortcut comes from kKeys. A changed key has to be changed in both tables.
struct MenuEntry {
    unsigned id;       // 0: separator; otherwise the command
    const char* text;  // built-in text, "\t" then the key name
};

// BuildActions looks the number up among the actions and passes over a binding whose command has
// none.
struct KeyBinding {
    unsigned id;
    const char* key;
};

// The accelerators of the frame.
const KeyBinding kKeys[] = {
    {Averaging, "Ctrl+A"},        {BookmarkShowAll, "Ctrl+B"}, {cmd::FindFront, "Ctrl+F"},
    {ArrangeWaves, "Ctrl+G"},     {ArrangeBaseLines, "Alt+G"}, {LoadPreset, "Alt+L"},
    {FileOpen, "Ctrl+O"},         {Print, "Ctrl+P"},           {Record, "Ctrl+R"},
    {SavePreset, "Alt+R"},        {FileSave, "Ctrl+S"},        {StartStop, "Alt+S"},
    {NextMeasurement, "Ctrl+T"},  {ValueTypes, "Ctrl+V"},      {BookmarkNext, "F2"},
    {BookmarkToggle, "Ctrl+F2"},  {BookmarkPrevious, "Shift+F2"}, {ViewSpectrum, "Ctrl+W"},
    {AutoZoom, "Alt+Z"},          {UserGuide, "F1"},           {Exit, "Alt+F4"},
    {ZoomToFit, "Ctrl+0"},
};

// The letters that accelerators take with Alt alone ("Alt+S" -> "S").
QString AltAcceleratorLetters() {
    // "Alt+S" has five characters with the letter at index 4, while "Alt+F4" has six and is left
    // out. With the table above the result is "GLRSZ", which BuildMenus keeps away from the menu
    // titles.
    QString letters;
    for (const KeyBinding& k : kKeys) {
        const QString key = QString::fromLatin1(k.key);
        if (key.size() == 5 && key.startsWith("Alt+")) letters += key[4].toUpper();
    }
    return letters;
}

QString StripKey(const QString& text) {
    // "E&xit\tAlt+F4" becomes "E&xit": the ampersand stays for the menu's mnemonic, and a text
    // without a tab is returned whole.
    const int tab = text.indexOf('\t');
    return tab < 0 ? text : text.left(tab);
}

// Built-in texts of every command the frame owns as an action.
const MenuEntry kCommandTexts[] = {
    {FileOpen, "File &Open\tCtrl+O"},
    {FileSave, "File &Save\tCtrl+S"},
    {FileSaveAs, "File Save &As.."},
    {SaveCompressed, "Save File &Compressed"},
    {SaveSelection, "Save selection"},
    {Print, "&Print\tCtrl+P"},
    {SavePicture, "Save as pic&ture"},
    {LanguageBuiltIn, "English"},
    {Exit, "E&xit\tAlt+F4"},
    {StartStop, "&Start/Stop\tAlt+S"},
    {Record, "&Record\tCtrl+R"},
    {LoadPreset, "Load user preset\tAlt+L"},
    {SavePreset, "Save user preset\tAlt+R"},
    {DeletePreset, "Delete user preset"},
    {LoadPresetBar, "Load user preset"},
    {DeletePresetBar, "Delete user preset"},
    {32788, "Analog inputl &1"},
    {32789, "Analog inputl &2"},
    {32790, "Analog inputl &3"},
    {32791, "Analog inputl &4"},
    {32792, "Analog inputl &5"},
    {32793, "Analog inputl &6"},
    {32794, "Analog inputl &7"},
    {32795, "Analog input &8"},
    {LoadDefaults, "Load default values"},
    {CircleRecord, "Circle record"},
    {SwDivider, "Use SW sampling divider "},
    {ValueTypes, "Values types setup\tCtrl+V"},
    {ViewSpectrum, "View as spector\tCtrl+W"},
    {32895, "512"},
    {32896, "1024"},
    {32897, "2048"},
    {32898, "4096"},
    {PluginFirst, "None plugins"},
    {BookmarkToggle, "Set/Remove\tCtrl+F2"},
    {BookmarkShowAll, "Show all\tCtrl+B"},
    {BookmarkPrevious, "Move to previous\tShift+F2"},
    {BookmarkNext, "Move to next\tF2"},
    {BookmarkDeleteAll, "Delete all"},
    {OpenScript, "&Open script"},
    {ExecuteScript, "&Execute script"},
    {AbortScript, "&Abort script"},
    {DeleteReport, "&Delete report"},
    {RecentAnalyzerFirst, "Resent analyser"},
    {ToolBar, "&Toolbar"},
    {StatusBar, "&Status Bar"},
    {MeasurementPanel, "&Measurement Panel"},
    {32878, "Channel 1\t1+V"},
    {32879, "Channel 2\t2+V"},
    {32880, "Channel 3\t3+V"},
    {32881, "Channel 4\t4+V"},
    {32882, "Channel 5\t5+V"},
    {32883, "Channel 6\t6+V"},
    {32884, "Channel 7\t7+V"},
    {32885, "Channel 8\t8+V"},
    {SwitchOscillogram, "Switch to &oscillogram view"},
    {SwitchReport, "Switch to &report view"},
    {AutoZoom, "Auto &zoom selected area\tAlt+Z"},
    {ZoomToFit, "Zoom to &fit\tCtrl+0"},
    {ArrangeWaves, "Arrange &waves\tCtrl+G "},
    {ArrangeBaseLines, "Arran&ge base lines\tAlt+G"},
    {cmd::FindFront, "Find front\tCtrl+F"},
    {UserGuide, "Oscilloscope User &Guide\tF1"},
    {About, "&About Tarvex..."},
    {Averaging, "Averaging\tCtrl+A"},
    {NextMeasurement, "Next measurement\tCtrl+T"},
    {FindNext, "Find next"},
    {PluginStop, "Stop plug-in"},
    {PluginInfo, "Plug-in information"},
};

// The record button: a red dot, as on recorders (no standard icon says it).
QIcon RecordIcon() {
    QIcon icon;
    // Drawn once for each size, so that the icon has a sharp picture for small and large tool bars
    // instead of one scaled picture.
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(120, 0, 0), std::max(1, size / 16)));
        p.setBrush(QColor(220, 30, 30));
        // The margin is a fifth of the size in whole pixels: 16 gives 3 and a dot 10 wide, 48
        // gives 9 and a dot 30 wide.
        const int m = size / 5;
        p.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
        // The painter lets go of the pixmap before the icon takes it; a pixmap should not be
        // shared while it is still painted on.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString InputName(int input, bool inverted) {
    // Inputs count from 0, so 0 reads "IN 1" and 7 reads "IN 8"; 8 and above mean that the channel
    // is off. InputLabel passes 8 on purpose for a channel that is switched off.
    QString t = input >= 8 ? QStringLiteral("OFF") : QStringLiteral("IN %1").arg(input + 1);
    return inverted ? "- " + t : t;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

CMainFrame::CMainFrame(SettingsStore& profile, LanguageManager& languages, std::unique_ptr<DocumentUi> ui,
                       QWidget* parent)
    : QMainWindow(parent), profile_(profile), languages_(languages), ui_(std::move(ui)) {
    // Made before the device, which gets this frame as the receiver of its reports: both notify
    // methods post through calls_.
    calls_ = new QueuedCallReceiver(this);
    setWindowTitle("Tarvex");
    setMinimumSize(640, 480);
    // A caller may bring its own message and question boxes; without them the Qt ones are used,
    // with this window as their parent.
    if (!ui_) ui_ = std::make_unique<QtDocumentUi>(this);

    // The view first, then the engine drawn into it: scope object, device
    // link, run control, document.
    central_ = new QStackedWidget(this);
    setCentralWidget(central_);
    view_ = new CScopeViewWidget(central_);
    central_->addWidget(view_);
    // Scope and view refer to each other: the scope is built on the view's drawing side, and only
    // then can the view be attached to it. The destructor therefore drops the scope first.
    scope_ = std::make_unique<CScopeWnd>(&profile_, view_->View());
    view_->Attach(scope_.get());
    port_ = CreateDefaultDriverPort(&profile_);
    // From here on each object is built on the ones before it: run control on device and scope,
    // document on scope. The destructor resets them in the reverse order.
    device_ = std::make_unique<CUsbDevice>(*port_, this, scope_.get(), ui_.get());
    run_ = std::make_unique<CRunControl>(*device_, *scope_, ui_.get());
    // What the start recovers is told once the window shows.
    doc_ = std::make_unique<CWaveDocument>(*scope_, *ui_, std::string(), false);
    // The list works on the document's own bookmarks: ShowBookmarks reads them from doc_ after a
    // change made through bookmarks_. It has to go before the document does.
    bookmarks_ = std::make_unique<CBookmarkList>(doc_->bookmarks, scope_->settingsDirty);
    doc_->LoadSettings(profile_);
    // Read once here and written back by the destructor; in between circular_ is the only copy,
    // and a recording takes it over when it starts.
    circular_ = profile_.GetInt("Program", "Circle Write", 0) != 0;
    // The instrument is opened briefly: identification and factory values.
    run_->Identify();
    doc_->PurgeTempFiles();

    // The plug-in list is built before the menus show it.
    CPluginHost::Hooks hooks;
    // The second argument marks a plug-in's request: the start then neither applies the preset's
    // synchronization nor lets the resulting set-up be saved as the user's live settings.
    hooks.configure = [this](const UserPresetRecord& request) { return StartAcquisition(&request, true); };
    hooks.live = [this] { return device_->running.load() != 0; };
    hooks.timeView = [this] {
        if (!scope_->timeView.load()) view_->SetTimeView(true);
    };
    hooks.message = [this](unsigned id) { ui_->ShowMessage(id, LoadText(id), MessageIcon::Warning); };
    hooks.restore = [this] { RestoreUserSetup(); };
    hooks.frame = this;
    // The hooks are moved into the host, so everything they need must be filled in before this
    // line. They capture the frame, which is why the destructor resets the host while the frame's
    // parts still exist.
    plugins_ = std::make_unique<CPluginHost>(*scope_, &view_->Oscillogram(), std::move(hooks));
    plugins_->Discover();
    // Made before the menus, since RebuildAnalyzerMenu does nothing without it. It is held by a
    // plain pointer and deleted by hand in the destructor, at a chosen point.
    scripts_ = new CScriptController(*this);

    // The order is fixed: menus and bars fetch their actions with actions_.at, which throws for a
    // missing number, and the connections below need the panel and bars that BuildBars makes.
    BuildActions();
    BuildMenus();
    BuildBars();

    connect(plugins_.get(), &CPluginHost::stateChanged, this, [this] {
        measurementPanel_->SetPluginFlags(plugins_->Flags());
        // A stopped plug-in's time factor is 1 again.
        if (device_->running.load()) UpdateTimeDivText();
        RefreshUi();
    });
    // Command 120: the time/div read-out follows the plug-in's time factor.
    connect(plugins_.get(), &CPluginHost::timeFactorChanged, this, [this] { UpdateTimeDivText(); });

    // Values at the markers reach the measurement panel; a mode change
    // clears the cursor and the selection and puts both markers one division
    // into the plot.
    connect(view_, &CScopeViewWidget::MarkerValuesReady, this, [this](const MarkerValues& v, int source) {
        measurementPanel_->SetViewInfo(MarkerViewInfoOf(*scope_));
        // Values of source 0 are only added to the panel, whose LiveValuesRefreshed signal feeds
        // the indicators later. Values of another source are shown as they are and handed on at
        // once.
        if (source == 0) {
            measurementPanel_->AddMarkerValues(v);
        } else {
            measurementPanel_->ShowMarkerValues(v);
            FeedIndicators(v);
        }
    });
    // Live values reach the indicators as smoothed as the panel shows them.
    connect(measurementPanel_, &CMeasurementPanel::LiveValuesRefreshed, this,
            [this](const MarkerValues& v) { FeedIndicators(v); });
    // True asks for a toggle: a click for a channel whose indicator is already open closes it.
    connect(measurementPanel_, &CMeasurementPanel::IndicatorToggled, this,
            [this](int channel) { ShowIndicator(channel, true); });
    connect(view_, &CScopeViewWidget::ModeSwitched, this, [this] {
        // Other data (a new run, another file, the saved file reloaded): no
        // reading of the old data may stay on the panel.
        view_->Oscillogram().SetOverlay(view_->FreshOverlay());
        measurementPanel_->SetViewInfo(MarkerViewInfoOf(*scope_));
        measurementPanel_->ClearValues();
        // Looked at once the change is done: a finished recording closes the
        // record file before it opens it as the document.
        QMetaObject::invokeMethod(this, [this] { CloseStaleIndicators(); }, Qt::QueuedConnection);
        for (const auto& indicator : indicators_)
            if (indicator) indicator->ClearValues();
        // Stored data: the values at the new markers now (live: every sweep
        // brings them).
        view_->RecalcMarker(0);
    });
    connect(measurementPanel_, &CMeasurementPanel::CursorModeChanged, this, [this](bool on) {
        // The overlay is taken as a copy, one field is changed and the whole is set again.
        // Markers, selection and current bookmark therefore survive the change of mode.
        ViewOverlay o = view_->Oscillogram().Overlay();
        o.cursorMode = on ? 1 : 0;
        view_->Oscillogram().SetOverlay(o);
        view_->viewport()->update();
    });
    // Scrolling a document moves the current time of the status pane.
    connect(view_, &CScopeViewWidget::HorizontalScrolled, this, [this] {
        UpdateStatusPanes();
        // With no bookmarks there is nothing to keep in step, and the extra repaint on every
        // scroll step is spared.
        if (!doc_->bookmarks.empty()) {
            bookmarks_->SyncCurrentBookmark(0, Placement());
            ShowBookmarks();
        }
    });

    presetTree_ = new CPresetTreeWnd(*ui_, this);
    connect(presetTree_, &CPresetTreeWnd::presetChosen, this, &CMainFrame::LoadPresetFile);
    connect(presetTree_, &CPresetTreeWnd::presetDeleted, this, [this] { RefreshPresets(); });
    // Also sets presetsExist_, without which the preset commands would stay grey until the tree is
    // first opened.
    RefreshPresets();

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CMainFrame::RefreshUi);
    timer_->start(500);
    // Installed on the application, so that keys are seen before the focused child widget gets
    // them and key releases are not missed. FrameShortcut depends on both for combinations such as
    // a held digit and a letter.
    qApp->installEventFilter(this);
    RefreshUi();
}

CMainFrame::~CMainFrame() {
    // First of all, because the filter leads to FrameShortcut, which uses the device, the scope
    // and the plug-ins that are taken down below.
    qApp->removeEventFilter(this);
    // The indicators go first: nothing of the frame is asked for afterwards.
    for (auto& indicator : indicators_) delete indicator.data();
    // A further tick would call RefreshUi, which reads almost everything that is about to be
    // deleted.
    timer_->stop();
    // The script thread ends before the recording it reads is unmapped.
    scripts_->Shutdown();
    delete scripts_;
    // State() and RebuildAnalyzerMenu test this pointer, so it must not keep the address of the
    // deleted object.
    scripts_ = nullptr;
    // The plug-in stops before the engine it draws into goes; the frame no
    // longer listens.
    plugins_->disconnect(this);
    plugins_.reset();
    {
        // The position is also written by SendFrameNotify, hence the lock. It is dropped here
        // because no recording is turned into a document any more.
        std::lock_guard<std::mutex> lock(recordMutex_);
        recordEnd_.reset();
    }
    device_->recording = 0;
    // Run control is stopped directly: the frame's own StopAcquisition would finish a pending
    // recording and touch docks and panes while they are being taken down.
    run_->StopAcquisition();
    doc_->CloseWaveFile(-1);
    // The settings are written while the document still exists, since it saves its own share in
    // the next line.
    profile_.WriteInt("Program", "Circle Write", circular_ ? 1 : 0);
    doc_->SaveSettings(profile_);
    doc_->PurgeTempFiles();
    // The engine goes before the view it draws into.
    bookmarks_.reset();
    doc_.reset();
    run_.reset();
    device_.reset();
    scope_.reset();
    // The view is a child of the central widget and would otherwise be deleted by the base class
    // only after this frame's members are gone. keyPressEvent tests the pointer, so it is emptied.
    delete view_;
    view_ = nullptr;
}

void CMainFrame::RetranslateActions() {
    for (const MenuEntry& e : kCommandTexts) {
        // at() expects an action for each entry of the table, so this runs only after BuildActions
        // has filled the map.
        QAction* a = actions_.at(e.id);
        // The command number, written as text, is the key of the translation, and the built-in
        // text is handed along with it. Whatever comes back loses its key name before it is shown.
        a->setText(StripKey(MenuItemText(QString::number(e.id), e.text)));
        a->setStatusTip(PromptText(e.id));
        // Where no tool tip exists the action's own text serves, without the mnemonic sign: "File
        // &Open" gives "File Open".
        const QString tip = ToolTipText(e.id);
        a->setToolTip(tip.isEmpty() ? a->text().remove('&') : tip);
    }
}

void CMainFrame::BuildActions() {
    for (const MenuEntry& e : kCommandTexts) {
        auto* a = new QAction(this);
        a->setData(e.id);
        connect(a, &QAction::triggered, this, [this, id = e.id] { OnCommand(id); });
        // The map is the single place where the frame finds an action by its number. The frame is
        // the parent, so the actions outlive the menus, which are rebuilt at a change of language.
        actions_[e.id] = a;
        addAction(a); // shortcuts work wherever the focus is
    }
    for (const KeyBinding& k : kKeys) {
        auto it = actions_.find(k.id);
        if (it != actions_.end()) it->second->setShortcut(QKeySequence(QString::fromLatin1(k.key)));
    }
    // Whether a command can be checked does not depend on the state, so a default snapshot is
    // enough to ask. RefreshUi sets check marks only on actions made checkable here.
    for (auto& [id, a] : actions_) a->setCheckable(EvaluateCommand(id, FrameState{}).checkable || id == Record);
    actions_.at(LanguageBuiltIn)->setCheckable(true);
    RetranslateActions();
}

void CMainFrame::RebuildLanguageMenu() {
    // Empty when BuildMenus calls, because that has just made a new menu; the loop matters when
    // the entries of a menu that stays are replaced.
    for (QAction* a : languageActions_) {
        languageMenu_->removeAction(a);
        a->deleteLater();
    }
    languageActions_.clear();
    for (const LanguageMenuItem& item : languages_.BuildLanguageMenu()) {
        auto* a = new QAction(QString::fromStdString(item.text), languageMenu_);
        a->setCheckable(true);
        a->setData(item.id);
        // A chosen language goes straight to SwitchLanguage, not through OnCommand, so no command
        // rule is asked.
        connect(a, &QAction::triggered, this, [this, id = item.id] { SwitchLanguage(id); });
        languageMenu_->addAction(a);
        languageActions_.push_back(a);
    }
}

// The panel's bar is at least as wide as its title and buttons, so the
// title is never cut off.
void CMainFrame::UpdatePanelTitle() {
    const QString title = DialogText(151, 0, "Measurement Panel");
    measurementDock_->setWindowTitle(title);
    // Room for two title bar buttons: each counts as its icon plus a margin on both sides, and the
    // sum below takes the result twice.
    const int button = style()->pixelMetric(QStyle::PM_TitleBarButtonIconSize, nullptr, measurementDock_) +
                       2 * style()->pixelMetric(QStyle::PM_DockWidgetTitleBarButtonMargin, nullptr, measurementDock_);
    // With a title margin of 2 pixels this gives 4 * 2 + 8 = 16. The result is only a minimum, so
    // the user can still make the panel wider.
    const int margins = 4 * style()->pixelMetric(QStyle::PM_DockWidgetTitleMargin, nullptr, measurementDock_) + 8;
    measurementDock_->setMinimumWidth(measurementDock_->fontMetrics().horizontalAdvance(title) + 2 * button + margins);
}

void CMainFrame::SwitchLanguage(unsigned id) {
    languages_.SwitchLanguage(id);
    // Menus, actions, the bars, the status bar and the panel's title take
    // the new texts at once.
    RetranslateActions();
    UpdatePanelTitle();
    // After RetranslateActions: the new menus show the same actions, which carry the new texts
    // already, and only titles and sub-menus are named anew.
    BuildMenus();
    for (CChannelBar* b : {liveBar_, fileBar_}) b->Retranslate();
    // Mode 0 shows no channel settings that would need new labels, so nothing is read from the
    // scope then.
    if (viewMode_ != 0) RefreshChannelLabels(viewMode_ == 2);
    statusBar()->showMessage(Text(57345));
    UpdateStatusPanes();
    RefreshUi();
}

void CMainFrame::BuildMenus() {
    QMenuBar* bar = menuBar();
    // A change of language is chosen from one of these menus, so this can run inside a signal of
    // the very menu it replaces; deleteLater keeps it alive until that is over. Sub-menus are
    // children of their menu and go with it.
    for (QMenu* m : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) m->deleteLater();
    bar->clear();
    auto act = [this](unsigned id) { return actions_.at(id); };
    // Adds a sub-menu under a translated title; the key such as "popup.0.7" names the place in the
    // menu, not a command.
    auto popup = [](QMenu* parent, const char* key, const char* text) {
        return parent->addMenu(MenuItemText(key, text));
    };

    // A command's Alt accelerator wins over a title's letter, in every
    // language: clashing letters move to another letter of their title.
    const QStringList titles = FreeMenuMnemonics(
        {MenuItemText("popup.0", "&File"), MenuItemText("popup.1", "&Control"), MenuItemText("popup.2", "&Bookmark"),
         MenuItemText("popup.3", "A&nalyze"), MenuItemText("popup.4", "&View"), MenuItemText("popup.5", "&Help")},
        AltAcceleratorLetters());

    QMenu* file = bar->addMenu(titles[0]);
    for (unsigned id : {FileOpen, FileSave, FileSaveAs, SaveCompressed, SaveSelection, Print, SavePicture})
        file->addAction(act(id));
    languageMenu_ = popup(file, "popup.0.7", "Interface &Language");
    languageMenu_->addAction(act(LanguageBuiltIn));
    // The old language entries belong to the old menu and are deleted with it. The list is emptied
    // so that RebuildLanguageMenu does not try to take them out of the new menu.
    languageActions_.clear();
    RebuildLanguageMenu();
    file->addSeparator();
    // The recent files stand in the File menu itself, not in a sub-menu. RebuildRecentMenu
    // therefore has to recognize its own entries by their "recent" property among all the others.
    recentMenu_ = file; // recent files are inserted before the separator above Exit
    QAction* recentAnchor = file->addSeparator();
    // RebuildRecentMenu searches for this name. Without a match it would insert before nothing,
    // and Qt would append the files after Exit.
    recentAnchor->setObjectName("RecentAnchor");
    file->addAction(act(Exit));

    QMenu* control = bar->addMenu(titles[1]);
    for (unsigned id : {StartStop, Record, LoadPreset, SavePreset, DeletePreset}) control->addAction(act(id));
    QMenu* adjust = popup(control, "popup.1.5", "&Adjust channels");
    // Relies on the numbers being contiguous and on kCommandTexts having an entry for each; a gap
    // would make the lookup throw. The same holds for the spectrum points and the value indicators
    // below.
    for (unsigned id = AdjustInput1; id <= AdjustInput8; ++id) adjust->addAction(act(id));
    adjust->addSeparator();
    adjust->addAction(act(LoadDefaults));
    for (unsigned id : {CircleRecord, SwDivider, ValueTypes}) control->addAction(act(id));
    control->addSeparator();
    control->addAction(act(ViewSpectrum));
    QMenu* points = popup(control, "popup.1.11", "Number of spector points");
    for (unsigned id = SpectrumPoints512; id <= SpectrumPoints4096; ++id) points->addAction(act(id));
    control->addSeparator();
    // Called on each rebuild, as the menu is new; the plug-in list itself was made once, by
    // Discover in the constructor.
    AddPluginItems(control);

    QMenu* bookmark = bar->addMenu(titles[2]);
    for (unsigned id : {BookmarkToggle, BookmarkShowAll, BookmarkPrevious, BookmarkNext, BookmarkDeleteAll})
        bookmark->addAction(act(id));

    QMenu* analyze = bar->addMenu(titles[3]);
    for (unsigned id : {OpenScript, ExecuteScript, AbortScript, DeleteReport}) analyze->addAction(act(id));
    analyze->addSeparator();
    analyze->addAction(act(RecentAnalyzerFirst));
    // Kept for RebuildAnalyzerMenu at the end of this method, which would otherwise still fill the
    // old menu.
    analyzeMenu_ = analyze;

    QMenu* view = bar->addMenu(titles[4]);
    for (unsigned id : {ToolBar, StatusBar, MeasurementPanel}) view->addAction(act(id));
    QMenu* indicators = popup(view, "popup.4.3", "&Current value indicator");
    for (unsigned id = ValueIndicator1; id <= ValueIndicator8; ++id) indicators->addAction(act(id));
    view->addSeparator();
    view->addAction(act(SwitchOscillogram));
    view->addAction(act(SwitchReport));
    view->addSeparator();
    for (unsigned id : {AutoZoom, ZoomToFit, ArrangeWaves, ArrangeBaseLines, cmd::FindFront}) view->addAction(act(id));

    QMenu* help = bar->addMenu(titles[5]);
    help->addAction(act(UserGuide));
    help->addAction(act(About));

    // This search goes down into the sub-menus too, so the states are brought up to date just
    // before a menu opens and need not wait for the next tick of the timer.
    for (QMenu* m : bar->findChildren<QMenu*>())
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::RefreshUi);
    // Last, since both need the menu pointers set above.
    RebuildRecentMenu();
    RebuildAnalyzerMenu();
}

void CMainFrame::RebuildAnalyzerMenu() {
    // Both pointers can be null: the menu before the first BuildMenus, the scripts once the
    // destructor has deleted them.
    if (!analyzeMenu_ || !scripts_) return;
    QAction* placeholder = actions_.at(RecentAnalyzerFirst);
    // "Resent analyser" stands grey for an empty list; the entries replace it.
    placeholder->setVisible(scripts_->RecentScripts().isEmpty());
    scripts_->BuildRecentMenu(analyzeMenu_, placeholder);
}

void CMainFrame::BuildBars() {
    toolBar_ = addToolBar("Toolbar");
    toolBar_->setObjectName("ToolBar");
    const struct {
        unsigned id;
        QStyle::StandardPixmap icon;
    } buttons[] = {
        {FileOpen, QStyle::SP_DialogOpenButton},   {FileSave, QStyle::SP_DialogSaveButton},
        {StartStop, QStyle::SP_MediaPlay},         {Record, QStyle::SP_CustomBase},
        {LoadPresetBar, QStyle::SP_DirOpenIcon},   {DeletePresetBar, QStyle::SP_TrashIcon},
        {Print, QStyle::SP_FileIcon},              {SwitchOscillogram, QStyle::SP_ComputerIcon},
        {SwitchReport, QStyle::SP_FileDialogDetailedView}, {About, QStyle::SP_MessageBoxInformation},
    };
    for (const auto& b : buttons) {
        QAction* a = actions_.at(b.id);
        // SP_CustomBase serves as a mark in the table for the one button whose picture is drawn
        // here instead of taken from the style.
        a->setIcon(b.icon == QStyle::SP_CustomBase ? RecordIcon() : style()->standardIcon(b.icon));
        toolBar_->addAction(a);
    }
    // The two view switches exclude each other, so that the tool bar shows one of them pressed
    // like a radio button.
    auto* group = new QActionGroup(this);
    group->addAction(actions_.at(SwitchOscillogram));
    group->addAction(actions_.at(SwitchReport));

    liveBar_ = new CChannelBar(false, this);
    fileBar_ = new CChannelBar(true, this);
    liveDock_ = new QDockWidget(this);
    liveDock_->setObjectName("LiveBar");
    liveDock_->setWidget(liveBar_);
    // Movable, but without buttons to close or float: whether a channel bar shows is for the view
    // mode to decide, and the user has no command that would bring a closed one back.
    liveDock_->setFeatures(QDockWidget::DockWidgetMovable);
    fileDock_ = new QDockWidget(this);
    fileDock_->setObjectName("FileBar");
    fileDock_->setWidget(fileBar_);
    fileDock_->setFeatures(QDockWidget::DockWidgetMovable);
    measurementDock_ = new QDockWidget(DialogText(151, 0, "Measurement Panel"), this);
    measurementDock_->setObjectName("MeasurementBar");
    // Sets the title and, from its width, the minimum width; the dock must exist by now, and
    // SwitchLanguage calls the same method later.
    UpdatePanelTitle();
    measurementPanel_ = new CMeasurementPanel(FormatValueWithUnit, this);
    measurementDock_->setWidget(measurementPanel_);
    // The channel bars on the left, the panel on the right: stacked in one
    // column they do not both fit a small window, and the panel would cover
    // the bar's last rows.
    for (QDockWidget* d : {liveDock_, fileDock_, measurementDock_}) {
        d->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        addDockWidget(d == measurementDock_ ? Qt::RightDockWidgetArea : Qt::LeftDockWidgetArea, d);
        // Nothing is shown until SetViewMode picks the docks that belong to the mode.
        d->hide();
    }
    for (CChannelBar* b : {liveBar_, fileBar_}) {
        connect(b, &CChannelBar::AveragingClicked, this, [this] { OnCommand(Averaging); });
        for (int i = 0; i < 8; ++i) b->ChannelButton(i)->setEnabled(false); // until channels exist
        // The bar is captured along with the channel: the same button number opens a different
        // kind of pop-up for stored data than for a live run.
        connect(b, &CChannelBar::ChannelClicked, this, [this, b](int channel) { OpenChannelPopup(b, channel); });
    }
    connect(liveBar_, &CChannelBar::SyncClicked, this, &CMainFrame::OpenSyncPopup);
    fileBar_->SyncButton()->setEnabled(false); // stored data has no synchronization
    // The two spin boxes look alike but do different work: on the live bar a step changes the time
    // base of the device, on the file bar it changes the zoom of the picture.
    connect(liveBar_, &CChannelBar::SpinChanged, this, &CMainFrame::ApplyStep);
    connect(fileBar_, &CChannelBar::SpinChanged, this, &CMainFrame::ApplyZoom);
    connect(view_, &CScopeViewWidget::ZoomChanged, this, &CMainFrame::ZoomFollowed);

    paneRecord_ = new QLabel(this);
    paneRecord_->setObjectName("Pane59141");
    paneLost_ = new QLabel(this);
    paneLost_->setObjectName("Pane59142");
    statusBar()->addPermanentWidget(paneRecord_);
    statusBar()->addPermanentWidget(paneLost_);
    statusBar()->showMessage(Text(57345));
    // Without a menu prompt the message pane reads "Ready".
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& m) {
        // Showing the text emits messageChanged again, this time with a text that is not empty, so
        // the chain ends there. This also brings the prompt back when a timed message runs out.
        if (m.isEmpty()) statusBar()->showMessage(Text(57345));
    });
}

QAction* CMainFrame::Action(unsigned id) const {
    // An unknown number gives null here, unlike the at() lookups elsewhere, so a caller can ask
    // for a command without knowing whether the frame has it.
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// State and refresh

FrameState CMainFrame::State() const {
    FrameState s;
    s.viewMode = viewMode_;
    s.acquiring = device_->running.load() != 0;
    s.recording = device_->recording.load() != 0;
    s.circular = circular_;
    s.swDivider = timeBaseOptions_ & 1;
    // During a live run doc_ holds the record file and counts as open, although there is no
    // document for the user yet. Commands that need stored data test this flag; dataMapped below
    // covers both cases.
    s.documentOpen = doc_->IsOpen() && viewMode_ != 1;
    s.documentPacked = doc_->compressionRatio > 1;
    s.analogFormat = IsAnalogFormat(scope_->sampleFormat.load());
    s.channelCount = scope_->channelCount.load();
    // At most eight channels are read, as inputsShown has eight bits. A channel that is on with
    // input 4 sets bit 4, and two channels on the same input set the same bit.
    for (uint32_t c = 0; c < s.channelCount && c < 8; ++c)
        if (scope_->channelOn[c]) s.inputsShown |= uint8_t(1u << (scope_->channelInput[c] & 7));
    // Taken from the last RefreshPresets, so that a tick of the timer does not build the preset
    // tree.
    s.presetsExist = presetsExist_;
    s.timeView = scope_->timeView.load() != 0;
    s.bookmarksExist = !doc_->bookmarks.empty() && viewMode_ == 2;
    const ViewOverlay o = view_->Oscillogram().Overlay();
    // A selection needs both ends set, where -1 means unset, and a length: start and end on the
    // same point count as none.
    s.selection = o.selectionStart >= 0 && o.selectionEnd >= 0 && o.selectionStart != o.selectionEnd;
    // BuildMenus runs before BuildBars and can reach this method through RebuildRecentMenu, so
    // tool bar and dock may still be null.
    s.toolBarVisible = toolBar_ && toolBar_->isVisible();
    s.statusBarVisible = statusBar()->isVisible();
    s.measurementVisible = measurementDock_ && measurementDock_->isVisible();
    // The chosen order, not the one the engine works with at the moment (spectrumOrder), so that
    // the check mark moves as soon as the user has chosen.
    s.spectrumOrder = scope_->spectrumPoints.load();
    s.canShowSpectrum = view_->CanShowSpectrum();
    s.jobRunning = jobRunning_;
    s.dataMapped = doc_->IsOpen() || s.acquiring;
    for (int c = 0; c < 8; ++c)
        if (indicators_[size_t(c)]) s.indicatorsShown |= uint8_t(1u << c);
    if (scripts_) {
        // The script controller fills in its own fields; the frame adds only the length of its
        // recent list.
        scripts_->FillState(s);
        s.recentAnalyzers = int(scripts_->RecentScripts().size());
    }
    // Without a host no plug-in holds anything. Each flag takes one control away from the user:
    // the time base, averaging or synchronization.
    const uint32_t flags = plugins_ ? plugins_->Flags() : 0;
    s.pluginHoldsTimeBase = flags & PLUGIN_CAP_TIME_BASE;
    s.pluginHoldsDisplay = flags & PLUGIN_CAP_AVERAGING;
    s.pluginHoldsSync = flags & PLUGIN_CAP_SYNC;
    // Capped at 16 before the conversion to int: with 20 plug-ins found the snapshot says 16, and
    // EvaluateCommand keeps later entries grey.
    s.pluginsListed = plugins_ ? int(std::min<size_t>(plugins_->List().size(), 16)) : 0;
    return s;
}

void CMainFrame::RefreshUi() {
    // Closed before the snapshot is taken, so that the menu does not show an indicator as open
    // that is just going away.
    if (viewMode_ == 0) CloseStaleIndicators();
    // One snapshot serves the whole pass, so that two actions cannot be judged by different states
    // while the device thread goes on changing its flags.
    const FrameState s = State();
    for (auto& [id, a] : actions_) {
        CommandState c = EvaluateCommand(id, s);
        a->setEnabled(c.enabled);
        if (a->isCheckable()) a->setChecked(c.checked);
    }
    // The recent-file entries are made anew with the list; their rule is
    // the one of their command numbers.
    if (recentMenu_)
        for (QAction* a : recentMenu_->actions())
            if (a->property("recent").toBool() && a->data().isValid())
                a->setEnabled(EvaluateCommand(a->data().toUInt(), s).enabled);
    // The loop above has just cleared this mark, because EvaluateCommand knows nothing of the
    // current language; the language manager has the last word.
    actions_.at(LanguageBuiltIn)->setChecked(languages_.IsChecked(LanguageBuiltIn));
    for (QAction* a : languageActions_) a->setChecked(languages_.IsChecked(a->data().toUInt()));
    for (QAction* a : pluginActions_) a->setEnabled(EvaluateCommand(a->data().toUInt(), s).enabled);
    // The spin boxes and the two bar buttons are plain widgets, not actions, so the loop above
    // does not reach them; their rules are asked by number in the same way.
    const CommandState spin = EvaluateCommand(TimeDivSpin, s);
    liveBar_->Spin()->setEnabled(spin.enabled);
    fileBar_->Spin()->setEnabled(EvaluateCommand(ZoomSpin, s).enabled);
    liveBar_->SyncButton()->setEnabled(EvaluateCommand(SyncButton, s).enabled);
    const bool averagingEnabled = EvaluateCommand(Averaging, s).enabled;
    for (CChannelBar* b : {liveBar_, fileBar_}) {
        b->AveragingButton()->setEnabled(averagingEnabled);
        b->SetAveraging(scope_->averaging.load() != 0);
    }
    UpdateStatusPanes();
    // Zoom and rate can also change without a command from this frame, for example from a script
    // or a pop-up, so the texts are simply made anew.
    if (viewMode_ == 2) UpdateFileBarTexts();
}

QString CMainFrame::PaneText(unsigned pane) const {
    if (pane == PaneRecord) return paneRecord_->text();
    if (pane == PaneLost) return paneLost_->text();
    return statusBar()->currentMessage();
}

void CMainFrame::UpdateStatusPanes() {
    const bool acquiring = device_->running.load() != 0;
    QString record;
    if (acquiring && device_->recording.load()) {
        // The text was prepared by ShowRecordProgress; it is empty from the start of a recording
        // until its first report arrives.
        record = recordText_;
    } else if (!doc_->IsOpen()) {
        // No data at all: the text tells whether an instrument was identified, which a device
        // generation other than 0 shows.
        record = Text(run_->DeviceGeneration() != 0 ? 61212 : 61213);
    } else if (fileDock_->isVisible()) {
        const MwfHeader& h = doc_->Header();
        const std::string total =
            FormatTimeText(doc_->dataSize, false, h.SampleFormat(), h.ChannelCount(), h.sampleRate);
        // The second argument tells the two calls apart: false for an amount of data in bytes,
        // true for the index of a point. A first point below 0 is shown as time zero.
        const std::string current =
            FormatTimeText(uint64_t(std::max<int64_t>(0, view_->FirstVisiblePoint())), true, h.SampleFormat(), h.ChannelCount(),
                           h.sampleRate);
        record = FormatText(61208, QString::fromStdString(total)) + ", " +
                 FormatText(61209, QString::fromStdString(current));
    } else if (liveDock_->isVisible()) {
        record = FormatText(61211, (long long)scope_->channelCount.load());
    }
    paneRecord_->setText(record);
    // The second pane has two uses: lost packets while live, and the packing ratio of a stored
    // file, where a ratio of 4 reads "1/4".
    if (acquiring)
        paneLost_->setText(QString::number(device_->lostPackets.load()));
    else if (doc_->IsOpen() && doc_->compressionRatio > 1)
        paneLost_->setText(QStringLiteral("1/%1").arg(doc_->compressionRatio));
    else
        paneLost_->setText("None");
}

void CMainFrame::UpdateTitle() {
    if (doc_->IsOpen() && !doc_->documentPath.empty())
        setWindowTitle("Tarvex - " + QFileInfo(QString::fromStdString(doc_->documentPath)).fileName());
    else
        setWindowTitle("Tarvex");
}

void CMainFrame::UpdateTimeDivText() {
    // Widened to 64 bits before the multiplication, as the product can pass the range of an int.
    // With 200 µs per division and a plug-in factor of 5 the read-out is 1000 µs; a factor of 0
    // counts as 1.
    const int64_t us = int64_t(run_->Derived().microsPerDivision) * std::max(1, scope_->pluginTimeFactor.load());
    liveBar_->SetTimeDivText(QString::fromStdString(FormatTimePerDivision(us)));
}

void CMainFrame::UpdateFileBarTexts() {
    const int divisor = int(scope_->Access(31, 0, 0));
    fileBar_->SetZoomText(QStringLiteral("1:%1").arg(divisor));
    const double ppd = double(PixelsPerDivision(view_->Oscillogram().GridCode()));
    const double rate = double(scope_->sampleRate.load());
    // The rate divides in the time view below; without one there is no time per division to show.
    if (rate <= 0) {
        fileBar_->SetDivisionText("---");
        return;
    }
    // With 50 pixels per division, divisor 4 and 1000 samples per second a division lasts 50 * 4 /
    // 1000 = 0.2 s. In the spectrum view, order 10, divisor 1 and a rate of 1024000 give 50 *
    // 1024000 / 1024 = 50000 Hz.
    if (scope_->timeView.load())
        fileBar_->SetDivisionText(QString::fromStdString(FormatValueWithUnit(ppd * divisor / rate, kTimeUnits)));
    else
        fileBar_->SetDivisionText(QString::fromStdString(
            FormatValueWithUnit(ppd * rate / (divisor * double(1 << scope_->spectrumOrder.load())), kFrequencyUnits)));
}

// ---------------------------------------------------------------------------
// View modes and channel labels

void CMainFrame::SetViewMode(int mode) {
    // The same mode again does nothing. Callers that put other data under the same mode, such as
    // ShowOpenedDocument, set viewMode_ to 0 first to have the whole change carried out.
    if (mode == viewMode_) return;
    viewMode_ = mode;
    // The report view is made current by its owner.
    if (mode != 3) central_->setCurrentWidget(view_);
    switch (mode) {
    case 0:
        // Only mode 0 empties the scope's mode here; for modes 1 and 2 the engine was set up
        // before this method is called.
        scope_->SetMode({});
        measurementPanel_->ClearValues();
        CloseStaleIndicators();
        liveDock_->hide();
        fileDock_->hide();
        measurementDock_->hide();
        break;
    case 1:
        fileDock_->hide();
        // Undoes the greying by StopAcquisition, which leaves the bar visible but disabled beside
        // the last picture of an ended run.
        liveBar_->setEnabled(true);
        liveDock_->show();
        measurementDock_->show();
        measurementPanel_->ResetSelection();
        // Tells the panel how to read the values that follow, so it comes after the engine has its
        // new format and rate.
        measurementPanel_->SetViewInfo(MarkerViewInfoOf(*scope_));
        break;
    case 2:
        liveDock_->hide();
        fileDock_->show();
        measurementDock_->show();
        measurementPanel_->ResetSelection();
        measurementPanel_->SetViewInfo(MarkerViewInfoOf(*scope_));
        fileBar_->SetZoom(int(scope_->Access(29, 0, 0)));
        UpdateFileBarTexts();
        break;
    // The report view needs none of the docks. The scope's mode is left alone, so the document is
    // still there when the user switches back.
    default:
        liveDock_->hide();
        fileDock_->hide();
        measurementDock_->hide();
        break;
    }
    UpdateStatusPanes();
}

QString CMainFrame::InputLabel(int channel) const {
    if (uint32_t(channel) >= scope_->channelCount.load()) return "---";
    // A channel that is off is given input 8, which InputName turns into "OFF"; the input it had
    // stays stored in the scope.
    const int input = scope_->channelOn[size_t(channel)] ? int(scope_->channelInput[size_t(channel)]) : 8;
    return InputName(input, scope_->Access(27, channel, 0) == 1);
}

QString CMainFrame::VoltsLabel(int channel) const {
    if (uint32_t(channel) >= scope_->channelCount.load()) return "---";
    return QString::fromStdString(VoltsPerDivisionText(*scope_, channel, viewMode_ == 1));
}

QString CMainFrame::SyncLabel() const {
    // Only the low four bits name the source: 2 reads "CH3", and 8 or more reads "OFF". Code 12 of
    // ForwardChannelRequest sets the same value.
    const int c = int(scope_->Access(11, 0, 0)) & 0x0F;
    return c < 8 ? QStringLiteral("CH%1").arg(c + 1) : QStringLiteral("OFF");
}

void CMainFrame::RefreshChannelLabels(bool fileBar) {
    CChannelBar* bar = fileBar ? fileBar_ : liveBar_;
    // All eight rows are written, also those past the channel count: they read "---" and their
    // buttons are disabled, so no label of an earlier set-up stays behind.
    for (int i = 0; i < 8; ++i) {
        bar->SetVoltsText(i, VoltsLabel(i));
        bar->SetInputText(i, InputLabel(i));
        bar->ChannelButton(i)->setEnabled(uint32_t(i) < scope_->channelCount.load());
    }
    bar->SetSyncText(SyncLabel());
    RefreshChannelColours();
}

void CMainFrame::RestoreUserSetup() {
    // Only a live run carries the plug-in's set-up: a document keeps its
    // file's, and the next start loads the user's anyway.
    if (!device_->running.load() || viewMode_ != 1) return;
    // Brings the user's live settings back into the scope first; the device and the labels are
    // then set from what was loaded.
    scope_->LoadSettings();
    // In the analog formats the device itself has to be told which input feeds which channel. It
    // gets the assignment of all eight channels as plain bytes, not a single change.
    if (IsAnalogFormat(scope_->sampleFormat.load())) {
        uint8_t inputs[8];
        for (int i = 0; i < 8; ++i) inputs[i] = scope_->channelInput[size_t(i)];
        device_->ReassignInputs(inputs);
    }
    RefreshChannelLabels(false);
    view_->update();
}

// The trace colours on the bar buttons and the panel's rows.
void CMainFrame::RefreshChannelColours() {
    std::array<QColor, 8> colours;
    // A channel beyond the count gets an invalid colour, the default QColor, which tells bar and
    // panel that there is no trace to match.
    const uint32_t n = scope_->channelCount.load();
    for (int i = 0; i < 8; ++i) {
        const uint32_t rgb = scope_->palette[size_t(i)] & 0xFFFFFF; // 0x00RRGGBB
        colours[size_t(i)] = uint32_t(i) < n ? QColor::fromRgb(QRgb(rgb)) : QColor();
        for (CChannelBar* b : {liveBar_, fileBar_}) b->SetChannelColour(i, colours[size_t(i)]);
    }
    measurementPanel_->SetChannelColours(colours);
}

intptr_t CMainFrame::ForwardChannelRequest(uint32_t wParam, intptr_t lParam) {
    // The low 16 bits carry the code and the high 16 the channel: 0x00020005 is code 5 for channel
    // 2. Callers that pass a bare code address channel 0 and put their value into lParam.
    const int code = int(wParam & 0xFFFF);
    const int channel = int(wParam >> 16);
    // Requests come from pop-ups, plug-ins and scripts: a channel outside
    // 0..7 is refused before anything reaches the scope or the labels.
    if (channel < 0 || channel > 7) return -1;
    // Codes 32 to 34 and 36 are answered by the frame from view, bookmarks or labels; the others
    // go on to the scope.
    if (code == 36) {
        // Centre the channel vertically.
        view_->ScrollToChannel(channel);
        return -1;
    }
    if (code == 33) return bookmarks_->Current();
    if (code == 34) {
        // Go to a bookmark (below 0 the last, past the end the first): it
        // is scrolled into view and marked as a jump from the table does.
        if (viewMode_ == 2 && doc_->IsOpen())
            ApplyJump(bookmarks_->GoToBookmark(int32_t(std::clamp<intptr_t>(lParam, INT32_MIN, INT32_MAX)), Placement()));
        return -1;
    }
    if (code == 32) {
        // The V/div text of the channel, valid until the next request.
        scaleText_ = VoltsLabel(channel).toStdString();
        return reinterpret_cast<intptr_t>(scaleText_.c_str());
    }
    // The scope takes the change first; the labels below are then read back from it, so they show
    // what was really accepted rather than what was asked for.
    const intptr_t result = scope_->Access(code, channel, lParam);
    // Null in modes 0 and 3, where no bar shows channel settings; the tests below then skip the
    // label.
    CChannelBar* bar = viewMode_ == 2 ? fileBar_ : viewMode_ == 1 ? liveBar_ : nullptr;
    if (code == 5 || code == 26) {
        int target = channel;
        // Code 26 names an input, not a channel, so the channel showing that input is looked up.
        // If channel 1 shows input 3, a request for 3 refreshes the label of channel 1; without a
        // match the number itself is used.
        if (code == 26) {
            for (uint32_t c = 0; c < scope_->channelCount.load() && c < 8; ++c)
                if (scope_->channelInput[c] == channel) {
                    target = int(c);
                    break;
                }
        }
        if (bar) bar->SetVoltsText(target, VoltsLabel(target));
    } else if (code == 1 || code == 28) {
        if (bar) bar->SetInputText(channel, InputLabel(channel));
    } else if (code == 12) {
        if (bar) bar->SetSyncText(SyncLabel());
    } else if (code == 8) {
        RefreshChannelColours();
    } else if (code == 10 && indicators_[size_t(channel)]) {
        // The name is a field of fixed size that may be filled to the last byte, so its length is
        // measured within that size instead of trusting a terminator.
        const char* name = scope_->channelName[size_t(channel)].data();
        indicators_[size_t(channel)]->ChannelRenamed(
            QString::fromStdString(TextFromFile(std::string_view(name, strnlen(name, scope_->channelName[0].size())))));
    }
    // A new input, unlike switching a channel off with 8, must reach the device while an analog
    // run is live. It stands after Access, so the copied assignment already contains the change.
    if (code == 1 && lParam < 8 && IsAnalogFormat(scope_->sampleFormat.load()) && device_->running.load()) {
        uint8_t inputs[8];
        for (int i = 0; i < 8; ++i) inputs[i] = scope_->channelInput[size_t(i)];
        device_->ReassignInputs(inputs);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Acquisition

bool CMainFrame::StartAcquisition(const UserPresetRecord* preset, bool pluginRequest) {
    const bool running = device_->running.load() != 0;
    // recordPending_ is tested too: it stays set after the device has ended a recording until
    // TakeRecordEnd has dealt with it, and that data must not be lost to a new start.
    if (running && (device_->recording.load() || recordPending_)) return false;
    // The questions come only when nothing runs: a live run has no document that could be lost.
    // Either answer of "no" leaves everything as it was.
    if (!running && (!scripts_->ConfirmLeave() || !doc_->QuerySaveChanges())) return false;
    // Also called with nothing running, as it closes the open document. From here on a cancelled
    // dialog no longer brings the earlier state back.
    StopAcquisition();

    // The instrument may have been unplugged or exchanged since the last run, so it is identified
    // anew; 0 means that none was found.
    if (run_->Identify() == 0) {
        ui_->ShowMessage(61216, LoadText(61216), MessageIcon::Error);
        SetViewMode(0);
        UpdateStatusPanes();
        return false;
    }
    ChannelSetup setup;
    if (!preset) {
        // A function set from outside can answer in place of the dialog; false from it means
        // cancelled, just as closing the dialog does.
        if (chooseMode_) {
            if (!chooseMode_(setup)) return false;
        } else {
            COperationModeDlg dlg(&profile_, this);
            if (dlg.exec() != QDialog::Accepted) return false;
            setup = dlg.Result();
        }
        presetName_.clear(); // a set-up of the user's own, no longer the last preset's
    } else {
        setup.digital = preset->Digital();
        // Digital presets are run with 4 or 8 channels, so a digital preset with 6 becomes 8. An
        // analog count is taken as it stands and limited to 1..8 when the record file is made.
        setup.channels = preset->Digital() ? (preset->channelCount == 4 ? 4 : 8) : preset->channelCount;
    }
    // Every run starts in the time view, whatever was looked at before.
    view_->SetTimeView(true);
    // The file is made before the device starts, because the samples are written straight into its
    // data area; both kinds of start below pass that area and its capacity.
    if (!doc_->CreateRecordFile(setup.digital ? (setup.channels == 4 ? 4 : 8) : std::clamp(setup.channels, 1u, 8u))) {
        ui_->ShowMessage(61218, LoadText(61218), MessageIcon::Error);
        SetViewMode(0);
        return false;
    }
    UpdateTitle();
    doc_->unsavedRecording = false;
    // Before the start, as the divider decides which time-base steps exist and how the step is
    // understood.
    run_->SetSoftwareDivider(timeBaseOptions_ & 1);
    bool started;
    if (preset) {
        PresetStartOptions options;
        options.ui = ui_.get();
        options.pluginFlags = plugins_->Flags();
        options.applySync = !pluginRequest;
        const PresetStartResult r = StartFromPreset(*run_, *scope_, *preset, doc_->dataArea, doc_->dataCapacity, options);
        started = r.status == PresetStartStatus::Started;
        // The preset may have brought its own divider setting, so the frame's option is read back.
        // Otherwise the menu's check mark would contradict the run.
        timeBaseOptions_ = run_->SoftwareDivider() ? 1 : 0;
    } else {
        started = run_->StartAcquisition(setup, step_, doc_->dataArea, doc_->dataCapacity);
    }
    if (!started) {
        // The record file was made for this run alone and is closed again, so that no empty
        // recording passes for an open document.
        doc_->CloseWaveFile(0);
        SetViewMode(0);
        UpdateTitle();
        return false;
    }
    // A plug-in's set-up (its request, or the preset that runs it) is not
    // the user's: it is not saved as the live settings.
    if (pluginRequest || (preset && plugins_ && plugins_->Running())) scope_->KeepLiveSettingsUnsaved();
    // The start may settle on another step than the one asked for, so the step in force is read
    // back before the spin box is set.
    step_ = run_->Step();
    const int row = TimeBaseRow(setup.digital, scope_->channelCount.load());
    // The number of steps depends on device, divider and channel arrangement, so the range is
    // known only now. Range and value are set together to keep the value inside the range.
    liveBar_->SetStepRange(TimeBaseEntryCount(run_->DeviceGeneration(), run_->SoftwareDivider(), row), step_);
    UpdateTimeDivText();
    RefreshChannelLabels(false);
    SetViewMode(1);
    // The buttons follow at once, without waiting up to half a second for the timer.
    RefreshUi();
    return true;
}

void CMainFrame::StopAcquisition() {
    // Both states are noted before the stop, which clears them. The pending flag also covers a
    // recording that the device has ended by itself and whose report is still queued.
    const bool wasRunning = device_->running.load() != 0;
    const bool wasRecording = device_->recording.load() != 0 || recordPending_;
    // A running plug-in stays: the end of the acquisition reaches it as
    // PLUGIN_RESET -1, and Start resumes its set-up.
    run_->StopAcquisition();
    device_->recording = 0;
    bool finished = false;
    if (wasRecording) {
        // Stopping made the reader report where the recording ended (or it
        // had reported it already): the recording becomes the document.
        finished = TakeRecordEnd();
    } else {
        doc_->CloseWaveFile(wasRunning ? 0 : -1);
    }
    if (!finished) {
        // Noted before SetViewMode(0) hides the dock, so that a panel the user had closed does not
        // come back.
        const bool panelShown = measurementDock_->isVisible();
        SetViewMode(0);
        UpdateTitle();
        if (wasRunning && view_->ShowsFrozenPicture()) {
            // The last picture stays, and beside it the channel settings it
            // was taken with (read only: nothing runs to apply a change);
            // the panel stays too, so that the picture keeps its size.
            liveBar_->setEnabled(false);
            liveDock_->show();
            measurementDock_->setVisible(panelShown);
        }
    }
    view_->update();
    UpdateStatusPanes();
}

bool CMainFrame::TakeRecordEnd() {
    std::optional<int64_t> end;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        // The position is taken out and the member left empty in one step. A queued
        // FRAME_RECORD_END then finds nothing and does not stop a second time.
        end.swap(recordEnd_);
    }
    // Tested only after the exchange, so an end left over from a recording that is no longer
    // pending is thrown away too.
    if (!recordPending_) return false;
    recordPending_ = false;
    if (!end) {
        // No final count: keep what the last progress report covered rather
        // than drop the recording.
        if (lastRecorded_ > 0) end = lastRecorded_;
    }
    // Neither an end nor a progress report: nothing was recorded, so the file is closed and the
    // caller goes on to mode 0.
    if (!end) {
        doc_->CloseWaveFile(0);
        return false;
    }
    viewMode_ = 0; // the document replaces the live view
    liveDock_->hide();
    // The reported position is limited to the file's capacity before it is cut to 32 bits; a
    // negative or oversized count would otherwise turn into a wrong length.
    if (!doc_->FinishRecording(uint32_t(std::clamp<int64_t>(*end, 0, doc_->dataCapacity)))) {
        SetViewMode(0);
        UpdateTitle();
        return false;
    }
    // viewMode_ was set to 0 above, so this runs in full and shows the file bar and the panel for
    // the new document.
    SetViewMode(2);
    bookmarks_->ClearCurrent();
    ShowBookmarks();
    RefreshChannelLabels(true);
    UpdateTitle();
    return true;
}

void CMainFrame::SendFrameNotify(uint32_t code, int64_t lParam) {
    // The end is stored at once, on the calling thread, not only when the event loop gets to it.
    // StopAcquisition waits for no event: it finds the position here as soon as run control has
    // stopped.
    if (code == FRAME_RECORD_END) {
        std::lock_guard<std::mutex> lock(recordMutex_);
        recordEnd_ = lParam;
    }
    // The handler touches widgets and must run on the frame's thread. Code and value are captured
    // as copies, so the caller need not wait.
    calls_->Post([this, code, lParam] { HandleFrameNotify(code, lParam); });
}

void CMainFrame::PostFrameNotify(uint32_t code, int64_t lParam) {
    calls_->Post([this, code, lParam] { HandleFrameNotify(code, lParam); });
}

void CMainFrame::HandleFrameNotify(uint32_t code, int64_t lParam) {
    switch (code) {
    case FRAME_RECORD_END:
        // Whatever happened in between, a reported end is finished once.
        {
            std::lock_guard<std::mutex> lock(recordMutex_);
            if (!recordEnd_) return; // already taken by a stop
        }
        // Leads through TakeRecordEnd, which turns the recording into the document; a recording
        // that ends by itself thus takes the same way as one stopped by the user.
        StopAcquisition();
        break;
    case FRAME_RECORD_PROGRESS:
        ShowRecordProgress(lParam);
        break;
    case FRAME_STREAM_FAILURE:
        // Stopped before the user is told, so that a recording under way is already kept while the
        // message is on the screen.
        StopAcquisition();
        run_->HandleFrameNotify(code, lParam); // tells the user, forgets a removed device
        UpdateStatusPanes();
        break;
    default:
        break;
    }
}

void CMainFrame::ShowRecordProgress(int64_t bytes) {
    if (!recordPending_) return; // a late report of a recording that has ended
    // The fallback of TakeRecordEnd, for a recording that ends without a final count.
    lastRecorded_ = bytes;
    doc_->NoteRecordProgress(uint32_t(std::clamp<int64_t>(bytes, 0, doc_->dataCapacity)), device_->circular.load() != 0,
                             device_->rawWrap.load(std::memory_order_acquire), scope_->ArrivedPosition());
    const MwfHeader& h = doc_->Header();
    (void)h;
    const int format = scope_->sampleFormat.load();
    const uint32_t n = scope_->channelCount.load();
    const uint32_t rate = scope_->sampleRate.load();
    // First the time that fits into the whole file, then the time recorded so far, both worked out
    // from bytes with the live format, channel count and rate.
    recordText_ = FormatText(61208, QString::fromStdString(FormatTimeText(doc_->dataCapacity, false, format, n, rate))) +
                  ", " + FormatText(61210, QString::fromStdString(FormatTimeText(uint64_t(bytes), false, format, n, rate)));
    // Written to the pane at once; recordText_ keeps the same text for the refreshes between two
    // reports.
    paneRecord_->setText(recordText_);
}

void CMainFrame::ApplyStep(int step) {
    // The spin box has already moved when this is called. A refused step therefore has to be
    // answered by putting the box back to the step in force, not just by returning.
    if (device_->recording.load() || !device_->running.load() || step < 0 || step > liveBar_->Spin()->maximum() ||
        (plugins_->Flags() & PLUGIN_CAP_TIME_BASE)) {
        liveBar_->SetStepRange(liveBar_->Spin()->maximum() + 1, step_);
        return;
    }
    // step_ changes only when the device took the step, and then to what it reports. After a
    // failure the next line shows the old step again.
    if (run_->ApplyTimeBase(step, true)) step_ = run_->Step();
    // SetStepRange takes a number of entries while the spin box knows its highest value: a maximum
    // of 19 means 20 entries, so the range stays as it was.
    liveBar_->SetStepRange(liveBar_->Spin()->maximum() + 1, step_);
    UpdateTimeDivText();
}

void CMainFrame::ApplyZoom(int index) {
    if (index < 0 || index > ZOOM_SPIN_LAST) return;
    // The view zooms; ZoomFollowed brings the bar and the panes along.
    view_->ZoomTo(index);
}

void CMainFrame::ZoomFollowed(int index) {
    // The view can reach zooms the spin box has no entry for; these all show as the one position
    // after the last.
    fileBar_->SetZoom(std::min(index, ZOOM_SPIN_LAST + 1));
    UpdateFileBarTexts();
    UpdateStatusPanes();
    // The marks stand on pixel columns, which a new zoom moves.
    ShowBookmarks();
}

void CMainFrame::ToggleAveraging() {
    scope_->averaging = scope_->averaging.load() ? 0 : 1;
    // Tells the engine that a setting has changed, as the flag alone is not a request to act on
    // it.
    scope_->syncDirty = 1;
    // A live view repaints with its next sweep; a stored or frozen picture has to be asked.
    if (viewMode_ != 1) view_->viewport()->update();
    for (CChannelBar* b : {liveBar_, fileBar_}) b->SetAveraging(scope_->averaging.load() != 0);
}

// ---------------------------------------------------------------------------
// Files

bool CMainFrame::OpenWaveFile(const QString& path, bool* tried) {
    // Set before the first return: a file refused because of a running job or a cancelled question
    // counts as not tried, and the recent list keeps it.
    if (tried) *tried = false;
    if (device_->running.load() || jobRunning_ || !scripts_->ConfirmLeave()) return false;
    if (!doc_->OpenWaveFile(path.toStdString(), tried)) {
        // A failed open may or may not have closed the earlier document. Only when nothing is left
        // open does the view go to mode 0.
        if (!doc_->IsOpen()) SetViewMode(0);
        UpdateTitle();
        return false;
    }
    ShowOpenedDocument();
    // Only a file that really opened enters the list.
    AddRecentFile(path);
    return true;
}

void CMainFrame::ShowOpenedDocument() {
    // When one document replaces another the mode is 2 already and SetViewMode would return at
    // once; the 0 makes it refresh zoom, panel and texts for the new data.
    viewMode_ = 0;
    SetViewMode(2);
    // The current bookmark is an index into the old document's list and means nothing in the new
    // one, so it goes before the marks are drawn.
    bookmarks_->ClearCurrent();
    ShowBookmarks();
    RefreshChannelLabels(true);
    UpdateTitle();
    RefreshUi();
}

bool CMainFrame::OfferRecoveredRecording() {
    // Record files of an ended run that could not be recovered were moved
    // aside: the user is told where. Recovered ones are offered below.
    std::vector<RecordFileNotice> notices;
    // Taken out of the document, so that a second call does not repeat the same messages.
    notices.swap(doc_->startNotices);
    for (const auto& n : notices)
        if (n.id == IDS_RECORD_UNRECOVERABLE) ui_->ShowMessage(n.id, n.text, MessageIcon::Warning);
    // The messages above are shown in any case, but the offer is made only when it would not push
    // aside a run or an open document.
    if (device_->running.load() || doc_->IsOpen()) return false;
    const std::vector<std::string> kept = doc_->RecoveredRecordings();
    if (kept.empty()) return false;
    // Only the last recording of the list is offered; the others are left as they are.
    const std::string& path = kept.back();
    std::string text = LoadText(IDS_RECOVERY_QUESTION);
    // The first "%s" takes the path. A translation without it is shown unchanged instead of
    // failing.
    if (const size_t p = text.find("%s"); p != std::string::npos) text.replace(p, 2, path);
    if (ui_->Ask(IDS_RECOVERY_QUESTION, text, false) != Answer::Yes) return false;
    if (!doc_->OpenRecovered(path)) {
        // As after a failed OpenWaveFile, mode 0 is entered only if no document remains.
        if (!doc_->IsOpen()) SetViewMode(0);
        UpdateTitle();
        return false;
    }
    ShowOpenedDocument();
    return true;
}

void CMainFrame::OpenFileDialog() {
    const QString folder = QString::fromStdString(profile_.GetString("Program", "Wave files directory", ""));
    const QString path = AskOpenPath(this, folder);
    if (!path.isEmpty()) OpenWaveFile(path);
}

void CMainFrame::SaveFile(bool saveAs, bool compress) {
    // The command rules say the same, but SaveFile keeps its own guard for other callers.
    if (viewMode_ == 3 || device_->running.load() || !doc_->IsOpen()) return;
    // A cancelled or failed save does not touch the recent list. After a successful one the path
    // is read from the document, since "save as" may have changed it.
    if (doc_->SaveWaveFile(saveAs, compress)) AddRecentFile(QString::fromStdString(doc_->documentPath));
    // After a failed save of a recording the title shows where it is kept.
    UpdateTitle();
    RefreshUi();
}

QStringList CMainFrame::RecentFiles() const {
    QStringList list;
    for (int i = 1; i <= kRecentCount; ++i) {
        // Empty slots are skipped, so the list has no gaps even if the stored keys do.
        const std::string f = profile_.GetString(kRecentSection, "File" + std::to_string(i), "");
        if (!f.empty()) list << QString::fromStdString(f);
    }
    return list;
}

void CMainFrame::AddRecentFile(const QString& path) {
    // Made absolute first, so that a file opened by a relative path is recognized as the one
    // already in the list.
    const QString full = QFileInfo(path).absoluteFilePath();
    QStringList list = RecentFiles();
    // Removed and put in front, not added twice: opening B with the list A, B, C gives B, A, C. A
    // ninth entry drops the oldest.
    list.removeAll(full);
    list.prepend(full);
    while (list.size() > kRecentCount) list.removeLast();
    // All eight keys are written, the unused ones as empty text; otherwise entries of a longer
    // earlier list would come back at the next read.
    for (int i = 0; i < kRecentCount; ++i)
        profile_.WriteString(kRecentSection, "File" + std::to_string(i + 1),
                             i < list.size() ? list[i].toStdString() : std::string());
    // The folder is remembered too: the open dialog starts there, and pictures of an unsaved
    // recording are proposed there.
    profile_.WriteString("Program", "Wave files directory", QFileInfo(full).absolutePath().toStdString());
    RebuildRecentMenu();
}

void CMainFrame::RebuildRecentMenu() {
    if (!recentMenu_) return;
    // actions() returns a list of its own, so entries can be removed from the menu while the loop
    // runs over it.
    for (QAction* a : recentMenu_->actions())
        if (a->property("recent").toBool()) {
            recentMenu_->removeAction(a);
            // The rebuild can be started by a click on one of these very entries, so they are
            // taken out now but deleted only after their signal is done.
            a->deleteLater();
        }
    QAction* anchor = nullptr;
    for (QAction* a : recentMenu_->actions())
        if (a->objectName() == "RecentAnchor") anchor = a;
    const QStringList list = RecentFiles();
    if (list.isEmpty()) {
        // The placeholder carries the "recent" property, so the next rebuild removes it. It has no
        // data, which makes RefreshUi pass it over and leave it grey.
        auto* none = new QAction(MenuItemText("57616", "Recent File"), recentMenu_);
        none->setEnabled(false);
        none->setProperty("recent", true);
        recentMenu_->insertAction(anchor, none);
        return;
    }
    for (int i = 0; i < list.size(); ++i) {
        // The first file reads "&1 ...", so that its digit works as a mnemonic while the menu is
        // open.
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(list[i]), recentMenu_);
        a->setProperty("recent", true);
        a->setData(RecentFileFirst + unsigned(i));
        a->setEnabled(EvaluateCommand(RecentFileFirst + unsigned(i), State()).enabled);
        // The path is captured as a copy: a successful open rebuilds the menu and replaces this
        // action together with the local list.
        connect(a, &QAction::triggered, this, [this, path = list[i]] {
            if (device_->running.load()) return;
            // A file that could not be opened leaves the list; one the user
            // kept from opening (the save question cancelled) stays.
            bool tried = false;
            if (!OpenWaveFile(path, &tried) && tried) {
                QStringList l = RecentFiles();
                l.removeAll(path);
                // Blanks the slot that has become free at the end, as AddRecentFile does;
                // otherwise the last file would appear twice.
                for (int k = 0; k < kRecentCount; ++k)
                    profile_.WriteString(kRecentSection, "File" + std::to_string(k + 1),
                                         k < l.size() ? l[k].toStdString() : std::string());
                RebuildRecentMenu();
            }
        });
        recentMenu_->insertAction(anchor, a);
    }
}

// ---------------------------------------------------------------------------
// Commands

void CMainFrame::OnCommand(unsigned id) {
    // Taken afresh for each command, because the action may have been enabled up to half a second
    // ago by the timer's last pass.
    const FrameState s = State();
    const CommandState c = EvaluateCommand(id, s);
    if (!c.enabled) return; // keys reach here too; the rules hold for them
    // The script controller is asked first and says whether the command was its own; only the
    // others reach the code below.
    if (scripts_->OnCommand(id)) {
        RefreshUi();
        return;
    }
    if (id >= SpectrumPoints512 && id <= SpectrumPoints4096) {
        // While live the processing thread adopts the new order itself.
        scope_->spectrumPoints = int(id) - 32885;
        // Lets the view take the new order when no processing thread does it; the file bar then
        // shows the new frequency per division.
        view_->SpectrumOrderChanged();
        if (viewMode_ == 2) UpdateFileBarTexts();
        RefreshUi();
        return;
    }
    if (id >= AdjustInput1 && id <= AdjustInput8) {
        CCalibrationDlg dlg(AccessOf(*scope_), int(id - AdjustInput1), this);
        dlg.exec();
        // The dialog works on the scope directly, past ForwardChannelRequest, so the labels are
        // refreshed here once it has closed.
        RefreshChannelLabels(false);
        RefreshUi();
        return;
    }
    if (id >= ValueIndicator1 && id <= ValueIndicator8) {
        ShowIndicator(int(id - ValueIndicator1), true);
        return;
    }
    if (id >= PluginFirst && id <= PluginLast) {
        const size_t k = id - PluginFirst;
        // The number leads to the list by its distance from PluginFirst, the same count that
        // AddPluginItems used. The size is tested before the element is touched.
        if (k < plugins_->List().size() && !plugins_->Start(plugins_->List()[k])) {
            // No message box: the status bar says why.
            QString text = FormatText(IDS_PLUGIN_NOT_STARTED, QString::fromStdString(plugins_->List()[k]));
            // FormatText has put in the plug-in's name; a "%s" still left in the text takes the
            // reason.
            const int at = text.indexOf("%s");
            if (at >= 0) text.replace(at, 2, QString::fromStdString(plugins_->LastError()));
            // After ten seconds the message runs out, and the handler made in BuildBars brings the
            // usual prompt back.
            statusBar()->showMessage(text, 10000);
        }
        return;
    }
    switch (id) {
    case ValueTypes: ShowValueTypesDialog(); break;
    case PluginStop: plugins_->Stop(); break;
    case PluginInfo: plugins_->ShowInformation(this); break;
    // One command for three ways: a live run stops, a plug-in that still has its set-up resumes
    // with it, and otherwise the mode of operation is asked for.
    case StartStop:
        if (s.acquiring)
            StopAcquisition();
        else if (plugins_->Running() && plugins_->HasSetup())
            plugins_->Resume();
        else
            StartAcquisition(nullptr);
        break;
    case Record:
        if (!s.acquiring) break;
        if (device_->recording.load()) {
            StopAcquisition(); // ends and keeps the recording
        } else {
            lastRecorded_ = 0;
            recordText_.clear();
            recordPending_ = true;
            device_->circular = circular_ ? 1 : 0;
            // Last of all: the reader thread may act on this flag at once, and by then the pending
            // flag, the kind of recording and the cleared progress must already be in place.
            device_->recording = 1;
        }
        break;
    case FileOpen: OpenFileDialog(); break;
    case FileSave: SaveFile(false, false); break;
    case FileSaveAs: SaveFile(true, false); break;
    case SaveCompressed: SaveFile(true, true); break;
    case CircleRecord:
        // Only the frame's wish changes here; it is copied to the device when a recording starts,
        // so one under way is not affected.
        circular_ = !circular_;
        break;
    case SwDivider:
        timeBaseOptions_ ^= 1;
        run_->SetSoftwareDivider(timeBaseOptions_ & 1);
        // The divider changes the table of time-base steps, so a live run has its step applied
        // again and the spin box gets the new number of entries.
        if (s.acquiring && !s.recording) {
            run_->ApplyTimeBase(step_, true);
            step_ = run_->Step();
            const int row = TimeBaseRow(IsDigitalFormat(scope_->sampleFormat.load()), scope_->channelCount.load());
            liveBar_->SetStepRange(TimeBaseEntryCount(run_->DeviceGeneration(), run_->SoftwareDivider(), row), step_);
            UpdateTimeDivText();
        }
        break;
    case LoadDefaults: run_->LoadDefaultValues(); break;
    // The second argument is true for the tool bar's twin of the command and makes the tree open
    // beside that button instead of in the corner of the view.
    case LoadPreset: case LoadPresetBar: ShowPresetTree(PresetTreeMode::Load, id == LoadPresetBar); break;
    case DeletePreset: case DeletePresetBar: ShowPresetTree(PresetTreeMode::Delete, id == DeletePresetBar); break;
    case SavePreset: SavePresetFile(); break;
    case Averaging: ToggleAveraging(); break;
    case ToolBar: toolBar_->setVisible(!toolBar_->isVisible()); break;
    case MeasurementPanel: measurementDock_->setVisible(!measurementDock_->isVisible()); break;
    case NextMeasurement: measurementPanel_->NextMeasurement(); break;
    case StatusBar: statusBar()->setVisible(!statusBar()->isVisible()); break;
    case RefreshTimeDiv: UpdateTimeDivText(); break;
    case LanguageBuiltIn: SwitchLanguage(LanguageBuiltIn); break;
    case ArrangeWaves: case ArrangeBaseLines: view_->ArrangeChannels(id == ArrangeBaseLines); break;
    case ZoomToFit: view_->ZoomToFit(); break;
    case AutoZoom: {
        const int index = view_->AutoZoomSelection();
        // A negative index means that the selection led to no zoom; the bar then keeps its
        // position.
        if (index >= 0) fileBar_->SetZoom(index);
        UpdateFileBarTexts();
        ShowBookmarks();
        break;
    }
    case SaveSelection: {
        const ViewOverlay o = view_->Oscillogram().Overlay();
        // A selection drawn from right to left has its start behind its end, so the two are put in
        // order.
        doc_->SaveSelection(std::min(o.selectionStart, o.selectionEnd), std::max(o.selectionStart, o.selectionEnd));
        break;
    }
    case BookmarkToggle: case BookmarkShowAll: case BookmarkNext: case BookmarkPrevious: case BookmarkDeleteAll:
        BookmarkCommand(id);
        break;
    case cmd::FindFront: OpenFindFront(); break;
    case FindNext: FindNextFront(); break;
    case ViewSpectrum:
        // Toggles: a spectrum on screen goes back to the time view, and the other way round.
        view_->SetTimeView(scope_->timeView.load() == 0);
        if (viewMode_ == 2) UpdateFileBarTexts();
        break;
    case Print: PrintDocument(); break;
    case SavePicture: SavePictures(); break;
    case UserGuide: ShowUserGuide(); break;
    case About: ShowAbout(); break;
    // Goes through closeEvent, so the questions about a recording and unsaved data are asked as
    // they are for the window's close button.
    case Exit: close(); break;
    default: break;
    }
    RefreshUi();
}

// ---------------------------------------------------------------------------
// Printing and pictures

namespace {

// Clears a flag when the job ends, however it ends.
struct JobFlag {
    // Keeps a reference, so the flag must outlive it, as a member of the frame does. Clearing in
    // the destructor covers the early returns after a cancelled dialog too.
    explicit JobFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~JobFlag() { flag_ = false; }
    bool& flag_;
};

} // namespace

void CMainFrame::MakeJob(PrintJob& job) const {
    const ViewOverlay o = view_->Oscillogram().Overlay();
    // -1 stands for no selection; the callers test selectionStart >= 0 to offer the choice
    // "selection only".
    int64_t start = -1, end = -1;
    if (o.selectionStart >= 0 && o.selectionEnd >= 0 && o.selectionStart != o.selectionEnd) {
        start = std::min(o.selectionStart, o.selectionEnd);
        end = std::max(o.selectionStart, o.selectionEnd);
    }
    const uint32_t grid = view_->Oscillogram().GridCode();
    // The source refers to the document's data area, so the document must stay open while the job
    // exists; jobRunning_ makes the command rules see to that.
    job.source = PrintSourceFrom(*scope_, doc_->dataArea, doc_->dataSize, view_->FirstVisiblePoint(), start, end, grid);
    job.channels = DefaultPrintSettings(*scope_, grid);
}

// A function set from outside can answer a dialog in place of the user; otherwise the dialog runs
// modally.
int CMainFrame::RunDialog(QDialog& dialog) { return runDialog_ ? runDialog_(dialog) : dialog.exec(); }

std::unique_ptr<JobProgress> CMainFrame::MakeProgress() {
    if (makeProgress_) return makeProgress_();
    return std::make_unique<QtJobProgress>(this);
}

void CMainFrame::PrintDocument() {
    if (jobRunning_ || !doc_->IsOpen()) return;
    // Set only after the test above, which keeps a second job out; from here on the flag blocks
    // closing, opening and saving until this method returns.
    const JobFlag running(jobRunning_);
    // The job's copy of the channel settings lives through the dialog, its
    // previews and the printing; the view's settings are never touched.
    PrintJob job;
    MakeJob(job);
    job.printZoom = 1;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(QStringLiteral("Oscilloscope"));
    // Decides whether the dialog can offer the selection as a range.
    const bool hasSelection = job.source.selectionStart >= 0;
    CPrintDialog dialog(&printer, hasSelection, job.printZoom, this);
    // Captures job, printer and dialog by reference. That holds because the dialog sends this
    // signal only while it runs, within the life of these locals.
    connect(&dialog, &CPrintDialog::PreviewRequested, this, [&] {
        // The choices as the dialog shows them now: printer, paper, colour and range.
        if (!dialog.ApplyChoices()) return;
        // Takes page size and colour from the printer as chosen; the lines after it must follow,
        // since they turn the result into a job for the screen.
        SetUpPrinterJob(job, printer);
        job.printer = false; // drawn in pixels on the preview's surface: thin grid as on screen
        job.printZoom = dialog.PrintZoom();
        job.selectionOnly = dialog.SelectionOnly();
        CPagePreviewFrame preview(job, Text(IDS_PRINT_PREVIEW), *ui_, &dialog);
        preview.Run();
    });
    if (RunDialog(dialog) != QDialog::Accepted) return;
    // Read again after the dialog was accepted: the job may still hold what an earlier preview was
    // shown with.
    job.printZoom = dialog.PrintZoom();
    job.selectionOnly = dialog.SelectionOnly();
    std::unique_ptr<JobProgress> progress = MakeProgress();
    PrintJobPages(job, printer, *progress, *ui_);
    view_->setFocus();
}

void CMainFrame::SavePictures() {
    if (jobRunning_ || !doc_->IsOpen()) return;
    const JobFlag running(jobRunning_);
    PrintJob job;
    MakeJob(job);
    job.printZoom = 1;
    // The document's path without its extension; an unsaved recording lives
    // in the private folder, so its pictures are proposed beside the wave
    // files instead.
    QString prefix = doc_->documentPath.empty() ? QString() : PathToQt(SeriesPrefix(doc_->documentPath));
    // Only the file name of the proposed prefix is kept and joined to the wave folder, or to the
    // home folder if none is stored yet.
    if (doc_->unsavedRecording) {
        QString folder = QString::fromStdString(profile_.GetString("Program", "Wave files directory", ""));
        if (folder.isEmpty()) folder = QDir::homePath();
        prefix = QDir(folder).filePath(QFileInfo(prefix).fileName());
    }
    CPictureDialog dialog(profile_, prefix, job.source.selectionStart >= 0, this);
    connect(&dialog, &CPictureDialog::PreviewRequested, this, [&] {
        PictureChoice choice;
        // The dialog refuses a choice it cannot use, and then no preview opens.
        if (!dialog.Choice(choice)) return;
        job.width = choice.width;
        job.height = choice.height;
        job.background = choice.background;
        job.selectionOnly = choice.selectionOnly;
        job.monochrome = false;
        job.printer = false;
        // The preview's edits stay in the job for the pictures.
        CPagePreviewFrame preview(job, Text(IDS_IMAGE_PREVIEW), *ui_, &dialog);
        preview.Run();
    });
    if (RunDialog(dialog) != QDialog::Accepted) return;
    PictureChoice choice;
    // Taken afresh, because the user may have changed size or range after the last preview, or
    // never opened one.
    if (!dialog.Choice(choice)) return;
    std::unique_ptr<JobProgress> progress = MakeProgress();
    SavePictureSeries(job, choice, *progress, *ui_);
    view_->setFocus();
}

void CMainFrame::ShowUserGuide() {
    const QString folder = QString::fromStdString(ProgramFolder());
    QString name = Text(IDS_GUIDE_HTML);
    // The guide of the current language comes first, the general one after it. An empty name is
    // tested by itself: the folder with nothing added exists, so exists() alone would accept it.
    if (name.isEmpty() || !QFileInfo::exists(folder + name)) name = Text(61246);
    const QString path = folder + name;
    if (!QFileInfo(path).isFile()) {
        // Neither guide is there: the message names where it was looked for.
        ui_->ShowMessage(61247, FormatText(61247, path).toStdString(), MessageIcon::Warning);
        return;
    }
    // In lower case, so that "HTM" and "Html" also go to the built-in viewer.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "htm" || suffix == "html") {
        // Our own viewer: no web browser is needed.
        if (!guide_) {
            guide_ = new CHtmlViewer(path, this);
            guide_->setAttribute(Qt::WA_DeleteOnClose);
        }
        guide_->show();
        guide_->raise();
        guide_->activateWindow();
        return;
    }
    // Other kinds, such as a PDF, are left to the program the desktop has for them; a refusal is
    // told to the user.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        ui_->ShowMessage(IDS_GUIDE_NOT_OPENED, FormatText(IDS_GUIDE_NOT_OPENED, path).toStdString(),
                         MessageIcon::Warning);
}

void CMainFrame::ShowAbout() {
    // The about box reads the instrument's identification afresh unless an
    // acquisition holds the device.
    if (!device_->running.load()) run_->Identify();
    CAboutDlg dlg(device_->Identification(), this);
    dlg.exec();
}

ViewPlacement CMainFrame::Placement() const {
    ViewPlacement p;
    p.scrollPosition = view_->ScrollPosition(Qt::Horizontal);
    // The divisors are held at 1 or more, and so is the plot width, because positions are divided
    // by them and a view not yet laid out could deliver 0.
    p.decimation = std::max(1u, scope_->decimation.load());
    p.timeDivisor = std::max(1u, scope_->timeDivisor.load());
    // The plot begins at kPlotLeft, so columns count from there and the strip to its left does not
    // belong to the width.
    p.plotWidth = std::max(1, view_->Oscillogram().ClientWidth() - kPlotLeft);
    p.pixelsPerDivision = int32_t(PixelsPerDivision(view_->Oscillogram().GridCode()));
    return p;
}

void CMainFrame::ShowBookmarks() {
    std::vector<ViewBookmark> marks;
    // The view gets copies with the comments converted for display, so it does not depend on the
    // document's list while it paints.
    for (const CBookmark& b : doc_->bookmarks) marks.push_back({b.position, TextFromFile(b.comment)});
    COscillogramView& picture = view_->Oscillogram();
    picture.SetBookmarks(std::move(marks));
    // The overlay is read only after the marks are set and just the current bookmark is changed in
    // it, so markers and selection stay.
    ViewOverlay o = picture.Overlay();
    o.currentBookmark = bookmarks_->Current();
    picture.SetOverlay(o);
    view_->viewport()->update();
}

void CMainFrame::ApplyJump(const BookmarkJump& jump) {
    // An empty list or a jump to nowhere leaves picture, marker and panel alone.
    if (!jump.moved) return;
    int32_t column = jump.column;
    if (jump.scrolled) {
        // ScrollBy moves by a distance, so the wanted position is turned into the difference from
        // where the view stands now.
        view_->ScrollBy(jump.scrollPosition - view_->ScrollPosition(Qt::Horizontal), 0);
        // Near the end the view stops short of the asked position: the
        // column is taken from where it stands.
        const int32_t k = bookmarks_->Current();
        // The index is checked against the list before it is used, as the current bookmark can be
        // none.
        if (k >= 0 && size_t(k) < doc_->bookmarks.size()) {
            const int64_t zoom = std::max<int64_t>(1, scope_->timeDivisor.load());
            // Half the zoom is added to round to the nearest column: at zoom 4, first point 90 and
            // bookmark 105 it is (2 + 105 - 90) / 4 = 4, where plain division would give 3.
            const int64_t at = (zoom / 2 + int64_t(doc_->bookmarks[size_t(k)].position) - view_->FirstVisiblePoint()) / zoom;
            column = int32_t(std::clamp<int64_t>(at, 0, INT32_MAX));
        }
    }
    COscillogramView& picture = view_->Oscillogram();
    ViewOverlay o = picture.Overlay();
    // The place is shown by whatever the user reads values with: the cursor in cursor mode,
    // otherwise marker 1.
    if (o.cursorMode)
        o.cursorX = column;
    else
        o.marker1 = column;
    picture.SetOverlay(o);
    // After SetOverlay, because ShowBookmarks reads the overlay anew and writes it back; before
    // it, the moved marker would overwrite the current bookmark set there.
    ShowBookmarks();
    view_->RecalcMarker(1);
}

void CMainFrame::BookmarkCommand(unsigned id) {
    if (viewMode_ != 2 || !doc_->IsOpen()) return;
    // Scroll position and zoom are taken once, before the command, and the bookmark list works out
    // columns and jumps from them.
    const ViewPlacement placement = Placement();
    const ViewOverlay o = view_->Oscillogram().Overlay();
    switch (id) {
    case BookmarkToggle:
        // In cursor mode the bookmark goes to the cursor's column.
        bookmarks_->ToggleAtMarker(placement, o.cursorMode ? o.cursorX : o.marker1, o.cursorMode != 0, o.cursorX,
                                   uint64_t(std::max<int64_t>(0, view_->TotalPoints())));
        break;
    case BookmarkNext: ApplyJump(bookmarks_->Next(placement)); break;
    case BookmarkPrevious: ApplyJump(bookmarks_->Previous(placement)); break;
    case BookmarkDeleteAll: bookmarks_->DeleteAll(); break;
    case BookmarkShowAll: {
        // The table stays open beside the window, so it tells of changes by signals. It works on
        // bookmarks_ itself, not on a copy.
        auto* table = new CBookmarksTable(*bookmarks_, scope_->sampleRate.load(), this);
        table->setAttribute(Qt::WA_DeleteOnClose);
        table->setObjectName("BookmarksTable");
        connect(table, &CBookmarksTable::MoveTo, this,
                [this](int k) { ApplyJump(bookmarks_->GoToBookmark(k, Placement())); });
        connect(table, &CBookmarksTable::Changed, this, [this] { ShowBookmarks(); });
        // Through OnCommand, so that the command rules are asked again: the state may have changed
        // while the table stood open.
        connect(table, &CBookmarksTable::DeleteAllAsked, this, [this] { OnCommand(BookmarkDeleteAll); });
        // The drawing area in screen coordinates, which the table needs to place itself, being a
        // window of its own.
        const QRect client(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        table->ShowOver(client);
        break;
    }
    default: break;
    }
    // Common to all cases, so that a set, removed or newly current mark shows at once.
    ShowBookmarks();
}

void CMainFrame::OpenFindFront() {
    // One dialog at a time: a second call brings the open one to the front with its settings as
    // they are.
    if (findDlg_) {
        findDlg_->raise();
        return;
    }
    const bool digital = IsDigitalFormat(scope_->sampleFormat.load());
    auto* dlg = new CFindFrontDlg(findSettings_, scope_->channelCount.load(), digital,
                                  [this](int channel, int level) {
                                      // Turns a level into volts text with the channel's divider:
                                      // level 100 with divider 10 passes 100 * 10 * 10 = 10000 to
                                      // VoltageText. The divider is read at each call, so a change
                                      // while the dialog is open counts.
                                      const int64_t divider =
                                          std::max<int64_t>(1, scope_->inputDivider[size_t(channel & 7)].load());
                                      return QString::fromStdString(VoltageText(int64_t(level) * divider * 10));
                                  },
                                  this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // The settings are kept in the frame, so the "Find next" command repeats the search after the
    // dialog has closed.
    connect(dlg, &CFindFrontDlg::FindNext, this, [this](const FindSettings& s) {
        findSettings_ = s;
        FindNextFront();
    });
    // The view marks the level on the chosen channel while the dialog is open.
    connect(dlg, &CFindFrontDlg::LevelPreview, this, [this](int channel, int level) {
        COscillogramView& picture = view_->Oscillogram();
        ViewOverlay o = picture.Overlay();
        // -1 hides the level line: in the digital formats a channel has no level to compare with.
        o.levelPreviewChannel = IsDigitalFormat(scope_->sampleFormat.load()) ? -1 : channel;
        o.levelPreview = level;
        picture.SetOverlay(o);
        view_->viewport()->update();
    });
    findDlg_ = dlg;
    dlg->show();
    const FindSettings s = dlg->Settings();
    // Sent once by hand: whatever the dialog reported while it was being built came before the
    // connection, and the line would appear only after the first change.
    emit dlg->LevelPreview(s.channel, s.level);
}

void CMainFrame::FindNextFront() {
    // The command itself is enabled at all times, so the conditions are tested here; without
    // stored data in the time view it does nothing.
    if (viewMode_ != 2 || !doc_->IsOpen() || !scope_->timeView.load()) return;
    CFrontScanner scanner;
    if (!scanner.Prepare(*scope_, findSettings_)) return;
    // Written with the namespace because cmd::FindFront, the command number, is visible under the
    // same short name.
    FindFrontResult r = tarvex::FindFront(scanner, findSettings_.direction, Placement());
    // Each miss asks the user, and only a "yes" searches again, now with the last argument set to
    // mark a continued search. A "no" ends it without moving the view.
    while (r.status == FindFrontStatus::NotFound) {
        if (ui_->Ask(61276, LoadText(61276), false) != Answer::Yes) return;
        r = tarvex::FindFront(scanner, findSettings_.direction, Placement(), true);
    }
    if (r.status == FindFrontStatus::Found) {
        // Scrolled before the marker is placed, since MarkFoundFront works out the column from the
        // first visible point.
        view_->ScrollBy(r.scrollPosition - view_->ScrollPosition(Qt::Horizontal), 0);
        MarkFoundFront(r.position);
    } else if (const unsigned id = FindFrontMessage(r.status)) {
        ui_->ShowMessage(id, LoadText(id), MessageIcon::Information);
    }
}

// The front found is shown by marker 1 (the cursor in cursor mode), placed
// on its column as a jump to a bookmark places it; the panel reads its value.
void CMainFrame::MarkFoundFront(int64_t position) {
    COscillogramView& picture = view_->Oscillogram();
    const int64_t zoom = std::max<int64_t>(1, scope_->timeDivisor.load());
    // Rounded to the nearest column as in ApplyJump: position 1006 with first point 1000 and zoom
    // 4 gives (2 + 6) / 4 = 2.
    const int64_t column = (zoom / 2 + position - view_->FirstVisiblePoint()) / zoom;
    ViewOverlay o = picture.Overlay();
    const int32_t c = int32_t(std::clamp<int64_t>(column, 0, INT32_MAX));
    if (o.cursorMode)
        o.cursorX = c;
    else
        o.marker1 = c;
    picture.SetOverlay(o);
    view_->RecalcMarker(1);
    view_->viewport()->update();
}

void CMainFrame::RefreshPresets() {
    const PresetTree tree = BuildPresetTree();
    // A folder without presets does not count, so the preset commands stay grey while only empty
    // folders exist.
    presetsExist_ = !tree.presets.empty() || std::any_of(tree.folders.begin(), tree.folders.end(),
                                                         [](const PresetFolder& f) { return !f.presets.empty(); });
    presetTree_->SetPresets(tree);
}

ScopeRequestFn CMainFrame::Requests() {
    // Hands out the same entrance to pop-ups and shortcuts, so their changes update labels and
    // device just as any other request does. It captures the frame and must not outlive it.
    return [this](uint32_t wParam, intptr_t lParam) { return ForwardChannelRequest(wParam, lParam); };
}

void CMainFrame::OpenChannelPopup(CChannelBar* bar, int channel) {
    // Only one pop-up stands open at a time; the old one closes even if the new channel turns out
    // not to exist.
    if (popup_) popup_->close();
    if (uint32_t(channel) >= scope_->channelCount.load()) return;
    // The value types with a unit and a formula are offered as names.
    QStringList types;
    for (const ValueType& t : UsableValueTypes(DefaultValueTypeFolders())) types << QString::fromStdString(t.name);
    // The list offers names alone, and two folders may both define a type of the same name.
    types.removeDuplicates();
    auto* p = new CChannelPopup(Requests(), channel, ChannelPopupKind(scope_->sampleFormat.load(), bar->IsFileBar()),
                                types, this);
    // Deleted later, not at once, because the signal is sent from inside the pop-up.
    connect(p, &CScopePopup::Closed, p, &QObject::deleteLater);
    // A stored picture does not repaint by itself, so what the pop-up changed shows at the latest
    // when it closes.
    connect(p, &CScopePopup::Closed, this, [this] { if (viewMode_ != 1) view_->viewport()->update(); });
    popup_ = p;
    p->OpenAt(PopupPosition(bar, bar->ChannelButton(channel)));
}

void CMainFrame::OpenSyncPopup() {
    if (popup_) popup_->close();
    // Reached straight from the bar's button, without OnCommand, so the rule of the
    // synchronization button is tested here once more.
    if (viewMode_ != 1 || (plugins_->Flags() & PLUGIN_CAP_SYNC)) return;
    auto* p = new CSyncPopup(Requests(), !IsDigitalFormat(scope_->sampleFormat.load()), scope_->channelCount.load(), this);
    connect(p, &CScopePopup::Closed, p, &QObject::deleteLater);
    popup_ = p;
    p->OpenAt(PopupPosition(liveBar_, liveBar_->SyncButton()));
}

void CMainFrame::ShowPresetTree(PresetTreeMode mode, bool fromToolBar) {
    // Read anew before it is shown, as presets may have been added or removed outside the program.
    RefreshPresets();
    QPoint at = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(at);
    // The pointer can lie outside all screens, for instance in a gap between two monitors; a
    // common screen size then stands in.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    if (!fromToolBar) {
        // Called from a menu or by key, the tree opens at the view's top left corner and is moved
        // back onto the screen that corner lies on.
        const QPoint corner = view_->mapToGlobal(QPoint(4, 4));
        const QScreen* viewScreen = QGuiApplication::screenAt(corner);
        at = ClampPresetTree(corner, viewScreen ? viewScreen->availableGeometry() : area);
    } else if (toolBar_->isVisible()) {
        // The tree is placed beside the tool bar according to the side it is docked on or whether
        // it floats. With the bar hidden only the pointer's position is left to go by.
        const QRect bar(toolBar_->mapToGlobal(QPoint(0, 0)), toolBar_->size());
        at = PresetTreePosition(toolBarArea(toolBar_), toolBar_->isFloating(), bar, at, area);
    } else {
        at = PresetTreePosition(Qt::NoToolBarArea, false, QRect(), at, area);
    }
    presetTree_->ShowAt(at, mode);
}

void CMainFrame::AddPluginItems(QMenu* control) {
    // These actions belong to the frame, not to the menu, so the old ones would pile up with each
    // change of language if they were not deleted here.
    for (QAction* a : pluginActions_) a->deleteLater();
    pluginActions_.clear();
    const QStringList names = plugins_->MenuNames();
    if (names.isEmpty()) {
        control->addAction(actions_.at(PluginFirst)); // "None plugins", grey
        return;
    }
    for (int k = 0; k < names.size(); ++k) {
        auto* a = new QAction(names[k], this);
        // The position in the menu is also the position in the host's list, by which OnCommand
        // picks the plug-in to start.
        const unsigned id = PluginFirst + unsigned(k);
        a->setData(id);
        a->setObjectName(QString("Plugin%1").arg(k));
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        control->addAction(a);
        pluginActions_.push_back(a);
    }
}

void CMainFrame::LoadPresetFile(const QString& reference, const QString& filePath) {
    PresetLoadResult r = LoadUserPreset(filePath.toStdString(), ui_.get());
    // The loader has the message boxes at hand and can tell the user itself; here a preset that is
    // not loaded simply changes nothing.
    if (r.status != PresetLoadStatus::Loaded) return;
    const std::string plugin = r.record.PluginPath();
    // A path that names no plug-in of the list is treated as no plug-in, and the preset's channel
    // settings are still used.
    const bool known = !plugin.empty() && plugins_->IsKnown(plugin);
    const bool recording = device_->recording.load() || recordPending_;
    // A preset chosen while recording (from a tree opened before) is taken
    // only when it names a plug-in, and only when the user agrees.
    if (recording && !known) return;
    // A valid preset is the last one loaded from here on, whatever the
    // questions below are answered: the next save proposes its name.
    presetName_ = reference;
    if (recording &&
        ui_->Ask(IDS_RECORDING_INTERRUPT_QUESTION, LoadText(IDS_RECORDING_INTERRUPT_QUESTION), false) != Answer::Yes)
        return;
    // Cleared first, so that the test below tells whether the plug-in has become active during its
    // start.
    plugins_->SetActive(false);
    bool started = false;
    if (known) {
        // The recording ends and is kept; a document asks to be saved first.
        if (device_->running.load()) {
            StopAcquisition();
        }
        // After an interrupted recording the questions are skipped here, as the recording has just
        // become the document; StartAcquisition asks about it before a new run.
        if (device_->running.load() || (!recording && (!scripts_->ConfirmLeave() || !doc_->QuerySaveChanges()))) return;
        // The host gets a pointer into the local record, good only during Start. It is taken back
        // right after, before the record can go.
        plugins_->SetPendingChannelRecords(r.record.channels.data());
        started = plugins_->Start(plugin, r.settings);
        plugins_->SetPendingChannelRecords(nullptr);
    } else {
        // The preset does without a plug-in, so one that still runs must not go on working with
        // the new set-up.
        plugins_->Stop();
    }
    // A plug-in that became active has started its own run. Otherwise the preset starts one, with
    // or without the plug-in beside it.
    if (!plugins_->Active()) {
        if (StartAcquisition(&r.record)) {
            if (started) plugins_->KeepSetup(r.record);
        } else if (started) {
            // No run came about, so the plug-in started for it is stopped again rather than left
            // waiting without data.
            plugins_->Stop();
            started = false;
        }
    }
    plugins_->SetActive(started);
}

void CMainFrame::SavePresetFile() {
    if (!device_->running.load()) return;
    PresetSaveInput input;
    input.presetName = presetName_.toStdString();
    // A running plug-in is saved with its path and settings, so that loading the preset can start
    // it again.
    if (plugins_->Running()) {
        input.pluginPath = plugins_->RelativePath();
        input.pluginSettings = plugins_->Settings();
    }
    const PresetSaveResult r = SaveUserPreset(*run_, *scope_, *ui_, input);
    if (r.status == PresetSaveStatus::Saved) {
        // The name the preset was really saved under, which the user may have changed, is proposed
        // at the next save.
        presetName_ = QString::fromStdString(r.entry.Reference());
        RefreshPresets();
    }
}

// ---------------------------------------------------------------------------
// Closing and keys

bool CMainFrame::QueryClose() {
    if (device_->running.load()) {
        if (device_->recording.load() || recordPending_) {
            // Only a recording needs a question: a run without one has nothing to keep, so it ends
            // without asking.
            if (ui_->Ask(61217, LoadText(61217), false) != Answer::Yes) return false;
        }
        // A plug-in ends while its acquisition is live, so that it gets the
        // channel records with PLUGIN_STOP.
        plugins_->Stop();
        // The user agreed to drop the recording: nothing is finished.
        device_->recording = 0;
        recordPending_ = false;
        {
            std::lock_guard<std::mutex> lock(recordMutex_);
            recordEnd_.reset();
        }
        // The reader can report its end position during this stop, so recordEnd_ is emptied once
        // more behind it. A queued FRAME_RECORD_END then finds nothing and returns.
        run_->StopAcquisition();
        {
            std::lock_guard<std::mutex> lock(recordMutex_);
            recordEnd_.reset();
        }
        scope_->SetMode({});
        doc_->CloseWaveFile(0);
        SetViewMode(0);
        return true;
    }
    // The script is asked first; if the user stays for its sake, the document's question does not
    // appear.
    return scripts_->ConfirmLeave() && doc_->QuerySaveChanges();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // A print or picture job reads the document; it ends (or is cancelled
    // from its progress window) first.
    if (jobRunning_ || !QueryClose()) {
        e->ignore();
        return;
    }
    // Covers a plug-in that is still running without a live run, which QueryClose leaves alone.
    plugins_->Stop();
    e->accept();
}

void CMainFrame::keyPressEvent(QKeyEvent* e) {
    // Keys addressed to the frame itself go on to the current view; a key
    // the view leaves alone comes back here through its parent and ends.
    if (view_ && !forwardingKey_) {
        // The view passes a key it does not use up to its parent, which leads back here. The flag
        // lets that second arrival go to the base class instead of round in a circle.
        forwardingKey_ = true;
        QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat(), ushort(e->count()));
        QApplication::sendEvent(view_, &copy);
        forwardingKey_ = false;
        // The copy carries the view's verdict, and the original must take it over, or Qt would go
        // on offering a key that has been used.
        e->setAccepted(copy.isAccepted());
        return;
    }
    QMainWindow::keyPressEvent(e);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    // Keys of other windows, such as dialogs and pop-ups, are left alone, since isAncestorOf stays
    // within one window. While a modal dialog is open no shortcut is taken at all.
    if (!w || (w != this && !isAncestorOf(w)) || QApplication::activeModalWidget()) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (e->type() == QEvent::KeyRelease) {
        // On some systems a held key sends releases between its repeats; they are ignored, or the
        // key would count as let go while it is still down.
        if (!k->isAutoRepeat()) heldKeys_.erase(k->key());
        return false;
    }
    // Asked before the key joins heldKeys_, so that a first press does not meet itself as the held
    // part of a combination.
    const bool taken = FrameShortcut(k);
    if (!k->isAutoRepeat()) heldKeys_.insert(k->key());
    return taken;
}

bool CMainFrame::FrameShortcut(QKeyEvent* k) {
    const int key = k->key();
    const bool running = device_->running.load() != 0;
    const bool ctrl = k->modifiers() & Qt::ControlModifier;
    // The synchronization keys: S is held and another key pressed. S itself is excluded, because
    // its repeats arrive while it already counts as held.
    if (heldKeys_.count(Qt::Key_S) && key != Qt::Key_S) {
        if (!running) return false;
        // A plug-in that synchronizes by itself takes no synchronization
        // keys either.
        if (plugins_->Flags() & PLUGIN_CAP_SYNC) return true;
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && !ctrl) {
            const int level = int(scope_->Access(13, 0, 0)) + (key == Qt::Key_Up ? 1 : -1);
            // A level beyond -1500..1500 is not sent, so Up at 1500 changes nothing; the key is
            // still used up and does not scroll the view.
            if (level >= -1500 && level <= 1500) ForwardChannelRequest(14, level);
            return true;
        }
        if (key >= Qt::Key_1 && key <= Qt::Key_8) {
            const int n = key - Qt::Key_1;
            // Key 3 selects channel index 2. For a channel that does not exist the key is used up
            // without effect.
            if (uint32_t(n) < scope_->channelCount.load()) ForwardChannelRequest(12, n);
            return true;
        }
        if (key == Qt::Key_9) return true; // no ninth channel
        if (key == Qt::Key_0) {
            // 8 is the source that SyncLabel shows as "OFF".
            ForwardChannelRequest(12, 8);
            return true;
        }
        if (key == Qt::Key_U || key == Qt::Key_D) {
            ForwardChannelRequest(16, key == Qt::Key_D ? 1 : 0);
            return true;
        }
        // Other keys go their usual way even while S is held, so the frame does not swallow them.
        return false;
    }
    const int held = HeldDigitChannel([this](int k) { return heldKeys_.count(k) > 0; }, scope_->channelCount.load());
    // The held digit's own repeats are no combination. A negative result means that no digit of an
    // existing channel is held.
    if (held >= 0 && key != Qt::Key_1 + held) {
        const ChannelShortcutContext context{scope_->channelCount.load(), IsDigitalFormat(scope_->sampleFormat.load()),
                                             int(PixelsPerDivision(view_->Oscillogram().GridCode())), [this, running] {
                                                 // Marks the settings as changed; a live picture
                                                 // takes them up by itself, a stored one is repainted
                                                 // here.
                                                 scope_->settingsDirty = 1;
                                                 if (!running) view_->viewport()->update();
                                             }};
        if (ChannelShortcut(held, key, k->modifiers(), running, context, Requests())) return true;
        // Ctrl+V belongs to the value types' dialog, so V counts only without Ctrl and Alt. It
        // comes after ChannelShortcut, which has the first choice.
        if (key == Qt::Key_V && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            ShowIndicator(held, true);
            return true;
        }
        if (key == Qt::Key_Slash) {
            // The channel of the measurement panel's detail rows.
            measurementPanel_->SelectChannel(held);
            return true;
        }
    }
    // "=" counts as plus, as many keyboards have both on one key and Ctrl is often pressed without
    // Shift.
    const bool plus = key == Qt::Key_Plus || key == Qt::Key_Equal;
    const bool minus = key == Qt::Key_Minus;
    if (ctrl && (plus || minus) && !(k->modifiers() & Qt::KeypadModifier)) {
        if (running) {
            if (!device_->recording.load()) ApplyStep(step_ + (plus ? 1 : -1));
        } else if (doc_->IsOpen() && viewMode_ == 2) {
            // Plus lowers the index, minus raises it: from 5, plus asks for 4. At either end of
            // the range the picture stays, and the key is used up all the same.
            const int index = view_->ZoomIndex() + (plus ? -1 : 1);
            if (index >= 0 && index <= ZOOM_SPIN_LAST) ApplyZoom(index);
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Current value indicators and the value types' setup

CValueIndicator* CMainFrame::Indicator(int channel) const {
    return channel >= 0 && channel < 8 ? indicators_[size_t(channel)].data() : nullptr;
}

bool CMainFrame::IndicatorAllowed(int channel) const {
    // Live data or a document must be mapped, as an indicator shows readings of real samples.
    // CloseStaleIndicators uses the same rule to close what no longer has any.
    const bool mapped = doc_ && (doc_->IsOpen() || device_->running.load() != 0);
    return channel >= 0 && channel < 8 && mapped && IsAnalogFormat(scope_->sampleFormat.load()) &&
           uint32_t(channel) < scope_->channelCount.load();
}

void CMainFrame::ShowIndicator(int channel, bool toggle) {
    if (channel < 0 || channel > 7) return;
    if (CValueIndicator* open = indicators_[size_t(channel)]) {
        if (toggle) {
            // Closing sends the Closed signal, whose handler empties the slot, so it is not
            // emptied here.
            open->close();
        } else {
            open->raise();
            open->activateWindow();
        }
        RefreshUi();
        return;
    }
    // Tested only for opening: an indicator that is already open can be closed even when its data
    // are gone.
    if (!IndicatorAllowed(channel)) return;
    const char* name = scope_->channelName[size_t(channel)].data();
    const QString caption =
        QString::fromStdString(TextFromFile(std::string_view(name, strnlen(name, scope_->channelName[0].size()))));
    auto* indicator = new CValueIndicator(channel, caption, *ui_, DefaultValueTypeFolders(), this);
    indicator->setAttribute(Qt::WA_DeleteOnClose);
    // The indicator deletes itself on closing, so its slot is emptied and the menu's check mark
    // brought up to date.
    connect(indicator, &CValueIndicator::Closed, this, [this](int c) {
        indicators_[size_t(c)] = nullptr;
        RefreshUi();
    });
    indicators_[size_t(channel)] = indicator;
    // Beside the view's top right corner, one below the other, below the
    // plot's read-out line (time per division, time at the left edge).
    const QPoint corner = view_->mapToGlobal(QPoint(view_->width(), kIndicatorTop));
    // The place follows from the channel, not from the order of opening: at a height of 50,
    // channel 2 stands 2 * 54 = 108 pixels below the first place, and gaps are left for the
    // others.
    indicator->move(corner.x() - indicator->width() - 8, corner.y() + channel * (indicator->height() + 4));
    // The channel's current values.
    const MarkerValues& v = measurementPanel_->Values();
    // A negative marker position means that there is no reading yet; the indicator then opens
    // empty. The second marker is passed as absent on the same test.
    if (v.marker1Position >= 0)
        indicator->SetValues(v.marker1[size_t(channel)].mean,
                             v.marker2Position >= 0 ? std::optional<double>(v.marker2[size_t(channel)].mean)
                                                    : std::nullopt);
    indicator->show();
    RefreshUi();
}

void CMainFrame::FeedIndicators(const MarkerValues& v) {
    for (size_t c = 0; c < 8; ++c) {
        CValueIndicator* indicator = indicators_[c];
        if (!indicator) continue;
        // No valid reading clears the display, so that an old value does not pass for a current
        // one.
        if (v.marker1Position < 0) {
            indicator->ClearValues();
            continue;
        }
        indicator->SetValues(v.marker1[c].mean,
                             v.marker2Position >= 0 ? std::optional<double>(v.marker2[c].mean) : std::nullopt);
    }
}

void CMainFrame::CloseStaleIndicators() {
    // A recording that is being finished becomes the document: its
    // indicators stay.
    if (recordPending_) return;
    // Walks by channel number, because close() leads to the handler that empties the slot in the
    // same array.
    for (int c = 0; c < 8; ++c)
        if (indicators_[size_t(c)] && !IndicatorAllowed(c)) indicators_[size_t(c)]->close();
}

void CMainFrame::ShowValueTypesDialog() {
    CValueTypesDialog dlg(*ui_, DefaultValueTypeFolders(), this);
    if (RunDialog(dlg) != QDialog::Accepted) return;
    // Only after the dialog was accepted: indicators that are open take the changed types at once
    // and need not be reopened.
    for (const auto& indicator : indicators_)
        if (indicator) indicator->ReloadTypes();
}

} // namespace tarvex
