// Precise blocks whose windows are tracked from the rising zero crossings of
// channel 0 (the _track builds, 5 Hz to 1 kHz), driven through the loaded
// library: outputs[0] the RMS, outputs[1] the frequency of the last window.
//
// TrackCases: on the shipped _track build, triangle waves at calls on whole units of 1/256 s, 32 Hz
// (eight units a period), whose three samples around each crossing lie on
// one line: the parabola through them is that line, and each crossing falls
// on a call or half-way between two, an exact double. Squared samples are
// small whole numbers: every window's mean is exact (worked out beside it).
//
// TrackHalf: the same kind of cases on a test build refreshed at every crossing,
// rising and falling (refresh=2): each refresh shows the last two halves,
// the cycle from the crossing of the same direction before.
//
// TrackProperties: what holds for any trace (TrackHalfProperties: on the
// half build). TrackPwm: a two-channel build.
#include "runs_on.h"
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using window_cases::describe;

using window_cases::u1;

// Samples at units 0, 1, 2, ... repeating `period`, for `periods` periods.
std::vector<double> repeat(std::initializer_list<double> period, int periods)
{
    std::vector<double> r;
    for (int p = 0; p < periods; ++p) r.insert(r.end(), period.begin(), period.end());
    return r;
}
std::vector<double> operator+(std::vector<double> a, const std::vector<double> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using Out = window_cases::FrequencyOut;

std::vector<Out> play_units(FreshBlock &block, const std::vector<double> &samples, double first_unit = 0)
{
    std::vector<Out> out;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const double rms = block.step((first_unit + static_cast<double>(k)) * u1, u1, samples[k]);
        out.push_back({rms, block.output(1)});
    }
    return out;
}

using Span = window_cases::FrequencySpan;
struct TrackCase {
    const char *name;
    std::vector<double> samples;
    std::vector<Span> expect;
};
void PrintTo(const TrackCase &c, std::ostream *os) { *os << c.name; }

// Rising through 0 on the call at unit 2 of each period (from -2), falling
// through 0 at unit 6 (not a boundary). [2,10) holds the pieces 2, 10, 10, 2
// twice: 48 unit-squares, a mean of 6.
const std::initializer_list<double> on_calls = {-4, -2, 0, 2, 4, 2, 0, -2};

const TrackCase track_cases[] = {
    // The run's first window, from its first call to the first crossing, is
    // not shown; then every window is one period.
    {"WindowsFromRisingCrossings", repeat(on_calls, 4),
     {{0, 9, 0.0, 0.0}, {10, 17, 2.449489742783178 /* sqrt 6 */, 32.0}, {18, 31, 2.449489742783178, 32.0}}},
    // -3, -1 | 1, 3: the crossing at unit 1.5 of each period, where u^2 is 1
    // on its line. [1.5, 9.5): 0.5 + 5 + 9 + 5 + 1 + 5 + 9 + 5 + 0.5 = 40.
    {"CrossingInsideAStep", repeat({-3, -1, 1, 3, 3, 1, -1, -3}, 4),
     {{0, 9, 0.0, 0.0}, {10, 17, 2.23606797749979 /* sqrt 5 */, 32.0}, {18, 31, 2.23606797749979, 32.0}}},
    // After each crossing a dip to -0.25, above -10 % of the peak 4: the
    // rise from it is no crossing. [2,10): 0.03125 + 2.03125 + 10 + 10 + 4
    // + 10 + 10 + 2 = 48.0625.
    {"HysteresisIgnoresSmallDips", repeat({-4, -2, 0, -0.25, 2, 4, 2, -2}, 4),
     {{0, 9, 0.0, 0.0}, {10, 17, 2.4510839438909473 /* sqrt 6.0078125 */, 32.0}, {18, 31, 2.4510839438909473, 32.0}}},
    // In the fourth period a dip to -2 one unit after the crossing at 26,
    // below the hysteresis: its rise at 27 1/3 is sooner than half the last
    // window (4 units), so no boundary; the window runs to 34, 32 Hz, and
    // its squares are the plain period's.
    {"CrossingSoonerThanHalfTheLastWindowIsNoBoundary",
     repeat(on_calls, 3) + repeat({-4, -2, 0, -2, 4, 2, 0, -2}, 1) + repeat(on_calls, 2),
     {{10, 33, 2.449489742783178, 32.0}, {34, 47, 2.449489742783178, 32.0}}},
};

// The period `on_calls` rises through 0 at unit 2 and falls through it at
// unit 6 (on lines through three calls: exact crossings); each half holds
// 24 unit-squares. `doubled` is it at twice the size: 96 a half.
const std::initializer_list<double> doubled = {-8, -4, 0, 4, 8, 4, 0, -4};

