// Reading a raw file. See raw_reader.h.
//
// Speed: a binary plot is read a megabyte at a time straight into doubles,
// and only the time and the chosen vectors are copied into the trace; the
// plots before the chosen one are skipped, not parsed.
#include "raw_reader.h"

#include "failure.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace simhost {

namespace {

// Turns one plot of a raw file into a Trace with a time column and the chosen input columns.
// read_raw walks the plots in file order: read_header parses a header, then the data are either
// passed over by skip_points or, for the chosen plot, stored by read_binary_points or
// read_text_points, after which reading stops. They all share one Input, whose position carries
// over from step to step, so each must leave it exactly at the end of what it took. Bad input ends
// in a thrown Failure, with the line number where the data are text.
static_assert(std::endian::native == std::endian::little,
              "binary raw files hold little-endian doubles, read here as they lie");

constexpr std::size_t buffer_size = std::size_t{1} << 20; // also the longest line taken

// '\n' is not counted as blank, since Input::line has already cut it off. '\r' is, so a stray one
// inside a line only separates words.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 names, must
// match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The next blank-separated word of `rest`, taken off it; empty at its end.
std::string_view next_word(std::string_view &rest)
{
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !is_blank(rest[n])) ++n;
    const std::string_view word = rest.substr(0, n);
    rest.remove_prefix(n);
    return word;
}

// The whole text must be digits: a sign, a blank, a fraction or a value too large for size_t gives
// nullopt, as does empty text. Callers compare the result directly with an expected index, where
// nullopt differs from every number, so one test covers both "not a number" and "the wrong
// number".
std::optional<std::size_t> whole_number(std::string_view text)
{
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 10);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The file's bytes, as lines (the headers, the points of a Values: plot)
// or as blocks (those of a Binary: plot), through one buffer.
class Input {
public:
    // `start` holds bytes already taken from `f`, which must stand just behind them; they are put
    // in the buffer first, so nothing is lost and `f` need not be rewound. The buffer grows if
    // `start` is longer than a megabyte.
    Input(std::FILE *f, std::string_view start, const std::string &source)
        : f_(f), source_(source), buf_(std::max(buffer_size, start.size()))
    {
        std::memcpy(buf_.data(), start.data(), start.size());
        end_ = start.size();
    }

    // The next line, without its line end; false at the end of the file.
    bool line(std::string_view &text)
    {
        // Each turn looks for a line end in the unread bytes and, if there is none, refills and
        // looks again from the start of the same line. The view handed out points into the buffer,
        // so it holds only until the next call that may refill: line, at_end or next_is.
        for (;;) {
            const char *const at = buf_.data() + pos_;
            const std::size_t left = end_ - pos_;
            const void *nl = std::memchr(at, '\n', left);
            // A last line without a line end still counts as a line; with no bytes left at the end
            // of the file there is none, so a final '\n' gives no extra empty line.
            if (nl || (eof_ && left > 0)) {
                const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - at) : left;
                text = std::string_view(at, n);
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                pos_ += nl ? n + 1 : n;
                ++line_no_;
                return true;
            }
            if (eof_) return false;
            // The line fills the whole buffer. Without this stop refill would have no room, read 0
            // bytes and take that for the end of the file. With pos_ above 0 there is still room
            // to gain by moving the bytes down.
            if (pos_ == 0 && end_ == buf_.size())
                throw Failure{source_ + ":" + std::to_string(line_no_ + 1) +
                              ": a line of more than a megabyte: not a raw file, or a damaged one"};
            refill();
        }
    }

    // True at the end of the file.
    bool at_end()
    {
        while (pos_ == end_ && !eof_) refill();
        return pos_ == end_;
    }

    // Whether the next bytes are `prefix`.
    bool next_is(std::string_view prefix)
    {
        while (end_ - pos_ < prefix.size() && !eof_) refill();
        // substr cuts to what is there, so fewer bytes than `prefix` at the end of the file
        // compare unequal. Nothing is consumed.
        return std::string_view(buf_.data() + pos_, end_ - pos_).substr(0, prefix.size()) == prefix;
    }

    // Up to `n` bytes into `to`; fewer only at the end of the file.
    std::size_t read(char *to, std::size_t n)
    {
        // Bytes left over from reading the header lines go first; the rest comes from the file
        // straight into `to`, past the buffer. By then the buffer is used up, so the order of the
        // bytes is kept.
        std::size_t got = std::min(n, end_ - pos_);
        std::memcpy(to, buf_.data() + pos_, got);
        pos_ += got;
        if (got < n && !eof_) {
            const std::size_t more = std::fread(to + got, 1, n - got, f_);
            if (more < n - got) end_of_file();
            got += more;
        }
        return got;
    }

    std::size_t line_no() const { return line_no_; }
    const std::string &source() const { return source_; }

