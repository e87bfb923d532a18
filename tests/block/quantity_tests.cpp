// The cycle quantities beside the RMS (the mean, the rectified mean and
// power), each the precise integrator with another integrand on the same
// clocks: against closed-form truth, the cases exact to a few ulps, the
// step's rules, and against the RMS window itself. The arithmetic is
// compiled into this program, with the block's floating-point options.
#include "busy_trace.h"
#include "precise_window.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace cycle_rms;

constexpr double pi = 3.141592653589793;
constexpr double ulp = 0x1p-52; // the spacing of doubles at 1, relative

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// 64 Hz windows, whose boundaries k/64 are binary fractions: steps of
// 1/(64 * 256) land on them exactly.
constexpr double T64 = 1.0 / 64.0;
constexpr FixedWindows fixed64{T64};
const InputFrequency input_clock{1.0, 100000.0, 1};
const TrackedCrossings tracked_clock{1.0, 100000.0, 1};

template <class W>
std::unique_ptr<W> fresh()
{
    return std::make_unique<W>();
}

// One window's value of f over 64 Hz windows, stepped at 1/(64 * steps),
// after `windows` whole windows.
template <class I>
double window_value(double (*f)(double), int steps, int windows = 3)
{
    auto w = fresh<PreciseWindowOf<FixedWindows, 1, FirstOutput{}, I>>();
    double out = 0.0;
    for (int k = 0; k <= steps * windows; ++k) {
        const double t = k * (T64 / steps);
        out = precise_step(*w, fixed64, t, f(t), 0.0);
    }
    return out;
}

// The closed forms, over whole windows of 64 Hz: the mean of an offset sine
// with a harmonic, and the rectified mean of a sine, 2A/pi. The trapezoid on
// calls at the boundaries integrates a trigonometric polynomial of degree
// below the steps a window exactly (the mean): what is left is rounding, a
// few ulps of the largest term per step summed compensated, bounded here by
// 1e-12 relative. |sin| has kinks at its zeros, so the trapezoid's error no
// longer cancels over the period: on each step of angle h the chord falls
// short of the arc by h^2/12 of it, to leading order, so the rectified mean
// at 256 steps a window (h = 2 pi / 256) is low by (2 pi / 256)^2 / 12 =
// 5.02e-5 relative; within 1 % of that.
double offset_sine(double t) { return 5.0 + 230.0 * std::sin(2 * pi * 64 * t) + 20.0 * std::sin(2 * pi * 320 * t); }
double sine(double t) { return 230.0 * std::sin(2 * pi * 64 * t + 0.3); }
double ramp_pieces(double t) { return 3.0 - 1000.0 * t; } // a ramp: linear between calls

TEST(Quantities, MeanAndRectifiedMeanAgainstClosedForm)
{
    EXPECT_NEAR(window_value<Plain>(offset_sine, 256), 5.0, 5.0 * 1e-12);
    const double h = 2 * pi / 256, rectified = 2 * 230.0 / pi;
    EXPECT_NEAR(window_value<Absolute>(sine, 256), rectified * (1 - h * h / 12), rectified * h * h / 12 * 0.01);
    // A ramp is linear between calls: its mean over the third window
    // [2/64, 3/64] is its value at the middle, to rounding.
    EXPECT_NEAR(window_value<Plain>(ramp_pieces, 7), 3.0 - 1000.0 * 2.5 * T64, 40.0 * 8 * ulp);
}

// A triangle wave from 2 down to -4 and back, period 1/64, its corners at
// calls (eight steps a window) and its zeros inside steps (at 4/3 and 20/3
// steps): |u| is exact under the split at zero. Each half has the mean
// (2 - 4)/2 = -1; |u| the triangles' areas (1/6)(2/2) + (1/3)(4/2) a half
// window, 5/3 over a window. Exact to a few ulps.
double triangle(double t)
{
    const double x = t * 64.0 - std::floor(t * 64.0); // exact: binary fractions
    return x < 0.5 ? 2.0 - 12.0 * x : 12.0 * x - 10.0;
}
TEST(Quantities, PiecewiseLinearIsExactInTheMeans)
{
    EXPECT_NEAR(window_value<Absolute>(triangle, 8), 5.0 / 3.0, 8 * ulp);
    EXPECT_NEAR(window_value<Plain>(triangle, 8), -1.0, 8 * ulp);
}

