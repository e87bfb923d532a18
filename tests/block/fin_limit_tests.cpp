// Frequency-input blocks refreshed m times a window (the inputs taken from
// 1 Hz to 100 kHz): where the clock stops taking times, and where a rounded
// boundary lies. Every test here holds for every m: FinLimit runs on each
// build listed below, refreshed once, twice and three times a window.
#include "runs_on.h"
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using window_cases::describe;
using window_cases::u1;

constexpr double f_max = 100000.0;

// A frequency-input build and m, its refreshes a window.
struct RefreshedFin : Library {
    int refresh;
};
const RefreshedFin refreshed_fin_builds[] = {
    {{"cycle_rms_precise_fin"}, 1},
    {{"test_cycle_rms_precise_fin_half"}, 2},
    {{"test_cycle_rms_precise_fin_r3"}, 3},
};
class FinLimit : public OnEachLibrary<RefreshedFin> {};
INSTANTIATE_TEST_SUITE_P(On, FinLimit, testing::ValuesIn(refreshed_fin_builds), library_param_name);

// Times are ignored from 2^49 / (m f_max) on, in both directions, so that
// no step advances the phase (in units of 1/m) by 2^50 or more: a call there
// outputs the held values and changes nothing; one just inside is taken.
TEST_P(FinLimit, TimesFromTheFarLimitOfTheRefreshedWindowsOnAreIgnored)
{
    const double m = GetParam().refresh;
    const double limit = 0x1p49 / (f_max * m);
    // u = 2 at 64 Hz on whole units to unit 12: two whole windows shown.
    const auto run = [](FreshBlock &b, int from, int to) {
        for (int k = from; k <= to; ++k) b.step(k * u1, u1, 2.0, 64.0);
    };
    const struct {
        double time;
        bool taken;
    } cases[] = {{limit, false}, {-limit, false}, {2.0 * limit, false},
                 {std::nextafter(limit, 0.0), true}, {std::nextafter(-limit, 0.0), true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.time));
        FreshBlock block, plain;
        run(block, 0, 12);
        run(plain, 0, 12);
        ASSERT_EQ(bits(block.output(0)), bits(2.0));
        const double rms = block.step(c.time, u1, 3.0, 64.0);
        if (c.taken) {
            // Later: many windows close, the last with u^2 near 9 (the line
            // from 4 at unit 12 to 9). Earlier: a new run, showing 0.
            if (c.time > 0.0) EXPECT_GT(rms, 2.5);
            else EXPECT_EQ(bits(rms), bits(0.0));
            continue;
        }
        EXPECT_EQ(bits(rms), bits(2.0));
        EXPECT_EQ(bits(block.output(1)), bits(64.0));
        // And the run goes on as if the call had not been made.
        for (int k = 13; k <= 24; ++k) {
            const double got = block.step(k * u1, u1, k % 3 + 1.0, 64.0), got_f = block.output(1);
            const double want = plain.step(k * u1, u1, k % 3 + 1.0, 64.0), want_f = plain.output(1);
            ASSERT_EQ(bits(got), bits(want)) << "unit " << k;
            ASSERT_EQ(bits(got_f), bits(want_f)) << "unit " << k;
        }
    }
}

// A step's last boundary is where the line of the phase reaches it, t1 +
// phase / rate, rounded; when the rounded product (t2 - t1) * rate says the
// step reaches the boundary but the rounded quotient puts it after t2, the
// boundary is t2, and the next window starts at that call.
//
// The fixture: a run from 0 at f (rate r = m f sub-windows a second; the
// first f from 1000 Hz on for which the rest is found), then one step to T,
// about 2^36 sub-windows later: times there have an ulp of about 2^-16
// sub-windows, so a window that starts one ulp late is that much shorter,
// far more than an ulp of its frequency. T is the double before N / r for
// an N at which the product T * r rounds to N itself: the last boundary of
// the step, N / r rounded, lies an ulp after T. Then m calls, each at the
// first multiple of an ulp of T whose phase reaches the next boundary, kept
// only if the rounded boundary is not before the call: every boundary after
// T is a call. The refresh at the m-th of them shows the m sub-windows from
// T, frequency exactly 1 / (t_m - T) and RMS 2 (u = 2 throughout: each
// sub-window's integral is 4 times its length, exact).
// (The clock's phase is computed here as it does it, to find the calls.)
struct RoundedPast {
    double f, T;
    std::vector<double> after; // t_1 .. t_m
};
bool rounded_past_fixture(double f, int m, RoundedPast &out)
{
    const double r = f * m;
    for (double N = std::ldexp(1.0, 36); N < std::ldexp(1.0, 36) + 1000; N += 1.0) {
        const double T = std::nextafter(N / r, 0.0);
        const double phase = (T - 0.0) * r;
        if (!(phase >= N)) continue;
        const double more = std::floor(phase - 1.0);
        if (!((1.0 + more) / r > T)) continue; // the premise: rounding puts the boundary past T
        const double ulp = std::nextafter(T, 2.0 * T) - T;
        double t = T, ahead = 1.0 - ((phase - 1.0) - more);
        std::vector<double> after;
        bool ok = true;
        for (int k = 0; k < m && ok; ++k) {
            double d = std::ceil(ahead / r / ulp) * ulp;
            while (!(d * r >= ahead)) d += ulp;
            while ((d - ulp) * r >= ahead) d -= ulp;
            ok = t + ahead / r >= t + d && (t + d) - t == d;
            const double past = d * r - ahead;
            ok = ok && past < 1.0;
            ahead = 1.0 - past;
            t = t + d;
            after.push_back(t);
        }
        if (ok) {
            out = {f, T, after};
            return true;
        }
    }
    return false;
}

TEST_P(FinLimit, BoundaryRoundedPastTheStepsEndStaysAtTheStepsEnd)
{
    const int m = GetParam().refresh;
    RoundedPast fx;
    bool found = false;
    for (double f = 1000.0; f < 1100.0 && !found; ++f) found = rounded_past_fixture(f, m, fx);
    ASSERT_TRUE(found) << "no fixture found";
    const double f = fx.f;
    FreshBlock block;
    block.step(0.0, u1, 2.0, f);
    block.step(fx.T, u1, 2.0, f);
    for (int k = 0; k < m; ++k) {
        const double rms = block.step(fx.after[k], u1, 2.0, f);
        if (k + 1 < m) continue;
        const double want = 1.0 / (fx.after[k] - fx.T);
        EXPECT_EQ(bits(block.output(1)), bits(want))
            << "frequency " << describe(block.output(1)) << ", want " << describe(want);
        EXPECT_EQ(bits(rms), bits(2.0)) << describe(rms);
    }
}

} // namespace
