// Compares the output dumps of several targets; names the first call at
// which any of them differs from the first, and how many calls differ.
#include "traces.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DUMP DUMP...\n", argv[0]);
        return 2;
    }
    std::size_t expected_calls = 0;
    std::vector<std::size_t> trace_starts;
    for (const auto &t : traces::cross_target_traces()) {
        trace_starts.push_back(expected_calls);
        expected_calls += t.size();
    }
    bool ok = true;
    const auto reference = read_dump(argv[1], ok);
    if (!ok || reference.size() != expected_calls) {
        std::fprintf(stderr, "%s: expected %zu outputs, found %zu\n", argv[1], expected_calls, reference.size());
        return 1;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const auto other = read_dump(argv[i], ok);
        if (!ok || other.size() != reference.size()) {
            std::fprintf(stderr, "%s: expected %zu outputs, found %zu\n", argv[i], expected_calls, other.size());
            ++failures;
            continue;
        }
        std::size_t differing = 0, first = 0;
        for (std::size_t k = 0; k < other.size(); ++k)
            if (other[k] != reference[k] && differing++ == 0) first = k;
        if (differing) {
            std::size_t trace = 0;
            while (trace + 1 < trace_starts.size() && trace_starts[trace + 1] <= first) ++trace;
            std::fprintf(stderr,
                         "%s differs from %s in %zu outputs; first at trace %zu call %zu: 0x%016llx vs 0x%016llx\n",
                         argv[i], argv[1], differing, trace, first - trace_starts[trace],
                         static_cast<unsigned long long>(other[first]),
                         static_cast<unsigned long long>(reference[first]));
            ++failures;
        } else {
            std::printf("%s: all %zu outputs identical to %s\n", argv[i], other.size(), argv[1]);
        }
    }
    return failures ? 1 : 0;
}
