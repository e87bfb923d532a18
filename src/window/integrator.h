// The integrator's pieces, what every precise window shares whatever its
// clock: the line of u^2 between two calls and its trapezoid, a window's
// RMS, the compensated sum of a window's pieces, and what a step that
// reaches boundaries closes (Closing).
#pragma once

#include "double_rounding.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace cycle_rms {

namespace precise_detail {

// Window indices and phase counts stay below 2^50 in magnitude, far inside
// the 2^53 where consecutive whole numbers are still doubles: n + 1 is exact,
// and one correction step below always finds the window.
constexpr double index_limit = 0x1p50;

// The whole part of x, 0 <= x < 2^51. No library call: rounding to a whole
// number by adding and taking away 1.5 * 2^52, then stepping down if that
// rounded up.
inline double whole_part(double x)
{
    double m = (x + 0x1.8p52) - 0x1.8p52;
    if (m > x) m = m - 1.0;
    return m;
}

// Largest m with m * T <= time (the product as the boundary test computes
// it), for |time| < index_limit * T.
inline double window_index(double time, double T)
{
    const double q = time / T;
    double m = (q + 0x1.8p52) - 0x1.8p52; // q rounded to a whole number
    if (m > q) m = m - 1.0;               // floor of q
    // The division rounds: m may be one off the window the products say.
    if ((m + 1.0) * T <= time) m = m + 1.0;
    else if (m * T > time) m = m - 1.0;
    return m;
}

} // namespace precise_detail

// K integrands of one window side by side (power: a pair's u^2, i^2 and
// u*i), each lane rounded as the one integrand alone would be: + - * of two
// Lanes, or of a double and Lanes, lane by lane. A double is every lane's
// value (0.0 sets all). Zero-filled is all 0. Kept as pairs of lanes, each
// pair one vector of two doubles (one SSE2 or NEON register, whose
// operations round each lane as the double operation does), so that one
// instruction does two lanes; with K odd the last pair's second lane is
// padding, 0 or what the operations make of it, and never shown.
template <int K>
struct Lanes {
    // (Aligned as a double, not as the vector: a state in memory that a
    // host or an FMU allocates, which 32-bit Windows aligns to 8 bytes only,
    // is read and written by unaligned vector moves.)
    typedef double Pair __attribute__((vector_size(16), aligned(8)));
    static constexpr int pairs = (K + 1) / 2;
    Pair p[pairs];
    Lanes() = default;
    [[gnu::always_inline]] Lanes(double x) { *this = pairwise([x](int) { return Pair{x, x}; }); }
    [[gnu::always_inline]] double operator[](int k) const { return p[k / 2][k % 2]; }
    // The pairs f(0), f(1), ...: written out pair by pair, each index a
    // constant (no loop), so that the compiler keeps them in registers.
    template <class F>
    [[gnu::always_inline]] static Lanes pairwise(F f)
    {
        return [&]<int... j>(std::integer_sequence<int, j...>) {
            Lanes r;
            ((r.p[j] = f(j)), ...);
            return r;
        }(std::make_integer_sequence<int, pairs>{});
    }
    // f(0), f(1), ... for each pair's index, in turn.
    template <class F>
    [[gnu::always_inline]] static void for_each_pair(F f)
    {
        [&]<int... j>(std::integer_sequence<int, j...>) { (f(j), ...); }(std::make_integer_sequence<int, pairs>{});
    }
    // The lanes f(0) .. f(K - 1) (the padding 0).
    template <class F>
    [[gnu::always_inline]] static Lanes each(F f)
    {
        return pairwise([&](int j) { return Pair{f(2 * j), 2 * j + 1 < K ? f(2 * j + 1) : 0.0}; });
    }
    static_assert(sizeof(Pair) == 2 * sizeof(double) && alignof(Pair) == alignof(double));
    [[gnu::always_inline]] friend Lanes operator+(const Lanes &a, const Lanes &b) { return pairwise([&](int j) { return a.p[j] + b.p[j]; }); }
    [[gnu::always_inline]] friend Lanes operator-(const Lanes &a, const Lanes &b) { return pairwise([&](int j) { return a.p[j] - b.p[j]; }); }
    [[gnu::always_inline]] friend Lanes operator*(const Lanes &a, const Lanes &b) { return pairwise([&](int j) { return a.p[j] * b.p[j]; }); }
    [[gnu::always_inline]] friend Lanes operator*(double a, const Lanes &b) { return pairwise([&](int j) { return Pair{a, a} * b.p[j]; }); }
    [[gnu::always_inline]] friend Lanes operator*(const Lanes &a, double b) { return pairwise([&](int j) { return a.p[j] * Pair{b, b}; }); }
};

