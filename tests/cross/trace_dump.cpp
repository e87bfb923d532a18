// Replays the cross-target traces through one block library of CHANNELS
// channels (OUTPUTS outputs, when given), each channel fed samples of its own (and, with
// --frequency-input, a frequency at inputs[CHANNELS] that sweeps 30 to 100
// Hz with now and then a bad one: NaN, 0, -inf, 1e9), and writes the
// outputs (with --frequency-input or --frequency-output, which a tracked
// block writes, CHANNELS + 1 per call) as
// raw 64-bit patterns (every NaN as one canonical NaN), call by call and
// channel by channel, so that the files from different targets can be
// compared byte for byte.
//
// Then replays the same traces through a fresh copy of the library with one
// array as both inputs and outputs, as some hosts pass it, and fails unless
// every output is the same.
#include "cycle_rms.h"
#include "native_library.h"
#include "traces.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// The frequency input of call k: plain double arithmetic, the same bits on
// every target.
double frequency_at(std::size_t k)
{
    if (k % 997 == 0) return std::numeric_limits<double>::quiet_NaN();
    if (k % 1009 == 0) return 0.0;
    if (k % 1013 == 0) return -std::numeric_limits<double>::infinity();
    if (k % 1019 == 0) return 1e9;
    return 30.0 + static_cast<double>(k % 1000) * 0.07;
}

// Every output of every trace through `simuser`, with one array for inputs
// and outputs when `shared`.
std::vector<std::uint64_t> replay(simuser_fn simuser, int channels, bool frequency_input, int arrays, bool shared)
{
    std::vector<std::uint64_t> outputs;
    std::vector<double> in(static_cast<std::size_t>(arrays), 0.0), out(in);
    double *const input = in.data(), *const output = shared ? in.data() : out.data();
    traces::for_each_cross_target_trace(channels, [&](const traces::Trace &trace) {
        for (std::size_t k = 0; k < trace.size(); ++k) {
            for (int c = 0; c < channels; ++c) input[c] = trace.samples[static_cast<std::size_t>(c)][k];
            if (frequency_input) input[channels] = frequency_at(k);
            simuser(trace.time[k], trace.time_step[k], input, output);
            for (int c = 0; c < arrays; ++c) outputs.push_back(traces::canonical_bits(output[c]));
        }
    });
    return outputs;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string kind = argc == 5 ? argv[4] : "";
    const bool frequency_input = kind == "--frequency-input";
    // CHANNELS, or CHANNELS:OUTPUTS for a block that writes more outputs
    // than it reads samples (power: u and i of each pair are two channels).
    char *rest = nullptr;
    const bool usage = !(argc == 4 || frequency_input || kind == "--frequency-output");
    const int channels = usage ? 0 : static_cast<int>(std::strtol(argv[2], &rest, 10));
    const int given_outputs = !usage && *rest == ':' ? std::atoi(rest + 1) : 0;
    if (channels < 1 || channels > 198 || (!usage && *rest != '\0' && given_outputs < 1)) {
        std::fprintf(stderr, "usage: %s LIBRARY CHANNELS[:OUTPUTS] OUTFILE [--frequency-input | --frequency-output]\n",
                     argv[0]);
        return 2;
    }
    // The outputs, and at least the inputs.
    const int arrays = given_outputs > 0 ? given_outputs : channels + (kind.empty() ? 0 : 1);
    const std::filesystem::path library_path = argv[1];
    const std::string out_path = argv[3];
    try {
        std::vector<std::uint64_t> separate;
        {
            NativeLibrary library(library_path);
            separate = replay(library.require<simuser_fn>("simuser"), channels, frequency_input, arrays, false);
        }
        std::vector<unsigned char> bytes;
        bytes.reserve(8 * separate.size());
        for (std::uint64_t b : separate)
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(b >> (8 * i)));
        std::FILE *f = std::fopen(out_path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "%s: cannot write\n", out_path.c_str());
            return 1;
        }

        // A copy of the file is a module of its own, with a freshly loaded state.
        const std::filesystem::path copy = out_path + ".shared" + library_path.extension().string();
        std::filesystem::copy_file(library_path, copy, std::filesystem::copy_options::overwrite_existing);
        std::vector<std::uint64_t> shared;
        {
            NativeLibrary library(copy);
            shared = replay(library.require<simuser_fn>("simuser"), channels, frequency_input, arrays, true);
        }
        std::filesystem::remove(copy);
        for (std::size_t i = 0; i < shared.size(); ++i) {
            if (shared[i] != separate[i]) {
                std::fprintf(stderr, "%s: with one array for inputs and outputs, output %zu of call %zu is 0x%016llx, "
                             "with two 0x%016llx\n", argv[1], i % static_cast<std::size_t>(arrays),
                             i / static_cast<std::size_t>(arrays), static_cast<unsigned long long>(shared[i]),
                             static_cast<unsigned long long>(separate[i]));
                return 1;
            }
        }
        std::printf("%s: %zu calls of %d channel(s) dumped to %s; the same with one shared array\n", argv[1],
                    separate.size() / static_cast<std::size_t>(arrays), channels, out_path.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
