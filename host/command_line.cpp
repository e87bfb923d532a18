// The command line. See command_line.h.
#include "command_line.h"

#include "failure.h"
#include "library_header.h"
#include "trace_reader.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#ifndef SIMHOST_VERSION
// Stands in when the build defines no version, so --version then prints "simhost unknown".
#define SIMHOST_VERSION "unknown"
#endif

namespace simhost {

namespace {

// A count option: decimal digits only (no sign, no octal or hexadecimal
// prefix, no fraction), from `low` to `high`.
std::size_t whole_number_option(const std::string &name, const std::string &text, std::size_t low, std::size_t high)
{
    // Built before any check because the syntax and the range failures share this one message.
    const std::string wanted =
        name + " " + text + ": expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    std::size_t n = 0;
    const char *const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, n, 10);
    // from_chars stops at the first character that is not a digit, so ptr != end catches trailing
    // text such as "12x" or "1.5". Overflow is left to the next test.
    if (text.empty() || text.front() < '0' || text.front() > '9' || ptr != end || ec == std::errc::invalid_argument)
        throw Failure{wanted, 2};
    // On overflow from_chars leaves n at 0, so the error code is tested as well as the range.
    if (ec == std::errc::result_out_of_range || n < low || n > high) throw Failure{wanted, 2};
    return n;
}

// The answer to --help or --version, written whole or a Failure (a full
// disk, a closed pipe): a tool that cannot say what it was asked says so.
void answer(std::FILE *out, const std::string &text, const char *option)
{
    // A successful fwrite may only have filled the stream's buffer, and a full disk then shows up
    // at the flush. The flush therefore comes before the verdict, even after a short write. The
    // Failure keeps exit code 1, since the command line itself was fine.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fflush(out) != 0 || !written)
        throw Failure{std::string("cannot write the answer to ") + option + ": " + std::strerror(errno)};
}

// The names of --columns: split at the commas that stand outside
// parentheses, so that a name like v(a,b) stays whole.
std::vector<std::string> column_names(const std::string &text)
{
    // Starts with one empty name that characters are appended to, so an empty text yields one
    // empty name and is rejected below as name 1.
    std::vector<std::string> names(1);
    int depth = 0;
    for (const char c : text) {
        if (c == ',' && depth == 0) {
            names.emplace_back();
            continue;
        }
        // The depth stays at 0 on an unmatched ')', so later commas still split. An unclosed '('
        // keeps the rest of the text in one name. For "v(a,b),i(v1)" the first comma is met at
        // depth 1 and kept, the second at depth 0, giving v(a,b) and i(v1).
        depth += c == '(' ? 1 : c == ')' && depth > 0 ? -1 : 0;
        names.back() += c;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Blanks around a name are dropped before the comparison with earlier names, which are
        // already trimmed, so "a, a" counts as a duplicate. In "a,,b" name 2 is empty and is
        // refused.
        const auto first = names[i].find_first_not_of(" \t"), last = names[i].find_last_not_of(" \t");
        names[i] = first == std::string::npos ? std::string() : names[i].substr(first, last - first + 1);
        if (names[i].empty())
            throw Failure{"--columns " + simhost::quoted(text) + ": name " + std::to_string(i + 1) + " is empty", 2};
        for (std::size_t j = 0; j < i; ++j)
            if (names[j] == names[i])
                throw Failure{"--columns " + simhost::quoted(text) + ": " + simhost::quoted(names[i]) + " is named twice", 2};
    }
    return names;
}

} // namespace

