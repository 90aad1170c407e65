#pragma once
// A DocumentUi for tests: the questions and dialogs answer what the test set
// up, and what was asked or shown is recorded.
#include <deque>
#include <string>
#include <vector>

#include "storage/DocumentUi.h"

namespace tarvex::test {

class ScriptedUi : public DocumentUi {
public:
    struct NameAnswer {
        std::string name, location;
        bool ok = true;
    };

    // Answered from `answers` first, then `answer`.
    Answer Ask(unsigned id, const std::string& text, bool) override {
        asked.push_back(id);
        askedText.push_back(text);
        if (answers.empty()) return answer;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool AskYesNo(unsigned id, const std::string& text) override { return Ask(id, text, false) == Answer::Yes; }
    // Answers `save`; cancelled while its path is empty.
    bool AskSavePath(SaveChoice& choice) override {
        ++saveDialogs;
        if (save.path.empty()) return false;
        choice = save;
        return true;
    }
    // Records the proposal; answered from `names` first, then with
    // `presetName` in the proposed location (empty: cancelled).
    bool AskPresetName(std::string& name, std::string& location,
                       const std::vector<std::string>& locations) override {
        proposals.push_back({name, location, true});
        offered = locations;
        if (names.empty()) {
            if (presetName.empty()) return false;
            name = presetName;
            return true;
        }
        const NameAnswer a = names.front();
        names.pop_front();
        name = a.name;
        location = a.location;
        return a.ok;
    }
    ProgressSink& Progress() override { return progress; }
    void ShowMessage(unsigned id, const std::string& text, MessageIcon) override {
        shown.push_back(id);
        texts.push_back(text);
    }

    // The names the preset name dialog proposed, in order.
    std::vector<std::string> ProposedNames() const {
        std::vector<std::string> out;
        for (const NameAnswer& p : proposals) out.push_back(p.name);
        return out;
    }

    Answer answer = Answer::No;
    std::deque<Answer> answers;
    SaveChoice save;
    std::deque<NameAnswer> names;
    std::string presetName;
    std::vector<unsigned> asked, shown;
    std::vector<std::string> askedText, texts;
    std::vector<NameAnswer> proposals;
    std::vector<std::string> offered;
    int saveDialogs = 0;
    ProgressSink progress;
};

// The same, answering Yes unless told otherwise.
struct YesUi : ScriptedUi {
    YesUi() { answer = Answer::Yes; }
};

} // namespace tarvex::test
