// The host side's platform layer: what differs between Windows and POSIX.
// All of it is in platform.cpp, the only file of host/ with code for one
// platform: the loader of native_library.h, and the file and process calls
// below, each the same promise on every platform.
#pragma once

#include <cstdio>
#include <filesystem>

namespace platform {

// True when `path` names something that is written in place, never
// replaced: a character device or a FIFO (also through a symlink); on
// Windows a device such as NUL or CON, or a pipe.
bool is_stream_device(const std::filesystem::path &path);

// Creates the file `path` for writing in binary mode; fails (nullptr, with
// errno set) when anything by that name exists already.
std::FILE *create_new_file(const std::filesystem::path &path);

// Gives `copy` the permissions of `original` and, where the process may
// change it, its owner. False with errno set when that fails, or (Windows)
// when `original` is read-only, which Windows programs leave as it is.
bool copy_mode_and_owner(const std::filesystem::path &original, const std::filesystem::path &copy);

// While armed, the file `path` is removed if the process is interrupted:
// SIGINT, SIGTERM or SIGHUP on POSIX; Ctrl-C, Ctrl-Break or closing the
// console on Windows. The interruption then takes its usual course. One
// file at a time; disarm() before the file is renamed or removed.
void remove_on_interrupt(const std::filesystem::path &path);
void disarm_remove_on_interrupt();

} // namespace platform
