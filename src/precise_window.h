// The precise window arithmetic: the RMS of each window from the integral of
// the squared input over time, for every kind of precise block; and, beside
// it, the sampled method's window (window/sampled_window.h). The one header
// its users include. What all precise blocks share lives once, in
// src/window/:
//  - integrator.h: the integrator's pieces (the line of the integrand, its
//    trapezoid, a window's RMS, the compensated sum, what a closing step
//    closes) and the integrands;
//  - clock.h: what a clock is, the policy that says where the window
//    boundaries lie (a concept), one file per clock:
//     - fixed_windows.h, FixedWindows: at n*T, T fixed by the build (or, in
//       the FMU, a parameter);
//     - input_frequency.h, InputFrequency: where the phase of a frequency
//       input reaches a whole number;
//     - tracked_crossings.h, TrackedCrossings: at the rising zero crossings
//       of the signal itself;
//  - refresh.h: the refresh ring, for a block refreshed m times a window;
//  - first_output.h: what shows before the first complete window;
//  - step.h: one channel's state (PreciseWindowOf) and its step
//    (precise_step), with the rules for the calls a host can make;
//  - shared_clock.h: n channels on one clock (PreciseChannelsOf);
//  - power.h: n pairs (u, i) on one clock, and their P, S, N, PF, U and I
//    (PowerPairsOf).
// A window integrates an integrand (integrator.h): u^2 for the RMS, u for
// the mean, |u| for the rectified mean.
//
// Every operation is a double operation rounded to double (no x87, no fused
// multiply-add, round to nearest): the same bits on every target, whatever
// options the build passes (double_rounding.h, included before anything
// else). No call allocates, or calls anything but the square root
// instruction.
//
// The parts are included by name alone: src/window/ is on the include path
// of everything built on the arithmetic (cycle_rms_arithmetic), and the
// FMU's sources/ holds them side by side with the rest.
#pragma once

#include "double_rounding.h"

#include "fixed_windows.h"
#include "input_frequency.h"
#include "power.h"
#include "sampled_window.h"
#include "shared_clock.h"
#include "step.h"
#include "tracked_crossings.h"

namespace cycle_rms {

// The fixed-window block, as the simuser libraries and the FMU use it.
using PreciseWindow = PreciseWindowOf<FixedWindows>;

// The fixed-window block with window T; the step the host passes is not used.
inline double step(PreciseWindow &w, double T, double time, double /*time_step*/, double sample)
{
    return precise_step(w, FixedWindows{T}, time, sample, 0.0);
}

} // namespace cycle_rms
