// The tracked blocks' sync filter, driven through the loaded libraries: PWM
// voltages generated here, whose crossings of zero at every carrier edge the
// windows must not follow, against the exact truth of the same sampled
// signal; a retried step; fixed against varying steps; three channels
// against one.
//
// PWM: legs switching between -1 and +1 against a triangular carrier (+1 at
// the start of each carrier period, -1 half-way), scaled by half the DC
// link: a single bipolar leg (u = V s_a), an H-bridge with unipolar
// switching (legs on +ref and -ref, u = V (s_a - s_b) / 2: 0 and +-V), and
// the line-to-line voltage of a three-phase two-level inverter (legs 120
// degrees apart, u = V (s_a - s_b) / 2).
//  - Regular sampling with every edge a time point: each leg's reference
//    taken at the start of the carrier period, so that its edges lie at
//    Tc (1 - r) / 4 and Tc (3 + r) / 4; calls on a base step and at every
//    edge (the old level, then at the same time the new one, which the
//    block takes as a replaced sample): u is constant between calls.
//  - Natural sampling on a fixed step: each call compares the reference
//    with the carrier at its own time.
// The truth: the block integrates u^2 as a straight line between calls, so
// the exact RMS of the signal it is given is the trapezoid of u^2 over the
// calls of one fundamental cycle. Every case below is periodic over one
// cycle (the carrier a whole multiple of the fundamental, and for natural
// sampling the cycle a whole number of steps), so every stretch one cycle
// long holds the same integral: the truth does not depend on where a window
// starts. Noise is not periodic: a noisy sine's truth is taken over the
// true cycle from each window's start (found from the RMS of a time ramp on
// a second channel).
#include "runs_on.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double two_pi = 6.283185307179586;

enum class Wave { leg, h_bridge, line_to_line, sine, noisy_sine };

struct Pwm {
    Wave wave;
    double f, carrier, m, v;

    // The legs' reference phases and signs: leg a, and leg b (none for a leg).
    int legs() const { return wave == Wave::leg ? 1 : 2; }
    double reference(int leg, double t) const
    {
        const double x = two_pi * f * t;
        if (leg == 0) return m * std::sin(x);
        return wave == Wave::h_bridge ? -m * std::sin(x) : m * std::sin(x - two_pi / 3.0);
    }
    double level(const int *s) const { return wave == Wave::leg ? v * s[0] : v * 0.5 * (s[0] - s[1]); }
};

struct Call {
    double t, u;
};

// Regular sampling, every edge a time point, base step h, from 0 to `end`.
std::vector<Call> regular(const Pwm &p, double h, double end)
{
    std::vector<Call> calls;
    struct Edge {
        double t;
        int leg, s;
    };
    int s[2] = {-1, -1};
    double next_call = 0.0;
    long k = 0;
    for (long j = 0;; ++j) {
        const double t0 = static_cast<double>(j) / p.carrier, tc = 1.0 / p.carrier;
        if (t0 >= end) break;
        std::vector<Edge> edges;
        for (int leg = 0; leg < p.legs(); ++leg) {
            const double r = p.reference(leg, t0);
            edges.push_back({t0 + tc * (1.0 - r) * 0.25, leg, 1});
            edges.push_back({t0 + tc * (3.0 + r) * 0.25, leg, -1});
        }
        std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.t < b.t; });
        for (const Edge &e : edges) {
            while (next_call < e.t) {
                calls.push_back({next_call, p.level(s)});
                next_call = static_cast<double>(++k) * h;
            }
            calls.push_back({e.t, p.level(s)});
            s[e.leg] = e.s;
            calls.push_back({e.t, p.level(s)});
        }
    }
    return calls;
}

