// The sync filter of the tracked windows' crossing path (channel 0 only),
// with the crossing rules applied to its output. FilteredCrossings
// (tracked_crossings.h) is the clock made of it; every channel's integral
// still takes its raw samples.
//
// Why: a PWM voltage crosses zero at every carrier edge, and noise at fine
// steps crosses it several times per half cycle. The windows must follow the
// fundamental. So the crossings are looked for on a filtered copy of
// channel 0; every channel's RMS still integrates its raw samples.
//
// The design (proto/DESIGN.md has the reasons and the measured figures):
//  1. A grid that scales with the measured period P: cells of D = P / K
//     (K = 128). A call inside a cell adds the step's exact integral of u and
//     its first moment about the cell's start, the input taken as the
//     straight line between calls (the line the trapezoid of u^2 assumes),
//     split exactly at the cell's ends. Each grid sample is the input seen
//     through a triangle of half-width D (previous cell's moment + this
//     cell's integral - its moment): exact for a piecewise-linear input, so
//     the output depends on the signal, not on how the host steps, and
//     carriers near K times the fundamental are weakened twice (a box alone
//     let a carrier at 63.7 times through).
//  2. On the grid, a fixed low-pass: four equal one-pole sections at a
//     corner of c = 2.5 times the grid's fundamental. Because the grid
//     scales with P, the coefficient is one constant for every frequency,
//     computed at compile time: no transcendental function, ever.
//  2b. On grids of 240 Hz and more, once four whole windows in a row agree
//     with the grid: a band-pass resonator centred on the grid's fundamental (Q 3.5,
//     8 from 480 Hz), whose output is then the r the crossings are looked
//     for on. Noise spreads over every frequency, and the low-pass passes
//     it from DC to beyond its corner (a noise band of 1.2 f, the
//     fundamental at 0.74): each crossing moves by the noise at it, and a
//     window's length by two such moves. The resonator passes a band of
//     about f / (0.64 Q) with the fundamental whole, and has zero phase at
//     its centre: the crossings of a steady fundamental stay where the
//     low-pass put them. It settles with a time constant of Q / pi
//     periods, which only the faster grids have time for (see
//     `stage_q`). It takes DC off too; the mean below still follows the
//     low-pass's output, for the carrier-lock test and for when the
//     band-pass is off again (from a move of the grid on).
//  3. DC removal: the mean of the filtered signal y over the last whole
//     cycle, integrated exactly (y straight between grid points) from a
//     crossing to the next, is taken off. In steady state that is the DC
//     itself, the same every window: it does not move the crossings from
//     window to window. A mean is taken only from a window that is one
//     cycle of what the filter follows (see `close`).
//  4. The grid moves only when the measured windows leave a band around P
//     (P / 1.2 to 1.2 P). Inside the band (a +10 % frequency step, drift,
//     noise) the filter is one time-invariant filter, so its delay at the
//     fundamental does not depend on the jitter of the measurements: a
//     constant frequency gives exact window lengths.
//     A run starts on a grid for f_max / 4, whose low-pass passes the whole
//     range. If the means of whole windows move one way over a run of
//     windows, steadily and by more than 6 % of the peak, the windows follow
//     a carrier with a slower fundamental under it (a mean over one carrier
//     period is the local value of the fundamental): the grid moves to 20
//     times the window. Two agreeing windows on the new grid within five
//     closes confirm it; else the grid goes back and stays.
//     A move takes two agreeing windows, or one on the run's first grid or
//     right after a move's transient window. On a smooth line a move sets
//     the low-pass's sections to the new filter's response to the sine
//     they hold (`warm`), so that no transient is left to decay.
//
// The crossing rules are today's, applied to the filtered grid samples r:
// a rising crossing is a grid step from r < 0 to r >= 0, placed by the
// parabola through the last three grid samples; it counts only after r has
// been below -10 % of the peak (larger of the last window's and the open
// window's |r|); no boundary sooner than 1/f_max after the window's start
// nor sooner than half the last measured window; a window no crossing
// closes ends 1/f_min after its start, with frequency 0. (Both limits with
// a margin of 1/16, or a fundamental at exactly f_min or f_max would have
// windows of exactly the limit, half of them refused.)
//
// Where a boundary lies: a crossing found between grid samples s-1 and s is
// known only when the call reaches the grid point after s (the triangle
// needs the cell after it), so the boundary is placed at the crossing's
// time plus two cells: never before the call that finds it, and a constant
// shift that leaves window lengths alone while D is fixed. It falls in this
// call's step or a later one (`due`).
//
// Refreshed twice a window (`parts` 2), each window is split at the falling
// crossing of r between its rising ones (r > 0 to r <= 0, armed above +10 %
// of the peak, placed by the same parabola and two-cell shift, at least
// 1/(2 f_max) after the window's start); a window with none by half its
// time-out is split there. The grid, the low-pass, the mean and every rule
// above still go by whole cycles, rising crossing to rising crossing, so
// that with the DC taken off the halves of a sine on an offset are equal.
//
// Every operation is a double operation rounded to double; nothing
// allocates; the only library function is the square root (the parabola's).
#pragma once

#include "integrator.h"

#include <cstdint>

