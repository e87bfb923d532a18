// The mean, rectified mean and power libraries as a host loads them: their
// arrays (cycle_rms.h) and their windows, against the RMS libraries of the
// same windows and against each other. The arithmetic itself is checked in
// quantity_tests.cpp.
#include "loaded_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Uneven steps with a retry, a same-time call and a NaN time: the calls
// every block here gets.
struct Call {
    double time, u, i;
};
std::vector<Call> busy_calls()
{
    std::vector<Call> calls;
    double t = 0.0;
    for (int k = 0; k < 6000; ++k) {
        const double h = 1e-4 * (0.5 + (k * 7919 % 1000) / 1000.0);
        const double u = 325.0 * std::sin(2 * 3.141592653589793 * 59.7 * t) + (k % 500 < 20 ? 40.0 : 0.0);
        const double i = 14.0 * std::sin(2 * 3.141592653589793 * 59.7 * t - 0.5) + 0.3 * std::sin(1.9e3 * t);
        if (k % 41 == 7) calls.push_back({t + 2.5 * h, -u, 3.0 * i}); // rejected, then retried
        if (k % 97 == 5) calls.push_back({t, u * 0.5, i});             // replaced at the same time
        if (k % 211 == 3) calls.push_back({std::nan(""), 1.0, 1.0});
        calls.push_back({t, u, i});
        t += h;
    }
    return calls;
}

double call(FreshBlock &b, double t, const double *in, int n)
{
    double inputs[FreshBlock::max_arrays] = {};
    for (int k = 0; k < n; ++k) inputs[k] = in[k];
    static double outputs[FreshBlock::max_arrays];
    b.fn()(t, 1e-4, inputs, outputs);
    return outputs[0];
}

// With u = i, U and I are the RMS library's output bit for bit and P its
// square within 4 * 2^-53 of P (U = sqrt(P)(1 + d), fl(U*U) = P(1 + d)^2(1 + e),
// |d|, |e| <= 2^-53); PF is 1 within 6 * 2^-53 once S is not 0; the window frequency of a
// tracked block is the RMS block's. Fixed and tracked windows.
void expect_power_on_u_is_rms(const char *power, const char *rms, bool tracked)
{
    FreshBlock p(block_file(power)), r(block_file(rms));
    double out_p[FreshBlock::max_arrays], out_r[FreshBlock::max_arrays];
    int shown = 0;
    for (const Call &c : busy_calls()) {
        double in_p[2] = {c.u, c.u}, in_r[1] = {c.u};
        p.fn()(c.time, 1e-4, in_p, out_p);
        r.fn()(c.time, 1e-4, in_r, out_r);
        ASSERT_EQ(bits(out_p[4]), bits(out_r[0])) << power << " U at t=" << c.time;
        ASSERT_EQ(bits(out_p[5]), bits(out_r[0])) << power << " I at t=" << c.time;
        ASSERT_LE(std::fabs(out_r[0] * out_r[0] - out_p[0]), 4 * 0x1p-53 * out_p[0]);
        if (out_p[1] != 0.0) {
            ASSERT_NEAR(out_p[3], 1.0, 6 * 0x1p-53); // S = P(1 + d), |d| <= 4 * 2^-53, and P/S rounds
            ++shown;
        }
        if (tracked) {
            ASSERT_EQ(bits(out_p[6]), bits(out_r[1]));
        }
    }
    EXPECT_GT(shown, 1000);
}
TEST(QuantityLibraries, PowerOfUOnUIsTheRmsLibrary)
{
    expect_power_on_u_is_rms("cycle_power", "cycle_rms_precise", false);
    expect_power_on_u_is_rms("cycle_power_50hz", "cycle_rms_precise_50hz", false);
    expect_power_on_u_is_rms("cycle_power_track", "cycle_rms_precise_track", true);
}

// Three pairs on fixed windows are the one-pair library three times, bit
// for bit, and the totals P, S, N, PF follow at outputs[18..21].
TEST(QuantityLibraries, ThreePairsAreOnePairThreeTimes)
{
    for (const auto &[three_name, one_name] : {std::pair{"cycle_power_3ph", "cycle_power"},
                                               std::pair{"cycle_power_3ph_50hz", "cycle_power_50hz"}}) {
        FreshBlock three(block_file(three_name));
        std::vector<std::unique_ptr<FreshBlock>> one;
        for (int k = 0; k < 3; ++k) one.push_back(std::make_unique<FreshBlock>(block_file(one_name)));
        double out3[FreshBlock::max_arrays], out1[3][FreshBlock::max_arrays];
        for (const Call &c : busy_calls()) {
            double in3[6];
            for (int k = 0; k < 3; ++k) {
                in3[2 * k] = c.u * (1.0 - 0.2 * k);
                in3[2 * k + 1] = c.i * (k == 1 ? -1.0 : 1.0) + k;
                one[k]->fn()(c.time, 1e-4, in3 + 2 * k, out1[k]);
            }
            three.fn()(c.time, 1e-4, in3, out3);
            for (int k = 0; k < 3; ++k)
                for (int q = 0; q < 6; ++q) ASSERT_EQ(bits(out3[6 * k + q]), bits(out1[k][q])) << three_name;
            const double P = (out1[0][0] + out1[1][0]) + out1[2][0], S = (out1[0][1] + out1[1][1]) + out1[2][1];
            ASSERT_EQ(bits(out3[18]), bits(P));
            ASSERT_EQ(bits(out3[19]), bits(S));
        }
    }
}

// The means' libraries: DC is DC, to a few ulps, and the rectified mean of
// a negative one is its magnitude.
TEST(QuantityLibraries, MeansOfDc)
{
    for (const char *name : {"cycle_mean", "cycle_mean_50hz", "cycle_rectified", "cycle_rectified_50hz"}) {
        FreshBlock b(block_file(name));
        const bool rectified = std::string(name).find("rectified") != std::string::npos;
        double out = 0.0;
        for (int k = 0; k <= 1000; ++k) {
            const double in = -7.25;
            out = call(b, k * 1e-4, &in, 1);
        }
        EXPECT_NEAR(out, rectified ? 7.25 : -7.25, 7.25 * 16 * 0x1p-52) << name;
    }
}

} // namespace
