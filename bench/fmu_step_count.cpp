// Drives one instance of the FMI 3.0 FMU's binary as a co-simulation master
// does, STEPS times (default one million): Set u, DoStep, Get rms, with a
// 60 Hz sine at step 1e-5 and times k * step. The program callgrind runs to
// count the instructions per step inside those three functions
// (scripts/bench collects inside them only).
//
//   fmu_step_count LIBRARY sampled|precise [STEPS]
#include "cycle_rms.h"
#include "fmi3_api.h"
#include "model_description.h"
#include "native_library.h"
#include "sine_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace d = cycle_rms::fmu::description;

namespace {
void log_message(fmi3InstanceEnvironment, fmi3Status, fmi3String category, fmi3String message)
{
    std::fprintf(stderr, "fmu_step_count: the FMU logged %s: %s\n", category, message);
}
} // namespace

int main(int argc, char **argv)
{
    if ((argc != 3 && argc != 4) || (std::strcmp(argv[2], "sampled") && std::strcmp(argv[2], "precise"))) {
        std::fprintf(stderr, "usage: %s LIBRARY sampled|precise [STEPS]\n", argv[0]);
        return 2;
    }
    const long long steps = argc == 4 ? std::atoll(argv[3]) : 1'000'000;
    try {
        NativeLibrary library(argv[1]);
        // Every function of the version, resolved as a master does.
#define CYCLE_RMS_RESOLVE(name, result, parameters) \
    [[maybe_unused]] const auto name = library.require<result(CYCLE_RMS_CALL *) parameters>(#name);
        CYCLE_RMS_FMI3_FUNCTIONS(CYCLE_RMS_RESOLVE)
#undef CYCLE_RMS_RESOLVE
        fmi3Instance in = fmi3InstantiateCoSimulation("bench", d::instantiation_token, nullptr, false, true, false,
                                                      false, nullptr, 0, nullptr, log_message, nullptr);
        if (!in) return 1;
        const fmi3ValueReference vr_u = d::vr_input_of[0], vr_rms = d::vr_output_of[0], vr_method = d::vr_method;
        const fmi3Int64 method = std::strcmp(argv[2], "precise") ? d::method_sampled : d::method_precise;
        if (fmi3SetInt64(in, &vr_method, 1, &method, 1) != fmi3OK ||
            fmi3EnterInitializationMode(in, false, 0.0, 0.0, false, 0.0) != fmi3OK ||
            fmi3ExitInitializationMode(in) != fmi3OK)
            return 1;
        const auto samples = bench::sine_second();
        double rms = 0.0;
        bool event = false, stop = false, early = false;
        double last = 0.0;
        std::size_t i = 0;
        for (long long k = 0; k < steps; ++k) {
            if (fmi3SetFloat64(in, &vr_u, 1, &samples[i], 1) != fmi3OK ||
                fmi3DoStep(in, static_cast<double>(k) * bench::step, bench::step, true, &event, &stop, &early,
                           &last) != fmi3OK ||
                fmi3GetFloat64(in, &vr_rms, 1, &rms, 1) != fmi3OK)
                return 1;
            i = i + 1 == samples.size() ? 0 : i + 1;
        }
        fmi3Terminate(in);
        fmi3FreeInstance(in);
        std::printf("steps %lld last_rms %.17g\n", steps, rms);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fmu_step_count: %s\n", e.what());
        return 1;
    }
    return 0;
}
