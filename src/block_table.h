// Every block the project builds, one row each, and how a build finds its
// row. The block libraries (cycle_rms.cpp) take the row of the method,
// window, refresh and first output their build fixes; the FMU
// (src/fmu/block_choice.h) makes its Block enum, its union of windows and
// its dispatch from all rows, and chooses among them at run time by the
// same rule.
//
// A row: X(name, number, measurement, clock, refresh, first)
//   name         the FMU's Block for it
//   number       that Block's value, which serialized FMU states hold: a
//                row keeps its number, and a new row takes a new one
//   measurement  what a channel computes over the clock's windows (below)
//   clock        where the windows' boundaries lie (a WindowClock, window/clock.h)
//   refresh      1: once a window; any_refresh: as many times as a build
//                fixes, or an FMU sets (1 up to the clock's limit, below)
//   first        what shows before the first whole window: zero; given, a
//                value a build fixes or an FMU sets (0 included); running
// A build takes the first row that has its combination: the order matters
// where two rows take one (`fixed` before `fixed_any`, whose step is
// longer). A combination no row takes is no block.
#pragma once

#include "cycle_rms.h"
#include "precise_window.h"
#include "sampled_window.h"

#include <stdint.h>

// clang-format off
#define CYCLE_RMS_BLOCKS(X)                                                          \
    X(sampled,         1, SampledRms, FixedWindows,     1,           zero)          \
    X(fixed,           2, PreciseRms, FixedWindows,     1,           zero)          \
    X(fixed_any,       3, PreciseRms, FixedWindows,     any_refresh, given)         \
    X(fixed_running,   4, PreciseRms, FixedWindows,     any_refresh, running)       \
    X(input,           5, PreciseRms, InputFrequency,   any_refresh, given)         \
    X(input_running,   6, PreciseRms, InputFrequency,   any_refresh, running)       \
    X(tracked,         7, PreciseRms, TrackedCrossings, any_refresh, given)         \
    X(tracked_running, 8, PreciseRms, TrackedCrossings, any_refresh, running)
// clang-format on

namespace cycle_rms::blocks {

// The measurements: what one channel keeps, as a window of its clock
// refreshed m times a window that shows `first` before its first whole
// window. `precise` is the method a build or an FMU names.
struct SampledRms { // the original method: fixed windows, once a window, 0 first
    static constexpr bool precise = false;
    template <class Clock, int m, FirstOutput first>
    using Window = SampledWindow;
};
struct PreciseRms { // the integral of u^2 over the clock's windows
    static constexpr bool precise = true;
    template <class Clock, int m, FirstOutput first>
    using Window = PreciseWindowOf<Clock, m, first>;
};

// The clocks: the kind of window a build names (cycle_rms.h), and the most
// refreshes a window that the clock can have.
template <class Clock>
struct ClockKind;
template <>
struct ClockKind<FixedWindows> {
    static constexpr int window = CYCLE_RMS_WINDOW_FIXED;
    static constexpr int max_refresh = cycle_rms::max_refresh;
};
template <>
struct ClockKind<InputFrequency> {
    static constexpr int window = CYCLE_RMS_WINDOW_INPUT;
    static constexpr int max_refresh = cycle_rms::max_refresh;
};
template <>
struct ClockKind<TrackedCrossings> {
    static constexpr int window = CYCLE_RMS_WINDOW_TRACK;
    static constexpr int max_refresh = 2; // a boundary at every zero crossing, rising and falling
};

// A row's facts, for choosing one.
struct Row {
    uint32_t number;
    bool precise;
    int window;
    int refresh; // 1 or any_refresh
    FirstOutput::Kind first;
    int max_refresh;

    // Whether a block of method `precise_`, window kind `window_`, refreshed
    // m times a window, showing `first_` first (zero, value or running), is
    // this row's.
    constexpr bool takes(bool precise_, int window_, int64_t m, FirstOutput::Kind first_) const
    {
        const bool refreshes = refresh == any_refresh ? m >= 1 && m <= max_refresh : m == refresh;
        const bool shows = first == FirstOutput::given ? first_ == FirstOutput::zero || first_ == FirstOutput::value
                                                       : first_ == first;
        return precise == precise_ && window == window_ && refreshes && shows;
    }
};

#define CYCLE_RMS_BLOCK_ROW(name, number, measurement, clock, refresh, first)                                      \
    Row{number, measurement::precise, ClockKind<clock>::window, refresh, FirstOutput::first,                         \
        ClockKind<clock>::max_refresh},
inline constexpr Row rows[] = {CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_ROW)};
#undef CYCLE_RMS_BLOCK_ROW

constexpr bool numbers_distinct()
{
    for (const Row &a : rows) {
        if (a.number == 0) return false; // 0 is no block
        for (const Row &b : rows)
            if (&a != &b && a.number == b.number) return false;
    }
    return true;
}
static_assert(numbers_distinct(), "each row has a number of its own, not 0");

// The number of the first row that takes the combination, 0 when none does.
constexpr uint32_t block_for(bool precise, int window, int64_t m, FirstOutput::Kind first)
{
    for (const Row &row : rows)
        if (row.takes(precise, window, m, first)) return row.number;
    return 0;
}

// A row as types, by its number: its measurement and clock, and the window
// of one channel, as the row keeps it (refresh and first as the row names
// them: an FMU sets any_refresh's refresh and a given first value at run
// time) and as a build keeps it that fixes both.
template <class M, class C, int m, FirstOutput::Kind first>
struct BlockRow {
    using Measurement = M;
    using Clock = C;
    using Window = typename M::template Window<C, m, FirstOutput{first}>;
    template <int build_m, FirstOutput build_first>
    using WindowFor = typename M::template Window<C, build_m, build_first>;
};
template <uint32_t number>
struct BlockOf;
#define CYCLE_RMS_BLOCK_TYPE(name, number, measurement, clock, refresh, first)                                     \
    template <>                                                                                                      \
    struct BlockOf<number> : BlockRow<measurement, clock, refresh, FirstOutput::first> {};
CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_TYPE)
#undef CYCLE_RMS_BLOCK_TYPE

} // namespace cycle_rms::blocks
