#pragma once
// Scripted answers to the questions of the value-type windows (ScriptedUi), a
// folder of value-type files, and waiting on the event loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/ScriptedUi.h"
#include "support/TempFolder.h"
#include "valuetypes/ValueTypes.h"

namespace tarvex::test {

struct TypeFolder {
    TempFolder user;
    ValueTypeFolders Folders() const { return {user.path, ""}; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream f(user.path + name, std::ios::binary);
        f << text;
    }
};

inline bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace tarvex::test
