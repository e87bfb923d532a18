// Reading a trace. See trace_reader.h.
//
// Speed: input is read in large chunks and parsed in place with
// std::from_chars into one growing vector. Nothing is allocated per row or
// per field.
#include "trace_reader.h"

#include "failure.h"
#include "raw_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace simhost {

namespace {

// Marks a column that has no place. While a header is parsed it means that no time or step column
// has been seen yet; in slot_ it means that the field is parsed but not stored. As the largest
// std::size_t it cannot collide with a real column or slot index.
constexpr std::size_t no_slot = static_cast<std::size_t>(-1);

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds only `a`, and only ASCII letters, so `b` must already be lower case: "Time" matches
// "time", but with the arguments swapped it would not.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

} // namespace

// On failure p stands after the leading blanks, not after the token, and an out-of-range number
// leaves `value` unchanged. What follows the number is not judged here: "0x10" reads as 0 and
// leaves p at the 'x', so a caller must check where p stopped.
NumberError read_number(const char *&p, const char *end, double &value)
{
    while (p < end && is_blank(*p)) ++p;
    const char *q = p;
    // std::from_chars takes no leading '+', so it is skipped here. The '-' test keeps "+-5" from
    // then being read as -5; "++5" fails in from_chars itself.
    if (q < end && *q == '+') {
        ++q;
        if (q < end && *q == '-') return NumberError::not_a_number;
    }
    const auto [after, ec] = std::from_chars(q, end, value);
    if (ec == std::errc::invalid_argument) return NumberError::not_a_number;
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports a value that rounds to zero as out of range
        // too. As strtod does, that reads as zero (of its sign); only a
        // value beyond the largest double is an error. strtod only tells
        // the two apart here: the token is a plain decimal number.
        const std::string token(q, after);
        // For example, "1e999" becomes infinity and is an error, while "-1e-400" is finite and
        // reads as -0.0 below.
        if (std::isinf(std::strtod(token.c_str(), nullptr))) return NumberError::out_of_range;
        value = token.front() == '-' ? -0.0 : 0.0;
    }
    p = after;
    return NumberError::none;
}

// Gives nullopt for bad syntax, an out-of-range value and trailing text alike, so "5 V" is not
// taken as 5.
std::optional<double> number_from(std::string_view text)
{
    const char *p = text.data(), *end = p + text.size();
    double v = 0.0;
    if (read_number(p, end, v) != NumberError::none) return std::nullopt;
    while (p < end && is_blank(*p)) ++p;
    if (p != end) return std::nullopt;
    return v;
}

// The returned row is uninitialised, so the caller fills every field or drops the row. has_step
// and input_names must be final before the first call, because the chunk size and the offset of
// each row follow from width().
double *Trace::append_row()
{
    // With a width of 3 the shift stops at 15, since 2^15 * 3 doubles fit in 2^17 and 2^16 * 3 do
    // not: 32768 rows a chunk. A row wider than half the limit leaves the shift at 0, one row per
    // chunk.
    if (chunks_.empty()) {
        // Rows per chunk: the power of two that fills about a megabyte.
        while (chunk_shift_ < 20 && (std::size_t{2} << chunk_shift_) * width() <= (std::size_t{1} << 17))
            ++chunk_shift_;
        chunk_mask_ = (std::size_t{1} << chunk_shift_) - 1;
    }
    const std::size_t i = rows_;
    // After drop_last_row() the chunk for row i may already exist, and is then used again instead
    // of a second one being added.
    if ((i >> chunk_shift_) == chunks_.size())
        chunks_.emplace_back(new double[(std::size_t{1} << chunk_shift_) * width()]);
    // Counted only once its chunk exists, so a failed allocation leaves rows() at the number of
    // rows really stored.
    ++rows_;
    return chunks_[i >> chunk_shift_].get() + (i & chunk_mask_) * width();
}

CsvReader::CsvReader(std::string_view source, std::vector<std::string> columns)
    : source_(source), wanted_(std::move(columns))
{
}

