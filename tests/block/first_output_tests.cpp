// What a precise block shows before its first complete window, driven
// through the loaded library: 64 Hz builds (windows of four units of 1/256
// s, binary fractions) showing 230 (Value64*), the running RMS (Running64*),
// and the running RMS refreshed every half window (RunningHalf64*: until a
// whole window, not half of one, has closed). Squared samples are small whole
// numbers, so every mean below is exact; each expected value is worked out
// by hand (shown beside it). RunningFirstRetry: retried steps inside the
// running RMS's stretch, on both running builds.
#include "runs_on.h"
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace window_cases;


const WindowCase value_64hz[] = {
    {"FixedValueUntilTheFirstWindow",
     [] { return constant_units(0, 8, 2.0); },
     {{0, 3, 230.0}, {4, 8, 2.0}}},
    // From unit 2: the first complete window is [4,8).
    {"RunStartingInsideAWindowShowsTheValueLonger",
     [] { return constant_units(2, 9, 1.0); },
     {{0, 5, 230.0}, {6, 7, 1.0}}},
    // A fresh block, before any call of a run, shows it too; a new run shows
    // it again.
    {"IgnoredCallsAndNewRunsShowTheValue",
     [] { return Trace{{nan_value, u1, 5.0}} + constant_units(0, 5, 2.0) + constant_units(0, 4, 3.0); },
     {{0, 4, 230.0}, {5, 6, 2.0}, {7, 10, 230.0}, {11, 11, 3.0}}},
};

// u = -3, 3 at units 0, 1 (the first call shows |u|, then 9 a unit), 1 from
// unit 2 on: the run's pieces are 9, 5, 1, 1 unit-squares, running means 9,
// 14/2, 15/3, then [0,4) closes with 16/4; [4,8) is 1.
Trace running_trace() { return at_units({{0, -3}, {1, 3}, {2, 1}, {3, 1}}) + constant_units(4, 8, 1.0); }
const std::vector<Span> running_outputs = {{0, 1, 3.0},
                                           {2, 2, 2.6457513110645907 /* sqrt 7 */},
                                           {3, 3, 2.23606797749979 /* sqrt 5 */},
                                           {4, 7, 2.0},
                                           {8, 8, 1.0}};

const WindowCase running_64hz[] = {
    {"RunningRmsUntilTheFirstWindow", running_trace, running_outputs},
    // A sample replaced at the same time changes what follows, not the
    // elapsed part: 3 at unit 1 then 1 there.
    {"SameTimeKeepsTheRunningRms",
     [] { return at_units({{0, 3}, {1, 3}, {1, 1}, {2, 1}}); },
     {{0, 2, 3.0}, {3, 3, 2.23606797749979 /* sqrt (9 + 1)/2 */}}},
};

class Value64 : public RunsOn<"test_cycle_rms_precise_start230_64hz", testing::TestWithParam<WindowCase>> {};
TEST_P(Value64, OutputsExactBits) { expect_outputs(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, Value64, testing::ValuesIn(value_64hz), case_name);

class Running64 : public RunsOn<"test_cycle_rms_precise_running_64hz", testing::TestWithParam<WindowCase>> {};
TEST_P(Running64, OutputsExactBits) { expect_outputs(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, Running64, testing::ValuesIn(running_64hz), case_name);

// The half block closes [0,2) at unit 2 and keeps the running RMS (sqrt 5
// at unit 3) until [0,4) is whole; then [2,6) and [4,8) are 1.
class RunningHalf64
    : public RunsOn<"test_cycle_rms_precise_half_running_64hz", testing::TestWithParam<WindowCase>> {};
TEST_P(RunningHalf64, OutputsExactBits) { expect_outputs(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, RunningHalf64,
                         testing::Values(WindowCase{"RunningRmsUntilAWholeWindow", running_trace,
                                                    {{0, 1, 3.0},
                                                     {2, 2, 2.6457513110645907 /* sqrt 7 */},
                                                     {3, 3, 2.23606797749979 /* sqrt 5 */},
                                                     {4, 5, 2.0},
                                                     {6, 8, 1.0}}}),
                         case_name);

// A retried step inside the first stretch puts back the running RMS of the
// call before it, whatever the rejected call added. Calls every 0.4 ms with
// a sine of its own, from 0 to 20 ms: the first window (and at 50 Hz and
// more the first whole one) closes after some of them. Before each kept
// call from the third on, a rejected call three steps ahead with a sample
// of its own; the kept call is then a retried step, which must give what
// the same call gives without the rejected one, to the bit. The rejected
// calls lie inside the open window mostly, where the block takes them on
// its usual path.
class RunningFirstRetry : public OnEachLibrary<> {};
INSTANTIATE_TEST_SUITE_P(On, RunningFirstRetry,
                         testing::Values(Library{"test_cycle_rms_precise_running_64hz"},
                                         Library{"test_cycle_rms_precise_half_running_64hz"}),
                         library_param_name);
TEST_P(RunningFirstRetry, RetriedStepsShowWhatTheyShowWithoutTheRejectedCall)
{
    const double h = 4e-4;
    FreshBlock plain, retried;
    int running_calls = 0;
    for (int k = 0; k <= 50; ++k) {
        const double t = k * h, u = 300.0 * std::sin(314.1592653589793 * t + 0.7);
        if (k >= 2) retried.step(t + 2 * h, h, -5000.0 + k);
        const double want = plain.step(t, h, u);
        const double got = retried.step(t, h, u);
        ASSERT_EQ(bits(got), bits(want)) << "call " << k << " at t=" << t << ": " << describe(got) << ", want "
                                         << describe(want);
        if (want != 0.0 && k > 0) ++running_calls;
    }
    EXPECT_GT(running_calls, 10); // the block showed something all along: the running RMS, then windows
}

} // namespace
