// The output file that appears whole or not at all. See output_file.h.
//
// A regular file is replaced by renaming a finished temporary file over it,
// so that a reader sees the old file or the new one, never part of either.
// Renaming would damage anything else: a device or a FIFO would become a
// plain file, and a symlink would be replaced instead of its target. Those
// are written in place, or through the link. A file with several hard links
// is refused: a new file would split it from its other names, and writing
// into it (a copy after the run) could leave it half-written on a full
// disk, or mixed with the rows of another run writing it at the same time.
// A name for a file that a standard stream has open (/dev/stdout, or the
// file stdout was redirected to) goes to that stream: renaming would lose
// what the shell or an earlier command wrote there.
#include "output_file.h"

#include "failure.h"
#include "platform.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace simhost {

namespace {

fs::path temporary_beside(const fs::path &target)
{
    std::random_device device;
    const auto stamp = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t r = (static_cast<std::uint64_t>(device()) << 32 ^ stamp) * 0x9E3779B97F4A7C15u;
    char hex[17];
    *std::to_chars(hex, hex + 16, r, 16).ptr = '\0';
    fs::path tmp = target;
    tmp += std::string(".tmp-") + hex;
    return tmp;
}

// The file a name stands for: the name itself, or the end of its symlinks.
fs::path follow_links(const std::string &name)
{
    fs::path p = platform::utf8_path(name);
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        if (hops == 40) throw Failure{"cannot write " + name + ": too many levels of symbolic links"};
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) throw Failure{"cannot write " + name + ": " + ec.message()};
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
}

bool ends_in_separator(const std::string &name)
{
    return !name.empty() && (name.back() == '/' || name.back() == static_cast<char>(fs::path::preferred_separator));
}

} // namespace

void refuse_kept_files(const std::string &name, const std::vector<KeptFile> &kept)
{
    if (name == "-") return;
    if (name.empty()) throw Failure{"--out needs a file name (or - for standard output)", 2};
    const fs::path out = platform::utf8_path(name);
    for (const KeptFile &k : kept) {
        std::error_code ec;
        // Standard input by any name (/dev/stdin, the redirected file, a
        // link, the pipe it reads). A terminal is no file to lose, and is
        // written to; rows written into the pipe that the trace came
        // through would go to no one, or fill it and wait for ever.
        const bool same = k.stream ? platform::is_same_file(out, k.stream) &&
                                         (!platform::is_stream_device(out) || fs::is_fifo(fs::status(out, ec)))
                                   : !k.path.empty() && k.path != "-" &&
                                         fs::equivalent(out, platform::utf8_path(k.path), ec);
        if (same) throw Failure{"--out " + name + " is " + k.what + ": give another file", 2};
    }
}

OutputFile::OutputFile(const std::string &name, std::FILE *standard_output, std::FILE *standard_error)
    : name_(name), to_stream_(name == "-"), stream_(standard_output)
{
    if (to_stream_) return;
    for (std::FILE *standard : {standard_output, standard_error}) {
        if (platform::is_same_file(platform::utf8_path(name_), standard)) {
            to_stream_ = true;
            stream_ = standard;
            return;
        }
    }
    std::error_code ec;
    if (platform::is_stream_device(platform::utf8_path(name_))) {
        in_place_ = true;
        stream_ = platform::open_for_writing(platform::utf8_path(name_));
        if (!stream_) throw Failure{"cannot open " + name_ + ": " + std::strerror(errno)};
        return;
    }
    target_ = follow_links(name_);
    const fs::file_status st = fs::status(target_, ec);
    if (fs::is_directory(st) || (!fs::exists(st) && ends_in_separator(name_)))
        throw Failure{"cannot write " + name_ + ": it is a directory; --out needs a file name"};
    if (fs::exists(st) && !fs::is_regular_file(st))
        throw Failure{"cannot write " + name_ + ": not a regular file, a character device or a FIFO"};
    if (fs::is_regular_file(st) && platform::is_read_only(target_))
        throw Failure{"cannot replace " + name_ + ": " + std::strerror(EACCES)};
    if (fs::is_regular_file(st)) {
        const auto links = fs::hard_link_count(target_, ec);
        if (!ec && links > 1)
            throw Failure{"cannot replace " + name_ + ": it has " + std::to_string(links) +
                          " hard links, which a new file would break: give another file, or remove its other links"};
    }

    tmp_ = temporary_beside(target_);
    platform::remove_on_interrupt(tmp_);
    stream_ = platform::create_new_file(tmp_);
    if (!stream_) {
        const int e = errno;
        platform::disarm_remove_on_interrupt();
        throw Failure{"cannot create " + name_ + ": " + std::strerror(e)};
    }
    if (fs::exists(st) && !platform::copy_mode_and_owner(target_, tmp_)) {
        const int e = errno;
        discard();
        throw Failure{"cannot replace " + name_ + ": " + std::strerror(e)};
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (to_stream_ || !stream_) return;
    std::fclose(stream_);
    stream_ = nullptr;
    if (!in_place_) remove_temporary();
}

void OutputFile::remove_temporary()
{
    std::error_code ignored;
    fs::remove(tmp_, ignored);
    platform::disarm_remove_on_interrupt();
}

void OutputFile::commit()
{
    if (to_stream_) return;
    std::FILE *f = stream_;
    stream_ = nullptr;
    const bool closed = std::fclose(f) == 0;
    const int close_error = errno;
    if (in_place_) {
        if (!closed) throw Failure{"cannot write " + name_ + ": " + std::strerror(close_error)};
        return;
    }
    auto fail = [&](const std::string &message) {
        remove_temporary();
        throw Failure{message};
    };
    if (!closed) fail("cannot write " + name_ + ": " + std::strerror(close_error));
    std::error_code ec;
    fs::rename(tmp_, target_, ec);
    if (ec) fail("cannot replace " + name_ + ": " + ec.message());
    platform::disarm_remove_on_interrupt();
}

} // namespace simhost
