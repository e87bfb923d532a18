// Deterministic pseudo-random host traces, the same bits on every target:
// only integer arithmetic and IEEE double products and sums, no libm.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace traces {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), 53 random bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    bool chance(std::uint64_t per_million) { return next() % 1000000u < per_million; }
    std::uint64_t below(std::uint64_t n) { return next() % n; }

private:
    std::uint64_t state_;
};

// A double of random sign and mantissa with binary exponent e: built from
// its bit fields, so no rounding is involved anywhere.
inline double with_exponent(SplitMix64 &rng, int e)
{
    const std::uint64_t mantissa = rng.next() >> 12;
    const std::uint64_t sign = rng.next() & 1u;
    return std::bit_cast<double>(sign << 63 | static_cast<std::uint64_t>(e + 1023) << 52 | mantissa);
}

struct Shape {
    bool varying_step;     // step changes every call, time accumulates
    double base_step;      // fixed step, or the mean of the varying one
    double first_time;     // may be negative
    int restart_every;     // calls between restarts from first_time (0: none)
    int nan_time_per_million;
    int bad_sample_per_million; // NaN or infinite samples
    // A host retrying a step it rejected: after a call, one at a time between
    // the call before it and that call (now and then exactly the earlier one),
    // sometimes retried again.
    int retry_per_million = 0;
    int repeat_per_million = 0; // a second call at the same time
};

// The calls of one trace; each channel of the block gets samples of its own.
struct Trace {
    std::vector<double> time, time_step;
    std::vector<std::vector<double>> samples; // [channel][call]
    std::size_t size() const { return time.size(); }
};

// Samples come in segments of a few hundred calls sharing one magnitude,
// from about 1e-160 (2^-531) to 1e150 (2^498), so whole windows are tiny or
// huge. Each channel draws its samples from a generator of its own, the
// times from another.
inline Trace make_trace(const Shape &shape, std::uint64_t seed, std::size_t calls, int channels)
{
    SplitMix64 rng(seed);
    struct Channel {
        SplitMix64 rng;
        int exponent = 0, segment_left = 0;
    };
    std::vector<Channel> ch;
    for (int c = 0; c < channels; ++c) ch.push_back({SplitMix64(seed * 1000003u + static_cast<std::uint64_t>(c) + 1)});
    Trace out;
    out.samples.resize(static_cast<std::size_t>(channels));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    auto push = [&](double time, double step) {
        out.time.push_back(time);
        out.time_step.push_back(step);
        for (int c = 0; c < channels; ++c) {
            Channel &k = ch[static_cast<std::size_t>(c)];
            if (k.segment_left-- <= 0) {
                k.segment_left = 50 + static_cast<int>(k.rng.below(2000));
                k.exponent = -531 + static_cast<int>(k.rng.below(498 + 531 + 1));
            }
            double sample = with_exponent(k.rng, k.exponent);
            if (k.rng.chance(static_cast<std::uint64_t>(shape.bad_sample_per_million)))
                sample = k.rng.below(3) == 0 ? nan : (k.rng.below(2) ? inf : -inf);
            out.samples[static_cast<std::size_t>(c)].push_back(sample);
        }
    };

    long long n = 0;    // calls since the run started
    double time = shape.first_time;
    double before = nan; // time of the finite call before the last finite one
    double last = nan;   // time of the last finite call
    for (std::size_t i = 0; out.size() < calls; ++i) {
        if (shape.restart_every && i > 0 && i % static_cast<std::size_t>(shape.restart_every) == 0) {
            n = 0;
            time = shape.first_time;
            before = last = nan;
        }
        double step = shape.base_step;
        if (shape.varying_step) {
            // 0.1 to 1.9 times the mean; now and then a step longer than a window.
            step = shape.base_step * (0.1 + 1.8 * rng.unit());
            if (rng.chance(200)) step = 0.05;
        }
        double t = shape.varying_step ? time : shape.first_time + static_cast<double>(n) * step;
        if (rng.chance(static_cast<std::uint64_t>(shape.nan_time_per_million))) t = nan;
        push(t, step);
        if (t == t) {
            before = last;
            last = t;
        }
        if (shape.retry_per_million && rng.chance(static_cast<std::uint64_t>(shape.retry_per_million))) {
            // Retried (once or more) between the call before and the rejected one.
            do {
                if (!(before < last)) break;
                const double retried = rng.below(4) == 0 ? before : before + (last - before) * rng.unit();
                push(retried, retried - before);
                last = retried;
                if (shape.varying_step) time = retried;
            } while (rng.below(3) == 0);
        }
        if (shape.repeat_per_million && rng.chance(static_cast<std::uint64_t>(shape.repeat_per_million)))
            push(last, 0.0);
        time = time + step;
        ++n;
    }
    out.time.resize(calls);
    out.time_step.resize(calls);
    for (auto &s : out.samples) s.resize(calls);
    return out;
}

// An output's bit pattern for comparison between targets: every NaN as the
// one quiet NaN, everything else as it is.
inline std::uint64_t canonical_bits(double x)
{
    return x != x ? 0x7FF8000000000000u : std::bit_cast<std::uint64_t>(x);
}

constexpr std::size_t calls_per_trace = 200000;

// Every trace in turn, for a block of `channels` channels.
template <class Each> void for_each_cross_target_trace(int channels, Each each)
{
    const Shape shapes[] = {
        {false, 1e-4, -0.0123, 0, 300, 300},
        {false, 1.0 / 48000, -0.001, 37111, 100, 200},
        {true, 2e-4, 0.0, 0, 200, 200},
        {true, 7e-5, -0.5, 51234, 500, 100},
        // Retried steps and repeated times, with new runs and bad values.
        {false, 1e-4, -0.0031, 45678, 200, 100, 20000, 10000},
        {true, 3e-4, 0.0, 60001, 200, 100, 30000, 20000},
        // Times around 2^50 windows from zero, where one double step of time
        // is about a quarter of a window (and calls 1 ms apart repeat times).
        {false, 1e-3, 0x1p50 / 60 - 100.0, 0, 100, 100, 10000, 0},
    };
    std::uint64_t seed = 1;
    for (const Shape &s : shapes) each(make_trace(s, seed++, calls_per_trace, channels));
}

} // namespace traces
