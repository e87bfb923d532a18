// The built-in signals. See signals.h.
#include "signals.h"

#include "failure.h"
#include "trace_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

namespace simhost {

double Signal::at(double t) const
{
    if (kind == constant) return value;
    return amplitude * std::sin(2.0 * std::numbers::pi * frequency * t + phase);
}

namespace {

const char *const signal_forms = "sine:AMPLITUDE:FREQUENCY[:PHASE_DEGREES] or constant:VALUE";

} // namespace

Signal parse_signal(const std::string &text)
{
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t colon = std::min(text.find(':', from), text.size());
        parts.push_back(std::string_view(text).substr(from, colon - from));
        if (colon == text.size()) break;
        from = colon + 1;
    }
    std::vector<double> numbers;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto v = number_from(parts[i]);
        if (!v || !std::isfinite(*v))
            throw Failure{"--signal " + text + ": " + quoted(parts[i]) + " is not a finite number", 2};
        numbers.push_back(*v);
    }
    Signal s;
    if (parts[0] == "sine" && (numbers.size() == 2 || numbers.size() == 3)) {
        s.kind = Signal::sine;
        s.amplitude = numbers[0];
        s.frequency = numbers[1];
        s.phase = numbers.size() == 3 ? numbers[2] * (std::numbers::pi / 180.0) : 0.0;
    } else if (parts[0] == "constant" && numbers.size() == 1) {
        s.kind = Signal::constant;
        s.value = numbers[0];
    } else if (parts[0] == "sine" || parts[0] == "constant") {
        throw Failure{"--signal " + text + ": wrong number of values, expected " + signal_forms, 2};
    } else {
        throw Failure{"--signal: unknown signal " + quoted(parts[0]) + ", expected " + signal_forms, 2};
    }
    return s;
}

// Calls count for a built-in signal: every k >= 0 whose time T0 + k*H does
// not pass T1 by more than half a step.
std::size_t signal_calls(double start, double end, double step)
{
    const double n = std::floor((end - start) / step + 0.5);
    if (!(n < 9.0e15)) throw Failure{"--start, --end and --step give too many calls", 2};
    auto k = static_cast<std::uint64_t>(std::max(n, 0.0));
    auto fits = [&](std::uint64_t j) { return start + static_cast<double>(j) * step - end <= 0.5 * step; };
    while (k > 0 && !fits(k)) --k; // the division may round either way
    while (fits(k + 1)) ++k;
    return static_cast<std::size_t>(k) + 1;
}

} // namespace simhost
