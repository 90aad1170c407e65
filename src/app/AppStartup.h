#pragma once
#include <QApplication>

namespace tarvex {

// The program's start: settings, language, file association, the main
// window shown maximized, a wave file from the command line; then the event
// loop. Returns the exit code.
int RunTarvex(QApplication& app);

} // namespace tarvex
