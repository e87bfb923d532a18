// Writing rows and numbers. See row_writer.h.
//
// Speed: rows are formatted with std::to_chars straight into a large buffer
// that goes out with one fwrite per megabyte; nothing is allocated per row.
#include "row_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace simhost {

// Turns the calls of a replay into CSV rows or per-output statistics, and sends the text through
// one buffer. RowWriter::call() reserves room for a whole row, formats straight into it and
// commits the end; in summary mode it only updates the statistics, which end_run() prints. A
// failed write is remembered and reported by finish(), so that must come last.
char *format_number(char *out, double x)
{
    // to_chars may write a NaN with a sign or a payload, so NaNs are handled first to give one
    // spelling.
    if (std::isnan(x)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    return std::to_chars(out, out + 32, x).ptr;
}

std::string number_text(double x)
{
    char buf[32];
    return std::string(buf, format_number(buf, x));
}

// Twice the row size at least, so a reserve() of one row fits once the buffer has been flushed.
OutputBuffer::OutputBuffer(std::FILE *f, std::size_t row)
    : f_(f), size_(std::max(std::size_t{1} << 20, 2 * row)), buf_(new char[size_])
{
}

void OutputBuffer::put(std::string_view s)
{
    // Pieces of 4096 fit the buffer of at least 1 MiB, so text of any length can pass through.
    for (std::size_t i = 0; i < s.size(); i += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, s.size() - i);
        char *p = reserve(n);
        std::memcpy(p, s.data() + i, n);
        commit(p + n);
    }
}

void OutputBuffer::flush()
{
    // The buffer is emptied even after a failure, or the next reserve() would have no room.
    if (used_ && std::fwrite(buf_.get(), 1, used_, f_) != used_) failed_ = true;
    used_ = 0;
}

bool OutputBuffer::finish()
{
    flush();
    return std::fflush(f_) == 0 && !failed_;
}

void RowWriter::Stats::add(double x)
{
    ++calls;
    final_value = x;
    if (std::isnan(x)) {
        ++nans;
    } else {
        // Comparing with NaN is false, so the negated test lets the first number in: 3 then -1
        // gives min -1, max 3.
        if (!(x >= min)) min = x; // also replaces the initial NaN
        if (!(x <= max)) max = x;
    }
}

// Reserves 32 characters per number, separator included, and 24 for the run: 2 inputs and 1 output
// need 32 * 5 + 24 = 184. row_room_ must be declared before out_, which is built from it.
RowWriter::RowWriter(std::FILE *f, const std::vector<std::string> &input_names, std::size_t outputs,
                     bool runs_column, bool summary)
    : n_in_(input_names.size()), n_out_(outputs), runs_column_(runs_column), summary_(summary),
      row_room_(32 * (2 + n_in_ + n_out_) + 24), out_(f, row_room_)
{
    if (summary_) return;
    std::string head = runs_column_ ? "run,time" : "time";
    for (const auto &name : input_names) head += "," + name;
    for (std::size_t j = 0; j < n_out_; ++j) head += ",out" + std::to_string(j);
    out_.put(head + "\n");
}

void RowWriter::begin_run(std::size_t r)
{
    run_ = r;
    stats_.assign(n_out_, Stats{});
}

void RowWriter::call(double time, const double *inputs, const double *outputs)
{
    if (progress_) progress_->call();
    if (summary_) {
        for (std::size_t j = 0; j < n_out_; ++j) stats_[j].add(outputs[j]);
        return;
    }
    char *p = out_.reserve(row_room_);
    if (runs_column_) {
        p = std::to_chars(p, p + 24, run_).ptr;
        *p++ = ',';
    }
    p = format_number(p, time);
    for (std::size_t i = 0; i < n_in_; ++i) {
        *p++ = ',';
        p = format_number(p, inputs[i]);
    }
    for (std::size_t j = 0; j < n_out_; ++j) {
        *p++ = ',';
        p = format_number(p, outputs[j]);
    }
    *p++ = '\n';
    out_.commit(p);
}

void RowWriter::end_run()
{
    if (!summary_) return;
    for (std::size_t j = 0; j < n_out_; ++j) {
        const Stats &s = stats_[j];
        std::string line = runs_column_ ? "run " + std::to_string(run_) + " " : std::string();
        line += "out" + std::to_string(j) + ": calls " + std::to_string(s.calls) + ", final " +
                number_text(s.final_value) + ", min " + number_text(s.min) + ", max " + number_text(s.max);
        if (s.nans) line += ", nan " + std::to_string(s.nans);
        out_.put(line + "\n");
    }
}

} // namespace simhost