namespace cycle_rms::sync {

constexpr int cells = 128;           // K: grid cells a period
constexpr double corner = 2.5;      // c: the low-pass corner, times the grid's fundamental
constexpr int sections = 4;         // equal one-pole sections
constexpr double band = 1.2;        // the grid moves when a window leaves [P / band, P * band]
constexpr double carrier_ratio = 20.0;
// A carrier lock: a run of whole windows whose means move one way, by at
// least this much of the peak in all and by at least `run_steady` times the
// run's largest step (a fundamental's steady steps, not one step of noise).
constexpr double run_swing = 0.06;
constexpr double run_steady = 1.5;
constexpr unsigned char run_windows = 2;
// An escape from a carrier lock is confirmed by two agreeing windows on the
// new grid within this many closes; else (or at a time-out) the grid goes
// back and no escape is tried again in the run.
constexpr unsigned char escape_closes = 5;      // window means differing by this much of the peak: a carrier lock
// The grid an escape chose is a guess of at least the fundamental's period
// (often 1/f_min): the windows on it may be up to this much shorter before
// the grid moves. A longer grid only weakens the carrier more, and a move
// would cost one more transient window.
constexpr double escape_band = 4.0;
constexpr double hysteresis = 0.1;
// The 1/f_max rule with a margin: a fundamental at f_max has windows of
// 1/f_max give or take rounding, which the rule would otherwise refuse
// every other time.
constexpr double range_margin = 1.0625;
constexpr double transient_band = 1.5;
constexpr double start_ratio = 4.0; // the first grid's fundamental is f_max / start_ratio
constexpr double consistency = 0.02; // windows this close in length are cycles of one signal
constexpr double agreement = 0.05;   // windows this close agree on a new grid
// On the run's first grid, one window's mean is taken off at once when it
// is at least this much of the peak (an offset), so that its transient falls
// together with the first move of the grid's.
constexpr double first_offset = 0.05;
constexpr double mean_step = 0.01;   // a move of the mean by this much of the peak moves the crossings
constexpr int max_cells = 16 * cells; // grid points a call takes before it restarts the filter
constexpr double warm_fit = 1e-5; // a sine fits the sections' state to this much of its size
constexpr double delay_fraction = 0.3; // the filter's delay at its grid's fundamental is 0.26 of the period
constexpr unsigned char settling_windows = 2; // after the grid moves, windows the band and carrier tests skip
// The start's level (`check_level`): checked every `level_block` periods of
// the first grid, after one period of its transient, at most `level_checks`
// times; two levels in a row this close (of the later) are an offset.
constexpr double level_block = 2.0;
constexpr unsigned char level_checks = 3;
constexpr double level_agreement = 0.1;

namespace detail {
// exp(-x) for 0 <= x <= 1, at compile time: the Taylor series to rounding.
constexpr double exp_minus(double x)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 40; ++k) {
        term = term * (-x) / k;
        sum = sum + term;
    }
    return sum;
}
constexpr double two_pi = 6.283185307179586;
constexpr double not_a_number = __builtin_nan("");
// sin and cos of x for |x| <= 1: their series to rounding (no library call).
[[gnu::always_inline]] constexpr double sin_small(double x)
{
    double term = x, sum = x;
    for (int k = 1; k < 12; ++k) {
        term = term * (-x * x) / ((2 * k) * (2 * k + 1));
        sum = sum + term;
    }
    return sum;
}
[[gnu::always_inline]] constexpr double cos_small(double x)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 12; ++k) {
        term = term * (-x * x) / ((2 * k - 1) * (2 * k));
        sum = sum + term;
    }
    return sum;
}
// One grid step of the grid's fundamental, 2 pi / K, and its cosine and
// sine: the band-pass's centre and the step of the sine a spoiled sample
// continues.
constexpr double grid_turn = two_pi / cells;
constexpr double grid_cos = cos_small(grid_turn), grid_sin = sin_small(grid_turn);
} // namespace detail

// The one-pole section's coefficient on the grid: y += a (x - y), the pole
// at exp(-2 pi c / K), a constant of the build.
constexpr double pole_gain = 1.0 - detail::exp_minus(detail::two_pi * corner / cells);

// Stage 2b, the band-pass: one resonator centred on the grid's fundamental
// (w0 = 2 pi / K a grid step), unit gain and zero phase at the centre, zeros
// at DC and at half the grid's rate:
//   y = b (x - x[-2]) - a1 y[-1] - a2 y[-2]
// (the bilinear transform of s / Q / (s^2 + s / Q + 1) with its centre
// prewarped onto w0). Like the low-pass it is one set of constants per Q for
// every frequency, because the grid scales with the period; computed at
// compile time (the sine and cosine of w0 by their series).
struct Resonator {
    double b, a1, a2;
};
constexpr Resonator resonator(double q)
{
    const double alpha = detail::grid_sin / (2.0 * q);
    return {alpha / (1.0 + alpha), -2.0 * detail::grid_cos / (1.0 + alpha), (1.0 - alpha) / (1.0 + alpha)};
}
// Its Q by the grid's fundamental: 3.5 from 240 Hz, 8 from 480 Hz; below
// 240 Hz none. The envelope of a resonator's transient decays with a time
// constant of Q / pi periods, and the block has 3 cycles or 40 ms, whichever
// is later, to settle, from the start and from a frequency step: 40 ms is
// 0.04 f cycles, of which the first grid's windows take about three, so
// that a transient of 1e-2 of a cycle falls below 5e-5 (a factor of 200, 5.3
// time constants) when Q <= pi (0.04 f - 3) / 5.3: 3.9 at 240 Hz, 9.5 at
// 480 Hz. Below 240 Hz the bound leaves too little to narrow the noise by
// much (and below 75 Hz 3 cycles, nothing). Q stops at 8 because inside the
// grid's band (a +-20 % frequency) the fundamental can lie off the centre:
// at 1.2 times it, Q = 8 keeps 0.32 of it.
constexpr int stages = 2;
constexpr double stage_q[stages] = {3.5, 8.0};
constexpr double resonator_from = 240.0;
constexpr unsigned char stage_windows = 4; // whole windows in a row on a grid before its band-pass starts
struct Resonators {
    Resonator r[stages + 1]; // r[0]: no band-pass
    constexpr Resonators() : r{}
    {
        for (int k = 1; k <= stages; ++k) r[k] = resonator(stage_q[k - 1]);
    }
};
constexpr Resonators resonators{};
// The stage of a grid of cells of D: one more an octave up.
[[gnu::always_inline]] constexpr unsigned char stage_of(double D)
{
    static_assert(stages == 2);
    const double octaves = D * (cells * resonator_from);
    return static_cast<unsigned char>((octaves <= 1.0) + (octaves <= 0.5));
}

