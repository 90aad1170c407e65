#pragma once
// The dialog tests' scripted answers (ScriptedUi), and Qt strings printed
// readably in failure messages.
#include <QString>
#include <QStringList>

#include <ostream>

#include "support/ScriptedUi.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join(", ").toStdString() << '}'; }
