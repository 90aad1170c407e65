#pragma once
// A DocumentUi for the dialog tests: questions get a preset answer, and what
// was asked or shown is recorded. Also: Qt strings printed readably in
// failure messages.
#include <QString>
#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

#include "storage/DocumentUi.h"

namespace tarvex::test {

class ScriptedUi : public DocumentUi {
public:
    Answer Ask(unsigned id, const std::string&, bool) override {
        asked.push_back(id);
        return answer;
    }
    bool AskYesNo(unsigned id, const std::string& text) override { return Ask(id, text, false) == Answer::Yes; }
    bool AskSavePath(SaveChoice&) override { return false; }
    bool AskPresetName(std::string&, std::string&, const std::vector<std::string>&) override { return false; }
    ProgressSink& Progress() override { return progress; }
    void ShowMessage(unsigned id, const std::string&, MessageIcon) override { shown.push_back(id); }

    Answer answer = Answer::Yes;
    std::vector<unsigned> asked, shown;
    ProgressSink progress;
};

} // namespace tarvex::test

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join(", ").toStdString() << '}'; }
