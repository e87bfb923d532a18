// The precise block, driven through the loaded library as a host drives it.
//
// Precise60*: the shipped 60 Hz library. Inputs whose square is constant (DC,
// a +-2 square wave) at call times that are binary fractions: every step and
// every distance to a boundary is then an exact difference, the integral of
// a window is exactly 4 * (b - a), and the result is exactly 2.0. Besides
// those, DC at times near the boundaries n*T where time / T rounds across n:
// each piece is then a difference of nearby doubles, exact, and so is their sum.
//
// Precise64*: a 64 Hz build, whose boundaries n/64 are binary fractions too.
// Times are whole numbers of 1/256 s (four per window) and the squared
// samples small whole numbers, so the line of u^2 between calls, its values
// at the boundaries and every trapezoid are exact; each expected value is the
// square root of a window's mean worked out by hand (shown beside it).
//
// PreciseProperties*: what holds for any trace, on every build named below;
// PreciseManyPieces: on every build whose windows do not wait for
// crossings.
#include "runs_on.h"
#include "window_cases.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace window_cases;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double h = 0x1p-10;           // a binary-fraction step, just under 1 ms
constexpr double T60 = 1.0 / 60;        // the 60 Hz window
constexpr double far = 0x1p50 * T60;    // 2^50 windows: the first time that is ignored

// DC (or any constant square) at calls k*step, k = first..last.
Trace constant(int first, int last, double step = h, double sample = 2.0, double offset = 0.0)
{
    Trace t;
    for (int k = first; k <= last; ++k) t.push_back({offset + k * step, step, sample});
    return t;
}

Trace with_sample_at(Trace t, std::size_t index, double sample)
{
    t.at(index).sample = sample;
    return t;
}

// +-2 switching every 3 calls, steps cycling through 1, 2, 3 and 5 x 2^-12 s.
Trace square_wave_varying_steps(int calls)
{
    Trace t;
    double time = 0.0;
    const double steps[] = {0x1p-12, 0x2p-12, 0x3p-12, 0x5p-12};
    for (int k = 0; k < calls; ++k) {
        t.push_back({time, 0.001, (k / 3) % 2 ? -2.0 : 2.0});
        time += steps[k % 4]; // sums of these stay exact binary fractions
    }
    return t;
}

// DC 2 at the given times. w(k) is the time k * T, the product the block's
// boundary test computes for whole k.
constexpr double w(double k) { return k * T60; }
Trace dc_at(std::initializer_list<double> times)
{
    Trace t;
    for (const double time : times) t.push_back({time, h, 2.0});
    return t;
}
constexpr double below_3T = std::bit_cast<double>(std::bit_cast<std::uint64_t>(w(3)) - 1); // one ulp below
static_assert(w(31) / T60 < 31 && below_3T / T60 == 3, "the quotient cases below need these roundings");

// The first call at or after 1/60 s in calls at k*h from 0: 18h = 0.01758 s.
constexpr std::size_t first_result = 18;

