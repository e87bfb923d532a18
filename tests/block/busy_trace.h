// A busy host's calls, for the arithmetic compiled into a test: a 60 Hz-like
// sine with what a host does besides (retries, same-time calls, NaN times,
// bad frequencies, new runs).
#pragma once

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Call {
    double time, sample, input;
};

// A 60 Hz-like sine at uneven steps from before 0, its frequency drifting
// 45 to 65 Hz, with what a host does besides: retried steps (a call a
// little past the next one's time, then that call), same-time calls, NaN
// times, bad frequencies, and two new runs.
std::vector<Call> busy_trace()
{
    std::vector<Call> t;
    double time = -0.0123, phase = 0.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < 9000; ++k) {
        const double f = 45.0 + 20.0 * (k % 4000) / 4000.0;
        const double u = 300.0 * std::sin(6.283185307179586 * phase) + 10.0;
        const double step = 4e-4 * (0.5 + (k * 7919 % 1000) / 1000.0);
        if (k % 37 == 5) t.push_back({time + 3.5 * step, -500.0, 5000.0}); // rejected, then retried
        if (k % 101 == 7) t.push_back({time, 2.0 * u, f});                  // replaced at the same time
        if (k % 211 == 9) t.push_back({nan, 1.0, f});
        t.push_back({time, u, k % 53 == 3 ? nan : f});
        if (k == 3000 || k == 6500) time = -0.5 + 1e-4 * k; // earlier than a retry: a new run
        time += step;
        phase += step * f;
    }
    return t;
}

} // namespace
