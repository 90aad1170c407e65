#pragma once
// The questions and dialogs that file and preset operations raise. The window
// implements them with its dialogs; tarvex-cli answers them from its options.
#include <string>
#include <vector>

#include "platform/Strings.h"
#include "storage/Progress.h"

namespace tarvex {

enum class Answer { Yes, No, Cancel };

struct SaveChoice {
    std::string path;       // chosen file name
    bool compressed = false; // "Save compressed"
    int level = 1;           // "Compression level" 0, 1 or 2
};

class DocumentUi : public UserNotice {
public:
    // A Yes/No (or Yes/No/Cancel) question with the string-table text `id`
    // (already formatted into `text`).
    virtual Answer Ask(unsigned id, const std::string& text, bool withCancel) = 0;
    // The save dialog; `choice` holds the proposal and receives the answer.
    // False when the user cancels. The dialog itself asks before overwriting.
    virtual bool AskSavePath(SaveChoice& choice) = 0;
    // The preset name dialog: a name and a location (a sub-folder of the
    // presets folder, or empty). False when the user cancels.
    virtual bool AskPresetName(std::string& name, std::string& location,
                               const std::vector<std::string>& locations) = 0;
    // Progress of long work; never null.
    virtual ProgressSink& Progress() = 0;
};

} // namespace tarvex
