// Raw files as simhost reads them, made here byte for byte (the files of
// ngspice itself: ngspice_tests.cpp), and --columns on raw files and CSV:
// what a file gives the block, and the one line each bad file fails with,
// leaving an earlier --out file as it was.
#include "command_line.h"
#include "failure.h"
#include "loaded_block.h"
#include "run_simhost.h"
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>; // each point's numbers as written

struct RawFile {
    bool binary = true;
    std::vector<std::string> names{"time", "v(a)", "i(b)"};
    Rows rows;
    std::string flags = "real", plotname = "Transient Analysis", first_type = "time";
    long points = -1;       // No. Points; -1: the number of rows
    std::size_t cut = 0;    // bytes left off the end
    std::string after;      // bytes after the points

    std::string bytes() const
    {
        std::string s = "Title: * a test circuit\nDate: Sat Dec 19 06:39:08  2026\nPlotname: " + plotname +
                        "\nFlags: " + flags + "\nNo. Variables: " + std::to_string(names.size()) +
                        "\nNo. Points: " + std::to_string(points < 0 ? rows.size() : std::size_t(points)) +
                        "\nVariables:\n";
        for (std::size_t v = 0; v < names.size(); ++v)
            s += "\t" + std::to_string(v) + "\t" + names[v] + "\t" +
                 (v == 0 ? first_type : names[v][0] == 'i' ? "current" : "voltage") + "\n";
        s += binary ? "Binary:\n" : "Values:\n";
        for (std::size_t p = 0; p < rows.size(); ++p) {
            for (std::size_t v = 0; v < rows[p].size(); ++v) {
                if (binary) {
                    const double x = std::strtod(rows[p][v].c_str(), nullptr);
                    char b[8];
                    std::memcpy(b, &x, 8);
                    s.append(b, 8);
                } else {
                    s += (v == 0 ? " " + std::to_string(p) : std::string()) + "\t" + rows[p][v] + "\n";
                }
            }
            if (!binary) s += "\n";
        }
        s += after;
        return s.substr(0, s.size() - cut);
    }
};

// The same points as a CSV trace.
std::string csv_of(const std::vector<std::string> &names, const Rows &rows)
{
    std::string s;
    for (const auto &n : names) s += (s.empty() ? "" : ",") + n;
    for (const auto &row : rows) {
        s += "\n";
        for (std::size_t v = 0; v < row.size(); ++v) s += (v ? "," : "") + row[v];
    }
    return s + "\n";
}

class RawFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("simhost_raw_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string put(const std::string &name, const std::string &bytes)
    {
        write_file(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    fs::path dir_;
};

const Rows three_points{{"0", "1", "-2"}, {"0.001", "2.5", "3"}, {"0.002", "-1", "0.25"}};

// Times that go back (a retried step, then a new run from 0) reach the
// block as from a CSV trace: the rows and the block's outputs are the
// same, from a binary and from an ASCII file.
TEST_F(RawFiles, GiveTheBlockWhatTheSameCsvGives)
{
    Rows rows;
    for (int k = 0; k <= 40; ++k) rows.push_back({std::to_string(k) + "e-3", std::to_string(k % 7) + ".125", "0"});
    rows.push_back({"0.0395", "-3", "0"}); // back half a step: a retried step
    for (int k = 0; k <= 40; ++k) rows.push_back({std::to_string(k) + "e-3", "1e-3", "0"}); // a new run
    const std::string csv = put("same.csv", csv_of({"time", "v(a)", "i(b)"}, rows));
    const SimhostRun from_csv = run_simhost({library_under_test().string(), "--in", csv, "--columns", "v(a)"});
    ASSERT_EQ(from_csv.exit_code, 0) << from_csv.err;
    for (const bool binary : {true, false}) {
        RawFile raw;
        raw.binary = binary;
        raw.rows = rows;
        const std::string file = put(binary ? "same_binary.raw" : "same_ascii.raw", raw.bytes());
        const SimhostRun r = run_simhost({library_under_test().string(), "--in", file, "--columns", "V(A)"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, from_csv.out) << (binary ? "binary" : "ASCII");
    }
}

struct BadFile {
    const char *name;
    RawFile file;
    std::vector<std::string> options;
    int exit_code;
    std::string message; // after "simhost: "; @ stands for the file's name
};

RawFile with(RawFile f, void (*change)(RawFile &))
{
    change(f);
    return f;
}

RawFile points_file(bool binary)
{
    RawFile f;
    f.binary = binary;
    f.rows = three_points;
    return f;
}
const RawFile binary_file = points_file(true), ascii_file = points_file(false);
const std::string plot1 = "plot 1 (Transient Analysis)";

const BadFile bad_files[] = {
    {"BinaryTruncated", with(binary_file, [](RawFile &f) { f.cut = 4; }), {}, 1,
     "@: truncated: the file ends after 2 of the 3 points of " + plot1 + " (its No. Points)"},
    {"BinaryFewerPointsThanItSays", with(binary_file, [](RawFile &f) { f.points = 4; }), {}, 1,
     "@: truncated: the file ends after 3 of the 4 points of " + plot1 + " (its No. Points)"},
    {"BinaryMorePointsThanItSays", with(binary_file, [](RawFile &f) { f.points = 2; }), {}, 1,
     "@: after the 2 points of " + plot1 +
         " (its No. Points) come more bytes, and no next plot: the point count is wrong, or the file is damaged"},
    {"BinaryNanTime", with(binary_file, [](RawFile &f) { f.rows[1][0] = "nan"; }), {}, 1,
     "@: the time of point 1 of " + plot1 + " is NaN, not a time"},
    {"AsciiTruncated", with(ascii_file, [](RawFile &f) { f.points = 4; }), {}, 1,
     "@: truncated: the file ends after 3 of the 4 points of " + plot1 + " (its No. Points)"},
    {"AsciiTruncatedInAPoint", with(ascii_file, [](RawFile &f) { f.cut = 8; }), {}, 1,
     "@: truncated: the file ends after 2 of the 3 points of " + plot1 + " (its No. Points)"},
    {"AsciiMorePointsThanItSays", with(ascii_file, [](RawFile &f) { f.points = 2; }), {}, 1,
     "@:20: point 2 of " + plot1 + " is one more than its No. Points, 2"},
    {"AsciiFewerPointsThanItSaysBeforeTheNextPlot",
     with(ascii_file, [](RawFile &f) { f.points = 4, f.after = "Title: next\n"; }), {}, 1,
     "@:24: 'Title:' where point 3 of " + plot1 +
         " belongs: it holds fewer points than its No. Points, 4, or the file is damaged"},
    {"AsciiNanTime", with(ascii_file, [](RawFile &f) { f.rows[2][0] = "nan"; }), {}, 1,
     "@:20: the time of point 2 of " + plot1 + " is NaN, not a time"},
    {"AsciiNotANumber", with(ascii_file, [](RawFile &f) { f.rows[1][1] = "2.5V"; }), {}, 1,
     "@:17: '2.5V' is not a number (v(a) at point 1 of " + plot1 + ")"},
    {"HeaderTruncated", with(binary_file, [](RawFile &f) { f.rows.clear(), f.cut = 8; }), {}, 1,
     "@: truncated: the file ends in the header of plot 1, before its data (Values: or Binary:)"},
    {"ComplexPlot", with(binary_file, [](RawFile &f) { f.flags = "complex"; }), {}, 1,
     "@: " + plot1 + " is complex (Flags: complex): simhost takes real plots only"},
    {"NoTransientPlot", with(binary_file, [](RawFile &f) { f.plotname = "DC transfer characteristic", f.first_type = "voltage"; }),
     {}, 1, "@: no transient plot (a first vector of type time) among its plots: 1 DC transfer characteristic"},
    {"ChosenPlotIsNoTransientOne", with(binary_file, [](RawFile &f) { f.plotname = "DC", f.first_type = "voltage"; }),
     {"--plot", "1"}, 1, "@: plot 1 (DC) is no transient plot: its first vector is 'time' (voltage), not a time"},
    {"NoSuchPlot", binary_file, {"--plot", "2"}, 2, "--plot 2: @ holds 1 plot(s)"},
    {"MissingVector", binary_file, {"--columns", "v(x)"}, 1,
     "@: " + plot1 + " has no vector 'v(x)' (--columns); it has time, v(a), i(b)"},
    {"TimeIsNoInput", binary_file, {"--columns", "TIME"}, 1, "--columns 'TIME': that is the time axis of @, not an input"},
    {"NoPoints", with(binary_file, [](RawFile &f) { f.points = 0, f.plotname = "x"; }), {}, 1,
     "@: plot 1 (x) has no points (No. Points: 0)"},
};

void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

class BadRawFiles : public RawFiles, public testing::WithParamInterface<BadFile> {};

// One line, the exit code, and the --out file that was there kept whole.
TEST_P(BadRawFiles, FailInOneLineAndKeepTheOutFile)
{
    const BadFile &c = GetParam();
    const std::string file = put("bad.raw", c.file.bytes()), out = put("kept.csv", "what was here\n");
    std::vector<std::string> args{library_under_test().string(), "--in", file, "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.options.empty() || c.options[0] != "--columns") args.insert(args.end(), {"--columns", "v(a)"});
    const SimhostRun r = run_simhost(args);
    std::string message = c.message;
    message.replace(message.find('@'), 1, file);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, "simhost: " + message + "\n");
    EXPECT_EQ(file_text(out), "what was here\n");
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadRawFiles, testing::ValuesIn(bad_files),
                         [](const auto &info) { return std::string(info.param.name); });

// The inputs --columns names, in its order, from either kind of file.
TEST_F(RawFiles, ColumnsChooseTheInputsInTheirOrder)
{
    const struct {
        const char *name;
        std::string bytes;
    } files[] = {
        {"binary.raw", binary_file.bytes()},
        {"ascii.raw", ascii_file.bytes()},
        {"trace.csv", csv_of({"time", "v(a)", "i(b)"}, three_points)},
    };
    for (const auto &f : files) {
        TempFile file;
        std::fwrite(f.bytes.data(), 1, f.bytes.size(), file.get());
        for (const bool chosen : {true, false}) {
            std::rewind(file.get());
            simhost::TraceSelection selection;
            if (chosen) selection.columns = {"i(b)", "v(a)"};
            const simhost::Trace trace = simhost::read_trace(file.get(), f.name, selection);
            const std::vector<std::string> names = chosen ? std::vector<std::string>{"i(b)", "v(a)"}
                                                          : std::vector<std::string>{"v(a)", "i(b)"};
            EXPECT_EQ(trace.input_names, names) << f.name;
            ASSERT_EQ(trace.rows(), 3u) << f.name;
            ASSERT_EQ(trace.width(), 3u) << f.name;
            const double last[] = {0.002, chosen ? 0.25 : -1, chosen ? -1 : 0.25};
            for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(trace.row(2)[i]), bits(last[i])) << f.name << " field " << i;
        }
    }
}

// --columns on a CSV trace, and the options that belong to raw files.
TEST_F(RawFiles, ColumnsOfACsvAndTheirMistakes)
{
    const std::string csv = put("t.csv", "a,time,b\n1,0,5\n2,0.25,6\n");
    const std::string lib = library_under_test().string();
    const struct {
        std::vector<std::string> options;
        int exit_code;
        std::string text; // the first line written, or the message after "simhost: "
    } cases[] = {
        {{"--columns", "b"}, 0, "time,b,out0"},
        {{"--columns", " a "}, 0, "time,a,out0"},
        {{"--columns", "c"}, 1, "@:1: --columns 'c': no column of that name (the header names a, time, b)"},
        {{"--columns", "Time"}, 1, "@:1: --columns 'Time': that is the time column, not an input"},
        {{"--columns", "a,b,a"}, 2, "--columns 'a,b,a': 'a' is named twice"},
        {{"--columns", "a,,b"}, 2, "--columns 'a,,b': name 2 is empty"},
        {{"--columns", "a", "--plot", "1"}, 2, "--plot 1: @ is a CSV trace, and --plot chooses a plot of a raw file"},
        {{"--plot", "0"}, 2, "--plot 0: expected a whole number from 1 to 1000000"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{lib, "--in", csv};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const SimhostRun r = run_simhost(args);
        std::string text = c.text;
        if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, csv);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.options[1] << ": " << r.err;
        if (c.exit_code == 0)
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), text);
        else
            EXPECT_EQ(r.err, "simhost: " + text + "\n");
    }
}

// A name with a comma inside its parentheses stays one name.
TEST(ColumnNames, CommasInParenthesesStayInTheName)
{
    std::string prog = "simhost", lib = "block", in = "--in", trace = "t.raw", opt = "--columns", names = "v(a,b), i(v1)";
    char *argv[] = {prog.data(), lib.data(), in.data(), trace.data(), opt.data(), names.data()};
    const auto o = simhost::parse_command_line(6, argv, stdout);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->columns, (std::vector<std::string>{"v(a,b)", "i(v1)"}));
}

} // namespace
