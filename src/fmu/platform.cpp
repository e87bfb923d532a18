// The FMU's platform layer: memory. On Windows the library has no C runtime
// (it starts at the blocks' entry point, src/dll_entry.cpp) and takes memory
// from the process heap (KERNEL32); on Linux from the C library.
#include "platform.h"

#ifdef _WIN32
#include <windows.h>

namespace cycle_rms::fmu {

void *allocate(size_t size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void release(void *memory)
{
    if (memory) HeapFree(GetProcessHeap(), 0, memory);
}

} // namespace cycle_rms::fmu

#else
#include <stdlib.h>

namespace cycle_rms::fmu {

void *allocate(size_t size) { return calloc(1, size); }

void release(void *memory) { free(memory); }

} // namespace cycle_rms::fmu

#endif
