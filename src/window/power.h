// Power over a precise block's windows, for n pairs of channels (u_k, i_k):
// per pair the RMS values U and I, as the RMS block computes them, and the
// active power P, the mean of u*i (the trapezoid of u*i between calls, the
// Plain integrand of the product as sample); from those the apparent power
// S = U*I, the non-active power N = sqrt(S^2 - P^2) and the power factor
// PF = P/S. With n > 1, the totals P = sum P_k, S = sum S_k (the
// arithmetic apparent power), and N and PF from them.
//
// All 3n quantities are integrated over one window, on u_0's clock: its
// Value holds them side by side (PowerOf, lane by lane each the RMS's u^2
// or the mean's u*i), so that every quantity comes from the same windows'
// own sums, every rule of the step (retries, the same-time rule, new runs,
// ignored times) holds for all at once, and the ring, the boundaries and
// the retry's copy are a window's, not a quantity's: a call inside the open
// window is the clock's answer and 3n pieces added.
#pragma once

#include "shared_clock.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace cycle_rms {

// The outputs of a pair, in the order a block writes them.
struct PairOutputs {
    static constexpr int P = 0, S = 1, N = 2, PF = 3, U = 4, I = 5, count = 6;
};
constexpr int power_totals = 4; // P, S, N, PF of all pairs, when there are several

// The integrand of n pairs: lanes 0 .. 2n - 1 are u_0^2, i_0^2, u_1^2, ...
// (Square's, lane by lane: U and I are the RMS block's), lanes 2n .. 3n - 1
// the products u_k*i_k (Plain's, of the product as sample). A first value
// (`value`, `given`) is P's: U and I show 0 before their first whole window,
// so that S, N and PF show 0 too. The running first output runs in all of
// them: P, U and I of the run so far, and S, N and PF from those.
template <int n>
struct PowerOf {
    static constexpr int lanes = 3 * n;
    using Value = Lanes<lanes>;
    static constexpr bool rms(int k) { return k < 2 * n; }
    // samples[2k] = u_k, samples[2k + 1] = i_k. Square's of (u*u) and
    // Plain's of the product u*i, two lanes an operation: (u_k, i_k)
    // squared, then (u_k, u_k+1) times (i_k, i_k+1), and with n odd
    // (u_k, i_k) times (i_k, u_k), whose second lane is the padding.
    [[gnu::always_inline]] static Value of(const double *samples)
    {
        using Pair = typename Value::Pair;
        return Value::pairwise([&](int j) -> Pair {
            if (j < n) {
                const Pair x = {samples[2 * j], samples[2 * j + 1]};
                return x * x;
            }
            const int k = 2 * (j - n); // lanes 2n + k and 2n + k + 1
            if (k + 1 < n) return Pair{samples[2 * k] * samples[2 * k + 1], samples[2 * k + 2] * samples[2 * k + 3]};
            return Pair{samples[2 * k], samples[2 * k + 1]} * Pair{samples[2 * k + 1], samples[2 * k]};
        });
    }
    // Square's piece and Plain's are both the trapezoid: all lanes at once,
    // or a pair of them (Value::Pair, as the usual call takes them).
    template <class Q>
    [[gnu::always_inline]] static Q piece(double a, Q qa, double b, Q qb)
    {
        return precise_detail::trapezoid(a, qa, b, qb);
    }
    [[gnu::always_inline]] static Value value(const Value &integral, double a, double b)
    {
        return Value::each([&](int k) {
            return rms(k) ? Square::value(integral[k], a, b) : Plain::value(integral[k], a, b);
        });
    }
    [[gnu::always_inline]] static Value instant(const Value &q)
    {
        return Value::each([&](int k) { return rms(k) ? Square::instant(q[k]) : Plain::instant(q[k]); });
    }
    [[gnu::always_inline]] static Value first(double v)
    {
        return Value::each([&](int k) { return rms(k) ? 0.0 : Plain::first(v); });
    }
};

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
    PreciseWindowOf<Clock, m, first, PowerOf<n>> window; // its clock state is the block's
    PowerShown<n> shown;
    static_assert(laid_out_as_outputs<n>, "the shown values are a copy of the outputs");
};

// The run-time choices of a power block built for any_refresh or a given
// first value (an FMU's parameters), as set_refresh and set_first_value
// (step.h) set them for a window.
template <class Clock, FirstOutput first, int n>
inline void set_refresh(PowerPairsOf<Clock, any_refresh, first, n> &b, int m)
{
    set_refresh(b.window, m);
}
template <class Clock, int m, int n>
inline void set_first_value(PowerPairsOf<Clock, m, FirstOutput{FirstOutput::given}, n> &b, double v)
{
    set_first_value(b.window, v);
}

