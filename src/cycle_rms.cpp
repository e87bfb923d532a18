// The simuser export of one block library: its method, its number of
// channels and where its windows come from (a line frequency, or for the
// precise method a frequency input) are fixed by the build
// (src/CMakeLists.txt builds every variant from this one file). Each channel
// is an independent block: inputs[c] to outputs[c]. A block with a frequency
// input reads it at inputs[channels] and writes the frequency of its last
// closed window to outputs[channels].
//
// The state is module-level and zero-filled by the loader, one per loaded
// file. No other code of the library's runs in the host's process: the
// DLL's entry point, which the loader calls at load, unload and thread start
// and exit, only returns TRUE (dll_entry.cpp), and the .so has no init or
// fini code (cmake/block_library.cmake; sanitizer builds keep their run
// times' start-up code). Every operation is an IEEE 754 double operation rounded to double;
// the build forbids x87 extended precision and fused multiply-add so that
// every target gives the same bits.

#include "cycle_rms.h"

#include "block_table.h"

#include <bit>
#include <cstdint>
#include <type_traits>

#ifndef CYCLE_RMS_LINE_HZ
#define CYCLE_RMS_LINE_HZ 60
#endif
#ifndef CYCLE_RMS_PRECISE
#define CYCLE_RMS_PRECISE 0
#endif
#ifndef CYCLE_RMS_CHANNELS
#define CYCLE_RMS_CHANNELS 1
#endif
// Where the precise method's windows come from (CYCLE_RMS_WINDOW_FIXED,
// _INPUT or _TRACK, cycle_rms.h), and the range in Hz of the frequency input
// or of the tracked signal.
#ifndef CYCLE_RMS_WINDOW
#define CYCLE_RMS_WINDOW CYCLE_RMS_WINDOW_FIXED
#endif
#ifndef CYCLE_RMS_F_MIN
#define CYCLE_RMS_F_MIN 1.0
#endif
#ifndef CYCLE_RMS_F_MAX
#define CYCLE_RMS_F_MAX 100000.0
#endif
// Refreshes per window (the precise method): the output shows the last whole
// window at every one of m refreshes a window. For fixed windows they are
// the instants k*S, S the double nearest to 1/(m f), CYCLE_RMS_SUB_PERIOD (a
// correctly rounded division, built by src/CMakeLists.txt); for a frequency
// input where the phase reaches k/m; for tracked windows (m = 2) at every
// zero crossing.
#ifndef CYCLE_RMS_REFRESH
#define CYCLE_RMS_REFRESH 1
#endif
// What the precise method shows before its first complete window: 0 zero,
// 1 the value CYCLE_RMS_FIRST_VALUE, 2 the running RMS (window/first_output.h).
#ifndef CYCLE_RMS_FIRST
#define CYCLE_RMS_FIRST 0
#endif
#ifndef CYCLE_RMS_FIRST_VALUE
#define CYCLE_RMS_FIRST_VALUE 0.0
#endif
// Tracked windows: 1 finds the crossings on channel 0 seen through the sync
// filter (window/sync_filter.h), 0 on channel 0 as it is.
#ifndef CYCLE_RMS_TRACK_FILTER
#define CYCLE_RMS_TRACK_FILTER 1
#endif
// What the block measures (CYCLE_RMS_MEASURE_RMS, _MEAN, _RECTIFIED or
// _POWER, cycle_rms.h); mean, rectified and power are precise blocks.
#ifndef CYCLE_RMS_MEASURE
#define CYCLE_RMS_MEASURE CYCLE_RMS_MEASURE_RMS
#endif

// The arrays the block declares to hosts, as the build gives them
// (CYCLE_RMS_DECLARED_INPUTS and _OUTPUTS), checked below.
#include "block_arrays.h"

