// simhost: the trace reader, the argument handling, the replay loop and the
// CSV writer. See simhost.h.
//
// Speed: a replay of millions of rows must cost little more than reading
// and writing the numbers. Input is read in large chunks and parsed in
// place with std::from_chars into one growing vector; output rows are
// formatted with std::to_chars straight into a large buffer that goes out
// with one fwrite per megabyte. Nothing is allocated per row or per field.
//
// Safety: the whole trace is read and checked before the library is called
// or anything is written, so bad input produces no output at all, and an
// --out file only appears (by rename) once the run has succeeded.
#include "simhost.h"

#include "cycle_rms.h"
#include "native_library.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifndef SIMHOST_VERSION
#define SIMHOST_VERSION "unknown"
#endif

namespace simhost {

namespace {

constexpr std::size_t no_slot = static_cast<std::size_t>(-1);

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// A field as it appears in a message: quoted, and cut short if long.
std::string quoted(std::string_view s)
{
    if (s.size() > 40) return "'" + std::string(s.substr(0, 37)) + "...'";
    return "'" + std::string(s) + "'";
}

enum class NumberError { none, not_a_number, out_of_range };

// Reads one number at p (after optional blanks and '+'); on success leaves
// p after it. Shared by the CSV reader and the numeric options.
NumberError read_number(const char *&p, const char *end, double &value)
{
    while (p < end && is_blank(*p)) ++p;
    const char *q = p;
    if (q < end && *q == '+') {
        ++q;
        if (q < end && *q == '-') return NumberError::not_a_number;
    }
    const auto [after, ec] = std::from_chars(q, end, value);
    if (ec == std::errc::invalid_argument) return NumberError::not_a_number;
    if (ec == std::errc::result_out_of_range) return NumberError::out_of_range;
    p = after;
    return NumberError::none;
}

// A whole string as one number, for option values.
std::optional<double> number_from(std::string_view text)
{
    const char *p = text.data(), *end = p + text.size();
    double v = 0.0;
    if (read_number(p, end, v) != NumberError::none) return std::nullopt;
    while (p < end && is_blank(*p)) ++p;
    if (p != end) return std::nullopt;
    return v;
}

std::string number_text(double x)
{
    char buf[32];
    return std::string(buf, format_number(buf, x));
}

} // namespace

char *format_number(char *out, double x)
{
    if (std::isnan(x)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    return std::to_chars(out, out + 32, x).ptr;
}

CsvReader::CsvReader(std::string_view source) : source_(source) {}

bool CsvReader::fail(std::string message)
{
    error_ = source_ + ":" + std::to_string(line_no_) + ": " + std::move(message);
    return false;
}

bool CsvReader::header(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3); // UTF-8 mark
    std::size_t time_at = no_slot, step_at = no_slot;
    column_names_.clear();
    for (std::size_t from = 0;;) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        std::string_view name = trim(text.substr(from, comma - from));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        const std::size_t column = column_names_.size();
        if (iequals(name, "time")) {
            if (time_at != no_slot) return fail("two time columns (" + std::to_string(time_at + 1) +
                                                " and " + std::to_string(column + 1) + ")");
            time_at = column;
        } else if (iequals(name, "step")) {
            if (step_at != no_slot) return fail("two step columns (" + std::to_string(step_at + 1) +
                                                " and " + std::to_string(column + 1) + ")");
            step_at = column;
        }
        column_names_.emplace_back(name);
        if (comma == text.size()) break;
        from = comma + 1;
    }
    if (time_at == no_slot)
        return fail("the header row has no time column (expected e.g. time,step,in0)");
    if (column_names_.size() == 1 + (step_at != no_slot ? 1 : 0))
        return fail("no input column: the header names only time" +
                    std::string(step_at != no_slot ? " and step" : ""));

    trace_ = Trace{};
    trace_.has_step = step_at != no_slot;
    slot_.assign(column_names_.size(), 0);
    const std::size_t first_input = trace_.has_step ? 2 : 1;
    for (std::size_t c = 0; c < column_names_.size(); ++c) {
        if (c == time_at) {
            slot_[c] = 0;
        } else if (c == step_at) {
            slot_[c] = 1;
        } else {
            slot_[c] = first_input + trace_.input_names.size();
            trace_.input_names.push_back(column_names_[c]);
        }
    }
    have_header_ = true;
    return true;
}

