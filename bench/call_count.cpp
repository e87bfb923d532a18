// Calls simuser of a loaded library CALLS times (default one million) with
// a 60 Hz sine at step 1e-5: the program callgrind runs to count the
// instructions per call (scripts/lib/instructions.sh collects inside
// simuser only). CHANNELS (default 1) inputs get the sine, channel c
// shifted by -120 c degrees as three phases are; the input after them,
// which a block with a frequency input reads, is the sine's frequency. The
// arrays have room for every kind of block (see cycle_rms.h). With
// `varying`, every step differs, 1e-5 +-50 % (bench::varying_second): the
// cost of a host with a time point at every switching edge.
#include "cycle_rms.h"
#include "native_library.h"
#include "sine_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "varying") != 0)) {
        std::fprintf(stderr, "usage: %s LIBRARY [CALLS [CHANNELS [varying]]]\n", argv[0]);
        return 2;
    }
    constexpr int max_arrays = 100; // 99 channels and the frequency
    const long long calls = argc >= 3 ? std::atoll(argv[2]) : 1'000'000;
    const int channels = argc >= 4 ? std::atoi(argv[3]) : 1;
    const bool varying = argc == 5;
    if (calls < 1 || channels < 1 || channels >= max_arrays) {
        std::fprintf(stderr, "call_count: CALLS must be at least 1 and CHANNELS from 1 to %d\n", max_arrays - 1);
        return 2;
    }
    try {
        NativeLibrary library(argv[1]);
        auto simuser = library.require<simuser_fn>("simuser");
        // The sine over one second, per channel (varying: at the times of
        // one second of varying steps; the table repeats).
        const std::vector<double> times = varying ? bench::varying_second() : std::vector<double>(100000);
        std::vector<std::vector<double>> samples;
        for (int c = 0; c < channels; ++c)
            samples.push_back(varying ? bench::sine_at(times, -c / 3.0) : bench::sine_second(-c / 3.0));
        double input[max_arrays] = {}, output[max_arrays] = {};
        input[channels] = 60.0;
        std::size_t i = 0;
        double second = 0.0, last = 0.0; // whole seconds the table has wrapped; the last call's time
        for (long long k = 0; k < calls; ++k) {
            for (int c = 0; c < channels; ++c) input[c] = samples[c][i];
            const double t = varying ? second + times[i] : static_cast<double>(k) * bench::step;
            simuser(t, varying ? t - last : bench::step, input, output);
            last = t;
            if (++i == times.size()) {
                i = 0;
                second = second + 1.0;
            }
        }
        std::printf("calls %lld last_output %.17g\n", calls, output[0]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "call_count: %s\n", e.what());
        return 1;
    }
    return 0;
}