namespace {

// Window length: the double nearest to one period of the line frequency.
// A correctly rounded division at compile time gives exactly that double.
constexpr double cycle_period = 1.0 / CYCLE_RMS_LINE_HZ;

static_assert(CYCLE_RMS_LINE_HZ != 60 ||
                  std::bit_cast<std::uint64_t>(cycle_period) == 0x3F91111111111111u,
              "60 Hz window must be the double nearest to 1/60");

constexpr int channels = CYCLE_RMS_CHANNELS;
static_assert(channels >= 1);
// simuser below reads and writes one element per channel.

constexpr int measure = CYCLE_RMS_MEASURE;
constexpr bool power = measure == CYCLE_RMS_MEASURE_POWER;
constexpr bool precise = CYCLE_RMS_PRECISE != 0 || measure != CYCLE_RMS_MEASURE_RMS;
constexpr bool frequency_input = CYCLE_RMS_WINDOW == CYCLE_RMS_WINDOW_INPUT;
constexpr bool tracked = CYCLE_RMS_WINDOW == CYCLE_RMS_WINDOW_TRACK;

// The block's array sizes (see cycle_rms.h), in this one place.
// (For power, channels counts pairs.)
constexpr int block_inputs = CYCLE_RMS_MEASURED_INPUTS(measure, channels, CYCLE_RMS_WINDOW);
constexpr int block_outputs = CYCLE_RMS_MEASURED_OUTPUTS(measure, channels, CYCLE_RMS_WINDOW);
// The samples simuser reads: one a channel, two a pair.
constexpr int sampled_inputs = power ? 2 * channels : channels;
static_assert(block_inputs >= channels && block_outputs >= channels);
// What the library tells hosts (block_arrays.h) is what simuser reads and writes.
static_assert(CYCLE_RMS_DECLARED_INPUTS == block_inputs && CYCLE_RMS_DECLARED_OUTPUTS == block_outputs,
              "the declared arrays differ from the block's");
#ifdef CYCLE_RMS_DECLARED_PAIRS
static_assert(power && CYCLE_RMS_DECLARED_PAIRS == channels, "the declared pairs differ from the block's");
#else
static_assert(!power, "a power block declares its pairs");
#endif

constexpr int refresh = CYCLE_RMS_REFRESH;
static_assert(refresh >= 1 && refresh <= 1024);

static_assert(CYCLE_RMS_FIRST >= 0 && CYCLE_RMS_FIRST <= 2);
// (The mean and P may be negative; the RMS and the rectified mean not.)
static_assert(CYCLE_RMS_FIRST_VALUE < 1e308 && CYCLE_RMS_FIRST_VALUE > -1e308, "a finite first value");
static_assert(CYCLE_RMS_FIRST_VALUE >= 0.0 || measure == CYCLE_RMS_MEASURE_MEAN || power,
              "a first value that is not negative");
constexpr cycle_rms::FirstOutput first_output{static_cast<cycle_rms::FirstOutput::Kind>(CYCLE_RMS_FIRST),
                                              CYCLE_RMS_FIRST_VALUE};

// The build's block: the row of the block table (block_table.h) that has
// its method, window, refresh and first output.
// (Tracked windows without the filter are a kind of the table's own.)
static_assert(CYCLE_RMS_TRACK_FILTER == 1 || (CYCLE_RMS_TRACK_FILTER == 0 && tracked), "filter=off is for tracked windows");
constexpr int clock_window = tracked && !CYCLE_RMS_TRACK_FILTER ? cycle_rms::blocks::window_track_raw : CYCLE_RMS_WINDOW;
constexpr uint32_t block_number =
    cycle_rms::blocks::block_for(precise, clock_window, refresh, first_output.kind, measure);
static_assert(block_number != 0,
              "no block has this method, measurement, window, refresh and first output (block_table.h)");
using Block = cycle_rms::blocks::BlockOf<block_number>;
using Clock = Block::Clock;

// Fixed windows refreshed m > 1 times a window have the build's sub-window S.
#ifdef CYCLE_RMS_SUB_PERIOD
constexpr double sub_period = CYCLE_RMS_SUB_PERIOD;
#else
constexpr double sub_period = 0.0; // none given
#endif
// The row's clock, made from the build's numbers: where the precise
// method's windows' boundaries lie.
template <class C>
constexpr C build_clock()
{
    if constexpr (std::is_same_v<C, cycle_rms::FixedWindows>) {
        // Boundaries at every refresh instant k*S, or once a window.
        constexpr C fixed{refresh == 1 ? cycle_period : sub_period};
        static_assert(fixed.T > 0.0, "fixed windows refreshed more than once a window need CYCLE_RMS_SUB_PERIOD");
        return fixed;
    } else if constexpr (std::is_same_v<C, cycle_rms::InputFrequency>) {
        static_assert(CYCLE_RMS_F_MIN > 0.0 && CYCLE_RMS_F_MIN <= CYCLE_RMS_F_MAX);
        return C{CYCLE_RMS_F_MIN, CYCLE_RMS_F_MAX, CYCLE_RMS_REFRESH};
    } else {
        static_assert(std::is_same_v<C, cycle_rms::TrackedCrossings> || std::is_same_v<C, cycle_rms::FilteredCrossings>,
                      "a clock this file makes");
        static_assert(CYCLE_RMS_F_MIN > 0.0 && CYCLE_RMS_F_MIN < CYCLE_RMS_F_MAX);
        return C{CYCLE_RMS_F_MIN, CYCLE_RMS_F_MAX, CYCLE_RMS_REFRESH};
    }
}
constexpr Clock clock = build_clock<Clock>();

// The block's state: a window per channel; or, for the precise method of
// several channels, the channels on their one clock; for power, the pairs
// on theirs.
constexpr bool one_clock = precise && (channels > 1 || power);
using Window = Block::WindowFor<refresh, first_output>;
using Channels = Block::ChannelsFor<refresh, first_output, channels>;

std::conditional_t<one_clock, Channels, Window[channels]> window;

// Inlined into simuser, with all they call (precise_window.h): simuser
// calls nothing. (Templates, so that only what the build needs is compiled.)
// Channel c of a block with a window per channel.
template <class W>
[[gnu::always_inline]] inline double channel_step(W &w, int c, double time, double time_step, double sample,
                                                  double clock_input)
{
    if constexpr (precise) {
        static_cast<void>(time_step); // time comes from the calls' times alone
        return cycle_rms::precise_step(w[c], clock, time, sample, clock_input);
    } else {
        static_cast<void>(clock_input);
        return cycle_rms::step(w[c], cycle_period, time, time_step, sample);
    }
}
// Every channel of a block on one clock.
template <class W>
[[gnu::always_inline]] inline void channels_step(W &w, double time, const double *samples, double clock_input,
                                                 double *outputs)
{
    if constexpr (power) cycle_rms::power_step(w, clock, time, samples, clock_input, outputs);
    else cycle_rms::precise_channels_step(w, clock, time, samples, clock_input, outputs);
}
// Channel 0's window, whose clock is the block's.
template <class W>
const auto &lead_window(const W &w)
{
    if constexpr (power) return w.window;
    else if constexpr (one_clock) return w.lead;
    else return w[0];
}


// The whole call: every input read, then every channel's step.
[[gnu::always_inline]] inline void whole_call(double time, double time_step, double *inputs, double *outputs)
{
    // Every input is read before anything is written, so a host that passes
    // one array for both inputs and outputs still gets each channel's own.
    double samples[sampled_inputs];
    if constexpr (power) {
        // Unrolled, so that the samples stay in registers (an array left on
        // the stack would take a stack protector, and its import).
#pragma GCC unroll 64
        for (int c = 0; c < sampled_inputs; ++c) samples[c] = inputs[c];
    } else {
        for (int c = 0; c < sampled_inputs; ++c) samples[c] = inputs[c];
    }
    // What the clock follows: the frequency input, or channel 0 itself.
    const double clock_input = frequency_input ? inputs[block_inputs - 1] : (tracked ? samples[0] : 0.0);
    if constexpr (one_clock) {
        channels_step(window, time, samples, clock_input, outputs);
    } else {
        for (int c = 0; c < channels; ++c)
            outputs[c] = channel_step(window, c, time, time_step, samples[c], clock_input);
    }
#if CYCLE_RMS_WINDOW == CYCLE_RMS_WINDOW_INPUT || CYCLE_RMS_WINDOW == CYCLE_RMS_WINDOW_TRACK
    // The frequency of the last closed window: the block's one clock's.
    outputs[block_outputs - 1] = lead_window(window).now.clock.shown;
#endif
}

// A clock whose work at the call that closes or moves something is large
// (the sync filter's grid points) has that call apart, out of line, so that
// the usual call pays nothing for the registers and the stack it needs: the
// usual call in simuser, and anything else a tail jump to this (simuser
// still calls nothing; it returns where simuser would have).
template <class C>
constexpr bool apart()
{
    if constexpr (requires { C::unusual_apart; }) return C::unusual_apart;
    return false;
}
// (Power's usual call, written from the window's block without copying it
// for a retry, needs so few registers that anything else must be apart for
// it to have no stack frame; a running value is no usual call.)
constexpr bool unusual_apart =
    precise && (power ? first_output.kind != cycle_rms::FirstOutput::running : apart<Clock>());
// The usual call of every channel, when it is one: true when it was.
template <class W>
[[gnu::always_inline]] inline bool usual_block_call(W &w, double time, const double *inputs, double *outputs)
{
    double samples[sampled_inputs];
#pragma GCC unroll 64
    for (int c = 0; c < sampled_inputs; ++c) samples[c] = inputs[c];
    const double clock_input = frequency_input ? inputs[block_inputs - 1] : (tracked ? samples[0] : 0.0);
    if constexpr (power) {
        return cycle_rms::power_usual_step(w, clock, time, samples, clock_input, outputs);
    } else if constexpr (one_clock) {
        return cycle_rms::precise_channels_usual_step(w, clock, time, samples, clock_input, outputs);
    } else { // one channel (several of the precise method run on one clock)
        if (!cycle_rms::precise_detail::usual_step(w[0], clock, time, samples[0], clock_input)) return false;
        outputs[0] = cycle_rms::precise_detail::usual_output(w[0]);
        return true;
    }
}
[[gnu::noinline, gnu::noipa]] void unusual_call(double time, double time_step, double *inputs, double *outputs)
{
    whole_call(time, time_step, inputs, outputs);
}

} // namespace

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double time, double time_step,
                                                     double *inputs, double *outputs)
{
    if constexpr (unusual_apart) {
        if (usual_block_call(window, time, inputs, outputs)) [[likely]] {
#if CYCLE_RMS_WINDOW == CYCLE_RMS_WINDOW_INPUT || CYCLE_RMS_WINDOW == CYCLE_RMS_WINDOW_TRACK
            outputs[block_outputs - 1] = lead_window(window).now.clock.shown;
#endif
            return;
        }
        return unusual_call(time, time_step, inputs, outputs);
    }
    whole_call(time, time_step, inputs, outputs);
}
