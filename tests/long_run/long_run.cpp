// A long run through one block library: 100 million calls, 1,000 s of a
// sine at the line frequency (60 or 50 Hz) at step 1e-5, as one simulation
// would make them.
//
// usage: long_run LIBRARY WINDOWS RESULTFILE [MEASURE [HZ]]
//   WINDOWS  sampled, precise, fin (a frequency input), half (refreshed
//            every half window) or track (tracked crossings);
//   MEASURE  rms (the default), mean, rectified, or power:N for N pairs
//            (u, i); the arrays are those cycle_rms.h gives for it;
//   HZ       the line frequency, 60 (the default) or 50.
//
// Checks, on this target:
//  - the held values at the end are as accurate as at the start (no
//    drift): for the sampled method the last second's worst error within
//    1.01 times the first second's, for the precise method within 1.1
//    times plus what the coarser times at 1000 s alone may add (derived
//    below); the error of a call is the worst relative error of all its
//    outputs but the window frequency, against the input's closed form:
//      rms        u = A sin, U = A/sqrt(2);
//      mean       u = 100 + A sin (an offset sine), its mean 100;
//      rectified  u = A sin, its rectified mean 2A/pi;
//      power      pair k: u = A sin(wt - k 120deg), i = B sin(wt - k 120deg
//                 - 30deg); P = AB/2 cos 30deg, S = AB/2, N = AB/4,
//                 PF = cos 30deg, U = A/sqrt(2), I = B/sqrt(2); the
//                 totals' P, S and N are the pairs' times their count;
//    and results keep coming to the end (some in the last second);
//  - the windows keep their places to the very end, in a second pass (but
//    for tracked windows, and for power of several pairs, whose windows
//    are the one-pair block's clock):
//    sampled, with a constant input, where the output gives the window's
//    sample count (1666 or 1667); precise, with an input whose window
//    value is the window's mean time (the RMS of sqrt(t), the mean and the
//    rectified mean of t, P of u = t and i = 1), from which the output
//    gives which window it is (see below), and every call must show the
//    window its time says; fin (a block with a frequency input, given a
//    constant line frequency), with the same input, where the value and
//    the frequency give each window's ends, and every window must end
//    within 1e-9 s of n/f, on the first call at or after that;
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
constexpr double current_amplitude = 14.142135623730951; // 10 A RMS
constexpr double mean_offset = 100.0;
// One cycle in entries of the sine table; a call advances 0.3 * HZ of
// them (18 at 60 Hz, 15 at 50 Hz), a third of a cycle is 10000 of them
// and the current's lag of 30 degrees 2500.
constexpr int table_size = 30000;
constexpr int third_of_cycle = 10000;
constexpr int current_lag = 2500;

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

enum class Measure { rms, mean, rectified, power };

// The block's arrays, as cycle_rms.h counts them.
struct Block {
    Measure measure = Measure::rms;
    int channels = 1; // pairs, for power
    int window = CYCLE_RMS_WINDOW_FIXED;
    int inputs() const { return CYCLE_RMS_MEASURED_INPUTS(code(), channels, window); }
    int outputs() const { return CYCLE_RMS_MEASURED_OUTPUTS(code(), channels, window); }
    // The outputs that are measured values (all but the window frequency).
    int measured() const { return outputs() - (window != CYCLE_RMS_WINDOW_FIXED ? 1 : 0); }
    int code() const
    {
        switch (measure) {
        case Measure::mean: return CYCLE_RMS_MEASURE_MEAN;
        case Measure::rectified: return CYCLE_RMS_MEASURE_RECTIFIED;
        case Measure::power: return CYCLE_RMS_MEASURE_POWER;
        default: return CYCLE_RMS_MEASURE_RMS;
        }
    }
};

struct Pass {
    std::uint64_t digest = 0xcbf29ce484222325u;
    double final_output = 0.0;
};

constexpr int max_arrays = 32;

