// Calls simuser of a loaded library CALLS times (default one million) with
// a 60 Hz sine at step 1e-5: the program callgrind runs to count the
// instructions per call (scripts/lib/instructions.sh collects inside
// simuser only). CHANNELS (default 1) inputs get the sine, channel c
// shifted by -120 c degrees as three phases are; the input after them,
// which a block with a frequency input reads, is the sine's frequency. The
// arrays have room for every kind of block (see cycle_rms.h).
#include "cycle_rms.h"
#include "native_library.h"
#include "sine_table.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s LIBRARY [CALLS [CHANNELS]]\n", argv[0]);
        return 2;
    }
    constexpr int max_arrays = 100; // 99 channels and the frequency
    const long long calls = argc >= 3 ? std::atoll(argv[2]) : 1'000'000;
    const int channels = argc == 4 ? std::atoi(argv[3]) : 1;
    if (calls < 1 || channels < 1 || channels >= max_arrays) {
        std::fprintf(stderr, "call_count: CALLS must be at least 1 and CHANNELS from 1 to %d\n", max_arrays - 1);
        return 2;
    }
    try {
        NativeLibrary library(argv[1]);
        auto simuser = library.require<simuser_fn>("simuser");
        std::vector<std::vector<double>> samples;
        for (int c = 0; c < channels; ++c) samples.push_back(bench::sine_second(-c / 3.0));
        double input[max_arrays] = {}, output[max_arrays] = {};
        input[channels] = 60.0;
        std::size_t i = 0;
        for (long long k = 0; k < calls; ++k) {
            for (int c = 0; c < channels; ++c) input[c] = samples[c][i];
            simuser(static_cast<double>(k) * bench::step, bench::step, input, output);
            i = i + 1 == samples[0].size() ? 0 : i + 1;
        }
        std::printf("calls %lld last_output %.17g\n", calls, output[0]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "call_count: %s\n", e.what());
        return 1;
    }
    return 0;
}
