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

// Turns the --signal texts into Signal values, samples them at a given time and works out how many
// calls a time span holds. parse_signals() splits and checks each text in order, appending one
// signal or three, so the order of the options is the order of the inputs. Phases are stored in
// radians, as at() needs them.
double Signal::at(double t) const
{
    if (kind == constant) return value;
    return amplitude * std::sin(2.0 * std::numbers::pi * frequency * t + phase);
}

namespace {

const char *const signal_forms =
    "sine:AMPLITUDE:FREQUENCY[:PHASE_DEGREES], sine3:AMPLITUDE:FREQUENCY[:PHASE_DEGREES] or constant:VALUE";

void parse_signal(const std::string &text, std::vector<Signal> &signals)
{
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        // find() gives npos after the last colon; min() turns that into the text's end, which
        // stops the loop. A trailing colon yields an empty last part.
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
    const bool sine = parts[0] == "sine" || parts[0] == "sine3";
    if (sine && (numbers.size() == 2 || numbers.size() == 3)) {
        const double phase_degrees = numbers.size() == 3 ? numbers[2] : 0.0;
        const int phases = parts[0] == "sine3" ? 3 : 1;
        for (const double offset : {0.0, -120.0, 120.0}) { // phases a, b, c
            // A plain sine takes only the first offset, 0. With sine3:10:50:30 the phases are 30,
            // -90 and 150 degrees.
            if (phases == 1 && offset != 0.0) break;
            Signal s;
            s.kind = Signal::sine;
            s.amplitude = numbers[0];
            s.frequency = numbers[1];
            s.phase = (phase_degrees + offset) * (std::numbers::pi / 180.0);
            signals.push_back(s);
        }
    } else if (parts[0] == "constant" && numbers.size() == 1) {
        Signal s;
        s.kind = Signal::constant;
        s.value = numbers[0];
        signals.push_back(s);
    } else if (sine || parts[0] == "constant") {
        throw Failure{"--signal " + text + ": wrong number of values, expected " + signal_forms, 2};
    } else {
        throw Failure{"--signal: unknown signal " + quoted(parts[0]) + ", expected " + signal_forms, 2};
    }
}

} // namespace

std::vector<Signal> parse_signals(const std::vector<std::string> &texts)
{
    std::vector<Signal> signals;
    for (const std::string &text : texts) parse_signal(text, signals);
    return signals;
}

// Calls count for a built-in signal: every k >= 0 whose time T0 + k*H does
// not pass T1 by more than half a step.
std::size_t signal_calls(double start, double end, double step)
{
    // Rounds to the nearest whole number of steps as a first guess. From 0 to 1 at 0.3 that is
    // floor(3.83) = 3; call 4 at 1.2 would pass the end by 0.2, more than 0.15, so the result is 4
    // calls, 0 to 3.
    const double n = std::floor((end - start) / step + 0.5);
    // Written negated so that NaN is refused too. The limit lies below 2^53, so k converts to
    // double exactly.
    if (!(n < 9.0e15)) throw Failure{"--start, --end and --step give too many calls", 2};
    // A negative value must not reach the unsigned conversion, hence the floor at 0.
    auto k = static_cast<std::uint64_t>(std::max(n, 0.0));
    auto fits = [&](std::uint64_t j) { return start + static_cast<double>(j) * step - end <= 0.5 * step; };
    while (k > 0 && !fits(k)) --k; // the division may round either way
    while (fits(k + 1)) ++k;
    return static_cast<std::size_t>(k) + 1;
}

} // namespace simhost