// One pass of `calls` calls from time 0: fill(in) sets the next call's
// inputs; on_output(t, out) whenever any output's bits change, on_call(t)
// after every call. The digest takes the number and the outputs of each
// call where they change, which fixes every output bit of every call (the
// outputs start at 0.0) at a cost per call that is the check alone: under
// an emulator the run's time is the block's.
template <class Fill, class OnOutput, class OnCall>
Pass run(simuser_fn simuser, const Block &block, Fill fill, OnOutput on_output, OnCall on_call)
{
    Pass p;
    const int n_out = block.outputs();
    double in[max_arrays] = {}, out[max_arrays] = {};
    std::uint64_t held[max_arrays] = {};
    for (long long k = 0; k < calls; ++k) {
        const double t = static_cast<double>(k) * step;
        fill(in);
        simuser(t, step, in, out);
        std::uint64_t changed = 0;
        for (int j = 0; j < n_out; ++j) changed |= std::bit_cast<std::uint64_t>(out[j]) ^ held[j];
        if (changed) {
            p.digest = (p.digest ^ static_cast<std::uint64_t>(k)) * 0x100000001b3u;
            for (int j = 0; j < n_out; ++j) {
                held[j] = std::bit_cast<std::uint64_t>(out[j]);
                p.digest = (p.digest ^ traces::canonical_bits(out[j])) * 0x100000001b3u;
            }
            on_output(t, static_cast<const double *>(out));
        }
        on_call(t);
    }
    p.final_output = out[0];
    return p;
}

// The samples of one input, sin(2 pi (k per_call - shift) / table_size) at
// call k, from the table: an index that steps on without a division.
struct Turning {
    int index, per_call;
    Turning(int per_call_, int shift) : index((table_size - shift % table_size) % table_size), per_call(per_call_) {}
    double next(const std::vector<double> &wave)
    {
        const double v = wave[static_cast<std::size_t>(index)];
        index += per_call;
        if (index >= table_size) index -= table_size;
        return v;
    }
};

