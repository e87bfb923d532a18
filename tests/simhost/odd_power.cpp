// A test block that declares itself a power block of one pair with three
// inputs and six outputs: an odd input with no window frequency written,
// which no power block has (u and i of each pair, and the frequency only
// beside the window frequency). simhost refuses it before any call.
#include "cycle_rms.h"

#include "block_arrays.h"

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double, double, double *, double *outputs)
{
    for (int k = 0; k < 6; ++k) outputs[k] = 0.0;
}
