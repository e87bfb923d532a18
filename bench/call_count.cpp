// Calls simuser of a loaded library CALLS times (default one million) with
// a 60 Hz sine at step 1e-5: the program callgrind runs to count the
// instructions per call (scripts/bench collects inside simuser only). A
// one-channel block of any kind: inputs[1], which a block with a frequency
// input reads, is the sine's frequency; outputs has room for the frequency
// such a block writes (see cycle_rms.h).
#include "cycle_rms.h"
#include "native_library.h"
#include "sine_table.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY [CALLS]\n", argv[0]);
        return 2;
    }
    const long long calls = argc == 3 ? std::atoll(argv[2]) : 1'000'000;
    try {
        NativeLibrary library(argv[1]);
        auto simuser = library.require<simuser_fn>("simuser");
        const auto samples = bench::sine_second();
        double input[2] = {0.0, 60.0}, output[2] = {0.0, 0.0};
        std::size_t i = 0;
        for (long long k = 0; k < calls; ++k) {
            input[0] = samples[i];
            simuser(static_cast<double>(k) * bench::step, bench::step, input, output);
            i = i + 1 == samples.size() ? 0 : i + 1;
        }
        std::printf("calls %lld last_output %.17g\n", calls, output[0]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "call_count: %s\n", e.what());
        return 1;
    }
    return 0;
}