namespace precise_detail {

// u^2 on the straight line from (t1, q1) to (t2, q2), at t1 <= x <= t2,
// measured from the nearer end so that it is exact at both ends and never
// negative. (Q: a double, or Lanes of them.)
template <class Q>
inline Q square_at(double x, double t1, Q q1, double t2, Q q2)
{
    const double span = t2 - t1, ahead = x - t1, back = t2 - x;
    return ahead <= back ? q1 + (q2 - q1) * (ahead / span) : q2 + (q1 - q2) * (back / span);
}

// (Q: a double, Lanes of them, or a pair of lanes. The half is written as
// Q{} + 0.5, a constant: for a pair of lanes one vector, rather than 0.5
// spread into one every call.)
template <class Q>
inline Q trapezoid(double a, Q qa, double b, Q qb)
{
    const Q half = Q{} + 0.5;
    return (b - a) * ((qa + qb) * half);
}

inline double rms(double integral, double a, double b) { return std::sqrt(integral / (b - a)); }

} // namespace precise_detail

// The integrands: what a precise window integrates over a step, and what a
// window shows of its integral. Every one keeps one value per call (`of`
// the sample), takes it as a straight line between two calls, read off that
// line at the boundaries a step reaches (square_at, exact at both ends), and
// integrates it piece by piece:
//  - piece     the integral over [a, b] of what the line of values says
//  - value     what a window [a, b] with that integral shows
//  - instant   what the running output shows with no time elapsed
//  - first     what a first value v shows before the first whole window
// and Value, what a window keeps of one call and shows (a double; power's
// several integrands side by side, power.h).
// The RMS's u^2 (Square), the mean's u (Plain: for power, u*i as the
// sample), the rectified mean's |u| (Absolute).
struct Square {
    using Value = double; // what a window keeps of it, and shows
    [[gnu::always_inline]] static double of(double u) { return u * u; }
    [[gnu::always_inline]] static double piece(double a, double qa, double b, double qb) { return precise_detail::trapezoid(a, qa, b, qb); }
    [[gnu::always_inline]] static double value(double integral, double a, double b) { return precise_detail::rms(integral, a, b); }
    [[gnu::always_inline]] static double instant(double q) { return std::sqrt(q); }
    [[gnu::always_inline]] static double first(double v) { return v; }
};
struct Plain {
    using Value = double;
    [[gnu::always_inline]] static double of(double u) { return u; }
    [[gnu::always_inline]] static double piece(double a, double qa, double b, double qb) { return precise_detail::trapezoid(a, qa, b, qb); }
    [[gnu::always_inline]] static double value(double integral, double a, double b) { return integral / (b - a); }
    [[gnu::always_inline]] static double instant(double q) { return q; }
    [[gnu::always_inline]] static double first(double v) { return v; }
};
// |u| of the straight line of u: where the line crosses zero (qa and qb of
// opposite signs), at a + (b - a)|qa|/(|qa| + |qb|), the two triangles on
// either side sum to (b - a)(qa^2 + qb^2) / (2(|qa| + |qb|)), and
// |qa| + |qb| = |qa - qb|; elsewhere the trapezoid of |u|, whose
// |qa| + |qb| is |qa + qb|. Exact for u linear between calls. (A product
// that underflows to 0 takes the trapezoid, off by far less than the
// smaller value's own part. Absolute values by comparison: 32-bit x86
// compilers may take one on the x87 stack.)
struct Absolute {
    using Value = double;
    [[gnu::always_inline]] static double of(double u) { return u; }
    [[gnu::always_inline]] static double magnitude(double q) { return q < 0.0 ? -q : q; }
    [[gnu::always_inline]] static double piece(double a, double qa, double b, double qb)
    {
        if (qa * qb < 0.0) {
            const double d = magnitude(qa - qb); // (ratios: no square overflows)
            return (b - a) * ((qa * (qa / d) + qb * (qb / d)) * 0.5);
        }
        return (b - a) * (magnitude(qa + qb) * 0.5);
    }
    [[gnu::always_inline]] static double value(double integral, double a, double b) { return integral / (b - a); }
    [[gnu::always_inline]] static double instant(double q) { return magnitude(q); }
    [[gnu::always_inline]] static double first(double v) { return v; }
};

