#pragma once
#include <QApplication>

namespace tarvex {

// The program's start: settings, language, file association, the main
// window shown maximized, the wave file named on the command line (`file`,
// empty for none); then the event loop. Returns the exit code.
int RunTarvex(QApplication& app, const QString& file);

} // namespace tarvex
