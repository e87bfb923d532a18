// What a file given as a block library is, read from its first bytes before
// any loader sees it: a file this process can load, or one line that says
// why not (not a library at all, a DLL or .so of the other word size, a
// Windows DLL on Linux or a Linux library on Windows) and which simhost
// takes it instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The kind of library a process loads.
struct LibraryTarget {
    bool windows = false; // DLLs (PE files); otherwise ELF shared objects
    int bits = 64;        // 32 or 64 (x86 or x86-64)
};

// How many leading bytes of the file foreign_library() needs at most.
inline constexpr std::size_t library_header_size = 4096;

// Why a file that starts with `header` (its first bytes, fewer if the file
// is shorter) is no library that a process of `self` can load, or nullopt
// when its header fits and the loader itself must decide.
std::optional<std::string> foreign_library(std::string_view header, LibraryTarget self);
