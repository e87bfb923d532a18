// Window arithmetic of the 50 Hz build: windows of the double nearest to
// 1/50 s (0.02, 0x3F947AE147AE147B), driven as a host drives the library.
// Expected values were worked out independently and are exact bit patterns.
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double rms67 = 2.004993765576342;  // 67 samples of 2.0 at 0.3 ms
constexpr double rms66 = 1.9899748742132397; // 66 samples of 2.0 at 0.3 ms
constexpr double sqrt5 = 2.23606797749979;   // one sample of 1.0 at step 0.1

using namespace window_cases;

// Calls at k * step for k = first..last (a product, as hosts compute time).
Trace grid(int first, int last, double step, double sample = 2.0)
{
    Trace t;
    for (int k = first; k <= last; ++k) t.push_back({k * step, step, sample});
    return t;
}

Trace millis(int first, int last)
{
    Trace t;
    for (int k = first; k <= last; ++k) t.push_back({k / 1000.0, 0.001, 2.0});
    return t;
}

Trace then(Trace a, double time)
{
    a.push_back({time, 0.001, 2.0});
    return a;
}

const WindowCase cases[] = {
    // 20 samples per window, closing at 0.020, 0.040, ...: the RMS is exact.
    {"Constant2AtOneMillisecond", [] { return millis(0, 120); }, {{0, 19, 0.0}, {20, 120, 2.0}}},
    // 0.02 / 0.0003 = 66.7: windows of 67, 67, 66 samples.
    {"Constant2AtStepNotDividingTheWindow",
     [] { return grid(0, 399, 3e-4); },
     {{0, 66, 0.0}, {67, 199, rms67}, {200, 266, rms66}, {267, 399, rms67}}},
    {"Constant2At48kHz", [] { return grid(0, 3999, 1.0 / 48000); }, {{0, 959, 0.0}, {960, 3999, 2.0}}},
    {"StepLongerThanWindowClosesOneWindowPerCall",
     [] { return grid(0, 49, 0.1, 1.0); },
     {{0, 0, 0.0}, {1, 49, sqrt5}}},
    // The open window [0.02, 0.04): back to its start is the same run, back
    // to the double below it a new one.
    {"TimeBackToOpenWindowStartKeepsTheRun",
     [] { return then(millis(0, 24), from_bits(0x3F947AE147AE147B)); },
     {{20, 25, 2.0}}},
    {"TimeBackJustBeforeOpenWindowStartsANewRun",
     [] { return then(millis(0, 24), from_bits(0x3F947AE147AE147A)); },
     {{20, 24, 2.0}, {25, 25, 0.0}}},
};

class Window50Hz : public testing::TestWithParam<WindowCase> {};

TEST_P(Window50Hz, OutputsExactBits) { expect_outputs(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Window50Hz, testing::ValuesIn(cases), case_name);

} // namespace
