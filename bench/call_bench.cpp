// Time per call of simuser through a loaded library and a function pointer,
// as a simulator calls it, beside the same call into an empty block.
//
//   call_bench BLOCK_LIBRARY EMPTY_LIBRARY [benchmark options]
//
// After Google Benchmark's own report prints one line per library,
// "ns_per_call NAME MEDIAN", and "ratio BLOCK/EMPTY".
#include "cycle_rms.h"
#include "native_library.h"
#include "sine_table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace {

const std::vector<double> samples = bench::sine_second();

// Times advance by one step per call (k * step, as a host computes them), so
// the block closes a window every 1666 or 1667 calls as in a real run; the sample
// walks the sine table. Both are the same work for either library.
void calls(benchmark::State &state, simuser_fn fn)
{
    double input[1] = {0.0}, output[1] = {0.0};
    long long k = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        input[0] = samples[i];
        fn(static_cast<double>(k) * bench::step, bench::step, input, output);
        benchmark::DoNotOptimize(output[0]);
        benchmark::ClobberMemory();
        ++k;
        i = i + 1 == samples.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// Keeps the median real time per iteration of each benchmark.
class MedianCapture : public benchmark::ConsoleReporter {
public:
    MedianCapture() : ConsoleReporter(OO_Tabular) {} // no colours: the output is parsed
    std::map<std::string, double> median_ns;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.aggregate_name == "median")
                median_ns[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BLOCK_LIBRARY EMPTY_LIBRARY [benchmark options]\n", argv[0]);
        return 2;
    }
    try {
        NativeLibrary block(argv[1]), empty(argv[2]);
        auto block_fn = block.symbol<simuser_fn>("simuser");
        auto empty_fn = empty.symbol<simuser_fn>("simuser");
        if (!block_fn || !empty_fn) {
            std::fprintf(stderr, "%s: no simuser export\n", block_fn ? argv[2] : argv[1]);
            return 1;
        }
        for (auto [name, fn] : {std::pair{"empty", empty_fn}, std::pair{"block", block_fn}})
            benchmark::RegisterBenchmark(name, calls, fn)
                ->Unit(benchmark::kNanosecond)
                ->Repetitions(9)
                ->ReportAggregatesOnly(true);
        MedianCapture reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double b = reporter.median_ns.at("block"), e = reporter.median_ns.at("empty");
        std::printf("ns_per_call block %.3f\nns_per_call empty %.3f\nratio %.2f\n", b, e, b / e);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "call_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
