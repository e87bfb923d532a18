// Precise blocks whose windows follow a frequency input (the _fin builds),
// driven through the loaded library: inputs[0] the sample, inputs[1] the
// frequency; outputs[0] the RMS, outputs[1] the frequency of the last
// closed window.
//
// FinCases: on the shipped _fin build, frequencies and times that are binary fractions (64 Hz, 32 Hz,
// 96 Hz; calls at whole units of 1/256 s; 1 Hz at 1/16 s), so that every
// phase, every boundary and every piece of the line of u^2 is an exact
// double. The squared samples are small whole numbers and each expected RMS
// the square root of a window's mean worked out by hand (shown beside it).
// At a constant 64 Hz the windows are the 64 Hz fixed block's: the values
// are those of its table.
//
// FinHalf: the same kind of cases on a test build refreshed every half window,
// where the phase reaches k/2: the sub-windows of 64 Hz are two units, and
// a refresh at a half boundary shows the last two halves, with 1 / their
// length as the frequency.
//
// FinProperties: what holds for any trace, on the builds listed below, each
// beside the 60 Hz fixed block refreshed as often.
#include "runs_on.h"
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

using window_cases::describe;

constexpr double inf = std::numeric_limits<double>::infinity();
using window_cases::nan_value;
using window_cases::u1; // one time unit

struct FinCall {
    double time, sample, frequency;
};
using FinTrace = std::vector<FinCall>;

// Calls at whole units with the given samples, all at frequency f.
FinTrace at_units(std::initializer_list<std::pair<double, double>> calls, double f = 64.0)
{
    FinTrace t;
    for (const auto &[unit, sample] : calls) t.push_back({unit * u1, sample, f});
    return t;
}

// u at calls k*step, k = first..last, frequency f.
FinTrace constant(int first, int last, double step, double u, double f)
{
    FinTrace t;
    for (int k = first; k <= last; ++k) t.push_back({k * step, u, f});
    return t;
}

