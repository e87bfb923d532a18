// Precise blocks refreshed m times a window, driven through the loaded
// library as a host drives it.
//
// Half64*, R4at64*: 64 Hz builds refreshed every half and every quarter
// window, whose refresh instants k/128 s and k/256 s are binary fractions.
// Calls at whole units of 1/256 s with squared samples that are small whole
// numbers: the line of u^2, its values at the instants and every trapezoid
// are exact, and each expected value is the square root of a window's mean
// worked out by hand (shown beside it). A refresh at instant k shows the
// window [(k - m) S, k S]: for the half block, units [2k - 4, 2k].
//
// RefreshProperties*: the shipped half blocks against the fixed blocks of
// the same line frequency.
//
// HalfDip*: the shipped half blocks on a sine that dips: the first refresh
// after one whole cycle of the dip shows the dipped RMS.
#include "runs_on.h"
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using namespace window_cases;

// The shipped half blocks, each with the fixed block of its line frequency.
struct HalfBuild : Library {
    const char *fixed;
    double line_hz;
};
const HalfBuild half_builds[] = {
    {{"cycle_rms_precise_half"}, "cycle_rms_precise", 60.0},
    {{"cycle_rms_precise_half_50hz"}, "cycle_rms_precise_50hz", 50.0},
};

Trace with_nan(Trace t, std::size_t index)
{
    t.at(index).sample = nan_value;
    return t;
}

const WindowCase half_64hz[] = {
    // q = 0,1,4,9,16,16.. at units 0..8: sub-windows [0,2) 3, [2,4) 19,
    // [4,6) 32, [6,8) 32 (in unit-squares). Refreshes at 4, 6, 8: [0,4)
    // 22/4, [2,6) 51/4, [4,8) 64/4. Unit 2 closes one half only: still 0.
    {"RefreshEveryHalfWindow",
     [] { return at_units({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}}); },
     {{0, 3, 0.0}, {4, 5, 2.345207879911715 /* sqrt 5.5 */}, {6, 7, 3.570714214271425 /* sqrt 12.75 */},
      {8, 8, 4.0}}},
    // q = 0,4,4,16,4,4 at units 0,1,3,5,7,9: each step from an odd unit
    // crosses an instant at its middle. [0,2) 6, [2,4) 11, [4,6) 26, [6,8) 11.
    {"InstantInsideAStepIsSplitThere",
     [] { return at_units({{0, 0}, {1, 2}, {3, 2}, {5, 4}, {7, 2}, {9, 2}}); },
     {{0, 2, 0.0}, {3, 3, 2.0615528128088303 /* sqrt 17/4 */}, {4, 5, 3.0413812651491097 /* sqrt 37/4 */}}},
    // q = unit - 2 from unit 2 to 18: the step closes eight halves and shows
    // [14,18), 26 + 30; then [16,20), 30 + 32.
    {"StepOverManyHalvesShowsTheLastWindow",
     [] { return at_units({{0, 0}, {2, 0}, {18, 4}, {19, 4}, {20, 4}}); },
     {{0, 1, 0.0}, {2, 3, 3.7416573867739413 /* sqrt 14 */}, {4, 4, 3.9370039370059056 /* sqrt 15.5 */}}},
    // From unit 2 (q 4) to 6 (q 16) the step closes exactly two halves,
    // [2,4) 14 and [4,6) 26 (q 10 at unit 4): [2,6) means 40/4. Then [4,8)
    // 26 + 32.
    {"StepClosingExactlyTwoHalves",
     [] { return at_units({{0, 2}, {1, 2}, {2, 2}, {6, 4}, {7, 4}, {8, 4}}); },
     {{0, 2, 0.0}, {3, 4, 3.1622776601683795 /* sqrt 10 */}, {5, 5, 3.8078865529319543 /* sqrt 14.5 */}}},
    // From unit 1: [0,2) is incomplete; the first whole window is [2,6).
    {"RunStartingInsideAHalfShowsTwoWholeOnes",
     [] { return constant_units(1, 9, 1.0); },
     {{0, 4, 0.0}, {5, 8, 1.0}}},
    // The call at unit 7 (u = 4) is rejected: it closed [4,6) (q 4 to 10 at
    // 6: 11) and showed [2,6), 8 + 11. The retry at unit 6 puts [4,6) back.
    {"RetriedStepOverAnInstantRestoresItsHalf",
     [] { return constant_units(0, 5, 2.0) + at_units({{7, 4}}) + constant_units(6, 8, 2.0); },
     {{0, 3, 0.0}, {4, 5, 2.0}, {6, 6, 2.179449471770337 /* sqrt 4.75 */}, {7, 9, 2.0}}},
    // The call at unit 10 (u = 4) is rejected after closing three halves,
    // every stored one; the retry at unit 6 puts them all back.
    {"RetriedStepOverManyInstantsRestoresThemAll",
     [] { return constant_units(0, 5, 2.0) + at_units({{10, 4}}) + constant_units(6, 8, 2.0); },
     {{0, 3, 0.0}, {4, 5, 2.0}, {7, 9, 2.0}}},
    // NaN at unit 5 lies in the half [4,6): the windows [2,6) and [4,8).
    {"NanSampleSpoilsTheWindowsOfItsHalf",
     [] { return with_nan(constant_units(0, 12, 2.0), 5); },
     {{4, 5, 2.0}, {6, 9, nan_value}, {10, 12, 2.0}}},
};