// DC, and a piecewise constant signal whose edges are calls (held as steps
// of zero length: the same-time rule replaces the sample): every quantity
// exact to a few ulps.
TEST(Quantities, ConstantPiecesAreExact)
{
    auto mean = fresh<PreciseWindowOf<FixedWindows, 1, FirstOutput{}, Plain>>();
    auto rect = fresh<PreciseWindowOf<FixedWindows, 1, FirstOutput{}, Absolute>>();
    auto power = fresh<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 1>>();
    double m = 0, r = 0, out[6] = {};
    const auto call = [&](double t, double u) {
        m = precise_step(*mean, fixed64, t, u, 0.0);
        r = precise_step(*rect, fixed64, t, u, 0.0);
        const double ui[2] = {u, 2.0};
        power_step(*power, fixed64, t, ui, 0.0, out);
    };
    // -4 for the first 2 of each window's 8 steps, then 6: the mean 3.5,
    // |u| 5.5, P 7, U sqrt(31). An edge is two calls at its time.
    for (int k = 0; k <= 3 * 8; ++k) {
        const double t = k * (T64 / 8);
        if (k % 8 == 0 && k > 0) call(t, 6.0);
        call(t, k % 8 <= 2 ? -4.0 : 6.0);
        if (k % 8 == 2) call(t, 6.0);
    }
    EXPECT_NEAR(m, 3.5, 4.0 * 4 * ulp);
    EXPECT_NEAR(r, 5.5, 8.0 * 4 * ulp);
    EXPECT_NEAR(out[PairOutputs::P], 7.0, 8.0 * 4 * ulp);
    EXPECT_NEAR(out[PairOutputs::U], std::sqrt(31.0), 8.0 * 4 * ulp);
    EXPECT_EQ(out[PairOutputs::I], 2.0);
}

// N of a pair whose |P| is S in exact arithmetic (DC; piecewise constant
// and in phase, i = u/2, its edges calls) is 0, not the root of S - |P|'s
// few ulps of rounding (about 1e-8 of S): the rounding floor of non_active.
// The totals of three such pairs too. And a true N above the floor stays:
// u = 1 and i = 1 for half of each window, 1 + d the other half, give
// U = 1, P = 1 + d/2, S = sqrt(1 + d + d^2/2) and N = d/2 exactly; S - P is
// d^2/8 in exact arithmetic, off by at most the floor (2^-48 S) of its
// rounding, so N = sqrt((S - P)(S + P)) is off by at most half of that
// relative error.
TEST(Quantities, NonActivePowerOfInPhasePairsIsZero)
{
    struct Case {
        const char *what;
        double (*u)(int k); // the sample at call k, 8 calls a window, an edge at call 3 and 7
        double (*i)(double u, int k);
    };
    const Case cases[] = {
        {"DC", [](int) { return 230.0; }, [](double, int) { return -10.3; }},
        {"in phase", [](int k) { return k % 8 < 3 ? -4.0 : 6.3; }, [](double u, int) { return u / 2; }},
        {"true N", [](int) { return 1.0; }, [](double, int k) { return k % 8 < 4 ? 1.0 : 1.0 + 0x1p-19; }},
    };
    for (const Case &c : cases) {
        auto one = fresh<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 1>>();
        auto three = fresh<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 3>>();
        double out[6] = {}, out3[22] = {};
        const auto call = [&](double t, int k) {
            const double u = c.u(k), ui[6] = {u, c.i(u, k), 0.5 * u, c.i(u, k), 3.0 * u, 2.0 * c.i(u, k)};
            power_step(*one, fixed64, t, ui, 0.0, out);
            power_step(*three, fixed64, t, ui, 0.0, out3);
        };
        for (int k = 0; k <= 3 * 8; ++k) {
            const double t = k * (T64 / 8);
            call(t, k == 0 ? 0 : k - 1); // an edge: two calls at one time, the step's value, then the next one's
            call(t, k);
        }
        const double S = out[PairOutputs::S];
        ASSERT_GT(S, 0.0) << c.what;
        if (c.what[0] != 't') {
            EXPECT_EQ(bits(out[PairOutputs::N]), bits(0.0)) << c.what;
            for (int p = 0; p < 3; ++p) EXPECT_EQ(bits(out3[6 * p + PairOutputs::N]), bits(0.0)) << c.what << p;
            EXPECT_EQ(bits(out3[18 + PairOutputs::N]), bits(0.0)) << c.what;
            EXPECT_NEAR(std::abs(out[PairOutputs::P]), S, 16 * 0x1p-53 * S) << c.what;
        } else {
            const double d = 0x1p-19, N = d / 2, P = 1.0 + d / 2;
            const double relative = 0x1p-48 * S / (d * d / 8) / 2;
            EXPECT_NEAR(out[PairOutputs::P], P, 8 * 0x1p-53 * P);
            EXPECT_NEAR(out[PairOutputs::N], N, N * relative);
            EXPECT_GT(out[PairOutputs::N], std::sqrt(2 * 0x1p-48) * S); // above the floor
        }
    }
}

