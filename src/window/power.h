// Power over a precise block's windows, for n pairs of channels (u_k, i_k):
// per pair the RMS values U and I, as the RMS block computes them, and the
// active power P, the mean of u*i (the trapezoid of u*i between calls, the
// Plain integrand of the product as sample); from those the apparent power
// S = U*I, the non-active power N = sqrt(S^2 - P^2) and the power factor
// PF = P/S. With n > 1, the totals P = sum P_k, S = sum S_k (the
// arithmetic apparent power), and N and PF from them.
//
// All 3n windows run on one clock, u_0's (shared_clock.h): the 2n RMS
// windows as a block of channels u_0, i_0, u_1, ..., the n products as
// further windows following the same clock, so that every quantity comes
// from the same windows' own sums, and every rule of the step (retries, the
// same-time rule, new runs, ignored times) holds for all alike.
#pragma once

#include "shared_clock.h"

namespace cycle_rms {

// The outputs of a pair, in the order a block writes them.
struct PairOutputs {
    static constexpr int P = 0, S = 1, N = 2, PF = 3, U = 4, I = 5, count = 6;
};
constexpr int power_totals = 4; // P, S, N, PF of all pairs, when there are several

// A first value (`value`, `given`) is P's: the RMS windows show 0 before
// their first whole window, so that S, N and PF show 0 too. The running
// first output runs in all of them: P, U and I of the run so far, and S, N
// and PF from those.
template <FirstOutput first>
constexpr FirstOutput rms_first_of_power =
    first.kind == FirstOutput::value || first.kind == FirstOutput::given ? FirstOutput{} : first;

template <WindowClock Clock, int m, FirstOutput first, int n>
struct PowerPairsOf {
    static_assert(n >= 1);
    PreciseChannelsOf<Clock, m, rms_first_of_power<first>, 2 * n, Square> rms; // u_0, i_0, u_1, i_1, ...
    PreciseWindowOf<precise_detail::FollowingClock<Clock>, m, first, Plain> products[n];
};

namespace precise_detail {

// N = sqrt(S^2 - P^2), as sqrt((S - |P|)(S + |P|)), which keeps the digits
// that S^2 - P^2 loses when |P| is close to S; 0 where rounding (or the
// windows' first outputs) leaves |P| above S. NaN stays NaN.
inline double non_active(double P, double S)
{
    const double p = P < 0.0 ? -P : P;
    const double d = S - p;
    return d < 0.0 ? 0.0 : std::sqrt(d * (S + p));
}

// PF = P/S, clamped to [-1, 1], and 0 when S is 0. NaN stays NaN.
inline double power_factor(double P, double S)
{
    if (S == 0.0) return 0.0;
    const double r = P / S;
    return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
}

inline void write_power(double *out, double P, double S)
{
    out[PairOutputs::P] = P;
    out[PairOutputs::S] = S;
    out[PairOutputs::N] = non_active(P, S);
    out[PairOutputs::PF] = power_factor(P, S);
}

} // namespace precise_detail

// One call of a power block: samples[2k] = u_k and samples[2k + 1] = i_k, as
// read before any output was written; `input` what the clock follows (the
// frequency input, or u_0 itself). outputs[6k .. 6k + 5] = P, S, N, PF, U, I
// of pair k, then with n > 1 the totals P, S, N, PF.
template <class Clock, int m, FirstOutput first, int n>
[[gnu::always_inline]] inline void power_step(PowerPairsOf<Clock, m, first, n> &b, const Clock &clock, double time,
                                              const double *samples, double input, double *outputs)
{
    precise_detail::ClockAnswers answers;
    // U_k and I_k first go to outputs[2k] and outputs[2k + 1] (no array of
    // them on the stack, which would take a stack protector), then, pair by
    // pair from the last, to their places: each pair's are read before
    // anything is written over them, and no pair's places lie on the
    // earlier pairs' first ones.
    precise_detail::lead_and_following(b.rms, clock, answers, time, samples, input, outputs);
    const precise_detail::FollowingClock<Clock> following{clock, answers};
#pragma GCC unroll 64
    for (int k = n - 1; k >= 0; --k) {
        const double U = outputs[2 * k], I = outputs[2 * k + 1], S = U * I;
        const double P = precise_step(b.products[k], following, time, samples[2 * k] * samples[2 * k + 1], 0.0);
        double *out = outputs + PairOutputs::count * k;
        out[PairOutputs::U] = U;
        out[PairOutputs::I] = I;
        precise_detail::write_power(out, P, S);
    }
    double P_total = 0.0, S_total = 0.0;
#pragma GCC unroll 64
    for (int k = 0; k < n; ++k) {
        P_total = P_total + outputs[PairOutputs::count * k + PairOutputs::P];
        S_total = S_total + outputs[PairOutputs::count * k + PairOutputs::S];
    }
    if constexpr (n > 1) precise_detail::write_power(outputs + PairOutputs::count * n, P_total, S_total);
}

} // namespace cycle_rms
