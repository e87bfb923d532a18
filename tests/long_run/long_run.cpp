// A long run through one block library: 100 million calls, 1,000 s of a
// 60 Hz sine at step 1e-5, as one simulation would make them.
//
// Checks, on this target:
//  - the held RMS at the end is as accurate as at the start (no drift): for
//    the sampled method the last second's worst error within 1.01 times the
//    first second's, for the precise method within 1.1 times;
//  - the windows keep their places to the very end, in a second pass:
//    sampled, with a constant input, where the output gives the window's
//    sample count (1666 or 1667); precise, with an input whose square is the
//    time, where the output gives which window it is (see below), and every
//    call must show the window its time says; fin (a block with a
//    frequency input, given a constant 60 Hz), with the same input, where
//    the RMS and the frequency give each window's ends, and every window
//    must end within 1e-9 s of n/60, on the first call at or after that;
// and writes a digest of every output bit, which the cross-target test
// compares between targets.
#include "cycle_rms.h"
#include "native_library.h"
#include "traces.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr long long calls = 100'000'000;
constexpr double step = 1e-5;
constexpr double amplitude = 325.2691193458119; // 230 V RMS
constexpr double cycle_period = 1.0 / 60;

// sin(2*pi*i/n) by a Taylor series in plain double arithmetic: the same bits
// on every target (no C library involved). Accurate to a few ulps, which is
// plenty for a test signal.
double sine_of_turn(int i, int n)
{
    const double pi = 3.141592653589793;
    // Reduce to a quarter turn by symmetry; x in [0, pi/2].
    int q = i * 4 / n;
    double x = 2.0 * pi * (static_cast<double>(i) / n - q * 0.25);
    if (q == 1 || q == 3) x = pi / 2 - x;
    double term = x, sum = x;
    for (int k = 1; k < 15; ++k) {
        term = term * (-x * x) / ((2.0 * k) * (2.0 * k + 1));
        sum = sum + term;
    }
    return q >= 2 ? -sum : sum;
}

struct Pass {
    std::uint64_t digest = 0xcbf29ce484222325u;
    double final_output = 0.0;
};

// The frequency a block with a frequency input is given, and what it showed
// last as its window's frequency.
constexpr double line_hz = 60.0;
bool frequency_input = false;  // inputs[1] is the frequency, outputs[1] the window's
bool frequency_output = false; // outputs[1] only (tracked windows)
double shown_frequency = 0.0;

