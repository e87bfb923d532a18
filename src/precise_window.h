// The precise window arithmetic: the RMS of each window from the integral of
// the squared input over time, for every kind of precise block. What all of
// them share lives here once: the integrator (PreciseWindowOf, precise_step).
// What differs is its clock, the policy that says where the window
// boundaries lie:
//  - FixedWindows: at n*T, T fixed by the build (or, in the FMU, a parameter);
//  - InputFrequency: where the phase of a frequency input reaches a whole
//    number;
//  - TrackedCrossings: at the rising zero crossings of the signal itself.
//
// Between two calls the square of the input is taken as a straight line
// from the earlier call's squared sample to the later one's, so a step from
// t1 to t2 adds (t2 - t1) * (q1 + q2) / 2 (the trapezoid rule on u^2). A
// step that reaches a boundary is split there, with u^2 read off that line.
// A window's RMS is sqrt(integral / (b - a)), a and b its boundaries as
// doubles. Time comes from the calls' times alone.
//
// The output changes only on the first call at or after a boundary, and
// holds the RMS of the last complete window in between.
//
// Rules for the calls a host can make, the same for every clock:
//  - The first call of a run records its sample and outputs 0.0. A run that
//    starts inside a window does not show that incomplete window.
//  - A step over whole windows gives each the RMS of its part of the line;
//    the output shows the last. Constant work, however long the step.
//  - A call at the same time as the last one replaces its sample (and its
//    frequency input) for what follows; a zero-length step adds nothing.
//  - A call before the last one, but not before the one before that, is a
//    retried step: the last call is undone and this one takes its place.
//  - Anything earlier starts a new run from the freshly loaded state.
//  - A NaN or infinite time, or one beyond the clock's limit (2^50 windows
//    from zero for fixed windows), changes nothing: the call outputs the
//    held value.
//
// Every operation is a double operation rounded to double (no x87, no fused
// multiply-add, round to nearest): the same bits on every target, whatever
// options the build passes (double_rounding.h). No call allocates, or calls
// anything but the square root instruction.
#pragma once

#include "double_rounding.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

// What a step that reaches at least one boundary closes, as its clock finds
// it: the open window [open_start, b]; and when the step covers further
// whole windows (`many`), the last of them, [a, e]. e (b when not `many`)
// is the last boundary at or before the step's end. `count` is the number
// of windows closed (the open one and the whole ones after it), `last` the
// index of the last of them where the clock numbers its windows. The
// boundaries the step reaches are B_0 = b, B_1, ..., B_{count-1} = e; the
// clock's boundary(closing, k) gives B_k from `origin`, `base`, `rate` and
// `cap`, which each clock fills as it needs them.
struct Closing {
    double open_start, b, a, e;
    bool many;
    double count, last;
    double origin = 0.0, base = 0.0, rate = 0.0, cap = 0.0;
};

} // namespace precise_detail

// Boundaries at n*T: the window [(n-1)T, nT) closes on the first call at or
// after nT (the test n*T <= time, with n*T a product, as the sampled method
// tests it). A clock's interface, which every clock below has:
//   State     its part of a channel's state; zero-filled means no run yet
//   Advance   what a step inside the open window changes in it
//   reading   the per-call input the clock follows, made valid
//   limit     times at or beyond +-limit are ignored
//   start     the first call of a run; true when it lies on a boundary
//   within    for a step t1 < t2: true when it reaches no boundary (false
//             for a zero-filled state), filling `Advance`
//   take      stores `Advance` after a step within the open window
//   moving    where the fields that `take` and `replace` write begin: they
//             lie last in State, so that a retry's copy of them is one block
//   close     for a step that reaches a boundary: the windows it closes,
//             and the state moved on to the step's end
//   replace   a call at the last call's time: its reading replaces the last
//   boundary  B_k of a closing step, for blocks refreshed more than once a
//             window (whose clocks' windows are the sub-windows)
//   refreshed the output now shows the whole window [a, e]
struct FixedWindows {
    double T;
    struct State {
        double next; // n: the open window is [(n-1)T, nT)
    };
    static constexpr std::size_t moving = sizeof(State); // none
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
        return {(first - 1.0) * T, first * T, (last - 1.0) * T, last * T, last > first, last - first + 1.0, last,
                first};
    }
    // B_k is boundary first + k: (first + k) * T, a whole number times T.
    double boundary(const precise_detail::Closing &w, double k) const { return (w.origin + k) * T; }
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