FinTrace operator+(FinTrace a, const FinTrace &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using Out = window_cases::FrequencyOut;

std::vector<Out> play(FreshBlock &block, const FinTrace &trace)
{
    std::vector<Out> out;
    for (const FinCall &c : trace) {
        const double rms = block.step(c.time, 1e-3, c.sample, c.frequency);
        out.push_back({rms, block.output(1)});
    }
    return out;
}

using Span = window_cases::FrequencySpan;

struct FinCase {
    const char *name;
    FinTrace trace;
    std::vector<Span> expect;
};
void PrintTo(const FinCase &c, std::ostream *os) { *os << c.name; }

const FinCase fin_cases[] = {
    // u = 0,1,2,3,4 at units 0..4: [0,4) means 5.5; then 4.0.
    {"ConstantFrequencyIsTheFixedBlock",
     at_units({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}}),
     {{0, 3, 0.0, 0.0}, {4, 7, 2.345207879911715 /* sqrt 5.5 */, 64.0}, {8, 8, 4.0, 64.0}}},
    // q = 0, 4, 16, 4 at units 0, 3, 5, 8: split at 4 with q = 10.
    {"BoundaryInsideAStepIsSplitThere",
     at_units({{0, 0}, {3, 2}, {5, 4}, {8, 2}}),
     {{0, 1, 0.0, 0.0}, {2, 2, 1.8027756377319946 /* sqrt 3.25 */, 64.0}, {3, 3, 3.278719262151 /* sqrt 10.75 */, 64.0}}},
    // q = unit - 2 from unit 2 to 18: the step covers [4,8) .. [12,16) and
    // shows the last (mean 12); [16,20) means 15.5.
    {"StepOverWholeWindowsShowsTheLast",
     at_units({{0, 0}, {2, 0}, {18, 4}, {19, 4}, {20, 4}}),
     {{0, 1, 0.0, 0.0}, {2, 3, 3.4641016151377544 /* sqrt 12 */, 64.0}, {4, 4, 3.9370039370059056 /* sqrt 15.5 */, 64.0}}},
    // The first call of a run is at phase 0, a boundary: a run from unit 2
    // shows its first window [2,6) at unit 6 (the fixed block waits for 8).
    {"RunStartsOnABoundary",
     at_units({{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {9, 1}, {10, 1}}),
     {{0, 3, 0.0, 0.0}, {4, 6, 1.0, 64.0}, {7, 7, 1.0, 64.0}}},
    // 32 Hz (1/8 cycle a unit) to unit 7, phase 7/8; at unit 8 96 Hz: the
    // step adds 1/256 * (32 + 96)/2 = 1/4, and the line of the phase reaches
    // 1 at unit 7.5. u = 2 throughout: [0, 7.5) is exact, 256/7.5 Hz. From
    // 7.5 the phase is 1/8 at unit 8, then at 96 Hz 3/8 a unit: the next
    // boundary at unit 8 + (7/8)/(3/8) = 10 1/3 (not a binary fraction:
    // the RMS of u = 2 stays 2 whatever the boundary).
    {"ChangingFrequencyMovesTheBoundary",
     at_units({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}}, 32.0) +
         at_units({{8, 2}, {9, 2}, {10, 2}, {11, 2}}, 96.0),
     {{0, 7, 0.0, 0.0}, {8, 10, 2.0, 1.0 / (7.5 * u1)}, {11, 11, 2.0, 1.0 / ((10.0 + 1.0 / 3) * u1 - 7.5 * u1)}}},
    // The last call's frequency is replaced like its sample: 32 Hz, then
    // 64 Hz at the same time.
    {"SameTimeReplacesTheFrequency",
     FinTrace{{0, 0, 32.0}} + at_units({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}),
     {{0, 4, 0.0, 0.0}, {5, 5, 2.0, 64.0}}},
    // The call at unit 6 (u = 3, 192 Hz) is rejected and retried at unit 3.
    // On its own it had the phase, 1/2 short of a boundary at unit 2, rise
    // by 4/256 * (64 + 192)/2 = 2 at 128 cycles/s: boundaries at units 3 and
    // 5; the line of q from 4 to 9 gives [3,5) a mean of (5.25 + 7.75)/2 =
    // 6.5, and 128 Hz. The retry takes all that back: [0,4) means 4, 64 Hz.
    {"RetriedStepUndoesTheRejectedCall",
     at_units({{0, 2}, {1, 2}, {2, 2}}) + FinTrace{{6 * u1, 3, 192.0}} + at_units({{3, 2}, {4, 2}}),
     {{0, 2, 0.0, 0.0}, {3, 3, 2.5495097567963922 /* sqrt 6.5 */, 128.0}, {4, 4, 0.0, 0.0}, {5, 5, 2.0, 64.0}}},
    // A run at u = 3, then a new one from 0 at u = 2: nothing of the first
    // stays, its frequency neither.
    {"EarlierThanTheCallBeforeIsANewRun",
     at_units({{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}) +
         at_units({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}),
     {{4, 6, 3.0, 64.0}, {7, 10, 0.0, 0.0}, {11, 11, 2.0, 64.0}}},
    // 0 Hz, below the range: taken as 1 Hz. Calls every 1/16 s: the window
    // closes at 1 s exactly, never later.
    {"ZeroFrequencyGivesOneSecondWindows",
     constant(0, 40, 0.0625, 2.0, 0.0),
     {{0, 15, 0.0, 0.0}, {16, 31, 2.0, 1.0}, {32, 40, 2.0, 1.0}}},
    // The held RMS and frequency stay when the input goes bad: from unit 8
    // on NaN, taken as 1 Hz, and the open window does not close for a second.
    {"HeldValuesStayWhenTheFrequencyGoesBad",
     at_units({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}}) +
         constant(9, 200, u1, 3.0, nan_value),
     {{4, 7, 2.0, 64.0}, {8, 200, 2.0, 64.0}}},
    // Ignored: NaN, infinite and far times (2^49 / 100 kHz and on, 5.6e9 s).
    {"NanInfAndFarTimesChangeNothing",
     at_units({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}) +
         FinTrace{{nan_value, 9, 64}, {inf, 9, 64}, {-inf, 9, 64}, {0x1p49 / 100000.0, 9, 64}, {-1e10, 9, 64}} +
         at_units({{6, 2}, {7, 2}, {8, 2}}),
     {{4, 12, 2.0, 64.0}, {13, 13, 2.0, 64.0}}},
};

