// Table-driven window cases: a trace of host calls and the outputs expected
// on ranges of those calls, as exact bit patterns (NaN: any NaN).
#pragma once

#include "loaded_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace window_cases {

struct Call {
    double time, time_step, sample;
};
using Trace = std::vector<Call>;

inline Trace operator+(Trace a, const Trace &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The time unit of the cases on the 64 Hz test blocks: 1/256 s, a quarter
// of a window, so that every call and boundary falls on an exact double.
inline constexpr double u1 = 1.0 / 256;

// Calls at whole units, each one unit long, with the given samples.
inline Trace at_units(std::initializer_list<std::pair<double, double>> calls)
{
    Trace t;
    for (const auto &[unit, sample] : calls) t.push_back({unit * u1, u1, sample});
    return t;
}

// Calls at units first..last, all with one sample.
inline Trace constant_units(int first, int last, double sample)
{
    Trace t;
    for (int k = first; k <= last; ++k) t.push_back({k * u1, u1, sample});
    return t;
}

// Output expected on calls first..last (indices into the trace).
struct Span {
    std::size_t first, last;
    double value;               // NaN: any NaN
    bool any_non_finite = false; // instead of value: any NaN or infinity
};

struct WindowCase {
    const char *name;
    std::function<Trace()> trace;
    std::vector<Span> expect;
};

inline void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

inline std::string describe(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", x, static_cast<unsigned long long>(bits(x)));
    return buf;
}

// The outputs of `block` for each call of `trace`, in order.
inline std::vector<double> play(FreshBlock &block, const Trace &trace)
{
    std::vector<double> out;
    for (const Call &call : trace) out.push_back(block.step(call.time, call.time_step, call.sample));
    return out;
}

// Plays the case's trace through a freshly loaded block and checks every
// expected span.
inline void expect_outputs(const WindowCase &c)
{
    const Trace trace = c.trace();
    FreshBlock block;
    const std::vector<double> out = play(block, trace);

    for (const Span &span : c.expect) {
        ASSERT_LT(span.last, out.size()) << "case expects more calls than its trace has";
        for (std::size_t i = span.first; i <= span.last; ++i) {
            if (span.any_non_finite)
                EXPECT_FALSE(std::isfinite(out[i])) << "call " << i << " at t=" << trace[i].time
                                                    << ": got " << describe(out[i]) << ", want NaN or inf";
            else if (std::isnan(span.value))
                EXPECT_TRUE(std::isnan(out[i])) << "call " << i << " at t=" << trace[i].time
                                                << ": got " << describe(out[i]) << ", want NaN";
            else
                EXPECT_EQ(bits(out[i]), bits(span.value))
                    << "call " << i << " at t=" << trace[i].time << ": got " << describe(out[i])
                    << ", want " << describe(span.value);
        }
    }
}

inline std::string case_name(const testing::TestParamInfo<WindowCase> &info) { return info.param.name; }

// Blocks with a frequency output (outputs[n]): what a call gave, and the
// outputs expected on calls first..last, both as exact bits.
struct FrequencyOut {
    double rms, frequency;
};
struct FrequencySpan {
    std::size_t first, last;
    double rms, frequency;
};

inline void expect_frequency_spans(const std::vector<FrequencyOut> &out, const std::vector<FrequencySpan> &expect)
{
    for (const FrequencySpan &span : expect) {
        ASSERT_LT(span.last, out.size());
        for (std::size_t i = span.first; i <= span.last; ++i) {
            EXPECT_EQ(bits(out[i].rms), bits(span.rms))
                << "call " << i << ": rms " << describe(out[i].rms) << ", want " << describe(span.rms);
            EXPECT_EQ(bits(out[i].frequency), bits(span.frequency))
                << "call " << i << ": frequency " << describe(out[i].frequency) << ", want "
                << describe(span.frequency);
        }
    }
}

} // namespace window_cases