// Natural sampling at every multiple of h up to `end`; for Wave::sine, the
// sine v sin(2 pi f t) on an offset of m times v; for Wave::noisy_sine, the
// sine with uniform noise of +-m times v on every sample.
std::vector<Call> natural(const Pwm &p, double h, double end)
{
    std::vector<Call> calls;
    std::uint64_t x = 88172645463325252u;
    for (long k = 0;; ++k) {
        const double t = static_cast<double>(k) * h;
        if (t > end) break;
        if (p.wave == Wave::sine) {
            calls.push_back({t, p.v * (std::sin(two_pi * p.f * t) + p.m)});
            continue;
        }
        if (p.wave == Wave::noisy_sine) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            const double noise = (static_cast<double>(x >> 11) * 0x1p-53 - 0.5) * 2.0 * p.m;
            calls.push_back({t, p.v * (std::sin(two_pi * p.f * t) + noise)});
            continue;
        }
        const double phase = t * p.carrier - std::floor(t * p.carrier);
        const double carrier = phase < 0.5 ? 1.0 - 4.0 * phase : 4.0 * phase - 3.0;
        int s[2];
        for (int leg = 0; leg < p.legs(); ++leg) s[leg] = p.reference(leg, t) > carrier ? 1 : -1;
        calls.push_back({t, p.level(s)});
    }
    return calls;
}

// The trapezoid of u^2 over the calls in [from, from + 1/f], the pieces at
// both ends cut on the line of u^2.
double true_rms(const std::vector<Call> &calls, double f, double from = 0.0)
{
    const double to = from + 1.0 / f;
    const auto cut = [](const Call &a, const Call &b, double t) {
        const double qa = a.u * a.u, qb = b.u * b.u;
        return qa + (qb - qa) * ((t - a.t) / (b.t - a.t));
    };
    double sum = 0.0;
    for (std::size_t k = 1; k < calls.size() && calls[k - 1].t < to; ++k) {
        const Call &a = calls[k - 1], &b = calls[k];
        if (b.t <= from || b.t == a.t) continue;
        const double t0 = a.t < from ? from : a.t, t1 = b.t > to ? to : b.t;
        const double q0 = t0 == a.t ? a.u * a.u : cut(a, b, t0), q1 = t1 == b.t ? b.u * b.u : cut(a, b, t1);
        sum += (t1 - t0) * (q0 + q1) * 0.5;
    }
    return std::sqrt(sum * f);
}

struct PwmCase {
    const char *name;
    Pwm pwm;
    bool natural; // natural sampling at 1 us (a sine at 10 us), else regular with edges as time points at 10 us
    double bound; // relative, on each settled window's frequency and RMS
    double rms_bound = bound; // relative, on its RMS when other than `bound`
};

void PrintTo(const PwmCase &c, std::ostream *os) { *os << c.name; }

// The goals: edges as time points with the carrier a whole multiple of the
// fundamental, 5e-5; edges on a fixed 1 us grid, 5e-4. And sines on an
// offset of half their peak, above the first grid's fundamental (whose
// low-pass weakens them while their offset passes whole), with the bound of
// exact inputs, 5e-5 (the carrier 0: unused).
const PwmCase pwm_cases[] = {
    {"LegAt50HzEdgesAsTimePoints", {Wave::leg, 50.0, 20000.0, 0.8, 200.0}, false, 5e-5},
    {"LegAt5HzEdgesAsTimePoints", {Wave::leg, 5.0, 20000.0, 0.8, 200.0}, false, 5e-5},
    {"HBridgeAt60HzEdgesAsTimePoints", {Wave::h_bridge, 60.0, 12000.0, 0.5, 400.0}, false, 5e-5},
    {"LineToLineAt400HzEdgesAsTimePoints", {Wave::line_to_line, 400.0, 20000.0, 0.8, 400.0}, false, 5e-5},
    {"LineToLineAt1kHzCarrier20TimesEdgesAsTimePoints", {Wave::line_to_line, 1000.0, 20000.0, 1.0, 400.0}, false, 5e-5},
    // Bipolar legs whose first windows follow the carrier (8 Hz) or take a
    // half cycle's mean for an offset (50 Hz at M = 0.2): settled all the
    // same after 3 cycles.
    {"LegAt8HzCarrier21TimesFullModulationEdgesAsTimePoints", {Wave::leg, 8.0, 168.0, 1.0, 200.0}, false, 5e-5},
    {"LegAt50HzCarrier21TimesLowModulationEdgesAsTimePoints", {Wave::leg, 50.0, 1050.0, 0.2, 200.0}, false, 5e-5},
    {"LineToLineAt50HzNaturalAt1us", {Wave::line_to_line, 50.0, 20000.0, 0.8, 400.0}, true, 5e-4},
    {"HBridgeAt1kHzNaturalAt1us", {Wave::h_bridge, 1000.0, 20000.0, 0.8, 400.0}, true, 5e-4},
    {"LegAt400HzNaturalAt1us", {Wave::leg, 400.0, 20000.0, 0.5, 200.0}, true, 5e-4},
    {"SineAt400HzOnHalfItsPeakAt10us", {Wave::sine, 400.0, 0.0, 0.5, 325.0}, true, 5e-5},
    {"SineAt1kHzOnHalfItsPeakAt10us", {Wave::sine, 1000.0, 0.0, 0.5, 325.0}, true, 5e-5},
    // A sine with +-10 % noise at 10 us: its goals, 3e-3 in frequency and
    // 1e-3 in RMS (on 400 Hz and 1 kHz the low-pass alone missed them by
    // up to 3.6e-3 and 1.7e-3: the band-pass stage narrows the noise).
    {"NoisySineAt400HzAt10us", {Wave::noisy_sine, 400.0, 0.0, 0.1, 325.0}, true, 3e-3, 1e-3},
    {"NoisySineAt1kHzAt10us", {Wave::noisy_sine, 1000.0, 0.0, 0.1, 325.0}, true, 3e-3, 1e-3},
};

