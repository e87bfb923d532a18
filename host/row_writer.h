// Writing rows and numbers: the header, then one CSV row per call (or, with
// --summary, one line per output and run), every number in the shortest
// form that reads back to the same double, LF line ends, through one buffer.
#pragma once

#include "progress.h"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// Writes `x` in the shortest form that reads back to the same double
// ("nan" for every NaN, "inf", "-inf"). Needs room for 32 characters;
// returns the end of what it wrote.
char *format_number(char *out, double x);

// The same as a string, for messages and summaries.
std::string number_text(double x);

// Output through one large buffer; remembers a failed write.
class OutputBuffer {
public:
    // `row` is the most one reserve() asks for at a time.
    OutputBuffer(std::FILE *f, std::size_t row);
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;

    // Room for `n` more characters; write there, then commit().
    char *reserve(std::size_t n)
    {
        if (used_ + n > size_) flush();
        return buf_.get() + used_;
    }
    void commit(char *end) { used_ = static_cast<std::size_t>(end - buf_.get()); }
    void put(std::string_view s);
    void flush();
    // Flushes everything to the stream; false if any write failed.
    bool finish();

private:
    std::FILE *f_;
    std::size_t size_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// The rows of a replay, or its summary.
class RowWriter {
public:
    // `runs_column`: a first column with the run number (--repeat N > 1).
    RowWriter(std::FILE *f, const std::vector<std::string> &input_names, std::size_t outputs, bool runs_column,
              bool summary);

    // Each call also counts as done on `progress` from now on.
    void report_to(Progress *progress) { progress_ = progress; }

    // Before the first call of run r (1, 2, ...).
    void begin_run(std::size_t r);
    // One call: its time, the inputs as passed and the outputs after it.
    void call(double time, const double *inputs, const double *outputs);
    // After the last call of the run.
    void end_run();
    // Flushes everything to the stream; false if any write failed.
    bool finish() { return out_.finish(); }

private:
    struct Stats {
        std::size_t calls = 0, nans = 0;
        double final_value = 0.0;
        double min = std::numeric_limits<double>::quiet_NaN();
        double max = std::numeric_limits<double>::quiet_NaN();
        void add(double x);
    };

    std::size_t n_in_, n_out_;
    bool runs_column_, summary_;
    std::size_t row_room_;
    OutputBuffer out_;
    std::size_t run_ = 0;
    std::vector<Stats> stats_;
    Progress *progress_ = nullptr;
};

} // namespace simhost