namespace precise_detail {

// The rounding floor of S - |P|, in units of S. In exact arithmetic the
// windows' |P| is at most S: every integral is a sum of the lines' values
// with the same positive weights (each step's length, the trapezoid's
// halves, the split at a boundary), so Cauchy-Schwarz bounds the sum of
// u*i by the roots of the sums of u^2 and i^2. What the doubles add to
// S - |P|, with r = 2^-53 the unit roundoff, to first order in r and
// relative to S:
//   - a value of u^2, i^2 or u*i: 1 r; its piece, the sum of two values
//     halved (exact) times the step: 2 r; the compensated sum of the
//     pieces: 2 r (and k r^2 for k pieces); the division by the window's
//     length: 1 r. So 6 r on U^2, I^2 and P, each relative to S at most
//     (the sum of P's |pieces| is at most S, by Cauchy-Schwarz again);
//   - U and I: half of their squares' 6 r, and 1 r for the square root:
//     4 r each; S = U*I: 4 + 4 + 1 = 9 r;
//   - S - |P|: 9 r + 6 r, and 1 r for the subtraction: 16 r;
//   - a step split at a boundary reads the lines there (square_at, 4 r on
//     the values of at most the two pieces that touch it): under 8 r more.
// So |S - |P|| below 24 r S is rounding, whatever the signals; the floor is
// 32 r S = 2^-48 S, the margin covering the second-order terms. With
// several pairs, each of the totals' n - 1 additions adds 1 r of S to P
// and to S: 32 r + 2 (n - 1) r.
constexpr double non_active_floor = 0x1p-48;
template <int n>
constexpr double non_active_floor_of_totals = non_active_floor + 2.0 * (n - 1) * 0x1p-53;

// N = sqrt(S^2 - P^2), as sqrt((S - |P|)(S + |P|)), which keeps the digits
// that S^2 - P^2 loses when |P| is close to S; 0 where S - |P| is within
// the rounding floor (floor * S, above), which also takes |P| left above S
// by rounding or by the windows' first outputs. So N below
// sqrt(2 floor) S, about 8.4e-8 S for a pair, shows as 0: a DC or in-phase
// pair shows N = 0, not the root of a few ulps. An infinite S keeps its
// infinite N; NaN stays NaN.
inline double non_active(double P, double S, double floor = non_active_floor)
{
    const double p = P < 0.0 ? -P : P;
    const double d = S - p;
    if (d <= floor * S && S <= std::numeric_limits<double>::max()) return 0.0;
    return std::sqrt(d * (S + p));
}

// PF = P/S, clamped to [-1, 1], and 0 when S is 0. NaN stays NaN.
inline double power_factor(double P, double S)
{
    if (S == 0.0) return 0.0;
    const double r = P / S;
    return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
}

} // namespace precise_detail

// The usual call of a power block alone (see power_step), for a block that
// shows no running value: true when it was one, and the outputs written as
// shown before, which such a call leaves; else it changed nothing.
template <class Clock, int m, FirstOutput first, int n>
[[gnu::always_inline]] inline bool power_usual_step(PowerPairsOf<Clock, m, first, n> &b, const Clock &clock, double time,
                                                    const double *samples, double input, double *outputs)
{
    static_assert(first.kind != FirstOutput::running, "a running value changes every call");
    if (!precise_detail::usual_step(b.window, clock, time, samples, input)) return false;
    precise_detail::copy_bytes<sizeof b.shown>(outputs, &b.shown);
    return true;
}

// One call of a power block: samples[2k] = u_k and samples[2k + 1] = i_k, as
// read before any output was written; `input` what the clock follows (the
// frequency input, or u_0 itself). outputs[6k .. 6k + 5] = P, S, N, PF, U, I
// of pair k, then with n > 1 the totals P, S, N, PF.
template <class Clock, int m, FirstOutput first, int n>
[[gnu::always_inline]] inline void power_step(PowerPairsOf<Clock, m, first, n> &b, const Clock &clock, double time,
                                              const double *samples, double input, double *outputs)
{
    auto &w = b.window;
    typename PowerOf<n>::Value shows;
    if constexpr (first.kind != FirstOutput::running) {
        // The usual call: inside the open window. Else the window's
        // unusual call (precise_step's two parts, so that the usual one is
        // inlined once).
        if (power_usual_step(b, clock, time, samples, input, outputs)) [[likely]]
            return;
        shows = precise_detail::unusual_call(w, clock, time, PowerOf<n>::of(samples), clock.reading(input));
    } else {
        shows = precise_step(w, clock, time, samples, input);
    }
    // Every other call: the outputs written only at the end, as a copy of
    // what shows.
    // Whether any pair shows other bits than at the last call (bits: -0.0
    // and 0.0 give PFs of different signs, and a NaN is never equal).
    std::uint64_t changed = 0;
#pragma GCC unroll 64
    for (int k = n - 1; k >= 0; --k) {
        const double U = shows[2 * k], I = shows[2 * k + 1], P = shows[2 * n + k];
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
            total[PairOutputs::N] =
                precise_detail::non_active(P_total, S_total, precise_detail::non_active_floor_of_totals<n>);
            total[PairOutputs::PF] = precise_detail::power_factor(P_total, S_total);
        }
    } else {
        static_cast<void>(changed);
    }
    precise_detail::copy_bytes<sizeof b.shown>(outputs, &b.shown);
}

} // namespace cycle_rms
