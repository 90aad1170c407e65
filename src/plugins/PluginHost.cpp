/*
 * Runs one plug-in at a time inside the program, from loading its library and giving it a dock bar
 * to unloading it. Start checks the request, calls PLUGIN_START, then ties the plug-in to the
 * scope and the view. The plug-in's set-up requests come back through PostConfigure as queued
 * calls and are applied by HandleConfigure, which compares session numbers to drop those of an
 * ended run. Stop is the common way down for a user's close, a failed set-up, a new Start and the
 * destructor. The processing thread shares the plug-in's entry points with this code under
 * storeMutex, and the library must stay loaded until its widgets are deleted.
 */
#include "plugins/PluginHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QToolTip>
#include <qdrawutil.h>

#include <cstring>

#include "acquisition/ScopeWnd.h"
#include "app/base/DialogTexts.h"
#include "app/base/HtmlViewer.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

// Control identifiers that are also string-table numbers: BarButton looks up the prompt and the
// tool tip with them.
constexpr int kCloseId = 1098;
constexpr int kInfoId = 115;
// The information file is read whole: no larger than this.
constexpr qint64 kInformationMaxBytes = 4 * 1024 * 1024;

// The bar's client: button face, and when docked a raised edge 6 pixels
// wide at the left.
class BarHolder : public QWidget {
public:
    explicit BarHolder(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }
    // Set by CPluginBar::Place, which requests the repaint that shows or removes the edge.
    bool docked = true;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().button());
        if (docked) qDrawShadePanel(&p, QRect(0, 0, 6, height()), palette(), false, 2);
    }
};

// The identifier also picks the object name; anything but kCloseId is named as the information
// button.
QToolButton* BarButton(QWidget* parent, int id, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(id == kCloseId ? "PluginBarClose" : "PluginBarInfo");
    b->setAutoRaise(true);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(13, 13));
    b->setFixedSize(15, 15);
    b->setToolTip(ToolTipText(unsigned(id)));
    b->setStatusTip(PromptText(unsigned(id)));
    return b;
}

} // namespace

// ---------------------------------------------------------------------------
// The bar

CPluginBar::CPluginBar(const QString& title, QWidget* parent) : QDockWidget(title, parent) {
    setObjectName("PluginBar");
    setAllowedAreas(Qt::BottomDockWidgetArea);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    holder_ = new BarHolder(this);
    holder_->setObjectName("PluginBarHolder");
    close_ = BarButton(holder_, kCloseId, QStyle::SP_TitleBarCloseButton);
    info_ = BarButton(holder_, kInfoId, QStyle::SP_MessageBoxInformation);
    // The buttons act after their click has returned: closing deletes them.
    connect(close_, &QToolButton::clicked, this, &CPluginBar::closedByUser, Qt::QueuedConnection);
    // A direct connection will do here, because opening the information does not delete the bar.
    connect(info_, &QToolButton::clicked, this, &CPluginBar::informationRequested);
    setWidget(holder_);
    connect(this, &QDockWidget::topLevelChanged, this, [this](bool floating) { Place(floating); });
    Place(false);
}

// Takes in the window the plug-in returned. Changing a widget's parent hides it in Qt, hence the
// show() even for a window that was visible; Place then fits the holder to the window's size.
void CPluginBar::Adopt(QWidget* window) {
    window_ = window;
    if (window->parentWidget() != holder_) window->setParent(holder_);
    window->show();
    Place(isFloating());
}

