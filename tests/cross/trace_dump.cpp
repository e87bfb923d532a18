// Replays the cross-target traces through one block library and writes the
// outputs as raw 64-bit patterns (every NaN as one canonical NaN), so that
// the files from different targets can be compared byte for byte.
#include "cycle_rms.h"
#include "native_library.h"
#include "traces.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY OUTFILE\n", argv[0]);
        return 2;
    }
    try {
        NativeLibrary library(argv[1]);
        auto simuser = library.require<simuser_fn>("simuser");
        std::vector<unsigned char> bytes;
        double input[1] = {0.0}, output[1] = {0.0};
        for (const auto &trace : traces::cross_target_traces()) {
            for (const traces::Call &c : trace) {
                input[0] = c.sample;
                simuser(c.time, c.time_step, input, output);
                const std::uint64_t b = traces::canonical_bits(output[0]);
                for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(b >> (8 * i)));
            }
        }
        std::FILE *f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "%s: cannot write\n", argv[2]);
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
