// The precise window arithmetic: the RMS of each window [(n-1)T, nT) from
// the integral of the squared input over time.
//
// Between two calls the square of the input is taken as a straight line
// from the earlier call's squared sample to the later one's, so a step from
// t1 to t2 adds (t2 - t1) * (q1 + q2) / 2 (the trapezoid rule on u^2). A
// step that crosses a boundary is split there, with u^2 read off that line.
// A window's RMS is sqrt(integral / (b - a)), a and b its boundaries as the
// doubles a*T and b*T. Time comes from the calls' times alone.
//
// The output changes only on the first call at or after a boundary n*T (the
// sampled method's own test, n*T <= time, with n*T a product), and holds the
// RMS of the last complete window in between.
//
// Rules for the calls a host can make:
//  - The first call of a run records its sample and outputs 0.0. A run that
//    starts inside a window does not show that incomplete window.
//  - A step over whole windows gives each the RMS of its part of the line;
//    the output shows the last. Constant work, however long the step.
//  - A call at the same time as the last one replaces its sample for what
//    follows; a zero-length step adds nothing.
//  - A call before the last one, but not before the one before that, is a
//    retried step: the last call is undone and this one takes its place.
//  - Anything earlier starts a new run from the freshly loaded state.
//  - A NaN or infinite time, or one 2^50 windows or more away from zero,
//    changes nothing: the call outputs the held value.
//
// Every operation is a double operation rounded to double (no x87, no fused
// multiply-add, round to nearest): the same bits on every target. No call
// allocates, or calls anything but the square root instruction.
#pragma once

#include <cmath>

namespace cycle_rms {

struct PreciseWindow {
    // Zero-filled is the state of a freshly loaded block (no run yet).
    struct State {
        double next;     // n: the open window is [(n-1)T, nT)
        double time;     // time of the last call taken
        double square;   // its sample squared
        double integral; // of u^2 over the open window, up to `time`: the running sum
        double lost;     // and the sum of what rounding dropped from its additions
        double held;     // RMS of the last complete window: the output
        // Flags as bytes, 0 or not 0: an FMU state restored from outside may
        // hold any byte here, and each must mean something (a bool may not).
        unsigned char started; // a run has had its first call
        unsigned char whole;   // the open window is integrated from its start boundary
    };
    State now;    // after the last call taken
    State before; // before it: what a retried step goes back to
};

namespace precise_detail {

// Window indices stay below 2^50 in magnitude, far inside the 2^53 where
// consecutive whole numbers are still doubles: n + 1 is exact, and one
// correction step below always finds the window.
constexpr double index_limit = 0x1p50;

// Largest m with m * T <= time (the product as the boundary test computes
// it), for |time| < index_limit * T. No library call: rounding to a whole
// number by adding and taking away 1.5 * 2^52, valid below 2^51.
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

// u^2 on the straight line from (t1, q1) to (t2, q2), at t1 < x <= t2,
// measured from the nearer end so that it is exact at both ends and never
// negative.
inline double square_at(double x, double t1, double q1, double t2, double q2)
{
    const double span = t2 - t1, ahead = x - t1, back = t2 - x;
    return ahead <= back ? q1 + (q2 - q1) * (ahead / span) : q2 + (q1 - q2) * (back / span);
}

inline double trapezoid(double a, double qa, double b, double qb) { return (b - a) * ((qa + qb) * 0.5); }

// Adds a step's piece to the open window's integral. A window of a million
// nearly equal pieces would otherwise lose about a million half-ulps, all
// the same way. The rounding error of each addition, piece - (sum - integral),
// is summed apart and added back when the window closes (Dekker's fast
// two-sum: exact when the running sum is at least the piece, which can fail
// only for a window's first addition, and close to it even then).
inline void accumulate(PreciseWindow::State &s, double piece)
{
    const double sum = s.integral + piece;
    s.lost = s.lost + (piece - (sum - s.integral));
    s.integral = sum;
}

// The open window's integral. Once the sum is no longer finite (an infinite
// or NaN sample, or an overflow) the errors mean nothing and the sum says it all.
inline double integral_of(const PreciseWindow::State &s)
{
    return std::isfinite(s.integral) ? s.integral + s.lost : s.integral;
}

inline double rms(double integral, double a, double b) { return std::sqrt(integral / (b - a)); }

// A call at `time` after the last one (time > s.time), in a started run,
// that reaches at least one boundary: closes every window up to the last
// boundary at or before `time`.
inline void close_windows(PreciseWindow::State &s, double T, double time, double square)
{
    const double first = s.next; // the boundary the open window ends on
    const double last = window_index(time, T);
    const double b = first * T;
    const double qb = square_at(b, s.time, s.square, time, square);
    accumulate(s, trapezoid(s.time, s.square, b, qb));
    if (s.whole) s.held = rms(integral_of(s), (first - 1.0) * T, b);
    double end = b, q_end = qb;
    if (last > first) {
        // Whole windows inside this step: the last one is what the output shows.
        const double a = (last - 1.0) * T;
        end = last * T;
        q_end = square_at(end, s.time, s.square, time, square);
        const double qa = square_at(a, s.time, s.square, time, square);
        s.held = rms(trapezoid(a, qa, end, q_end), a, end);
    }
    s.integral = time == end ? 0.0 : trapezoid(end, q_end, time, square);
    s.lost = 0.0;
    s.next = last + 1.0;
    s.whole = 1;
}

// Everything but the usual call inside the open window.
inline double unusual_call(PreciseWindow &w, double T, double time, double square)
{
    PreciseWindow::State &s = w.now;
    // NaN, infinite or beyond the windows. (Two comparisons rather than an
    // absolute value, which 32-bit x86 compilers do on the x87 stack.)
    const double limit = index_limit * T;
    if (!(time < limit && time > -limit)) return s.held;
    if (s.started && !(time > s.time)) {
        if (time < s.time) {
            if (!(w.before.started && time >= w.before.time)) {
                s.started = 0; // earlier than a retry: a new run
            } else {
                s = w.before; // a retried step: undo the rejected call
            }
        }
        if (s.started && time == s.time) {
            s.square = square; // the same time: this sample replaces the last one
            return s.held;
        }
    }
    if (!s.started) {
        w = PreciseWindow{};
        const double m = window_index(time, T);
        w.now = {m + 1.0, time, square, 0.0, 0.0, 0.0, 1, m * T == time};
        return 0.0;
    }
    w.before = s;
    if (s.next * T <= time) {
        close_windows(s, T, time, square);
    } else {
        accumulate(s, trapezoid(s.time, s.square, time, square));
    }
    s.time = time;
    s.square = square;
    return s.held;
}

} // namespace precise_detail

// One call; the step the host passes is not used (see above). `sample` is
// the input as read before any output was written. Returns the output.
inline double step(PreciseWindow &w, double T, double time, double /*time_step*/, double sample)
{
    const double square = sample * sample;
    PreciseWindow::State &s = w.now;
    // The usual call: later than the last one and inside the open window.
    // (A block with no run yet has next = time = 0 and never gets here.)
    if (time > s.time && s.next * T > time) {
        w.before = s;
        precise_detail::accumulate(s, precise_detail::trapezoid(s.time, s.square, time, square));
        s.time = time;
        s.square = square;
        return s.held;
    }
    return precise_detail::unusual_call(w, T, time, square);
}

} // namespace cycle_rms
