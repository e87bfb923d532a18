// The yardstick for simhost's replay speed, and the trace it is measured on.
//
//   replay_baseline generate FILE ROWS
//       writes a CSV trace "time,step,in0": a 60 Hz sine at step 1e-5
//   replay_baseline replay LIBRARY FILE
//       a bare loop over the same file: reads it in large chunks, parses
//       each field with std::from_chars, calls simuser, and writes to stdout
//       the columns simhost writes (time,in0,out0) with std::to_chars.
//       Nothing else: no checks beyond what parsing needs, no stored trace.
//       Its output is simhost's output byte for byte.
#include "cycle_rms.h"
#include "native_library.h"
#include "sine_table.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t chunk = std::size_t{1} << 20;

int generate(const char *path, long long rows)
{
    std::FILE *f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    const auto samples = bench::sine_second();
    std::vector<char> buf(chunk + 256);
    std::size_t used = 0;
    auto put = [&](std::string_view s) {
        std::memcpy(buf.data() + used, s.data(), s.size());
        used += s.size();
    };
    put("time,step,in0\n");
    for (long long k = 0; k < rows; ++k) {
        char *p = buf.data() + used;
        p = std::to_chars(p, p + 32, static_cast<double>(k) * bench::step).ptr;
        *p++ = ',';
        p = std::to_chars(p, p + 32, bench::step).ptr;
        *p++ = ',';
        p = std::to_chars(p, p + 32, samples[static_cast<std::size_t>(k) % samples.size()]).ptr;
        *p++ = '\n';
        used = static_cast<std::size_t>(p - buf.data());
        if (used >= chunk) {
            std::fwrite(buf.data(), 1, used, f);
            used = 0;
        }
    }
    std::fwrite(buf.data(), 1, used, f);
    return std::fclose(f) == 0 ? 0 : 1;
}

int replay(const char *library_path, const char *path)
{
    NativeLibrary library(library_path);
    auto simuser = library.require<simuser_fn>("simuser");
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::vector<char> in(chunk), out(chunk + 256);
    std::size_t have = 0, used = 0;
    bool header = true;
    double input[1], output[1] = {0.0};
    for (;;) {
        const std::size_t n = std::fread(in.data() + have, 1, in.size() - have, f);
        have += n;
        std::size_t start = 0;
        while (const void *nl = std::memchr(in.data() + start, '\n', have - start)) {
            const char *p = in.data() + start;
            const char *const end = static_cast<const char *>(nl);
            start = static_cast<std::size_t>(end - in.data()) + 1;
            if (header) {
                const char head[] = "time,in0,out0\n";
                std::memcpy(out.data(), head, sizeof head - 1);
                used = sizeof head - 1;
                header = false;
                continue;
            }
            double time = 0.0, step = 0.0;
            p = std::from_chars(p, end, time).ptr + 1;
            p = std::from_chars(p, end, step).ptr + 1;
            std::from_chars(p, end, input[0]);
            simuser(time, step, input, output);
            char *o = out.data() + used;
            o = std::to_chars(o, o + 32, time).ptr;
            *o++ = ',';
            o = std::to_chars(o, o + 32, input[0]).ptr;
            *o++ = ',';
            o = std::to_chars(o, o + 32, output[0]).ptr;
            *o++ = '\n';
            used = static_cast<std::size_t>(o - out.data());
            if (used >= chunk) {
                std::fwrite(out.data(), 1, used, stdout);
                used = 0;
            }
        }
        if (n == 0) break;
        std::memmove(in.data(), in.data() + start, have - start);
        have -= start;
    }
    std::fclose(f);
    std::fwrite(out.data(), 1, used, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 4 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], std::atoll(argv[3]));
        if (argc == 4 && std::strcmp(argv[1], "replay") == 0) return replay(argv[2], argv[3]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "replay_baseline: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s generate FILE ROWS | replay LIBRARY FILE\n", argv[0]);
    return 2;
}