// The three-phase library with the PWM on channels 0 and 2 and the time on
// channel 1 (whose RMS differs from window to window: it tells each window
// apart), beside the one-channel library fed the PWM: channel 0 and the
// frequency must be its bits at every call.
struct Shown {
    double t, rms, frequency;
    double ramp = 0.0; // channel 1's RMS (of the time): where the window lies
};
std::vector<Shown> play(const std::vector<Call> &calls)
{
    FreshBlock three(block_file("cycle_rms_precise_3ph_track"));
    FreshBlock one(block_file("cycle_rms_precise_track"));
    std::vector<Shown> shown;
    double in[3], out[4] = {};
    double last_ramp = 0.0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const Call &c = calls[k];
        in[0] = c.u;
        in[1] = c.t;
        in[2] = c.u;
        const double h = k > 0 ? c.t - calls[k - 1].t : 0.0;
        three.fn()(c.t, h, in, out);
        const double single = one.step(c.t, h, c.u);
        EXPECT_EQ(bits(out[0]), bits(single)) << "call " << k;
        EXPECT_EQ(bits(out[3]), bits(one.output(1))) << "call " << k;
        EXPECT_EQ(bits(out[0]), bits(out[2])) << "call " << k;
        if (testing::Test::HasFailure()) return shown;
        if (out[1] != last_ramp) shown.push_back({c.t, out[0], out[3], out[1]});
        last_ramp = out[1];
    }
    return shown;
}

class TrackFilterPwm : public testing::TestWithParam<PwmCase> {};
TEST_P(TrackFilterPwm, OneWindowPerCycleWithTheFrequencyAndTheTrueRms)
{
    const PwmCase &c = GetParam();
    const double f = c.pwm.f, period = 1.0 / f;
    // Settled: windows starting 3 cycles or 40 ms (the later) after the start.
    const double settled = std::max(3.0 * period, 0.04), end = settled + 8.0 * period;
    const bool sine = c.pwm.wave == Wave::sine || c.pwm.wave == Wave::noisy_sine;
    const std::vector<Call> calls = c.natural ? natural(c.pwm, sine ? 1e-5 : 1e-6, end) : regular(c.pwm, 1e-5, end);
    double rms = true_rms(calls, f);
    const std::vector<Shown> shown = play(calls);
    ASSERT_FALSE(HasFailure());
    int settled_windows = 0;
    for (const Shown &s : shown) {
        if (s.t - period * (1.0 + c.bound) < settled) continue;
        ++settled_windows;
        if (c.pwm.wave == Wave::noisy_sine && s.frequency > 0.0) {
            // The window [a, a + L], L = 1 / frequency: the RMS of the time
            // over it is R, with 3 R^2 = a^2 + a (a + L) + (a + L)^2.
            const double L = 1.0 / s.frequency;
            rms = true_rms(calls, f, (std::sqrt(36.0 * s.ramp * s.ramp - 3.0 * L * L) - 3.0 * L) / 6.0);
        }
        EXPECT_NEAR(s.frequency, f, c.bound * f) << "window shown at " << s.t;
        EXPECT_NEAR(s.rms, rms, c.rms_bound * rms) << "window shown at " << s.t;
    }
    // Each settled window one cycle long (above) and none missing: as many
    // as cycles fit after the settling time, give or take the one cut by
    // each end.
    EXPECT_GE(settled_windows, 7);
    EXPECT_LE(settled_windows, 8);
}
INSTANTIATE_TEST_SUITE_P(Cases, TrackFilterPwm, testing::ValuesIn(pwm_cases),
                         [](const testing::TestParamInfo<PwmCase> &info) { return std::string(info.param.name); });

