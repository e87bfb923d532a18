// Fixed windows: boundaries at n*T, T fixed by the build (or, in the FMU, a
// parameter). The window [(n-1)T, nT) closes on the first call at or after
// nT (the test n*T <= time, with n*T a product, as the sampled method tests
// it). And sub_period: the T of a block refreshed m times a window.
#pragma once

#include "clock.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace cycle_rms {

struct FixedWindows {
    double T;
    struct State {
        double next; // n: the open window is [(n-1)T, nT)
    };
    static constexpr std::size_t usual_writes_from = sizeof(State); // a usual call writes none
    static constexpr std::array<std::size_t, 0> usual_writes{};
    struct Advance {};

    static double reading(double) { return 0.0; }
    double limit() const { return precise_detail::index_limit * T; }
    bool start(State &c, double time, double) const
    {
        const double m = precise_detail::window_index(time, T);
        c.next = m + 1.0;
        return m * T == time;
    }
    bool within(const State &c, double, double t2, double, Advance &) const { return c.next * T > t2; }
    static void take(State &, const Advance &) {}
    precise_detail::Closing close(State &c, double, double t2, double, const Advance &) const
    {
        const double first = c.next; // the boundary the open window ends on
        const double last = precise_detail::window_index(t2, T);
        c.next = last + 1.0;
        return {.open_start = (first - 1.0) * T,
                .open_end = first * T,
                .last_start = (last - 1.0) * T,
                .last_end = last * T,
                .more_windows = last > first,
                .closed = last - first + 1.0,
                .line = {.first = first, .from = 0.0, .rate = 0.0, .until = 0.0}};
    }
    // B_k is boundary number first + k: (first + k) * T, a whole number times T.
    double boundary(const precise_detail::Closing &w, double k) const { return (w.line.first + k) * T; }
    static void refreshed(State &, double, double) {}
    static void replace(State &, double) {}
};

// The window of a fixed-window block refreshed m times a window at a line
// frequency f: S, the double nearest to 1 / (m f), for f > 0 and m from 1 to
// 1024 (outside that, the nearer end). m * f is computed exactly as the sum
// of two doubles (Dekker's product, no fused multiply-add), and of the
// double 1 / (m * f) and its two neighbours the one whose product with that
// exact m * f is nearest to 1 is taken: the residuals are computed within
// about 2^-104 while neighbours' residuals differ by at least 2^-53, so the
// result is the correctly rounded 1 / (m f) unless 1 / (m f) lies within
// about 2^-104 (relative) of the midpoint between two doubles. It is the
// built blocks' S (a correctly rounded division of whole numbers) for every
// f that is a double written exactly by its decimals (whole numbers, 59.5,
// 0.25...); for a decimal f that no double writes exactly, the f given here
// is already rounded, and S may differ from the build's by an ulp.
// Only + - * / on doubles: the same bits on every target.
namespace precise_detail {
inline void exact_product(double a, double b, double &p, double &e)
{
    constexpr double split = 134217729.0; // 2^27 + 1: Veltkamp's split into 26-bit halves
    const double ca = split * a, ah = ca - (ca - a), al = a - ah;
    const double cb = split * b, bh = cb - (cb - b), bl = b - bh;
    p = a * b;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}
} // namespace precise_detail
inline double sub_period(double f, int m)
{
    const double parts = m < 1 ? 1.0 : (m > 1024 ? 1024.0 : static_cast<double>(m));
    double x, xe;
    precise_detail::exact_product(parts, f, x, xe); // m f = x + xe exactly
    const double q = 1.0 / x;
    if (xe == 0.0 || !(q > 0x1p-1000 && q < 0x1p1000)) return q; // exact product: q is correctly rounded
    const auto residual = [&](double c) {                         // |1 - c (x + xe)|
        double p, e;
        precise_detail::exact_product(c, x, p, e);
        const double r = ((1.0 - p) - e) - c * xe;
        return r < 0.0 ? -r : r;
    };
    const std::uint64_t n = std::bit_cast<std::uint64_t>(q);
    const double down = std::bit_cast<double>(n - 1), up = std::bit_cast<double>(n + 1);
    double best = q, least = residual(q);
    if (const double r = residual(down); r < least) best = down, least = r;
    if (const double r = residual(up); r < least) best = up;
    return best;
}

static_assert(WindowClock<FixedWindows>);

} // namespace cycle_rms
