#pragma once
// Texts of the window in the current language, as QStrings.
#include <QString>
#include <QStringList>

class QWidget;

namespace tarvex {

// String-table entry `id` (empty when there is none).
QString Text(unsigned id);
// The first line of entry `id`: the status-bar prompt of a command.
QString PromptText(unsigned id);
// The part after the last line break: the tool tip.
QString ToolTipText(unsigned id);
// Tool tip and status-bar prompt of control `id` from its string-table entry
// ("prompt\ntooltip"); the prompt shows in the main window's status bar
// while the mouse is over the control.
void SetControlTips(QWidget* control, unsigned id);
// A dialog at least as wide as its title needs, so that the title bar does
// not cut it.
void FitTitleWidth(QWidget* dialog);
// A menu text by key (a command number, or "popup.<i>[.<j>]").
QString MenuItemText(const QString& key, const char* builtin);
// The menu bar's titles with their "&" letters (Alt+letter) clear of the
// letters that command accelerators take with Alt (`reserved`, upper case)
// and of each other: a title whose letter clashes gets the first free ASCII
// letter or digit of its text; one without a free letter loses its "&".
// Titles that do not clash keep theirs.
QStringList FreeMenuMnemonics(const QStringList& titles, const QString& reserved);
// A dialog's control text (control 0 is the caption).
QString DialogText(unsigned dialog, unsigned control, const char* builtin);
// printf-style formatting of a string-table text with one argument.
QString FormatText(unsigned id, const QString& arg);
QString FormatText(unsigned id, long long arg);

} // namespace tarvex