// Always returns false, so that a parsing step can end with `return fail(...)`. The message reads
// like "trace.csv:7: ...", with line_no_ as the number.
bool CsvReader::fail(std::string message)
{
    error_ = source_ + ":" + std::to_string(line_no_) + ": " + std::move(message);
    return false;
}

// Works in two passes: the first names and classifies every column, the second gives each kept
// column its slot in a trace row. have_header_ is set only at the very end, so a rejected header
// never counts as read.
bool CsvReader::header(std::string_view text)
{
    // Left in place, the mark would become part of the first name, and a leading "time" would not
    // be recognised.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3); // UTF-8 mark
    std::size_t time_at = no_slot, step_at = no_slot;
    column_names_.clear();
    // The keys view `text`, not the strings in column_names_, which can move as that vector grows.
    // Time and step are never entered here, so asking for them as inputs misses the map and gets
    // its own message below.
    std::unordered_map<std::string_view, std::size_t> input_at; // name -> column, 0-based
    for (std::size_t from = 0;;) {
        // Without a further comma the field runs to the end of the text. A trailing comma
        // therefore makes one more, empty name: "time,in0," fails at column 3.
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
        } else if (name.empty()) {
            return fail("column " + std::to_string(column + 1) + " has no name");
        } else if (const auto [at, added] = input_at.emplace(name, column); !added) {
            return fail("columns " + std::to_string(at->second + 1) + " and " + std::to_string(column + 1) +
                        " are both named " + quoted(name));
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

    // Starts from an empty trace whose layout is completed here, before line() appends the first
    // data row.
    trace_ = Trace{};
    trace_.header_line = line_no_;
    trace_.has_step = step_at != no_slot;
    slot_.assign(column_names_.size(), no_slot);
    slot_[time_at] = 0;
    if (trace_.has_step) slot_[step_at] = 1;
    const std::size_t first_input = trace_.has_step ? 2 : 1;
    // The slot is taken before the name is pushed, so it equals the input's index after the time
    // and step. For the header "time,b,step,a", slot_ becomes {0, 2, 1, 3}; with only `a` wanted
    // it becomes {0, no_slot, 1, 2}.
    const auto take = [&](std::size_t c) {
        slot_[c] = first_input + trace_.input_names.size();
        trace_.input_names.push_back(column_names_[c]);
        trace_.input_columns.push_back(c + 1);
    };
    if (wanted_.empty()) {
        for (std::size_t c = 0; c < column_names_.size(); ++c)
            if (c != time_at && c != step_at) take(c);
    } else {
        for (const std::string &name : wanted_) {
            const auto at = input_at.find(name);
            if (at != input_at.end()) {
                take(at->second);
                continue;
            }
            if (iequals(name, "time") || iequals(name, "step"))
                return fail("--columns " + quoted(name) + ": that is the " + std::string(iequals(name, "time") ? "time" : "step") +
                            " column, not an input");
            std::string names;
            for (const std::string &n : column_names_) names += (names.empty() ? "" : ", ") + n;
            return fail("--columns " + quoted(name) + ": no column of that name (the header names " + names + ")");
        }
    }
    have_header_ = true;
    return true;
}

bool CsvReader::line(std::string_view text)
{
    // Counted before blank lines are skipped, so messages give the line number within the file.
    ++line_no_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (trim(text).empty()) return true;
    if (!have_header_) return header(text);

    const std::size_t fields = slot_.size();
    // Fields are parsed straight into the new row, which is why the error path has to drop it
    // again before reporting.
    double *row = trace_.append_row();
    const char *p = text.data();
    const char *const end = p + text.size();
    for (std::size_t c = 0; c < fields; ++c) {
        const char *const field = p;
        double value = 0.0;
        const NumberError e = read_number(p, end, value);
        while (p < end && is_blank(*p)) ++p;
        const bool last = c + 1 == fields;
        // The last field must reach the end of the line and the others must stop at a comma. This
        // catches text after a number, such as "5V", as well as missing and extra fields.
        const bool field_ends = last ? p == end : p < end && *p == ',';
        if (e != NumberError::none || !field_ends) {
            trace_.drop_last_row();
            // Tell a missing or extra field from a bad one.
            const std::size_t have = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
            // Checked first because a wrong count shows up as a bad field: with three columns,
            // "1,2" stops at its second field, which is a valid number without a comma after it.
            if (have != fields)
                return fail(std::to_string(have) + " fields, but the header has " + std::to_string(fields));
            const char *field_end = std::find(field, end, ',');
            const std::string_view shown = trim(std::string_view(field, static_cast<std::size_t>(field_end - field)));
            const std::string where = "column " + std::to_string(c + 1) + " (" + column_names_[c] + "): ";
            if (shown.empty()) return fail(where + "empty field, expected a number");
            if (e == NumberError::out_of_range) return fail(where + quoted(shown) + " is out of the range of a double");
            return fail(where + quoted(shown) + " is not a number");
        }
        if (slot_[c] != no_slot) row[slot_[c]] = value;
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
    if (trace_.rows() == 0) {
        error_ = source_ + ": no data rows after the header";
        return false;
    }
    return true;
}

// `trace` is assigned only after finish() succeeds, so on failure the caller's trace is untouched.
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

// Reads up to `n` bytes; fewer only at the end of the stream.
std::size_t read_bytes(std::FILE *f, char *to, std::size_t n, const std::string &source)
{
    // fread returns a short count both at the end of the stream and on an error; only ferror tells
    // them apart.
    const std::size_t got = std::fread(to, 1, n, f);
    if (got < n && std::ferror(f)) throw Failure{"cannot read " + source + ": " + std::strerror(errno)};
    return got;
}

} // namespace

// Reads a CSV stream in chunks of a megabyte or more, line by line; a
// stream that starts as a raw file goes to the raw reader.
Trace read_trace(std::FILE *f, const std::string &source, const TraceSelection &selection)
{
    std::vector<char> buf(std::size_t{1} << 20);
    std::size_t have = read_bytes(f, buf.data(), buf.size(), source);
    // The bytes already read are handed on with the stream, as a pipe could not be rewound for the
    // raw reader.
    if (looks_like_raw(std::string_view(buf.data(), have)))
        return read_raw(f, std::string_view(buf.data(), have), source, selection);
    if (selection.plot)
        throw Failure{"--plot " + std::to_string(selection.plot) + ": " + source +
                          " is a CSV trace, and --plot chooses a plot of a raw file",
                      2};
    CsvReader reader(source, selection.columns);
    try {
        // The end as the stream saw it: a terminal gives it once, for
        // Ctrl-D, and would be read on after it.
        bool eof = have == 0 || std::feof(f);
        // Each round parses the complete lines in the buffer, moves the unfinished rest to the
        // front and reads more behind it.
        for (;;) {
            std::size_t start = 0;
            while (const void *nl = std::memchr(buf.data() + start, '\n', have - start)) {
                const std::size_t at = static_cast<std::size_t>(static_cast<const char *>(nl) - buf.data());
                if (!reader.line(std::string_view(buf.data() + start, at - start))) throw Failure{reader.error()};
                start = at + 1;
            }
            if (eof) {
                // The last line may lack its '\n'; what is left at the end is parsed as a line of
                // its own.
                if (start < have && !reader.line(std::string_view(buf.data() + start, have - start)))
                    throw Failure{reader.error()};
                break;
            }
            std::memmove(buf.data(), buf.data() + start, have - start);
            have -= start;
            // A full buffer here held no '\n' at all. Without growing it, the next read would have
            // no room, return 0 bytes and be taken for the end of the stream, cutting the line
            // short.
            if (have == buf.size()) buf.resize(buf.size() * 2); // a line longer than the buffer
            const std::size_t n = read_bytes(f, buf.data() + have, buf.size() - have, source);
            eof = n == 0 || std::feof(f);
            have += n;
        }
    } catch (const std::bad_alloc &) {
        throw Failure{source + ": the trace does not fit in memory (" + std::to_string(reader.trace().rows()) +
                      " rows read)"};
    }
    if (!reader.finish()) throw Failure{reader.error()};
    // The move is required: trace() returns a reference, and a Trace cannot be copied because it
    // owns its chunks through unique_ptr.
    return std::move(reader.trace());
}

} // namespace simhost
