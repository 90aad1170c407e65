#pragma once
// The program's own viewer of HTML files (the user guide, a plug-in's
// information file): a tool bar with Home, Stop, Refresh, Back and Forward,
// the page with working links, and a find line (Ctrl+F, Enter for the next
// match, Shift+Enter for the previous one, Esc closes it). Links to other
// places than local files go to the desktop's handler. It needs no web
// browser on the machine.
#include <QString>
#include <QWidget>

class QAction;
class QLineEdit;
class QTextBrowser;
class QToolBar;

namespace tarvex {

class CHtmlViewer : public QWidget {
    Q_OBJECT
public:
    // Shows `path` (a local HTML file) and remembers it for Home. With a
    // `folder`, only files inside it and no larger than `maxBytes` are shown
    // (pictures included), and links elsewhere are not followed.
    explicit CHtmlViewer(const QString& path, QWidget* parent = nullptr, const QString& folder = {},
                         qint64 maxBytes = 0);

    QString Path() const { return path_; }
    QTextBrowser* Browser() const { return browser_; }
    QLineEdit* FindLine() const { return find_; }
    QAction* Action(unsigned id) const;
    // Shows the find line and selects its text.
    void ShowFind();
    // Finds the text from the current selection on, wrapping at the end;
    // false when the page does not hold it.
    bool FindText(const QString& text, bool backward = false);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Home();
    void UpdateTitle();

    QString path_;
    QString folder_;
    QTextBrowser* browser_ = nullptr;
    QToolBar* bar_ = nullptr;
    QLineEdit* find_ = nullptr;
    QAction* home_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* refresh_ = nullptr;
    QAction* back_ = nullptr;
    QAction* forward_ = nullptr;
};

} // namespace tarvex
