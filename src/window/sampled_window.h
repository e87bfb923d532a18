// The sampled window arithmetic: the block's original method, kept bit for
// bit. A window holds the squared samples of the calls from the one that
// opened it up to, but not including, the one that closes it; the closing
// call's step weights the whole sum, and the divisor is the nominal window.
//
// One channel's state and one call of it. Used by every build that offers
// this method (the simuser libraries, the FMU); the window length is passed
// in, as a constant where the build fixes it.
#pragma once

#include "double_rounding.h"

#include <cmath>

namespace cycle_rms {

// Zero-filled is the state of a freshly loaded block.
struct SampledWindow {
    double cycle_rms;   // result of the last closed window
    double cycle_count; // window boundaries passed; next boundary at cycle_count * cycle_period
    double square_sum;  // sum of squared samples of the open window
};

// One call: `sample` is the input as read before any output was written.
// Returns the output of the call.
inline double step(SampledWindow &s, double cycle_period, double time, double time_step, double sample)
{
    constexpr double counter_increment = 1.0;

    // Time before the start of the open window cannot happen within one run:
    // the host has started a new one. Begin it from the load-time state.
    // (NaN times compare false and never trigger this.) The time test comes
    // first: within a run it is false, so the usual call skips the count test
    // (which only keeps calls before the first boundary from triggering).
    if (time < (s.cycle_count - counter_increment) * cycle_period && s.cycle_count >= counter_increment)
        s = SampledWindow{};

    double carried = s.square_sum;
    if (s.cycle_count * cycle_period <= time) {
        s.cycle_count = s.cycle_count + counter_increment;
        s.cycle_rms = std::sqrt(s.square_sum * time_step / cycle_period);
        carried = 0.0;
    }
    s.square_sum = carried + sample * sample;
    return s.cycle_rms;
}

} // namespace cycle_rms
