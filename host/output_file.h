// The output file that appears whole or not at all: the rows for --out FILE
// go to a temporary file beside it, which replaces FILE only on commit();
// a run that fails before that leaves FILE as it was and no temporary file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace simhost {

class OutputFile {
public:
    // `name` as given to --out; "-" writes to `standard_output` instead.
    // Throws Failure when the temporary file cannot be created.
    OutputFile(const std::string &name, std::FILE *standard_output);
    // Without commit(): closes and removes the temporary file.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return stream_; }
    // The destination as messages name it: the file, or "stdout".
    std::string shown_name() const { return to_file_ ? name_ : "stdout"; }
    // Puts the finished file in place. Throws Failure.
    void commit();

private:
    void discard();

    std::string name_;
    bool to_file_;
    std::filesystem::path tmp_;
    std::FILE *stream_;
};

} // namespace simhost
