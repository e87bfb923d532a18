// What the FMU needs from the operating system: zero-filled memory for its
// instances and states, and nothing else (memory.cpp, the one place that
// knows the platform).
#pragma once

#include <stddef.h>

namespace cycle_rms::fmu {

// Zero-filled memory of `size` bytes, or nullptr.
void *allocate(size_t size);
// Frees what allocate() returned; nullptr is ignored.
void release(void *memory);

} // namespace cycle_rms::fmu