// A smooth sine holds at least as well through the filter as through the
// raw crossings (_track_raw): the worst frequency of the windows from 3
// cycles on, over six phases, is no worse. (The first settled window comes
// about one period after the grid's move to the sine's period, so it shows
// whatever of the move's transient has not decayed by then.)
TEST(TrackFilterSmooth, SettledWindowsOfASineAtLeastAsCloseAsTheRawCrossings)
{
    const double f = 47.3, h = 1e-4, settled = 3.0 / f;
    const auto worst = [&](const char *library, double phase) {
        FreshBlock block(block_file(library));
        double last = 0.0, err = 0.0;
        for (long k = 0; k * h <= 1.0; ++k) {
            const double t = static_cast<double>(k) * h;
            block.step(t, h, 325.0 * std::sin(two_pi * f * t + phase));
            const double shown = block.output(1);
            // a window shown one period after the settling time started after it
            if (shown != last && t > settled + 1.0 / f && shown > 0.0) err = std::max(err, std::abs(shown - f) / f);
            last = shown;
        }
        return err;
    };
    for (int p = 0; p < 6; ++p) {
        const double phase = two_pi * p / 12.0;
        EXPECT_LE(worst("cycle_rms_precise_track", phase), worst("cycle_rms_precise_track_raw", phase)) << "phase " << p * 30;
    }
}

// A line-to-line voltage (60 Hz, 6 kHz, edges as time points, base step 20
// us) with uniform noise of +-2 % of V on every call, so that every kind of
// call comes by: usual ones, grid points, found crossings, boundaries.
std::vector<Call> noisy_line_to_line(double end)
{
    std::vector<Call> calls = regular({Wave::line_to_line, 60.0, 6000.0, 0.9, 400.0}, 2e-5, end);
    std::uint64_t x = 88172645463325252u;
    for (Call &c : calls) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c.u += 8.0 * (static_cast<double>(x >> 11) * 0x1p-53 - 0.5) * 2.0;
    }
    return calls;
}

// Every 7th call is first taken at a later time and rejected (the retry
// steps back to the right time), across 0.3 s of windows of the noisy
// line-to-line voltage, of a 1 kHz sine on an offset of half its peak,
// whose level the start takes off in a call that reaches no boundary (what
// the calls after it save for a retry must hold it), and of a 400 Hz sine
// with +-10 % noise (on its grid the band-pass stage runs, from its fourth
// whole window on): every output of every
// call is the bits of a run that never had the rejected calls. Also on the
// block refreshed at every crossing (whose falling crossings the filter
// finds too).
class TrackFilterRetry : public OnEachLibrary<> {};
TEST_P(TrackFilterRetry, RetriedStepsGiveTheBitsOfARunWithoutThem)
{
    struct Retried {
        std::vector<Call> calls;
        int windows; // at least so many outputs shown
    };
    const Retried runs[] = {
        {noisy_line_to_line(0.3), 15},                                    // 18 cycles (36 halves) in 0.3 s
        {natural({Wave::sine, 1000.0, 0.0, 0.5, 325.0}, 1e-5, 0.06), 30}, // 39 cycles from 21 ms
        {natural({Wave::noisy_sine, 400.0, 0.0, 0.1, 325.0}, 1e-5, 0.06), 18}, // 24 cycles
    };
    for (const Retried &run : runs) {
        FreshBlock plain, retried;
        int windows = 0;
        double last = 0.0;
        for (std::size_t k = 0; k < run.calls.size(); ++k) {
            const Call &c = run.calls[k];
            const double h = k > 0 ? c.t - run.calls[k - 1].t : 0.0;
            if (k > 0 && k % 7 == 0) retried.step(c.t + 0.7 * h + 3e-6, h, -c.u);
            const double a = plain.step(c.t, h, c.u), b = retried.step(c.t, h, c.u);
            ASSERT_EQ(bits(a), bits(b)) << "run " << &run - runs << ", call " << k << " at " << c.t;
            ASSERT_EQ(bits(plain.output(1)), bits(retried.output(1))) << "run " << &run - runs << ", call " << k;
            if (a != last) ++windows;
            last = a;
        }
        EXPECT_GE(windows, run.windows) << "run " << &run - runs;
    }
}
INSTANTIATE_TEST_SUITE_P(On, TrackFilterRetry,
                         testing::Values(Library{"cycle_rms_precise_track"},
                                         Library{"test_cycle_rms_precise_track_half"}),
                         library_param_name);