private:
    // Moves the unread bytes to the front and reads more behind them, which invalidates every view
    // into the buffer. There must be room after the move, as a read of 0 bytes is taken for the
    // end of the file.
    void refill()
    {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        const std::size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_);
        if (n == 0) end_of_file();
        end_ += n;
    }
    void end_of_file()
    {
        // fread gives the same short count for an error as for the end of the file; only ferror
        // tells them apart, so a failed read is not reported as a truncated file.
        if (std::ferror(f_)) throw Failure{"cannot read " + source_ + ": " + std::strerror(errno)};
        eof_ = true;
    }

    // Borrowed: Input never closes it.
    std::FILE *f_;
    std::string source_;
    std::vector<char> buf_;
    // The unread bytes are those from pos_ up to end_, with pos_ <= end_ <= buf_.size().
    std::size_t pos_ = 0, end_ = 0;
    // Lines handed out by line(); bytes taken by read() do not count, whatever they hold.
    std::size_t line_no_ = 0;
    // Set once the file has no more to give; the buffer may still hold unread bytes then.
    bool eof_ = false;
};

struct Vector {
    std::string name, type;
};

// One plot's header, up to and with its Values: or Binary: line.
struct Plot {
    std::size_t number = 0; // 1 = the file's first
    std::size_t title_line = 0;
    std::string name;
    bool complex = false, binary = false;
    std::size_t points = 0;
    std::vector<Vector> vectors;

    std::string shown() const { return "plot " + std::to_string(number) + " (" + name + ")"; }
    // Needs at least one vector, which read_header makes sure of before it returns a plot.
    bool transient() const { return iequals(vectors.front().type, "time"); }
};

[[noreturn]] void fail_at(const Input &in, const std::string &message)
{
    throw Failure{in.source() + ":" + std::to_string(in.line_no()) + ": " + message};
}

// Must start at a Title: line. Keys may come in any order but for two rules: No. Variables before
// Variables, and No. Points before Values or Binary. `vectors` and `points` are optionals so that
// a missing line can be told from a count of 0, which is accepted here for the points.
Plot read_header(Input &in, std::size_t number)
{
    Plot plot;
    plot.number = number;
    plot.name = "untitled";
    std::string_view text;
    in.line(text); // Title: (the caller saw it)
    plot.title_line = in.line_no();
    std::optional<std::size_t> vectors, points;
    const std::string where = "plot " + std::to_string(number);
    for (;;) {
        if (!in.line(text))
            throw Failure{in.source() + ": truncated: the file ends in the header of " + where +
                          ", before its data (Values: or Binary:)"};
        if (trim(text).empty()) continue;
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            fail_at(in, quoted(trim(text)) + " in the header of " + where + ", where a 'Key: value' line belongs");
        // Only the first colon splits, so a value may hold colons of its own.
        const std::string_view key = trim(text.substr(0, colon)), value = trim(text.substr(colon + 1));
        if (iequals(key, "Plotname")) {
            plot.name = std::string(value);
        } else if (iequals(key, "Flags")) {
            for (std::string_view rest = value, word; !(word = next_word(rest)).empty();)
                if (iequals(word, "complex")) plot.complex = true;
        } else if (iequals(key, "No. Variables") || iequals(key, "No. Points")) {
            const auto n = whole_number(value);
            if (!n) fail_at(in, std::string(key) + ": " + quoted(value) + " is not a whole number");
            (iequals(key, "No. Points") ? points : vectors) = n;
        } else if (iequals(key, "Variables")) {
            if (!vectors || *vectors == 0)
                fail_at(in, "Variables: without a No. Variables line of 1 or more before it in " + where);
            for (std::size_t i = 0; i < *vectors; ++i) {
                if (!in.line(text))
                    throw Failure{in.source() + ": truncated: the file ends in the Variables list of " + where};
                std::string_view rest = text;
                const std::string_view index = next_word(rest), name = next_word(rest), type = next_word(rest);
                // Indices count from 0 without gaps. Words after the type are ignored; an empty
                // type also covers a missing name, as the words are taken in order.
                if (whole_number(index) != i || type.empty())
                    fail_at(in, quoted(trim(text)) + " where vector " + std::to_string(i) + " of " + where +
                                    " belongs (INDEX NAME TYPE)");
                plot.vectors.push_back({std::string(name), std::string(type)});
            }
        } else if (iequals(key, "Values") || iequals(key, "Binary")) {
            if (plot.vectors.empty()) fail_at(in, std::string(key) + ": before a Variables list in " + where);
            if (!points) fail_at(in, std::string(key) + ": without a No. Points line before it in " + where);
            plot.points = *points;
            plot.binary = iequals(key, "Binary");
            // The input now stands just behind this line's end, which for a Binary: plot is the
            // first byte of its first point.
            return plot;
        }
        // Title, Date, Command, Option, Dimensions, and what other writers
        // add: nothing simhost takes.
    }
}

