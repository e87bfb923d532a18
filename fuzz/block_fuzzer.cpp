// Fuzz target for every block library of the build: any sequence of calls,
// then a new run.
//
// The input is read as (time, step, sample) triples of raw doubles; the bytes
// left over after the last whole triple pick the library (none: the first,
// the 60 Hz sampled block). Every time and step is possible: NaN, infinite,
// negative, subnormal, out of order, far beyond any window index. A library
// of several channels gets the sample on channel 0 and other values derived
// from it on the others; a library with a frequency input gets the call's
// step as its frequency (the precise method does not use the step), so that
// any frequency, bad ones too, goes with any time.
//
// Checked for every library:
//  - the output is never below zero (a square root, or 0.0 before the first
//    window);
//  - one array passed as both inputs and outputs, as some hosts do, gives
//    the same outputs bit for bit as two arrays;
//  - after the sequence, a run of advancing times from 0.0 past 1/30 s, then
//    a second run from 0.0: that must start afresh whatever came before, and
//    give the outputs of a freshly loaded block bit for bit.
// And for the precise method:
//  - the output is NaN only once a sample was NaN or its square infinite;
//  - a frequency output is never NaN nor below zero;
//  - a retried step equals never having made the rejected call: the same
//    sequence with a longer, rejected call slipped in before each call that
//    advances time gives, on the calls of the sequence, the same outputs
//    (bit for bit, a NaN as a NaN of any payload);
//  - the window index found for any time below the limit is the one the
//    boundary products say (m*T <= time < (m+1)*T), for every frequency.
//
// "Freshly loaded": private copies of the library file, made once and
// loaded anew for every input. A copy that is unloaded and loaded again
// starts from zero-filled state; this is checked, not assumed. The build
// adds AddressSanitizer and UBSan to the block libraries and this program.
#include "cycle_rms.h"
#include "fuzz_blocks.h" // fuzz_blocks[]: the libraries of this build
#include "native_library.h"
#include "precise_window.h"

#include <dlfcn.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Call {
    double time, time_step, sample;
};

constexpr int max_channels = 8;
constexpr int max_arrays = 32; // a power block of three pairs writes 22
constexpr int copies_per_block = 4;
constexpr std::size_t block_count = sizeof fuzz_blocks / sizeof fuzz_blocks[0];

std::vector<fs::path> copies; // copies_per_block per library, in fuzz_blocks order

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "block_fuzzer: %s\n", what);
    std::abort();
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Sample of channel c, from the sequence's sample.
double channel_sample(double sample, int c) { return c == 0 ? sample : sample * (c % 2 ? -0.5 : 3.0) + c; }

struct Block {
    Block(const fs::path &path, const FuzzBlock &kind)
        : library(path), fn(library.symbol<simuser_fn>("simuser")), channels(kind.channels),
          frequency_input(kind.frequency_input), frequency_output(kind.frequency_output),
          nonnegative(kind.nonnegative), arrays(kind.outputs)
    {
        if (!fn) fail("no simuser export");
    }
    ~Block()
    {
        const fs::path path = library.path();
        library.close();
        // The next load must be a new module with zero-filled state.
        if (void *still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(still);
            fail("the library copy stayed loaded after it was closed");
        }
    }
    // One call; the outputs land in out[0..channels).
    void step(double time, double time_step, double sample, bool shared_array)
    {
        for (int c = 0; c < channels; ++c) (shared_array ? shared : input)[c] = channel_sample(sample, c);
        if (frequency_input) (shared_array ? shared : input)[channels] = time_step;
        if (shared_array) {
            fn(time, time_step, shared, shared);
            std::memcpy(out, shared, sizeof out);
        } else {
            fn(time, time_step, input, output);
            std::memcpy(out, output, sizeof out);
        }
        if (nonnegative)
            for (int c = 0; c < arrays; ++c)
                if (out[c] < 0.0) fail("negative output");
        if (frequency_output && !(out[arrays - 1] >= 0.0)) fail("frequency output NaN or below zero");
    }
    // The same bits, but any NaN equals any other: a NaN output carries the
    // payload of whichever NaN the processor passed on (a sample's own, or
    // the default NaN of an invalid operation), and which one that is depends
    // on the order of the operands in the code path taken, not on the result.
    bool same_outputs(const Block &other) const
    {
        for (int c = 0; c < arrays; ++c)
            if (bits(out[c]) != bits(other.out[c]) && !(std::isnan(out[c]) && std::isnan(other.out[c])))
                return false;
        return true;
    }
    NativeLibrary library;
    simuser_fn fn;
    int channels;
    bool frequency_input, frequency_output, nonnegative;
    int arrays; // outputs: the channels' (power: the pairs'), and the frequency
    double input[max_arrays] = {}, output[max_arrays] = {}, shared[max_arrays] = {}, out[max_arrays] = {};
};

std::vector<Call> calls_of(const std::uint8_t *data, std::size_t size)
{
    std::vector<Call> calls(size / sizeof(Call));
    if (!calls.empty()) std::memcpy(calls.data(), data, calls.size() * sizeof(Call));
    return calls;
}