const WindowCase quarter_64hz[] = {
    // Quarters are units: [0,1) 0.5, 2.5, 6.5, 12.5, then 16 each.
    {"RefreshEveryQuarterWindow",
     [] { return at_units({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}}); },
     {{0, 3, 0.0}, {4, 4, 2.345207879911715 /* sqrt 22/4 */}, {5, 5, 3.0618621784789726 /* sqrt 37.5/4 */},
      {6, 6, 3.570714214271425 /* sqrt 51/4 */}, {7, 7, 3.8890872965260113 /* sqrt 60.5/4 */}, {8, 8, 4.0}}},
    // q = 0,4,4,4,16,16,16 at units 0,1,3,4,6,7,8: steps of two units close
    // two quarters, and the stored quarters go round the ring. Quarters
    // 2, 4, 4, 4, 7, 13, 16, 16.
    {"StepsOfTwoQuartersGoRoundTheRing",
     [] { return at_units({{0, 0}, {1, 2}, {3, 2}, {4, 2}, {6, 4}, {7, 4}, {8, 4}}); },
     {{0, 2, 0.0}, {3, 3, 1.8708286933869707 /* sqrt 14/4 */}, {4, 4, 2.6457513110645907 /* sqrt 28/4 */},
      {5, 5, 3.1622776601683795 /* sqrt 40/4 */}, {6, 6, 3.605551275463989 /* sqrt 52/4 */}}},
    // The call at unit 8 (u = 4) is rejected after closing three quarters,
    // over the stored [2,3) and [3,4); the retry at unit 6 closes one, and
    // its window [2,6) needs those two back.
    {"RetriedStepPutsBackTheQuartersItOverwrote",
     [] { return constant_units(0, 5, 2.0) + at_units({{8, 4}}) + constant_units(6, 8, 2.0); },
     {{0, 3, 0.0}, {4, 5, 2.0}, {7, 9, 2.0}}},
};