bool CsvReader::line(std::string_view text)
{
    ++line_no_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (trim(text).empty()) return true;
    if (!have_header_) return header(text);

    const std::size_t fields = slot_.size();
    const std::size_t base = trace_.values.size();
    trace_.values.resize(base + fields);
    double *row = trace_.values.data() + base;
    const char *p = text.data();
    const char *const end = p + text.size();
    for (std::size_t c = 0; c < fields; ++c) {
        const char *const field = p;
        double value = 0.0;
        const NumberError e = read_number(p, end, value);
        while (p < end && is_blank(*p)) ++p;
        const bool last = c + 1 == fields;
        const bool field_ends = last ? p == end : p < end && *p == ',';
        if (e != NumberError::none || !field_ends) {
            trace_.values.resize(base);
            // Tell a missing or extra field from a bad one.
            const std::size_t have = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
            if (have != fields)
                return fail(std::to_string(have) + " fields, but the header has " + std::to_string(fields));
            const char *field_end = std::find(field, end, ',');
            const std::string_view shown = trim(std::string_view(field, static_cast<std::size_t>(field_end - field)));
            const std::string where = "column " + std::to_string(c + 1) + " (" + column_names_[c] + "): ";
            if (shown.empty()) return fail(where + "empty field, expected a number");
            if (e == NumberError::out_of_range) return fail(where + quoted(shown) + " is out of the range of a double");
            return fail(where + quoted(shown) + " is not a number");
        }
        row[slot_[c]] = value;
        if (!last) ++p; // the comma
    }
    return true;
}

bool CsvReader::finish()
{
    if (!have_header_) {
        error_ = source_ + ": empty file, expected a header row with a time column";
        return false;
    }
    if (trace_.values.empty()) {
        error_ = source_ + ": no data rows after the header";
        return false;
    }
    return true;
}

bool parse_csv(std::string_view text, std::string_view source, Trace &trace, std::string &error)
{
    CsvReader reader(source);
    while (!text.empty()) {
        const std::size_t nl = std::min(text.find('\n'), text.size());
        if (!reader.line(text.substr(0, nl))) {
            error = reader.error();
            return false;
        }
        text.remove_prefix(std::min(nl + 1, text.size()));
    }
    if (!reader.finish()) {
        error = reader.error();
        return false;
    }
    trace = std::move(reader.trace());
    return true;
}

namespace {

// A failed run: the one line simhost prints, without its "simhost: ".
struct Failure {
    std::string message;
    int exit_code = 1;
};

// Reads a CSV stream in chunks of a megabyte or more, line by line.
Trace read_trace(std::FILE *f, const std::string &source)
{
    CsvReader reader(source);
    std::vector<char> buf(std::size_t{1} << 20);
    std::size_t have = 0;
    for (;;) {
        if (have == buf.size()) buf.resize(buf.size() * 2); // a line longer than the buffer
        const std::size_t n = std::fread(buf.data() + have, 1, buf.size() - have, f);
        if (n == 0 && std::ferror(f)) throw Failure{"cannot read " + source + ": " + std::strerror(errno)};
        const bool eof = n == 0;
        have += n;
        std::size_t start = 0;
        while (const void *nl = std::memchr(buf.data() + start, '\n', have - start)) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char *>(nl) - buf.data());
            if (!reader.line(std::string_view(buf.data() + start, at - start))) throw Failure{reader.error()};
            start = at + 1;
        }
        if (eof) {
            if (start < have && !reader.line(std::string_view(buf.data() + start, have - start)))
                throw Failure{reader.error()};
            break;
        }
        std::memmove(buf.data(), buf.data() + start, have - start);
        have -= start;
    }
    if (!reader.finish()) throw Failure{reader.error()};
    return std::move(reader.trace());
}

// Output through one large buffer; remembers a failed write.
class Writer {
public:
    // `row` is the most one reserve() asks for at a time.
    Writer(std::FILE *f, std::size_t row) : f_(f), size_(std::max(std::size_t{1} << 20, 2 * row)), buf_(new char[size_]) {}
    ~Writer() = default;
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Room for `n` more characters; write there, then commit().
    char *reserve(std::size_t n)
    {
        if (used_ + n > size_) flush();
        return buf_.get() + used_;
    }
    void commit(char *end) { used_ = static_cast<std::size_t>(end - buf_.get()); }
    void put(std::string_view s)
    {
        for (std::size_t i = 0; i < s.size(); i += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, s.size() - i);
            char *p = reserve(n);
            std::memcpy(p, s.data() + i, n);
            commit(p + n);
        }
    }
    void flush()
    {
        if (used_ && std::fwrite(buf_.get(), 1, used_, f_) != used_) failed_ = true;
        used_ = 0;
    }
    // Flushes everything to the stream; false if any write failed.
    bool finish()
    {
        flush();
        return std::fflush(f_) == 0 && !failed_;
    }

