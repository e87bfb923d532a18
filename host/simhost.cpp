// simhost_run: one run, from the command line to the output file. See
// simhost.h.
//
// The whole trace is read and checked before the library is called or
// anything is written, so bad input produces no output at all, and an --out
// file only appears once the run has succeeded.
#include "simhost.h"

#include "command_line.h"
#include "failure.h"
#include "library_header.h"
#include "native_library.h"
#include "output_file.h"
#include "platform.h"
#include "progress.h"
#include "replay.h"
#include "signals.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace simhost {

namespace {

// An input column must not share its name with a column simhost adds.
void refuse_output_names(const Trace &trace, const std::string &source, const Options &o, std::size_t outputs)
{
    const bool runs_column = o.repeat > 1;
    const std::size_t first_output = 1 + (runs_column ? 1 : 0) + 1 + trace.input_names.size();
    for (std::size_t i = 0; i < trace.input_names.size(); ++i) {
        const std::string &name = trace.input_names[i];
        std::string taken;
        if (runs_column && name == "run") {
            taken = "output column 1 (the run column of --repeat)";
        } else if (name.size() > 3 && name.compare(0, 3, "out") == 0 && (name[3] != '0' || name.size() == 4)) {
            std::size_t j = 0;
            const auto [end, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), j);
            if (ec == std::errc() && end == name.data() + name.size() && j < outputs)
                taken = "output column " + std::to_string(first_output + j);
        }
        if (!taken.empty())
            throw Failure{source + ":" + std::to_string(trace.header_line) + ": column " +
                          std::to_string(trace.input_columns[i]) + " is named '" + name + "', as is " + taken +
                          ": rename the input"};
    }
}

// The arrays that the library `path` declares (src/block_arrays.h), read
// from its bytes; nullopt when it declares none. Throws Failure when it
// declares them in a form simhost cannot read.
std::optional<ArrayCounts> declared_counts(const std::string &path)
{
    std::FILE *f = platform::open_for_reading(platform::utf8_path(path));
    if (!f) return std::nullopt; // the loader says why
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    const auto text = declared_arrays(bytes);
    if (!text) return std::nullopt;
    const auto counts = array_counts(*text);
    if (!counts)
        throw Failure{path + ": the library declares its arrays as " + simhost::quoted(*text) +
                      ", expected 'inputs N, outputs M' (N and M from 1 to " + std::to_string(max_array) + ")"};
    // A power block reads u and i of each of its K pairs, and perhaps the
    // frequency after them: 2K or 2K + 1 inputs, the frequency only where
    // it also writes the window frequency (6K outputs, 4 more totals with
    // several pairs, and that one).
    if (const std::size_t k = counts->pairs) {
        const std::size_t pair_outputs = 6 * k + (k > 1 ? 4 : 0);
        const bool frequency = counts->inputs == 2 * k + 1;
        if (!(counts->inputs == 2 * k || frequency) || k > max_array / 6 ||
            !(counts->outputs == pair_outputs + 1 || (!frequency && counts->outputs == pair_outputs)))
            throw Failure{path + ": a power block of " + std::to_string(k) + " pair(s) that declares " +
                          std::to_string(counts->inputs) + " inputs and " + std::to_string(counts->outputs) +
                          " outputs: it reads u and i of each pair (" + std::to_string(2 * k) + " inputs, " +
                          std::to_string(2 * k + 1) + " with a frequency input) and writes " +
                          std::to_string(pair_outputs) + " outputs (" + std::to_string(pair_outputs + 1) +
                          " with the window frequency)"};
    }
    return counts;
}

// The size of one of the block's arrays: what the library declares, else
// the option, else `otherwise`. An option that differs from the
// declaration is refused.
std::size_t array_size(const std::optional<ArrayCounts> &declared, std::size_t ArrayCounts::*count,
                       std::size_t option, const char *option_name, const char *what, const std::string &library,
                       std::size_t otherwise)
{
    if (!declared) return option ? option : otherwise;
    const std::size_t n = (*declared).*count;
    if (option && option != n)
        throw Failure{std::string(option_name) + " " + std::to_string(option) + ", but " + library + " declares " +
                          std::to_string(n) + " " + what + ": leave " + option_name + " out, or give " +
                          std::to_string(n),
                      2};
    return n;
}