// Boundaries where the phase of a frequency input reaches a whole number.
// The first call of a run is at phase 0, a boundary. Over each step the
// phase advances by the trapezoid of the frequency, (t2 - t1)(f1 + f2)/2,
// and within the step it is taken as linear: the boundary lies where that
// line reaches the whole number (exact for a constant f). The phase is kept
// as what is left of it to the next boundary, in (0, 1], so that it keeps
// its precision however long the run: no drift.
//
// A frequency the input cannot mean is taken as the nearest one the block
// measures: below f_min, 0, negative or NaN as f_min; above f_max or +inf
// as f_max. So the phase always advances, no window stays open longer than
// 1/f_min (or 1/f_min after the last call), nothing divides by zero, and
// the held RMS stays until a window closes. `shown` is the frequency of the
// last closed window, 1 / its length: what the block outputs beside the RMS.
// Times are ignored from 2^49/f_max on, so that a step advances the phase by
// less than 2^50 and every window is many ulps of time long.
//
// Refreshed m times a window (`parts` m), the clock's windows are the
// sub-windows, where the phase reaches k/m: the phase is kept in units of
// 1/m, the frequency taken times m (exact for m = 1, and for every power of
// two), so that boundaries still lie where a whole number is reached, with
// no drift. Each refresh shows the last m sub-windows, a whole cycle, and
// `shown` is then 1 / the length of those m (the limit is 2^49/(m f_max)).
struct InputFrequency {
    double f_min, f_max;
    double parts = 1.0; // sub-windows a window: the block's refreshes a window
    struct State {
        double start; // the open window's start boundary
        double shown; // 1 / length of the last whole window shown; 0 before the first
        double ahead; // phase left to the next boundary, in (0, 1]; 0: no run yet
        double f;     // the last call's frequency, as taken, times `parts`
    };
    static constexpr std::size_t moving = offsetof(State, ahead);
    struct Advance {
        double phase; // the step's phase advance
        double f;
    };

    double reading(double f) const { return (f > f_min ? (f < f_max ? f : f_max) : f_min) * parts; }
    double limit() const { return precise_detail::index_limit * 0.5 / (f_max * parts); }
    static bool start(State &c, double time, double f)
    {
        c = {.start = time, .shown = 0.0, .ahead = 1.0, .f = f};
        return true;
    }
    static bool within(const State &c, double t1, double t2, double f, Advance &a)
    {
        a = {(t2 - t1) * ((c.f + f) * 0.5), f};
        return a.phase < c.ahead;
    }
    static void take(State &c, const Advance &a)
    {
        c.ahead = c.ahead - a.phase;
        c.f = a.f;
    }
    static precise_detail::Closing close(State &c, double t1, double t2, double f, const Advance &a)
    {
        const double rate = (c.f + f) * 0.5;      // the phase's slope over the step
        const double past = a.phase - c.ahead;    // phase past the first boundary, >= 0
        const double more = precise_detail::whole_part(past); // boundaries after the first
        // The times the phase line reaches c.ahead + k, not past t2.
        precise_detail::Closing w{c.start, 0.0, 0.0, 0.0, more > 0.0, more + 1.0, 0.0, c.ahead, t1, rate, t2};
        w.b = boundary(w, 0.0);
        if (w.many) {
            w.a = boundary(w, more - 1.0);
            w.e = boundary(w, more);
        } else {
            w.e = w.b;
        }
        c.ahead = 1.0 - (past - more);
        c.f = f;
        c.start = w.e;
        return w;
    }
    // B_k: where the phase line reaches the k-th whole number after the first.
    static double boundary(const precise_detail::Closing &w, double k)
    {
        const double t = w.base + (w.origin + k) / w.rate;
        return t < w.cap ? t : w.cap;
    }
    static void refreshed(State &c, double a, double e) { c.shown = 1.0 / (e - a); }
    static void replace(State &c, double f) { c.f = f; }
};