const WindowCase precise_60hz[] = {
    {"ConstantIsExact",
     [] { return constant(0, 2048); },
     {{0, first_result - 1, 0.0}, {first_result, 2048, 2.0}}},
    {"StepArgumentIsNotUsed",
     [] {
         Trace t = constant(0, 300);
         for (std::size_t i = 0; i < t.size(); ++i) t[i].time_step = i % 2 ? nan_value : -1.0;
         return t;
     },
     {{0, first_result - 1, 0.0}, {first_result, 300, 2.0}}},
    {"SquareWaveAtVaryingStepsIsExact",
     [] { return square_wave_varying_steps(2000); },
     {{0, 25, 0.0}, {26, 1999, 2.0}}}, // 26: the first call at or after 1/60 s
    // 0 and h, then one step to 0.5 s over 29 whole windows. (A spanning
    // step from far below zero: TimesJustInsideTheFarLimitAreTaken.)
    {"StepOverWholeWindowsShowsTheLast",
     [] { return constant(0, 1) + constant(512, 700); },
     {{0, 1, 0.0}, {2, 190, 2.0}}},
    // From 2^30 s on; that time lies inside a window, which is not shown.
    {"LateTimesStayExact",
     [] { return constant(0, 200, h, 2.0, 0x1p30); },
     {{0, 10, 0.0}, {60, 200, 2.0}}},
    {"CallsBeforeZeroFormAnIncompleteWindow",
     [] { return constant(-5, 100); },
     {{0, 5 + first_result - 1, 0.0}, {5 + first_result, 105, 2.0}}},
    // The sampled block counts a repeated call twice (+24 % here).
    {"RepeatedTimesAreNotCountedTwice",
     [] {
         Trace t;
         for (const Call &c : constant(0, 200)) t = t + Trace{c, c};
         return t;
     },
     {{0, 2 * first_result - 1, 0.0}, {2 * first_result, 401, 2.0}}},
    // Six ignored calls with wild samples before the first result, six after.
    {"NanInfAndFarTimesChangeNothing",
     [] {
         Trace ignored;
         for (const double time : {nan_value, inf, -inf, far, -far, 1e300}) ignored.push_back({time, h, 1e6});
         return constant(0, 9) + ignored + constant(10, 29) + ignored + constant(30, 100);
     },
     {{0, 23, 0.0}, {24, 112, 2.0}}},
    {"TimesJustInsideTheFarLimitAreTaken",
     [] { return Trace{{-std::nextafter(far, 0.0), h, 2.0}} + constant(0, 40); },
     {{0, 0, 0.0}, {1, 41, 2.0}}},
    // Sample 20 sits in the window that closes at call 35.
    {"NanSampleSpoilsOnlyItsWindows",
     [] { return with_sample_at(constant(0, 120), 20, nan_value); },
     {{0, 17, 0.0}, {18, 34, 2.0}, {35, 51, nan_value}, {52, 120, 2.0}}},
    {"InfiniteSampleSpoilsOnlyItsWindows",
     [] { return with_sample_at(constant(0, 120), 20, inf); },
     {{0, 17, 0.0}, {18, 34, 2.0}, {35, 51, 0.0, true}, {52, 120, 2.0}}},
    // Boundaries are the products n*T; the quotient time / T rounds and can
    // say otherwise. 31*T / T is just below 31, so a test on the quotient
    // would not see the call at 31*T reach the boundary. Each run starts
    // inside a window, so its first complete window is the first result.
    {"CallOnABoundaryWhoseQuotientFallsShortClosesIt",
     [] { return dc_at({w(29.5), w(30.5), w(31), w(31.5), w(32.5)}); },
     {{0, 1, 0.0}, {2, 4, 2.0}}},
    // From 31*T: its window is complete, and shows at 32*T.
    {"RunStartingOnABoundaryWhoseQuotientFallsShort",
     [] { return dc_at({w(31), w(31.5), w(32), w(32.5)}); },
     {{0, 1, 0.0}, {2, 3, 2.0}}},
    // One ulp below 3*T the quotient rounds up to 3, yet the time is still
    // inside the window that closes at 3*T: for a call from inside that
    // window, and for a step from the window before.
    {"CallOneUlpBelowABoundaryWhoseQuotientReachesItIsInside",
     [] { return dc_at({w(1.5), w(2.5), below_3T, w(3), w(3.5)}); },
     {{0, 2, 0.0}, {3, 4, 2.0}}},
    {"StepOntoOneUlpBelowABoundaryWhoseQuotientReachesIt",
     [] { return dc_at({w(1.5), below_3T, w(3), w(3.5)}); },
     {{0, 1, 0.0}, {2, 3, 2.0}}},
};