// Power of a sine pair, u = 230 sqrt2 sin(wt) with a 5 % fifth, i = 10 sqrt2
// sin(wt - 30deg) with a 20 % third: P = 230*10 cos 30deg (the harmonics
// have no partner), U = 230 sqrt(1 + 0.05^2), I = 10 sqrt(1 + 0.2^2). Steps
// that land on the boundaries integrate these trigonometric polynomials
// exactly; the bound is rounding, 1e-12 relative.
TEST(Quantities, PowerAgainstClosedForm)
{
    auto b = fresh<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 1>>();
    const double w = 2 * pi * 64, r2 = std::sqrt(2.0);
    double out[6] = {};
    for (int k = 0; k <= 256 * 3; ++k) {
        const double t = k * (T64 / 256);
        const double ui[2] = {230 * r2 * (std::sin(w * t) + 0.05 * std::sin(5 * w * t)),
                              10 * r2 * (std::sin(w * t - pi / 6) + 0.2 * std::sin(3 * w * t + 0.7))};
        power_step(*b, fixed64, t, ui, 0.0, out);
    }
    const double P = 2300 * std::cos(pi / 6), U = 230 * std::sqrt(1.0025), I = 10 * std::sqrt(1.04);
    EXPECT_NEAR(out[PairOutputs::P], P, P * 1e-12);
    EXPECT_NEAR(out[PairOutputs::U], U, U * 1e-12);
    EXPECT_NEAR(out[PairOutputs::I], I, I * 1e-12);
    EXPECT_NEAR(out[PairOutputs::S], U * I, U * I * 1e-12);
    EXPECT_NEAR(out[PairOutputs::PF], P / (U * I), 1e-12);
    EXPECT_NEAR(out[PairOutputs::N], std::sqrt(U * I * U * I - P * P), U * I * 1e-9);
}

// What PF and N show at the edges: reverse flow, S = 0, and |P| above S by
// rounding.
TEST(Quantities, PowerFactorEdges)
{
    using precise_detail::non_active;
    using precise_detail::power_factor;
    EXPECT_EQ(power_factor(-4.0, 4.0), -1.0);
    EXPECT_EQ(power_factor(4.0 * (1 + ulp), 4.0), 1.0);
    EXPECT_EQ(power_factor(-4.0 * (1 + ulp), 4.0), -1.0);
    EXPECT_EQ(power_factor(0.0, 0.0), 0.0);
    EXPECT_EQ(power_factor(3.0, 0.0), 0.0); // a first value, before any window
    EXPECT_EQ(non_active(-4.0 * (1 + ulp), 4.0), 0.0);
    EXPECT_EQ(non_active(-3.0, 5.0), 4.0); // unsigned
    EXPECT_TRUE(std::isnan(power_factor(std::nan(""), 1.0)) && std::isnan(non_active(std::nan(""), 1.0)));
}

// What the clock follows: the frequency input, or the signal itself.
double clock_input(const Call &c, bool tracked) { return tracked ? c.sample : c.input; }

// With u = i, the power block's U and I are the RMS window's output bit for
// bit, and P is the mean of u*u: the same line and sums as the RMS's u^2,
// so P is the very quotient whose square root U is. U = sqrt(P)(1 + d) and
// fl(U*U) = P(1 + d)^2(1 + e), |d|, |e| <= 2^-53: |U*U - P| <= 4 * 2^-53 * P.
// S = fl(U*U) too, so S - P is within non_active's rounding floor, 2^-48 S:
// a resistive load shows N = 0. On each clock, through the busy trace.
template <class Clock>
void expect_power_of_u_on_u_is_rms(const Clock &clock, bool tracked)
{
    auto b = fresh<PowerPairsOf<Clock, 1, FirstOutput{}, 1>>();
    auto rms = fresh<PreciseWindowOf<Clock>>();
    int shown = 0;
    for (const Call &c : busy_trace()) {
        const double ui[2] = {c.sample, c.sample};
        double out[6];
        power_step(*b, clock, c.time, ui, clock_input(c, tracked), out);
        const double U = precise_step(*rms, clock, c.time, c.sample, clock_input(c, tracked));
        ASSERT_EQ(bits(out[PairOutputs::U]), bits(U));
        ASSERT_EQ(bits(out[PairOutputs::I]), bits(U));
        const double P = out[PairOutputs::P];
        ASSERT_LE(std::abs(U * U - P), 4 * 0x1p-53 * P);
        ASSERT_EQ(out[PairOutputs::N], 0.0);
        if (P != 0.0) ++shown;
    }
    EXPECT_GT(shown, 1000);
}
TEST(Quantities, PowerOfUOnUIsTheRmsOnEveryClock)
{
    expect_power_of_u_on_u_is_rms(FixedWindows{1.0 / 60.0}, false);
    expect_power_of_u_on_u_is_rms(input_clock, false);
    expect_power_of_u_on_u_is_rms(tracked_clock, true);
}

