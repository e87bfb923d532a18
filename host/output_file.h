// The output file that appears whole or not at all: it takes the old file's
// place (and mode) only on commit(), and no temporary file outlives a failed
// or interrupted run. Devices and FIFOs are written in place, symlinks
// through; a name for one of the process's own standard streams goes to
// that stream, and a read-only file or one with several hard links is never
// replaced.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace simhost {

// A file that --out must not name, and what it is ("the trace being read"):
// by its name, or as the file a stream has open (standard input).
struct KeptFile {
    std::string path;
    std::string what;
    std::FILE *stream = nullptr;
};

// Throws Failure (exit 2) when --out `name` is one of `kept`, by whatever
// name or link. Checked before anything is read.
void refuse_kept_files(const std::string &name, const std::vector<KeptFile> &kept);

class OutputFile {
public:
    // `name` as given to --out; "-" writes to `standard_output` instead,
    // and so does a name for the file that `standard_output` (or
    // `standard_error`) has open: /dev/stdout, say, or the very file stdout
    // was redirected to. That stream is written where it stands, neither
    // replaced nor truncated. Throws Failure when `name` cannot be written,
    // or is a read-only file or a file with more than one hard link.
    OutputFile(const std::string &name, std::FILE *standard_output, std::FILE *standard_error);
    // Without commit(): closes and removes the temporary file.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() const { return stream_; }
    // The destination as messages name it: the file, or "stdout".
    std::string shown_name() const { return name_ == "-" ? "stdout" : name_; }
    // Puts the finished file in place. Throws Failure.
    void commit();

private:
    void discard();
    void remove_temporary(); // and no longer remove it on an interrupt

    std::string name_;
    bool to_stream_;                 // to a standard stream, which stays open
    std::FILE *stream_;
    bool in_place_ = false;          // a device or a FIFO: no temporary file
    std::filesystem::path target_;   // what is replaced: `name_`, or the end of its symlinks
    std::filesystem::path tmp_;
};

} // namespace simhost
