// A test block that declares one input and one output, as the shipped
// blocks declare theirs (src/block_arrays.h), and misbehaves as its input
// says: 1 reads inputs[1] and 2 writes outputs[1] (past the arrays it
// declared), 3 writes through a null pointer, 4 aborts, 5 divides an
// integer by zero, 6 executes an illegal instruction, 8 writes outputs[1]
// on the third call since the library was loaded, 9 recurses until the
// stack overflows. Any other input is copied to out0.
#include "cycle_rms.h"

#include "block_arrays.h"

#include <cstdlib>

namespace {
volatile int zero = 0;
int calls = 0;
double *volatile nowhere = nullptr;
volatile double depth_limit = 1e300; // never reached: the stack ends first

// A frame of 4 KiB per level, used after the call, so that no compiler
// turns the recursion into a loop.
double recurse(double depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth > depth_limit) return depth;
    return recurse(depth + 1.0) + frame[0];
}
} // namespace

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double, double, double *inputs, double *outputs)
{
    const double in = inputs[0];
    outputs[0] = in;
    if (in == 1.0) outputs[0] = inputs[1];
    if (in == 2.0) outputs[1] = in;
    if (in == 3.0) *nowhere = in;
    if (in == 4.0) std::abort();
    if (in == 5.0) outputs[0] = static_cast<int>(in) / zero;
#if defined(__aarch64__)
    if (in == 6.0) asm volatile("udf #0"); // __builtin_trap is brk there: a breakpoint, not SIGILL
#else
    if (in == 6.0) __builtin_trap();
#endif
    if (in == 9.0) outputs[0] = recurse(0.0);
    if (in == 8.0 && ++calls == 3) outputs[1] = in;
}
