// The built-in signals of --signal: sines and constants, one per input, sampled at call k
// at T0 + k*H (a product, so the times never drift), for every call whose
// time does not pass T1 by more than half a step.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace simhost {

struct Signal {
    enum Kind { sine, constant } kind = constant;
    double amplitude = 0.0, frequency = 0.0, phase = 0.0, value = 0.0;
    // The sample at time t.
    double at(double t) const;
};

// The inputs of the --signal options, in order: "sine:A:F[:PHASE_DEGREES]"
// and "constant:V" give one each, "sine3:A:F[:PHASE_DEGREES]" three sines
// 120 degrees apart (PHASE, PHASE - 120, PHASE + 120). Throws Failure (exit 2).
std::vector<Signal> parse_signals(const std::vector<std::string> &texts);

// How many calls from `start` to `end` at `step`. Throws Failure (exit 2)
// when there are too many to count.
std::size_t signal_calls(double start, double end, double step);

} // namespace simhost
