// A test block with two inputs and two outputs: out0 = in0 + in1 and
// out1 = in0 * in1, so each output column shows which inputs reached it.
#include "cycle_rms.h"

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double, double, double *inputs, double *outputs)
{
    const double a = inputs[0], b = inputs[1]; // both read first: the arrays may be one
    outputs[0] = a + b;
    outputs[1] = a * b;
}