const TrackCase track_half_cases[] = {
    // Boundaries at 2 (the run's first, its half not shown), 6, 10, ...: the
    // first refresh at 10 shows [2,10), then one every half. The doubled
    // periods from unit 16: [14,18) holds 2 + 34 + 40 + 8 = 84, then halves of
    // 96 to [30,34), 8 + 16 + 10 + 2 = 36; [34,38) 24. Means over 8 units:
    // [10,18) 108, [14,22) 180, [18,26) and [22,30) 192, [26,34) 132, [30,38) 60.
    {"RefreshAtEveryCrossing", repeat(on_calls, 2) + repeat(doubled, 2) + repeat(on_calls, 1),
     {{0, 9, 0.0, 0.0},
      {10, 17, 2.449489742783178 /* sqrt 6 */, 32.0},
      {18, 21, 3.6742346141747673 /* sqrt 13.5 */, 32.0},
      {22, 25, 4.743416490252569 /* sqrt 22.5 */, 32.0},
      {26, 33, 4.898979485566356 /* sqrt 24 */, 32.0},
      {34, 37, 4.06201920231798 /* sqrt 16.5 */, 32.0},
      {38, 39, 2.7386127875258306 /* sqrt 7.5 */, 32.0}}},
    // -3, -1 | 1, 3, 3, 1 | -1, -3: rising at 1.5, falling at 5.5, each half
    // 0.5 + 5 + 9 + 5 + 0.5 = 20 (u^2 is 1 at the crossings, on its line).
    {"CrossingsInsideSteps", repeat({-3, -1, 1, 3, 3, 1, -1, -3}, 4),
     {{0, 9, 0.0, 0.0}, {10, 31, 2.23606797749979 /* sqrt 5 */, 32.0}}},
    // A period of 12 units: rising at 2, then a blip to 0.25, under +10 % of
    // the peak 4, and back below 0: no falling crossing; the one at 8 is.
    // [2,8) 0.03125 + 0.0625 + 2.03125 + 10 + 10 + 2 = 24.125, [8,14) 44.
    {"HysteresisIgnoresSmallBumpsAfterARisingCrossing",
     repeat({-4, -2, 0, 0.25, -0.25, 2, 4, 2, 0, -2, -4, -2}, 3),
     {{0, 13, 0.0, 0.0}, {14, 35, 2.382663075915966 /* sqrt (68.125 / 12) */, 1.0 / (12 * u1)}}},
    // In the fourth period, after the rising crossing at 26, the reference
    // goes to 2 (arming the falling side) and falls through 0 at about 27.6,
    // sooner than half the last falling-ended half (4 units): no boundary;
    // the next falling crossing, at 30, is. [26,30) holds 2 + 4 + 4 + 2 = 12:
    // [22,30) and [26,34) mean 36 / 8.
    {"CrossingSoonerThanHalfTheLastHalfIsNoBoundary",
     repeat(on_calls, 3) + repeat({-4, -2, 0, 2, -2, 2, 0, -2}, 1) + repeat(on_calls, 2),
     {{10, 29, 2.449489742783178, 32.0},
      {30, 37, 2.1213203435596424 /* sqrt 4.5 */, 32.0},
      {38, 47, 2.449489742783178, 32.0}}},
};

std::string track_case_name(const testing::TestParamInfo<TrackCase> &info) { return info.param.name; }

// The exact cases pin the crossing rules on the signal as it is: the builds
// without the sync filter (filter=off), whose crossings are today's.
constexpr LibraryName track = "cycle_rms_precise_track_raw";
constexpr LibraryName track_half = "test_cycle_rms_precise_track_raw_half";
constexpr LibraryName filtered = "cycle_rms_precise_track";
constexpr LibraryName filtered_half = "test_cycle_rms_precise_track_half";

class TrackCases : public RunsOn<track, testing::TestWithParam<TrackCase>> {};
TEST_P(TrackCases, OutputsExactBits)
{
    const TrackCase &c = GetParam();
    FreshBlock block;
    window_cases::expect_frequency_spans(play_units(block, c.samples), c.expect);
}
INSTANTIATE_TEST_SUITE_P(Cases, TrackCases, testing::ValuesIn(track_cases), track_case_name);

class TrackHalf : public RunsOn<track_half, testing::TestWithParam<TrackCase>> {};
TEST_P(TrackHalf, OutputsExactBits)
{
    const TrackCase &c = GetParam();
    FreshBlock block;
    window_cases::expect_frequency_spans(play_units(block, c.samples), c.expect);
}
INSTANTIATE_TEST_SUITE_P(Cases, TrackHalf, testing::ValuesIn(track_half_cases), track_case_name);