struct Filter {
    double f_min = 5.0, f_max = 1000.0;
    double parts = 1.0; // 2: each window split at its falling crossing
    double longest = range_margin / f_min; // a window no crossing closes ends this long after its start

    // Zero-filled: no run yet. Plain doubles and bytes: a retry restores it
    // by copying; a call inside a cell changes `cell` and `u` only.
    struct State {
        // What only a boundary (a window's close or split) writes:
        double level;   // -10 % of the last window's peak
        double start;    // open window's start (a boundary)
        double deadline; // start + 1/f_min
        double measured; // last window from a crossing to a crossing; 0: none
        double shown;    // frequency of the last closed window
        double last_mean; // for the carrier-lock test
        double measured_before;   // the last window's length when crossings began and ended it; 0: not
        double run_base, run_step; // the carrier-lock run of window means
        double escaped_from; // the grid before an escape not yet confirmed
        double half_at;      // where the open window was split
        double sub_start;    // the last sub-window's start
        unsigned char crossed, started;
        unsigned char last_whole; // for the carrier-lock test
        unsigned char mean_moved; // the mean moved at the last window's close
        unsigned char moved; // the grid has moved in this run (2: last by an escape)
        unsigned char quiet; // windows after a move of the grid that neither test judges (its transient)
        signed char run_dir; unsigned char run_len; // the carrier-lock run
        unsigned char escape_failed, escape_closes; // an escape undone; closes since an escape
        // Refreshed twice a window: the open window's split
        unsigned char half_done;  // the open window is split already, at `half_at`
        unsigned char sub_measured; // the last sub-window ran from a crossing to a crossing
        unsigned char half_cross;   // the split is a falling crossing (not a time-out)
        unsigned char stage_wait;   // whole windows in a row that the band-pass could start on (`stage_windows`)
        // From here on what a grid point writes too (`grid_writes_from`):
        unsigned char history; // grid samples seen, up to 2
        unsigned char armed;      // below -10 % of the peak since the last crossing
        unsigned char half_armed; // above +10 % of the peak since the window's start
        unsigned char dc_checks; // the start's next level check (`check_level`), + 0x80 once due; 0: none to come
        unsigned char stage;     // the band-pass on: its stage (0: off)
        // The grid
        double anchor;  // time of grid point 0
        double g;       // index of the next grid point (a whole number)
        double D;       // cell length, P / K
        double next;    // anchor + g * D: the next grid point
        double cell_start; // next - D: the open cell's start
        double stop;    // the earlier of `next` and `due`: a call before it is a usual one
        double regrid;  // a new period to move the grid to at the next grid point; 0: none; -1: the start's level check there
        double x_last, x_before; // the last two grid samples (a NaN or infinite one continues their line)
        double lp[sections];
        double mean;   // subtracted: the filtered signal's mean over the last closed window (or the start's level)
        double yint;   // integral of the filtered signal y (straight between grid points) since `ystart`
        double ystart; // the last crossing of r in the grid's time (or the last time-out's grid point)
        double next_mean; // the mean of y over the cycle that the last crossing closed, taken at its close
                          // (before the run's first crossing: the start's last level, `check_level`)
        // Grid samples of r for the parabola
        double t0, r0, t1, r1;
        double y1;     // the last grid point's y
        double y2;     // the grid point's before it (the band-pass's input two grid points back)
        double peak;     // largest |r| in the open window so far
        double pending;  // a crossing's boundary not reached yet; 0: none
        double due;      // the earliest of pending, the split and the deadline
        double half_pending; // a falling crossing's boundary not reached yet; 0: none
        // From here on what a call inside a cell writes (`cell`, `moment`,
        // `u`; `moment_last` between them, written at grid points only, so
        // that no two fields every call stores lie side by side)
        double cell;     // twice the integral of u since the last grid point
        double moment_last; // the last whole cell's moment, over D^2
        double moment;   // six times the integral of u (t - last grid point) since it
        double u;        // the last call's sample
    };

    // What the owner gets for each boundary: the window [a, b], whether it
    // ran from a crossing to a crossing (its frequency is then 1 / (b - a)).
    struct Boundary {
        double a, b;
        bool measured;
    };

    void start(State &s, double t, double u) const
    {
        precise_detail::clear_whole(s);
        // The first grid: a low-pass corner at 2.5 f_max / start_ratio, which
        // passes the whole range (a fundamental at f_max at a quarter of its
        // amplitude) and already weakens carriers near f_max.
        const double f0 = f_max / start_ratio > f_min ? f_max / start_ratio : f_min;
        s.D = 1.0 / f0 / cells;
        s.anchor = t;
        s.g = 1.0;
        s.next = t + s.D;
        s.cell_start = s.next - s.D;
        // The low-pass and the mean start from 0: a first sample may be a
        // PWM's extreme, and would otherwise hide the first crossings.
        s.ystart = t;
        s.t1 = t;
        s.start = t;
        s.sub_start = t;
        s.deadline = t + longest;
        s.dc_checks = 1;
        set_due(s);
        s.u = u;
        s.started = 1;
    }

    // Whether a state restored from outside (an FMU state) keeps every
    // call's work bounded: its times inside +-limit (the clock's, where a
    // time-out still moves a boundary on) and a grid of cells longer than 0.
    // (Any other value only gives other windows.)
    static bool possible(const State &s, double limit)
    {
        const auto inside = [&](double t) { return t >= -limit && t <= limit; };
        return inside(s.start) && inside(s.deadline) && inside(s.due) && inside(s.pending) && inside(s.half_pending) &&
               inside(s.next) && inside(s.anchor) && s.D > 0.0 && s.D <= limit;
    }

