// Deterministic pseudo-random host traces, the same bits on every target:
// only integer arithmetic and IEEE double products and sums, no libm.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace traces {

struct Call {
    double time, time_step, sample;
};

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
};

// Samples come in segments of a few hundred calls sharing one magnitude,
// from about 1e-160 (2^-531) to 1e150 (2^498), so whole windows are tiny or huge.
inline std::vector<Call> make_trace(const Shape &shape, std::uint64_t seed, int calls)
{
    SplitMix64 rng(seed);
    std::vector<Call> out;
    out.reserve(static_cast<std::size_t>(calls));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    int exponent = 0, segment_left = 0;
    long long n = 0;      // calls since the run started
    double time = shape.first_time;
    for (int i = 0; i < calls; ++i) {
        if (shape.restart_every && i > 0 && i % shape.restart_every == 0) {
            n = 0;
            time = shape.first_time;
        }
        if (segment_left-- <= 0) {
            segment_left = 50 + static_cast<int>(rng.below(2000));
            exponent = -531 + static_cast<int>(rng.below(498 + 531 + 1));
        }
        double step = shape.base_step;
        if (shape.varying_step) {
            // 0.1 to 1.9 times the mean; now and then a step longer than a window.
            step = shape.base_step * (0.1 + 1.8 * rng.unit());
            if (rng.chance(200)) step = 0.05;
        }
        Call c{};
        c.time = shape.varying_step ? time : shape.first_time + static_cast<double>(n) * step;
        c.time_step = step;
        c.sample = with_exponent(rng, exponent);
        if (rng.chance(static_cast<std::uint64_t>(shape.nan_time_per_million))) c.time = nan;
        if (rng.chance(static_cast<std::uint64_t>(shape.bad_sample_per_million)))
            c.sample = rng.below(3) == 0 ? nan : (rng.below(2) ? inf : -inf);
        out.push_back(c);
        time = time + step;
        ++n;
    }
    return out;
}

// An output's bit pattern for comparison between targets: every NaN as the
// one quiet NaN, everything else as it is.
inline std::uint64_t canonical_bits(double x)
{
    return x != x ? 0x7FF8000000000000u : std::bit_cast<std::uint64_t>(x);
}

inline std::vector<std::vector<Call>> cross_target_traces()
{
    return {
        make_trace({false, 1e-4, -0.0123, 0, 300, 300}, 1, 200000),
        make_trace({false, 1.0 / 48000, -0.001, 37111, 100, 200}, 2, 200000),
        make_trace({true, 2e-4, 0.0, 0, 200, 200}, 3, 200000),
        make_trace({true, 7e-5, -0.5, 51234, 500, 100}, 4, 200000),
    };
}

} // namespace traces
