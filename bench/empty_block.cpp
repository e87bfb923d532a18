// A block that does nothing, with the same signature and export as the real
// one: loaded and called the same way, it measures what the call itself costs.
#include "cycle_rms.h"

extern "C" CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double, double, double *, double *) {}