    // A call at the last call's time: its sample replaces the last one.
    static void replace(State &s, double u) { s.u = u; }

    // The usual call: no grid point and no boundary reached.
    static bool within(const State &s, double t2) { return t2 < s.stop; }
    // The piece of the straight line from (ta, ua) to (tb, ub) inside the
    // open cell, which began at c: its integral and first moment, exactly,
    // the integral twice over and the moment six times (the grid point
    // scales them: two multiplications less a call).
    // (fresh: the cell just began, and the piece is all it holds.)
    template <bool fresh = false>
    [[gnu::always_inline]] static void piece(State &s, double c, double ta, double ua, double tb, double ub)
    {
        const double h = tb - ta, xa = ta - c, xb = tb - c;
        const double integral = h * (ua + ub), moment = h * (ua * (xa + xa + xb) + ub * (xa + xb + xb));
        s.cell = fresh ? integral : s.cell + integral;
        s.moment = fresh ? moment : s.moment + moment;
    }
    [[gnu::always_inline]] static void take(State &s, double t1, double t2, double u2)
    {
        piece(s, s.cell_start, t1, s.u, t2, u2);
        s.u = u2;
    }

    // Any step t1 < t2 that `within` refuses: calls emit(Boundary) for each
    // boundary in (t1, t2], in order (emit.line(from, step, n) for a run of
    // n time-outs from + k step, k = 1..n, in a step over many windows).
    template <class Emit>
    [[gnu::always_inline]] inline void advance(State &s, double t1, double t2, double u2, Emit &emit) const
    {
        const double u1 = s.u, h = t2 - t1;
        double ta = t1, ua = u1;
        // One grid point, the usual case, apart from the loop over more:
        // inside a loop the compiler would keep every field of the state in
        // registers and on the stack, loading and storing them all.
        if (s.next <= t2) {
            grid_step(s, t1, u1, h, t2, u2, ta, ua, emit);
            int n = 1;
            while (s.next <= t2) [[unlikely]] {
                if (++n > max_cells) { // a step over many periods: the filter starts again at t2
                    restart_at(s, t2, u2, emit);
                    return;
                }
                grid_step(s, t1, u1, h, t2, u2, ta, ua, emit);
            }
            // The new cell holds only the rest of the step: its integral and
            // moment are that piece's (no additions to the zeros the grid
            // point left; only the sign of a zero could differ, which no
            // comparison or later sum sees).
            piece<true>(s, s.cell_start, ta, ua, t2, u2);
        } else {
            piece(s, s.cell_start, ta, ua, t2, u2);
        }
        s.u = u2;
        emit_due(s, t2, emit);
    }

private:
    // The earliest of what may close or split the open window.
    [[gnu::always_inline]] inline void set_due(State &s) const
    {
        double d = s.pending != 0.0 && s.pending < s.deadline ? s.pending : s.deadline;
        if (parts > 1.0 && !s.half_done) {
            const double h = s.half_pending != 0.0 ? s.half_pending : s.start + 0.5 * longest;
            if (h < d) d = h;
        }
        if (s.dc_checks != 0 && s.dc_checks < 0x80) {
            const double c = level_at(s);
            if (c < d) d = c;
        }
        s.due = d;
        s.stop = d < s.next ? d : s.next;
    }
    // The time of the start's next level check.
    [[gnu::always_inline]] static double level_at(const State &s)
    {
        return s.anchor + ((1.0 + level_block * (s.dc_checks - 1)) * cells) * s.D;
    }

    // What is due up to t2 after a step over many periods, then the filter
    // afresh from t2 (as at a run's start, but on the grid it had). A long
    // stretch of time-outs goes as one line: constant work however long the
    // step.
    template <class Emit>
    [[gnu::always_inline]] inline void restart_at(State &s, double t2, double u2, Emit &emit) const
    {
        if (s.dc_checks != 0) {
            s.dc_checks = 0;
            if (s.regrid < 0.0) s.regrid = 0.0;
            set_due(s);
        }
        if (s.regrid != 0.0) {
            s.D = s.regrid / cells;
            s.regrid = 0.0;
        }
        while (s.due <= t2) {
            if (s.pending == 0.0 && s.half_pending == 0.0 && !s.half_done && s.deadline == s.start + longest &&
                s.start + 4.0 * longest <= t2) {
                const double skip = precise_detail::whole_part((t2 - s.start) * (1.0 / longest)) - 2.0;
                const double step = longest / parts;
                emit.line(s.start, step, skip * parts);
                s.start = s.start + (skip * parts) * step;
                s.sub_start = s.start - step;
                s.sub_measured = 0;
                s.shown = 0.0;
                s.measured = 0.0;
                s.measured_before = 0.0;
                s.crossed = 0;
                s.armed = 0;
                s.deadline = s.start + longest;
                set_due(s);
                continue;
            }
            due_one(s, emit);
        }
        s.anchor = t2;
        s.g = 1.0;
        s.next = t2 + s.D;
        s.cell_start = s.next - s.D;
        s.stop = s.due < s.next ? s.due : s.next;
        s.cell = 0.0;
        s.moment = 0.0;
        s.moment_last = 0.0;
        s.u = u2;
        if (u2 - u2 == 0.0) s.x_last = u2;
        s.x_before = s.x_last;
        s.stage = 0;
        for (double &y : s.lp) y = s.x_last;
        s.y1 = s.x_last;
        s.yint = 0.0;
        s.ystart = t2;
        s.t1 = t2;
        s.history = 0;
        s.armed = 0;
        s.half_armed = 0;
    }