// CLI11 fills Options and a few local strings, then the checks after the parse turn the count
// strings into numbers. The first bad value throws, so a single message comes out. --step, --start
// and --end stay text here; step_option and time_option check them when called.
std::optional<Options> parse_command_line(int argc, char **argv, std::FILE *out)
{
    Options o;
    std::string inputs, outputs, repeat = "1", columns, plot;
    // Counts are received as text so that whole_number_option, not CLI11's own number conversion,
    // decides what is accepted.
    CLI::App app{"Replays a trace through the simuser export of a block library, one call per row,\n"
                 "and writes the block's outputs as CSV.",
                 "simhost"};
    app.add_option("LIBRARY", o.library, "Block library (.dll, .so) exporting simuser")->required();
    auto *in_opt = app.add_option("--in", o.in,
                                  "Input CSV: a header row, a time column, an optional step column,\n"
                                  "then one column per block input; or an ngspice raw file (ASCII or\n"
                                  "binary); - reads standard input")
                       ->type_name("FILE");
    auto *columns_opt = app.add_option("--columns", columns,
                                       "The block's inputs, in order: the CSV columns or raw-file vectors of\n"
                                       "these names, e.g. 'v(out),i(v1)' (default: all of them, in the\n"
                                       "file's order)")
                            ->type_name("NAME,...");
    auto *plot_opt = app.add_option("--plot", plot,
                                    "The plot of a raw file to read, 1 = the first (default: the first\n"
                                    "transient plot)")
                         ->type_name("N");
    // TakeAll keeps the value of every --signal in the order given, and that order numbers the
    // inputs in0, in1 and so on.
    auto *signal_opt = app.add_option("--signal", o.signals,
                                      "Built-in input instead of --in, once per input (in0, in1, ...):\n"
                                      "sine:AMPLITUDE:FREQUENCY[:PHASE_DEGREES], constant:VALUE, or\n"
                                      "sine3:AMPLITUDE:FREQUENCY[:PHASE_DEGREES] for three inputs 120 degrees\n"
                                      "apart (a, a-120, a+120); called at START + k*STEP up to END")
                           ->type_name("SIGNAL")
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // A signal brings its own inputs, so the options that choose or pick from a file cannot be
    // combined with it. --step has no such exclusion because it applies to both kinds of input.
    in_opt->excludes(signal_opt);
    columns_opt->excludes(signal_opt);
    plot_opt->excludes(signal_opt);
    // default_str only sets the default shown in the help. The value used is the initializer in
    // Options, so the two have to be changed together.
    app.add_option("--out", o.out, "Output CSV (written whole, or not at all); - is standard output")
        ->type_name("FILE")
        ->default_str("-");
    app.add_option("--step", o.step,
                   "Step of every call for --signal; for --in, of rows without a step column\n"
                   "(default there: the time to the previous row)")
        ->type_name("H");
    app.add_option("--start", o.start, "Time of the first call of --signal")->type_name("T0")->default_str("0")->excludes(in_opt);
    app.add_option("--end", o.end, "Time of the last call of --signal (within half a step)")->type_name("T1")->excludes(in_opt);
    app.add_option("--inputs", inputs,
                   "Size of the input array (1 to 100000), for a library that does not declare\n"
                   "it (default: the trace's input columns, or the --signal inputs)")
        ->type_name("N");
    // The 1 in the help is not stored: without the option o.outputs stays 0, which tells the
    // caller that no size was given. The range in the text is written out by hand and has to
    // follow max_array.
    app.add_option("--outputs", outputs,
                   "Size of the output array (1 to 100000), for a library that does not declare\n"
                   "it; one out column each")
        ->type_name("M")
        ->default_str("1");
    app.add_option("--repeat", repeat,
                   "Run the trace N times (1 to 1000000) without unloading the library;\nadds a run column")
        ->type_name("N")
        ->default_str("1");
    app.add_flag("--summary", o.summary, "Instead of the rows, one line per output: calls, final value, min, max");
    app.add_flag("--shared-array", o.shared_array,
                 "Pass one array as both inputs and outputs, as some hosts do");
    app.add_flag("--progress", o.progress,
                 "Show how far the run has got on standard error from the start\n"
                 "(on a terminal it is shown anyway once a run takes a few seconds)");
    app.set_version_flag("--version", std::string("simhost ") + SIMHOST_VERSION);
    // Options are --long and -x on every platform: /name is a path (under
    // Wine, an absolute Unix path), never a Windows-style option.
    app.allow_windows_style_options(false);

    // CLI11 reports --help and --version by throwing, and both exception types derive from
    // ParseError. Their handlers must come first, or a request for help would end as a Failure
    // with exit code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        answer(out, app.help(), "--help");
        return std::nullopt;
    } catch (const CLI::CallForVersion &e) {
        answer(out, std::string(e.what()) + "\n", "--version");
        return std::nullopt;
    } catch (const CLI::ParseError &e) {
        throw Failure{std::string(e.what()) + " (see --help)", 2};
    }
    if (!inputs.empty()) o.inputs = whole_number_option("--inputs", inputs, 1, max_array);
    if (!outputs.empty()) o.outputs = whole_number_option("--outputs", outputs, 1, max_array);
    // Converted without a test for empty, unlike its neighbours, because repeat starts as "1".
    o.repeat = whole_number_option("--repeat", repeat, 1, 1000000);
    if (!plot.empty()) o.plot = whole_number_option("--plot", plot, 1, 1000000);
    // Tests whether the option was given rather than whether its text is empty, so an empty list
    // reaches column_names and is refused instead of meaning all columns.
    if (columns_opt->count() > 0) o.columns = column_names(columns);
    // required() is satisfied by an argument that is present but empty, so the empty name needs
    // its own check.
    if (o.library.empty()) throw Failure{"LIBRARY is an empty name: give the path of a block library (.dll or .so)", 2};
    if (o.in.empty() && o.signals.empty()) throw Failure{"give --in FILE or --signal SIGNAL (see --help)", 2};
    return o;
}

// Zero and negative times are accepted; infinities and NaN are not, even where number_from can
// read them.
double time_option(const std::string &name, const std::string &text)
{
    const auto v = number_from(text);
    if (!v || !std::isfinite(*v))
        throw Failure{name + " " + text + ": expected a finite time in seconds", 2};
    return *v;
}

// Stricter than time_option: a step of 0 or below is refused too.
double step_option(const std::string &text)
{
    const auto v = number_from(text);
    if (!v || !std::isfinite(*v) || !(*v > 0.0))
        throw Failure{"--step " + text + ": the step must be a positive finite number of seconds", 2};
    return *v;
}

} // namespace simhost
