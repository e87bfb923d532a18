// Tracked windows: boundaries at the zero crossings of the signal itself,
// found on the sync filter's output (FilteredCrossings, the default) or on
// the signal as it is (TrackedCrossings).
#pragma once

#include "clock.h"
#include "sync_filter.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace cycle_rms {

// Boundaries at the rising zero crossings of a reference signal (channel 0
// of the block, the clock's reading):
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
        // From here on what a call inside the window changes (from
        // `usual_writes_from`; the two flags before `armed` share its word
        // and go with it, unchanged):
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
    static constexpr std::size_t usual_writes_from = offsetof(State, measured_run);
    static constexpr std::array usual_writes{offsetof(State, armed), offsetof(State, t0),    offsetof(State, peak),
                                             offsetof(State, r0),    offsetof(State, level), offsetof(State, r1)};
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
        precise_detail::Closing w{.open_start = c.start,
                                  .open_end = b,
                                  .last_start = b + (k - 1.0) * longest,
                                  .last_end = b + k * longest,
                                  .more_windows = k > 0.0,
                                  .closed = k + 1.0,
                                  .line = {.first = 0.0, .from = b, .rate = 0.0, .until = 0.0}};
        if (!w.more_windows) w.last_end = b;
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
        c.start = w.last_end;
        c.deadline = w.last_end + longest;
        c.t0 = t1;
        c.r0 = c.r1;
        c.r1 = a.r2;
        return w;
    }
    // B_k: the time-outs after the first boundary.
    double boundary(const precise_detail::Closing &w, double k) const { return w.line.from + k * longest; }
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

static_assert(WindowClock<TrackedCrossings>);

// Boundaries at the rising zero crossings of channel 0 seen through the sync
// filter (sync_filter.h: a low-pass on a grid that scales with the measured
// period, the mean of the last whole cycle taken off), so that a PWM voltage
// or a noisy signal gives one window per fundamental cycle. The rules of
// TrackedCrossings (hysteresis, 1/f_max and half the last window, the
// time-out at 1/f_min, the first window not shown) apply to the filtered
// signal, with the limits widened by 1/16 (sync::range_margin). A boundary
// lies two grid cells after the crossing the grid found, never before the
// step that finds it; while the grid stays, that shift is the same for every
// crossing, so the window lengths keep it out.
//
// A step that passes a grid point is not a usual call, even when it reaches
// no boundary: `within` refuses it, and `close` then closes nothing
// (Closing::closed 0). A usual call writes only the filter's `cell`,
// `moment` and `u`.
struct FilteredCrossings {
    double f_min, f_max;
    double parts = 1.0;
    sync::Filter filter{f_min, f_max, parts};
    using State = sync::Filter::State;
    // The block keeps the call that reaches a grid point or a boundary out of
    // line (cycle_rms.cpp): its work needs registers and stack that the
    // usual call would otherwise pay for.
    static constexpr bool unusual_apart = true;
    static constexpr std::size_t usual_writes_from = offsetof(State, cell);
    static constexpr std::array usual_writes{offsetof(State, cell), offsetof(State, moment), offsetof(State, u)};
    // A call that passes grid points but reaches no boundary writes only the
    // fields from here on (the retry's second tier, step.h).
    static constexpr std::size_t grid_writes_from = offsetof(State, history);
    static constexpr std::array grid_writes{
        offsetof(State, history), offsetof(State, armed),     offsetof(State, half_armed), offsetof(State, anchor),
        offsetof(State, g),       offsetof(State, D),         offsetof(State, next),       offsetof(State, regrid),
        offsetof(State, x_last),  offsetof(State, x_before),  offsetof(State, lp),         offsetof(State, yint),
        offsetof(State, ystart),  offsetof(State, next_mean), offsetof(State, t0),         offsetof(State, r0),
        offsetof(State, t1),      offsetof(State, r1),        offsetof(State, y1),         offsetof(State, peak),
        offsetof(State, pending), offsetof(State, due),       offsetof(State, half_pending), offsetof(State, moment_last),
        offsetof(State, cell_start), offsetof(State, stop),   offsetof(State, dc_checks), offsetof(State, mean),
        offsetof(State, stage),   offsetof(State, y2)};
    struct Advance {
        double t1, t2, r2;
    };

    static double reading(double r) { return r; }
    double limit() const { return precise_detail::index_limit * 0.5 / f_max; }
    bool start(State &c, double time, double r) const
    {
        filter.start(c, time, r);
        return false;
    }
    bool within(const State &c, double t1, double t2, double r2, Advance &a) const
    {
        a.t1 = t1;
        a.t2 = t2;
        a.r2 = r2;
        return sync::Filter::within(c, t2);
    }
    static void take(State &c, const Advance &a) { sync::Filter::take(c, a.t1, a.t2, a.r2); }
    // The boundaries a step reaches, as Closing: B_0 = open_end, and of the
    // rest the last three (what refresh.h asks for with at most 2 parts):
    // B_{n-3} in line.first, B_{n-2} = last_start, B_{n-1} = last_end.
    struct Collect {
        precise_detail::Closing &w;
        [[gnu::always_inline]] void push(double b)
        {
            if (w.closed == 0.0) w.open_end = b;
            w.line.first = w.last_start;
            w.last_start = w.last_end;
            w.last_end = b;
            w.closed = w.closed + 1.0;
        }
        [[gnu::always_inline]] void operator()(const sync::Filter::Boundary &b)
        {
            if (w.closed == 0.0) w.open_start = b.a;
            push(b.b);
        }
        [[gnu::always_inline]] void line(double from, double step, double n)
        {
            if (w.closed == 0.0) w.open_start = from;
            const double first = n > 3.0 ? n - 2.0 : 1.0;
            if (first > 1.0) {
                if (w.closed == 0.0) w.open_end = from + step;
                w.closed = w.closed + (first - 1.0);
            }
            for (double k = first; k <= n; k = k + 1.0) push(from + k * step);
        }
    };
    [[gnu::always_inline]] precise_detail::Closing close(State &c, double t1, double t2, double r2, const Advance &) const
    {
        precise_detail::Closing w{};
        w.open_end = t2;
        w.last_end = t2;
        Collect collect{w};
        filter.advance(c, t1, t2, r2, collect);
        w.more_windows = w.closed > 1.0;
        w.line.from = w.open_end;
        return w;
    }
    double boundary(const precise_detail::Closing &w, double k) const
    {
        if (k == 0.0) return w.open_end;
        if (k == w.closed - 1.0) return w.last_end;
        return k == w.closed - 2.0 ? w.last_start : w.line.first;
    }
    static void refreshed(State &, double, double) {}
    static void replace(State &c, double r) { sync::Filter::replace(c, r); }
};

static_assert(WindowClock<FilteredCrossings>);

} // namespace cycle_rms
