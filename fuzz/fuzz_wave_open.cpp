// A wave file as it may arrive from anywhere: opened as a document (plain
// files mapped, packed ones unpacked), its data decoded for a view, its
// description read.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Settings.h"
#include "storage/WaveDocument.h"
#include "storage/WaveInfo.h"

namespace {

// Stands in for the person at the screen: questions get No, a save path or preset name is refused,
// and messages are dropped, so none of these calls waits for input.
class QuietUi : public tarvex::DocumentUi {
public:
    void ShowMessage(unsigned, const std::string&, tarvex::MessageIcon) override {}
    tarvex::Answer Ask(unsigned, const std::string&, bool) override { return tarvex::Answer::No; }
    bool AskSavePath(tarvex::SaveChoice&) override { return false; }
    bool AskPresetName(std::string&, std::string&, const std::vector<std::string>&) override { return false; }
    tarvex::ProgressSink& Progress() override { return progress; }
    tarvex::ProgressSink progress;
};

std::string Folder() {
    // The static initialiser runs once per process, so every input shares one directory. mkdtemp
    // rewrites the X's in place, which is why the template is a writable array.
    static std::string dir = [] {
        char tmpl[] = "/tmp/tarvex-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl)) + "/";
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Folder() + "f.mwf";
    // The name is the same on every run; "wb" truncates, so no bytes of a longer earlier input
    // remain behind a shorter one.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    (void)tarvex::ReadWaveFileInfo(path);

    // Settings and scope outlive the single input, while the document is built anew each time. The
    // profile is declared first because the scope is given its address.
    static tarvex::MemorySettingsStore profile;
    static tarvex::CScopeWnd scope(&profile, nullptr);
    QuietUi ui;
    tarvex::CWaveDocument doc(scope, ui, Folder());
    if (doc.OpenWaveFile(path)) {
        int32_t start = 0;
        bool truncated = false;
        scope.FetchColumns(start, 1000, true, -1, truncated);
        start = 3;
        scope.FetchColumns(start, 1000, false, 2, truncated);
    }
    return 0;
}
