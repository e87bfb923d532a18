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

constexpr Variable variables[] = {
    {d::vr_time, "time", Kind::float64, Causality::independent},
    {d::vr_u, "u", Kind::float64, Causality::input},
    {d::vr_rms, "rms", Kind::float64, Causality::output},
    {d::vr_line_frequency, "line_frequency", Kind::float64, Causality::parameter},
    {d::vr_method, "method", Kind::enumeration, Causality::parameter},
};

const Variable *find(const Instance &in, uint32_t ref)
{
    for (const Variable &v : variables)
        if (v.ref == ref && (ref != d::vr_time || in.has_time)) return &v;
    return nullptr;
}

const char *kind_name(Kind kind) { return kind == Kind::float64 ? "Float64" : "Enumeration"; }

// The modes in which variables can be read, and set.
constexpr unsigned readable = bit(Mode::initialization) | bit(Mode::step) | bit(Mode::terminated);
constexpr unsigned writable = bit(Mode::instantiated) | bit(Mode::initialization) | bit(Mode::step);

} // namespace

ModelState start_state()
{
    ModelState s{};
    s.line_frequency = d::line_frequency_start;
    s.method = d::method_start;
    s.mode = static_cast<uint32_t>(Mode::instantiated);
    return s;
}

bool valid_line_frequency(double f) { return f >= d::line_frequency_min && f <= d::line_frequency_max; }
bool valid_method(int64_t m) { return m == d::method_sampled || m == d::method_precise; }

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
        const Variable *v = find(in, refs[i]);
        if (!v) return report(&in, fn, Message() << "unknown value reference " << refs[i]);
        if (v->kind != kind)
            return report(&in, fn,
                          Message() << "value reference " << refs[i] << " (" << v->name << ") is "
                                    << (v->kind == Kind::float64 ? "a " : "an ") << kind_name(v->kind)
                                    << " variable, not " << (kind == Kind::float64 ? "a " : "an ")
                                    << kind_name(kind));
        if (!set) continue;
        if (v->causality == Causality::independent)
            return report(&in, fn, Message() << v->name << " is the independent variable: it cannot be set");
        if (v->causality == Causality::output)
            return report(&in, fn, Message() << v->name << " is an output: it cannot be set");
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

} // namespace

namespace {

// Whether a Get or Set is of one value, with everything in place and in a
// mode that allows it: the call a master makes at every step. Such a call
// of u or rms passes every check below, and is taken at once; any other
// goes through them all.
bool one_value(const Instance &in, unsigned modes, const uint32_t *refs, size_t n_refs, const void *values,
               size_t n_values)
{
    return n_refs == 1 && n_values == 1 && refs && values && (modes & (1u << in.state.mode));
}

[[gnu::cold, gnu::noinline]] Status get_float64_checked(Instance &in, const char *fn, const uint32_t *refs,
                                                        size_t n_refs, double *values, size_t n_values)
{
    if (check_access(in, fn, Kind::float64, false, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    const ModelState &s = in.state;
    for (size_t i = 0; i < n_refs; ++i) {
        const uint32_t r = refs[i];
        values[i] = r == d::vr_time ? s.time : r == d::vr_u ? s.u : r == d::vr_rms ? s.rms : s.line_frequency;
    }
    return Status::ok;
}

[[gnu::cold, gnu::noinline]] Status set_float64_checked(Instance &in, const char *fn, const uint32_t *refs,
                                                        size_t n_refs, const double *values, size_t n_values)
{
    if (check_access(in, fn, Kind::float64, true, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    for (size_t i = 0; i < n_refs; ++i)
        if (refs[i] == d::vr_line_frequency && fixed_now(in) && !(values[i] == in.state.line_frequency))
            return fixed_parameter(in, fn, "line_frequency");
    for (size_t i = 0; i < n_refs; ++i)
        if (refs[i] == d::vr_line_frequency && !valid_line_frequency(values[i]))
            return report(&in, fn,
                          Message() << "line_frequency " << values[i] << " Hz is out of range: it must be from "
                                    << d::line_frequency_min << " to " << d::line_frequency_max << " Hz");
    for (size_t i = 0; i < n_refs; ++i) {
        if (refs[i] == d::vr_line_frequency) in.state.line_frequency = values[i];
        else in.state.u = values[i];
    }
    return Status::ok;
}

} // namespace

Status get_float64(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, double *values,
                   size_t n_values)
{
    if (one_value(in, readable, refs, n_refs, values, n_values)) {
        if (refs[0] == d::vr_rms) {
            values[0] = in.state.rms;
            return Status::ok;
        }
        if (refs[0] == d::vr_u) {
            values[0] = in.state.u;
            return Status::ok;
        }
    }
    return get_float64_checked(in, fn, refs, n_refs, values, n_values);
}

Status set_float64(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, const double *values,
                   size_t n_values)
{
    if (one_value(in, writable, refs, n_refs, values, n_values) && refs[0] == d::vr_u) {
        in.state.u = values[0];
        return Status::ok;
    }
    return set_float64_checked(in, fn, refs, n_refs, values, n_values);
}

int64_t read_enumeration(const Instance &in, uint32_t) { return in.state.method; }

Status check_enumeration(Instance &in, const char *fn, uint32_t, int64_t value)
{
    if (fixed_now(in) && value != in.state.method) return fixed_parameter(in, fn, "method");
    if (valid_method(value)) return Status::ok;
    Message m;
    m << "method ";
    if (value < 0) m << "-";
    m << static_cast<unsigned long long>(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    m << " is not a Method: sampled = " << static_cast<unsigned long long>(d::method_sampled)
      << ", precise = " << static_cast<unsigned long long>(d::method_precise);
    return report(&in, fn, m);
}

void write_enumeration(Instance &in, uint32_t, int64_t value) { in.state.method = value; }

Status no_variables_of_type(Instance &in, const char *fn, const char *type, const uint32_t *refs, size_t n_refs)
{
    if (n_refs == 0) return Status::ok;
    if (!refs) return report(&in, fn, Message() << "valueReferences is a null pointer");
    const Variable *v = find(in, refs[0]);
    if (!v) return report(&in, fn, Message() << "unknown value reference " << refs[0]);
    return report(&in, fn,
                  Message() << "value reference " << refs[0] << " (" << v->name << ") is "
                            << (v->kind == Kind::float64 ? "a " : "an ") << kind_name(v->kind)
                            << " variable, not " << type);
}

} // namespace cycle_rms::fmu
