// The command line: simhost's options, read into Options, with every value
// checked in one place; a bad command line is one line and exit code 2.
// --help and --version are answered here.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace simhost {

struct Options {
    std::string library;
    std::string in;
    std::vector<std::string> columns; // --columns: the inputs by name, in order
    std::size_t plot = 0;             // --plot: a raw file's plot, 1 = the first; 0 when not given
    std::string out = "-";
    std::vector<std::string> signals; // --signal, once per input
    std::string step, start, end; // numbers, read as the trace's fields are
    std::size_t inputs = 0, outputs = 0; // --inputs, --outputs; 0 when not given
    std::size_t repeat = 1;
    bool summary = false;
    bool shared_array = false;
    bool progress = false; // --progress: shown whatever standard error is
};

// The options of a run; nothing when --help or --version was answered on
// `out`. Throws Failure (exit 2).
std::optional<Options> parse_command_line(int argc, char **argv, std::FILE *out);

// The value of --start or --end (`name`): a finite number. Throws Failure.
double time_option(const std::string &name, const std::string &text);
// The value of --step: a positive finite number. Throws Failure.
double step_option(const std::string &text);

} // namespace simhost
