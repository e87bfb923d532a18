// A library whose simuser multiplies and adds with one rounding, as the
// fused instruction does: scripts/inspect-library --check must refuse it,
// so that a build that let contraction back in cannot pass unseen.
#include "cycle_rms.h"

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double, double, double *inputs, double *outputs)
{
    outputs[0] = __builtin_fma(inputs[0], inputs[0], outputs[0]);
}