// Boundaries at the rising zero crossings of a reference signal (channel 0
// of the block, given to every channel's clock as its reading):
//  - A rising crossing is a step from a negative reference to one not
//    negative. Its time is where the parabola through the last three calls'
//    references (the two of the step and the one before) reaches zero inside
//    the step: a straight line between two calls is off by up to 0.02 % in
//    the frequency of a sine with a 20 % fifth harmonic at 100 us, the
//    parabola by about 0.0004 %. (The straight line of the step when there
//    is no call before it, or rounding puts the parabola's root outside.)
//  - Hysteresis: a crossing counts only when the reference has been below
//    -10 % of its peak since the last crossing, the peak being the larger of
//    the last window's largest |reference| and the open window's so far. So
//    harmonics and noise near zero make no windows.
//  - Range: a crossing sooner than 1/f_max after the open window's start is
//    not a boundary, nor one sooner than half the last measured window (one
//    from a crossing to a crossing); the reference then stays armed for the
//    next one.
//  - Lost signal (an interruption, DC, a standstill): a window that no
//    crossing closed within 1/f_min closes there, and so on every 1/f_min
//    (constant work however long the step: a crossing first, then a grid
//    of 1/f_min). Such a window shows its RMS and 0.0 as its frequency; so
//    does one that began at such a time-out. `shown` is the frequency of the
//    last closed window, 1 / its length when crossings began and ended it.
//  - The first call of a run is not a boundary: its first window is not
//    shown. A NaN reference arms, crosses and peaks nothing.
// Times are ignored from 2^49/f_max on, as for InputFrequency.
//
// Refreshed twice a window (`parts` 2), the clock's windows are half
// cycles, from each zero crossing to the next of the other direction, and
// each refresh shows the last two: the whole cycle from the crossing of the
// same direction one cycle before. The rules above hold for the falling
// crossings mirrored, as rising crossings of -reference:
//  - A falling crossing is a step from a positive reference to one not
//    positive; the parabola finds its time.
//  - It counts only when the reference has been above +10 % of the peak
//    since the last crossing (the rising one).
//  - Crossings alternate: after a rising one the block waits for a falling
//    one and the other way round; the run's first boundary is a falling
//    crossing when its first reference is not negative, else a rising one.
//  - Range: a crossing sooner than 1/(2 f_max) after the open half's start
//    is not a boundary, nor one sooner than half the last measured half
//    that ended on a crossing of the same direction (so that a signal with
//    an offset, whose halves differ, keeps its crossings).
//  - Lost signal: a half that no crossing closed within 1/(2 f_min) closes
//    there, and so on every 1/(2 f_min); the block goes on waiting for a
//    crossing of the same direction.
//  - `shown` is 1 / the length of the whole window a refresh shows when
//    crossings began and ended both its halves, and 0.0 otherwise (a window
//    with a time-out in it); 0.0 before the first.
struct TrackedCrossings {
    double f_min, f_max;
    double parts = 1.0;                   // windows a cycle: 1, or 2 (half cycles)
    double longest = 1.0 / f_min / parts; // windows no crossing closes
    double shortest = 1.0 / f_max / parts;
    static constexpr double hysteresis = 0.1;
    struct State {
        double deadline;  // open window's start + `longest`: it closes there at the latest; 0: no run yet
        double start;     // the open window's start
        double measured;  // length of the last window from a crossing to a crossing; 0: none
        double shown;     // frequency of the last closed window; 0.0 before the first
        // Refreshed twice a window:
        double sign;          // -1: the block waits for a falling crossing, the rising one of -reference
        double measured_next; // last half from a crossing to a crossing of the other direction; 0: none
        // From here on what a call inside the window changes (`moving`; the
        // two flags before `armed` share its word and go with it, unchanged):
        unsigned char measured_run; // halves from a crossing to a crossing up to the last boundary, at most 2
        unsigned char crossed;      // the open window began at a crossing
        unsigned char armed;        // below -10 % of the peak since the last crossing
        // (In this order, no two fields that every call stores lie side by
        // side, where the compiler would pair their stores at a cost.)
        double t0;        // the call before the last one
        double peak;      // largest |reference| in the open window so far
        double r0;        // the reference of the call before the last one
        double level;     // -10 % of the larger of the last window's peak and `peak`: what arms
        double r1;        // the last call's reference
    };
    static constexpr std::size_t moving = offsetof(State, measured_run);
    struct Advance {
        double t1, r2;
        double crossing; // the crossing's time, when `cross`
        unsigned char armed;
        bool cross;
    };

    static double reading(double r) { return r; }
    double limit() const { return precise_detail::index_limit * 0.5 / f_max; }
    bool start(State &c, double time, double r) const
    {
        const double size = r > -r ? r : (-r > 0.0 ? -r : 0.0);
        const double sign = parts > 1.0 && !(r < 0.0) ? -1.0 : 1.0;
        c = {.deadline = time + longest, .start = time, .measured = 0.0, .shown = 0.0, .sign = sign,
             .measured_next = 0.0, .measured_run = 0, .crossed = 0, .armed = 0, .t0 = time, .peak = size, .r0 = r,
             .level = -hysteresis * size, .r1 = r};
        return false;
    }
    // The references as the crossing waited for sees them: a falling one is
    // the rising crossing of -reference (an exact negation).
    double facing(const State &c) const { return parts > 1.0 ? c.sign : 1.0; }

