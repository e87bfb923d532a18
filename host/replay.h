// The replay of calls through a block: simuser is called once per call, in
// order, each run starting with zeroed arrays as a host starting a model
// does; every call's time, inputs and outputs go to the RowWriter.
#pragma once

#include "cycle_rms.h"
#include "row_writer.h"
#include "signals.h"
#include "trace_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace simhost {

// The calls of one run, whatever they come from: a trace's rows, or a
// built-in signal.
struct Calls {
    std::size_t count = 0;
    std::vector<std::string> input_names;
    const Trace *trace = nullptr;
    std::optional<double> fixed_step; // --step, for a trace without a step column
    std::vector<Signal> signals; // one per input

    double start = 0.0, step = 0.0;

    // Time and step of call k; its inputs into `inputs`.
    void get(std::size_t k, double &time, double &time_step, double *inputs) const;
};

struct ReplaySettings {
    std::size_t outputs = 1;    // size of the output array (inputs: one per input name)
    std::size_t repeat = 1;     // runs, one after the other, in the same loaded library
    bool shared_array = false;  // one array as both inputs and outputs
};

// The arrays are exactly as large as the block takes, each followed by a
// guard page (platform::GuardedArray).
void replay(const Calls &calls, simuser_fn simuser, const ReplaySettings &settings, RowWriter &rows);

} // namespace simhost
