// The built-in signals of --signal: a sine or a constant, sampled at call k
// at T0 + k*H (a product, so the times never drift), for every call whose
// time does not pass T1 by more than half a step.
#pragma once

#include <cstddef>
#include <string>

namespace simhost {

struct Signal {
    enum Kind { sine, constant } kind = constant;
    double amplitude = 0.0, frequency = 0.0, phase = 0.0, value = 0.0;
    // The sample at time t.
    double at(double t) const;
};

// "sine:A:F[:PHASE_DEGREES]" or "constant:V". Throws Failure (exit 2).
Signal parse_signal(const std::string &text);

// How many calls from `start` to `end` at `step`. Throws Failure (exit 2)
// when there are too many to count.
std::size_t signal_calls(double start, double end, double step);

} // namespace simhost
