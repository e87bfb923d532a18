// The first output: what a precise window shows before its first complete
// window, and the running RMS that one of the choices keeps.
#pragma once

#include "integrator.h"

#include <cmath>

namespace cycle_rms {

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

// (V: what the window integrates, a double or Lanes of them.)
template <FirstOutput::Kind kind, class V = double>
struct RunSoFar {
    struct Marks {};
};
template <class V>
struct RunSoFar<FirstOutput::running, V> {
    struct Marks {
        V integral, lost;      // of u^2 since the run's first call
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

namespace precise_detail {

// The running RMS's integral: a whole step's piece, while it shows.
template <FirstOutput first, class S, class Q>
inline void add_to_run(S &s, Q piece)
{
    if constexpr (first.kind == FirstOutput::running) {
        if (s.run.pending) {
            auto sum = s.run.integral + piece;
            s.run.lost = s.run.lost + (piece - (sum - s.run.integral));
            s.run.integral = sum;
        }
    }
}

// What a call of window w outputs: the held RMS, or what shows before it.
template <FirstOutput first, class W>
inline typename W::Integrand::Value shown(const W &w)
{
    using I = typename W::Integrand;
    const auto &s = w.now;
    if constexpr (first.kind == FirstOutput::value) {
        return s.started ? s.held : I::first(first.shown);
    } else if constexpr (first.kind == FirstOutput::given) {
        return s.started ? s.held : I::first(w.first_value.value);
    } else if constexpr (first.kind == FirstOutput::running) {
        if (!s.run.pending) return s.held;
        if (!(s.time > s.run.start)) return I::instant(s.square);
        return I::value(compensated(s.run.integral, s.run.lost), s.run.start, s.time);
    } else {
        return s.held;
    }
}

} // namespace precise_detail

} // namespace cycle_rms