int run(const Options &o, std::FILE *in, std::FILE *out, std::FILE *err)
{
    // 1. Everything about the calls, checked before anything runs.
    refuse_kept_files(o.out, {{o.in, "the trace being read (--in)", o.in == "-" ? in : nullptr},
                              {o.library, "the library being run"}});
    Calls calls;
    Trace trace;
    if (!o.in.empty()) {
        const std::string source = o.in == "-" ? "stdin" : o.in;
        const TraceSelection selection{o.columns, o.plot};
        if (o.in == "-") {
            trace = read_trace(in, source, selection);
        } else {
            std::FILE *f = platform::open_for_reading(platform::utf8_path(o.in));
            if (!f) throw Failure{"cannot open " + o.in + ": " + std::strerror(errno)};
            try {
                trace = read_trace(f, o.in, selection);
            } catch (...) {
                std::fclose(f);
                throw;
            }
            std::fclose(f);
        }
        if (!o.step.empty()) {
            calls.fixed_step = step_option(o.step);
            if (trace.has_step)
                throw Failure{"--step " + o.step + " and the step column of " + source +
                                  ": give the step one way, not both", 2};
        }
        if (!trace.has_step && !calls.fixed_step && trace.rows() < 2)
            throw Failure{o.in + ": one row and no step column: give --step, a step column or more rows"};
        calls.trace = &trace;
        calls.count = trace.rows();
        calls.input_names = trace.input_names;
    } else {
        calls.signals = parse_signals(o.signals);
        if (o.step.empty()) throw Failure{"--signal needs --step H (the time between calls)", 2};
        if (o.end.empty()) throw Failure{"--signal needs --end T1 (the time of the last call)", 2};
        calls.step = step_option(o.step);
        calls.start = o.start.empty() ? 0.0 : time_option("--start", o.start);
        const double end = time_option("--end", o.end);
        if (end < calls.start)
            throw Failure{"--end " + o.end + " is before --start " + number_text(calls.start), 2};
        calls.count = signal_calls(calls.start, end, calls.step);
        for (std::size_t i = 0; i < calls.signals.size(); ++i) calls.input_names.push_back("in" + std::to_string(i));
    }

    // 2. The block.
    NativeLibrary library;
    try {
        library = NativeLibrary(platform::utf8_path(o.library));
    } catch (const std::exception &e) {
        throw Failure{"cannot load " + o.library + ": " + e.what()};
    }
    const auto simuser = library.symbol<simuser_fn>("simuser");
    if (!simuser) throw Failure{o.library + ": the library has no simuser export"};

    // 3. Arrays as large as the block takes, and inputs to fill them.
    const auto declared = declared_counts(o.library);
    const std::size_t given = calls.input_names.size();
    const std::size_t n_in = array_size(declared, &ArrayCounts::inputs, o.inputs, "--inputs", "input(s)", o.library, given);
    const std::size_t n_out = array_size(declared, &ArrayCounts::outputs, o.outputs, "--outputs", "output(s)", o.library, 1);
    if (given != n_in) {
        const std::string takes = "the block takes " + std::to_string(n_in) + " input(s) (" +
                                  (declared ? "as " + o.library + " declares" : "--inputs") + ")";
        if (calls.trace)
            throw Failure{(o.in == "-" ? std::string("stdin") : o.in) + ": " + std::to_string(given) +
                          " input column(s), but " + takes};
        throw Failure{"--signal gives " + std::to_string(given) + " input(s), but " + takes +
                          ": give --signal once per input, or sine3 for three",
                      2};
    }
    if (calls.trace) refuse_output_names(trace, o.in == "-" ? "stdin" : o.in, o, n_out);

    // 4. Where the rows go: a standard stream, or a file that appears only
    // when done.
    OutputFile dest(o.out, out, err);

    // 5. The calls, and their rows.
    RowWriter rows(dest.stream(), calls.input_names, n_out, o.repeat > 1, o.summary);
    Progress progress(err, o.summary ? nullptr : dest.stream(), calls.count * o.repeat, o.progress);
    rows.report_to(&progress);
    replay(calls, simuser, ReplaySettings{n_out, o.repeat, o.shared_array}, rows);
    progress.finish(); // before a summary on stderr, say
    if (!rows.finish()) throw Failure{"cannot write " + dest.shown_name() + ": " + std::strerror(errno)};
    dest.commit();
    return 0;
}

// An error message as one line: control characters that came in with a
// user's argument or file name (a line break, say) are written as escapes.
void report(std::FILE *err, const std::string &message)
{
    std::string line = "simhost: ";
    for (const unsigned char c : message) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else if (c == '\t') line += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            line += esc;
        } else line += static_cast<char>(c);
    }
    line += '\n';
    std::fputs(line.c_str(), err);
}

} // namespace

} // namespace simhost

int simhost_run(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err)
{
    using namespace simhost;
    try {
        const auto options = parse_command_line(argc, argv, out);
        if (!options) return 0; // --help or --version
        return run(*options, in, out, err);
    } catch (const Failure &f) {
        report(err, f.message);
        return f.exit_code;
    } catch (const std::exception &e) {
        report(err, e.what());
        return 1;
    }
}
