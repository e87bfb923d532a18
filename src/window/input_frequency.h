// Windows that follow a frequency input: boundaries where the input's
// phase reaches a whole number.
#pragma once

#include "clock.h"

#include <array>
#include <cstddef>

namespace cycle_rms {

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
    static constexpr std::size_t usual_writes_from = offsetof(State, ahead);
    static constexpr std::array usual_writes{offsetof(State, ahead), offsetof(State, f)};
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
        precise_detail::Closing w{.open_start = c.start,
                                  .open_end = 0.0,
                                  .last_start = 0.0,
                                  .last_end = 0.0,
                                  .more_windows = more > 0.0,
                                  .closed = more + 1.0,
                                  .line = {.first = c.ahead, .from = t1, .rate = rate, .until = t2}};
        w.open_end = boundary(w, 0.0);
        if (w.more_windows) {
            w.last_start = boundary(w, more - 1.0);
            w.last_end = boundary(w, more);
        } else {
            w.last_end = w.open_end;
        }
        c.ahead = 1.0 - (past - more);
        c.f = f;
        c.start = w.last_end;
        return w;
    }
    // B_k: where the phase line reaches the k-th whole number after the first.
    static double boundary(const precise_detail::Closing &w, double k)
    {
        const double t = w.line.from + (w.line.first + k) / w.line.rate;
        return t < w.line.until ? t : w.line.until;
    }
    static void refreshed(State &c, double a, double e) { c.shown = 1.0 / (e - a); }
    static void replace(State &c, double f) { c.f = f; }
};

static_assert(WindowClock<InputFrequency>);

} // namespace cycle_rms
