// Every block the project builds, one row each, and how a build finds its
// row. The block libraries (cycle_rms.cpp) take the row of the method,
// window, refresh and first output their build fixes; the FMU
// (src/fmu/block_choice.h) makes its Block enum, its union of windows and
// its dispatch from all rows, and chooses among them at run time by the
// same rule.
//
// A row: X(name, number, measurement, clock, refresh, first), in
// CYCLE_RMS_BLOCKS (the RMS, also the RMS FMUs') or CYCLE_RMS_QUANTITY_BLOCKS
// (the mean, the rectified mean and power; power also the power FMUs')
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
    X(tracked,         7, PreciseRms, FilteredCrossings, any_refresh, given)        \
    X(tracked_running, 8, PreciseRms, FilteredCrossings, any_refresh, running)      \
    X(tracked_raw,     9, PreciseRms, TrackedCrossings, any_refresh, given)         \
    X(tracked_raw_running, 10, PreciseRms, TrackedCrossings, any_refresh, running)
// The other measurements over the same windows, for the block libraries
// (the power FMUs make the power rows; the RMS FMUs the rows above): each
// the precise method's nine rows over every clock, named
// <measurement>_<window>, numbered from <tens>1 to <tens>9 (mean 101 to
// 109, the rectified mean 111 to 119, power 121 to 129).
// clang-format off
#define CYCLE_RMS_MEASUREMENT_ROWS(X, prefix, tens, measurement)                                     \
    X(prefix##_fixed,               tens##1, measurement, FixedWindows,      1,           zero)      \
    X(prefix##_fixed_any,           tens##2, measurement, FixedWindows,      any_refresh, given)     \
    X(prefix##_fixed_running,       tens##3, measurement, FixedWindows,      any_refresh, running)   \
    X(prefix##_input,               tens##4, measurement, InputFrequency,    any_refresh, given)     \
    X(prefix##_input_running,       tens##5, measurement, InputFrequency,    any_refresh, running)   \
    X(prefix##_tracked,             tens##6, measurement, FilteredCrossings, any_refresh, given)     \
    X(prefix##_tracked_running,     tens##7, measurement, FilteredCrossings, any_refresh, running)   \
    X(prefix##_tracked_raw,         tens##8, measurement, TrackedCrossings,  any_refresh, given)     \
    X(prefix##_tracked_raw_running, tens##9, measurement, TrackedCrossings,  any_refresh, running)
#define CYCLE_RMS_QUANTITY_BLOCKS(X)                                \
    CYCLE_RMS_MEASUREMENT_ROWS(X, mean, 10, PreciseMean)           \
    CYCLE_RMS_MEASUREMENT_ROWS(X, rectified, 11, PreciseRectified) \
    CYCLE_RMS_MEASUREMENT_ROWS(X, power, 12, PrecisePower)
// clang-format on

namespace cycle_rms::blocks {

// The measurements: what one channel keeps, as a window of its clock
// refreshed m times a window that shows `first` before its first whole
// window, and what a block of n channels keeps (Channels; power: n pairs).
// `precise` is the method a build or an FMU names, `measure` what it
// measures (cycle_rms.h).
struct SampledRms { // the original method: fixed windows, once a window, 0 first
    static constexpr bool precise = false;
    static constexpr int measure = CYCLE_RMS_MEASURE_RMS;
    template <class Clock, int m, FirstOutput first>
    using Window = SampledWindow;
    template <class Clock, int m, FirstOutput first, int n>
    using Channels = Window<Clock, m, first>[n];
};
// A precise measurement that integrates I.
template <int measure_, class I>
struct PreciseOf {
    static constexpr bool precise = true;
    static constexpr int measure = measure_;
    template <class Clock, int m, FirstOutput first>
    using Window = PreciseWindowOf<Clock, m, first, I>;
    template <class Clock, int m, FirstOutput first, int n>
    using Channels = PreciseChannelsOf<Clock, m, first, n, I>;
};
using PreciseRms = PreciseOf<CYCLE_RMS_MEASURE_RMS, Square>;            // the integral of u^2
using PreciseMean = PreciseOf<CYCLE_RMS_MEASURE_MEAN, Plain>;           // of u
using PreciseRectified = PreciseOf<CYCLE_RMS_MEASURE_RECTIFIED, Absolute>; // of |u|
struct PrecisePower { // of u^2, i^2 and u*i, pair by pair (power.h)
    static constexpr bool precise = true;
    static constexpr int measure = CYCLE_RMS_MEASURE_POWER;
    template <class Clock, int m, FirstOutput first>
    using Window = PreciseWindowOf<Clock, m, first, Plain>; // of one product
    template <class Clock, int m, FirstOutput first, int n>
    using Channels = PowerPairsOf<Clock, m, first, n>;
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
struct ClockKind<FilteredCrossings> {
    static constexpr int window = CYCLE_RMS_WINDOW_TRACK;
    static constexpr int max_refresh = 2; // a boundary at every zero crossing, rising and falling
};
// Tracked windows without the sync filter (a build's track:filter=off, an
// FMU's track_filter false): a kind of window of the table's own, which the
// public header's window kinds do not name.
inline constexpr int window_track_raw = 3;
template <>
struct ClockKind<TrackedCrossings> {
    static constexpr int window = window_track_raw;
    static constexpr int max_refresh = ClockKind<FilteredCrossings>::max_refresh;
};

// A row's facts, for choosing one.
struct Row {
    uint32_t number;
    bool precise;
    int measure;
    int window;
    int refresh; // 1 or any_refresh
    FirstOutput::Kind first;
    int max_refresh;

    // Whether a block of method `precise_`, window kind `window_`, refreshed
    // m times a window, showing `first_` first (zero, value or running), is
    // this row's.
    constexpr bool takes(bool precise_, int window_, int64_t m, FirstOutput::Kind first_,
                         int measure_ = CYCLE_RMS_MEASURE_RMS) const
    {
        const bool refreshes = refresh == any_refresh ? m >= 1 && m <= max_refresh : m == refresh;
        const bool shows = first == FirstOutput::given ? first_ == FirstOutput::zero || first_ == FirstOutput::value
                                                       : first_ == first;
        return precise == precise_ && measure == measure_ && window == window_ && refreshes && shows;
    }
};

#define CYCLE_RMS_BLOCK_ROW(name, number, measurement, clock, refresh, first)                                      \
    Row{number, measurement::precise, measurement::measure, ClockKind<clock>::window, refresh, FirstOutput::first,   \
        ClockKind<clock>::max_refresh},
inline constexpr Row rows[] = {CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_ROW) CYCLE_RMS_QUANTITY_BLOCKS(CYCLE_RMS_BLOCK_ROW)};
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
constexpr uint32_t block_for(bool precise, int window, int64_t m, FirstOutput::Kind first,
                             int measure = CYCLE_RMS_MEASURE_RMS)
{
    for (const Row &row : rows)
        if (row.takes(precise, window, m, first, measure)) return row.number;
    return 0;
}

// A row as types, by its number: its measurement and clock, and the window
// of one channel (and the block of n channels), as the row keeps it (refresh and first as the row names
// them: an FMU sets any_refresh's refresh and a given first value at run
// time) and as a build keeps it that fixes both.
template <class M, class C, int m, FirstOutput::Kind first>
struct BlockRow {
    using Measurement = M;
    using Clock = C;
    using Window = typename M::template Window<C, m, FirstOutput{first}>;
    template <int n>
    using Channels = typename M::template Channels<C, m, FirstOutput{first}, n>;
    template <int build_m, FirstOutput build_first>
    using WindowFor = typename M::template Window<C, build_m, build_first>;
    template <int build_m, FirstOutput build_first, int n>
    using ChannelsFor = typename M::template Channels<C, build_m, build_first, n>;
};
template <uint32_t number>
struct BlockOf;
#define CYCLE_RMS_BLOCK_TYPE(name, number, measurement, clock, refresh, first)                                     \
    template <>                                                                                                      \
    struct BlockOf<number> : BlockRow<measurement, clock, refresh, FirstOutput::first> {};
CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_TYPE)
CYCLE_RMS_QUANTITY_BLOCKS(CYCLE_RMS_BLOCK_TYPE)
#undef CYCLE_RMS_BLOCK_TYPE

} // namespace cycle_rms::blocks