    // The grid point s.next, inside the step from (t1, u1) to (t2, u2) of
    // length h, the part of the step before it from (ta, ua) on.
    template <class Emit>
    [[gnu::always_inline]] inline void grid_step(State &s, double t1, double u1, double h, double t2, double u2,
                                                 double &ta, double &ua, Emit &emit) const
    {
        emit_due(s, s.next, emit);
        const double tg = s.next;
        const double ug = tg == t2 ? u2 : u1 + (u2 - u1) * ((tg - t1) / h);
        const double D = s.D;
        piece(s, tg - D, ta, ua, tg, ug);
        // The triangle of half-width D centred on the previous grid
        // point: the rising half is the last cell's moment, the
        // falling half this cell's integral less its moment.
        const double m0 = (s.cell * 0.5) / D, m1 = (s.moment * (1.0 / 6.0)) / (D * D);
        grid_point(s, tg, tg - D, s.moment_last + (m0 - m1));
        s.moment_last = m1;
        s.cell = 0.0;
        s.moment = 0.0;
        ta = tg;
        ua = ug;
    }

    template <class Emit>
    [[gnu::always_inline]] inline void emit_due(State &s, double upto, Emit &emit) const
    {
        // (The first apart from the loop, as for the grid points.)
        if (s.due <= upto) [[unlikely]] {
            due_one(s, emit);
            while (s.due <= upto) due_one(s, emit);
        }
    }
    // The earliest due: the open window's split, or its close.
    template <class Emit>
    [[gnu::always_inline]] inline void due_one(State &s, Emit &emit) const
    {
        if (s.dc_checks != 0 && level_at(s) <= s.due) [[unlikely]] {
            // The check is made at the grid point that ends the open cell
            // (the block's integral is that of the grid samples before it),
            // there in the grid move's branch, which a grid point tests
            // anyway: no work is added to the grid points.
            if (s.regrid == 0.0) s.regrid = -1.0;
            s.dc_checks = static_cast<unsigned char>(s.dc_checks | 0x80);
            set_due(s);
            return;
        }
        const bool cross = s.pending != 0.0 && s.pending <= s.deadline;
        const double b = cross ? s.pending : s.deadline;
        if (parts > 1.0 && !s.half_done) {
            const bool falling = s.half_pending != 0.0;
            const double h = falling ? s.half_pending : s.start + 0.5 * longest;
            if (h < b) {
                sub(s, s.start, h, falling && s.crossed, emit);
                s.half_done = 1;
                s.half_at = h;
                s.half_pending = 0.0;
                s.half_cross = falling;
                set_due(s);
                return;
            }
        }
        close(s, b, cross, emit);
    }
    // A sub-window [a, b] for the owner; refreshed twice a window, the
    // frequency shown is that of the last two, when crossings began and
    // ended both.
    template <class Emit>
    [[gnu::always_inline]] inline void sub(State &s, double a, double b, bool measured, Emit &emit) const
    {
        emit(Boundary{a, b, measured});
        if (parts > 1.0) {
            s.shown = s.sub_measured && measured ? 1.0 / (b - s.sub_start) : 0.0;
            s.sub_start = a;
            s.sub_measured = measured;
        }
    }

