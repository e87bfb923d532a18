// The platform layer: file and process calls that keep one promise on
// Windows and POSIX alike. platform_windows.cpp and platform_posix.cpp
// implement them, each for its system, with the system's side of the loader
// of native_library.h; crash_report.cpp the part of GuardedArray and the
// crash reports that is the same everywhere. No other file of host/ has
// code for one platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// simhost holds every text, file names included, as UTF-8. A path made from
// a plain std::string would take it in the Windows ANSI code page, so paths
// and their names are converted with these, on every platform alike.
inline std::filesystem::path utf8_path(std::string_view text)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(text.data()), text.size()));
}
inline std::string utf8_text(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char *>(text.data()), text.size());
}

// The program's arguments as UTF-8: on Windows from the UTF-16 command line
// (whatever the code page, so any file name arrives whole), elsewhere argv.
std::vector<std::string> utf8_arguments(int argc, char **argv);

// Standard input, output and error as byte streams, as on POSIX: on Windows
// no CRLF line ends written, and no end of input at a 0x1A byte.
void use_binary_standard_streams();

// Opens the file `path` for reading, or a device or FIFO for writing, in
// binary mode; nullptr with errno set on failure. Names are opened whole on
// Windows too (its wide-character calls).
std::FILE *open_for_reading(const std::filesystem::path &path);
std::FILE *open_for_writing(const std::filesystem::path &path);

// True when `path` names something that is written in place, never
// replaced: a character device or a FIFO (also through a symlink); on
// Windows a device such as NUL or CON, or a pipe.
bool is_stream_device(const std::filesystem::path &path);

// Creates the file `path` for writing in binary mode; fails (nullptr, with
// errno set) when anything by that name exists already.
std::FILE *create_new_file(const std::filesystem::path &path);

// Gives `copy` the permissions of `original` and, where the process may
// change it, its owner. False with errno set when that fails.
bool copy_mode_and_owner(const std::filesystem::path &original, const std::filesystem::path &copy);

// True when the existing file `path` is not to be written, so not to be
// replaced either: on Windows its read-only attribute; on POSIX a file
// without any write permission bit (read-only even to root, as the
// attribute is on Windows) or one this process may not write.
bool is_read_only(const std::filesystem::path &path);

// True when `path` names the very file that `stream` has open (its device
// and inode on POSIX, its volume and file ID on Windows), whatever the name:
// /dev/stdout, the file's own name, a link to it. False when either is not
// there or, on Windows, not a file on disk (a console, a pipe).
bool is_same_file(const std::filesystem::path &path, std::FILE *stream);

// True when `stream` is open on a terminal (a console on Windows).
bool is_terminal(std::FILE *stream);

// While armed, the file `path` is removed if the process is interrupted:
// on POSIX by any signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS, SIGPOLL, SIGSTKFLT, SIGPWR and
// the real-time signals); on Windows by Ctrl-C, Ctrl-Break or closing the
// console. The interruption then takes its usual course: on POSIX the
// process ends by the signal. A signal that was ignored when this is armed
// stays ignored (as under nohup), and one with a handler keeps it. The
// crashes of report_crashes() remove it too. One file at a time; disarm()
// before the file is renamed or removed.
void remove_on_interrupt(const std::filesystem::path &path);
void disarm_remove_on_interrupt();

// An array of `size` (at least 1) zeroed doubles whose last element is
// followed directly by an inaccessible page, so that a block reading or
// writing past it faults at once. `what` names the elements in the message
// of report_crashes(), as in "the block read past its 3 input(s)"; it must
// outlive the array. Up to four at a time.
class GuardedArray {
public:
    GuardedArray(std::size_t size, const char *what);
    ~GuardedArray();
    GuardedArray(const GuardedArray &) = delete;
    GuardedArray &operator=(const GuardedArray &) = delete;
    double *data() const { return data_; }

private:
    void *mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    double *data_ = nullptr;
    int slot_ = -1;
};

// From here on a crash of this process ends it with one line on stderr and
// exit code 1, after removing the file armed by remove_on_interrupt(): a
// fault in the guard page of a GuardedArray ("simhost: the block wrote past
// its 1 output(s) on call 3"), and any other invalid memory access, bus
// error, arithmetic fault, illegal instruction or abort ("simhost: the
// block crashed on call 3: ..." while a GuardedArray exists, "simhost
// crashed: ..." otherwise). For the program itself, not a process with
// crash handling of its own, such as a fuzzer.
void report_crashes();

// The block's call under way, for those messages: `call` from 1 within run
// `run` (named when it is not the first).
void set_block_call(std::size_t run, std::size_t call);

} // namespace platform