private:
    std::FILE *f_;
    std::size_t size_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

struct Options {
    std::string library;
    std::string in;
    std::string out = "-";
    std::string signal;
    std::string step, start, end; // numbers, read as the CSV fields are
    std::size_t outputs = 1;
    std::size_t repeat = 1;
    bool summary = false;
    bool shared_array = false;
};

struct Signal {
    enum Kind { sine, constant } kind = constant;
    double amplitude = 0.0, frequency = 0.0, phase = 0.0, value = 0.0;
    double at(double t) const
    {
        if (kind == constant) return value;
        return amplitude * std::sin(2.0 * std::numbers::pi * frequency * t + phase);
    }
};

const char *const signal_forms = "sine:AMPLITUDE:FREQUENCY[:PHASE_DEGREES] or constant:VALUE";

Signal parse_signal(const std::string &text)
{
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t colon = std::min(text.find(':', from), text.size());
        parts.push_back(std::string_view(text).substr(from, colon - from));
        if (colon == text.size()) break;
        from = colon + 1;
    }
    std::vector<double> numbers;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto v = number_from(parts[i]);
        if (!v || !std::isfinite(*v))
            throw Failure{"--signal " + text + ": " + quoted(parts[i]) + " is not a finite number", 2};
        numbers.push_back(*v);
    }
    Signal s;
    if (parts[0] == "sine" && (numbers.size() == 2 || numbers.size() == 3)) {
        s.kind = Signal::sine;
        s.amplitude = numbers[0];
        s.frequency = numbers[1];
        s.phase = numbers.size() == 3 ? numbers[2] * (std::numbers::pi / 180.0) : 0.0;
    } else if (parts[0] == "constant" && numbers.size() == 1) {
        s.kind = Signal::constant;
        s.value = numbers[0];
    } else if (parts[0] == "sine" || parts[0] == "constant") {
        throw Failure{"--signal " + text + ": wrong number of values, expected " + signal_forms, 2};
    } else {
        throw Failure{"--signal: unknown signal " + quoted(parts[0]) + ", expected " + signal_forms, 2};
    }
    return s;
}

double time_option(const std::string &name, const std::string &text)
{
    const auto v = number_from(text);
    if (!v || !std::isfinite(*v))
        throw Failure{name + " " + text + ": expected a finite time in seconds", 2};
    return *v;
}

double step_option(const std::string &text)
{
    const auto v = number_from(text);
    if (!v || !std::isfinite(*v) || !(*v > 0.0))
        throw Failure{"--step " + text + ": the step must be a positive finite number of seconds", 2};
    return *v;
}

// The calls of one run, whatever they come from.
struct Calls {
    std::size_t count = 0;
    std::vector<std::string> input_names;
    const Trace *trace = nullptr;
    std::optional<double> fixed_step; // --step, for a trace without a step column
    Signal signal;
    double start = 0.0, step = 0.0;

    // Time and step of call k; its inputs into `inputs`.
    void get(std::size_t k, double &time, double &time_step, double *inputs) const
    {
        if (trace) {
            const double *row = trace->row(k);
            time = row[0];
            if (trace->has_step)
                time_step = row[1];
            else if (fixed_step)
                time_step = *fixed_step;
            else if (k > 0)
                time_step = row[0] - trace->row(k - 1)[0];
            else
                time_step = trace->row(1)[0] - row[0];
            const double *in = row + (trace->has_step ? 2 : 1);
            std::copy(in, in + input_names.size(), inputs);
        } else {
            time = start + static_cast<double>(k) * step; // a product: no drift
            time_step = step;
            inputs[0] = signal.at(time);
        }
    }
};

struct Stats {
    std::size_t calls = 0, nans = 0;
    double final_value = 0.0;
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    void add(double x)
    {
        ++calls;
        final_value = x;
        if (std::isnan(x)) {
            ++nans;
        } else {
            if (!(x >= min)) min = x; // also replaces the initial NaN
            if (!(x <= max)) max = x;
        }
    }
};

// Calls count for a built-in signal: every k >= 0 whose time T0 + k*H does
// not pass T1 by more than half a step.
std::size_t signal_calls(double start, double end, double step)
{
    const double n = std::floor((end - start) / step + 0.5);
    if (!(n < 9.0e15)) throw Failure{"--start, --end and --step give too many calls", 2};
    auto k = static_cast<std::uint64_t>(std::max(n, 0.0));
    auto fits = [&](std::uint64_t j) { return start + static_cast<double>(j) * step - end <= 0.5 * step; };
    while (k > 0 && !fits(k)) --k; // the division may round either way
    while (fits(k + 1)) ++k;
    return static_cast<std::size_t>(k) + 1;
}

