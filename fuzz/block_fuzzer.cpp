// Fuzz target for the block: any sequence of calls, then a new run.
//
// The input is read as (time, step, sample) triples of raw doubles, fed to a
// freshly loaded block, so every time and step is possible: NaN, infinite,
// negative, subnormal, out of order. Afterwards the same block gets one run
// of advancing times from 0.0 past 1/30 s, which passes at least two window
// boundaries, so that whatever came before, a second run from 0.0 must start
// the block afresh. That second run (at 1 ms steps, with the input's samples)
// must give the outputs of a freshly loaded block bit for bit.
//
// Also checked on every call: the output is never below zero (it is a
// square root, or 0.0 before the first window); and a third fresh block,
// given the same sequence through one array for both inputs and outputs (as
// some hosts call it), gives the same outputs bit for bit. The build adds
// AddressSanitizer and UBSan to the block library and to this program.
//
// "Freshly loaded": private copies of the library file, made once and
// loaded anew for every input. A copy that is unloaded and loaded again
// starts from zero-filled state; this is checked, not assumed.
#include "cycle_rms.h"
#include "native_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef CYCLE_RMS_BLOCK_FILE
#error "CYCLE_RMS_BLOCK_FILE: path of the block library under test"
#endif

namespace fs = std::filesystem;

namespace {

struct Call {
    double time, time_step, sample;
};

fs::path copy_a, copy_b, copy_c;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "block_fuzzer: %s\n", what);
    std::abort();
}

struct Block {
    explicit Block(const fs::path &path) : library(path), fn(library.symbol<simuser_fn>("simuser"))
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
    double step(double time, double time_step, double sample)
    {
        input[0] = sample;
        fn(time, time_step, input, output);
        return checked(output[0]);
    }
    // The same call with one array as both inputs and outputs.
    double step_shared(double time, double time_step, double sample)
    {
        shared[0] = sample;
        fn(time, time_step, shared, shared);
        return checked(shared[0]);
    }
    static double checked(double out)
    {
        if (out < 0.0) fail("negative output");
        return out;
    }
    NativeLibrary library;
    simuser_fn fn;
    double input[1] = {0.0}, output[1] = {0.0}, shared[1] = {0.0};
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
    fs::remove(copy_a, ignored);
    fs::remove(copy_b, ignored);
    fs::remove(copy_c, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const fs::path dir = fs::temp_directory_path();
    const std::string stem = "cycle_rms_fuzz-" + std::to_string(getpid());
    copy_a = dir / (stem + "-a.so");
    copy_b = dir / (stem + "-b.so");
    copy_c = dir / (stem + "-c.so");
    for (const fs::path &copy : {copy_a, copy_b, copy_c})
        fs::copy_file(CYCLE_RMS_BLOCK_FILE, copy, fs::copy_options::overwrite_existing);
    std::atexit(remove_copies);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<Call> sequence = calls_of(data, size);

    Block used(copy_a);
    {
        Block one_array(copy_c);
        for (const Call &c : sequence) {
            const double separate = used.step(c.time, c.time_step, c.sample);
            const double shared = one_array.step_shared(c.time, c.time_step, c.sample);
            if (std::bit_cast<std::uint64_t>(separate) != std::bit_cast<std::uint64_t>(shared)) {
                std::fprintf(stderr, "%a with separate arrays, %a with one array\n", separate, shared);
                fail("one array for inputs and outputs changes the output");
            }
        }
    }
    for (int k = 0; k <= 40; ++k) used.step(k / 1000.0, 0.001, 1.0); // 0.0 to 0.04 s

    Block fresh(copy_b);
    const std::size_t n = sequence.size();
    for (int k = 0; k <= 60; ++k) {
        const double sample = n ? sequence[static_cast<std::size_t>(k) % n].sample : 1.0;
        const double again = used.step(k / 1000.0, 0.001, sample);
        const double first = fresh.step(k / 1000.0, 0.001, sample);
        if (std::bit_cast<std::uint64_t>(again) != std::bit_cast<std::uint64_t>(first)) {
            std::fprintf(stderr, "call %d of the new run: %a, a fresh block gives %a\n", k, again, first);
            fail("a new run after a used one differs from the same run on a fresh block");
        }
    }
    return 0;
}
