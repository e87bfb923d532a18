// One second of a 60 Hz sine sampled at step 1e-5: 100,000 samples, exactly
// 60 cycles, so a loop that wraps around the table stays a clean sine.
#pragma once

#include <cmath>
#include <vector>

namespace bench {

constexpr double step = 1e-5;
constexpr double amplitude = 325.2691193458119; // 230 V RMS

// `turns`: the phase at time 0, in whole cycles (-1/3: 120 degrees behind).
// The sine at the given times.
inline std::vector<double> sine_at(const std::vector<double> &times, double turns = 0.0)
{
    const double two_pi = 2.0 * 3.141592653589793, two_pi_f = two_pi * 60.0;
    std::vector<double> samples(times.size());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * std::sin(two_pi_f * times[i] + two_pi * turns);
    return samples;
}

// 100,000 times in [0, 1), each step `step` +-50 % (a fixed pseudo-random
// sequence), scaled so that the steps add up to one second: the table
// repeats as a clean sine.
inline std::vector<double> varying_second()
{
    std::vector<double> steps(100000);
    unsigned long long x = 0x9E3779B97F4A7C15ull;
    double total = 0.0;
    for (double &h : steps) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const double r = static_cast<double>(x >> 11) * 0x1p-53; // [0, 1)
        h = step * (0.5 + r);
        total += h;
    }
    std::vector<double> times(steps.size());
    double t = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        times[i] = t;
        t += steps[i] / total;
    }
    return times;
}

inline std::vector<double> sine_second(double turns = 0.0)
{
    const double two_pi = 2.0 * 3.141592653589793, two_pi_f = two_pi * 60.0;
    std::vector<double> samples(100000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * std::sin(two_pi_f * static_cast<double>(i) * step + two_pi * turns);
    return samples;
}

} // namespace bench