    template <class Emit>
    [[gnu::always_inline]] inline void close(State &s, double b, bool cross, Emit &emit) const
    {
        const bool measured = cross && s.crossed;
        if (parts > 1.0 && s.half_done) sub(s, s.half_at, b, cross && s.half_cross, emit);
        else sub(s, s.start, b, measured, emit);
        const double length = b - s.start;
        if (parts == 1.0) s.shown = measured ? 1.0 / length : 0.0;
        // The window a grid move's transient ends is off by the change of the
        // filter's delay (after an escape, by more than a cycle): it sets no
        // half-window limit for the next.
        if (cross) s.measured = measured && s.quiet != settling_windows ? length : 0.0;
        // The mean of the filtered signal over the cycle just closed (exact
        // for y straight between grid points): taken off from now on, unless
        // the window is a transient of a moved grid. Its swing against the
        // last one's says whether a carrier is followed.
        double m = s.mean;
        if (cross) {
            m = s.next_mean;
        } else {
            const double span = s.t1 - s.ystart;
            if (span > 0.0) m = s.yint / span;
            s.yint = 0.0;
            s.ystart = s.t1;
        }
        // A window's mean is the DC only when the window is one whole cycle:
        // a window from a crossing to a crossing on a settled grid, as long as
        // the one before it within 2 % and in the grid's band, and not the
        // window right after the mean last moved (its crossings moved with
        // it), or a window that moves the grid and agrees with the one
        // before within 2 % (taken with the move, so that the two transients
        // fall together). A time-out's window gives the level of a signal
        // that stopped crossing. (A window that follows a carrier would give
        // the fundamental's local value.)
        const double P_grid = s.D * cells;
        // How much shorter than the grid's period a window of the band may be.
        const double shorter = s.moved == 2 ? escape_band : band;
        const double step = length - s.measured_before;
        const bool consistent = s.measured_before > 0.0 && step < consistency * length && -step < consistency * length;
        const bool consistent_wide = s.measured_before > 0.0 && step < agreement * length && -step < agreement * length;
        const bool offset = m > first_offset * s.peak || -m > first_offset * s.peak;
        const bool in_band = consistent && length < P_grid * band; // (and length * band > P_grid: a cycle of the grid's)
        const bool usable = !cross || (measured && s.quiet == 0 && s.regrid == 0.0 && !s.mean_moved &&
                                       ((!s.moved && offset) || (in_band && length * shorter > P_grid)));
        s.measured_before = measured ? length : 0.0;
        s.mean_moved = 0;
        if (usable && (m - s.mean > mean_step * s.peak || s.mean - m > mean_step * s.peak)) s.mean_moved = 1;
        bool escaped = false, with_move = false;
        // An escape that no two agreeing windows confirm within a few closes,
        // or that ends in a time-out, was a false one: the grid goes back,
        // and no escape is tried again in this run.
        if (s.escaped_from != 0.0) {
            if (measured && consistent_wide) s.escaped_from = 0.0; // two windows agree on the new grid: confirmed
            else if (!cross || ++s.escape_closes >= escape_closes) {
                s.regrid = s.escaped_from;
                s.escaped_from = 0.0;
                s.escape_failed = 1;
                s.moved = 1;
                s.quiet = settling_windows + 1;
            }
        }
        if (measured) {
            const double P = s.D * cells;
            double want = 0.0;
            // A moved grid's transient changes a window by the change of the
            // filter's delay, about a quarter of the new period: during it
            // only a window far out of the band moves the grid again.
            const double wide = s.quiet > 0 ? transient_band : band;
            // A run of whole windows whose means move one way, steadily and
            // far: the windows follow a carrier, and their means the
            // fundamental under it (a transient makes one swing, noise
            // unsteady ones).
            const double d = m - s.last_mean;
            const signed char way = d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
            if (!(s.quiet == 0 && s.last_whole) || way == 0) {
                s.run_dir = 0;
                s.run_len = 0;
            } else if (way != s.run_dir) {
                s.run_dir = way;
                s.run_base = s.last_mean;
                s.run_len = 1;
                s.run_step = 0.0;
            } else if (s.run_len < 255) s.run_len = s.run_len + 1;
            const double size = d < 0.0 ? -d : d;
            if (size > s.run_step) s.run_step = size;
            const double total = m - s.run_base, span = total < 0.0 ? -total : total;
            const bool lock = s.run_len >= run_windows && span > run_swing * s.peak && span >= run_steady * s.run_step;
            if (lock) s.run_len = 0;
            if (lock && !s.escape_failed) {
                want = length * carrier_ratio;
                escaped = true;
                s.escaped_from = P;
                s.escape_closes = 0;
            } else if ((length > P * wide || length * (s.moved == 2 ? shorter : wide) < P) &&
                       (consistent_wide || !s.moved || s.quiet == 1)) {
                // Out of the band: the grid moves to it, once two windows
                // agree (one suffices on the run's first grid, which no
                // transient disturbs, and so does the first window after a
                // move's transient window, both of whose crossings the
                // moved grid found); a transient alone never moves it.
                want = length;
                with_move = consistent || s.quiet == 1;
            }
            if (want != 0.0) {
                const double lo = 1.0 / f_max, hi = 1.0 / f_min;
                s.regrid = want < lo ? lo : (want > hi ? hi : want);
                s.quiet = settling_windows + 1; // this window's close counts one
                s.moved = escaped ? 2 : 1;
            }
        }
        if (s.quiet > 0) s.quiet = s.quiet - 1;
        s.last_whole = measured && s.quiet == 0;
        s.last_mean = m;
        // The band-pass: off from a move of the grid on (the low-pass alone
        // finds the new grid's first windows); on once `stage_windows` whole
        // windows in a row agree with the grid (fewer let it start on the
        // windows of a carrier that a slow fundamental's first grids follow,
        // before the carrier-lock test has seen their means move), started
        // in its steady state at the centre:
        // its past outputs are the last two r = y - mean (r0 and r1, which
        // hold its outputs from then on), its past inputs those y (y1 and,
        // with the mean before this close's, y2), so that r goes on without
        // a jump or a transient of its own.
        if (s.regrid > 0.0) {
            s.stage = 0;
            s.stage_wait = 0;
        } else if (measured && in_band && length * band > P_grid && s.quiet == 0) {
            if (s.stage_wait < stage_windows) s.stage_wait = s.stage_wait + 1;
            if (s.stage_wait >= stage_windows && s.stage != stage_of(s.D)) [[unlikely]] {
                if (s.stage == 0) s.y2 = s.r0 + s.mean;
                s.stage = stage_of(s.D);
            }
        } else {
            s.stage_wait = 0;
        }
        if (escaped) s.mean = 0.0; // the carrier's windows' means were the fundamental's values
        else if (usable || with_move) s.mean = m;
        s.crossed = cross;
        s.armed = cross ? 0 : s.armed;
        // (After an escape the carrier's peak is no measure: the fundamental
        // that the longer grid passes may be well below a tenth of it.)
        s.level = escaped ? 0.0 : -hysteresis * s.peak;
        s.peak = 0.0;
        s.start = b;
        s.deadline = b + longest;
        // The window after a move of the grid to a longer period ends late by
        // the growth of the filter's delay: its time-out waits that much more.
        if (s.regrid > s.D * cells) s.deadline = s.deadline + delay_fraction * s.regrid;
        s.pending = 0.0;
        s.half_done = 0;
        s.half_armed = 0;
        s.half_pending = 0.0;
        s.dc_checks = 0;
        if (s.regrid < 0.0) s.regrid = 0.0;
        set_due(s);
    }