[[noreturn]] void truncated(const Input &in, const Plot &plot, std::size_t points)
{
    throw Failure{in.source() + ": truncated: the file ends after " + std::to_string(points) + " of the " +
                  std::to_string(plot.points) + " points of " + plot.shown() + " (its No. Points)"};
}

// Skips a plot that is not the one chosen.
void skip_points(Input &in, const Plot &plot)
{
    if (!plot.binary) {
        // A text plot is passed over by its lines, not by its point count, up to a line that
        // starts with Title:.
        std::string_view text;
        while (!in.at_end() && !in.next_is("Title:")) in.line(text);
        return;
    }
    // A vector takes 8 bytes a point, or 16 in a complex plot, as a real and an imaginary double.
    const std::size_t point = plot.vectors.size() * 8 * (plot.complex ? 2 : 1);
    std::vector<char> scratch(buffer_size);
    std::size_t left = plot.points; // points, read a buffer at a time
    // Whole points per read, and at least one even if a point is larger than the buffer. With 3
    // real vectors a point is 24 bytes, so 1048576 / 24 gives 43690 points a read.
    const std::size_t per_read = std::max<std::size_t>(1, buffer_size / point);
    scratch.resize(per_read * point);
    while (left > 0) {
        const std::size_t n = std::min(left, per_read), got = in.read(scratch.data(), n * point);
        // `left` still includes this read, so the points before it are plot.points - left. Of
        // 100000 points with 56310 left, a read that stops after 240 bytes at 24 a point reports
        // 43690 + 10 = 43700.
        if (got < n * point) truncated(in, plot, plot.points - left + got / point);
        left -= n;
    }
}

// Where each input comes from in a point: the vectors `columns` names,
// else every one after the time.
std::vector<std::size_t> chosen_vectors(const Input &in, const Plot &plot, const std::vector<std::string> &columns)
{
    std::vector<std::size_t> chosen;
    if (columns.empty()) {
        for (std::size_t v = 1; v < plot.vectors.size(); ++v) chosen.push_back(v);
        if (chosen.empty())
            throw Failure{in.source() + ": " + plot.shown() + " holds only its time axis: no vector for an input"};
        return chosen;
    }
    // The inputs come out in the order of `columns`, not that of the file. Each name must match
    // exactly one vector, ignoring ASCII case; names that differ only in case are therefore
    // ambiguous and refused.
    for (const std::string &name : columns) {
        std::vector<std::size_t> found;
        for (std::size_t v = 0; v < plot.vectors.size(); ++v)
            if (iequals(plot.vectors[v].name, name)) found.push_back(v);
        if (found.size() == 1 && found.front() == 0)
            throw Failure{"--columns " + quoted(name) + ": that is the time axis of " + in.source() + ", not an input"};
        if (found.size() > 1)
            throw Failure{in.source() + ": " + plot.shown() + " has " + std::to_string(found.size()) +
                          " vectors named " + quoted(name) + " (vectors " + std::to_string(found[0]) + " and " +
                          std::to_string(found[1]) + ")"};
        if (found.empty()) {
            std::string names;
            std::size_t listed = 0;
            for (const Vector &v : plot.vectors) {
                // After 12 names the list is cut short and the total given instead.
                if (listed++ == 12) {
                    names += ", ... (" + std::to_string(plot.vectors.size()) + " in all)";
                    break;
                }
                names += (names.empty() ? "" : ", ") + v.name;
            }
            throw Failure{in.source() + ": " + plot.shown() + " has no vector " + quoted(name) + " (--columns); it has " +
                          names};
        }
        chosen.push_back(found.front());
    }
    return chosen;
}

