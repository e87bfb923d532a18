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

#include <bit>
#include <cstddef>
#include <cstdint>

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

// What a block last showed, and what it computed from it: S, N and PF are
// functions of P, U and I alone, so they are computed again only when one
// of those changes (at a window's close, or every call while a running
// first output shows), and a call inside the open window writes them as
// they were. Zero-filled is consistent: P = U = I = 0 shows S = N = PF = 0.
// (No part of a retry's undo: the outputs are a function of the windows'.)
// Laid out as the outputs, which are a copy of it.
struct PairShown {
    double P, S, N, PF, U, I; // P, U and I as the windows show them
};
template <int n>
struct PowerShown {
    PairShown pair[n];
    double total[power_totals]; // P, S, N, PF of all pairs
};
template <>
struct PowerShown<1> {
    PairShown pair[1];
};
template <int n>
constexpr bool laid_out_as_outputs =
    sizeof(PowerShown<n>) == sizeof(double) * (PairOutputs::count * n + (n > 1 ? power_totals : 0)) &&
    offsetof(PairShown, P) == sizeof(double) * PairOutputs::P && offsetof(PairShown, S) == sizeof(double) * PairOutputs::S &&
    offsetof(PairShown, N) == sizeof(double) * PairOutputs::N && offsetof(PairShown, PF) == sizeof(double) * PairOutputs::PF &&
    offsetof(PairShown, U) == sizeof(double) * PairOutputs::U && offsetof(PairShown, I) == sizeof(double) * PairOutputs::I;

template <WindowClock Clock, int m, FirstOutput first, int n>
struct PowerPairsOf {
    static_assert(n >= 1);
    PreciseChannelsOf<Clock, m, rms_first_of_power<first>, 2 * n, Square> rms; // u_0, i_0, u_1, i_1, ...
    PreciseWindowOf<precise_detail::FollowingClock<Clock>, m, first, Plain> products[n];
    PowerShown<n> shown;
    static_assert(laid_out_as_outputs<n>, "the shown values are a copy of the outputs");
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
    if constexpr (first.kind != FirstOutput::running) {
        // The usual call: u_0's clock asked once for all 3n windows (which
        // take the same turns, so that each is inside its open window with
        // u_0's), each window's piece added, and the outputs as shown
        // before, which such a call leaves (no running value shows).
        auto &lead = b.rms.lead;
        typename Clock::Advance advance;
        if (time > lead.now.time && clock.within(lead.now.clock, lead.now.time, time, clock.reading(input), advance))
            [[likely]] {
            answers.within = true;
            const precise_detail::LeadClock<Clock> leading{clock, answers};
            const precise_detail::FollowingClock<Clock> following{clock, answers};
            precise_detail::usual_call(lead, leading, time, samples[0] * samples[0], advance);
#pragma GCC unroll 64
            for (int c = 1; c < 2 * n; ++c)
                precise_detail::usual_call(b.rms.others[c - 1], following, time, samples[c] * samples[c], {});
#pragma GCC unroll 64
            for (int k = 0; k < n; ++k)
                precise_detail::usual_call(b.products[k], following, time, samples[2 * k] * samples[2 * k + 1], {});
            __builtin_memcpy(outputs, &b.shown, sizeof b.shown);
            return;
        }
    }
    // Every other call: each window's step. U_k and I_k go first to
    // outputs[2k] and outputs[2k + 1] (no array of them on the stack, which
    // would take a stack protector), are read from there, and the outputs
    // are written over them only at the end, as a copy of what shows.
    precise_detail::lead_and_following(b.rms, clock, answers, time, samples, input, outputs);
    const precise_detail::FollowingClock<Clock> following{clock, answers};
    // Whether any pair shows other bits than at the last call (bits: -0.0
    // and 0.0 give PFs of different signs, and a NaN is never equal).
    std::uint64_t changed = 0;
#pragma GCC unroll 64
    for (int k = n - 1; k >= 0; --k) {
        const double U = outputs[2 * k], I = outputs[2 * k + 1];
        const double P = precise_step(b.products[k], following, time, samples[2 * k] * samples[2 * k + 1], 0.0);
        PairShown &c = b.shown.pair[k];
        const std::uint64_t differs = (std::bit_cast<std::uint64_t>(P) ^ std::bit_cast<std::uint64_t>(c.P)) |
                                      (std::bit_cast<std::uint64_t>(U) ^ std::bit_cast<std::uint64_t>(c.U)) |
                                      (std::bit_cast<std::uint64_t>(I) ^ std::bit_cast<std::uint64_t>(c.I));
        if (differs != 0) [[unlikely]] {
            const double S = U * I;
            c = {P, S, precise_detail::non_active(P, S), precise_detail::power_factor(P, S), U, I};
        }
        changed = changed | differs;
    }
    if constexpr (n > 1) {
        double *total = b.shown.total;
        if (changed != 0) [[unlikely]] {
            double P_total = 0.0, S_total = 0.0;
#pragma GCC unroll 64
            for (int k = 0; k < n; ++k) {
                P_total = P_total + b.shown.pair[k].P;
                S_total = S_total + b.shown.pair[k].S;
            }
            total[PairOutputs::P] = P_total;
            total[PairOutputs::S] = S_total;
            total[PairOutputs::N] = precise_detail::non_active(P_total, S_total);
            total[PairOutputs::PF] = precise_detail::power_factor(P_total, S_total);
        }
    } else {
        static_cast<void>(changed);
    }
    __builtin_memcpy(outputs, &b.shown, sizeof b.shown);
}

} // namespace cycle_rms