    // The time in [t1, t2] where the reference rises through zero, r1 < 0 <= r2.
    static double crossing_time(double t0, double r0, double t1, double r1, double t2, double r2)
    {
        const double t = parabola_root(t0, r0, t1, r1, t2, r2);
        return t < t1 ? t1 : (t > t2 ? t2 : t);
    }
    static double parabola_root(double t0, double r0, double t1, double r1, double t2, double r2)
    {
        const double h = t2 - t1;
        const double linear = t1 + h * (-r1 / (r2 - r1));
        if (!(t0 < t1)) return linear;
        // p(t1 + x) = r1 + s12 x + c x (x - h) = c x^2 + b x + r1.
        const double s12 = (r2 - r1) / h, s01 = (r1 - r0) / (t1 - t0);
        const double c = (s12 - s01) / (t2 - t0), b = s12 - c * h;
        double d = b * b - 4.0 * c * r1;
        if (!(d >= 0.0)) return linear;
        const double root = std::sqrt(d);
        const double q = -0.5 * (b >= 0.0 ? b + root : b - root);
        // The roots are q / c and r1 / q; the one in [0, h].
        const double x1 = c != 0.0 ? q / c : -1.0, x2 = q != 0.0 ? r1 / q : -1.0;
        if (x1 >= 0.0 && x1 <= h) return t1 + x1;
        if (x2 >= 0.0 && x2 <= h) return t1 + x2;
        return linear;
    }

    bool within(const State &c, double t1, double t2, double r2, Advance &a) const
    {
        a.t1 = t1;
        a.r2 = r2;
        a.cross = false;
        a.armed = c.armed;
        const double s = facing(c), r1 = c.r1 * s, q2 = r2 * s;
        // Armed, only a crossing can change anything here (a reference that
        // does not cross stays armed); not armed, only the arming level.
        if (!c.armed) [[likely]] {
            if (q2 < c.level) a.armed = 1;
        } else if (q2 >= 0.0 && r1 < 0.0) {
            const double t = crossing_time(c.t0, c.r0 * s, t1, r1, t2, q2);
            const double gap = c.crossed && c.measured * 0.5 > shortest ? c.measured * 0.5 : shortest;
            if (t - c.start >= gap && t < c.deadline) {
                a.cross = true;
                a.crossing = t;
                return false;
            }
        }
        return t2 < c.deadline;
    }
    // A larger |r| than the open window's peak raises it, and the level that
    // arms with it (never above the last window's). NaN raises nothing.
    static void peak_at(State &c, double r)
    {
        const double size = __builtin_fabs(r); // a mask of the sign bit, no x87
        if (size > c.peak) {
            c.peak = size;
            const double level = -hysteresis * size;
            c.level = level < c.level ? level : c.level;
        }
    }
    static void take(State &c, const Advance &a)
    {
        c.t0 = a.t1;
        c.r0 = c.r1;
        c.r1 = a.r2;
        c.armed = a.armed;
        peak_at(c, a.r2);
    }
    precise_detail::Closing close(State &c, double t1, double t2, double, const Advance &a) const
    {
        // The first boundary: the crossing, or the time-out. Then time-outs
        // on a grid of `longest` up to t2: b + k * longest <= t2 (products).
        const double b = a.cross ? a.crossing : c.deadline;
        double k = precise_detail::whole_part((t2 - b) * (f_min * parts));
        if (b + (k + 1.0) * longest <= t2) k = k + 1.0;
        else if (k > 0.0 && b + k * longest > t2) k = k - 1.0;
        precise_detail::Closing w{c.start, b, b + (k - 1.0) * longest, b + k * longest, k > 0.0, k + 1.0, 0.0, 0.0, b};
        if (!w.many) w.e = b;
        const bool measured = k == 0.0 && a.cross && c.crossed;
        if (parts > 1.0) {
            // The refresh sets `shown` (refreshed); the next crossing is of the other direction.
            if (a.cross) {
                c.measured = c.measured_next;
                c.measured_next = measured ? b - c.start : 0.0;
                c.sign = -c.sign;
            }
            c.measured_run = measured ? (c.measured_run > 0 ? 2 : 1) : 0;
        } else {
            c.shown = measured ? 1.0 / (b - c.start) : 0.0;
            if (a.cross) c.measured = measured ? b - c.start : 0.0;
        }
        c.crossed = k == 0.0 && a.cross;
        c.armed = a.cross ? 0 : a.armed;
        peak_at(c, a.r2); // the closed window's peak, its last call's reference too
        c.level = -hysteresis * c.peak;
        c.peak = a.r2 > -a.r2 ? a.r2 : (-a.r2 > 0.0 ? -a.r2 : 0.0);
        c.start = w.e;
        c.deadline = w.e + longest;
        c.t0 = t1;
        c.r0 = c.r1;
        c.r1 = a.r2;
        return w;
    }
    // B_k: the time-outs after the first boundary.
    double boundary(const precise_detail::Closing &w, double k) const { return w.base + k * longest; }
    // Refreshed twice a window: the window [a, e] shown, measured when both
    // its halves ran from a crossing to a crossing.
    void refreshed(State &c, double a, double e) const
    {
        if (parts > 1.0) c.shown = c.measured_run >= 2 ? 1.0 / (e - a) : 0.0;
    }
    void replace(State &c, double r) const
    {
        c.r1 = r;
        peak_at(c, r);
        if (r * facing(c) < c.level) c.armed = 1;
    }
};