class Half64 : public RunsOn<"test_cycle_rms_precise_half_64hz", testing::TestWithParam<WindowCase>> {};
TEST_P(Half64, OutputsExactBits) { expect_outputs(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, Half64, testing::ValuesIn(half_64hz), case_name);

class R4at64 : public RunsOn<"test_cycle_rms_precise_r4_64hz", testing::TestWithParam<WindowCase>> {};
TEST_P(R4at64, OutputsExactBits) { expect_outputs(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, R4at64, testing::ValuesIn(quarter_64hz), case_name);

// The half block's every other refresh shows the fixed block's window: at
// 60 and 50 Hz, S = T/2 exactly (halving is exact), so 2k*S is k*T. The
// integral is the same trapezoid pieces but for one more split at (2k-1)S,
// summed as two compensated sums and then added, not as one: each sum is
// within 2 eps of the exact sum of its pieces, the split's line value is off
// by at most eps of the pieces beside it, and the addition adds eps: the
// integral within 5 eps, the RMS within 3.5 eps relative. Checked: 4 eps.
// Calls at 1.234e-4 s: none falls on an instant k/120 within the second.
class RefreshProperties : public OnEachLibrary<HalfBuild> {};
INSTANTIATE_TEST_SUITE_P(On, RefreshProperties, testing::ValuesIn(half_builds), library_param_name);

TEST_P(RefreshProperties, EveryOtherHalfRefreshIsTheFixedBlocksWindow)
{
    FreshBlock half, fixed(block_file(GetParam().fixed));
    double last_fixed = 0.0;
    int compared = 0;
    for (int k = 0; k <= 8200; ++k) {
        const double t = k * 1.234e-4, u = 325.0 * std::sin(376.99111843077515 * t + 0.3);
        const double want = fixed.step(t, 1.234e-4, u), got = half.step(t, 1.234e-4, u);
        if (want != last_fixed) {
            ASSERT_LE(std::fabs(got - want), 4 * 0x1p-53 * want) << "call " << k << " at t=" << t;
            ++compared;
        }
        last_fixed = want;
    }
    EXPECT_GE(compared, 50);
}

// A sine of amplitude 325 from t = 0 at calls k*h dips to `depth` times
// its amplitude at `angle` degrees into its fourth cycle, t_d, and stays
// there; the jump is two calls at t_d, the value before and the value after.
// The first refresh instant k*S at or after t_d + 1/f (k*S the product, as
// the block tests it) shows [(k-2)S, kS], a whole cycle inside the dip: on
// the first call at or after k*S the output is the dipped RMS,
// depth * 325 / sqrt 2. The call before shows the window one refresh
// earlier, which still holds some of the wave before the dip.
//
// The bound: over a whole cycle of q = B^2 sin^2(wt + p), Euler-Maclaurin
// for the trapezoid on the calls inside the window gives
// (h^2/12)(q'(last call) - q'(first call)) + (h^4 T/720) max|q^(4)|; q' has
// period T/2, so that difference is at most 2h max|q''|, and the two pieces
// split at the window's ends add at most h^3/12 max|q''| each: with
// max|q''| = 2 B^2 w^2 and max|q^(4)| = 8 B^2 w^4, the integral is within
// 2 (wh)^3 / (3 pi) + (wh)^4 / 45 of B^2 T / 2, relative, and the RMS
// within half that. The window 2S differs from 1/f by an ulp, and the
// compensated sum rounds within a few eps: 1e-12 covers both.
struct DipCase {
    const char *name;
    double angle, depth, h;
};
void PrintTo(const DipCase &c, std::ostream *os) { *os << c.name; }

const DipCase dips[] = {
    {"DipAt30Degrees", 30.0, 0.5, 1e-4},
    {"DipAtThePeak", 90.0, 0.5, 1e-4},
    {"DeepDipInTheNegativeHalf", 200.0, 0.1, 1e-4},
    {"DipAt30DegreesAtAStepThatDividesNothing", 30.0, 0.5, 1.234e-4},
};

// Each dip on each shipped half block.
class HalfDip : public testing::TestWithParam<std::tuple<HalfBuild, DipCase>> {
protected:
    void SetUp() override { set_library_under_test(block_file(std::get<0>(GetParam()).library)); }
};

TEST_P(HalfDip, FirstRefreshAfterACycleOfTheDipShowsTheDippedRms)
{
    const DipCase &c = std::get<1>(GetParam());
    const double pi = 3.141592653589793, f = std::get<0>(GetParam()).line_hz, w = 2.0 * pi * f, h = c.h, amplitude = 325.0;
    const double S = 1.0 / (2.0 * f); // the double nearest 1/(2f), as the build's refresh instants
    const double dip_at = (3.0 + c.angle / 360.0) / f;
    const double k = std::ceil((dip_at + 1.0 / f) / S);
    ASSERT_GE(k * S, dip_at + 1.0 / f);
    ASSERT_GE((k - 2.0) * S, dip_at) << "the case's window must lie inside the dip";
    const double dipped = c.depth * amplitude / std::sqrt(2.0), wh = w * h;
    const double bound = (wh * wh * wh / (3.0 * pi) + wh * wh * wh * wh / 90.0 + 1e-12) * dipped;

    FreshBlock half;
    double before = 0.0; // the output of the call before
    bool jumped = false;
    for (int j = 0;; ++j) {
        const double t = j * h;
        ASSERT_LT(t, 1.0) << "no call reached the refresh at " << k * S;
        if (!jumped && t > dip_at) {
            half.step(dip_at, h, amplitude * std::sin(w * dip_at));
            before = half.step(dip_at, 0.0, c.depth * amplitude * std::sin(w * dip_at));
            jumped = true;
        }
        const double got = half.step(t, h, (t >= dip_at ? c.depth : 1.0) * amplitude * std::sin(w * t));
        if (k * S <= t) {
            EXPECT_LE(std::fabs(got - dipped), bound) << "at t=" << t << ", the first call at or after " << k * S;
            EXPECT_GT(before - dipped, bound) << "the refresh before already showed the dipped RMS";
            return;
        }
        before = got;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HalfDip, testing::Combine(testing::ValuesIn(half_builds), testing::ValuesIn(dips)),
                         [](const testing::TestParamInfo<std::tuple<HalfBuild, DipCase>> &info) {
                             return std::string(std::get<0>(info.param).library) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
