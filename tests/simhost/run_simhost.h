// simhost run in the test's own process on one command line: its exit
// code, what it wrote and the message it gave; and the files it reads.
#pragma once

#include "simhost.h"
#include "temp_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct SimhostRun {
    int exit_code = 0;
    std::string out, err;
};

// `args` after the program name.
inline SimhostRun run_simhost(std::vector<std::string> args)
{
    args.insert(args.begin(), "simhost");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    TempFile out, err;
    SimhostRun run;
    run.exit_code = simhost_run(static_cast<int>(argv.size()), argv.data(), stdin, out.get(), err.get());
    run.out = out.text();
    run.err = err.text();
    return run;
}

inline std::string file_text(const std::filesystem::path &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}
