#include "app/base/DialogTexts.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/Language.h"
#include "platform/Strings.h"

namespace tarvex {

QString Text(unsigned id) { return QString::fromStdString(LoadText(id)); }

QString PromptText(unsigned id) {
    const QString t = Text(id);
    const int nl = t.indexOf('\n');
    return nl < 0 ? t : t.left(nl);
}

QString ToolTipText(unsigned id) {
    const QString t = Text(id);
    const int nl = t.lastIndexOf('\n');
    return nl < 0 ? QString() : t.mid(nl + 1);
}

void SetControlTips(QWidget* control, unsigned id) {
    control->setToolTip(ToolTipText(id));
    control->setStatusTip(PromptText(id));
}

void FitTitleWidth(QWidget* dialog) {
    // The title's text as window managers draw it (bold, often a little
    // larger), with room for the window icon, three title-bar buttons of
    // about a title bar's height each and the frame's padding.
    QFont title = dialog->font();
    title.setBold(true);
    const QFontMetrics fm(title);
    const int bar = std::max(dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, dialog), 24);
    const int needed = fm.horizontalAdvance(dialog->windowTitle()) * 11 / 10 + 6 * bar;
    dialog->setMinimumWidth(std::max(dialog->minimumWidth(), needed));
}

QString MenuItemText(const QString& key, const char* builtin) {
    return QString::fromStdString(MenuText(key.toStdString(), builtin));
}

QString DialogText(unsigned dialog, unsigned control, const char* builtin) {
    return QString::fromStdString(tarvex::DialogText(dialog, control, std::string_view(builtin)));
}

QString FormatText(unsigned id, const QString& arg) {
    // The table's texts carry one %s; Qt's %1 is not used in them.
    std::string pattern = LoadText(id);
    const std::string a = arg.toStdString();
    const size_t at = pattern.find("%s");
    if (at != std::string::npos) pattern.replace(at, 2, a);
    return QString::fromStdString(pattern);
}

QString FormatText(unsigned id, long long arg) {
    const std::string pattern = LoadText(id);
    const size_t at = pattern.find("%d");
    if (at == std::string::npos) return QString::fromStdString(pattern);
    std::string out = pattern;
    out.replace(at, 2, std::to_string(arg));
    return QString::fromStdString(out);
}

} // namespace tarvex