bool parse_measure(const std::string &s, Block &b)
{
    if (s == "rms") b.measure = Measure::rms;
    else if (s == "mean") b.measure = Measure::mean;
    else if (s == "rectified") b.measure = Measure::rectified;
    else if (s.rfind("power:", 0) == 0 && s.size() == 7 && s[6] >= '1' && s[6] <= '3') {
        b.measure = Measure::power;
        b.channels = s[6] - '0';
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string method = argc >= 4 ? argv[2] : "";
    Block block;
    const std::string hz_arg = argc >= 6 ? argv[5] : "60";
    const bool known_method = method == "sampled" || method == "precise" || method == "fin" || method == "half" ||
                              method == "track";
    if (argc < 4 || argc > 6 || !known_method || (argc >= 5 && !parse_measure(argv[4], block)) ||
        (hz_arg != "60" && hz_arg != "50") ||
        (method == "sampled" && (block.measure != Measure::rms || hz_arg != "60"))) {
        std::fprintf(stderr, "usage: %s LIBRARY sampled|precise|fin|half|track RESULTFILE "
                             "[rms|mean|rectified|power:N [60|50]] (sampled: the RMS at 60 Hz)\n", argv[0]);
        return 2;
    }
    const double line_hz = hz_arg == "50" ? 50.0 : 60.0;
    const double cycle_period = 1.0 / line_hz;
    const long long windows = std::llround(1000 * line_hz); // in the 1,000 s
    const int per_call = static_cast<int>(std::lround(0.3 * line_hz)); // table entries a call
    const bool tracked = method == "track";
    const bool frequency_input = method == "fin";
    block.window = frequency_input ? CYCLE_RMS_WINDOW_INPUT : tracked ? CYCLE_RMS_WINDOW_TRACK : CYCLE_RMS_WINDOW_FIXED;
    const int refresh = method == "half" ? 2 : 1; // refreshes a window
    const double sub_period = cycle_period / refresh; // exact: a power of two
    const bool precise = method != "sampled";
    const bool power = block.measure == Measure::power;
    const int n_in = block.inputs(), n_measured = block.measured();
    // What a block with a frequency input reads last, and what the window
    // frequency shows last.
    const int frequency_at = block.outputs() - 1;
    try {
        // Two private copies would be needed for two fresh states; loading
        // twice from one file shares one. The second pass starts with a new
        // run from time 0, which the block begins from its load-time state.
        NativeLibrary library(argv[1]);
        auto simuser = library.require<simuser_fn>("simuser");

        std::vector<double> wave(table_size);
        for (int i = 0; i < table_size; ++i) wave[i] = sine_of_turn(i, table_size);
        // Each measured output's true value on the sine.
        std::vector<double> truth(static_cast<std::size_t>(n_measured));
        switch (block.measure) {
        case Measure::rms: truth.assign(truth.size(), amplitude / std::sqrt(2.0)); break;
        case Measure::mean: truth.assign(truth.size(), mean_offset); break;
        case Measure::rectified: truth.assign(truth.size(), 2 * amplitude / 3.141592653589793); break;
        case Measure::power: {
            const double s = amplitude * current_amplitude / 2, pf = std::sqrt(3.0) / 2;
            const double pair[6] = {s * pf, s, s / 2, pf, amplitude / std::sqrt(2.0), current_amplitude / std::sqrt(2.0)};
            for (int j = 0; j < n_measured; ++j)
                truth[static_cast<std::size_t>(j)] =
                    j < 6 * block.channels ? pair[j % 6] : (j - 6 * block.channels == 3 ? pf : pair[j - 6 * block.channels] * block.channels);
            break;
        }
        }
        // Pair c's u lags u_0 by c thirds of a cycle, its i by 30 degrees more.
        std::vector<Turning> phases;
        for (int c = 0; c < block.channels; ++c) {
            phases.emplace_back(per_call, c * third_of_cycle);
            if (power) phases.emplace_back(per_call, c * third_of_cycle + current_lag);
        }
        const double offset = block.measure == Measure::mean ? mean_offset : 0.0;
        auto fill_sine = [&](double *in) {
            if (power) {
                for (int c = 0; c < block.channels; ++c) {
                    in[2 * c] = amplitude * phases[static_cast<std::size_t>(2 * c)].next(wave);
                    in[2 * c + 1] = current_amplitude * phases[static_cast<std::size_t>(2 * c + 1)].next(wave);
                }
            } else {
                for (int c = 0; c < block.channels; ++c)
                    in[c] = offset + amplitude * phases[static_cast<std::size_t>(c)].next(wave);
            }
            if (frequency_input) in[n_in - 1] = line_hz;
        };

        // Per measured output: its worst relative error in the first and in
        // the last second. For tracked windows the "first second" starts
        // once the sync filter has settled (3 cycles or 40 ms, whichever is
        // later, and the window that closes after them: 0.1 s here), as the
        // windows before then follow the filter's start, not the sine.
        const double first_from = tracked ? 0.1 : 0.0;
        std::vector<double> worst_first(truth.size()), worst_last(truth.size());
        long long results = 0, results_last = 0;
        const Pass sine = run(
            simuser, block, fill_sine,
            [&](double t, const double *out) {
                ++results;
                for (std::size_t j = 0; j < truth.size(); ++j) {
                    const double err = std::fabs(out[j] - truth[j]) / truth[j];
                    if (t >= first_from && t <= first_from + 1.0) worst_first[j] = std::fmax(worst_first[j], err);
                    if (t >= 999.0) worst_last[j] = std::fmax(worst_last[j], err);
                }
                if (t >= 999.0) ++results_last;
            },
            [](double) {});

        // What the times' resolution alone may add at the end: between 512
        // and 1024 s a double time is within eps = 2^-43 s (an ulp) of the
        // exact one (a call's k h and a boundary's n T are rounded once, half
        // an ulp; n T also carries n times T's own rounding, under 1e-14 s),
        // against 2^-53 s in the first second. The trapezoid of g over a
        // window, sum of (g_k + g_k+1)/2 (t_k+1 - t_k), moved by time errors
        // e_k changes by the ends' g e (twice max|g| eps) and, summed by
        // parts, by sum of e_k (gbar_k - gbar_k-1), |gbar_k - gbar_k-1| <=
        // h max|g'|, over at most T/h + 2 steps: the window mean F of g is
        // off by at most eps (2 max|g| + (T + 2h) max|g'|) / T, relative
        // to |F|. A root halves that; a product or quotient adds its parts'
        // (S = U I, PF = P/S); N = sqrt(S^2 - P^2) moves by (S dS - P dP)/N,
        // (S^2 rS + P^2 rP)/N^2 relative; a sum of same-signed parts (the
        // totals) keeps the worst of theirs. The sampled method weighs no
        // sample by time: none for it. (When the step divides the window,
        // 50 Hz, the first second is exact to rounding and this is what the
        // last second shows.)
        const double w = 2 * 3.141592653589793 * line_hz, eps = 0x1p-43;
        auto mean_error = [&](double most, double slope, double mean) {
            return eps * (2 * most + (cycle_period + 2 * step) * slope) / (cycle_period * std::fabs(mean));
        };
        const double a2 = amplitude * amplitude, ab = amplitude * current_amplitude;
        const double rms_error = mean_error(a2, a2 * w, a2 / 2) / 2; // U; I's is the same
        std::vector<double> time_floor(truth.size());
        switch (block.measure) {
        case Measure::rms: time_floor.assign(truth.size(), rms_error); break;
        case Measure::mean:
            time_floor.assign(truth.size(), mean_error(mean_offset + amplitude, amplitude * w, mean_offset));
            break;
        case Measure::rectified: time_floor.assign(truth.size(), mean_error(amplitude, amplitude * w, truth[0])); break;
        case Measure::power: {
            const double p = truth[0], s = truth[1], n = truth[2];
            const double rp = mean_error(ab, ab * w, p), rs = 2 * rms_error;
            const double pair[6] = {rp, rs, (s * s * rs + p * p * rp) / (n * n), rs + rp, rms_error, rms_error};
            for (std::size_t j = 0; j < truth.size(); ++j) time_floor[j] = pair[j < 6u * block.channels ? j % 6 : j - 6u * block.channels];
            break;
        }
        }
        int failures = 0;
        for (std::size_t j = 0; j < truth.size(); ++j) {
            const double allowed = worst_first[j] * (precise ? 1.1 : 1.01) + (precise ? time_floor[j] : 0.0);
            std::printf("%s out%zu: worst relative error %.3g in the first second, %.3g in the last (allowed %.3g)\n",
                        j == 0 ? "sine:" : "     ", j, worst_first[j], worst_last[j], allowed);
            // At 10 us every block is within its accuracy goals, the
            // loosest of which is the rectified mean's 3e-6 (a sine's kink
            // at zero): more in the first second is the wrong block or
            // arrays, not drift.
            if (!(worst_first[j] <= 3e-6)) {
                std::fprintf(stderr, "out%zu: worst error %.3g in the first second: not this measurement's output?\n",
                             j, worst_first[j]);
                ++failures;
            }
            if (!(worst_last[j] <= allowed)) {
                std::fprintf(stderr, "out%zu: accuracy drifted: worst error %.3g at the end against %.3g at the start\n",
                             j, worst_last[j], worst_first[j]);
                ++failures;
            }
        }
        std::printf("      %lld results, %lld in the last second, final %.17g\n", results, results_last, sine.final_output);
        if (results_last == 0) {
            std::fprintf(stderr, "no result in the last second\n");
            ++failures;
        }
        Pass second;
        // The window's value that is its mean time: the RMS's square, the
        // other measurements' value itself (P of the first pair).
        auto reading = [&](const double *out) { return block.measure == Measure::rms ? out[0] * out[0] : out[0]; };
        // Inputs whose window value is the window's mean time.
        long long call = 0;
        auto fill_time = [&](double *in) {
            const double t = static_cast<double>(call++) * step;
            for (int c = 0; c < block.channels; ++c) {
                if (power) in[2 * c] = t, in[2 * c + 1] = 1.0;
                else in[c] = block.measure == Measure::rms ? std::sqrt(t) : t;
            }
            if (frequency_input) in[n_in - 1] = line_hz;
        };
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
                simuser, block, [](double *in) { in[0] = 1.0; },
                [&](double t, const double *out) {
                    last_change = t;
                    const long long m = std::llround(out[0] * out[0] * cycle_period / step);
                    m_min = m < m_min ? m : m_min;
                    m_max = m > m_max ? m : m_max;
                },
                [](double) {});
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
        } else if (power && block.channels > 1) {
            // All pairs are on u_0's windows, one clock, the one-pair
            // block's; that block's long run checks their places, and the
            // first pass every pair's values to the end. (Under qemu a pass
            // of a three-pair block takes minutes.)
        } else if (frequency_input) {
            // The reading of a window [a, b] is (a + b)/2, to a few parts in
            // 1e13 (a few 1e-13 s of time at 1000 s), and its frequency is
            // 1/(b - a): b is reading + 1/(2 f). Window n must end within
            // 1e-9 s of n/f (n/f itself is within 1e-13 s), and show on the
            // first call at or after that end (to the same 1e-9 s).
            long long shown = 0, wrong = 0;
            double worst = 0.0, first_wrong = -1.0, last_reading = 0.0;
            second = run(
                simuser, block, fill_time,
                [&](double t, const double *out) {
                    if (reading(out) == last_reading) return; // only the window frequency changed
                    last_reading = reading(out);
                    const double b = reading(out) + 0.5 / out[frequency_at];
                    const long long n = std::llround(b * line_hz);
                    const double off = std::fabs(b - static_cast<double>(n) / line_hz);
                    worst = std::fmax(worst, off);
                    if (n != shown + 1 || off > 1e-9 || t < b - 1e-9 || t - step >= b + 1e-9) {
                        if (wrong++ == 0) first_wrong = t;
                    }
                    shown = n;
                },
                [](double) {});
            std::printf("window mean time: the last window shown %lld; boundaries at most %.3g s from n/f; %lld wrong\n",
                        shown, worst, wrong);
            if (wrong || shown != windows - 1) {
                std::fprintf(stderr, "windows drifted: %lld windows misplaced, the first shown at t=%.5f; "
                             "last window shown %lld (expected %lld)\n", wrong, first_wrong, shown, windows - 1);
                ++failures;
            }
        } else {
            // The window value is the mean of a straight line, the time,
            // which the trapezoid integrates exactly but for rounding. Window
            // n, [(n-1)T, nT), then reads (n - 1/2) T, so reading / T + 1/2
            // is n. The rounding of ~2000 sums leaves a relative error of a
            // few 1e-13, under 1e-7 in n for n <= 60000: rounding to the
            // nearest whole number gives n exactly, and a call that shows any
            // other window is off by at least 1. Call k must show window
            // m(k), the largest m with m * T <= time (a product, as the
            // block's boundary test computes it), or 0.0 before the first.
            // Refreshed r times a window (half: r = 2), the refresh at
            // instant m S, S = T / r, shows [(m - r) S, m S], which reads
            // (m - r/2) S: m is reading / S + r/2, from m = r on.
            long long shown = 0, wrong = 0, m = 0, n = 0; // n: the window the outputs show
            double first_wrong = -1.0;
            long long k = 0;
            second = run(
                simuser, block, fill_time,
                [&](double, const double *out) {
                    n = out[0] == 0.0 ? 0 : std::llround(reading(out) / sub_period + 0.5 * refresh);
                },
                [&](double t) {
                    while (static_cast<double>(m + 1) * sub_period <= t) ++m;
                    if (n != (m >= refresh ? m : 0)) {
                        if (wrong++ == 0) first_wrong = t;
                    } else if (m > shown) {
                        shown = m;
                    }
                    ++k;
                });
            std::printf("window mean time: %lld calls, the last shows window %lld; %lld calls showed another window\n",
                        k, shown, wrong);
            if (wrong || shown != windows * refresh - 1) {
                std::fprintf(stderr, "windows drifted: %lld calls showed the wrong window, the first at t=%.5f; "
                             "last window shown %lld (expected %lld)\n", wrong, first_wrong, shown,
                             windows * refresh - 1);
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
                     !precise ? "constant" : block.measure == Measure::rms ? "sqrt(t)" : "t",
                     static_cast<unsigned long long>(second.digest),
                     static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(second.final_output)));
        std::fclose(f);
        return failures ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
}
