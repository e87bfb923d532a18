// The block an instance runs, made from the rows of the block table
// (block_table.h): the Block enum, the union of the rows' windows, the
// dispatch to a row's window, and the choice of row when initialization ends.
#pragma once

#include "block_table.h"
#include "model_description.h"

#include <stddef.h>
#include <stdint.h>
#include <type_traits>

namespace cycle_rms::fmu {

// The block an instance runs, chosen from the parameters when initialization
// ends (none before): a row of the block table, by its number, which FMU
// states hold. `fixed` is the usual block, once a window and 0 first, kept
// apart so that its step stays short; `fixed_any` is any other of fixed
// windows that shows its start value first.
// The RMS models run the rows of CYCLE_RMS_BLOCKS, the power models the
// power rows of CYCLE_RMS_QUANTITY_BLOCKS.
#define CYCLE_RMS_BLOCK_ENUM(name, number, ...) name = number,
enum class Block : uint32_t {
    none = 0,
    CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_ENUM) CYCLE_RMS_QUANTITY_BLOCKS(CYCLE_RMS_BLOCK_ENUM)
};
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

// A power row's pairs, all of the model's channels in one window (its
// value the 3n integrands of the pairs), as the block libraries keep them
// (power.h); nothing for the other measurements, which no FMU makes.
struct NoPairs {};
template <Block b, bool = std::is_same_v<typename RowOf<b>::Measurement, blocks::PrecisePower>>
struct PairsOfRow {
    using type = NoPairs;
};
template <Block b>
struct PairsOfRow<b, true> {
    using type = typename RowOf<b>::template Channels<description::channels>;
};
#define CYCLE_RMS_BLOCK_PAIRS(name, ...) PairsOfRow<Block::name>::type name;
union PairsWindow {
    CYCLE_RMS_QUANTITY_BLOCKS(CYCLE_RMS_BLOCK_PAIRS)
};
#undef CYCLE_RMS_BLOCK_PAIRS

// The windows of a model's block: a window per channel (the RMS; each
// channel's own clock, which takes the same turns as channel 0's), or the
// pairs' one window (power).
using BlockWindows = std::conditional_t<description::power, PairsWindow, ChannelWindow[description::channels]>;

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
    default: break; // none (or, in no RMS model, another measurement's)
    }
}
#undef CYCLE_RMS_BLOCK_CASE

// A power model's block, whatever its row: f(pairs, clock type), nothing
// before a block is chosen.
#define CYCLE_RMS_BLOCK_CASE(name, number, measurement, clock, ...)                                                  \
    case Block::name:                                                                                                \
        if constexpr (std::is_same_v<blocks::measurement, blocks::PrecisePower>) f(s.windows.name, static_cast<clock *>(nullptr)); \
        break;
template <class S, class F>
void with_pairs(S &s, F f)
{
    switch (static_cast<Block>(s.block)) {
        CYCLE_RMS_QUANTITY_BLOCKS(CYCLE_RMS_BLOCK_CASE)
    default: break; // none (or, in no power model, an RMS row)
    }
}
#undef CYCLE_RMS_BLOCK_CASE

// The window whose clock is the block's: channel 0's, or the pairs' one
// window (on u_0's clock), f(window); nothing before a block is chosen and
// for the sampled block.
template <class S, class F>
void with_lead_window(S &s, F f)
{
    if constexpr (description::power) with_pairs(s, [&](auto &pairs, auto *) { f(pairs.window); });
    else with_precise_window(s, 0, f);
}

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
