#include "app/base/DialogTexts.h"

#include <vector>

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

namespace {

// The position of the mnemonic letter (after a single "&"), -1 without one.
int MnemonicAt(const QString& title) {
    for (int i = 0; i + 1 < title.size(); ++i) {
        if (title[i] != '&') continue;
        if (title[i + 1] == '&') {
            ++i; // "&&" is a plain "&"
            continue;
        }
        return i + 1;
    }
    return -1;
}

bool Usable(QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); }

} // namespace

QStringList FreeMenuMnemonics(const QStringList& titles, const QString& reserved) {
    QStringList out = titles;
    QString taken = reserved.toUpper();
    std::vector<bool> clash(size_t(titles.size()), false);
    // Titles that do not clash keep their letter, whatever their order.
    for (int t = 0; t < titles.size(); ++t) {
        const int at = MnemonicAt(titles[t]);
        if (at < 0) continue;
        const QChar letter = titles[t][at].toUpper();
        if (taken.contains(letter)) {
            clash[size_t(t)] = true;
        } else {
            taken += letter;
        }
    }
    for (int t = 0; t < titles.size(); ++t) {
        if (!clash[size_t(t)]) continue;
        QString plain = titles[t];
        plain.remove(MnemonicAt(plain) - 1, 1);
        out[t] = plain;
        for (int i = 0; i < plain.size(); ++i) {
            if (plain[i] == '&') {
                ++i; // a plain "&&"
                continue;
            }
            const QChar letter = plain[i].toUpper();
            if (!Usable(plain[i]) || taken.contains(letter)) continue;
            taken += letter;
            out[t] = plain.left(i) + '&' + plain.mid(i);
            break;
        }
    }
    return out;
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