// One pass of `calls` calls from time 0: on_output(t, held) whenever the
// output changes, on_call(t, output) after every call.
template <class SampleAt, class OnOutput, class OnCall>
Pass run(simuser_fn simuser, SampleAt sample_at, OnOutput on_output, OnCall on_call)
{
    Pass p;
    double in[2] = {0.0, line_hz}, out[2] = {0.0, 0.0};
    double held = 0.0;
    for (long long k = 0; k < calls; ++k) {
        const double t = static_cast<double>(k) * step;
        in[0] = sample_at(k);
        simuser(t, step, in, out);
        p.digest = (p.digest ^ traces::canonical_bits(out[0])) * 0x100000001b3u;
        if (frequency_input || frequency_output) {
            p.digest = (p.digest ^ traces::canonical_bits(out[1])) * 0x100000001b3u;
            shown_frequency = out[1];
        }
        if (out[0] != held) {
            held = out[0];
            on_output(t, held);
        }
        on_call(t, out[0]);
        p.final_output = out[0];
    }
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string method = argc == 4 ? argv[2] : "";
    if (argc != 4 || (method != "sampled" && method != "precise" && method != "fin" && method != "half" &&
                      method != "track")) {
        std::fprintf(stderr, "usage: %s LIBRARY sampled|precise|fin|half|track RESULTFILE\n", argv[0]);
        return 2;
    }
    const bool tracked = method == "track";
    const int refresh = method == "half" ? 2 : 1; // refreshes a window
    const double sub_period = cycle_period / refresh; // exact: a power of two
    frequency_input = method == "fin" || method == "track"; // both write the window's frequency
    if (tracked) frequency_input = false, frequency_output = true;
    const bool precise = method != "sampled";
    try {
        // Two private copies would be needed for two fresh states; loading
        // twice from one file shares one. The second pass starts with a new
        // run from time 0, which the block begins from its load-time state.
        NativeLibrary library(argv[1]);
        auto simuser = library.require<simuser_fn>("simuser");

        // 60 Hz at 1e-5 s: 6e-4 turn per step, so call k is at turn 6k/10000.
        std::vector<double> wave(10000);
        for (int i = 0; i < 10000; ++i) wave[i] = amplitude * sine_of_turn(i, 10000);
        const double true_rms = amplitude / std::sqrt(2.0);

        double worst_first = 0.0, worst_last = 0.0;
        long long results = 0;
        const Pass sine = run(
            simuser, [&](long long k) { return wave[(6 * k) % 10000]; },
            [&](double t, double held) {
                ++results;
                const double err = std::fabs(held - true_rms) / true_rms;
                if (t <= 1.0) worst_first = std::fmax(worst_first, err);
                if (t >= 999.0) worst_last = std::fmax(worst_last, err);
            },
            [](double, double) {});
        std::printf("sine:     %lld results, final %.17g, worst relative error %.3g in the first second, %.3g in the last\n",
                    results, sine.final_output, worst_first, worst_last);

        int failures = 0;
        if (!(worst_last <= worst_first * (precise ? 1.1 : 1.01))) {
            std::fprintf(stderr, "accuracy drifted: worst error %.3g at the end against %.3g at the start\n",
                         worst_last, worst_first);
            ++failures;
        }
        Pass second;
        if (!precise) {
            if (results < 59000) {
                std::fprintf(stderr, "only %lld window results in 1000 s\n", results);
                ++failures;
            }
            // Constant 1.0: each result is sqrt(m * step / cycle_period) for a
            // window of m samples, so m can be read back from the output. Windows
            // of 1667, 1667 and 1666 samples repeat every 0.05 s, so the output
            // changes at least that often while the boundaries keep their places.
            long long m_min = 1 << 30, m_max = 0;
            double last_change = 0.0;
            second = run(
                simuser, [](long long) { return 1.0; },
                [&](double t, double held) {
                    last_change = t;
                    const long long m = std::llround(held * held * cycle_period / step);
                    m_min = m < m_min ? m : m_min;
                    m_max = m > m_max ? m : m_max;
                },
                [](double, double) {});
            std::printf("constant: windows of %lld to %lld samples, output last changed at t=%.5f\n", m_min, m_max,
                        last_change);
            if (m_min != 1666 || m_max != 1667 || last_change < 999.94) {
                std::fprintf(stderr, "windows drifted: %lld to %lld samples, last result at t=%.5f\n", m_min,
                             m_max, last_change);
                ++failures;
            }
        } else if (tracked) {
            // The windows follow the sine's crossings; the first pass's
            // accuracy to the end is the check.
        } else if (frequency_input) {
            // u = sqrt(t) again: a window [a, b] reads sqrt((a + b)/2), to a
            // few parts in 1e13 (a few 1e-13 s of time at 1000 s), and its
            // frequency is 1/(b - a): b is out^2 + 1/(2 f). Window n must end
            // within 1e-9 s of n/60 (n/60 itself is within 1e-13 s), and show
            // on the first call at or after that end (to the same 1e-9 s).
            long long shown = 0, wrong = 0;
            double worst = 0.0, first_wrong = -1.0;
            second = run(
                simuser, [](long long i) { return std::sqrt(static_cast<double>(i) * step); },
                [&](double t, double held) {
                    const double b = held * held + 0.5 / shown_frequency;
                    const long long n = std::llround(b * line_hz);
                    const double off = std::fabs(b - static_cast<double>(n) / line_hz);
                    worst = std::fmax(worst, off);
                    if (n != shown + 1 || off > 1e-9 || t < b - 1e-9 || t - step >= b + 1e-9) {
                        if (wrong++ == 0) first_wrong = t;
                    }
                    shown = n;
                },
                [](double, double) {});
            std::printf("sqrt(t): the last window shown %lld; boundaries at most %.3g s from n/60; %lld wrong\n",
                        shown, worst, wrong);
            if (wrong || shown != 59999) {
                std::fprintf(stderr, "windows drifted: %lld windows misplaced, the first shown at t=%.5f; "
                             "last window shown %lld (expected 59999)\n", wrong, first_wrong, shown);
                ++failures;
            }
        } else {
            // u = sqrt(t), so u^2 is the time itself: a straight line, which
            // the trapezoid integrates exactly but for rounding. Window n,
            // [(n-1)T, nT), then reads sqrt((n - 1/2) T), so out^2 / T + 1/2
            // is n. The rounding of ~1667 sums leaves a relative error of a
            // few 1e-13, under 1e-7 in n for n <= 60000: rounding to the
            // nearest whole number gives n exactly, and a call that shows any
            // other window is off by at least 1. Call k must show window
            // m(k), the largest m with m * T <= time (a product, as the
            // block's boundary test computes it), or 0.0 before the first.
            // Refreshed r times a window (half: r = 2), the refresh at
            // instant m S, S = T / r, shows [(m - r) S, m S], which reads
            // sqrt((m - r/2) S): m is out^2 / S + r/2, from m = r on.
            long long shown = 0, wrong = 0, m = 0;
            double first_wrong = -1.0;
            long long k = 0;
            second = run(
                simuser, [](long long i) { return std::sqrt(static_cast<double>(i) * step); },
                [](double, double) {},
                [&](double t, double out) {
                    while (static_cast<double>(m + 1) * sub_period <= t) ++m;
                    const long long n = out == 0.0 ? 0 : std::llround(out * out / sub_period + 0.5 * refresh);
                    if (n != (m >= refresh ? m : 0)) {
                        if (wrong++ == 0) first_wrong = t;
                    } else if (m > shown) {
                        shown = m;
                    }
                    ++k;
                });
            std::printf("sqrt(t): %lld calls, the last shows window %lld; %lld calls showed another window\n", k,
                        shown, wrong);
            if (wrong || shown != 60000LL * refresh - 1) {
                std::fprintf(stderr, "windows drifted: %lld calls showed the wrong window, the first at t=%.5f; "
                             "last window shown %lld (expected %lld)\n", wrong, first_wrong, shown,
                             60000LL * refresh - 1);
                ++failures;
            }
        }

        std::FILE *f = std::fopen(argv[3], "wb");
        if (!f) {
            std::fprintf(stderr, "%s: cannot write\n", argv[3]);
            return 1;
        }
        std::fprintf(f, "sine digest %016llx final %016llx\n%s digest %016llx final %016llx\n",
                     static_cast<unsigned long long>(sine.digest),
                     static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(sine.final_output)),
                     precise ? "sqrt(t)" : "constant",
                     static_cast<unsigned long long>(second.digest),
                     static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(second.final_output)));
        std::fclose(f);
        return failures ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
}