const WindowCase precise_64hz[] = {
    // u = 0,1,2,3,4 at units 0..4: window [0,4) holds 0.5+2.5+6.5+12.5 = 22
    // unit-squares, a mean of 5.5; then u = 4 throughout: 4.0.
    {"SquareLinearBetweenCalls",
     [] { return at_units({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}}); },
     {{0, 3, 0.0}, {4, 7, 2.345207879911715 /* sqrt 5.5 */}, {8, 8, 4.0}}},
    // q = 0, 4, 16, 4 at units 0, 3, 5, 8. Split at 4 with q = 10:
    // [0,4) = 6 + 7 = 13, a mean of 3.25; [4,8) = 13 + 30 = 43, 10.75.
    {"StepCrossingABoundaryIsSplitThere",
     [] { return at_units({{0, 0}, {3, 2}, {5, 4}, {8, 2}}); },
     {{0, 1, 0.0}, {2, 2, 1.8027756377319946 /* sqrt 3.25 */}, {3, 3, 3.278719262151 /* sqrt 10.75 */}}},
    // q = 4 at unit 3 to 16 at unit 7 crosses 4 a quarter of the way: q = 7
    // there. [0,4) = 6 + 5.5 = 11.5, a mean of 2.875; [4,8) = 34.5 + 16 =
    // 50.5, 12.625.
    {"BoundaryInTheFirstHalfOfAStepIsReadOffTheLine",
     [] { return at_units({{0, 0}, {3, 2}, {7, 4}, {8, 4}}); },
     {{0, 1, 0.0}, {2, 2, 1.695582495781317 /* sqrt 2.875 */}, {3, 3, 3.553167600887974 /* sqrt 12.625 */}}},
    // q from 0 at unit 2 to 16 at unit 18: q = unit - 2 on the way. [0,4)
    // means 0.5; the step covers [4,8), [8,12), [12,16) and shows the last,
    // mean 12; [16,20) = 30 + 16 + 16 = 62, mean 15.5.
    {"StepOverWholeWindowsShowsTheLast",
     [] { return at_units({{0, 0}, {2, 0}, {18, 4}, {19, 4}, {20, 4}}); },
     {{0, 1, 0.0}, {2, 2, 3.4641016151377544 /* sqrt 12 */}, {3, 3, 3.4641016151377544},
      {4, 4, 3.9370039370059056 /* sqrt 15.5 */}}},
    // A step that ends on a boundary: [0,4) means 2 (q 0 to 4); [12,16) 14.
    {"StepOverWholeWindowsEndingOnABoundary",
     [] { return at_units({{0, 0}, {16, 4}, {17, 4}, {18, 4}, {19, 4}, {20, 4}}); },
     {{0, 0, 0.0}, {1, 4, 3.7416573867739413 /* sqrt 14 */}, {5, 5, 4.0}}},
    // Starting at unit 2: [0,4) is incomplete and not shown.
    {"RunStartingInsideAWindowShowsItsFirstCompleteOne",
     [] { return at_units({{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {12, 1}}); },
     {{0, 5, 0.0}, {6, 7, 1.0}, {8, 8, 1.0}}},
    // 0 then 2 at unit 0: the 2 replaces the 0, [0,4) means 4.
    {"SameTimeReplacesTheSample",
     [] { return at_units({{0, 0}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}); },
     {{0, 4, 0.0}, {5, 5, 2.0}}},
    // A jump at unit 2 from 2 to 0: [0,2) = 8, [2,4) = 0: mean 2.
    {"SameTimeIsAJump",
     [] { return at_units({{0, 2}, {2, 2}, {2, 0}, {3, 0}, {4, 0}}); },
     {{0, 3, 0.0}, {4, 4, 1.4142135623730951 /* sqrt 2 */}}},
    // The call at unit 6 (u = 3) is rejected and retried at unit 3. It
    // closed [0,4) on its own with q = 6.5 at unit 4: 8 + 10.5 = 18.5, mean
    // 4.625; the retry takes that back, and [0,4) means 4.
    {"RetriedStepUndoesTheRejectedCall",
     [] { return at_units({{0, 2}, {1, 2}, {2, 2}, {6, 3}, {3, 2}, {4, 2}}); },
     {{0, 2, 0.0}, {3, 3, 2.1505813167606567 /* sqrt 4.625 */}, {4, 4, 0.0}, {5, 5, 2.0}}},
    // The rejected call at unit 6 is repeated with u = 1 before the retry
    // at unit 3: the retry undoes both, and [0,4) means 4.
    {"RetriedStepAfterARepeatedTimeUndoesBoth",
     [] { return at_units({{0, 2}, {1, 2}, {2, 2}, {6, 3}, {6, 1}, {3, 2}, {4, 2}}); },
     {{0, 2, 0.0}, {3, 4, 2.1505813167606567 /* sqrt 4.625 */}, {5, 5, 0.0}, {6, 6, 2.0}}},
    {"RetriedTwiceAndAtTheEarlierCallsTime",
     [] { return at_units({{0, 2}, {1, 2}, {2, 2}, {6, 3}, {5, 3}, {2, 2}, {3, 2}, {4, 2}}); },
     {{0, 2, 0.0}, {5, 6, 0.0}, {7, 7, 2.0}}},
    // Unit 1 is before unit 8, the call before the last: a new run, from
    // inside a window, so [0,4) of the new run is not shown.
    {"EarlierThanTheCallBeforeIsANewRun",
     [] {
         return at_units({{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3},
                          {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}});
     },
     {{4, 7, 3.0}, {8, 9, 3.0}, {10, 16, 0.0}, {17, 17, 2.0}}},
    // A run shorter than a window, then a new one from 0: nothing of the
    // first run's u = 3 stays.
    {"NewRunBeforeTheFirstResult",
     [] { return at_units({{0, 3}, {1, 3}, {2, 3}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}); },
     {{0, 6, 0.0}, {7, 7, 2.0}}},
    // NaN at unit 5: its two steps lie in [4,8). [0,4) and [8,12) are clean.
    {"NanSampleSpoilsTheWindowsOfItsTwoSteps",
     [] { return with_sample_at(constant(0, 16, u1, 2.0), 5, nan_value); },
     {{4, 7, 2.0}, {8, 11, nan_value}, {12, 16, 2.0}}},
    // Infinite at unit 4, on a boundary: its steps lie in [0,4) and [4,8).
    {"InfiniteSampleOnABoundarySpoilsBothWindows",
     [] { return with_sample_at(constant(0, 16, u1, 2.0), 4, inf); },
     {{4, 7, 0.0, true}, {8, 11, 0.0, true}, {12, 16, 2.0}}},
};