// Refreshes a window chosen at run time (an FMU's parameter, which cannot
// pick a template): PreciseWindowOf<Clock, any_refresh, first> has room for
// max_refresh sub-windows and is refreshed set_refresh's m times a window.
constexpr int any_refresh = 0;
constexpr int max_refresh = 1024;

// How many sub-windows a window has: m, or for any_refresh the one set, 1 to
// max_refresh (0, a zero-filled object's, is 1; anything else outside is
// taken as the nearer end, so that no slot lies outside the ring).
template <int m>
struct Refresh {
    static_assert(m >= 1 && m <= max_refresh);
    static constexpr int parts() { return m; }
};
template <>
struct Refresh<any_refresh> {
    int m;
    int parts() const { return m < 1 ? 1 : (m > max_refresh ? max_refresh : m); }
};

// The m sub-window integrals of a block that refreshes m times a window
// (m > 1, or any_refresh): the last m closed sub-windows and where each
// began, oldest at `slot` of the State; and what the last call that closed
// sub-windows overwrote, at the same places, so that a retried step can put
// it back. Nothing for m = 1.
template <int m>
struct SubWindows {
    static constexpr int slots = m == any_refresh ? max_refresh : m;
    static_assert(slots > 1 && slots <= max_refresh);
    struct Marks {
        double closed; // sub-windows closed in this run, the incomplete first one too
        double need;   // closed sub-windows before the output shows a whole window
        int slot;      // where the open sub-window's integral goes when it closes
    };
    double integral[slots];
    double start[slots];
    double overwritten[slots];
    double overwritten_start[slots];
};
template <>
struct SubWindows<1> {
    struct Marks {};
};

// What the output shows before the first complete window closes (for a
// block refreshed m times a window: before m whole sub-windows have closed):
//  - zero: 0.0;
//  - value: a fixed value, finite and not negative (a fresh block shows it
//    too, before its first call);
//  - running: the RMS of the run so far, sqrt(integral / elapsed time),
//    updated on every call; the first call, with no time elapsed, shows
//    |u| (as sqrt(u^2)). The integral is that of whole steps, not split at
//    boundaries, summed like a window's.
//  - given: like value, with the value set at run time (set_first_value;
//    a zero-filled object shows 0).
struct FirstOutput {
    enum Kind { zero, value, running, given };
    Kind kind = zero;
    double shown = 0.0; // for `value`
};

template <FirstOutput::Kind kind>
struct RunSoFar {
    struct Marks {};
};
template <>
struct RunSoFar<FirstOutput::running> {
    struct Marks {
        double integral, lost; // of u^2 since the run's first call
        double start;          // the time of that call
        unsigned char pending; // no complete window yet: show the running RMS
    };
};

// The value a `given` block shows first, kept apart from the run's state.
template <FirstOutput::Kind kind>
struct FirstValue {};
template <>
struct FirstValue<FirstOutput::given> {
    double value;
};

