// A three-phase library against the one-channel library of the same method
// and frequency: every channel of it must be that block, fed that channel,
// to the bit, whether the host passes two arrays or one shared array. With
// --frequency-input, both take a frequency after their samples (inputs[3],
// inputs[1]) and write the frequency of the last window after their RMS
// values: that one must be the one-channel block's too. With --tracked (the
// windows tracked from channel 0's crossings), channel 0 and the frequency
// after the RMS values must be the one-channel block's fed channel 0; the
// other channels share channel 0's windows, so they are another block's.
//
// Usage: channel_tests --library THREE_PHASE --single ONE_CHANNEL [--frequency-input | --tracked]
#include "loaded_block.h"
#include "run_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

std::filesystem::path g_single;
bool g_frequency_input = false;
bool g_tracked = false;
constexpr int phases = 3;

struct Call {
    double time, time_step, samples[phases];
    double frequency = 60.0;
};

// Three different inputs on one time axis: unequal steps, a repeated time, a
// step back (a retry), a restart from 0, a NaN time, a NaN and an infinite
// sample in one channel only.
std::vector<Call> three_phase_trace()
{
    std::vector<Call> calls;
    double time = 0.0;
    for (int k = 0; k < 4000; ++k) {
        const double step = 0.0004 * (1 + k % 5);
        Call c{time, step, {}};
        for (int p = 0; p < phases; ++p) c.samples[p] = (100.0 + 10 * p) * std::sin(377.0 * time - 2.0944 * p);
        if (k == 500) c.samples[1] = std::numeric_limits<double>::quiet_NaN();
        if (k == 900) c.samples[2] = std::numeric_limits<double>::infinity();
        if (k == 1200) c.time = std::numeric_limits<double>::quiet_NaN();
        c.frequency = 55.0 + (k % 700) * 0.02;
        if (k == 1300) c.frequency = std::numeric_limits<double>::quiet_NaN();
        if (k == 1400) c.frequency = 0.0;
        calls.push_back(c);
        if (k == 1500) calls.push_back({time - 0.5 * step, step, {1.0, 2.0, 3.0}});
        if (k % 333 != 0) time += step;
        if (k == 3000) time = 0.0;
    }
    return calls;
}

class ThreePhase : public testing::TestWithParam<bool> {};

TEST_P(ThreePhase, EveryChannelIsTheOneChannelBlock)
{
    const bool shared_array = GetParam();
    const std::vector<Call> trace = three_phase_trace();
    FreshBlock three(library_under_test());
    FreshBlock s0(g_single), s1(g_single), s2(g_single);
    FreshBlock *singles[phases] = {&s0, &s1, &s2};

    double in[phases + 1], out[phases + 1] = {0, 0, 0, 0}, shared[phases + 1] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < trace.size(); ++k) {
        const Call &c = trace[k];
        const double *result = out;
        double *const args = shared_array ? shared : in;
        std::memcpy(args, c.samples, sizeof c.samples);
        args[phases] = c.frequency;
        three.fn()(c.time, c.time_step, args, shared_array ? shared : out);
        if (shared_array) result = shared;
        for (int p = 0; p < (g_tracked ? 1 : phases); ++p) {
            const double want = g_frequency_input ? singles[p]->step(c.time, c.time_step, c.samples[p], c.frequency)
                                                  : singles[p]->step(c.time, c.time_step, c.samples[p]);
            ASSERT_EQ(bits(result[p]), bits(want)) << "channel " << p << ", call " << k << " at t=" << c.time;
        }
        if (g_frequency_input || g_tracked) {
            ASSERT_EQ(bits(result[phases]), bits(s0.output(1))) << "frequency, call " << k << " at t=" << c.time;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Arrays, ThreePhase, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "SharedArray" : "SeparateArrays";
                         });

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--single") == 0) g_single = std::filesystem::absolute(argv[i + 1]);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--frequency-input") == 0) g_frequency_input = true;
        else if (std::strcmp(argv[i], "--tracked") == 0) g_tracked = true;
    if (!take_library_argument(argc, argv) || g_single.empty()) {
        std::fprintf(stderr, "usage: %s --library THREE_PHASE --single ONE_CHANNEL [--frequency-input | --tracked]\n", argv[0]);
        return 2;
    }
    return run_tests();
}