class Precise60 : public RunsOn<"cycle_rms_precise", testing::TestWithParam<WindowCase>> {};
TEST_P(Precise60, OutputsExactBits) { expect_outputs(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, Precise60, testing::ValuesIn(precise_60hz), case_name);

class Precise64 : public RunsOn<"test_cycle_rms_precise_64hz", testing::TestWithParam<WindowCase>> {};
TEST_P(Precise64, OutputsExactBits) { expect_outputs(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, Precise64, testing::ValuesIn(precise_64hz), case_name);

// The precise builds: 60 and 50 Hz, the 64 Hz build, refreshed every half
// and every quarter window, and what shows before the first window...
const std::vector<Library> untracked_builds{
    {"cycle_rms_precise"},
    {"cycle_rms_precise_50hz"},
    {"test_cycle_rms_precise_64hz"},
    {"test_cycle_rms_precise_r4_64hz"},
    {"cycle_rms_precise_half"},
    {"cycle_rms_precise_half_50hz"},
    {"test_cycle_rms_precise_start230_64hz"},
    {"test_cycle_rms_precise_running_64hz"},
    {"test_cycle_rms_precise_half_running_64hz"},
};
// ...and tracked, once and twice a cycle.
std::vector<Library> precise_builds()
{
    std::vector<Library> all = untracked_builds;
    all.push_back({"cycle_rms_precise_track"});
    all.push_back({"test_cycle_rms_precise_track_half"});
    return all;
}

class PreciseProperties : public OnEachLibrary<> {};
INSTANTIATE_TEST_SUITE_P(On, PreciseProperties, testing::ValuesIn(precise_builds()), library_param_name);
// Not the tracked builds: DC has no crossing, and their first window would
// close only at the time-out (0.1 s for halves, 0.2 s whole), after the
// 0.04 s of DC this suite plays.
class PreciseManyPieces : public OnEachLibrary<> {};
INSTANTIATE_TEST_SUITE_P(On, PreciseManyPieces, testing::ValuesIn(untracked_builds), library_param_name);

// A sine at 1 ms with steps that vary, a start before 0 and a few repeated
// times: a trace with nothing exact about it.
Trace uneven_sine()
{
    Trace t;
    double time = -0.0123;
    for (int k = 0; k < 3000; ++k) {
        t.push_back({time, 0.001, 300.0 * std::sin(377.0 * time)});
        if (k % 97 != 0) time += 0.001 * (0.5 + (k * 7919 % 1000) / 1000.0);
    }
    return t;
}

// A host that rejects steps and retries them shorter gets, from the calls
// it keeps, exactly the outputs of a host that never made the rejected ones.
TEST_P(PreciseProperties, RetriedStepsEqualNeverHavingMadeTheRejectedCalls)
{
    const Trace kept = uneven_sine();
    Trace with_rejects;
    std::vector<std::size_t> kept_at; // index of each kept call in with_rejects
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0 && i % 13 == 0 && kept[i].time > kept[i - 1].time) {
            // Rejected: a step three times as long, with a sample of its own.
            const Call rejected{kept[i - 1].time + 3.0 * (kept[i].time - kept[i - 1].time), 0.003, -777.0};
            with_rejects.push_back(rejected);
        }
        kept_at.push_back(with_rejects.size());
        with_rejects.push_back(kept[i]);
    }
    FreshBlock plain, retrying;
    const std::vector<double> want = play(plain, kept), got = play(retrying, with_rejects);
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(bits(got[kept_at[i]]), bits(want[i])) << "kept call " << i << " at t=" << kept[i].time;
}

