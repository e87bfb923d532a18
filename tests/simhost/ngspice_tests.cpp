// simhost against the files Debian's ngspice writes of the netlists in
// ngspice/ (run_ngspice.cmake writes them before this runs): the rows of a
// binary raw file are ngspice's own numbers to the bit, as wrdata writes
// them with 17 digits after the point; an ASCII raw file's rows are its
// own digits, read as a CSV trace's; the block gives the same from either
// as from the CSV of the same points; and the plot is the one chosen.
#include "loaded_block.h"
#include "run_simhost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path files = NGSPICE_FILES;

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> l;
    std::istringstream in(text);
    for (std::string s; std::getline(in, s);) l.push_back(s);
    return l;
}

// The fields of a CSV row simhost wrote.
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> f(1);
    for (const char c : line) {
        if (c == ',')
            f.emplace_back();
        else
            f.back().push_back(c);
    }
    return f;
}

std::uint64_t number_bits(const std::string &text) { return bits(std::strtod(text.c_str(), nullptr)); }

// A table of numbers as text: a header of names, then one row a line.
struct Table {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;

    std::string csv(const std::vector<std::size_t> &columns) const
    {
        std::string s;
        for (const std::size_t c : columns) s += (s.empty() ? "" : ",") + names[c];
        for (const auto &row : rows) {
            s += "\n";
            for (std::size_t i = 0; i < columns.size(); ++i) s += (i ? "," : "") + row[columns[i]];
        }
        return s + "\n";
    }
};

// wrdata's text with wr_vecnames and wr_singlescale: names, then numbers.
Table wrdata(const fs::path &path)
{
    const auto l = lines(file_text(path));
    Table t{words(l.at(0)), {}};
    for (std::size_t i = 1; i < l.size(); ++i)
        if (!words(l[i]).empty()) t.rows.push_back(words(l[i]));
    return t;
}

// The numbers of an ASCII raw file's one plot as it writes them: after
// Values:, each point's index, then one number per vector.
Table ascii_raw(const fs::path &path)
{
    const std::string text = file_text(path);
    Table t;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && line.rfind("Values:", 0) != 0)
        if (line.size() > 1 && line[0] == '\t') t.names.push_back(words(line).at(1));
    for (std::string index, value; in >> index;) {
        t.rows.emplace_back();
        for (std::size_t v = 0; v < t.names.size() && in >> value; ++v) t.rows.back().push_back(value);
    }
    return t;
}

class Ngspice : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(files / "rectifier_binary.raw"))
            GTEST_SKIP() << "ngspice is not installed (Debian package ngspice): no files of its own to read";
    }
    static SimhostRun run(const std::string &file, std::vector<std::string> options)
    {
        std::vector<std::string> args{library_under_test().string(), "--in", file};
        args.insert(args.end(), options.begin(), options.end());
        return run_simhost(args);
    }
};

TEST_F(Ngspice, BinaryRowsAreWrdatasNumbersToTheBit)
{
    const Table wr = wrdata(files / "rectifier_wrdata.txt");
    ASSERT_EQ(wr.names, (std::vector<std::string>{"time", "v(in)", "v(out)", "i(v1)"}));
    ASSERT_GT(wr.rows.size(), 5000u);
    for (std::size_t v = 1; v < wr.names.size(); ++v) {
        const SimhostRun r = run((files / "rectifier_binary.raw").string(), {"--columns", wr.names[v]});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), wr.rows.size() + 1) << wr.names[v];
        EXPECT_EQ(out[0], "time," + wr.names[v] + ",out0");
        for (std::size_t k = 0; k < wr.rows.size(); ++k) {
            const auto f = fields(out[k + 1]);
            ASSERT_EQ(number_bits(f.at(0)), number_bits(wr.rows[k].at(0))) << wr.names[v] << " row " << k;
            ASSERT_EQ(number_bits(f.at(1)), number_bits(wr.rows[k].at(v))) << wr.names[v] << " row " << k;
        }
    }
}

// The block's outputs, whole rows as written, from the raw files and from
// CSV traces of the same numbers.
TEST_F(Ngspice, TheBlockGivesWhatTheCsvOfTheSamePointsGives)
{
    const fs::path dir = fs::temp_directory_path() / ("simhost_ngspice_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const struct {
        const char *raw;
        Table points;
    } cases[] = {
        {"rectifier_binary.raw", wrdata(files / "rectifier_wrdata.txt")},
        {"rectifier_ascii.raw", ascii_raw(files / "rectifier_ascii.raw")}, // the file's own digits
    };
    for (const auto &c : cases) {
        ASSERT_GT(c.points.rows.size(), 5000u) << c.raw;
        for (const std::size_t v : {1, 2, 3}) {
            const fs::path csv = dir / "same.csv";
            write_file(csv, c.points.csv({0, v}));
            const SimhostRun from_raw = run((files / c.raw).string(), {"--columns", c.points.names[v]});
            const SimhostRun from_csv = run(csv.string(), {});
            ASSERT_EQ(from_raw.exit_code, 0) << from_raw.err;
            ASSERT_EQ(from_csv.exit_code, 0) << from_csv.err;
            EXPECT_EQ(from_raw.out, from_csv.out) << c.raw << ", " << c.points.names[v];
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Files of three plots (an operating point, an AC sweep, a transient run),
// written from a control block and, in the order ngspice runs them, by -r:
// without --plot the transient plot is read, and --plot chooses any.
TEST_F(Ngspice, ThePlotIsTheTransientOneOrTheOneChosen)
{
    const SimhostRun binary = run((files / "three_plots_binary.raw").string(), {"--columns", "v(out)"});
    ASSERT_EQ(binary.exit_code, 0) << binary.err;
    for (const char *name : {"three_plots_binary.raw", "three_plots_ascii.raw", "three_plots_batch.raw"}) {
        const std::string file = (files / name).string();
        std::vector<std::string> plots; // Plotname: lines, in order
        const std::string bytes = file_text(file);
        for (std::size_t at = 0; (at = bytes.find("\nPlotname: ", at)) != std::string::npos; ++at)
            plots.push_back(bytes.substr(at + 11, bytes.find('\n', at + 1) - at - 11));
        ASSERT_EQ(plots.size(), 3u) << name;
        const SimhostRun chosen_by_default = run(file, {"--columns", "v(out)"});
        ASSERT_EQ(chosen_by_default.exit_code, 0) << chosen_by_default.err;
        if (std::string(name) != "three_plots_ascii.raw") { // the same run's numbers, to the bit
            EXPECT_EQ(chosen_by_default.out, binary.out) << name;
        }
        for (std::size_t p = 1; p <= plots.size(); ++p) {
            const SimhostRun r = run(file, {"--columns", "v(out)", "--plot", std::to_string(p)});
            const std::string plot = "plot " + std::to_string(p) + " (" + plots[p - 1] + ")";
            if (plots[p - 1] == "Transient Analysis") {
                EXPECT_EQ(r.out, chosen_by_default.out) << name;
            } else if (plots[p - 1] == "AC Analysis") {
                EXPECT_EQ(r.err, "simhost: " + file + ": " + plot +
                                     " is complex (Flags: complex): simhost takes real plots only\n");
            } else {
                EXPECT_EQ(r.err.rfind("simhost: " + file + ": " + plot + " is no transient plot: its first vector is ", 0), 0u)
                    << r.err;
            }
        }
        EXPECT_EQ(run(file, {"--plot", "4"}).err, "simhost: --plot 4: " + file + " holds 3 plot(s)\n");
    }
}

} // namespace
