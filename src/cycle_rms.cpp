// The cycle RMS block: three doubles of state and one function.
//
// Every operation below is an IEEE 754 double operation rounded to double;
// the build forbids x87 extended precision and fused multiply-add so that
// every target gives the same bits.

#include "cycle_rms.h"

#include <bit>
#include <cmath>
#include <cstdint>

#ifndef CYCLE_RMS_LINE_HZ
#define CYCLE_RMS_LINE_HZ 60
#endif

namespace {

// Window length: the double nearest to one period of the line frequency.
// A correctly rounded division at compile time gives exactly that double.
constexpr double cycle_period = 1.0 / CYCLE_RMS_LINE_HZ;
constexpr double counter_increment = 1.0;

static_assert(CYCLE_RMS_LINE_HZ != 60 ||
                  std::bit_cast<std::uint64_t>(cycle_period) == 0x3F91111111111111u,
              "60 Hz window must be the double nearest to 1/60");

// Zero-filled by the loader; nothing runs at load or unload.
double cycle_rms;   // result of the last closed window
double cycle_count; // window boundaries passed; next boundary at cycle_count * cycle_period
double square_sum;  // sum of squared samples of the open window

} // namespace

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double time, double time_step,
                                                     double *inputs, double *outputs)
{
    // Read the sample before anything is written, so a host that passes one
    // array for both inputs and outputs still gets its own sample squared.
    const double sample = inputs[0];

    // Time before the start of the open window cannot happen within one run:
    // the host has started a new one. Begin it from the load-time state.
    // (NaN times compare false and never trigger this.) The time test comes
    // first: within a run it is false, so the usual call skips the count test
    // (which only keeps calls before the first boundary from triggering).
    if (time < (cycle_count - counter_increment) * cycle_period &&
        cycle_count >= counter_increment) {
        cycle_rms = 0.0;
        cycle_count = 0.0;
        square_sum = 0.0;
    }

    double carried = square_sum;
    if (cycle_count * cycle_period <= time) {
        cycle_count = cycle_count + counter_increment;
        cycle_rms = std::sqrt(square_sum * time_step / cycle_period);
        carried = 0.0;
    }

    outputs[0] = cycle_rms;
    square_sum = carried + sample * sample;
}
