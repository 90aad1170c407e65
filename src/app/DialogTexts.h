#pragma once
// Texts of the window in the current language, as QStrings.
#include <QString>

namespace tarvex {

// String-table entry `id` (empty when there is none).
QString Text(unsigned id);
// The first line of entry `id`: the status-bar prompt of a command.
QString PromptText(unsigned id);
// The part after the line break: the tool tip.
QString ToolTipText(unsigned id);
// A menu text by key (a command number, or "popup.<i>[.<j>]").
QString MenuItemText(const QString& key, const char* builtin);
// A dialog's control text (control 0 is the caption).
QString DialogText(unsigned dialog, unsigned control, const char* builtin);
// printf-style formatting of a string-table text with one argument.
QString FormatText(unsigned id, const QString& arg);
QString FormatText(unsigned id, long long arg);

} // namespace tarvex
