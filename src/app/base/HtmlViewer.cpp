/*
 * Shows local pages in a text browser and steers every link click itself. The constructor builds
 * the tool bar, browser and find line, wires their signals and then loads the start page through
 * Home. The folder given there restricts the viewer twice: the browser subclass checks each
 * resource it loads, and the click handler checks each link it follows. Searching works on the
 * browser's text cursor, so the current match is also the place where the next search starts.
 */
#include "app/base/HtmlViewer.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/base/DialogTexts.h"
#include "platform/Strings.h"

namespace tarvex {

namespace {

// Pages the viewer shows itself; anything else goes to the desktop.
bool ShownHere(const QUrl& url) {
    // A relative link has no scheme and passes; "https:" or "mailto:" does not.
    if (!url.isLocalFile() && !url.scheme().isEmpty()) return false;
    const QString suffix = QFileInfo(url.path()).suffix().toLower();
    // A link that is only an anchor, such as "#top", has an empty path and stays in the page.
    return url.path().isEmpty() || suffix == "htm" || suffix == "html" || suffix == "txt";
}

// Canonical paths resolve ".." and symbolic links, so a link inside the folder that leads out of
// it does not count as inside. They are empty for files that do not exist, which gives false. The
// added "/" keeps "/docs-old/a.htm" from matching the folder "/docs".
bool Inside(const QString& folder, const QString& file) {
    const QString f = QFileInfo(folder).canonicalFilePath();
    const QString c = QFileInfo(file).canonicalFilePath();
    return !f.isEmpty() && !c.isEmpty() && c.startsWith(f + "/");
}

// The page: with a folder, it reads local files inside it only, up to a
// size; nothing from the network in any case (the text browser runs no
// scripts).
class PageBrowser : public QTextBrowser {
public:
    PageBrowser(QWidget* parent, QString folder, qint64 maxBytes)
        : QTextBrowser(parent), folder_(std::move(folder)), maxBytes_(maxBytes) {}
    // Called by the text browser for the page itself as well as for its pictures and style sheets.
    // An empty result means that the resource is left out. The size limit counts only when a
    // folder is set.
    QVariant loadResource(int type, const QUrl& name) override {
        if (!folder_.isEmpty()) {
            // Names in a page are mostly relative, so they are made absolute against the current
            // page before the checks.
            const QUrl url = source().resolved(name);
            if (!url.isLocalFile()) return {};
            const QFileInfo file(url.toLocalFile());
            if (!Inside(folder_, file.absoluteFilePath()) || !file.isFile() || file.size() > maxBytes_) return {};
        }
        return QTextBrowser::loadResource(type, name);
    }

private:
    QString folder_;
    qint64 maxBytes_;
};

} // namespace

CHtmlViewer::CHtmlViewer(const QString& path, QWidget* parent, const QString& folder, qint64 maxBytes)
    : QWidget(parent), path_(path), folder_(folder) {
    // Makes it a window of its own even when it has a parent.
    setWindowFlag(Qt::Window);
    setObjectName("HtmlViewer");
    bar_ = new QToolBar(this);
    // The id is stored as the action's data, which is how Action() finds it again.
    const auto add = [this](unsigned id, QKeySequence key, auto slot) {
        auto* a = bar_->addAction(ToolTipText(id));
        a->setData(id);
        a->setStatusTip(PromptText(id));
        a->setToolTip(PromptText(id));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    browser_ = new PageBrowser(this, folder, maxBytes);
    // The browser must not follow links by itself, or the checks in the anchorClicked handler
    // would come too late.
    browser_->setOpenLinks(false);
    home_ = add(32871, QKeySequence(Qt::ALT | Qt::Key_Home), [this] { Home(); });
    // Pages load whole before they show: there is never a load to stop, so
    // Stop stays grey.
    stop_ = add(32872, QKeySequence(), [] {});
    stop_->setEnabled(false);
    refresh_ = add(32873, QKeySequence(QKeySequence::Refresh), [this] { browser_->reload(); });
    back_ = add(32874, QKeySequence(QKeySequence::Back), [this] { browser_->backward(); });
    forward_ = add(32875, QKeySequence(QKeySequence::Forward), [this] { browser_->forward(); });
    // Both start grey because there is no history yet; the two signals below switch them from then
    // on.
    back_->setEnabled(false);
    forward_->setEnabled(false);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] { UpdateTitle(); });
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl url = browser_->source().resolved(link);
        if (!folder_.isEmpty()) {
            // A plug-in's information stays inside its folder.
            if (ShownHere(link) && url.isLocalFile() && Inside(folder_, url.toLocalFile())) browser_->setSource(url);
            return;
        }
        // Without a folder, "guide2.html" opens here, while a web address or a PDF goes to the
        // desktop.
        if (ShownHere(link))
            browser_->setSource(url);
        else
            QDesktopServices::openUrl(url);
    });

    find_ = new QLineEdit(this);
    find_->setObjectName("FindLine");
    find_->setPlaceholderText(ToolTipText(IDS_HELP_FIND));
    find_->setToolTip(PromptText(IDS_HELP_FIND));
    find_->setClearButtonEnabled(true);
    find_->hide();
    connect(find_, &QLineEdit::returnPressed, this, [this] {
        FindText(find_->text(), QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    });
    // textEdited reports only what the user types, not text set by the program.
    connect(find_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Searching as one types starts again at the top of the page.
        QTextCursor c = browser_->textCursor();
        // Drops the selection but keeps its start, so that typing on from "vol" to "volt" can
        // extend the current match instead of skipping to the next one.
        c.setPosition(c.selectionStart());
        browser_->setTextCursor(c);
        FindText(text);
    });
    // The action has no button; adding it to the widget is what makes its shortcut work.
    auto* findAction = new QAction(this);
    findAction->setShortcut(QKeySequence::Find);
    connect(findAction, &QAction::triggered, this, &CHtmlViewer::ShowFind);
    addAction(findAction);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(browser_, 1);
    layout->addWidget(find_);
    // Comes last, since loading fires signals whose handlers use the browser and the actions.
    Home();
    resize(900, 700);
}

