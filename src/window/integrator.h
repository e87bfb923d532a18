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

// A copy of a trivially copyable object, and its zero-fill, as copies of
// constant pieces of at most 128 bytes, which every compiler writes out in
// line: a large state (the sync filter's) copied whole would be a call to
// memcpy or memset on 64-bit ARM, and simuser calls nothing. (No loop,
// which a compiler could make one call again.)
template <std::size_t n, std::size_t k>
[[gnu::always_inline]] inline void copy_piece(char *to, const char *from)
{
    constexpr std::size_t at = k * 128, size = n - at < 128 ? n - at : 128;
    __builtin_memcpy(to + at, from + at, size);
}
template <std::size_t n, std::size_t... k>
[[gnu::always_inline]] inline void copy_pieces(char *to, const char *from, std::index_sequence<k...>)
{
    (copy_piece<n, k>(to, from), ...);
}
// n bytes from `from` to `to`.
template <std::size_t n>
[[gnu::always_inline]] inline void copy_bytes_in_line(void *to, const void *from)
{
    copy_pieces<n>(static_cast<char *>(to), static_cast<const char *>(from),
                   std::make_index_sequence<(n + 127) / 128>{});
}
template <class T>
[[gnu::always_inline]] inline void copy_in_line(T &to, const T &from)
{
    copy_bytes_in_line<sizeof(T)>(&to, &from);
}
template <std::size_t n, std::size_t k>
[[gnu::always_inline]] inline void zero_piece(char *to)
{
    constexpr std::size_t at = k * 128, size = n - at < 128 ? n - at : 128;
    __builtin_memset(to + at, 0, size);
}
template <std::size_t n, std::size_t... k>
[[gnu::always_inline]] inline void zero_pieces(char *to, std::index_sequence<k...>)
{
    (zero_piece<n, k>(to), ...);
}
template <class T>
[[gnu::always_inline]] inline void zero_in_line(T &to)
{
    zero_pieces<sizeof(T)>(reinterpret_cast<char *>(&to), std::make_index_sequence<(sizeof(T) + 127) / 128>{});
}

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

// u^2 on the straight line from (t1, q1) to (t2, q2), at t1 <= x <= t2,
// measured from the nearer end so that it is exact at both ends and never
// negative.
inline double square_at(double x, double t1, double q1, double t2, double q2)
{
    const double span = t2 - t1, ahead = x - t1, back = t2 - x;
    return ahead <= back ? q1 + (q2 - q1) * (ahead / span) : q2 + (q1 - q2) * (back / span);
}

inline double trapezoid(double a, double qa, double b, double qb) { return (b - a) * ((qa + qb) * 0.5); }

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
// The RMS's u^2 (Square), the mean's u (Plain: for power, u*i as the
// sample), the rectified mean's |u| (Absolute).
struct Square {
    [[gnu::always_inline]] static double of(double u) { return u * u; }
    [[gnu::always_inline]] static double piece(double a, double qa, double b, double qb) { return precise_detail::trapezoid(a, qa, b, qb); }
    [[gnu::always_inline]] static double value(double integral, double a, double b) { return precise_detail::rms(integral, a, b); }
    [[gnu::always_inline]] static double instant(double q) { return std::sqrt(q); }
};
struct Plain {
    [[gnu::always_inline]] static double of(double u) { return u; }
    [[gnu::always_inline]] static double piece(double a, double qa, double b, double qb) { return precise_detail::trapezoid(a, qa, b, qb); }
    [[gnu::always_inline]] static double value(double integral, double a, double b) { return integral / (b - a); }
    [[gnu::always_inline]] static double instant(double q) { return q; }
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

// Adds a step's piece to the open window's integral. A window of a million
// nearly equal pieces would otherwise lose about a million half-ulps, all
// the same way. The rounding error of each addition, piece - (sum - integral),
// is summed apart and added back when the window closes (Dekker's fast
// two-sum: exact when the running sum is at least the piece, which can fail
// only for a window's first addition, and close to it even then).
template <class S>
inline void accumulate(S &s, double piece)
{
    const double sum = s.integral + piece;
    s.lost = s.lost + (piece - (sum - s.integral));
    s.integral = sum;
}

// The open window's integral. Once the sum is no longer finite (an infinite
// or NaN sample, or an overflow) the errors mean nothing and the sum says it all.
template <class S>
inline double integral_of(const S &s)
{
    return std::isfinite(s.integral) ? s.integral + s.lost : s.integral;
}

} // namespace precise_detail

} // namespace cycle_rms
