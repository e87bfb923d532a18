// Window arithmetic of the block, driven through the loaded library exactly
// as a host drives it. Expected values are exact bit patterns.
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Values the block must produce, worked out independently of its code.
constexpr double rms17 = 2.0199009876724157; // 17 samples of 2.0 at 1 ms
constexpr double rms16 = 1.9595917942265426; // 16 samples of 2.0 at 1 ms
constexpr double rms18 = 2.078460969082653;  // 18 samples of 2.0 at 1 ms
constexpr double rms20 = 2.1908902300206643; // 20 samples of 2.0 at 1 ms
constexpr double rms28 = 2.5922962793631443; // 28 samples of 2.0 at 1 ms

using namespace window_cases;

// Calls at the doubles nearest to k/1000 s, k = first..last, step 1 ms.
Trace millis(int first, int last, double sample = 2.0, double time_step = 0.001)
{
    Trace t;
    for (int k = first; k <= last; ++k) t.push_back({k / 1000.0, time_step, sample});
    return t;
}

Trace with_sample_at(Trace t, std::size_t index, double sample)
{
    t.at(index).sample = sample;
    return t;
}

const WindowCase cases_60hz[] = {
    {"Constant2AtOneMillisecond",
     [] { return millis(0, 120); },
     {{0, 16, 0.0}, {17, 49, rms17}, {50, 66, rms16}, {67, 99, rms17}, {100, 116, rms16},
      {117, 120, rms17}}},
    {"CallsBeforeZeroJoinTheFirstWindow",
     [] { return Trace{{-0.002, 0.001, 1.0}, {-0.001, 0.001, 1.0}, {0.0, 0.001, 1.0}}; },
     {{0, 1, 0.0}, {2, 2, 0.34641016151377546}}},
    {"StepLongerThanWindowClosesOneWindowPerCall",
     [] {
         Trace t;
         for (int k = 0; k <= 200; ++k) t.push_back({k / 20.0, 0.05, 1.0});
         return t;
     },
     {{0, 0, 0.0}, {1, 200, 1.7320508075688772}}},
    {"NanTimeAddsItsSampleAndKeepsOutput",
     [] { return millis(0, 17) + Trace{{nan_value, 0.001, 2.0}} + millis(18, 40); },
     {{0, 16, 0.0}, {17, 34, rms17}, {35, 41, rms18}}},
    {"InfiniteSampleSpoilsOnlyItsWindow",
     [] { return with_sample_at(millis(0, 40), 5, inf); },
     {{0, 16, 0.0}, {17, 33, inf}, {34, 40, rms17}}},
    {"NanSampleSpoilsOnlyItsWindow",
     [] { return with_sample_at(millis(0, 40), 20, nan_value); },
     {{0, 16, 0.0}, {17, 33, rms17}, {34, 40, nan_value}}},
    {"NanClosingSampleSpoilsTheNextWindow",
     [] { return with_sample_at(millis(0, 60), 17, nan_value); },
     {{17, 33, rms17}, {34, 49, nan_value}, {50, 60, rms16}}},
    {"NegativeStepHoldsNan",
     [] { return millis(0, 40, 2.0, -0.001); },
     {{0, 16, -0.0}, {17, 40, nan_value}}}, // empty windows: sqrt(-0.0)
    {"ZeroStepGivesZero",
     [] { return millis(0, 120, 2.0, 0.0); },
     {{0, 120, 0.0}}},
    // The open window [p, 2p) starts at 1/60 s; going back to its start is
    // still the same run, going back before it starts a new one.
    {"TimeBackWithinOpenWindowKeepsTheRun",
     [] { return millis(0, 20) + millis(18, 40); },
     {{17, 36, rms17}, {37, 43, rms20}}},
    {"TimeBackToOpenWindowStartKeepsTheRun",
     [] { return millis(0, 20) + Trace{{from_bits(0x3F91111111111111), 0.001, 2.0}}; },
     {{21, 21, rms17}}},
    {"TimeBackJustBeforeOpenWindowStartsANewRun",
     [] { return millis(0, 20) + Trace{{from_bits(0x3F91111111111110), 0.001, 2.0}}; },
     {{21, 21, 0.0}}},
    // Only the boundary at 0 has passed when the host restarts before 0:
    // still a new run, whose calls before 0 form its first window.
    {"RestartBeforeZeroAfterOnlyTheFirstBoundary",
     [] { return millis(0, 10, 1.0) + Trace{{-0.002, 0.001, 1.0}, {-0.001, 0.001, 1.0}, {0.0, 0.001, 1.0}}; },
     {{0, 12, 0.0}, {13, 13, 0.34641016151377546}}},
    // A run that ends before its first result leaves its samples in the
    // open first window; the next run's first window holds them too.
    {"RunEndingBeforeFirstResultLeavesItsSamples",
     [] { return millis(0, 10) + millis(0, 20); },
     {{11, 27, 0.0}, {28, 31, rms28}}},
};

class WindowArithmetic : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowArithmetic, OutputsExactBits) { expect_outputs(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, WindowArithmetic, testing::ValuesIn(cases_60hz), case_name);

// One array passed as both inputs and outputs: the host stores its sample in
// element 0 before each call. The block must square that sample, not the
// output it is about to write, so the results equal those of two arrays.
TEST(SharedArray, GivesTheSameOutputsAsSeparateArrays)
{
    FreshBlock separate;
    FreshBlock shared;
    double buffer[1] = {0.0};
    for (int k = 0; k <= 300; ++k) {
        const double t = k / 1000.0, sample = 2.0 + (k % 7) * 0.25;
        const double want = separate.step(t, 0.001, sample);
        buffer[0] = sample;
        shared.fn()(t, 0.001, buffer, buffer);
        ASSERT_EQ(bits(buffer[0]), bits(want)) << "call " << k;
    }
}

// A host that starts a second run in the same process, without unloading,
// gets exactly what a freshly loaded library gives.
TEST(SecondRun, EqualsTheFirstBitForBit)
{
    const Trace run = millis(0, 1000);
    FreshBlock block;
    std::vector<double> first, second;
    for (const Call &c : run) first.push_back(block.step(c.time, c.time_step, c.sample));
    for (const Call &c : run) second.push_back(block.step(c.time, c.time_step, c.sample));

    ASSERT_EQ(bits(first.back()), bits(rms16)); // 1.000 s closes a 16-sample window
    for (std::size_t i = 0; i < run.size(); ++i)
        ASSERT_EQ(bits(second[i]), bits(first[i])) << "call " << i << " at t=" << run[i].time;
}

TEST(SecondRun, StartingBeforeZeroAlsoStartsClean)
{
    Trace run{{-0.002, 0.001, 1.0}, {-0.001, 0.001, 1.0}};
    run = run + millis(0, 100, 1.0);
    FreshBlock block;
    std::vector<double> first;
    for (const Call &c : run) first.push_back(block.step(c.time, c.time_step, c.sample));
    for (std::size_t i = 0; i < run.size(); ++i)
        ASSERT_EQ(bits(block.step(run[i].time, run[i].time_step, run[i].sample)), bits(first[i]))
            << "call " << i;
}

} // namespace