// Refreshed every half window (at 64 Hz the halves are [2k, 2k + 2) in
// units): the squares of the half block's table, and the windows it shows.
const FinCase fin_half_cases[] = {
    // Halves [0,2) 3, [2,4) 19, [4,6) 32, [6,8) 32 unit-squares: the
    // refreshes at 4, 6, 8 show [0,4) 22/4, [2,6) 51/4, [4,8) 64/4.
    {"RefreshEveryHalfCycle",
     at_units({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}}),
     {{0, 3, 0.0, 0.0}, {4, 5, 2.345207879911715 /* sqrt 5.5 */, 64.0},
      {6, 7, 3.570714214271425 /* sqrt 12.75 */, 64.0}, {8, 8, 4.0, 64.0}}},
    // q = unit - 2 from unit 2 to 18: eight halves in one step, the last two
    // [14,18) 26 + 30 shown; then [16,20) 30 + 32.
    {"StepOverManyHalvesShowsTheLastWindow",
     at_units({{0, 0}, {2, 0}, {18, 4}, {19, 4}, {20, 4}}),
     {{0, 1, 0.0, 0.0}, {2, 3, 3.7416573867739413 /* sqrt 14 */, 64.0},
      {4, 4, 3.9370039370059056 /* sqrt 15.5 */, 64.0}}},
    // The call at unit 7 (u = 4) closes [4,6) (q 4 to 10 at 6: 11) and shows
    // [2,6), 8 + 11; the retry at unit 6 puts that half back.
    {"RetriedStepOverAHalfBoundaryRestoresIt",
     at_units({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {7, 4}, {6, 2}, {7, 2}, {8, 2}}),
     {{0, 3, 0.0, 0.0}, {4, 5, 2.0, 64.0}, {6, 6, 2.179449471770337 /* sqrt 4.75 */, 64.0}, {7, 9, 2.0, 64.0}}},
    // 32 Hz (a quarter of a half a unit) to unit 8: halves end at 4 and 8,
    // and [0,8) shows 32 Hz. From unit 9 on 64 Hz: the step to 9 adds
    // (64 + 128)/2 / 256 = 3/8 of a half, the next ones 1/2: halves end at
    // 10.25, 12.25, 14.25, and each refresh shows the last two: [4, 10.25),
    // [8, 12.25), [10.25, 14.25). u = 2 throughout.
    {"ChangingFrequencyMovesTheHalves",
     at_units({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}}, 32.0) +
         at_units({{9, 2}, {10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 2}}, 64.0),
     {{0, 7, 0.0, 0.0}, {8, 10, 2.0, 32.0}, {11, 12, 2.0, 1.0 / (6.25 * u1)}, {13, 14, 2.0, 1.0 / (4.25 * u1)},
      {15, 15, 2.0, 64.0}}},
    // 0 Hz reads as 1 Hz: halves of 0.5 s, calls every 1/16 s; the first
    // whole window at 1 s, then a refresh every 0.5 s.
    {"ZeroFrequencyGivesHalfSecondHalves",
     constant(0, 40, 0.0625, 2.0, 0.0),
     {{0, 15, 0.0, 0.0}, {16, 23, 2.0, 1.0}, {24, 40, 2.0, 1.0}}},
    {"EarlierThanTheCallBeforeIsANewRun",
     at_units({{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}) +
         at_units({{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}),
     {{0, 3, 0.0, 0.0}, {4, 6, 3.0, 64.0}, {7, 10, 0.0, 0.0}, {11, 11, 2.0, 64.0}}},
};

std::string fin_case_name(const testing::TestParamInfo<FinCase> &info) { return info.param.name; }

class FinCases : public RunsOn<"cycle_rms_precise_fin", testing::TestWithParam<FinCase>> {};
TEST_P(FinCases, OutputsExactBits)
{
    const FinCase &c = GetParam();
    FreshBlock block;
    window_cases::expect_frequency_spans(play(block, c.trace), c.expect);
}
INSTANTIATE_TEST_SUITE_P(Cases, FinCases, testing::ValuesIn(fin_cases), fin_case_name);

class FinHalf : public RunsOn<"test_cycle_rms_precise_fin_half", testing::TestWithParam<FinCase>> {};
TEST_P(FinHalf, OutputsExactBits)
{
    const FinCase &c = GetParam();
    FreshBlock block;
    window_cases::expect_frequency_spans(play(block, c.trace), c.expect);
}
INSTANTIATE_TEST_SUITE_P(Cases, FinHalf, testing::ValuesIn(fin_half_cases), fin_case_name);

// A sine whose frequency drifts from 45 to 65 Hz, at uneven steps from
// before 0, with repeated times: nothing exact about it.
FinTrace drifting_sine()
{
    FinTrace t;
    double time = -0.0123, phase = 0.0;
    for (int k = 0; k < 4000; ++k) {
        const double f = 45.0 + 20.0 * k / 4000.0;
        t.push_back({time, 300.0 * std::sin(6.283185307179586 * phase), f});
        if (k % 97 != 0) {
            const double step = 0.001 * (0.5 + (k * 7919 % 1000) / 1000.0);
            time += step;
            phase += step * f;
        }
    }
    return t;
}

bool same(const Out &a, const Out &b) { return bits(a.rms) == bits(b.rms) && bits(a.frequency) == bits(b.frequency); }

// The frequency-input builds refreshed once, twice and three times a
// window, each with the 60 Hz fixed block refreshed as often.
struct FinBuild : Library {
    const char *fixed;
};
const FinBuild fin_builds[] = {
    {{"cycle_rms_precise_fin"}, "cycle_rms_precise"},
    {{"test_cycle_rms_precise_fin_half"}, "cycle_rms_precise_half"},
    {{"test_cycle_rms_precise_fin_r3"}, "test_cycle_rms_precise_r3"},
};
class FinProperties : public OnEachLibrary<FinBuild> {};
INSTANTIATE_TEST_SUITE_P(On, FinProperties, testing::ValuesIn(fin_builds), library_param_name);

// Rejected calls with samples and frequencies of their own change nothing.
TEST_P(FinProperties, RetriedStepsEqualNeverHavingMadeTheRejectedCalls)
{
    const FinTrace kept = drifting_sine();
    FinTrace with_rejects;
    std::vector<std::size_t> kept_at;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0 && i % 13 == 0 && kept[i].time > kept[i - 1].time)
            with_rejects.push_back({kept[i - 1].time + 3.0 * (kept[i].time - kept[i - 1].time), -777.0,
                                    i % 26 ? 5000.0 : nan_value});
        kept_at.push_back(with_rejects.size());
        with_rejects.push_back(kept[i]);
    }
    FreshBlock plain, retrying;
    const std::vector<Out> want = play(plain, kept), got = play(retrying, with_rejects);
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_TRUE(same(got[kept_at[i]], want[i])) << "kept call " << i << " at t=" << kept[i].time;
}

