// A loadable library without a simuser export.
#include "cycle_rms.h"

extern "C" CYCLE_RMS_API int CYCLE_RMS_CALL not_simuser() { return 0; }
