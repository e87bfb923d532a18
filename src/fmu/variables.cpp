// The variable table, as the model descriptions list them, and every Get and
// Set: the references, kinds, causalities and modes checked before a value moves.
#include "variables.h"

#include "message.h"
#include "modes.h"

namespace cycle_rms::fmu {

namespace d = description;

namespace {

enum class Causality { independent, input, output, parameter };

struct Variable {
    uint32_t ref;
    const char *name;
    Kind kind;
    Causality causality;
};

// The variables that every model has (but those listed() leaves out), then
// each model's inputs and outputs.
constexpr Variable common_variables[] = {
    {d::vr_time, "time", Kind::float64, Causality::independent},
    {d::vr_frequency, "frequency", Kind::float64, Causality::input},
    {d::vr_window_frequency, "window_frequency", Kind::float64, Causality::output},
    {d::vr_line_frequency, "line_frequency", Kind::float64, Causality::parameter},
    {d::vr_method, "method", Kind::enumeration, Causality::parameter},
    {d::vr_window, "window", Kind::enumeration, Causality::parameter},
    {d::vr_refresh, "refresh", Kind::integer, Causality::parameter},
    {d::vr_f_min, "f_min", Kind::float64, Causality::parameter},
    {d::vr_f_max, "f_max", Kind::float64, Causality::parameter},
    {d::vr_first_output, "first_output", Kind::enumeration, Causality::parameter},
    {d::vr_track_filter, "track_filter", Kind::boolean, Causality::parameter},
};

// A variable found by its reference, and for an output with a start of its
// own (an rms, a pair's P) that start's index in rms_start.
struct Found {
    Variable v;
    int start; // -1 for the others
};

// Whether a variable every model lists is this model's: time is FMI 3's,
// the method the RMS models' (power is measured by the precise method alone).
bool listed(const Instance &in, const Variable &v)
{
    if (v.ref == d::vr_time) return in.has_time;
    if (v.ref == d::vr_method) return !d::power;
    return true;
}

bool find(const Instance &in, uint32_t ref, Found &found)
{
    for (int i = 0; i < d::inputs; ++i)
        if (ref == d::vr_input_of[i]) {
            found = {{ref, d::input_names[i], Kind::float64, Causality::input}, -1};
            return true;
        }
    for (int o = 0; o < d::outputs; ++o)
        if (ref == d::vr_output_of[o]) {
            found = {{ref, d::output_names[o], Kind::float64, Causality::output}, -1};
            for (int c = 0; c < channels; ++c)
                if (d::output_of_start[c] == o) found.start = c;
            return true;
        }
    for (const Variable &v : common_variables)
        if (v.ref == ref && listed(in, v)) {
            found = {v, -1};
            return true;
        }
    return false;
}

// The names of the kinds, as the FMI version calls them.
const char *kind_name(const Instance &in, Kind kind)
{
    switch (kind) {
    case Kind::float64: return "a Float64";
    case Kind::enumeration: return "an Enumeration";
    case Kind::integer: return in.has_time ? "an Int64" : "an Integer";
    case Kind::boolean: return "a Boolean";
    }
    return "an unknown";
}

// The modes in which variables can be read, and set. (An output's start,
// rms, is set before initialization ends: from then on the block computes it.)
constexpr unsigned readable = bit(Mode::initialization) | bit(Mode::step) | bit(Mode::terminated);
constexpr unsigned writable = bit(Mode::instantiated) | bit(Mode::initialization) | bit(Mode::step);

Message &put(Message &m, int64_t value)
{
    if (value < 0) m << "-";
    return m << static_cast<unsigned long long>(value < 0 ? 0 - static_cast<uint64_t>(value)
                                                          : static_cast<uint64_t>(value));
}

} // namespace

void start_state(ModelState &s)
{
    zero_bytes(&s, sizeof s);
    s.line_frequency = d::line_frequency_start;
    s.f_min = d::f_min_start;
    s.f_max = d::f_max_start;
    s.method = d::method_start;
    s.window = d::window_start;
    s.refresh = 1;
    s.first_output = d::first_start;
    s.track_filter = 1;
    s.frequency = d::frequency_start;
    s.mode = static_cast<uint32_t>(Mode::instantiated);
    s.block = static_cast<uint32_t>(Block::none);
}

bool valid_line_frequency(double f) { return f >= d::line_frequency_min && f <= d::line_frequency_max; }
bool valid_method(int64_t m) { return m == d::method_sampled || m == d::method_precise; }
bool valid_window(int64_t w) { return w == d::window_fixed || w == d::window_input || w == d::window_tracked; }
bool valid_refresh(int64_t m) { return m >= 1 && m <= d::refresh_max; }
bool valid_f_range_limit(double f) { return f >= d::f_limit_min && f <= d::f_limit_max; }
bool valid_first_output(int64_t f) { return f == d::first_start || f == d::first_running; }
bool valid_output_start(double v) { return (d::power || v >= 0.0) && v - v == 0.0; }

Status check_access(Instance &in, const char *fn, Kind kind, bool set, const uint32_t *refs, size_t n_refs,
                    const void *values, size_t n_values)
{
    if (require_mode(in, fn, set ? writable : readable) != Status::ok) return Status::error;
    if (n_refs == 0) return Status::ok;
    if (!refs) return report(&in, fn, Message() << "valueReferences is a null pointer");
    if (!values) return report(&in, fn, Message() << "values is a null pointer");
    if (n_values != n_refs)
        return report(&in, fn,
                      Message() << static_cast<unsigned long long>(n_values) << " values for "
                                << static_cast<unsigned long long>(n_refs)
                                << " value references (every variable is a scalar)");
    for (size_t i = 0; i < n_refs; ++i) {
        Found f{};
        if (!find(in, refs[i], f)) return report(&in, fn, Message() << "unknown value reference " << refs[i]);
        // Float64 (Real) access for Float64 variables; Boolean for Booleans;
        // the integer types for enumerations and integers.
        const auto access = [](Kind k) { return k == Kind::integer ? Kind::enumeration : k; };
        if (access(f.v.kind) != access(kind))
            return report(&in, fn,
                          Message() << "value reference " << refs[i] << " (" << f.v.name << ") is "
                                    << kind_name(in, f.v.kind) << " variable, not "
                                    << (kind == Kind::float64   ? kind_name(in, Kind::float64)
                                        : kind == Kind::boolean ? kind_name(in, Kind::boolean)
                                                                : "an Enumeration or an integer"));
        if (!set) continue;
        if (f.v.causality == Causality::independent)
            return report(&in, fn, Message() << f.v.name << " is the independent variable: it cannot be set");
        if (f.v.causality == Causality::output && f.start < 0)
            return report(&in, fn,
                          Message() << f.v.name << " is an output"
                                    << (d::power ? " computed from the windows (only P has a start value)" : "")
                                    << ": it cannot be set");
    }
    return Status::ok;
}

namespace {

// After initialization a fixed parameter can only be "set" to the value it
// has (tools that apply start values again, e.g. after restoring an FMU
// state, do that); any other value is an error.
bool fixed_now(const Instance &in)
{
    return !(bit(static_cast<Mode>(in.state.mode)) & (bit(Mode::instantiated) | bit(Mode::initialization)));
}

Status fixed_parameter(const Instance &in, const char *fn, const char *name)
{
    return report(&in, fn, Message() << name << " is a fixed parameter: it cannot be set after initialization");
}

// The state's field of a Float64 variable other than time and
// window_frequency (which are computed), for Get and Set.
double *float64_field(ModelState &s, uint32_t ref)
{
    for (int i = 0; i < d::inputs; ++i)
        if (ref == d::vr_input_of[i]) return &s.u[i];
    for (int o = 0; o < d::outputs; ++o)
        if (ref == d::vr_output_of[o]) return &s.rms[o];
    switch (ref) {
    case d::vr_frequency: return &s.frequency;
    case d::vr_line_frequency: return &s.line_frequency;
    case d::vr_f_min: return &s.f_min;
    case d::vr_f_max: return &s.f_max;
    }
    return nullptr;
}

// Whether a Float64 parameter or output start may take `value`, with a
// message when not.
Status check_float64(Instance &in, const char *fn, uint32_t ref, double value)
{
    Found f{};
    find(in, ref, f);
    if (f.v.causality == Causality::parameter && fixed_now(in) && !(value == *float64_field(in.state, ref)))
        return fixed_parameter(in, fn, f.v.name);
    // An output's start, after initialization: as a fixed parameter, only
    // to the start it has (which changes nothing).
    if (f.v.causality == Causality::output && fixed_now(in) && !(value == in.state.rms_start[f.start]))
        return report(&in, fn,
                      Message() << f.v.name << " is an output: it cannot be set after initialization (its start "
                                << "value, set before, is what shows until the first window closes)");
    if (ref == d::vr_line_frequency && !valid_line_frequency(value))
        return report(&in, fn,
                      Message() << "line_frequency " << value << " Hz is out of range: it must be from "
                                << d::line_frequency_min << " to " << d::line_frequency_max << " Hz");
    if ((ref == d::vr_f_min || ref == d::vr_f_max) && !valid_f_range_limit(value))
        return report(&in, fn,
                      Message() << f.v.name << " " << value << " Hz is out of range: it must be from "
                                << d::f_limit_min << " to " << d::f_limit_max << " Hz");
    if (f.v.causality == Causality::output && !valid_output_start(value))
        return report(&in, fn,
                      Message() << f.v.name << " " << value << " cannot be its start value: "
                                << (d::power ? "a power is finite" : "an RMS is finite and not negative"));
    return Status::ok;
}

// Whether a Get or Set is of one value, with everything in place and in a
// mode that allows it: the call a master makes at every step. Such a call
// of u or rms passes every check below, and is taken at once; any other
// goes through them all.
bool one_value(const Instance &in, unsigned modes, const uint32_t *refs, size_t n_refs, const void *values,
               size_t n_values)
{
    return n_refs == 1 && n_values == 1 && refs && values && (modes & (1u << in.state.mode));
}

// The totals of several pairs before the first step: those of the pairs'
// starts, as a power block sums its pairs' outputs (S, N and PF stay 0).
void show_starts(ModelState &s)
{
    if constexpr (d::power && channels > 1) {
        double P = 0.0;
        for (int c = 0; c < channels; ++c) P = P + s.rms_start[c];
        s.rms[6 * channels] = P;
    }
}

[[gnu::cold, gnu::noinline]] Status get_float64_checked(Instance &in, const char *fn, const uint32_t *refs,
                                                        size_t n_refs, double *values, size_t n_values)
{
    if (check_access(in, fn, Kind::float64, false, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    ModelState &s = in.state;
    for (size_t i = 0; i < n_refs; ++i) {
        const uint32_t r = refs[i];
        values[i] = r == d::vr_time ? s.time : r == d::vr_window_frequency ? window_frequency(s) : *float64_field(s, r);
    }
    return Status::ok;
}

[[gnu::cold, gnu::noinline]] Status set_float64_checked(Instance &in, const char *fn, const uint32_t *refs,
                                                        size_t n_refs, const double *values, size_t n_values)
{
    if (check_access(in, fn, Kind::float64, true, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    for (size_t i = 0; i < n_refs; ++i)
        if (check_float64(in, fn, refs[i], values[i]) != Status::ok) return Status::error;
    for (size_t i = 0; i < n_refs; ++i) {
        // An output's start: what it shows until the first window closes
        // (after initialization it is its start already: nothing to store).
        bool output = false;
        for (int c = 0; c < channels; ++c)
            if (refs[i] == d::vr_output_of[d::output_of_start[c]]) {
                output = true;
                if (!fixed_now(in)) in.state.rms_start[c] = in.state.rms[d::output_of_start[c]] = values[i];
            }
        if (!output) *float64_field(in.state, refs[i]) = values[i];
    }
    if (!fixed_now(in)) show_starts(in.state);
    return Status::ok;
}

} // namespace

Status get_float64(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, double *values,
                   size_t n_values)
{
    if (one_value(in, readable, refs, n_refs, values, n_values)) {
        if (refs[0] == d::vr_output_of[0]) {
            values[0] = in.state.rms[0];
            return Status::ok;
        }
        if (refs[0] == d::vr_input_of[0]) {
            values[0] = in.state.u[0];
            return Status::ok;
        }
    }
    return get_float64_checked(in, fn, refs, n_refs, values, n_values);
}

Status set_float64(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, const double *values,
                   size_t n_values)
{
    if (one_value(in, writable, refs, n_refs, values, n_values) && refs[0] == d::vr_input_of[0]) {
        in.state.u[0] = values[0];
        return Status::ok;
    }
    return set_float64_checked(in, fn, refs, n_refs, values, n_values);
}

namespace {

int64_t *integer_field(ModelState &s, uint32_t ref)
{
    switch (ref) {
    case d::vr_method: return &s.method;
    case d::vr_window: return &s.window;
    case d::vr_refresh: return &s.refresh;
    default: return &s.first_output;
    }
}

} // namespace

int64_t read_enumeration(const Instance &in, uint32_t ref)
{
    return *integer_field(const_cast<ModelState &>(in.state), ref);
}

Status check_enumeration(Instance &in, const char *fn, uint32_t ref, int64_t value)
{
    Found f{};
    find(in, ref, f);
    if (fixed_now(in) && value != read_enumeration(in, ref)) return fixed_parameter(in, fn, f.v.name);
    Message m;
    m << f.v.name << " ";
    put(m, value);
    switch (ref) {
    case d::vr_method:
        if (valid_method(value)) return Status::ok;
        m << " is not a Method: sampled = ";
        put(m, d::method_sampled) << ", precise = ";
        put(m, d::method_precise);
        break;
    case d::vr_window:
        if (valid_window(value)) return Status::ok;
        m << " is not a Window: fixed = ";
        put(m, d::window_fixed) << ", input = ";
        put(m, d::window_input) << ", tracked = ";
        put(m, d::window_tracked);
        break;
    case d::vr_refresh:
        if (valid_refresh(value)) return Status::ok;
        m << " is out of range: it must be from 1 to ";
        put(m, d::refresh_max) << " refreshes a window";
        break;
    default:
        if (valid_first_output(value)) return Status::ok;
        m << " is not a FirstOutput: start = ";
        put(m, d::first_start) << ", running = ";
        put(m, d::first_running);
        break;
    }
    return report(&in, fn, m);
}

void write_enumeration(Instance &in, uint32_t ref, int64_t value) { *integer_field(in.state, ref) = value; }

Status check_boolean(Instance &in, const char *fn, uint32_t ref, bool value)
{
    Found f{};
    find(in, ref, f);
    if (fixed_now(in) && value != (in.state.track_filter != 0)) return fixed_parameter(in, fn, f.v.name);
    return Status::ok;
}

Status no_variables_of_type(Instance &in, const char *fn, const char *type, const uint32_t *refs, size_t n_refs)
{
    if (n_refs == 0) return Status::ok;
    if (!refs) return report(&in, fn, Message() << "valueReferences is a null pointer");
    Found f{};
    if (!find(in, refs[0], f)) return report(&in, fn, Message() << "unknown value reference " << refs[0]);
    return report(&in, fn,
                  Message() << "value reference " << refs[0] << " (" << f.v.name << ") is "
                            << kind_name(in, f.v.kind) << " variable, not " << type);
}

} // namespace cycle_rms::fmu
