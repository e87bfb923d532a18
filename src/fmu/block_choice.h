// The block an instance runs, made from the rows of the block table
// (block_table.h): the Block enum, the union of the rows' windows, the
// dispatch to a row's window, and the choice of row when initialization ends.
#pragma once

#include "block_table.h"

#include <stddef.h>
#include <stdint.h>
#include <type_traits>

namespace cycle_rms::fmu {

// The block an instance runs, chosen from the parameters when initialization
// ends (none before): a row of the block table, by its number, which FMU
// states hold. `fixed` is the usual block, once a window and 0 first, kept
// apart so that its step stays short; `fixed_any` is any other of fixed
// windows that shows its start value first.
#define CYCLE_RMS_BLOCK_ENUM(name, number, ...) name = number,
enum class Block : uint32_t { none = 0, CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_ENUM) };
#undef CYCLE_RMS_BLOCK_ENUM

// The row of a block, as types.
template <Block b>
using RowOf = blocks::BlockOf<static_cast<uint32_t>(b)>;

// Each block's window state, one per channel.
#define CYCLE_RMS_BLOCK_WINDOW(name, ...) RowOf<Block::name>::Window name;
union ChannelWindow {
    CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_WINDOW)
};
#undef CYCLE_RMS_BLOCK_WINDOW

// The blocks whose step do_step takes itself (life_cycle.cpp), the others
// out of line.
constexpr bool usual_block(Block b) { return b == Block::sampled || b == Block::fixed; }

// The window of channel `c`, whatever the precise block: f(window), nothing
// for the sampled one.
#define CYCLE_RMS_BLOCK_CASE(name, ...)                                                                              \
    case Block::name:                                                                                                \
        if constexpr (RowOf<Block::name>::Measurement::precise) f(w.name);                                           \
        break;
template <class S, class F>
void with_precise_window(S &s, int c, F f)
{
    auto &w = s.windows[c];
    switch (static_cast<Block>(s.block)) {
        CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_CASE)
    case Block::none: break;
    }
}
#undef CYCLE_RMS_BLOCK_CASE

// A precise block's clock as the model state's parameters make it, and the
// reading it follows each step: nothing, the frequency input, or channel 0
// (tracked windows).
template <class Clock, class S>
Clock clock_of(const S &s)
{
    if constexpr (std::is_same_v<Clock, FixedWindows>) {
        return FixedWindows{s.period};
    } else if constexpr (std::is_same_v<Clock, InputFrequency>) {
        return InputFrequency{s.f_min, s.f_max, static_cast<double>(s.refresh)};
    } else if constexpr (std::is_same_v<Clock, FilteredCrossings>) {
        return FilteredCrossings{s.f_min, s.f_max, static_cast<double>(s.refresh)};
    } else {
        static_assert(std::is_same_v<Clock, TrackedCrossings>, "a clock the FMU makes");
        return TrackedCrossings{s.f_min, s.f_max, static_cast<double>(s.refresh), s.longest, s.shortest};
    }
}
template <class Clock, class S>
double reading_of(const S &s)
{
    if constexpr (std::is_same_v<Clock, FixedWindows>) return 0.0;
    else if constexpr (std::is_same_v<Clock, InputFrequency>) return s.frequency;
    else return s.u[0];
}

// Where channel 0's run shows its first whole window, with fixed windows of
// `period` refreshed `refresh` times a window, for a run that starts at t:
// the boundary index the clock's `next` reaches once refresh sub-windows
// (one more when t is inside one) have closed.
inline double first_whole_at(double period, int64_t refresh, double t)
{
    const double m0 = precise_detail::window_index(t, period);
    return m0 + 1.0 + static_cast<double>(refresh) + (m0 * period == t ? 0.0 : 1.0);
}

struct ModelState;
class Message;

// The block the parameters of `s` make, and what it derives from them.
struct Made {
    Block block;
    double period;            // the window, or sub-window, of fixed windows
    double longest, shortest; // of tracked windows
    double shows_from;        // for a run of fixed windows starting at s.time
};
// When no block has the combination of `s`, writes one line naming it to
// `why` and returns false.
bool make_block(const ModelState &s, Message &why, Made &made);

// Starts the windows of the block make_block chose, with the refresh and
// the outputs' starts.
void start_windows(ModelState &s);
// Whether the windows of a state restored from outside agree with its
// parameters, so that no index in them lies outside their rings.
bool windows_possible(const ModelState &s);

// The window_frequency output of the state.
double window_frequency(const ModelState &s);

} // namespace cycle_rms::fmu
