// One second of a 60 Hz sine sampled at step 1e-5: 100,000 samples, exactly
// 60 cycles, so a loop that wraps around the table stays a clean sine.
#pragma once

#include <cmath>
#include <vector>

namespace bench {

constexpr double step = 1e-5;
constexpr double amplitude = 325.2691193458119; // 230 V RMS

// `turns`: the phase at time 0, in whole cycles (-1/3: 120 degrees behind).
inline std::vector<double> sine_second(double turns = 0.0)
{
    const double two_pi = 2.0 * 3.141592653589793, two_pi_f = two_pi * 60.0;
    std::vector<double> samples(100000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * std::sin(two_pi_f * static_cast<double>(i) * step + two_pi * turns);
    return samples;
}

} // namespace bench
