// The FMU's platform layer. On Windows the library has no C runtime: the
// loader enters at cycle_rms_fmu_entry, which does nothing, and memory comes
// from the process heap (KERNEL32). On Linux it comes from the C library.
#include "platform.h"

#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI cycle_rms_fmu_entry(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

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