// One channel of a precise block with clock C, refreshed m times a window
// (m sub-windows of the clock's windows; 1: once a window; any_refresh: as
// set), showing `first` before its first complete window. Zero-filled is the
// state of a freshly loaded block (no run yet). The run-time choices
// (`refresh`, `first_value`) are the owner's and outlast every run.
template <class Clock, int m = 1, FirstOutput first = FirstOutput{}>
struct PreciseWindowOf {
    struct State {
        typename Clock::State clock;
        double time;     // time of the last call taken
        double square;   // its sample squared
        double integral; // of u^2 over the open window, up to `time`: the running sum
        double lost;     // and the sum of what rounding dropped from its additions
        double held;     // RMS of the last complete window: the output
        // Flags as bytes, 0 or not 0: an FMU state restored from outside may
        // hold any byte here, and each must mean something (a bool may not).
        unsigned char started; // a run has had its first call
        unsigned char whole;   // the open window is integrated from its start boundary
        // The last call was one inside the open window (or a same-time call
        // after one): `before` differs from this state only in what such
        // calls write, the block from the clock's `moving` fields to `held`
        // (and the running RMS's sums).
        unsigned char usual;
        [[no_unique_address]] typename SubWindows<m>::Marks marks;
        [[no_unique_address]] typename RunSoFar<first.kind>::Marks run;
    };
    State now;    // after the last call taken
    State before; // before it: what a retried step goes back to
    [[no_unique_address]] SubWindows<m> sub;
    [[no_unique_address]] Refresh<m> refresh;
    [[no_unique_address]] FirstValue<first.kind> first_value;
};

// Sets the refreshes a window of a block built for any_refresh, 1 to
// max_refresh (outside, the nearer end), and starts it afresh: the owner
// calls it before a run's first call. The clock must be built for the same
// m (FixedWindows{sub_period(f, m)}, InputFrequency{..., m}).
template <class Clock, FirstOutput first>
inline void set_refresh(PreciseWindowOf<Clock, any_refresh, first> &w, int m)
{
    w.now = {};
    w.before = {};
    w.refresh.m = m < 1 ? 1 : (m > max_refresh ? max_refresh : m);
}

// Sets the value a `given` block shows before its first complete window
// (finite, not negative: the owner checks). A block with no run yet shows it
// at once; a run shows it from its first call.
template <class Clock, int m>
inline void set_first_value(PreciseWindowOf<Clock, m, FirstOutput{FirstOutput::given}> &w, double v)
{
    w.first_value.value = v;
}

// The fixed-window block, as the simuser libraries and the FMU use it.
using PreciseWindow = PreciseWindowOf<FixedWindows>;