namespace precise_detail {

// What a step that reaches at least one boundary closes, as its clock finds
// it. The boundaries the step reaches are B_0 = open_end, B_1, ...,
// B_{closed-1} = last_end; the clock's boundary(closing, k) gives B_k from
// the parts of `line` it fills.
struct Closing {
    double open_start; // the open window [open_start, open_end] closes
    double open_end;   // B_0
    double last_start; // with more_windows: the last whole window is [last_start, last_end]
    double last_end;   // the last boundary at or before the step's end (open_end without more_windows)
    bool more_windows; // the step also covers whole windows after the open one
    double closed;     // windows closed: the open one and the whole ones after it
    // Where B_k lies, each clock filling the parts it needs (and the others with 0).
    struct Line {
        double first; // fixed windows: B_0's number n (B_0 = nT); a frequency input: the phase left to B_0
        double from;  // a frequency input: the step's start; tracked crossings: B_0
        double rate;  // a frequency input: the phase's slope over the step
        double until; // a frequency input: the step's end, which no boundary passes
    } line;
};

// Bytes copied, a whole state copied or zero-filled: a state by
// assignment, or where it is larger than 64-bit ARM compilers copy inline
// (power's of several pairs, the sync filter's, the outputs of many
// pairs), as pieces of at
// most 128 bytes each, so that no call to memcpy or memset is made (the
// block calls nothing). The same bytes either way.
constexpr std::size_t inline_copy_limit = 128;
template <std::size_t size, class F>
[[gnu::always_inline]] inline void in_pieces(F f) // f(offset, length) for each piece
{
    constexpr std::size_t pieces = (size + inline_copy_limit - 1) / inline_copy_limit;
    [&]<std::size_t... k>(std::index_sequence<k...>) {
        (f(k * inline_copy_limit, k + 1 < pieces ? inline_copy_limit : size - k * inline_copy_limit), ...);
    }(std::make_index_sequence<pieces>{});
}
template <std::size_t size>
[[gnu::always_inline]] inline void copy_bytes(void *to, const void *from)
{
    in_pieces<size>([&](std::size_t at, std::size_t length) {
        __builtin_memcpy(static_cast<char *>(to) + at, static_cast<const char *>(from) + at, length);
    });
}
template <class S>
[[gnu::always_inline]] inline void copy_whole(S &to, const S &from)
{
    if constexpr (sizeof(S) <= inline_copy_limit) to = from;
    else copy_bytes<sizeof(S)>(&to, &from);
}
template <class S>
[[gnu::always_inline]] inline void clear_whole(S &s)
{
    if constexpr (sizeof(S) <= inline_copy_limit)
        s = {};
    else
        in_pieces<sizeof(S)>(
            [&](std::size_t at, std::size_t length) { __builtin_memset(reinterpret_cast<char *>(&s) + at, 0, length); });
}

// Adds a step's piece to the open window's integral. A window of a million
// nearly equal pieces would otherwise lose about a million half-ulps, all
// the same way. The rounding error of each addition, piece - (sum - integral),
// is summed apart and added back when the window closes (Dekker's fast
// two-sum: exact when the running sum is at least the piece, which can fail
// only for a window's first addition, and close to it even then).
template <class S, class Q>
inline void accumulate(S &s, Q piece)
{
    auto sum = s.integral + piece; // (not const: a const Lanes would stay in memory)
    s.lost = s.lost + (piece - (sum - s.integral));
    s.integral = sum;
}

// A compensated sum's value: the sum and what rounding dropped from it. Once
// the sum is no longer finite (an infinite or NaN sample, or an overflow)
// the errors mean nothing and the sum says it all. Lane by lane for Lanes.
inline double compensated(double sum, double lost) { return std::isfinite(sum) ? sum + lost : sum; }
template <int K>
inline Lanes<K> compensated(const Lanes<K> &sum, const Lanes<K> &lost)
{
    return Lanes<K>::each([&](int k) { return compensated(sum[k], lost[k]); });
}

// The open window's integral.
template <class S>
inline auto integral_of(const S &s)
{
    return compensated(s.integral, s.lost);
}

} // namespace precise_detail

} // namespace cycle_rms
