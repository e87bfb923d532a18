// Copying, clearing and comparing bytes without the C library (the Windows
// FMU has none): plain loops, which the build keeps from becoming calls
// (src/fmu/CMakeLists.txt).
#pragma once

#include <stddef.h>

namespace cycle_rms::fmu {

inline void copy_bytes(void *to, const void *from, size_t n)
{
    auto *t = static_cast<unsigned char *>(to);
    const auto *f = static_cast<const unsigned char *>(from);
    for (size_t i = 0; i < n; ++i) t[i] = f[i];
}

inline void zero_bytes(void *to, size_t n)
{
    auto *t = static_cast<unsigned char *>(to);
    for (size_t i = 0; i < n; ++i) t[i] = 0;
}

// Whether two texts (ended by 0) are the same.
inline bool same_text(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

} // namespace cycle_rms::fmu