void remove_copies()
{
    std::error_code ignored;
    for (const fs::path &copy : copies) fs::remove(copy, ignored);
}

// A time the precise block takes as a plain call (finite, far inside the
// window-index limit at any frequency up to 100 kHz).
bool ordinary(double time) { return std::fabs(time) < 1e6; }

void check_window_index_at(double time, double T)
{
    if (!(std::fabs(time) < cycle_rms::precise_detail::index_limit * T)) return;
    const double m = cycle_rms::precise_detail::window_index(time, T);
    if (!(m * T <= time && (m + 1.0) * T > time)) {
        std::fprintf(stderr, "time %a, window %a: index %a\n", time, T, m);
        fail("window index disagrees with the boundary products");
    }
}

// At the time itself, and on and around the boundary nearest to it, where
// the division and the products disagree most.
void check_window_index(double time, double T)
{
    check_window_index_at(time, T);
    if (!(std::fabs(time) < cycle_rms::precise_detail::index_limit * T)) return;
    const double boundary = std::nearbyint(time / T) * T;
    for (const double t : {boundary, std::nextafter(boundary, -INFINITY), std::nextafter(boundary, INFINITY)})
        check_window_index_at(t, T);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const fs::path dir = fs::temp_directory_path();
    const std::string stem = "cycle_rms_fuzz-" + std::to_string(getpid());
    for (std::size_t b = 0; b < block_count; ++b) {
        if (fuzz_blocks[b].channels > max_channels || fuzz_blocks[b].outputs > max_arrays ||
            fuzz_blocks[b].channels + 1 > max_arrays)
            fail("a block with more channels than the fuzzer feeds");
        for (int k = 0; k < copies_per_block; ++k) {
            copies.push_back(dir / (stem + "-" + std::to_string(b) + "-" + std::to_string(k) + ".so"));
            fs::copy_file(fuzz_blocks[b].file, copies.back(), fs::copy_options::overwrite_existing);
        }
    }
    std::atexit(remove_copies);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<Call> sequence = calls_of(data, size);
    const std::size_t pick = (size % sizeof(Call)) % block_count;
    const FuzzBlock &kind = fuzz_blocks[pick];
    const fs::path *copy = &copies[pick * copies_per_block];
    const double T = 1.0 / kind.line_hz; // infinite for windows that follow an input

    Block used(copy[0], kind);
    {
        Block one_array(copy[1], kind);
        bool spoiled[max_channels] = {}; // a sample so far was NaN or its square infinite
        for (const Call &c : sequence) {
            used.step(c.time, c.time_step, c.sample, false);
            one_array.step(c.time, c.time_step, c.sample, true);
            if (!used.same_outputs(one_array)) fail("one array for inputs and outputs changes the output");
            if (!kind.precise) continue;
            if (kind.line_hz > 0.0) check_window_index(c.time, T);
            if (!kind.rms) continue;
            for (int ch = 0; ch < kind.channels; ++ch) {
                const double s = channel_sample(c.sample, ch);
                spoiled[ch] = spoiled[ch] || !std::isfinite(s * s);
                if (std::isnan(used.out[ch]) && !spoiled[ch]) fail("NaN output from finite samples");
            }
        }
    }

    if (kind.precise) {
        // The sequence again, with a rejected call before each call that
        // advances time from an ordinary one: a step three times as long
        // (and a little more), with a sample of its own.
        Block retrying(copy[1], kind);
        Block plain(copy[2], kind);
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            const Call &c = sequence[i];
            if (i > 0 && ordinary(sequence[i - 1].time) && ordinary(c.time) && c.time > sequence[i - 1].time) {
                const double rejected = c.time + 2.0 * (c.time - sequence[i - 1].time) + 1e-3;
                retrying.step(rejected, c.time_step, -c.sample * 7.0 + 1.0, false);
            }
            retrying.step(c.time, c.time_step, c.sample, false);
            plain.step(c.time, c.time_step, c.sample, false);
            if (!retrying.same_outputs(plain)) {
                std::fprintf(stderr, "call %zu at t=%a: %a after a rejected call, %a without\n", i, c.time,
                             retrying.out[0], plain.out[0]);
                fail("a retried step differs from never having made the rejected call");
            }
        }
    }

    for (int k = 0; k <= 40; ++k) used.step(k / 1000.0, 0.001, 1.0, false); // 0.0 to 0.04 s

    Block fresh(copy[3], kind);
    const std::size_t n = sequence.size();
    for (int k = 0; k <= 60; ++k) {
        const double sample = n ? sequence[static_cast<std::size_t>(k) % n].sample : 1.0;
        used.step(k / 1000.0, 0.001, sample, false);
        fresh.step(k / 1000.0, 0.001, sample, false);
        if (!used.same_outputs(fresh)) {
            std::fprintf(stderr, "call %d of the new run: %a, a fresh block gives %a\n", k, used.out[0], fresh.out[0]);
            fail("a new run after a used one differs from the same run on a fresh block");
        }
    }
    return 0;
}