// The time of point `p`, which must be one.
void check_time(double time, std::size_t p, const Plot &plot, const Input &in)
{
    if (std::isfinite(time)) return;
    // NaN is tested first because it fails time > 0 too and would otherwise be shown as -inf.
    const std::string message = "the time of point " + std::to_string(p) + " of " + plot.shown() + " is " +
                                (std::isnan(time) ? "NaN" : time > 0 ? "inf" : "-inf") + ", not a time";
    // Binary points have no lines, so the line number would only be that of the header.
    if (plot.binary) throw Failure{in.source() + ": " + message};
    fail_at(in, message);
}

// Takes 8 bytes per vector, so the plot must be real; read_raw turns complex ones away before
// this.
void read_binary_points(Input &in, const Plot &plot, const std::vector<std::size_t> &chosen, Trace &trace)
{
    const std::size_t n_vectors = plot.vectors.size(), point = n_vectors * 8;
    const std::size_t per_read = std::max<std::size_t>(1, buffer_size / point);
    std::vector<double> values(per_read * n_vectors);
    for (std::size_t p = 0; p < plot.points;) {
        const std::size_t n = std::min(per_read, plot.points - p);
        // The division drops a point cut off in the middle. The complete points before it are
        // still checked and stored, so a bad time among them is reported ahead of the truncation.
        const std::size_t got = in.read(reinterpret_cast<char *>(values.data()), n * point) / point;
        for (std::size_t i = 0; i < got; ++i) {
            const double *const values_of = values.data() + i * n_vectors;
            check_time(values_of[0], p + i, plot, in);
            double *const row = trace.append_row();
            row[0] = values_of[0];
            // Column 0 is the time, so input j goes to column 1 + j.
            for (std::size_t j = 0; j < chosen.size(); ++j) row[1 + j] = values_of[chosen[j]];
        }
        if (got < n) truncated(in, plot, p + got);
        p += n;
    }
    if (!in.at_end() && !in.next_is("Title:"))
        throw Failure{in.source() + ": after the " + std::to_string(plot.points) + " points of " + plot.shown() +
                      " (its No. Points) come more bytes, and no next plot: the point count is wrong, "
                      "or the file is damaged"};
}

void read_text_points(Input &in, const Plot &plot, const std::vector<std::size_t> &chosen, Trace &trace)
{
    // `rest` is what is left of the current line and points into the input's buffer. A new line is
    // read only once `rest` has no word left, so a word stays valid until the next call of word(),
    // and no longer.
    std::string_view text, rest;
    // The next word, from this line or the next ones that are not blank;
    // empty at the end of the file.
    const auto word = [&]() {
        for (;;) {
            const std::string_view w = next_word(rest);
            if (!w.empty() || !in.line(text)) return w;
            rest = text;
        }
    };
    const std::size_t n_vectors = plot.vectors.size();
    std::vector<double> values(n_vectors);
    // Each point is its index and then one value per vector, split over lines in any way: "0 0.0
    // 1.5" reads the same as three lines of one word each.
    for (std::size_t p = 0; p < plot.points; ++p) {
        const std::string_view index = word();
        if (index.empty()) truncated(in, plot, p);
        if (whole_number(index) != p) {
            // A word that is no number means the points ended early; a number that is not `p`,
            // handled below, means one was lost, repeated or out of order.
            if (index == "Title:" || !whole_number(index))
                fail_at(in, quoted(index) + " where point " + std::to_string(p) + " of " + plot.shown() +
                                " belongs: it holds fewer points than its No. Points, " +
                                std::to_string(plot.points) + ", or the file is damaged");
            fail_at(in, "point " + std::string(index) + " where point " + std::to_string(p) + " of " +
                            plot.shown() + " belongs");
        }
        for (std::size_t v = 0; v < n_vectors; ++v) {
            const std::string_view field = word();
            if (field.empty()) truncated(in, plot, p);
            const char *q = field.data(), *const end = q + field.size();
            const NumberError e = read_number(q, end, values[v]);
            // The number must take up the whole field: anything left behind it is an error too.
            if (e != NumberError::none || q != end)
                fail_at(in, quoted(field) + (e == NumberError::out_of_range ? " is out of the range of a double"
                                                                           : " is not a number") +
                                " (" + plot.vectors[v].name + " at point " + std::to_string(p) + " of " +
                                plot.shown() + ")");
            if (v == 0) check_time(values[0], p, plot, in);
        }
        double *const row = trace.append_row();
        row[0] = values[0];
        for (std::size_t j = 0; j < chosen.size(); ++j) row[1 + j] = values[chosen[j]];
    }
    // This may take the first word of the next plot's Title: line, which matters to nobody:
    // read_raw returns without reading on.
    const std::string_view after = word();
    if (after.empty() || after == "Title:") return; // the end, or the next plot
    // Indices start at 0, so the last of 100 points is 99 and a word "100" here is a point too
    // many.
    if (whole_number(after) == plot.points)
        fail_at(in, "point " + std::string(after) + " of " + plot.shown() + " is one more than its No. Points, " +
                        std::to_string(plot.points));
    fail_at(in, quoted(after) + " after the last point of " + plot.shown() + ", where the file ends or a plot begins");
}

} // namespace

