// The step: one call of one channel of a precise block, the integrator
// driven by its clock (clock.h), and the channel's state, PreciseWindowOf.
//
// Between two calls the integrand (integrator.h; u^2 for the RMS) is taken
// as a straight line from the earlier call's value to the later one's, so a
// step from t1 to t2 adds (t2 - t1) * (q1 + q2) / 2 (the trapezoid rule on
// u^2; the rectified mean's |u| is split where u's line crosses zero). A
// step that reaches a boundary is split there, with the value read off that
// line. A window's RMS is sqrt(integral / (b - a)), a and b its boundaries
// as doubles (the means: integral / (b - a)). Time comes from the calls'
// times alone.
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

#include "clock.h"
#include "first_output.h"
#include "integrator.h"
#include "refresh.h"

#include <cstddef>
#include <type_traits>

namespace cycle_rms {

// One channel of a precise block with clock C, refreshed m times a window
// (m sub-windows of the clock's windows; 1: once a window; any_refresh: as
// set), showing `first` before its first complete window. Zero-filled is the
// state of a freshly loaded block (no run yet). The run-time choices
// (`refresh`, `first_value`) are the owner's and outlast every run.
template <WindowClock Clock, int m = 1, FirstOutput first = FirstOutput{}, class Integrand_ = Square>
struct PreciseWindowOf {
    using Integrand = Integrand_; // what it integrates (integrator.h)
    using Value = typename Integrand::Value;
    struct State {
        // (Takes no room when empty: a channel that follows another's clock
        // keeps none, shared_clock.h.)
        [[no_unique_address]] typename Clock::State clock;
        double time;     // time of the last call taken
        Value square;    // its integrand's value (u^2 for the RMS)
        Value integral;  // of the integrand over the open window, up to `time`: the running sum
        Value lost;      // and the sum of what rounding dropped from its additions
        Value held;      // RMS of the last complete window: the output
        // Flags as bytes, 0 or not 0: an FMU state restored from outside may
        // hold any byte here, and each must mean something (a bool may not).
        unsigned char started; // a run has had its first call
        unsigned char whole;   // the open window is integrated from its start boundary
        // The last call was one inside the open window (or a same-time call
        // after one): `before` differs from this state only in what such
        // calls write, the bytes from usual_from to usual_to (and the
        // running RMS's sums). With a clock whose own work may close nothing
        // (grid_tier), 2: the last call was such a one, and `before`
        // differs only from grid_from to usual_to. In a window that
        // alternates (below), 3: as 1, but with that block's two versions
        // the other way round: the last call's in `before`'s bytes, and
        // what a retry goes back to in this state's own.
        unsigned char usual;
        [[no_unique_address]] typename SubWindows<m, Value>::Marks marks;
        [[no_unique_address]] typename RunSoFar<first.kind, Value>::Marks run;
    };
    // What a usual call writes, and a same-time call after one, lies in one
    // block, which is all that the next usual call saves for a retry: the
    // clock's fields that `take` and `replace` write (from the clock's
    // usual_writes_from to the end of its State, checked by the clock's
    // concept), then `time`, `square`, `integral` and `lost`, up to `held`.
    static constexpr std::size_t usual_from = offsetof(State, clock) + Clock::usual_writes_from;
    static constexpr std::size_t usual_to = offsetof(State, held);
    static constexpr bool grid_tier = precise_detail::has_grid_tier<Clock>();
    // A window of several integrands (Lanes) whose clock writes nothing in
    // a usual call, and which runs no running first output, alternates: a
    // usual call after a usual one reads the block of the state it left
    // and writes its own over the other version of that block, the one the
    // last call's retry would have gone back to (that version is no longer
    // needed: a retry undoes one call only), and `usual` says which is
    // which (1 or 3). So it does not copy the block for a retry every call.
    // Every other call first puts the two back in place (settle).
    static constexpr bool alternates = !std::is_same_v<Value, double> &&
                                       Clock::usual_writes_from == sizeof(typename Clock::State) &&
                                       first.kind != FirstOutput::running;
    static constexpr std::size_t grid_from = offsetof(State, clock) + precise_detail::grid_writes_from<Clock>();
    static constexpr bool saved_by_usual_call(std::size_t offset, std::size_t size)
    {
        return offset >= usual_from && offset + size <= usual_to;
    }
    static_assert(offsetof(State, clock) + sizeof(typename Clock::State) <= usual_to,
                  "the clock's fields that a usual call writes lie before `held`");
    static_assert(saved_by_usual_call(offsetof(State, time), sizeof(double)) &&
                      saved_by_usual_call(offsetof(State, square), sizeof(Value)) &&
                      saved_by_usual_call(offsetof(State, integral), sizeof(Value)) &&
                      saved_by_usual_call(offsetof(State, lost), sizeof(Value)),
                  "time, square, integral and lost lie between the clock's usual fields and `held`");
    State now;    // after the last call taken
    // (An alternating window's usual call reads the one and writes the
    // other: 8 bytes between them when a State's size is an odd number of
    // 8 bytes, so that their pairs of lanes lie alike, each on 16 bytes
    // where the window does, and a read from either can be an operand.)
    struct Gap {
        double unused;
    };
    struct NoGap {};
    [[no_unique_address]] std::conditional_t<alternates && sizeof(State) % 16 == 8, Gap, NoGap> gap;
    State before; // before it: what a retried step goes back to
    [[no_unique_address]] SubWindows<m, Value> sub;
    [[no_unique_address]] Refresh<m> refresh;
    [[no_unique_address]] FirstValue<first.kind> first_value;
};

// Sets the refreshes a window of a block built for any_refresh, 1 to
// max_refresh (outside, the nearer end), and starts it afresh: the owner
// calls it before a run's first call. The clock must be built for the same
// m (FixedWindows{sub_period(f, m)}, InputFrequency{..., m}).
template <class Clock, FirstOutput first, class I>
inline void set_refresh(PreciseWindowOf<Clock, any_refresh, first, I> &w, int m)
{
    precise_detail::clear_whole(w.now);
    precise_detail::clear_whole(w.before);
    w.refresh.m = m < 1 ? 1 : (m > max_refresh ? max_refresh : m);
}

// Sets the value a `given` block shows before its first complete window
// (finite, not negative: the owner checks). A block with no run yet shows it
// at once; a run shows it from its first call.
template <class Clock, int m, class I>
inline void set_first_value(PreciseWindowOf<Clock, m, FirstOutput{FirstOutput::given}, I> &w, double v)
{
    w.first_value.value = v;
}

namespace precise_detail {

// How a window's Value is passed: a double by value, Lanes by reference.
template <class I>
using ValueIn = std::conditional_t<std::is_same_v<typename I::Value, double>, double, const typename I::Value &>;

// A call at `time` after the last one (time > s.time), in a started run,
// that reaches at least one boundary: closes every window up to the last
// boundary at or before `time`. True when the output now shows a complete
// window.
template <class Clock, int m, FirstOutput first, class I>
[[gnu::always_inline]] inline bool close_windows(PreciseWindowOf<Clock, m, first, I> &pw, const Clock &clock, double time, ValueIn<I> square,
                          double reading, const typename Clock::Advance &advance)
{
    auto &s = pw.now;
    const Closing w = clock.close(s.clock, s.time, time, reading, advance);
    if (w.closed == 0.0) {
        // A step that only did its clock's own work (the sync filter's grid
        // points) and reached no boundary: taken as a usual one, and the
        // next call saves for a retry only what such a step writes.
        accumulate(s, I::piece(s.time, s.square, time, square));
        if constexpr (PreciseWindowOf<Clock, m, first, I>::grid_tier) s.usual = 2;
        return false;
    }
    auto qb = square_at(w.open_end, s.time, s.square, time, square);
    accumulate(s, I::piece(s.time, s.square, w.open_end, qb));
    double end = w.open_end;
    typename I::Value q_end = qb;
    bool complete = false;
    if constexpr (m == 1) {
        complete = s.whole || w.more_windows;
        if (s.whole) s.held = I::value(integral_of(s), w.open_start, w.open_end);
        if (w.more_windows) {
            // Whole windows inside this step: the last one is what the output shows.
            end = w.last_end;
            q_end = square_at(end, s.time, s.square, time, square);
            auto qa = square_at(w.last_start, s.time, s.square, time, square);
            s.held = I::value(I::piece(w.last_start, qa, end, q_end), w.last_start, end);
        }
        if (complete) clock.refreshed(s.clock, w.more_windows ? w.last_start : w.open_start, end);
    } else {
        complete = close_sub_windows(pw, clock, w, integral_of(s), s.time, s.square, time, square);
        if (w.more_windows) {
            end = w.last_end;
            q_end = square_at(end, s.time, s.square, time, square);
        }
    }
    s.integral = time == end ? 0.0 : I::piece(end, q_end, time, square);
    s.lost = 0.0;
    s.whole = 1;
    return complete;
}

// An alternating window's two versions of the usual block put back in
// place (`now` the last call's, `before` what a retry goes back to), as
// every call but an alternating usual one reads them: exchanged, pair of
// lanes by pair in registers, where `usual` is 3. The same state, as any
// other window would hold it.
template <class Clock, int m, FirstOutput first, class I>
[[gnu::always_inline]] inline void settle(PreciseWindowOf<Clock, m, first, I> &w)
{
    if constexpr (PreciseWindowOf<Clock, m, first, I>::alternates) {
        auto &s = w.now;
        if (s.usual != 3) return;
        const double time = s.time;
        s.time = w.before.time;
        w.before.time = time;
        I::Value::for_each_pair([&](int j) {
            const auto exchange = [j](auto &a, auto &b) {
                const auto x = a.p[j];
                a.p[j] = b.p[j];
                b.p[j] = x;
            };
            exchange(s.square, w.before.square);
            exchange(s.integral, w.before.integral);
            exchange(s.lost, w.before.lost);
        });
        s.usual = 1;
    }
}

// What a retry goes back to, saved at the start of a call: after a usual
// call only the block of fields such a call writes; after a call that only
// did its clock's own work (usual 2) the larger block that such a call
// writes; else everything (never the sub-windows, which neither changes).
// A usual call marks the state as after one (`usual` 1), where it was not.
template <class Clock, int m, FirstOutput first, class I>
[[gnu::always_inline]] inline void save_for_retry(PreciseWindowOf<Clock, m, first, I> &w, bool usual)
{
    using W = PreciseWindowOf<Clock, m, first, I>;
    auto &s = w.now;
    const auto block = [&]<std::size_t from>() {
        copy_bytes<W::usual_to - from>(reinterpret_cast<char *>(&w.before) + from,
                                       reinterpret_cast<const char *>(&s) + from);
        if constexpr (first.kind == FirstOutput::running) w.before.run = s.run;
    };
    if constexpr (W::grid_tier) {
        if (s.usual == 1) [[likely]] {
            block.template operator()<W::usual_from>();
            return;
        }
        if (s.usual == 2) block.template operator()<W::grid_from>();
        else copy_whole(w.before, s);
    } else {
        if (s.usual) [[likely]] {
            block.template operator()<W::usual_from>();
            return;
        }
        copy_whole(w.before, s);
    }
    if (usual) s.usual = 1;
}

// Everything but the usual call inside the open window. (Inlined whatever
// the compiler estimates, as precise_step is: the block's code calls
// nothing, and on 32-bit x86 a call would return its double on the x87
// stack.)
template <class Clock, int m, FirstOutput first, class I>
[[gnu::always_inline]] inline typename I::Value unusual_call(PreciseWindowOf<Clock, m, first, I> &w, const Clock &clock, double time, ValueIn<I> square,
                           double reading)
{
    settle(w);
    auto &s = w.now;
    // NaN, infinite or beyond the windows. (Two comparisons rather than an
    // absolute value, which 32-bit x86 compilers do on the x87 stack.)
    const double limit = clock.limit();
    if (!(time < limit && time > -limit)) return shown<first>(w);
    if (s.started && !(time > s.time)) {
        if (time < s.time) {
            if (!(w.before.started && time >= w.before.time)) {
                s.started = 0; // earlier than a retry: a new run
            } else {
                // A retried step: undo the rejected call.
                if constexpr (m != 1) undo_sub_windows(w, s);
                copy_whole(s, w.before);
            }
        }
        if (s.started && time == s.time) {
            s.square = square; // the same time: this sample replaces the last one
            clock.replace(s.clock, reading);
            return shown<first>(w);
        }
    }
    if (!s.started) {
        // A fresh state: the sub-windows' ring is not read before this run
        // has filled it, and the run-time choices stay.
        // (Filled in place, field by field: a State built apart would need
        // a stack frame, which every call would then set up.)
        clear_whole(w.before);
        clear_whole(s);
        const unsigned char whole = clock.start(s.clock, time, reading);
        s.time = time;
        s.square = square;
        if constexpr (first.kind == FirstOutput::value) s.held = I::first(first.shown);
        if constexpr (first.kind == FirstOutput::given) s.held = I::first(w.first_value.value);
        s.started = 1;
        s.whole = whole;
        if constexpr (m != 1) {
            const double parts = w.refresh.parts();
            s.marks = {0.0, whole ? parts : parts + 1.0, 0};
        }
        if constexpr (first.kind == FirstOutput::running) s.run = {0.0, 0.0, time, 1};
        return shown<first>(w);
    }
    if constexpr (PreciseWindowOf<Clock, m, first, I>::grid_tier) save_for_retry(w, false);
    else copy_whole(w.before, s);
    s.usual = 0;
    add_to_run<first>(s, I::piece(s.time, s.square, time, square));
    typename Clock::Advance advance;
    if (clock.within(s.clock, s.time, time, reading, advance)) {
        accumulate(s, I::piece(s.time, s.square, time, square));
        clock.take(s.clock, advance);
    } else if (close_windows(w, clock, time, square, reading, advance)) {
        if constexpr (first.kind == FirstOutput::running) s.run.pending = 0;
    }
    s.time = time;
    s.square = square;
    return shown<first>(w);
}

} // namespace precise_detail

namespace precise_detail {

// The usual call of a window whose clock another window's asked (power.h:
// u_0's, for all of a block's windows at once): precise_step's usual call,
// from after its clock's answer; precise_step's own usual call is this too.
template <class Clock, int m, FirstOutput first, class I>
[[gnu::always_inline]] inline void usual_call(PreciseWindowOf<Clock, m, first, I> &w, const Clock &clock, double time,
                                              ValueIn<I> square, const typename Clock::Advance &advance)
{
    auto &s = w.now;
    using W = PreciseWindowOf<Clock, m, first, I>;
    constexpr std::size_t from = W::usual_from, to = W::usual_to;
    if constexpr (std::is_same_v<typename I::Value, double>) {
        save_for_retry(w, true);
        auto piece = I::piece(s.time, s.square, time, square);
        accumulate(s, piece);
        add_to_run<first>(s, piece);
    } else {
        // The same for Lanes, pair of lanes by pair (few registers live at
        // once): each pair of square, integral and lost read once, the piece
        // computed from it, and what a retry goes back to stored from the
        // same registers rather than copied apart (the same bytes as the
        // double's block: the clock's fields, then time, square, integral
        // and lost, which lie back to back). After another kind of call,
        // everything is saved first, and those stores then store what
        // `before` already holds.
        static_assert(offsetof(typename W::State, lost) + sizeof(typename I::Value) == to);
        if (s.usual != 1) [[unlikely]] { // (after a grid-only call too: everything)
            copy_whole(w.before, s);
            s.usual = 1;
        }
        constexpr std::size_t time_at = offsetof(typename W::State, time);
        if constexpr (time_at > from)
            __builtin_memcpy(reinterpret_cast<char *>(&w.before) + from, reinterpret_cast<const char *>(&s) + from,
                             time_at - from);
        if constexpr (first.kind == FirstOutput::running) w.before.run = s.run;
        const double t1 = s.time;
        w.before.time = t1;
        using Pair = typename I::Value::Pair;
        typename I::Value piece;
        I::Value::for_each_pair([&](int j) {
            Pair q1 = s.square.p[j];
            struct {
                Pair integral, lost;
            } sum{s.integral.p[j], s.lost.p[j]};
            w.before.square.p[j] = q1;
            w.before.integral.p[j] = sum.integral;
            w.before.lost.p[j] = sum.lost;
            Pair p = I::piece(t1, q1, time, square.p[j]);
            accumulate(sum, p);
            s.integral.p[j] = sum.integral;
            s.lost.p[j] = sum.lost;
            piece.p[j] = p;
        });
        add_to_run<first>(s, piece);
    }
    clock.take(s.clock, advance);
    s.time = time;
    s.square = square;
}

} // namespace precise_detail

namespace precise_detail {

// An alternating window's usual call after a usual one (`usual` 1, or 3
// with `swapped`): from the block of the state the last call left (`now`'s
// bytes, or with `swapped` `before`'s) into the other version's bytes, then
// `usual` says that they have changed places. The same pieces and sums as
// usual_call's, bit for bit. False, changing nothing, when the call is not
// a usual one.
template <bool swapped, class Clock, int m, FirstOutput first, class I>
[[gnu::always_inline]] inline bool alternate_step(PreciseWindowOf<Clock, m, first, I> &w, const Clock &clock,
                                                  double time, const typename I::Value &square, double input)
{
    using W = PreciseWindowOf<Clock, m, first, I>;
    static_assert(W::alternates && W::usual_from == offsetof(typename W::State, time));
    const auto &last = swapped ? w.before : w.now;
    auto &next = swapped ? w.now : w.before;
    const double t1 = last.time;
    typename Clock::Advance advance;
    // (The clock's state is `now`'s alone: a usual call writes none of it.)
    if (!(time > t1 && clock.within(w.now.clock, t1, time, clock.reading(input), advance))) [[unlikely]]
        return false;
    I::Value::for_each_pair([&](int j) {
        struct {
            typename I::Value::Pair integral, lost;
        } sum{last.integral.p[j], last.lost.p[j]};
        accumulate(sum, I::piece(t1, last.square.p[j], time, square.p[j]));
        next.integral.p[j] = sum.integral;
        next.lost.p[j] = sum.lost;
    });
    next.time = time;
    next.square = square;
    w.now.usual = swapped ? 1 : 3;
    return true;
}

// The usual call alone: later than the last one and inside the open window.
// True when the call was one (precise_step's output is then `held`, or what
// shown<first> gives); else it changed nothing. (A block with no run yet
// never is: see the clocks' `within`.)
template <class Clock, int m, FirstOutput first, class I, class Sample>
[[gnu::always_inline]] inline bool usual_step(PreciseWindowOf<Clock, m, first, I> &w, const Clock &clock, double time,
                                              Sample sample, double input)
{
    typename I::Value square = I::of(sample); // (not const, see accumulate)
    auto &s = w.now;
    if constexpr (PreciseWindowOf<Clock, m, first, I>::alternates) {
        if (s.usual == 1) [[likely]]
            return alternate_step<false>(w, clock, time, square, input);
        if (s.usual == 3) [[likely]]
            return alternate_step<true>(w, clock, time, square, input);
    }
    typename Clock::Advance advance;
    if (time > s.time && clock.within(s.clock, s.time, time, clock.reading(input), advance)) [[likely]] {
        usual_call(w, clock, time, square, advance);
        return true;
    }
    return false;
}

template <class Clock, int m, FirstOutput first, class I>
[[gnu::always_inline]] inline typename I::Value usual_output(const PreciseWindowOf<Clock, m, first, I> &w)
{
    if constexpr (first.kind == FirstOutput::zero) return w.now.held; // started: held is what shows
    return shown<first>(w);
}

} // namespace precise_detail

// One call of one channel: `sample` is the input as read before any output
// was written (power: the pairs' samples), `input` what the clock follows
// (the frequency input; unused by fixed windows). Returns the RMS output.
template <class Clock, int m, FirstOutput first, class I, class Sample>
[[gnu::always_inline]] inline typename I::Value precise_step(PreciseWindowOf<Clock, m, first, I> &w, const Clock &clock,
                                                             double time, Sample sample, double input)
{
    if (precise_detail::usual_step(w, clock, time, sample, input)) [[likely]]
        return precise_detail::usual_output(w);
    return precise_detail::unusual_call(w, clock, time, I::of(sample), clock.reading(input));
}

} // namespace cycle_rms