// Three pairs on fixed windows give, pair by pair, the bits of a one-pair
// block; the totals are their sums, and N and PF of those.
TEST(Quantities, ThreePairsAreOnePairThreeTimes)
{
    auto three = fresh<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 3>>();
    std::unique_ptr<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 1>> one[3] = {
        fresh<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 1>>(), fresh<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 1>>(),
        fresh<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 1>>()};
    const FixedWindows clock{1.0 / 50.0};
    int k = 0;
    for (const Call &c : busy_trace()) {
        double ui[6], out[22], single[3][6];
        for (int p = 0; p < 3; ++p) {
            ui[2 * p] = c.sample * (1.0 + 0.1 * p) + p;
            ui[2 * p + 1] = std::sin(c.sample * 0.01 + 2.0 * p) * (k % 7 == p ? -3.0 : 4.0);
            power_step(*one[p], clock, c.time, ui + 2 * p, 0.0, single[p]);
        }
        power_step(*three, clock, c.time, ui, 0.0, out);
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 6; ++q) ASSERT_EQ(bits(out[6 * p + q]), bits(single[p][q])) << "call " << k;
        const double P = (single[0][0] + single[1][0]) + single[2][0], S = (single[0][1] + single[1][1]) + single[2][1];
        ASSERT_EQ(bits(out[18]), bits(P));
        ASSERT_EQ(bits(out[19]), bits(S));
        ASSERT_EQ(bits(out[20]), bits(precise_detail::non_active(P, S, precise_detail::non_active_floor_of_totals<3>)));
        ASSERT_EQ(bits(out[21]), bits(precise_detail::power_factor(P, S)));
        ++k;
    }
}

// A retried step leaves every quantity as if the rejected call had never
// been made: the busy trace against itself without its rejected calls
// (a call followed by an earlier one that is not earlier than the call
// before it). Refreshed windows and the running first output too.
template <class W, class Step>
std::vector<double> outputs_of(const std::vector<Call> &trace, Step step)
{
    auto w = fresh<W>();
    std::vector<double> out;
    for (const Call &c : trace) step(*w, c, out);
    return out;
}
std::vector<Call> without_rejected(const std::vector<Call> &trace)
{
    std::vector<Call> kept;
    for (const Call &c : trace)
        if (!(c.sample == -500.0 && c.input == 5000.0)) kept.push_back(c); // busy_trace's rejected calls
    return kept;
}
template <class W>
void expect_retries_undone()
{
    const auto step = [](W &w, const Call &c, std::vector<double> &out) {
        if constexpr (requires { w.window; }) {
            const double ui[2] = {c.sample, std::cos(c.sample)};
            double o[6];
            power_step(w, FixedWindows{1.0 / 60.0 / 2.0}, c.time, ui, 0.0, o);
            out.insert(out.end(), o, o + 6);
        } else {
            out.push_back(precise_step(w, FixedWindows{1.0 / 60.0 / 2.0}, c.time, c.sample, 0.0));
        }
    };
    const auto trace = busy_trace();
    const auto kept = without_rejected(trace);
    ASSERT_LT(kept.size(), trace.size());
    auto a = outputs_of<W>(trace, step), b = outputs_of<W>(kept, step);
    // Compared at the calls both traces make, the last of each call.
    std::size_t per = a.size() / trace.size(), j = 0;
    for (std::size_t k = 0; k < trace.size(); ++k) {
        if (j < kept.size() && bits(trace[k].time) == bits(kept[j].time) && bits(trace[k].sample) == bits(kept[j].sample) &&
            bits(trace[k].input) == bits(kept[j].input)) {
            for (std::size_t q = 0; q < per; ++q) ASSERT_EQ(bits(a[k * per + q]), bits(b[j * per + q])) << "call " << k;
            ++j;
        }
    }
    EXPECT_EQ(j, kept.size());
}
TEST(Quantities, RetriedStepsAreUndone)
{
    constexpr FirstOutput running{FirstOutput::running};
    expect_retries_undone<PreciseWindowOf<FixedWindows, 2, running, Plain>>();
    expect_retries_undone<PreciseWindowOf<FixedWindows, 1, FirstOutput{}, Absolute>>();
    expect_retries_undone<PowerPairsOf<FixedWindows, 2, running, 1>>();
    // (Whose usual calls copy out what showed last: a retry that undoes a
    // window's close must show the window before it again.)
    expect_retries_undone<PowerPairsOf<FixedWindows, 1, FirstOutput{}, 1>>();
}

} // namespace
