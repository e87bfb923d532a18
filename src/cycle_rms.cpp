// The simuser export of one block library: its method, its number of
// channels and its line frequency are fixed by the build (src/CMakeLists.txt
// builds every variant from this one file). Each channel is an independent
// block: inputs[c] to outputs[c].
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

#include "precise_window.h"
#include "sampled_window.h"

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

namespace {

// Window length: the double nearest to one period of the line frequency.
// A correctly rounded division at compile time gives exactly that double.
constexpr double cycle_period = 1.0 / CYCLE_RMS_LINE_HZ;

static_assert(CYCLE_RMS_LINE_HZ != 60 ||
                  std::bit_cast<std::uint64_t>(cycle_period) == 0x3F91111111111111u,
              "60 Hz window must be the double nearest to 1/60");

constexpr int channels = CYCLE_RMS_CHANNELS;
static_assert(channels >= 1);

constexpr bool precise = CYCLE_RMS_PRECISE != 0;
// The precise method's clock: where its windows' boundaries lie.
constexpr cycle_rms::FixedWindows clock{cycle_period};
using Clock = cycle_rms::FixedWindows;

using Window = std::conditional_t<precise, cycle_rms::PreciseWindowOf<Clock>, cycle_rms::SampledWindow>;

Window window[channels];

template <class W>
inline double channel_step(W &w, double time, double time_step, double sample)
{
    if constexpr (precise) {
        static_cast<void>(time_step); // time comes from the calls' times alone
        return cycle_rms::precise_step(w, clock, time, sample, 0.0);
    } else {
        return cycle_rms::step(w, cycle_period, time, time_step, sample);
    }
}

} // namespace

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double time, double time_step,
                                                     double *inputs, double *outputs)
{
    // Every sample is read before anything is written, so a host that passes
    // one array for both inputs and outputs still gets each channel's own.
    double samples[channels];
    for (int c = 0; c < channels; ++c) samples[c] = inputs[c];
    for (int c = 0; c < channels; ++c) outputs[c] = channel_step(window[c], time, time_step, samples[c]);
}
