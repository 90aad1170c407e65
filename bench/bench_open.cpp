// Opening a plain wave file maps it and reads only its header, records and
// bookmarks, so the time does not grow with the file: 16 MB, 256 MB and 1 GB
// files (sparse, written once before timing) in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Settings.h"
#include "storage/WaveDocument.h"

namespace tarvex {
namespace {

class QuietUi : public DocumentUi {
public:
    void ShowMessage(unsigned, const std::string&, MessageIcon) override {}
    Answer Ask(unsigned, const std::string&, bool) override { return Answer::No; }
    bool AskSavePath(SaveChoice&) override { return false; }
    bool AskPresetName(std::string&, std::string&, const std::vector<std::string>&) override { return false; }
    ProgressSink& Progress() override { return progress; }
    ProgressSink progress;
};

std::string Folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/tarvex-bench-XXXXXX";
        return std::string(mkdtemp(tmpl)) + "/";
    }();
    return dir;
}

// A plain 4-channel file with `dataBytes` of (sparse) data and two bookmarks.
std::string MakeFile(uint64_t dataBytes) {
    const std::string path = Folder() + "open" + std::to_string(dataBytes >> 20) + ".mwf";
    MwfHeader h;
    h.dataSize = uint32_t(dataBytes);
    h.format = 0x81;
    h.sampleRate = 125000;
    h.channels = 4;
    std::vector<uint8_t> head(h.HeadBytes());
    EncodeHeader(h, head.data());
    for (int i = 0; i < 4; ++i) EncodeChannel(MwfChannelRecord{}, head.data() + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * i);
    const std::vector<uint8_t> marks = EncodeBookmarks({{10, "start"}, {1000, "end"}});
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    (void)!pwrite(fd, head.data(), head.size(), 0);
    (void)!ftruncate(fd, off_t(h.Needed()));
    (void)!pwrite(fd, marks.data(), marks.size(), off_t(h.Needed()));
    close(fd);
    return path;
}

void BM_OpenPlain(benchmark::State& state) {
    const std::string path = MakeFile(uint64_t(state.range(0)) << 20);
    MemorySettingsStore profile;
    CScopeWnd scope(&profile, nullptr);
    QuietUi ui;
    CWaveDocument doc(scope, ui, Folder());
    for (auto _ : state) {
        if (!doc.OpenWaveFile(path)) {
            state.SkipWithError("open failed");
            break;
        }
        state.PauseTiming();
        doc.CloseWaveFile(-1);
        state.ResumeTiming();
    }
    unlink(path.c_str());
}
BENCHMARK(BM_OpenPlain)->Arg(16)->Arg(256)->Arg(1023)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tarvex
