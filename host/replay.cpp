// The replay of calls through a block. See replay.h.
#include "replay.h"

#include <algorithm>

namespace simhost {

void Calls::get(std::size_t k, double &time, double &time_step, double *inputs) const
{
    if (trace) {
        const double *row = trace->row(k);
        time = row[0];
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
        inputs[0] = signal.at(time);
    }
}

void replay(const Calls &calls, simuser_fn simuser, const ReplaySettings &settings, RowWriter &rows)
{
    const std::size_t n_in = calls.input_names.size(), n_out = settings.outputs;
    std::vector<double> inputs(std::max<std::size_t>(n_in, 1)), outputs(n_out);
    std::vector<double> shared(std::max(n_in, n_out));
    std::vector<double> values(n_in);
    for (std::size_t r = 1; r <= settings.repeat; ++r) {
        // Each run starts with zeroed arrays, as a host starting a model does.
        std::fill(outputs.begin(), outputs.end(), 0.0);
        std::fill(shared.begin(), shared.end(), 0.0);
        rows.begin_run(r);
        for (std::size_t k = 0; k < calls.count; ++k) {
            double time = 0.0, time_step = 0.0;
            calls.get(k, time, time_step, values.data());
            const double *result;
            if (settings.shared_array) {
                std::copy(values.begin(), values.end(), shared.begin());
                simuser(time, time_step, shared.data(), shared.data());
                result = shared.data();
            } else {
                std::copy(values.begin(), values.end(), inputs.begin());
                simuser(time, time_step, inputs.data(), outputs.data());
                result = outputs.data();
            }
            rows.call(time, values.data(), result);
        }
        rows.end_run();
    }
}

} // namespace simhost