// Gives null for an id that is not on the tool bar.
QAction* CHtmlViewer::Action(unsigned id) const {
    for (QAction* a : {home_, stop_, refresh_, back_, forward_})
        if (a->data().toUInt() == id) return a;
    return nullptr;
}

void CHtmlViewer::Home() {
    // Lets relative names in the start page be found in that page's own folder.
    browser_->setSearchPaths({QFileInfo(path_).absolutePath()});
    browser_->setSource(QUrl::fromLocalFile(QFileInfo(path_).absoluteFilePath()));
    UpdateTitle();
}

void CHtmlViewer::UpdateTitle() {
    const QString title = browser_->documentTitle();
    setWindowTitle(title.isEmpty() ? path_ : title);
}

void CHtmlViewer::ShowFind() {
    find_->show();
    find_->setFocus();
    find_->selectAll();
}

// Searches from the cursor and, without a match, once more from the opposite end. An empty text is
// never found and leaves the cursor alone.
bool CHtmlViewer::FindText(const QString& text, bool backward) {
    if (text.isEmpty()) return false;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (browser_->find(text, flags)) return true;
    // From the other end of the page once.
    const QTextCursor before = browser_->textCursor();
    QTextCursor c(browser_->document());
    c.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    browser_->setTextCursor(c);
    if (browser_->find(text, flags)) return true;
    // Nothing matched in either pass, so the reader's place and selection are put back.
    browser_->setTextCursor(before);
    return false;
}

// Escape closes the find line only while it is showing; otherwise the key goes on to the base
// class.
void CHtmlViewer::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && find_->isVisible()) {
        find_->hide();
        browser_->setFocus();
        return;
    }
    QWidget::keyPressEvent(e);
}

} // namespace tarvex
