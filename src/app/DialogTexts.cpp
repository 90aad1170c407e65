/*
 * Wraps the language layer's std::string lookups as QString functions, splits table texts at their
 * first newline into prompt and tool tip, and fills in one placeholder.
 */
#include "app/DialogTexts.h"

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
    const int nl = t.indexOf('\n');
    // A text without a newline is all prompt and has no tool tip.
    return nl < 0 ? QString() : t.mid(nl + 1);
}

QString MenuItemText(const QString& key, const char* builtin) {
    return QString::fromStdString(MenuText(key.toStdString(), builtin));
}

QString DialogText(unsigned dialog, unsigned control, const char* builtin) {
    // The string_view argument picks the other overload; passing builtin unchanged would call this
    // function again without end.
    return QString::fromStdString(tarvex::DialogText(dialog, control, std::string_view(builtin)));
}

QString FormatText(unsigned id, const QString& arg) {
    // The table's texts carry one %s; Qt's %1 is not used in them.
    std::string pattern = LoadText(id);
    const std::string a = arg.toStdString();
    // Replaces just the first %s, as plain text; a percent sign in the argument is not read as a
    // format.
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