TEST_P(FinProperties, NewRunsEqualAFreshLoad)
{
    const FinTrace run = drifting_sine();
    FreshBlock block;
    play(block, run);
    for (const double start_shift : {0.0, 0.004, 0.5}) {
        FinTrace again;
        for (const FinCall &c : run)
            if (c.time >= run.front().time + start_shift) again.push_back(c);
        FreshBlock fresh;
        const std::vector<Out> want = play(fresh, again), got = play(block, again);
        for (std::size_t i = 0; i < again.size(); ++i)
            ASSERT_TRUE(same(got[i], want[i])) << "shift " << start_shift << ", call " << i;
    }
}

// A frequency outside 1 Hz .. 100 kHz reads as the nearer end of the range.
TEST_P(FinProperties, BadFrequenciesReadAsTheNearerEndOfTheRange)
{
    const struct {
        double bad, taken;
    } cases[] = {{0.0, 1.0}, {-0.0, 1.0}, {-50.0, 1.0}, {0.5, 1.0}, {nan_value, 1.0}, {-inf, 1.0},
                 {inf, 100000.0}, {1e9, 100000.0}, {100000.5, 100000.0}};
    for (const auto &c : cases) {
        FinTrace bad = drifting_sine(), good = bad;
        for (std::size_t i = 0; i < bad.size(); i += 3) {
            bad[i].frequency = c.bad;
            good[i].frequency = c.taken;
        }
        FreshBlock a, b;
        const std::vector<Out> got = play(a, bad), want = play(b, good);
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(same(got[i], want[i])) << "frequency " << c.bad << ", call " << i;
            ASSERT_FALSE(std::isnan(got[i].rms) || std::isnan(got[i].frequency)) << "call " << i;
        }
    }
}

// A constant 60 Hz input against the 60 Hz fixed block, at a step of
// 1.234e-4 s from 0: both windows start at 0, and calls lie at least
// 6.7e-8 s from every boundary n/60 within the second (n/60 = k * 1.234e-4
// needs n a multiple of 1851), so both close their windows on the same calls.
// Refreshed m times a window, both blocks' boundaries are n/(60 m): for m = 2
// and 3 calls lie at least 6.7e-8 s and 2.2e-8 s from them (n a multiple of
// 1851, k one of 250000), and the sub-windows are summed alike.
// The boundaries differ by rounding alone: the fixed block's n*T is within
// 2 n eps / 60 s of n/60 (T, then the product), and the phase after k steps
// within about 2 k eps cycles (each step's product and subtraction, the
// steps being exact differences), 1e-13 s in all at most over 10^4 steps.
// Moving a boundary by d changes a window's integral by at most d * max u^2
// and its length by d: relatively at most 2 d / T * max u^2 / mean u^2 =
// 4 d * 60 for a sine, 2.4e-11; the window's frequency by 2 d * 60 relative.
// Checked: 1e-10 relative for both.
TEST_P(FinProperties, ConstantFrequencyAgreesWithTheFixedBlock)
{
    FreshBlock fin, fixed(block_file(GetParam().fixed));
    int closed = 0;
    double last = 0.0;
    for (int k = 0; k <= 8200; ++k) {
        const double t = k * 1.234e-4, u = 325.0 * std::sin(376.99111843077515 * t + 0.3);
        const double want = fixed.step(t, 1.234e-4, u);
        const double got = fin.step(t, 1.234e-4, u, 60.0);
        ASSERT_EQ(got == 0.0, want == 0.0) << "call " << k;
        ASSERT_LE(std::fabs(got - want), 1e-10 * want) << "call " << k << " at t=" << t;
        if (want != 0.0) {
            ASSERT_LE(std::fabs(fin.output(1) - 60.0), 1e-10 * 60.0) << "call " << k;
        }
        if (want != last) ++closed;
        last = want;
    }
    EXPECT_GE(closed, 59);
}

} // namespace
