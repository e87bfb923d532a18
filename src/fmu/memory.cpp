// The FMU's platform layer: memory. The shipped Windows library has no C
// runtime (it starts at the blocks' entry point, src/dll_entry.cpp; its build
// defines CYCLE_RMS_NO_C_RUNTIME) and takes memory from the process heap
// (KERNEL32); every other build, a binary built from the FMU's sources on any
// platform included, from the C library.
#include "memory.h"

#if defined(_WIN32) && defined(CYCLE_RMS_NO_C_RUNTIME)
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