// Arranges window and buttons for the docked or floating state and fixes the holder's size around
// them. A 400 x 60 window gives a holder of 426 x 62 docked and 422 x 62 floating. The minimum
// height of 34 leaves room for the docked information button, which ends at 17 + 15 = 32. Without
// a window the size counts as 0 x 0, so the constructor can call this early.
void CPluginBar::Place(bool floating) {
    static_cast<BarHolder*>(holder_)->docked = !floating;
    const QSize w = window_ ? window_->size() : QSize(0, 0);
    if (floating) {
        // While floating, the bar is closed from its title bar, which arrives in closeEvent, so
        // the close button is hidden and only the information button needs room, at the right.
        if (window_) window_->move(-1, 0);
        close_->hide();
        info_->move(w.width() + 1, 2);
        holder_->setFixedSize(w.width() + 2 + 20, std::max(w.height() + 2, 34));
    } else {
        if (window_) window_->move(24, -1);
        close_->show();
        close_->move(8, 2);
        info_->move(8, 17);
        holder_->setFixedSize(w.width() + 2 + 24, std::max(w.height() + 2, 34));
    }
    holder_->update();
}

void CPluginBar::closeEvent(QCloseEvent* e) {
    // Only the user closes a bar (hiding with the main window does not come
    // here); the host stops the plug-in after this event has returned.
    e->ignore();
    QMetaObject::invokeMethod(this, &CPluginBar::closedByUser, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// The host

CPluginHost::CPluginHost(CScopeWnd& scope, COscillogramView* view, Hooks hooks, QObject* parent)
    : QObject(parent), scope_(scope), view_(view), hooks_(std::move(hooks)) {}

// Stop uses the scope, the view and the hooks when a plug-in is loaded, so these must outlive the
// host.
CPluginHost::~CPluginHost() { Stop(); }

void CPluginHost::Discover(const std::string& folder) {
    folder_ = folder;
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    list_ = DiscoverPlugins(folder_);
}

// Opens each library briefly to read its display name. Entries that do not open are removed from
// list_, so position k in the result is position k in list_, and IsKnown refuses the removed ones
// from then on. At most 16 names are returned; later entries stay in the list unopened.
QStringList CPluginHost::MenuNames() {
    QStringList names;
    const uint16_t language = hooks_.language ? hooks_.language : InterfaceLanguage();
    for (size_t k = 0; k < list_.size() && k < 16;) {
        const std::unique_ptr<PluginLibrary> lib = PluginLibrary::OpenInFolder(folder_, list_[k]);
        if (!lib) {
            // The entry that moves up takes this menu command.
            list_.erase(list_.begin() + std::ptrdiff_t(k));
            continue;
        }
        names << QString::fromStdString(PluginDisplayName(*lib, list_[k], language));
        ++k;
    }
    return names;
}

bool CPluginHost::IsKnown(const std::string& path) const {
    const std::string p = NormalisePluginPath(path);
    return std::find(list_.begin(), list_.end(), p) != list_.end();
}

QWidget* CPluginHost::Window() const { return window_; }

// Start alone does not make this true: the flag is set when HandleConfigure or Resume has applied
// a set-up, or through SetActive.
bool CPluginHost::Active() const { return PluginCallbackState::Instance().active.load(); }

void CPluginHost::SetActive(bool active) { PluginCallbackState::Instance().active = active; }

void CPluginHost::SetPendingChannelRecords(const uint8_t* block) {
    PluginCallbackState::Instance().SetPendingChannelRecords(block);
}

// Stops the running plug-in first, so after a refused start none is loaded. On failure lastError_
// holds a clause meant to follow the plug-in's name, not a whole sentence. The members describing
// the run are set only after the plug-in has accepted and returned a window of its own.
bool CPluginHost::Start(const std::string& requested, const std::vector<uint8_t>& settings) {
    Stop();
    lastError_.clear();
    const std::string path = NormalisePluginPath(requested);
    // A path is opened only when it is in the list made by Discover, whatever the source of the
    // request.
    if (!IsKnown(path)) {
        lastError_ = "it is not one of the program's plug-ins";
        return false;
    }
    // The start record holds the size in 16 bits: 65536 bytes would arrive there as 0.
    if (settings.size() > PLUGIN_SETTINGS_MAX) {
        lastError_ = "its saved settings are too long";
        return false;
    }
    std::string why;
    std::unique_ptr<PluginLibrary> lib = PluginLibrary::OpenInFolder(folder_, path, &why);
    if (!lib) {
        lastError_ = "its library cannot be loaded" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    language_ = hooks_.language ? hooks_.language : InterfaceLanguage();
    const QString name = QString::fromStdString(PluginDisplayName(*lib, path, language_));

    QWidget* parent = hooks_.frame;
    auto* bar = new CPluginBar(name, parent);
    // Without a main window the bar has no parent. This attribute lets its widgets go through
    // show() without appearing on the screen.
    if (!hooks_.frame) bar->setAttribute(Qt::WA_DontShowOnScreen);

    PluginStartInfo info{};
    info.size = uint32_t(sizeof info);
    info.interfaceLanguage = language_;
    info.contractVersion = uint16_t(TARVEX_PLUGIN_CONTRACT_VERSION);
    info.window = bar->Holder();
    info.settingsSize = uint16_t(settings.size());
    // Points into the caller's vector, so a plug-in that needs the blob after PLUGIN_START must
    // copy it.
    info.settings = settings.empty() ? nullptr : settings.data();
    info.hostCallback = &TarvexHostCallback;
    info.dataProc = nullptr;

    PluginCallbackState& state = PluginCallbackState::Instance();
    // The session begins before the plug-in runs, because it may already use the host callback
    // inside PLUGIN_START. Such a set-up request is queued, and is handled once the event loop
    // runs again and session_ has been set.
    const uint64_t session = state.Begin(this);
    const int32_t result = lib->Proc()(PLUGIN_START, 0, &info);
    QWidget* window = static_cast<QWidget*>(info.window);
    // The record went in with the holder as its window, so an unchanged pointer means that the
    // plug-in supplied none.
    if (result < 0 || !window || window == bar->Holder()) {
        if (result == PLUGIN_START_WRONG_RECORD)
            lastError_ = "it does not know this program's start record (size " + std::to_string(sizeof info) +
                         " bytes, contract version " + std::to_string(TARVEX_PLUGIN_CONTRACT_VERSION) + ")";
        else if (result < 0)
            lastError_ = "it refused to start (answer " + std::to_string(result) + ")";
        else
            lastError_ = "it handed back no window of its own";
        // A failed start: its requests are dropped, its widgets go with the
        // bar before its code is unloaded.
        state.End();
        delete bar;
        if (window && window != bar->Holder()) delete window;
        return false;
    }
    library_ = std::move(lib);
    path_ = path;
    name_ = name;
    session_ = session;
    bar_ = bar;
    window_ = window;
    setup_.reset();

    if (hooks_.timeView) hooks_.timeView();
    {
        // Drawing takes place under this lock, possibly on the processing thread, so the hook
        // cannot change in the middle of a picture.
        std::lock_guard<std::mutex> lock(scope_.storeMutex);
        if (view_) view_->SetPluginDrawHook(this);
    }
    scope_.AttachPlugin(library_->Proc(), info.dataProc);
    bar->Adopt(window);
    TipsFor(window);
    // The captured number ties a close to the run it was meant for; Stop sets session_ back to 0.
    connect(bar, &CPluginBar::closedByUser, this, [this, session] {
        if (session_ == session) Stop();
    });
    connect(bar, &CPluginBar::informationRequested, this, [this] {
        ShowInformation(hooks_.frame ? static_cast<QWidget*>(hooks_.frame) : bar_.data());
    });
    if (hooks_.frame) {
        hooks_.frame->addDockWidget(Qt::BottomDockWidgetArea, bar);
        bar->show();
    }
    // Only bits 0-3 are capabilities: an answer of 0x15 leaves 0x5, the time base and the
    // synchronization. Stop has already cleared the flags of the previous plug-in.
    flags_ |= uint32_t(result) & PLUGIN_CAP_MASK;
    emit stateChanged();
    return true;
}

// Detaches, notifies and unloads the plug-in, in that order. Hooks, plug-in code and widget
// destructors run on the way and may lead back here; stopping_ makes such a nested call return at
// once. With no plug-in loaded it still clears the flags and emits stateChanged.
void CPluginHost::Stop() {
    if (stopping_) return;
    stopping_ = true;
    if (library_) {
        const bool live = hooks_.live && hooks_.live();
        std::vector<uint8_t> records;
        if (live) {
            records.resize(PRESET_CHANNEL_BLOCK_BYTES);
            FillPresetChannels(scope_, records.data());
            // The whole block is filled first and then cut to the channels in use: 4 channels pass
            // 4 records, 296 bytes at the contract's 74 each. A count of 0 is raised to 1.
            records.resize(size_t(std::clamp(scope_.channelCount.load(), 1u, 8u)) * PRESET_CHANNEL_BYTES);
        }
        const PluginProcFn proc = library_->Proc();
        {
            // From here on the processing thread calls nothing of the plug-in.
            std::lock_guard<std::mutex> lock(scope_.storeMutex);
            // Draw takes its entry point from this field under the same lock, so clearing it here
            // also ends the drawing calls, while library_ stays loaded for PLUGIN_STOP.
            scope_.pluginProc = nullptr;
            scope_.pluginData = nullptr;
            scope_.pluginTimeFactor = 1;
            if (view_) view_->SetPluginDrawHook(nullptr);
        }
        PluginCallbackState::Instance().End();
        // Every plug-in learns of its end (to keep its settings); the channel
        // records come only with a live acquisition.
        if (live)
            proc(PLUGIN_STOP, uint32_t(records.size()), records.data());
        else
            proc(PLUGIN_STOP, 0, nullptr);
        // The plug-in's widgets and their pending events go before its code.
        if (information_) delete information_.data();
        QWidget* window = window_;
        if (bar_) {
            if (hooks_.frame) hooks_.frame->removeDockWidget(bar_);
            for (QObject* o : bar_->findChildren<QObject*>()) QCoreApplication::removePostedEvents(o);
            delete bar_.data();
        }
        // Deleting the bar also deletes a window inside it and thereby clears window_, so the
        // pointer is still set only for a window that lived elsewhere.
        if (window_) {
            // A window the plug-in kept outside the bar.
            for (QObject* o : window->findChildren<QObject*>()) QCoreApplication::removePostedEvents(o);
            delete window_.data();
        }
        // Unloading must follow the deletions above, since the destructors of the plug-in's own
        // widget classes are code in this library.
        library_.reset();
        path_.clear();
        name_.clear();
        session_ = 0;
        // Remembered before the reset, so that the restore hook runs with neither a plug-in nor a
        // kept set-up in place.
        const bool hadSetup = setup_.has_value();
        setup_.reset();
        // The set-up the plug-in ran with was its own: the user's returns.
        if (hadSetup && hooks_.restore) hooks_.restore();
    }
    flags_ = 0;
    PluginCallbackState::Instance().active = false;
    // Cleared before the signal, so that a receiver may call Start or Stop again.
    stopping_ = false;
    emit stateChanged();
}

// Replaces the set-up that Resume will apply. A kept set-up also makes Stop call the restore hook.
void CPluginHost::KeepSetup(const UserPresetRecord& record) {
    if (library_) setup_ = record;
}

// Applies the kept set-up again after the acquisition was stopped. Returns false and changes
// nothing when no plug-in is loaded or no set-up was kept; when the configure hook fails, the
// plug-in is stopped as well.
bool CPluginHost::Resume() {
    if (!library_ || !setup_) return false;
    // A copy, because setup_ may be replaced or cleared while the hook is still using the record.
    const UserPresetRecord record = *setup_;
    PluginCallbackState::Instance().active = false;
    const bool ok = hooks_.configure && hooks_.configure(record);
    if (ok) {
        PluginCallbackState::Instance().active = true;
        emit stateChanged();
        return true;
    }
    Stop();
    if (hooks_.message) hooks_.message(IDS_PLUGIN_RUN_FAILED);
    return false;
}

// Asks for the size with capacity 0, then fetches the blob. The result is empty without a plug-in,
// without settings or for a size out of range. Call it before Stop, which unloads the plug-in.
std::vector<uint8_t> CPluginHost::Settings() const {
    std::vector<uint8_t> blob;
    if (!library_) return blob;
    const int32_t size = library_->Proc()(PLUGIN_GET_SETTINGS, 0, nullptr);
    if (size <= 0 || uint32_t(size) > PLUGIN_SETTINGS_MAX) return blob;
    blob.resize(size_t(size));
    // Non-zero means that the blob no longer fits: if it grew from 120 to 130 bytes between the
    // calls, the answer is 130 and the unfilled buffer is discarded.
    if (library_->Proc()(PLUGIN_GET_SETTINGS, uint32_t(size), blob.data()) != 0) blob.clear();
    return blob;
}

QString CPluginHost::ControlText(int controlId) const {
    // String ids have 16 bits. Without the upper limit, 65537 would be cut to 1, which is the
    // display name.
    if (!library_ || controlId <= 0 || controlId > 0xFFFF) return {};
    return QString::fromStdString(library_->String(language_, uint16_t(controlId)));
}

std::string CPluginHost::Report() const {
    if (!library_ || !library_->Report()) return {};
    // The plug-in's text is valid only until the next report or PLUGIN_STOP, so it is copied at
    // once.
    const char* text = library_->Report()();
    return text ? std::string(text) : std::string();
}

void CPluginHost::TipFor(QWidget* w) const {
    // Prompts and tool tips of the plug-in's controls come from its strings:
    // the part before the line feed goes to the status bar.
    const QVariant id = w->property(kPluginControlIdProperty);
    if (!id.isValid()) return;
    const QString text = ControlText(id.toInt());
    if (text.isEmpty()) return;
    const int cut = text.indexOf('\n');
    // A text without a line feed serves as both prompt and tool tip.
    w->setStatusTip(cut < 0 ? text : text.left(cut));
    w->setToolTip(cut < 0 ? text : text.mid(cut + 1));
}

// Covers the window and all descendants it has now. The filter sits on the window itself, so
// eventFilter notices later additions that are its direct children.
void CPluginHost::TipsFor(QWidget* window) {
    TipFor(window);
    for (QWidget* w : window->findChildren<QWidget*>()) TipFor(w);
    window->installEventFilter(this);
}

// ChildPolished is used because a child reported by ChildAdded may not be fully constructed yet,
// and TipFor needs its control id property. The event is passed on, not consumed.
bool CPluginHost::eventFilter(QObject* watched, QEvent* e) {
    // Controls the plug-in adds later get their texts too.
    if (e->type() == QEvent::ChildPolished && watched == window_.data())
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) TipFor(child);
    return QObject::eventFilter(watched, e);
}

// Keeps one viewer at a time: a second request brings the open one to the front.
void CPluginHost::ShowInformation(QWidget* over) {
    if (information_) {
        information_->raise();
        information_->activateWindow();
        return;
    }
    if (!library_) return;
    // Only a file of the plug-in's own folder, named by the base name of
    // the plug-in's string (in its language), else of the program's.
    std::string named = library_->String(language_, IDS_GUIDE_HTML);
    if (named.empty()) named = LoadText(IDS_GUIDE_HTML);
    // fileName() drops any folders in the string, so "../Other/Help.htm" becomes "Help.htm" and is
    // looked for in the plug-in's folder.
    const QString name = QFileInfo(QString::fromStdString(named)).fileName();
    const QString folder = QFileInfo(QString::fromStdString(library_->Path())).absolutePath();
    const QFileInfo file(folder + "/" + name);
    if (name.isEmpty() || !file.isFile() || file.size() > kInformationMaxBytes) {
        if (hooks_.message) hooks_.message(IDS_PLUGIN_INFO_MISSING);
        return;
    }
    auto* viewer = new CHtmlViewer(file.absoluteFilePath(), over, folder, kInformationMaxBytes);
    // Closing the viewer deletes it, which clears information_ so that the next request opens a
    // new one.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    if (over) {
        // The right half of the program's window, title bar included: move()
        // places the viewer's frame, and its decorations are taken to be as
        // tall as the program window's own.
        const QWidget* top = over->window();
        const QRect g = top->frameGeometry();
        const int decoration = std::max(0, g.height() - top->geometry().height());
        // With a 1600 x 900 frame at 0,0 and a decoration of 30, the viewer gets 792 x 854 and is
        // placed at 800,8. Its frame is then 884 high and leaves 8 pixels free at the bottom.
        viewer->resize(g.width() / 2 - 8, std::max(100, g.height() - 16 - decoration));
        viewer->move(g.x() + g.width() / 2, g.y() + 8);
    }
    information_ = viewer;
    viewer->show();
}

// Lends the plug-in a painter on the view's picture and returns its time factor as it came.
// Without a plug-in or a picture the result is 1, the neutral factor.
int32_t CPluginHost::Draw(uint32_t* picture, int width, int height, PluginDrawInfo& info) {
    const PluginProcFn proc = scope_.pluginProc; // inside storeMutex
    if (!proc || !picture || width <= 0 || height <= 0) return 1;
    // The image wraps the caller's pixels without copying, so the plug-in paints straight into the
    // picture. The painter is declared after it and therefore ends first, as Qt requires.
    QImage image(reinterpret_cast<uchar*>(picture), width, height, width * 4, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setClipRect(QRect(0, 0, width, height));
    info.painter = &painter;
    const int32_t result = proc(PLUGIN_DRAW, 0, &info);
    // The painter lives only for this call, so no pointer to it is left in the caller's record.
    info.painter = nullptr;
    return result;
}

void CPluginHost::TimeFactorChanged(int32_t factor) { emit timeFactorChanged(int(factor)); }

bool CPluginHost::PostConfigure(std::unique_ptr<ConfigureRequest> request) {
    // Freed by whoever drops the last copy: the handler, or the event queue
    // when the host is gone.
    std::shared_ptr<ConfigureRequest> r(std::move(request));
    // Queued because HandleConfigure may stop and unload the plug-in, which must not happen while
    // its code is still waiting for the callback to return. True means posted, not yet applied.
    return QMetaObject::invokeMethod(this, [this, r] { HandleConfigure(*r); }, Qt::QueuedConnection);
}

void CPluginHost::HandleConfigure(const ConfigureRequest& request) {
    // A request of a plug-in that has stopped (or never started) is dropped.
    if (!library_ || request.session != session_) return;
    // The flag stays off while the acquisition is being reconfigured and returns only on success,
    // as in Resume.
    PluginCallbackState::Instance().active = false;
    const bool ok = hooks_.configure && hooks_.configure(request.record);
    if (ok) {
        PluginCallbackState::Instance().active = true;
        // Kept for Resume, and as the sign for Stop that the user's set-up has to be restored.
        setup_ = request.record;
        // Once a plug-in has set up the acquisition, the time base counts as its own, even if its
        // PLUGIN_START result did not claim it.
        flags_ |= PLUGIN_CAP_TIME_BASE;
        emit stateChanged();
        return;
    }
    Stop();
    // Shown after Stop, so the plug-in is already unloaded when the user reads the message.
    if (hooks_.message) hooks_.message(IDS_PLUGIN_RUN_FAILED);
}

} // namespace tarvex
