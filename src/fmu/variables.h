// What the variable table fixes beyond Get and Set: the start values of a new
// or reset instance, and the parameter values an instance can have.
#pragma once

#include "model.h"

namespace cycle_rms::fmu {

// The model state of a new instance: the start values, in the instantiated mode.
ModelState start_state();
bool valid_line_frequency(double f);
bool valid_method(int64_t m);

} // namespace cycle_rms::fmu