std::filesystem::path temporary_beside(const std::filesystem::path &target)
{
    std::random_device device;
    const auto stamp = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t r = (static_cast<std::uint64_t>(device()) << 32 ^ stamp) * 0x9E3779B97F4A7C15u;
    char hex[17];
    *std::to_chars(hex, hex + 16, r, 16).ptr = '\0';
    std::filesystem::path tmp = target;
    tmp += std::string(".tmp-") + hex;
    return tmp;
}

int run(const Options &o, std::FILE *in, std::FILE *out, std::FILE *)
{
    // 1. Everything about the calls, checked before anything runs.
    Calls calls;
    Trace trace;
    if (!o.in.empty()) {
        if (o.in == "-") {
            trace = read_trace(in, "stdin");
        } else {
            std::FILE *f = std::fopen(o.in.c_str(), "rb");
            if (!f) throw Failure{"cannot open " + o.in + ": " + std::strerror(errno)};
            try {
                trace = read_trace(f, o.in);
            } catch (...) {
                std::fclose(f);
                throw;
            }
            std::fclose(f);
        }
        if (!o.step.empty()) calls.fixed_step = step_option(o.step);
        if (!trace.has_step && !calls.fixed_step && trace.rows() < 2)
            throw Failure{o.in + ": one row and no step column: give --step, a step column or more rows"};
        calls.trace = &trace;
        calls.count = trace.rows();
        calls.input_names = trace.input_names;
    } else {
        calls.signal = parse_signal(o.signal);
        if (o.step.empty()) throw Failure{"--signal needs --step H (the time between calls)", 2};
        if (o.end.empty()) throw Failure{"--signal needs --end T1 (the time of the last call)", 2};
        calls.step = step_option(o.step);
        calls.start = o.start.empty() ? 0.0 : time_option("--start", o.start);
        const double end = time_option("--end", o.end);
        if (end < calls.start)
            throw Failure{"--end " + o.end + " is before --start " + number_text(calls.start), 2};
        calls.count = signal_calls(calls.start, end, calls.step);
        calls.input_names = {"in0"};
    }

    // 2. The block.
    NativeLibrary library;
    try {
        library = NativeLibrary(o.library);
    } catch (const std::exception &e) {
        throw Failure{"cannot load " + o.library + ": " + e.what()};
    }
    const auto simuser = library.symbol<simuser_fn>("simuser");
    if (!simuser) throw Failure{o.library + ": the library has no simuser export"};

    // 3. Where the rows go: stdout, or a file that appears only when done.
    const bool to_file = o.out != "-";
    std::filesystem::path tmp;
    std::FILE *dest = out;
    if (to_file) {
        tmp = temporary_beside(o.out);
        dest = std::fopen(tmp.string().c_str(), "wb");
        if (!dest) throw Failure{"cannot create " + o.out + ": " + std::strerror(errno)};
    }
    auto discard = [&] {
        if (!to_file) return;
        std::fclose(dest);
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
    };

    try {
        const std::size_t n_in = calls.input_names.size(), n_out = o.outputs;
        const std::size_t row_room = 32 * (2 + n_in + n_out) + 24;
        Writer w(dest, row_room);
        std::vector<double> inputs(std::max<std::size_t>(n_in, 1)), outputs(n_out);
        std::vector<double> shared(std::max(n_in, n_out));
        std::vector<double> values(n_in);
        std::vector<Stats> stats;
        const bool runs_column = o.repeat > 1;

        if (!o.summary) {
            std::string head = runs_column ? "run,time" : "time";
            for (const auto &name : calls.input_names) head += "," + name;
            for (std::size_t j = 0; j < n_out; ++j) head += ",out" + std::to_string(j);
            w.put(head + "\n");
        }
        for (std::size_t r = 1; r <= o.repeat; ++r) {
            // Each run starts with zeroed arrays, as a host starting a model does.
            std::fill(outputs.begin(), outputs.end(), 0.0);
            std::fill(shared.begin(), shared.end(), 0.0);
            stats.assign(n_out, Stats{});
            for (std::size_t k = 0; k < calls.count; ++k) {
                double time = 0.0, time_step = 0.0;
                calls.get(k, time, time_step, values.data());
                const double *result;
                if (o.shared_array) {
                    std::copy(values.begin(), values.end(), shared.begin());
                    simuser(time, time_step, shared.data(), shared.data());
                    result = shared.data();
                } else {
                    std::copy(values.begin(), values.end(), inputs.begin());
                    simuser(time, time_step, inputs.data(), outputs.data());
                    result = outputs.data();
                }
                if (o.summary) {
                    for (std::size_t j = 0; j < n_out; ++j) stats[j].add(result[j]);
                    continue;
                }
                char *p = w.reserve(row_room);
                if (runs_column) {
                    p = std::to_chars(p, p + 24, r).ptr;
                    *p++ = ',';
                }
                p = format_number(p, time);
                for (std::size_t i = 0; i < n_in; ++i) {
                    *p++ = ',';
                    p = format_number(p, values[i]);
                }
                for (std::size_t j = 0; j < n_out; ++j) {
                    *p++ = ',';
                    p = format_number(p, result[j]);
                }
                *p++ = '\n';
                w.commit(p);
            }
            if (o.summary) {
                for (std::size_t j = 0; j < n_out; ++j) {
                    const Stats &s = stats[j];
                    std::string line = runs_column ? "run " + std::to_string(r) + " " : std::string();
                    line += "out" + std::to_string(j) + ": calls " + std::to_string(s.calls) + ", final " +
                            number_text(s.final_value) + ", min " + number_text(s.min) + ", max " +
                            number_text(s.max);
                    if (s.nans) line += ", nan " + std::to_string(s.nans);
                    w.put(line + "\n");
                }
            }
        }
        if (!w.finish()) throw Failure{"cannot write " + (to_file ? o.out : std::string("stdout")) + ": " +
                                       std::strerror(errno)};
    } catch (...) {
        discard();
        throw;
    }

    if (to_file) {
        if (std::fclose(dest) != 0) {
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            throw Failure{"cannot write " + o.out + ": " + std::strerror(errno)};
        }
        std::error_code ec;
        std::filesystem::rename(tmp, o.out, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            throw Failure{"cannot replace " + o.out + ": " + ec.message()};
        }
    }
    return 0;
}

} // namespace

} // namespace simhost

