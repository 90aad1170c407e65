#pragma once
// Scripted answers to the questions of the value-type windows, and a folder
// of value-type files.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "storage/DocumentUi.h"
#include "support/TempFolder.h"
#include "valuetypes/ValueTypes.h"

namespace tarvex::test {

class ScriptedUi : public DocumentUi {
public:
    Answer Ask(unsigned id, const std::string&, bool) override {
        asked.push_back(id);
        if (answers.empty()) return Answer::No;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool AskSavePath(SaveChoice&) override { return false; }
    bool AskPresetName(std::string&, std::string&, const std::vector<std::string>&) override { return false; }
    ProgressSink& Progress() override { return progress; }
    void ShowMessage(unsigned id, const std::string& text, MessageIcon) override {
        shown.push_back(id);
        texts.push_back(text);
    }

    std::deque<Answer> answers;
    std::vector<unsigned> asked, shown;
    std::vector<std::string> texts;
    ProgressSink progress;
};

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