// A new run, from any earlier time, equals a freshly loaded block.
TEST_P(PreciseProperties, NewRunsEqualAFreshLoad)
{
    const Trace run = uneven_sine();
    FreshBlock block;
    const std::vector<double> first = play(block, run);
    for (const double start_shift : {0.0, 0.004, 0.5}) {
        Trace again;
        for (const Call &c : run)
            if (c.time >= run.front().time + start_shift) again.push_back(c);
        FreshBlock fresh;
        const std::vector<double> want = play(fresh, again), got = play(block, again);
        for (std::size_t i = 0; i < again.size(); ++i)
            ASSERT_EQ(bits(got[i]), bits(want[i])) << "shift " << start_shift << ", call " << i;
    }
}

// Never negative; NaN only from a NaN sample or one whose square is infinite.
TEST_P(PreciseProperties, OutputIsNeverNegativeNorNanFromFiniteSamples)
{
    Trace trace = uneven_sine();
    for (std::size_t i = 0; i < trace.size(); i += 41) trace[i].sample = i % 2 ? 1e-160 : -1e150;
    FreshBlock block;
    for (const double out : play(block, trace)) {
        ASSERT_FALSE(std::isnan(out));
        ASSERT_FALSE(std::signbit(out));
    }
}

// DC at a step of 1e-7 s: 166,667 nearly equal pieces a window. Each piece
// dt * u^2 has a relative rounding error of at most eps = 2^-53 (dt, the
// difference of neighbouring times, is exact), so their sum is off by at
// most eps relative; the compensated running sum adds at most 2 eps (and
// n * eps^2, about 1e-21); the boundaries' difference is exact, the
// division adds eps and the square root halves all that and adds eps:
// within 3 eps of the true 230 in all. A plain running sum is 1e-12 off.
TEST_P(PreciseManyPieces, WindowsOfManyEqualPiecesStayExactToAFewUlps)
{
    constexpr double eps = 0x1p-53, step = 1e-7, dc = 230.0;
    FreshBlock block;
    double out = 0.0;
    int results = 0;
    for (int k = 0; k <= 400000; ++k) {
        const double held = block.step(k * step, step, dc);
        if (held != out) {
            ++results;
            ASSERT_LE(std::fabs(held - dc), 3 * eps * dc) << "call " << k;
        }
        out = held;
    }
    EXPECT_GE(results, 1);
}

} // namespace
