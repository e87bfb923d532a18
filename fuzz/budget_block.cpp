// The block the simhost fuzz target hands to simhost: it passes its input
// through and stops a run that has made too many calls, so that a command
// line asking for a long run (--repeat, a long --signal) costs the fuzzer no
// more than a short one. It stops the run by throwing; simhost reports that
// as any other failure of a run, in one line.
#include "cycle_rms.h"

#include <stdexcept>

namespace {
unsigned long calls; // per load: simhost loads the block anew for every run
constexpr unsigned long budget = 5000;
} // namespace

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double, double, double *inputs, double *outputs)
{
    if (++calls > budget) throw std::length_error("fuzz call budget spent");
    outputs[0] = inputs[0];
}