namespace precise_detail {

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

// Sub-window slot k + i of a ring of m, 0 <= k < m, 0 <= i <= m.
inline int slot_after(int k, int i, int m)
{
    const int j = k + i;
    return j >= m ? j - m : j;
}

// A refreshed block's closing step: stores the integrals of the sub-windows
// it closes (only the last m, computed from the line of u^2 but the first),
// and where each began, keeping what they overwrite; once m whole
// sub-windows are closed, shows the RMS of the last m: sqrt(sum / (e - a)),
// a the start of the oldest, e the step's last boundary. O(m) at most.
template <class Clock, class W>
inline bool close_sub_windows(W &w, const Clock &clock, const Closing &c, double first_integral, double t1,
                              double q1, double t2, double q2)
{
    const int m = w.refresh.parts();
    auto &s = w.now;
    auto &sub = w.sub;
    // The sub-window that ends on the step's boundary k >= 1, into `slot`.
    const auto inside = [&](double k, int slot) {
        const double a = clock.boundary(c, k - 1.0), b = clock.boundary(c, k);
        sub.integral[slot] = trapezoid(a, square_at(a, t1, q1, t2, q2), b, square_at(b, t1, q1, t2, q2));
        sub.start[slot] = a;
    };
    // (A slot or a count from a state restored from outside may be anything:
    // no index leaves the ring, no conversion overflows.)
    const int start = s.marks.slot >= 0 && s.marks.slot < m ? s.marks.slot : 0;
    if (c.count < m) {
        const int n = c.count >= 1.0 ? static_cast<int>(c.count) : 1;
        for (int i = 0; i < n; ++i) {
            const int j = slot_after(start, i, m);
            sub.overwritten[j] = sub.integral[j];
            sub.overwritten_start[j] = sub.start[j];
        }
        sub.integral[start] = first_integral;
        sub.start[start] = c.open_start;
        for (int i = 1; i < n; ++i) inside(static_cast<double>(i), slot_after(start, i, m));
        s.marks.slot = slot_after(start, n, m);
    } else {
        // Every slot is replaced: the last m sub-windows, the oldest at slot 0.
        for (int i = 0; i < m; ++i) {
            sub.overwritten[i] = sub.integral[i];
            sub.overwritten_start[i] = sub.start[i];
        }
        for (int i = 0; i < m; ++i) {
            const double k = (c.count - m) + i; // the boundary it ends on
            if (k == 0.0) {
                sub.integral[i] = first_integral; // the open one, when the step closes exactly m
                sub.start[i] = c.open_start;
            } else {
                inside(k, i);
            }
        }
        s.marks.slot = 0;
    }
    s.marks.closed = s.marks.closed + c.count;
    if (s.marks.closed >= s.marks.need) {
        double sum = 0.0;
        for (int i = 0; i < m; ++i) sum = sum + sub.integral[slot_after(s.marks.slot, i, m)];
        const double a = sub.start[s.marks.slot];
        s.held = rms(sum, a, c.e);
        clock.refreshed(s.clock, a, c.e);
        return true;
    }
    return false;
}

// A retried step of a refreshed block: puts back the sub-window integrals
// the rejected call overwrote (`rejected` its state, w.before the state
// before it). O(m) at most; nothing when it closed none.
template <class W, class S>
inline void undo_sub_windows(W &w, const S &rejected)
{
    const int m = w.refresh.parts();
    const double count = rejected.marks.closed - w.before.marks.closed;
    const int slot = w.before.marks.slot >= 0 && w.before.marks.slot < m ? w.before.marks.slot : 0;
    const int n = count >= m ? m : (count > 0.0 ? static_cast<int>(count) : 0), start = count >= m ? 0 : slot;
    for (int i = 0; i < n; ++i) {
        const int j = slot_after(start, i, m);
        w.sub.integral[j] = w.sub.overwritten[j];
        w.sub.start[j] = w.sub.overwritten_start[j];
    }
}

// A call at `time` after the last one (time > s.time), in a started run,
// that reaches at least one boundary: closes every window up to the last
// boundary at or before `time`. True when the output now shows a complete
// window.
template <class Clock, int m, FirstOutput first>
inline bool close_windows(PreciseWindowOf<Clock, m, first> &pw, const Clock &clock, double time, double square,
                          double reading, const typename Clock::Advance &advance)
{
    auto &s = pw.now;
    const Closing w = clock.close(s.clock, s.time, time, reading, advance);
    const double qb = square_at(w.b, s.time, s.square, time, square);
    accumulate(s, trapezoid(s.time, s.square, w.b, qb));
    double end = w.b, q_end = qb;
    bool complete = false;
    if constexpr (m == 1) {
        complete = s.whole || w.many;
        if (s.whole) s.held = rms(integral_of(s), w.open_start, w.b);
        if (w.many) {
            // Whole windows inside this step: the last one is what the output shows.
            end = w.e;
            q_end = square_at(end, s.time, s.square, time, square);
            const double qa = square_at(w.a, s.time, s.square, time, square);
            s.held = rms(trapezoid(w.a, qa, end, q_end), w.a, end);
        }
        if (complete) clock.refreshed(s.clock, w.many ? w.a : w.open_start, end);
    } else {
        complete = close_sub_windows(pw, clock, w, integral_of(s), s.time, s.square, time, square);
        if (w.many) {
            end = w.e;
            q_end = square_at(end, s.time, s.square, time, square);
        }
    }
    s.integral = time == end ? 0.0 : trapezoid(end, q_end, time, square);
    s.lost = 0.0;
    s.whole = 1;
    return complete;
}

// The running RMS's integral: a whole step's piece, while it shows.
template <FirstOutput first, class S>
inline void add_to_run(S &s, double piece)
{
    if constexpr (first.kind == FirstOutput::running) {
        if (s.run.pending) {
            const double sum = s.run.integral + piece;
            s.run.lost = s.run.lost + (piece - (sum - s.run.integral));
            s.run.integral = sum;
        }
    }
}

// What a call outputs: the held RMS, or what shows before it (FirstOutput).
template <class Clock, int m, FirstOutput first>
inline double shown(const PreciseWindowOf<Clock, m, first> &w)
{
    const auto &s = w.now;
    if constexpr (first.kind == FirstOutput::value) {
        return s.started ? s.held : first.shown;
    } else if constexpr (first.kind == FirstOutput::given) {
        return s.started ? s.held : w.first_value.value;
    } else if constexpr (first.kind == FirstOutput::running) {
        if (!s.run.pending) return s.held;
        if (!(s.time > s.run.start)) return std::sqrt(s.square);
        const double sum = std::isfinite(s.run.integral) ? s.run.integral + s.run.lost : s.run.integral;
        return rms(sum, s.run.start, s.time);
    } else {
        return s.held;
    }
}

// Everything but the usual call inside the open window. (Inlined whatever
// the compiler estimates, as precise_step is: the block's code calls
// nothing, and on 32-bit x86 a call would return its double on the x87
// stack.)
template <class Clock, int m, FirstOutput first>
[[gnu::always_inline]] inline double unusual_call(PreciseWindowOf<Clock, m, first> &w, const Clock &clock, double time, double square,
                           double reading)
{
    auto &s = w.now;
    // NaN, infinite or beyond the windows. (Two comparisons rather than an
    // absolute value, which 32-bit x86 compilers do on the x87 stack.)
    const double limit = clock.limit();
    if (!(time < limit && time > -limit)) return shown(w);
    if (s.started && !(time > s.time)) {
        if (time < s.time) {
            if (!(w.before.started && time >= w.before.time)) {
                s.started = 0; // earlier than a retry: a new run
            } else {
                // A retried step: undo the rejected call.
                if constexpr (m != 1) undo_sub_windows(w, s);
                s = w.before;
            }
        }
        if (s.started && time == s.time) {
            s.square = square; // the same time: this sample replaces the last one
            clock.replace(s.clock, reading);
            return shown(w);
        }
    }
    if (!s.started) {
        // A fresh state: the sub-windows' ring is not read before this run
        // has filled it, and the run-time choices stay.
        // (Filled in place, field by field: a State built apart would need
        // a stack frame, which every call would then set up.)
        w.before = {};
        s = {};
        const unsigned char whole = clock.start(s.clock, time, reading);
        s.time = time;
        s.square = square;
        if constexpr (first.kind == FirstOutput::value) s.held = first.shown;
        if constexpr (first.kind == FirstOutput::given) s.held = w.first_value.value;
        s.started = 1;
        s.whole = whole;
        if constexpr (m != 1) {
            const double parts = w.refresh.parts();
            s.marks = {0.0, whole ? parts : parts + 1.0, 0};
        }
        if constexpr (first.kind == FirstOutput::running) s.run = {0.0, 0.0, time, 1};
        return shown(w);
    }
    w.before = s;
    s.usual = 0;
    add_to_run<first>(s, trapezoid(s.time, s.square, time, square));
    typename Clock::Advance advance;
    if (clock.within(s.clock, s.time, time, reading, advance)) {
        accumulate(s, trapezoid(s.time, s.square, time, square));
        clock.take(s.clock, advance);
    } else if (close_windows(w, clock, time, square, reading, advance)) {
        if constexpr (first.kind == FirstOutput::running) s.run.pending = 0;
    }
    s.time = time;
    s.square = square;
    return shown(w);
}

} // namespace precise_detail

