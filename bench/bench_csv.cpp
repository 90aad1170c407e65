// CSV rows as export writes them: the time of each sample point at 125 kHz
// and two channels in volts, into /dev/null, in one run:
//   BM_CsvPrintf/first   the reference: fprintf with "%.9g" and ",%.6g" (the
//                        earlier export, which also lost the time's
//                        precision from 1000 s on)
//   BM_CsvToChars/first  the shortest time that reads back exactly and the
//                        values with six digits, by to_chars into a buffer
//                        written in pieces of 1 MB
// first: the first time point (0, or 3000 s into the recording); items are
// rows.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Numbers.h"

namespace {

constexpr double kRate = 125000.0;
constexpr int kRows = 200000;

double Volts(int64_t t, int c) { return double((t * 37 + c * 101) % 4096 - 2048) * 0.0024414; }

void BM_CsvPrintf(benchmark::State& state) {
    FILE* out = std::fopen("/dev/null", "w");
    const int64_t first = state.range(0);
    for (auto _ : state) {
        for (int64_t t = first; t < first + kRows; ++t) {
            std::fprintf(out, "%.9g", double(t) / kRate);
            for (int c = 0; c < 2; ++c) std::fprintf(out, ",%.6g", Volts(t, c));
            std::fputc('\n', out);
        }
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_CsvToChars(benchmark::State& state) {
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int64_t first = state.range(0);
    std::string text;
    for (auto _ : state) {
        for (int64_t t = first; t < first + kRows; ++t) {
            tarvex::AppendShortest(text, double(t) / kRate);
            for (int c = 0; c < 2; ++c) {
                text += ',';
                tarvex::AppendGeneral(text, Volts(t, c), 6);
            }
            text += '\n';
            if (text.size() >= (1u << 20)) {
                benchmark::DoNotOptimize(write(fd, text.data(), text.size()));
                text.clear();
            }
        }
    }
    if (!text.empty()) benchmark::DoNotOptimize(write(fd, text.data(), text.size()));
    close(fd);
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

BENCHMARK(BM_CsvPrintf)->Arg(0)->Arg(375000000);
BENCHMARK(BM_CsvToChars)->Arg(0)->Arg(375000000);
