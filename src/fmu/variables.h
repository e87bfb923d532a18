// What the variable table fixes beyond Get and Set: the start values of a new
// or reset instance and the parameter values an instance can have (which
// combinations of them make a block: block_choice.h).
#pragma once

#include "message.h"
#include "model.h"

namespace cycle_rms::fmu {

// Puts the model state of a new instance into `s`: the start values, in the
// instantiated mode. (In place: the state is large, no copy of it goes on the stack.)
void start_state(ModelState &s);
bool valid_line_frequency(double f);
bool valid_method(int64_t m);
bool valid_window(int64_t w);
bool valid_refresh(int64_t m);
bool valid_f_range_limit(double f); // f_min and f_max, each on its own
bool valid_first_output(int64_t f);
bool valid_output_start(double v); // an rms: finite, not negative; P: finite

} // namespace cycle_rms::fmu