// One call of one channel: `sample` is the input as read before any output
// was written, `input` what the clock follows (the frequency input; unused
// by fixed windows). Returns the RMS output.
template <class Clock, int m, FirstOutput first>
[[gnu::always_inline]] inline double precise_step(PreciseWindowOf<Clock, m, first> &w, const Clock &clock, double time, double sample, double input)
{
    const double square = sample * sample;
    const double reading = clock.reading(input);
    auto &s = w.now;
    // The usual call: later than the last one and inside the open window.
    // (A block with no run yet never gets here: see the clocks' `within`.)
    typename Clock::Advance advance;
    if (time > s.time && clock.within(s.clock, s.time, time, reading, advance)) [[likely]] {
        // What a retry goes back to: after another such call only the block
        // of fields it changed, else everything (never the sub-windows,
        // which no such call changes).
        if (s.usual) [[likely]] {
            using S = typename PreciseWindowOf<Clock, m, first>::State;
            constexpr std::size_t from = offsetof(S, clock) + Clock::moving, to = offsetof(S, held);
            static_assert(Clock::moving <= sizeof(typename Clock::State) && offsetof(S, time) == sizeof(typename Clock::State));
            __builtin_memcpy(reinterpret_cast<char *>(&w.before) + from, reinterpret_cast<const char *>(&s) + from, to - from);
            if constexpr (first.kind == FirstOutput::running) w.before.run = s.run;
        } else {
            w.before = s;
            s.usual = 1;
        }
        const double piece = precise_detail::trapezoid(s.time, s.square, time, square);
        precise_detail::accumulate(s, piece);
        precise_detail::add_to_run<first>(s, piece);
        clock.take(s.clock, advance);
        s.time = time;
        s.square = square;
        if constexpr (first.kind == FirstOutput::zero) return s.held; // started: held is what shows
        return precise_detail::shown(w);
    }
    return precise_detail::unusual_call(w, clock, time, square, reading);
}

// The fixed-window block with window T; the step the host passes is not used.
inline double step(PreciseWindow &w, double T, double time, double /*time_step*/, double sample)
{
    return precise_step(w, FixedWindows{T}, time, sample, 0.0);
}

} // namespace cycle_rms
