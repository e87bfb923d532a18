// The model behind both FMI versions: one instance of any block, one or
// more channels (as the build's model description says; the RMS of each,
// or the power of each pair of channels), with the kind of
// window, the method, the refresh and what shows first as parameters; its
// modes, its variables and its FMU states. fmi3.cpp and fmi2.cpp translate the standard's calls into
// these; each function takes the name of the FMI function it serves, for the
// messages it sends to the importer's logger.
//
// Every call checks what it is given before it changes anything: a bad call
// logs one message, returns Status::error and leaves the instance as it was.
//
// The parts, in the order a call meets them: message.h (the logger's lines,
// on the byte helpers of bytes.h), modes.h (which calls each mode allows),
// variables.cpp (the variable table, Get and Set), block_choice.cpp (the
// block the parameters make when initialization ends, from the block table),
// life_cycle.cpp (instantiation to termination, and the step into the
// window), fmu_state.cpp (FMU states and their serialized form, with the
// pieces of each window in state_layout.cpp) and memory.cpp (the memory of
// instances and states).
#pragma once

#include "block_choice.h"
#include "model_description.h"

#include <stddef.h>
#include <stdint.h>
#include <type_traits>

namespace cycle_rms::fmu {

// The numbers are FMI's (3.0 and 2.0 alike) for OK and Error: the interfaces
// pass a status on as it is.
enum class Status { ok = 0, error = 3 };

enum class Mode : uint32_t { instantiated = 1, initialization, step, terminated };

constexpr int channels = description::channels;

// Everything an FMU state holds (Get/Set/Serialize FMU state copy it whole).
struct ModelState {
    // The parameters, and the start of each output that has one (what
    // shows first: each rms; each pair's P, description::output_of_start).
    double line_frequency;
    double f_min, f_max;
    int64_t method, window, refresh, first_output;
    int64_t track_filter; // tracked windows through the sync filter: 1, or 0 (a Boolean; any other value is 1)
    double rms_start[channels];
    double u[description::inputs]; // the inputs as last set (power: u_0, i_0, u_1, ...)
    double frequency;
    double rms[description::outputs]; // the outputs: the block's outputs of the last step
    double time;          // the end of the last step
    uint32_t mode;
    uint32_t block; // a Block
    // Made from the parameters when initialization ends: the window (or
    // sub-window) of fixed windows, the tracked windows' longest and
    // shortest, and for fixed windows the boundary from which channel 0's
    // run shows a whole window (for window_frequency).
    double period, longest, shortest;
    double shows_from;
    BlockWindows windows;
};
static_assert(std::is_trivially_copyable_v<ModelState>);

// The importer's logger, whatever its version's type, and how to call it:
// the Reporter sends one message to it as an error.
using LogCallback = void (*)();
enum class Severity { warning, error };
using Reporter = void (*)(LogCallback callback, void *environment, const char *instance_name, Severity severity,
                          const char *message);

struct Instance {
    ModelState state;
    Reporter report;
    LogCallback callback;
    void *environment;
    bool has_time; // the description has the independent variable `time` (FMI 3)
    bool logging;  // messages go to the logger (FMI 3: loggingOn; FMI 2: always)
    char name[64]; // the instance name, for the logger (cut at 63 bytes)
};

// Variable kinds as the FMI functions access them.
enum class Kind { float64, enumeration, integer, boolean };

// Instantiation: checks the token, allocates and sets the start values.
// Logs through `report` and returns nullptr when it fails.
Instance *instantiate(const char *fn, const char *name, const char *token, bool has_time, Reporter report,
                      LogCallback callback, void *environment, bool logging);
// A failed instantiation that the version's code detects: logs and returns nullptr.
Instance *refuse_instance(const char *fn, const char *message, Reporter report, LogCallback callback,
                          void *environment, bool logging);
void free_instance(Instance *instance);

// Logs "<fn>: <message>" to the instance's logger (no-op without an instance).
Status fail(const Instance *instance, const char *fn, const char *message);
// A function the FMU has no use for (model exchange, events, clocks, ...).
Status not_supported(const Instance *instance, const char *fn);

Status enter_initialization(Instance &in, const char *fn, double start_time);
Status exit_initialization(Instance &in, const char *fn);
Status terminate(Instance &in, const char *fn);
Status reset(Instance &in, const char *fn);
// Accepts the categories the FMU logs in (it always logs what it has to say).
Status set_debug_logging(Instance &in, const char *fn, size_t n, const char *const *categories);
// In the instantiated mode only (FMI 2's SetupExperiment, which adds nothing).
Status before_initialization(Instance &in, const char *fn);

// One call of the block at time t with step h and the input as set. A step
// that does not continue the last one (nor the start time, for the first)
// is taken all the same, with a warning. After a step that is taken it
// writes FMI 3's outputs of DoStep, when they are given (all four or none):
// no event, no termination, no early return, and where the step ended.
Status do_step(Instance &in, const char *fn, double t, double h, bool *event_handling_needed = nullptr,
               bool *terminate_simulation = nullptr, bool *early_return = nullptr,
               double *last_successful_time = nullptr);

// Get/Set of `n_refs` variables of one kind. Set checks every value before
// it stores any.
Status get_float64(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, double *values,
                   size_t n_values);
Status set_float64(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, const double *values,
                   size_t n_values);
Status check_access(Instance &in, const char *fn, Kind kind, bool set, const uint32_t *refs, size_t n_refs,
                    const void *values, size_t n_values);
int64_t read_enumeration(const Instance &in, uint32_t ref);
Status check_enumeration(Instance &in, const char *fn, uint32_t ref, int64_t value);
void write_enumeration(Instance &in, uint32_t ref, int64_t value);

// Get/Set of the enumerations and of refresh through any integer type (FMI 3
// Int64, FMI 2 Integer).
template <class Int>
Status get_enumeration(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, Int *values,
                       size_t n_values)
{
    if (check_access(in, fn, Kind::enumeration, false, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    for (size_t i = 0; i < n_refs; ++i) values[i] = static_cast<Int>(read_enumeration(in, refs[i]));
    return Status::ok;
}

template <class Int>
Status set_enumeration(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, const Int *values,
                       size_t n_values)
{
    if (check_access(in, fn, Kind::enumeration, true, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    for (size_t i = 0; i < n_refs; ++i)
        if (check_enumeration(in, fn, refs[i], values[i]) != Status::ok) return Status::error;
    for (size_t i = 0; i < n_refs; ++i) write_enumeration(in, refs[i], values[i]);
    return Status::ok;
}

// Get/Set of the Boolean parameter track_filter through FMI 3's bool and FMI
// 2's int (true: not 0).
Status check_boolean(Instance &in, const char *fn, uint32_t ref, bool value);
template <class Bool>
Status get_boolean(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, Bool *values, size_t n_values)
{
    if (check_access(in, fn, Kind::boolean, false, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    for (size_t i = 0; i < n_refs; ++i) values[i] = static_cast<Bool>(in.state.track_filter != 0);
    return Status::ok;
}
template <class Bool>
Status set_boolean(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, const Bool *values,
                   size_t n_values)
{
    if (check_access(in, fn, Kind::boolean, true, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    for (size_t i = 0; i < n_refs; ++i)
        if (check_boolean(in, fn, refs[i], values[i] != 0) != Status::ok) return Status::error;
    for (size_t i = 0; i < n_refs; ++i) in.state.track_filter = values[i] != 0 ? 1 : 0;
    return Status::ok;
}

// Get/Set of a type the model has no variables of: fine for none, an error
// naming the first reference otherwise.
Status no_variables_of_type(Instance &in, const char *fn, const char *type, const uint32_t *refs,
                            size_t n_refs);

// FMU states: copies of ModelState, and their serialized form (a version, the
// state and a check).
Status get_state(Instance &in, const char *fn, void **state);
Status set_state(Instance &in, const char *fn, const void *state);
Status free_state(Instance &in, const char *fn, void **state);
Status serialized_size(Instance &in, const char *fn, const void *state, size_t *size);
Status serialize(Instance &in, const char *fn, const void *state, unsigned char *bytes, size_t size);
Status deserialize(Instance &in, const char *fn, const unsigned char *bytes, size_t size, void **state);

} // namespace cycle_rms::fmu
