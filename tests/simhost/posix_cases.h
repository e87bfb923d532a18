// What the POSIX cases of simhost share (posix_tests.cpp and
// posix_device_tests.cpp): the programs they run, simhost run in this
// process, and the fixture that gives each case a folder of its own.
//
// Arguments of both programs: --simhost PATH --block PATH --raise-block PATH
// (see raise_signal.cpp) [--emulator PROGRAM|ARGS...].
#pragma once

#include "run_tests.h"
#include "simhost.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace posix_cases {

inline std::string simhost_path, block_path, raise_block_path;
// What runs simhost when it is another target's program (qemu, with its
// arguments): --emulator, '|'-separated; empty for a native build.
inline std::vector<std::string> emulator;

inline std::string read_file(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

struct RunResult {
    int exit_code;
    std::string err;
};

// simhost in this process, with `args` after the program name.
inline RunResult run_simhost(std::vector<std::string> args)
{
    args.insert(args.begin(), "simhost");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    TempFile err, out;
    const int rc = simhost_run(static_cast<int>(argv.size()), argv.data(), stdin, out.get(), err.get());
    return {rc, err.text()};
}

// A signal of 3 calls at step 0.25: a small, fixed output.
inline std::vector<std::string> small_run(const fs::path &out)
{
    return {block_path, "--signal", "constant:1", "--step", "0.25", "--end", "0.5", "--out", out.string()};
}

inline const std::string kept = "left from before\n";

inline std::vector<std::string> leftovers(const fs::path &dir)
{
    std::vector<std::string> found;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
    return found;
}

class OutTarget : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/simhost_out_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        ASSERT_EQ(run_simhost(small_run(dir / "reference.csv")).exit_code, 0);
        rows = read_file(dir / "reference.csv");
        ASSERT_FALSE(rows.empty());
    }
    void TearDown() override
    {
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // A device node in the folder, or skip when this process may not make one.
    void make_device(const fs::path &p, unsigned major_no, unsigned minor_no)
    {
        if (mknod(p.c_str(), S_IFCHR | 0666, makedev(major_no, minor_no)) != 0) {
            if (errno == EPERM) GTEST_SKIP() << "mknod needs root";
            FAIL() << "mknod: " << std::strerror(errno);
        }
    }
    static struct stat stat_of(const fs::path &p)
    {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st;
    }

    fs::path dir;
    std::string rows; // what the small run writes
};

// main() of both programs.
inline int run_posix_cases(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--simhost") simhost_path = fs::absolute(argv[i + 1]).string();
        if (key == "--block") block_path = fs::absolute(argv[i + 1]).string();
        if (key == "--raise-block") raise_block_path = fs::absolute(argv[i + 1]).string();
        if (key == "--emulator")
            for (std::string_view rest = argv[i + 1]; !rest.empty();) {
                const std::size_t bar = std::min(rest.find('|'), rest.size());
                emulator.emplace_back(rest.substr(0, bar));
                rest.remove_prefix(std::min(bar + 1, rest.size()));
            }
    }
    if (simhost_path.empty() || block_path.empty() || raise_block_path.empty()) {
        std::fprintf(stderr, "usage: %s --simhost PATH --block PATH --raise-block PATH\n", argv[0]);
        return 2;
    }
    return run_tests();
}

} // namespace posix_cases
