// Private to the platform layer: what crash_report.cpp (the table of guard
// pages, GuardedArray, the crash line) and the operating system's file,
// platform_windows.cpp or platform_posix.cpp (the pages themselves, and the
// handlers that end the process with the line), share. The rest of host/
// uses platform.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The four page primitives, in the operating system's file.
std::size_t page_size();
void *map_pages(std::size_t bytes);          // read-write, zeroed; nullptr on failure
bool protect_last_page(void *mapping, std::size_t bytes);
void unmap_pages(void *mapping, std::size_t bytes);

// The guard page of a GuardedArray that exists, for the crash handlers.
struct Guard {
    std::uintptr_t begin = 0, end = 0; // 0, 0: a free slot
    std::size_t size = 0;
    const char *what = "";
};

// The guard page that holds `address`, or nullptr.
const Guard *guard_at(std::uintptr_t address);

// A line built without allocating or locking, as a crash handler may.
struct CrashLine {
    char text[256];
    std::size_t length = 0;
    CrashLine &add(const char *s)
    {
        for (; *s && length + 1 < sizeof text; ++s) text[length++] = *s;
        return *this;
    }
    // " on call 3", " on call 3 of run 2", or nothing when no call is known.
    CrashLine &add_call();
    CrashLine &add_number(std::uintmax_t n, unsigned base = 10)
    {
        char digits[32];
        std::size_t k = 0;
        do digits[k++] = "0123456789abcdef"[n % base];
        while ((n /= base) != 0 && k < sizeof digits);
        if (base == 16) add("0x");
        while (k > 0 && length + 1 < sizeof text) text[length++] = digits[--k];
        return *this;
    }
};

// "the block read past its 3 input(s)"; access: 0 a read, 1 a write,
// -1 not known.
void describe_guard_fault(CrashLine &line, const Guard &g, int access);

// "simhost: the block crashed: " or "simhost crashed: ", then `what`.
void describe_crash(CrashLine &line, const char *what);

} // namespace platform