namespace {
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

int simhost_run(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err)
{
    using namespace simhost;
    Options o;
    CLI::App app{"Replays a trace through the simuser export of a block library, one call per row,\n"
                 "and writes the block's outputs as CSV.",
                 "simhost"};
    app.add_option("LIBRARY", o.library, "Block library (.dll, .so) exporting simuser")->required();
    auto *in_opt = app.add_option("--in", o.in,
                                  "Input CSV: a header row, a time column, an optional step column,\n"
                                  "then one column per block input; - reads standard input")
                       ->type_name("FILE");
    auto *signal_opt = app.add_option("--signal", o.signal,
                                      "Built-in input instead of --in: sine:AMPLITUDE:FREQUENCY[:PHASE_DEGREES]\n"
                                      "or constant:VALUE, called at START + k*STEP up to END")
                           ->type_name("SIGNAL");
    in_opt->excludes(signal_opt);
    app.add_option("--out", o.out, "Output CSV (written whole, or not at all); - is standard output")
        ->type_name("FILE")
        ->default_str("-");
    app.add_option("--step", o.step,
                   "Step of every call for --signal; for --in, of rows without a step column\n"
                   "(default there: the time to the previous row)")
        ->type_name("H");
    app.add_option("--start", o.start, "Time of the first call of --signal")->type_name("T0")->default_str("0")->excludes(in_opt);
    app.add_option("--end", o.end, "Time of the last call of --signal (within half a step)")->type_name("T1")->excludes(in_opt);
    app.add_option("--outputs", o.outputs, "Size of the output array; one out column each")
        ->type_name("M")
        ->default_str("1")
        ->check(CLI::Range(std::size_t{1}, std::size_t{100000}));
    app.add_option("--repeat", o.repeat, "Run the trace N times without unloading the library;\nadds a run column")
        ->type_name("N")
        ->default_str("1")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
    app.add_flag("--summary", o.summary, "Instead of the rows, one line per output: calls, final value, min, max");
    app.add_flag("--shared-array", o.shared_array,
                 "Pass one array as both inputs and outputs, as some hosts do");
    app.set_version_flag("--version", std::string("simhost ") + SIMHOST_VERSION);

    try {
        app.parse(argc, argv);
        if (o.in.empty() && o.signal.empty()) throw Failure{"give --in FILE or --signal SIGNAL (see --help)", 2};
        return run(o, in, out, err);
    } catch (const CLI::CallForHelp &) {
        std::fputs(app.help().c_str(), out);
        return 0;
    } catch (const CLI::CallForVersion &e) {
        std::fprintf(out, "%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError &e) {
        report(err, std::string(e.what()) + " (see --help)");
        return 2;
    } catch (const Failure &f) {
        report(err, f.message);
        return f.exit_code;
    } catch (const std::exception &e) {
        report(err, e.what());
        return 1;
    }
}
