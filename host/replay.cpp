// The replay of calls through a block. See replay.h.
#include "replay.h"

#include "platform.h"

#include <algorithm>
#include <optional>

namespace simhost {

// Feeds a block its calls and passes the results on to be written. For call k, replay() has get()
// fill in the time, step and inputs, from a trace row if there is a trace, otherwise from start,
// step and the signals. It then runs simuser and hands the row to the RowWriter, between
// begin_run() and end_run().
void Calls::get(std::size_t k, double &time, double &time_step, double *inputs) const
{
    if (trace) {
        const double *row = trace->row(k);
        time = row[0];
        // Without a step column or a fixed step, the step is the distance back to the previous
        // row. Call 0 borrows the distance to row 1, so the trace then needs two rows: times 0,
        // 0.1, 0.3 give steps 0.1, 0.1, 0.2.
        if (trace->has_step)
            time_step = row[1];
        else if (fixed_step)
            time_step = *fixed_step;
        else if (k > 0)
            time_step = row[0] - trace->row(k - 1)[0];
        else
            time_step = trace->row(1)[0] - row[0];
        const double *in = row + (trace->has_step ? 2 : 1);
        std::copy(in, in + input_names.size(), inputs);
    } else {
        time = start + static_cast<double>(k) * step; // a product: no drift
        time_step = step;
        for (std::size_t i = 0; i < signals.size(); ++i) inputs[i] = signals[i].at(time);
    }
}

void replay(const Calls &calls, simuser_fn simuser, const ReplaySettings &settings, RowWriter &rows)
{
    const std::size_t n_in = calls.input_names.size(), n_out = settings.outputs;
    std::optional<platform::GuardedArray> in_array, out_array, shared_array;
    if (settings.shared_array) {
        shared_array.emplace(std::max(n_in, n_out), "array element(s) (--shared-array)");
    } else {
        in_array.emplace(n_in, "input(s)");
        out_array.emplace(n_out, "output(s)");
    }
    double *const inputs = settings.shared_array ? shared_array->data() : in_array->data();
    double *const outputs = settings.shared_array ? shared_array->data() : out_array->data();
    const std::size_t n_shared = std::max(n_in, n_out);
    // The inputs are kept apart from the block's array because simuser may write to it, and with a
    // shared array its outputs land on the inputs. Rows must show what was passed in.
    std::vector<double> values(n_in);
    for (std::size_t r = 1; r <= settings.repeat; ++r) {
        // Each run starts with zeroed arrays, as a host starting a model does.
        std::fill(outputs, outputs + (settings.shared_array ? n_shared : n_out), 0.0);
        rows.begin_run(r);
        for (std::size_t k = 0; k < calls.count; ++k) {
            double time = 0.0, time_step = 0.0;
            calls.get(k, time, time_step, values.data());
            std::copy(values.begin(), values.end(), inputs);
            platform::set_block_call(r, k + 1);
            simuser(time, time_step, inputs, outputs);
            rows.call(time, values.data(), outputs);
        }
        rows.end_run();
    }
    platform::set_block_call(0, 0);
}

} // namespace simhost