// A call at unit 15 (-4) is rejected after it crossed falling at about
// 13.7 and refreshed; the retry at unit 14 crosses at 14 exactly: every
// other call shows what the plain periods show.
class TrackHalfRetry : public RunsOn<track_half> {};
TEST_F(TrackHalfRetry, RetryOverACrossingEqualsNeverHavingCrossedThere)
{
    FreshBlock block;
    const std::vector<double> samples = repeat(on_calls, 4);
    std::vector<Out> out;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        if (k == 14) {
            block.step(15 * u1, u1, -4.0);
            EXPECT_NE(bits(block.output(1)), bits(32.0)) << "the rejected call refreshed";
        }
        out.push_back({block.step(static_cast<double>(k) * u1, u1, samples[k]), block.output(1)});
    }
    window_cases::expect_frequency_spans(out, {{0, 9, 0.0, 0.0}, {10, 31, 2.449489742783178, 32.0}});
}

// Crossings stop after the rising one at 26 (DC 2 from unit 27): the half
// closes 1/(2 f_min) = 0.1 s = 25.6 units later, at 51.6 (call 52), the
// window [22, 51.6) showing frequency 0: 24 + 2 + 4 * 24.6 = 124.4
// unit-squares over 29.6 units. Then a half every 25.6 units, RMS 2,
// frequency 0. The triangle returns at unit 227; the step from DC 2 to -4
// falls through 0 (ending a half that began at a time-out), then the
// crossings at 229 and 233 close halves from a crossing to a crossing: the
// refresh at 233 is measured again, and the one at 237 shows a period.
class TrackHalfLostSignal : public RunsOn<track_half> {};
TEST_F(TrackHalfLostSignal, HalvesGoOnAtTheLongestAndCrossingsTakeOverAgain)
{
    const std::vector<double> samples = repeat(on_calls, 3) + std::vector<double>{-4, -2, 0} +
                                        std::vector<double>(200, 2.0) + repeat(on_calls, 3);
    FreshBlock block;
    const std::vector<Out> out = play_units(block, samples);
    EXPECT_EQ(bits(out[51].frequency), bits(32.0));
    EXPECT_EQ(bits(out[52].frequency), bits(0.0));
    const double rms = std::sqrt(124.4 / 29.6);
    EXPECT_NEAR(out[52].rms, rms, 1e-12 * rms);
    for (const std::size_t k : {130, 180, 226}) {
        EXPECT_NEAR(out[k].rms, 2.0, 1e-12) << "call " << k;
        EXPECT_EQ(bits(out[k].frequency), bits(0.0)) << "call " << k;
    }
    EXPECT_EQ(bits(out[232].frequency), bits(0.0));
    EXPECT_GT(out[233].frequency, 32.0); // from the falling crossing in the step to 227
    EXPECT_EQ(bits(out[237].frequency), bits(32.0));
    EXPECT_EQ(bits(out[237].rms), bits(2.449489742783178));
}

// Crossings stop (the signal is DC 2 from unit 27 on, after the crossing at
// 26): the open window closes 1/f_min = 0.2 s after that crossing, on the
// first call at or after it (unit 26 + 51.2, call 78), showing frequency 0;
// then a window every 0.2 s, RMS 2, frequency 0. When the triangle returns,
// its first crossing closes the time-out's window (frequency 0: it began at
// no crossing), and the next one a measured window again.
class TrackLostSignal : public RunsOn<track> {};
TEST_F(TrackLostSignal, WindowsGoOnAtTheLongestAndCrossingsTakeOverAgain)
{
    const std::vector<double> samples = repeat(on_calls, 3) + std::vector<double>{-4, -2, 0} +
                                        std::vector<double>(200, 2.0) + repeat(on_calls, 3);
    FreshBlock block;
    const std::vector<Out> out = play_units(block, samples);
    EXPECT_EQ(bits(out[77].frequency), bits(32.0));
    EXPECT_EQ(bits(out[78].frequency), bits(0.0));
    // [26, 77.2): 2 unit-squares from 26 to 27, then 4 a unit: 202.8 over
    // 51.2 units (the time-out 0.2 s is not a binary fraction: 1e-12 relative).
    const double rms = std::sqrt(202.8 / 51.2);
    EXPECT_NEAR(out[78].rms, rms, 1e-12 * rms);
    for (const std::size_t k : {130, 180, 226}) {
        EXPECT_NEAR(out[k].rms, 2.0, 1e-12) << "call " << k;
        EXPECT_EQ(bits(out[k].frequency), bits(0.0)) << "call " << k;
    }
    // The triangle returns at call 227; its first crossing at 229 ends the
    // time-out's window (frequency 0), its next at 237 a period: 32 Hz.
    EXPECT_EQ(bits(out[236].frequency), bits(0.0));
    EXPECT_EQ(bits(out[237].frequency), bits(32.0));
    EXPECT_EQ(bits(out[237].rms), bits(2.449489742783178));
}