// The same signal at a fixed base step and at one that varies by +-50 %
// from call to call: a PWM with every edge a time point is constant between
// calls either way, so the filter sees one signal, whose cells it integrates
// exactly (the line between calls, split at the cells' ends). What differs
// is rounding: each grid sample sums at most a few hundred pieces, each
// rounded within 2^-53 of the sample's size, so it moves by less than 1e-13
// of the peak; the filtered signal crosses zero with a slope of at least
// 0.1 of the peak a cell (corner at 2.5 times the fundamental, 128 cells a
// period), so a crossing moves by less than 1e-12 of a cell: 1e-14 of the
// period. The RMS integrals then differ by that much of the window and by
// the rounding of their sums (the compensated sum: about 2^-53 of each).
// 1e-10 relative bounds both with room. At 50 Hz and at 400 Hz, whose grid
// runs the band-pass stage too (its state sums the same grid samples).
class TrackFilterSteps : public RunsOn<"cycle_rms_precise_track"> {
protected:
    void same_windows(const Pwm &pwm, double end);
};
TEST_F(TrackFilterSteps, FixedAndVaryingStepsGiveTheSameWindows)
{
    for (const Pwm &pwm : {Pwm{Wave::line_to_line, 50.0, 10000.0, 0.8, 400.0}, Pwm{Wave::line_to_line, 400.0, 20000.0, 0.8, 400.0}})
        same_windows(pwm, 0.3);
}
void TrackFilterSteps::same_windows(const Pwm &pwm, double end)
{
    SCOPED_TRACE(testing::Message() << pwm.f << " Hz");
    const std::vector<Call> fixed = regular(pwm, 2e-5, end);
    // The varying step: the fixed run's calls at the edges, and between them
    // steps of 1e-5 to 3e-5.
    std::vector<Call> varying;
    std::uint64_t x = 2463534242u;
    double next = 0.0;
    for (std::size_t k = 0; k < fixed.size(); ++k) {
        const bool edge = k + 1 < fixed.size() && fixed[k + 1].t == fixed[k].t;
        const bool after_edge = k > 0 && fixed[k - 1].t == fixed[k].t;
        if (!edge && !after_edge) continue;
        while (next < fixed[k].t) {
            varying.push_back({next, varying.empty() ? fixed[0].u : varying.back().u});
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            next += 1e-5 + 2e-5 * static_cast<double>(x % 1000) * 1e-3;
        }
        varying.push_back(fixed[k]);
    }
    while (next < end) {
        varying.push_back({next, varying.back().u});
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        next += 1e-5 + 2e-5 * static_cast<double>(x % 1000) * 1e-3;
    }
    const auto windows = [](const std::vector<Call> &calls) {
        FreshBlock block;
        std::vector<Shown> shown;
        double last_f = -1.0, last_rms = -1.0;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const double rms = block.step(calls[k].t, 0.0, calls[k].u), f = block.output(1);
            if (rms != last_rms || f != last_f) shown.push_back({calls[k].t, rms, f});
            last_rms = rms;
            last_f = f;
        }
        return shown;
    };
    const std::vector<Shown> a = windows(fixed), b = windows(varying);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), 12u);
    for (std::size_t w = 0; w < a.size(); ++w) {
        EXPECT_NEAR(a[w].frequency, b[w].frequency, 1e-10 * a[w].frequency) << "window " << w;
        EXPECT_NEAR(a[w].rms, b[w].rms, 1e-10 * a[w].rms) << "window " << w;
    }
}

