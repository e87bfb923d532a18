// What a file given as a block library is, read from its first bytes before
// any loader sees it: a file this process can load, or one line that says
// why not (not a library at all, a DLL or .so of the other word size or
// processor, a Windows DLL on Linux or a Linux library on Windows) and which
// simhost takes it instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The kind of library a process loads.
struct LibraryTarget {
    bool windows = false; // DLLs (PE files); otherwise ELF shared objects
    int bits = 64;        // 32 or 64 (x86 or x86-64)
    bool arm = false;     // 64-bit ARM (AArch64) instead of x86
};

// How many leading bytes of the file foreign_library() needs at most.
inline constexpr std::size_t library_header_size = 4096;

// Why a file that starts with `header` (its first bytes, fewer if the file
// is shorter) is no library that a process of `self` can load, or nullopt
// when its header fits and the loader itself must decide.
std::optional<std::string> foreign_library(std::string_view header, LibraryTarget self);

// The arrays a block library declares (src/block_arrays.h): the text of its
// ELF note (owner "cycle_rms", type 1, in a PT_NOTE segment) or of the value
// "BlockArrays" in its version resource's StringFileInfo. `file` is the
// whole file; nullopt when it declares nothing (or is no ELF or PE file).
std::optional<std::string> declared_arrays(std::string_view file);

// The counts in a declaration's text "inputs N, outputs M" (N and M whole
// numbers from 1 to max_array), or a power block's "inputs N, outputs M,
// pairs K"; nullopt when it says anything else.
struct ArrayCounts {
    std::size_t inputs = 0, outputs = 0;
    std::size_t pairs = 0; // a power block's; 0 for any other block
};
inline constexpr std::size_t max_array = 100000;
std::optional<ArrayCounts> array_counts(std::string_view text);
