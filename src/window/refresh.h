// The refresh ring: a block refreshed m times a window keeps the integrals
// of its last m sub-windows (its clock's windows) and shows the RMS of
// those m, a whole window, at every sub-window's end.
#pragma once

#include "integrator.h"

namespace cycle_rms {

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
// it back. Nothing for m = 1. (V: what the window integrates, a double or
// Lanes of them.)
template <int m, class V = double>
struct SubWindows {
    static constexpr int slots = m == any_refresh ? max_refresh : m;
    static_assert(slots > 1 && slots <= max_refresh);
    struct Marks {
        double closed; // sub-windows closed in this run, the incomplete first one too
        double need;   // closed sub-windows before the output shows a whole window
        int slot;      // where the open sub-window's integral goes when it closes
    };
    V integral[slots];
    double start[slots];
    V overwritten[slots];
    double overwritten_start[slots];
};
template <class V>
struct SubWindows<1, V> {
    struct Marks {};
};

namespace precise_detail {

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
template <class Clock, class W, class Q>
inline bool close_sub_windows(W &w, const Clock &clock, const Closing &c, Q first_integral, double t1,
                              Q q1, double t2, Q q2)
{
    const int m = w.refresh.parts();
    auto &s = w.now;
    auto &sub = w.sub;
    // The sub-window that ends on the step's boundary k >= 1, into `slot`.
    const auto inside = [&](double k, int slot) {
        const double a = clock.boundary(c, k - 1.0), b = clock.boundary(c, k);
        sub.integral[slot] = W::Integrand::piece(a, square_at(a, t1, q1, t2, q2), b, square_at(b, t1, q1, t2, q2));
        sub.start[slot] = a;
    };
    // (A slot or a count from a state restored from outside may be anything:
    // no index leaves the ring, no conversion overflows.)
    const int start = s.marks.slot >= 0 && s.marks.slot < m ? s.marks.slot : 0;
    if (c.closed < m) {
        const int n = c.closed >= 1.0 ? static_cast<int>(c.closed) : 1;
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
            const double k = (c.closed - m) + i; // the boundary it ends on
            if (k == 0.0) {
                sub.integral[i] = first_integral; // the open one, when the step closes exactly m
                sub.start[i] = c.open_start;
            } else {
                inside(k, i);
            }
        }
        s.marks.slot = 0;
    }
    s.marks.closed = s.marks.closed + c.closed;
    if (s.marks.closed >= s.marks.need) {
        Q sum = 0.0;
        for (int i = 0; i < m; ++i) sum = sum + sub.integral[slot_after(s.marks.slot, i, m)];
        const double a = sub.start[s.marks.slot];
        s.held = W::Integrand::value(sum, a, c.last_end);
        clock.refreshed(s.clock, a, c.last_end);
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

} // namespace precise_detail

} // namespace cycle_rms
