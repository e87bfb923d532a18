// Fuzz target for simhost's command line and CSV reader.
//
// Input layout: the command line arguments, separated by NUL bytes, then
// two NUL bytes, then the text of a CSV file. The arguments go to simhost_run as
// argv[1..]; "@lib" stands for the path of a block library (budget_block)
// and "@csv" for the CSV file, which is also what "--in -" reads. Arguments
// cannot name other files: '/' becomes '_', and simhost runs in a folder of
// the fuzzer's own that is emptied after every input.
//
// Checked: simhost_run and the reader return normally (the sanitizers catch
// the rest); the exit code is 0, 1 or 2; a run that succeeds says nothing on
// the error stream, and one that fails says exactly one line starting with
// "simhost: ". The CSV text alone also goes through parse_csv, whose
// rejections are one line starting with the source name, and whose traces
// have rows, every field of which can be read.
#include "simhost.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifndef BUDGET_BLOCK_FILE
#error "BUDGET_BLOCK_FILE: path of the fuzz block library"
#endif

namespace fs = std::filesystem;

namespace {

fs::path work_dir, start_dir;

[[noreturn]] void fail(const char *what, std::string_view detail = {})
{
    std::fprintf(stderr, "simhost_fuzzer: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// One line, starting with `prefix`, ending with its only line break.
bool is_one_line(std::string_view text, std::string_view prefix)
{
    return text.size() > prefix.size() + 1 && text.substr(0, prefix.size()) == prefix &&
           text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// True for a value of --outputs that simhost accepts and that is large: the
// run then formats that many columns per call, which makes each input slow
// without reaching any other code. simhost takes decimal digits only.
bool many_outputs(const std::string &value)
{
    if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
    return n > 64 && n <= 100000;
}

void empty_work_dir()
{
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(work_dir, ignored)) fs::remove_all(entry.path(), ignored);
}

void check_reader(std::string_view csv)
{
    simhost::Trace trace;
    std::string error;
    if (simhost::parse_csv(csv, "fuzz.csv", trace, error)) {
        if (!error.empty()) fail("parse_csv succeeded with a message", error);
        if (trace.rows() == 0 || trace.input_columns.size() != trace.input_names.size())
            fail("parse_csv gave a trace without rows or with unplaced inputs");
        double sum = 0.0; // every field of every row readable (the sanitizers check)
        for (std::size_t r = 0; r < trace.rows(); ++r)
            for (std::size_t i = 0; i < trace.width(); ++i) sum += trace.row(r)[i];
        volatile double sink = sum;
        (void)sink;
    } else if (!is_one_line(error + "\n", "fuzz.csv")) {
        fail("parse_csv rejected the text without a one-line message", error);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    work_dir = fs::temp_directory_path() / ("simhost_fuzz-" + std::to_string(getpid()));
    fs::create_directories(work_dir);
    start_dir = fs::current_path();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(work_dir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t split = input.find(std::string_view("\0\0", 2));
    const std::string_view args_text = input.substr(0, split);
    const std::string_view csv = split == std::string_view::npos ? std::string_view() : input.substr(split + 2);

    std::vector<std::string> args{"simhost"};
    for (std::size_t from = 0; from < args_text.size();) {
        const std::size_t end = std::min(args_text.find('\0', from), args_text.size());
        std::string arg(args_text.substr(from, end - from));
        for (char &c : arg)
            if (c == '/') c = '_';
        if (arg == "@lib") arg = BUDGET_BLOCK_FILE;
        if (arg == "@csv") arg = "trace.csv";
        args.push_back(std::move(arg));
        from = end + 1;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if ((a == "--outputs" && i + 1 < args.size() && many_outputs(args[i + 1])) ||
            (a.rfind("--outputs=", 0) == 0 && many_outputs(a.substr(10))))
            return -1; // not added to the corpus
    }

    check_reader(csv);

    // In the work folder only while simhost runs: paths given to the fuzzer
    // itself (corpus, inputs to replay) stay relative to where it started.
    fs::current_path(work_dir);
    empty_work_dir();
    {
        std::FILE *f = std::fopen("trace.csv", "wb");
        if (!f || std::fwrite(csv.data(), 1, csv.size(), f) != csv.size() || std::fclose(f) != 0)
            fail("cannot write trace.csv in the work folder");
    }
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::FILE *in = std::fopen("trace.csv", "rb");
    std::FILE *out = std::fopen("/dev/null", "wb");
    char *err_text = nullptr;
    std::size_t err_size = 0;
    std::FILE *err = open_memstream(&err_text, &err_size);
    if (!in || !out || !err) fail("cannot open the streams");
    const int rc = simhost_run(static_cast<int>(args.size()), argv.data(), in, out, err);
    std::fclose(err);
    std::fclose(in);
    std::fclose(out);
    const std::string message(err_text, err_size);
    std::free(err_text);
    empty_work_dir();
    fs::current_path(start_dir);

    if (rc == 0) {
        if (!message.empty()) fail("a run that succeeded wrote to the error stream", message);
    } else if (rc == 1 || rc == 2) {
        if (!is_one_line(message, "simhost: ")) fail("a failed run did not say one line", message);
    } else {
        fail("exit code other than 0, 1 or 2", std::to_string(rc));
    }
    return 0;
}