    // The start's level. The first grid's low-pass weakens a fundamental well
    // above the grid's own (the default range's grid is for 250 Hz: 400 Hz
    // to 0.5 of its amplitude, 1 kHz to 0.08), while DC passes whole: on an
    // offset of half the peak the filtered signal y never goes below zero,
    // and no window would close before the time-out. So until the run's
    // first window closes, the mean of y is taken over blocks of two first
    // grid periods, after one period of the low-pass's start (which begins
    // at 0). Two block means in a row within 10 % of each other are a level
    // that does not move: their mean is taken off, and the hysteresis still
    // goes by the peak of y itself (larger than the level). A sine of
    // amplitude A with n cycles in a block (n > 2 for a fundamental above
    // the grid's) has a block mean within A / (pi n) of its DC, and the
    // crossings of y less a constant level are those of the fundamental,
    // moved by a part of a cycle that stays the same from crossing to
    // crossing: the windows have the cycle's length, and the first window's
    // mean, taken off at its close as on any offset, then replaces the
    // level. A signal that does not cross that level before the next check
    // (a slow fundamental near its peak, whose block means also agree) gets
    // its level taken back, and its arming with it: it goes on as if no
    // level had been taken. Checks end at a crossing, a window's close, an
    // arming with no level taken off (the signal crosses on its own), or
    // the last check: only the two blocks after the first period are
    // compared, as later ones would more often be the peak of a slow
    // fundamental with a carrier on it, which crosses such a level.
    [[gnu::always_inline]] static void check_level(State &s)
    {
        const int k = s.dc_checks & 0x7f;
        s.regrid = 0.0;
        s.dc_checks = 0;
        if (k == 0) return;
        if (s.pending != 0.0) return;
        if (s.mean != 0.0) {
            s.mean = 0.0;
            s.armed = 0;
            s.half_armed = 0;
            return;
        }
        if (s.armed) return;
        const double span = s.t1 - s.ystart;
        const double m = span > 0.0 ? s.yint / span : 0.0;
        s.yint = 0.0;
        s.ystart = s.t1;
        if (k >= 3) {
            const double d = m - s.next_mean, size = m < 0.0 ? -m : m;
            if (d <= level_agreement * size && -d <= level_agreement * size) {
                s.mean = 0.5 * (s.next_mean + m);
                s.dc_checks = static_cast<unsigned char>(k + 1); // whether it crossed
                return;
            }
        }
        s.next_mean = m;
        if (k < level_checks) s.dc_checks = static_cast<unsigned char>(k + 1);
    }

    [[gnu::always_inline]] static double parabola_root(double t0, double r0, double t1, double r1, double t2, double r2, bool three)
    {
        const double h = t2 - t1;
        const double linear = t1 + h * (-r1 / (r2 - r1));
        if (!three) return linear;
        const double s12 = (r2 - r1) / h, s01 = (r1 - r0) / (t1 - t0);
        const double c = (s12 - s01) / (t2 - t0), b = s12 - c * h;
        const double d = b * b - 4.0 * c * r1;
        if (!(d >= 0.0)) return linear;
        // Square root by Newton's method would do as well; the block has the
        // instruction anyway.
        const double root = __builtin_sqrt(d);
        const double q = -0.5 * (b >= 0.0 ? b + root : b - root);
        const double x1 = c != 0.0 ? q / c : -1.0, x2 = q != 0.0 ? r1 / q : -1.0;
        if (x1 >= 0.0 && x1 <= h) return t1 + x1;
        if (x2 >= 0.0 && x2 <= h) return t1 + x2;
        return linear;
    }

    // A section's response at an angle th a grid step: a / (1 - b e^-j th).
    [[gnu::always_inline]] static void section(double th, double &re, double &im)
    {
        const double b = 1.0 - pole_gain, c = 1.0 - b * detail::cos_small(th), d = b * detail::sin_small(th);
        const double n = pole_gain / (c * c + d * d);
        re = c * n;
        im = -d * n;
    }
    // The sine of th a grid step on a constant, m + Re((p + j q) e^(j th n))
    // at the n-th sample from the last, whose response through sections 2,
    // 3 and 4 (the smoothest) is their state: returns how far section 1's
    // response to it misses section 1 (NaN when none is found).
    [[gnu::always_inline]] static double sine_fit(const State &s, double th, double &m, double &p, double &q)
    {
        double hr, hi;
        section(th, hr, hi);
        // The powers 1..4 of the response: R[k] + j I[k].
        double R[sections + 1], I[sections + 1];
        R[0] = 1.0;
        I[0] = 0.0;
        for (int k = 1; k <= sections; ++k) {
            R[k] = R[k - 1] * hr - I[k - 1] * hi;
            I[k] = R[k - 1] * hi + I[k - 1] * hr;
        }
        // y_k = m + R_k p - I_k q: the differences give p and q.
        const double a1 = R[3] - R[2], b1 = -(I[3] - I[2]), a2 = R[4] - R[3], b2 = -(I[4] - I[3]);
        const double e1 = s.lp[2] - s.lp[1], e2 = s.lp[3] - s.lp[2];
        const double det = a1 * b2 - a2 * b1;
        if (!(det != 0.0)) return detail::not_a_number;
        p = (e1 * b2 - e2 * b1) / det;
        q = (a1 * e2 - a2 * e1) / det;
        m = s.lp[3] - (R[4] * p - I[4] * q);
        return m + (R[1] * p - I[1] * q) - s.lp[0];
    }

    // A move of the grid from cells of Do to cells of Dn (a period P) changes
    // the low-pass's delay at once, but its sections hold the old filter's
    // response, whose difference from the new one's decays over about a
    // period: the window after the move's transient window would still see
    // it. When the sections' state is that of one sine of period P (on a
    // constant), they are set to the new filter's response to the same sine,
    // which leaves no transient; otherwise (a carrier, noise, harmonics they
    // do not fit) they stay.
    [[gnu::always_inline]] static void warm(State &s, double Do, double Dn, double P)
    {
        const double tho = detail::two_pi * Do / P, thn = detail::two_pi * Dn / P;
        if (!(tho <= 1.0)) return;
        double m = 0.0, p = 0.0, q = 0.0;
        const double miss = sine_fit(s, tho, m, p, q);
        // The signal's size: the last window's peak and the mean taken off.
        const double size = -s.level * (1.0 / hysteresis) + (s.mean < 0.0 ? -s.mean : s.mean);
        const double amp = __builtin_sqrt(p * p + q * q) + (m < 0.0 ? -m : m);
        if (!(miss <= warm_fit * size && -miss <= warm_fit * size && amp <= 2.0 * size)) return;
        // The new grid's first sample lies Dn - Do later than the last old
        // one; the triangles' gains differ as sinc^2 of half the angles.
        const double turn = -(thn - tho), cr = detail::cos_small(turn), ci = detail::sin_small(turn);
        const double so = detail::sin_small(0.5 * tho) / (0.5 * tho), sn = detail::sin_small(0.5 * thn) / (0.5 * thn);
        const double gain = (sn * sn) / (so * so);
        const double zr = (p * cr - q * ci) * gain, zi = (p * ci + q * cr) * gain;
        double hr, hi;
        section(thn, hr, hi);
        double pr = 1.0, pi = 0.0;
        for (double &y : s.lp) {
            const double t = pr * hr - pi * hi;
            pi = pr * hi + pi * hr;
            pr = t;
            y = m + (pr * zr - pi * zi);
        }
    }

