// Reading a trace: a CSV text becomes a Trace, every row checked, or a
// one-line message naming the line, the column and what is wrong. Numbers
// are read one way everywhere, trace fields and option values alike. A
// circuit simulator's raw file is read by raw_reader.h into the same Trace.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// A parsed input trace. Every row has `width()` fields: the time, the step
// when the file has a step column, then one value per input column, in the
// order of `input_names`. Rows are stored in chunks of about a megabyte, so
// a trace takes 8 bytes per field and at most one chunk more, and never
// moves as it grows.
class Trace {
public:
    std::vector<std::string> input_names;
    std::vector<std::size_t> input_columns; // where each input stands in the file (1 = first)
    std::size_t header_line = 1;
    bool has_step = false;

    std::size_t width() const { return 1 + (has_step ? 1 : 0) + input_names.size(); }
    std::size_t rows() const { return rows_; }
    const double *row(std::size_t i) const { return chunks_[i >> chunk_shift_].get() + (i & chunk_mask_) * width(); }

    // Room for one more row, to be filled; drop_last_row() takes it back.
    double *append_row();
    void drop_last_row() { --rows_; }

private:
    std::vector<std::unique_ptr<double[]>> chunks_;
    std::size_t rows_ = 0;
    unsigned chunk_shift_ = 0; // a chunk holds 2^chunk_shift_ rows
    std::size_t chunk_mask_ = 0;
};

// What a run takes from its trace file: the inputs by name, in this order
// (--columns; empty: every input column, in the file's order), and from a
// raw file the plot (--plot, 1 = the first; 0: the first transient plot).
struct TraceSelection {
    std::vector<std::string> columns;
    std::size_t plot = 0;
};

// Incremental CSV reader: the header row first, then data rows, one line at
// a time (blank lines are skipped; a trailing '\r' is dropped). Columns
// named "time" and "step" (any case) are the time and the step, wherever
// they stand; every other column is a block input. Fields are numbers as
// std::from_chars reads them (also nan, inf, -inf), with an optional
// leading '+' and spaces or tabs around them. Given `columns`, the inputs
// are the columns of those names, in that order; the others are read and
// checked, but not kept.
class CsvReader {
public:
    // `source` names the input in messages ("trace.csv", "stdin").
    explicit CsvReader(std::string_view source, std::vector<std::string> columns = {});

    // Parses one line (without its '\n'). False on malformed input, with a
    // one-line message in error().
    bool line(std::string_view text);
    // Call after the last line. False when there was no header or no row.
    bool finish();

    const std::string &error() const { return error_; }
    Trace &trace() { return trace_; }

private:
    bool header(std::string_view text);
    bool fail(std::string message);

    std::string source_;
    std::string error_;
    Trace trace_;
    std::size_t line_no_ = 0;
    bool have_header_ = false;
    // Where each field of a line goes in a row of the trace.
    std::vector<std::size_t> slot_;
    std::vector<std::string> column_names_;
    std::vector<std::string> wanted_; // --columns
};

// Parses a whole CSV text (as CsvReader, line by line). False on malformed
// input, with the message in `error`.
bool parse_csv(std::string_view text, std::string_view source, Trace &trace, std::string &error);

// Reads a whole trace stream, CSV or (when it starts as one does) a raw
// file; `source` names it in messages. Throws Failure, also for a trace
// that does not fit in memory.
Trace read_trace(std::FILE *f, const std::string &source, const TraceSelection &selection = {});

enum class NumberError { none, not_a_number, out_of_range };

// Reads one number at p (after optional blanks and '+'); on success leaves
// p after it.
NumberError read_number(const char *&p, const char *end, double &value);

// A whole string as one number (blanks around it allowed), for option values.
std::optional<double> number_from(std::string_view text);

} // namespace simhost
