// A test block that interrupts its host: a call whose input is a signal
// number (SIGINT, SIGTERM, ...) raises that signal, as a user's Ctrl-C or
// a kill would arrive in the middle of a run (1 to 64, the real-time
// signals included).
#include "cycle_rms.h"

#include <csignal>

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double, double, double *inputs, double *outputs)
{
    outputs[0] = 0.0;
    if (inputs[0] >= 1.0 && inputs[0] <= 64.0) std::raise(static_cast<int>(inputs[0]));
}