    // In place of a spoiled grid sample: the next sample of the sine of the
    // grid's period that the sections' state fits (on a carrier or noise,
    // the fundamental that they pass), so that the low-pass and the window
    // means hardly see the gap; the straight line through the last two
    // finite samples if none is found.
    [[gnu::always_inline]] static double spoiled(const State &s)
    {
        double m = 0.0, p = 0.0, q = 0.0;
        const double miss = sine_fit(s, detail::grid_turn, m, p, q);
        const double x = m + (p * detail::grid_cos - q * detail::grid_sin);
        if (miss - miss == 0.0 && x - x == 0.0) return x;
        const double line = s.x_last + (s.x_last - s.x_before);
        return line - line == 0.0 ? line : s.x_last; // (the line overflowed)
    }

    // The band-pass stage's output for its input y (the low-pass's output),
    // y1 the last one: its past outputs are the last two grid samples of r.
    [[gnu::always_inline]] static double band_pass(State &s, double y, double y1)
    {
        const Resonator &c = resonators.r[s.stage];
        const double o = c.b * (y - s.y2) - c.a1 * s.r1 - c.a2 * s.r0;
        s.y2 = y1;
        return o;
    }

    // A grid point at tg with the cell's mean x: the low-pass, the mean
    // taken off, the crossing rules.
    // tg: the grid point reached; ts = tg - D: the time of the sample x.
    [[gnu::always_inline]] inline void grid_point(State &s, double tg, double ts, double x) const
    {
        // A NaN or infinite sample spoils the one or two grid samples whose
        // cells hold its steps: they are taken from the sections' state
        // (`spoiled`), so that nothing downstream sees it.
        if (!(x - x == 0.0)) [[unlikely]] x = spoiled(s);
        s.x_before = s.x_last;
        s.x_last = x;
        double in = x;
        for (double &y : s.lp) {
            y = y + pole_gain * (in - y);
            in = y;
        }
        const double y = in;
        const double y1 = s.y1; // the last grid point's y
        s.y1 = y;
        const double r = s.stage == 0 ? y - s.mean : band_pass(s, y, y1);
        // The grid moves here, from this point on, when a window asked for it.
        if (s.regrid != 0.0) [[unlikely]] {
            if (s.regrid < 0.0) { // (-1: no move, the start's level check)
                check_level(s);
                set_due(s);
            } else {
                warm(s, s.D, s.regrid / cells, s.regrid);
                s.D = s.regrid / cells;
                s.anchor = tg;
                s.g = 0.0;
                s.regrid = 0.0;
            }
        }
        s.g = s.g + 1.0;
        s.next = s.anchor + s.g * s.D;
        s.cell_start = s.next - s.D;
        s.stop = s.due < s.next ? s.due : s.next;

        const double size = r < 0.0 ? -r : r;
        if (size > s.peak) s.peak = size;
        const double lvl = -hysteresis * s.peak;
        const double level = lvl < s.level ? lvl : s.level;
        bool crossed_here = false;
        if (!s.armed) {
            if (r < level) s.armed = 1;
        } else if (s.history >= 1 && r >= 0.0 && s.r1 < 0.0 && s.pending == 0.0) {
            double t = parabola_root(s.t0, s.r0, s.t1, s.r1, ts, r, s.history >= 2);
            t = t < s.t1 ? s.t1 : (t > ts ? ts : t);
            const double b = t + (tg - s.t1); // never before the grid point this call reached
            const double shortest = 1.0 / (f_max * range_margin);
            const double gap = s.crossed && s.measured * 0.5 > shortest ? s.measured * 0.5 : shortest;
            if (b - s.start >= gap && b < s.deadline) {
                s.pending = b;
                set_due(s);
                s.armed = 0;
                // y at the crossing: the mean (r = 0), or with the band-pass
                // on (r is then its output), y straight between the grid
                // points. The cycle's integral ends there.
                const double yc = s.stage == 0 ? s.mean : y1 + (y - y1) * ((t - s.t1) / (ts - s.t1));
                const double whole = s.yint + (t - s.t1) * ((y1 + yc) * 0.5);
                s.next_mean = t > s.ystart ? whole / (t - s.ystart) : s.mean;
                s.yint = (ts - t) * ((yc + y) * 0.5);
                s.ystart = t;
                crossed_here = true;
            }
        }
        if (!crossed_here) s.yint = s.yint + (ts - s.t1) * ((y1 + y) * 0.5);
        // Refreshed twice a window: the falling crossing that splits it, the
        // rising crossing of -r (the same parabola).
        if (parts > 1.0 && !s.half_done && s.half_pending == 0.0) {
            if (!s.half_armed) {
                if (-r < level) s.half_armed = 1;
            } else if (s.history >= 1 && !(r > 0.0) && s.r1 > 0.0) {
                double t = parabola_root(s.t0, -s.r0, s.t1, -s.r1, ts, -r, s.history >= 2);
                t = t < s.t1 ? s.t1 : (t > ts ? ts : t);
                const double b = t + (tg - s.t1);
                if (b - s.start >= 0.5 / (f_max * range_margin) && b < s.deadline) {
                    s.half_pending = b;
                    set_due(s);
                }
            }
        }
        s.t0 = s.t1;
        s.r0 = s.r1;
        s.t1 = ts;
        s.r1 = r;
        if (s.history < 2) s.history = s.history + 1;
    }
};

} // namespace cycle_rms::sync
