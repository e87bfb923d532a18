// Compares the output dumps of one block library of CHANNELS channels from
// several targets; names the first call (trace, call, channel) at which any
// of them differs from the first, and how many outputs differ.
#include "traces.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
// Rebuilds 64-bit words from the file with the lowest byte first, the order in which trace_dump
// writes them, so the result doesn't depend on this machine's byte order. A file that can't be
// opened sets ok to false.
std::vector<std::uint64_t> read_dump(const char *path, bool &ok)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = in.good() || in.eof();
    std::vector<std::uint64_t> words(bytes.size() / 8);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 8; ++b) words[i] |= static_cast<std::uint64_t>(bytes[8 * i + b]) << (8 * b);
    return words;
}
} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that isn't a number, so such a count ends in the usage message. The
    // count must equal the outputs per call in the dumps.
    const int channels = argc >= 4 ? std::atoi(argv[1]) : 0;
    if (argc < 4 || channels < 1) {
        std::fprintf(stderr, "usage: %s CHANNELS DUMP DUMP...\n", argv[0]);
        return 2;
    }
    const std::size_t per_call = static_cast<std::size_t>(channels);
    std::size_t expected = 0;
    std::vector<std::size_t> trace_starts; // in outputs
    // One channel is enough here because the number of calls in a trace doesn't depend on the
    // channels. With CHANNELS 3 and 200000 calls per trace, the starts are 0, 600000, 1200000 and
    // so on.
    traces::for_each_cross_target_trace(1, [&](const traces::Trace &t) {
        trace_starts.push_back(expected);
        expected += t.size() * per_call;
    });
    bool ok = true;
    const auto reference = read_dump(argv[2], ok);
    if (!ok || reference.size() != expected) {
        std::fprintf(stderr, "%s: expected %zu outputs, found %zu\n", argv[2], expected, reference.size());
        return 1;
    }
    int failures = 0;
    for (int i = 3; i < argc; ++i) {
        const auto other = read_dump(argv[i], ok);
        if (!ok || other.size() != reference.size()) {
            std::fprintf(stderr, "%s: expected %zu outputs, found %zu\n", argv[i], expected, other.size());
            ++failures;
            continue;
        }
        std::size_t differing = 0, first = 0;
        // The counter is raised only on a mismatch, so first keeps the index of the earliest one.
        for (std::size_t k = 0; k < other.size(); ++k)
            if (other[k] != reference[k] && differing++ == 0) first = k;
        if (differing) {
            std::size_t trace = 0;
            while (trace + 1 < trace_starts.size() && trace_starts[trace + 1] <= first) ++trace;
            // With 3 channels and first = 600007, trace 1 starts at 600000, so at is 7: call 2,
            // output 1.
            const std::size_t at = first - trace_starts[trace];
            std::fprintf(stderr,
                         "%s differs from %s in %zu outputs; first at trace %zu call %zu output %zu: "
                         "0x%016llx vs 0x%016llx\n",
                         argv[i], argv[2], differing, trace, at / per_call, at % per_call,
                         static_cast<unsigned long long>(other[first]),
                         static_cast<unsigned long long>(reference[first]));
            ++failures;
        } else {
            std::printf("%s: all %zu outputs identical to %s\n", argv[i], other.size(), argv[2]);
        }
    }
    return failures ? 1 : 0;
}