// Exact case and no blanks before it; a start shorter than 6 bytes is never a match.
bool looks_like_raw(std::string_view start) { return start.substr(0, 6) == "Title:"; }

Trace read_raw(std::FILE *f, std::string_view start, const std::string &source, const TraceSelection &selection)
{
    Input in(f, start, source);
    std::string seen; // the plots passed over, for a message
    std::size_t number = 0;
    while (!in.at_end()) {
        if (!in.next_is("Title:"))
            throw Failure{source + ": after the data of plot " + std::to_string(number) +
                          " come bytes that are no plot header: its No. Points or No. Variables is wrong, "
                          "or the file is damaged"};
        const Plot plot = read_header(in, ++number);
        // With a plot number given, only that number counts: for 2, plot 1 is skipped and plot 2
        // taken whatever its kind, to be refused below if it does not fit. With 0, plots are
        // skipped until the first whose first vector is of type time.
        if (selection.plot ? number != selection.plot : !plot.transient()) {
            seen += (seen.empty() ? "" : ", ") + std::to_string(number) + " " + plot.name;
            skip_points(in, plot);
            continue;
        }
        if (plot.complex)
            throw Failure{source + ": " + plot.shown() + " is complex (Flags: complex): simhost takes real plots only"};
        if (!plot.transient())
            throw Failure{source + ": " + plot.shown() + " is no transient plot: its first vector is " +
                          quoted(plot.vectors.front().name) + " (" + plot.vectors.front().type + "), not a time"};
        if (plot.points == 0) throw Failure{source + ": " + plot.shown() + " has no points (No. Points: 0)"};
        const std::vector<std::size_t> chosen = chosen_vectors(in, plot, selection.columns);
        Trace trace;
        trace.header_line = plot.title_line;
        for (const std::size_t v : chosen) {
            trace.input_names.push_back(plot.vectors[v].name);
            // Columns count from 1 with the time as column 1, so vector 3 is column 4.
            trace.input_columns.push_back(v + 1);
        }
        // Only running out of memory is reworded here; a Failure from the readers passes through.
        // `trace` is declared outside the block so that the message can still count its rows.
        try {
            if (plot.binary)
                read_binary_points(in, plot, chosen, trace);
            else
                read_text_points(in, plot, chosen, trace);
        } catch (const std::bad_alloc &) {
            throw Failure{source + ": the trace does not fit in memory (" + std::to_string(trace.rows()) +
                          " points read)"};
        }
        return trace;
    }
    // The loop ran to the end of the file, so `number` is now the count of all its plots.
    if (selection.plot)
        throw Failure{"--plot " + std::to_string(selection.plot) + ": " + source + " holds " +
                          std::to_string(number) + " plot(s)",
                      2};
    throw Failure{source + ": no transient plot (a first vector of type time) among its plots: " + seen};
}

} // namespace simhost
