// ValueAt over one channel of a 1 GB recording (12-bit, one channel), in one run:
//   BM_ValueAtJScript     a JScript loop calling Host.ValueAt for 4 M samples
//                         (items/s = calls per second)
//   BM_ValueAtVbScript    the same loop in VBScript (4 M samples): goal within 3x
//                         of BM_ValueAtJScript
//   BM_ValuesAtJScript    a JScript mean over the first 64 M samples (of 715 M)
//                         through Host.ValuesAt in blocks of 64 K: goal within 4x
//                         of BM_DecodedLoop's items/s (the whole channel scales
//                         linearly: the same per-sample work)
//   BM_VbScriptLoop       "For i = 1 To 10000000: s = s + i*2 - (i Mod 7): Next"
//                         (items/s = iterations; goal at most 0.3 us each)
//   BM_ValueAtCpp         the loop in C++ through the Host model (16 M samples)
//   BM_DecodedLoop        the same samples decoded in blocks and summed as volts
//                         in a plain C++ loop: the reference
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "acquisition/Decode.h"
#include "scripting/ScriptRunner.h"
#include "scripting/vbscript/VbScript.h"

namespace tarvex {
namespace {

constexpr uint64_t kBytes = 1ull << 30;
constexpr int64_t kCalls = 1 << 24;
constexpr int64_t kJsCalls = 1 << 22; // the script's loop is far slower
constexpr int64_t kBlockSamples = 1 << 26;

const std::vector<uint8_t>& Recording() {
    static const std::vector<uint8_t> raw = [] {
        std::vector<uint8_t> r(kBytes);
        // The byte pattern shifts by one every 4096 bytes: byte 0 is 0, byte 4096 is 1.
        for (uint64_t i = 0; i < kBytes; ++i) r[i] = uint8_t(i * 7 + (i >> 12));
        return r;
    }();
    return raw;
}

ScriptRecording Rec() {
    ScriptRecording r;
    r.format = FORMAT_ANALOG12;
    r.channelCount = 1;
    r.sampleRate = 1000000;
    r.raw = Recording().data();
    r.rawLength = Recording().size();
    r.stepMillivolts.fill(0.5f);
    r.inputDivider.fill(1);
    return r;
}

class QuietSink : public ScriptSink, public ScriptEndSink {
public:
    void Entering() override {}
    void ReportOut(const std::string& t) override { text = t; }
    bool SetMarker(int64_t, const std::string&) override { return true; }
    bool Configure(const std::string&, std::vector<ConfigItem>&) override { return true; }
    void ScriptEnded(const ScriptResult&) override {
        // Setting done under the mutex keeps the waiter from missing the notice between its test
        // and its sleep.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string text;
};

void RunOnce(benchmark::State& state, const std::string& script, ScriptLanguage language, int64_t items) {
    const ScriptRecording rec = Rec();
    for (auto _ : state) {
        QuietSink sink;
        ScriptRunner runner(sink, sink);
        runner.Start(script, language, rec, std::chrono::milliseconds(0));
        std::unique_lock<std::mutex> lock(sink.m);
        sink.cv.wait(lock, [&] { return sink.done; });
        lock.unlock();
        runner.Join();
        if (sink.text.empty()) state.SkipWithError("the script reported nothing");
        benchmark::DoNotOptimize(sink.text);
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_ValueAtJScript(benchmark::State& state) {
    RunOnce(state,
            "var s = 0; for (var i = 0; i < " + std::to_string(kJsCalls) +
                "; i++) s += Host.ValueAt(1, i); Host.ReportOut('' + s);",
            ScriptLanguage::JScript, kJsCalls);
}

void BM_ValueAtVbScript(benchmark::State& state) {
    RunOnce(state,
            "s = 0: For i = 0 To " + std::to_string(kJsCalls - 1) +
                ": s = s + Host.ValueAt(1, i): Next: Host.ReportOut s",
            ScriptLanguage::VBScript, kJsCalls);
}

void BM_ValuesAtJScript(benchmark::State& state) {
    RunOnce(state,
            // The engine compiles a function to machine code once it has been
            // called a few times: the sum of a block is one.
            "function sum(a) { var s = 0; for (var k = 0, m = a.length; k < m; k++) s += a[k]; return s; }"
            "function mean(c, n) { var s = 0;"
            "  for (var first = 0; first < n; first += 65536) s += sum(Host.ValuesAt(c, first, 65536));"
            "  return s / n; }"
            "Host.ReportOut('' + mean(1, " + std::to_string(kBlockSamples) + "));",
            ScriptLanguage::JScript, kBlockSamples);
}

void BM_VbScriptLoop(benchmark::State& state) {
    vbs::Program program;
    vbs::VbError error;
    if (!vbs::Compile("For i = 1 To 10000000: s = s + i*2 - (i Mod 7): Next", program, error)) {
        state.SkipWithError(error.description.c_str());
        return;
    }
    for (auto _ : state) {
        vbs::Interp interp(program, nullptr);
        if (interp.Run(error) != vbs::Interp::Result::Finished) state.SkipWithError(error.description.c_str());
    }
    state.SetItemsProcessed(state.iterations() * 10000000);
}

void BM_ValueAtCpp(benchmark::State& state) {
    const ScriptRecording rec = Rec();
    QuietSink sink;
    std::atomic<bool> abort{false};
    for (auto _ : state) {
        HostModel host(rec, sink, abort);
        double s = 0;
        for (int64_t i = 0; i < kCalls; ++i) s += host.ValueAt(1, i);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_DecodedLoop(benchmark::State& state) {
    const ScriptRecording rec = Rec();
    std::vector<int16_t> block(8192);
    for (auto _ : state) {
        double s = 0;
        for (int64_t first = 0; first < kCalls; first += int64_t(block.size())) {
            // Both start at zero for each block, because the source pointer itself moves on.
            uint32_t readPos = 0, writePos = 0;
            // Two samples take 3 bytes, so 8192 samples are 12288 bytes in and 16384 out; the
            // second block starts at byte 12288.
            const uint32_t bytes = uint32_t(block.size() / 2 * 3);
            Unpack(FORMAT_ANALOG12, 1, rec.raw + first / 2 * 3, readPos, bytes, bytes,
                   reinterpret_cast<uint8_t*>(block.data()), writePos, uint32_t(block.size() * 2));
            // The 0.5 must match the step set in Rec; with no offset, a value of 1000 gives 0.5 V.
            for (int16_t v : block) s += (double(v) + rec.zeroOffset[0]) * (0.5 * 0.001);
        }
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_DecodedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueAtCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueAtJScript)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ValueAtVbScript)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ValuesAtJScript)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VbScriptLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace tarvex

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tarvex::Recording(); // written before any timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