// A NaN sample spoils the windows that hold it (their RMS is NaN), not the
// filter: the windows come back to those of the run without it. And a step over 1000 s (the signal gone) closes its windows
// as time-outs at once, with frequency 0; once the signal is back, the
// windows are measured ones of its frequency again.
class TrackFilterLost : public RunsOn<"cycle_rms_precise_track"> {};
TEST_F(TrackFilterLost, NanSampleAndLongStep)
{
    const std::vector<Call> calls = noisy_line_to_line(0.4);
    FreshBlock clean, spoiled;
    bool nan_shown = false;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const Call &c = calls[k];
        const double u = c.t >= 0.1 && c.t < 0.1 + 1e-5 ? std::numeric_limits<double>::quiet_NaN() : c.u;
        const double a = clean.step(c.t, 0.0, c.u), b = spoiled.step(c.t, 0.0, u);
        nan_shown = nan_shown || std::isnan(b);
        if (c.t > 0.1 + 3.0 / 60.0 && c.t < 0.1 + 8.0 / 60.0) {
            // The NaN's cycle moves the crossings that follow through the
            // mean each takes off (a window's mean depends on its crossings):
            // within the goals' 1e-3 after 3 cycles,
            ASSERT_NEAR(clean.output(1), spoiled.output(1), 1e-3 * 60.0) << "call " << k << " at " << c.t;
            ASSERT_NEAR(a, b, 1e-3 * a) << "call " << k << " at " << c.t;
        } else if (c.t >= 0.1 + 8.0 / 60.0) {
            // and gone after 8 (to rounding, as for varying steps: 1e-10).
            ASSERT_NEAR(clean.output(1), spoiled.output(1), 1e-10 * 60.0) << "call " << k << " at " << c.t;
            ASSERT_NEAR(a, b, 1e-10 * a) << "call " << k << " at " << c.t;
        }
    }
    EXPECT_TRUE(nan_shown);

    // The long step, in DC 100 (no crossing), then the signal again from
    // 1000.4 s.
    spoiled.step(1000.0, 0.0, 100.0);
    EXPECT_EQ(bits(spoiled.output(1)), bits(0.0));
    double shown_f = 0.0;
    for (const Call &c : calls) shown_f = (spoiled.step(1000.4 + c.t, 0.0, c.u), spoiled.output(1));
    EXPECT_NEAR(shown_f, 60.0, 5e-3 * 60.0); // the noise: 2 % of V
}

// On a smooth sine (60 Hz, 100 us steps) a NaN sample's grid samples are
// taken as the sine that the low-pass's sections hold, so the windows from
// the one that holds the NaN on keep their frequency. What the replaced
// samples miss is the pattern of the calls against the grid: the straight
// line between calls is off the sine by up to w^2 h^2 / 8 = 1.8e-4 of the
// peak, which the triangle averages over 2.6 calls to under 2e-5; two or
// three such samples, each entering the low-pass with its gain a = 0.115,
// move a crossing by under 3 x 2e-5 x 0.115 / (2 pi) of a cycle: 1.1e-6,
// and a window's length by twice that at most.
TEST_F(TrackFilterLost, NanSampleOnASmoothSine)
{
    FreshBlock clean, spoiled;
    const double f = 60.0, h = 1e-4;
    for (long k = 0; k * h <= 0.4; ++k) {
        const double t = static_cast<double>(k) * h, u = 325.0 * std::sin(two_pi * f * t + 0.3);
        clean.step(t, h, u);
        spoiled.step(t, h, k == 1000 ? std::numeric_limits<double>::quiet_NaN() : u);
        if (t > 0.1 + 1.0 / f) {
            ASSERT_NEAR(clean.output(1), spoiled.output(1), 2.2e-6 * f) << "call " << k << " at " << t;
        }
    }
}

} // namespace
