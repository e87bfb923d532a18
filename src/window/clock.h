// What a clock is: the policy that says where a precise window's boundaries
// lie (fixed_windows.h, input_frequency.h, tracked_crossings.h). The
// integrator (step.h) asks its clock, call by call:
//   State     its part of a channel's state; zero-filled means no run yet
//   Advance   what a step inside the open window changes in it
//   reading   the per-call input the clock follows, made valid
//   limit     times at or beyond +-limit are ignored
//   start     the first call of a run; true when it lies on a boundary
//   within    for a step t1 < t2: true when it reaches no boundary (false
//             for a zero-filled state), filling `Advance`
//   take      stores `Advance` after a step within the open window
//   close     for a step `within` refused: the windows it closes (none,
//             `closed` 0, when the clock's own work refused it), and the
//             state moved on to the step's end
//   replace   a call at the last call's time: its reading replaces the last
//   boundary  B_k of a closing step, for blocks refreshed more than once a
//             window (whose clocks' windows are the sub-windows)
//   refreshed the output now shows the whole window [a, e]
// and, for the retry's copy after a usual call (a call inside the open
// window, which step.h saves only in part):
//   usual_writes_from  where in State the fields that `take` and `replace`
//                      write begin: they lie last, so that the copy is one
//                      block
//   usual_writes       those fields' offsets, each checked to lie there;
// and optionally, for a clock whose `close` may close nothing (the sync
// filter's grid points), the second tier of the retry's copy:
//   grid_writes_from   where the fields such a call writes begin (before
//                      usual_writes_from: they too lie last)
//   grid_writes        those fields' offsets, each checked to lie there.
#pragma once

#include "integrator.h"

#include <concepts>
#include <cstddef>
#include <type_traits>

namespace cycle_rms {

namespace precise_detail {

// Every field a usual call writes lies at or after the clock's mark, and
// the mark inside its State.
template <class C>
constexpr bool usual_writes_after_mark()
{
    for (const std::size_t offset : C::usual_writes)
        if (offset < C::usual_writes_from || offset >= sizeof(typename C::State)) return false;
    if constexpr (requires { C::grid_writes_from; }) {
        for (const std::size_t offset : C::grid_writes)
            if (offset < C::grid_writes_from || offset >= sizeof(typename C::State)) return false;
        if (C::grid_writes_from > C::usual_writes_from) return false;
    }
    return C::usual_writes_from <= sizeof(typename C::State);
}

// Whether the clock has the retry's second tier (a wrapper of a clock says
// so for the clock it wraps).
template <class C>
constexpr bool has_grid_tier()
{
    if constexpr (requires { C::grid_tier; }) return C::grid_tier;
    return requires { C::grid_writes_from; };
}

// Where the fields that a call writes which passes the clock's own work
// but reaches no boundary begin: the clock's grid_writes_from; for a clock
// without such calls, the start of its State (never used).
template <class C>
constexpr std::size_t grid_writes_from()
{
    if constexpr (requires { C::grid_writes_from; }) return C::grid_writes_from;
    return 0;
}

} // namespace precise_detail

template <class C>
concept WindowClock =
    std::is_trivially_copyable_v<typename C::State> && std::is_standard_layout_v<typename C::State> &&
    std::is_trivially_copyable_v<typename C::Advance> &&
    requires(const C &clock, typename C::State &state, const typename C::State &seen, typename C::Advance &advance,
             const typename C::Advance &taken, const precise_detail::Closing &closing, double x) {
        { clock.reading(x) } -> std::same_as<double>;
        { clock.limit() } -> std::same_as<double>;
        { clock.start(state, x, x) } -> std::same_as<bool>;
        { clock.within(seen, x, x, x, advance) } -> std::same_as<bool>;
        clock.take(state, taken);
        { clock.close(state, x, x, x, taken) } -> std::same_as<precise_detail::Closing>;
        clock.replace(state, x);
        { clock.boundary(closing, x) } -> std::same_as<double>;
        clock.refreshed(state, x, x);
        { C::usual_writes_from } -> std::convertible_to<std::size_t>;
        C::usual_writes.size();
    } && precise_detail::usual_writes_after_mark<C>();

} // namespace cycle_rms
