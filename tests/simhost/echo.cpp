// A test block that shows what the host passed: out0 = time, out1 = step,
// out2 = its own previous out2 + 1 (so it counts calls unless the host
// clears the output array), out3 = in0, read after out0 was written (so
// with one array for inputs and outputs it is the time). Needs 4 outputs.
#include "cycle_rms.h"

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double time, double time_step, double *inputs, double *outputs)
{
    outputs[0] = time;
    outputs[1] = time_step;
    outputs[2] = outputs[2] + 1.0;
    outputs[3] = inputs[0];
}
