// Entry point of a block DLL, in place of the C runtime's start-up code.
//
// The loader calls it when the DLL is loaded and unloaded and when a thread
// of the host starts or ends (no thread calls are turned off: that would
// need a KERNEL32 import). It returns TRUE and does nothing else: no
// run-time initialisation, no floating-point control word, no thread
// callbacks. The block's state needs none of it: the loader zero-fills it.
#include <windows.h>

extern "C" BOOL WINAPI cycle_rms_dll_entry(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
