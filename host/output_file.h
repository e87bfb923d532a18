// The output file that appears whole or not at all: it takes the old file's
// place (and mode) only on commit(), and no temporary file outlives a failed
// or interrupted run. Devices and FIFOs are written in place, links through.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace simhost {

// A file that --out must not name, and what it is ("the trace being read").
struct KeptFile {
    std::string path;
    std::string what;
};

// Throws Failure (exit 2) when --out `name` is one of `kept`, by whatever
// name or link. Checked before anything is read.
void refuse_kept_files(const std::string &name, const std::vector<KeptFile> &kept);

class OutputFile {
public:
    // `name` as given to --out; "-" writes to `standard_output` instead.
    // Throws Failure when `name` cannot be written.
    OutputFile(const std::string &name, std::FILE *standard_output);
    // Without commit(): closes and removes the temporary file.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return stream_; }
    // The destination as messages name it: the file, or "stdout".
    std::string shown_name() const { return to_stdout_ ? "stdout" : name_; }
    // Puts the finished file in place. Throws Failure.
    void commit();

private:
    void discard();
    void remove_temporary(); // and no longer remove it on an interrupt

    std::string name_;
    bool to_stdout_;
    std::FILE *stream_;
    bool in_place_ = false;          // a device or a FIFO: no temporary file
    bool keeps_links_ = false;       // a file with more than one hard link: copied over at the end
    std::filesystem::path target_;   // what is replaced: `name_`, or the end of its symlinks
    std::filesystem::path tmp_;
};

} // namespace simhost
