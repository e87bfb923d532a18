// Blocks that show the running RMS before their first whole window
// (start=running, any window and refresh), driven through the loaded
// library: a retried step inside that first stretch puts back the running
// RMS of the call before it, whatever the rejected call added.
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using window_cases::describe;

// Calls every 0.4 ms with a sine of its own, from 0 to 20 ms: the first
// window (and at 50 Hz and more the first whole one) closes after some of
// them. Before each kept call from the third on, a rejected call three
// steps ahead with a sample of its own; the kept call is then a retried
// step, which must give what the same call gives without the rejected one,
// to the bit. The rejected calls lie inside the open window mostly, where
// the block takes them on its usual path.
TEST(RunningFirstRetry, RetriedStepsShowWhatTheyShowWithoutTheRejectedCall)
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