// A sine with a 20 % fifth harmonic at every sixth of a turn of the
// harmonic's phase, and a sine with uniform noise of +-5 % of its amplitude
// on each sample, at 100 us for 1 s: one window a cycle, 59 or 60 windows
// shown after the hidden first one; refreshed at every crossing, two
// refreshes a cycle. The sync filter settles in 3 cycles or 40 ms, whichever
// is later: every window shown from one cycle after that is a measured one.
void expect_refreshes_per_cycle(int refreshes)
{
    const double settled = 0.05 + 1.0 / 60.0;
    for (int kind = 0; kind < 12; ++kind) {
        FreshBlock block;
        std::uint64_t noise = 88172645463325252u + static_cast<std::uint64_t>(kind);
        int windows = 0;
        double last = 0.0;
        for (int k = 0; k <= 10000; ++k) {
            const double t = k * 1e-4, x = 376.99111843077515 * t;
            double u;
            if (kind < 6) {
                u = 300.0 * (std::sin(x) + 0.2 * std::sin(5.0 * x + kind * 1.0471975511965976));
            } else {
                noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
                u = 300.0 * (std::sin(x + kind) + 0.1 * (static_cast<double>(noise >> 11) * 0x1p-53 - 0.5));
            }
            const double out = block.step(t, 1e-4, u);
            const bool shows = out != last;
            if (shows) ++windows;
            last = out;
            if (shows && t >= settled) {
                ASSERT_NEAR(block.output(1), 60.0, kind < 6 ? 0.3 : 3.0) << "case " << kind << ", call " << k;
            }
        }
        EXPECT_GE(windows, 58 * refreshes) << "case " << kind;
        EXPECT_LE(windows, 60 * refreshes) << "case " << kind;
    }
}
class TrackProperties : public RunsOn<filtered> {};
TEST_F(TrackProperties, OneWindowPerCycleWithHarmonicsAndNoise) { expect_refreshes_per_cycle(1); }
class TrackHalfProperties : public RunsOn<filtered_half> {};
TEST_F(TrackHalfProperties, TwoRefreshesPerCycleWithHarmonicsAndNoise) { expect_refreshes_per_cycle(2); }

} // namespace

namespace {

// A PWM voltage crosses zero at every carrier edge, so a block measures it
// on the windows of a smooth signal of the same drive: a two-channel tracked
// block, the drive's current on channel 0 and the voltage on channel 1. A
// 50 Hz drive, a 2.5 kHz bipolar carrier, +-400 V, sampled at 10 us for 1 s:
// one window a fundamental cycle (49 or 50 shown after the hidden first:
// the current grows slowly, so each shows a new RMS),
// 50 Hz, and the voltage's RMS exactly 400 V (its square is 400^2 at every
// call, and so on the line between calls).
class TrackPwm : public RunsOn<"test_cycle_rms_precise_2ch_track"> {};
TEST_F(TrackPwm, TwoChannelBlockMeasuresThePwmVoltageOnTheCurrentsWindows)
{
    FreshBlock block;
    const double pi2 = 6.283185307179586;
    int windows = 0;
    double last = 0.0;
    for (int k = 0; k <= 100000; ++k) {
        const double t = k * 1e-5;
        const double reference = 0.9 * std::sin(pi2 * 50.0 * t);
        const double carrier_phase = 2500.0 * t - std::floor(2500.0 * t);
        const double carrier = carrier_phase < 0.5 ? 4.0 * carrier_phase - 1.0 : 3.0 - 4.0 * carrier_phase;
        const double voltage = reference > carrier ? 400.0 : -400.0;
        // Lags the voltage's fundamental, and grows: no two windows alike.
        const double current = 20.0 * (1.0 + 0.1 * t) * std::sin(pi2 * 50.0 * t - 0.5);
        const double current_rms = block.step(t, 1e-5, current, voltage);
        if (current_rms != last) {
            ++windows;
            EXPECT_NEAR(block.output(1), 400.0, 1e-12 * 400.0) << "call " << k;
            // (Once the sync filter has settled: 3 cycles, and the window after them.)
            if (t >= 0.08) EXPECT_NEAR(block.output(2), 50.0, 1e-4 * 50.0) << "call " << k;
        }
        last = current_rms;
    }
    EXPECT_GE(windows, 49);
    EXPECT_LE(windows, 50);
}

} // namespace
