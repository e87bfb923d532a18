// The life cycle of an instance (instantiate, initialize, terminate, reset,
// free) and the step, which hands the input to the block's window arithmetic.
#include "message.h"
#include "model.h"
#include "modes.h"
#include "platform.h"
#include "variables.h"

#include <bit>

namespace cycle_rms::fmu {

namespace d = description;

namespace {
// Stands in for the instance in messages about instantiating it.
Instance no_instance_yet(Reporter reporter, LogCallback callback, void *environment, bool logging)
{
    Instance probe{};
    probe.report = reporter;
    probe.callback = callback;
    probe.environment = environment;
    probe.logging = logging;
    copy_bytes(probe.name, "cycle_rms", 10);
    return probe;
}
} // namespace

Instance *refuse_instance(const char *fn, const char *message, Reporter reporter, LogCallback callback,
                          void *environment, bool logging)
{
    const Instance probe = no_instance_yet(reporter, callback, environment, logging);
    report(&probe, fn, Message() << message);
    return nullptr;
}

Instance *instantiate(const char *fn, const char *name, const char *token, bool has_time, Reporter reporter,
                      LogCallback callback, void *environment, bool logging)
{
    const Instance probe = no_instance_yet(reporter, callback, environment, logging);
    if (!name || !*name) {
        report(&probe, fn, Message() << "the instance name is empty or a null pointer");
        return nullptr;
    }
    if (!token || !same_text(token, d::instantiation_token)) {
        report(&probe, fn,
               Message() << "wrong instantiation token " << (token ? token : "(null)")
                         << ": this cycle_rms FMU has " << d::instantiation_token
                         << " (is the modelDescription.xml from another build?)");
        return nullptr;
    }
    auto *in = static_cast<Instance *>(allocate(sizeof(Instance)));
    if (!in) {
        report(&probe, fn, Message() << "out of memory");
        return nullptr;
    }
    in->state = start_state();
    in->report = reporter;
    in->callback = callback;
    in->environment = environment;
    in->has_time = has_time;
    in->logging = logging;
    size_t n = 0;
    while (name[n] && n + 1 < sizeof in->name) ++n;
    copy_bytes(in->name, name, n);
    in->name[n] = '\0';
    return in;
}

void free_instance(Instance *in) { release(in); }

Status fail(const Instance *in, const char *fn, const char *message) { return report(in, fn, Message() << message); }

Status not_supported(const Instance *in, const char *fn)
{
    return report(in, fn, Message() << "not supported: cycle_rms is a co-simulation FMU without events, "
                                       "clocks, states or derivatives");
}

Status enter_initialization(Instance &in, const char *fn, double start_time)
{
    if (require_mode(in, fn, bit(Mode::instantiated)) != Status::ok) return Status::error;
    if (!(start_time - start_time == 0.0))
        return report(&in, fn, Message() << "startTime " << start_time << " is not a finite time");
    in.state.time = start_time;
    in.state.mode = static_cast<uint32_t>(Mode::initialization);
    return Status::ok;
}

Status exit_initialization(Instance &in, const char *fn)
{
    if (require_mode(in, fn, bit(Mode::initialization)) != Status::ok) return Status::error;
    in.state.mode = static_cast<uint32_t>(Mode::step);
    return Status::ok;
}

Status terminate(Instance &in, const char *fn)
{
    if (require_mode(in, fn, bit(Mode::initialization) | bit(Mode::step)) != Status::ok) return Status::error;
    in.state.mode = static_cast<uint32_t>(Mode::terminated);
    return Status::ok;
}

Status reset(Instance &in, const char *)
{
    in.state = start_state();
    return Status::ok;
}

Status before_initialization(Instance &in, const char *fn) { return require_mode(in, fn, bit(Mode::instantiated)); }

Status set_debug_logging(Instance &in, const char *fn, size_t n, const char *const *categories)
{
    if (n > 0 && !categories) return report(&in, fn, Message() << "categories is a null pointer");
    for (size_t i = 0; i < n; ++i)
        if (!categories[i] || !(same_text(categories[i], "logStatusError") ||
                                same_text(categories[i], "logStatusWarning")))
            return report(&in, fn,
                          Message() << "unknown log category " << (categories[i] ? categories[i] : "(null)")
                                    << ": this FMU logs in logStatusWarning and logStatusError");
    return Status::ok;
}

// ---- The step

namespace {

// Whether a step from t continues the last one, which ended at `end`: the
// two times at most 4 units in the last place of the larger apart. A master
// that computes its times as k * h (or start + k * h) and this FMU, which
// keeps t + h, round differently: k * h is rounded once, (k - 1) * h + h
// twice, each time by at most half a unit of the result, so the two differ
// by at most 1.5 units of the larger (2.5 with a start time added), however
// many steps have been taken. A fixed fraction of h would not do: a unit
// grows with t (after 10^8 steps of 1e-5 s, at 1000 s, it is 1.1e-8 of h).
// (Times close to zero that a master computes from a negative start time
// are rounded at the start time's scale, and may be warned about.)
bool continues(double t, double end)
{
    if (t == end) return true;
    // On the bits: the magnitude of a double ordered as a whole number, NaN above all.
    constexpr uint64_t magnitude = 0x7fffffffffffffffu;
    const uint64_t a = std::bit_cast<uint64_t>(t) & magnitude, b = std::bit_cast<uint64_t>(end) & magnitude;
    const uint64_t biased = (a > b ? a : b) >> 52; // the larger's exponent field
    // 4 units in the last place of a double with that exponent, 2^(biased - 1073):
    // a subnormal number below 2^-972.
    const uint64_t bound = biased > 50 ? (biased - 50) << 52 : uint64_t{4} << (biased ? biased - 1 : 0);
    return (std::bit_cast<uint64_t>(t - end) & magnitude) <= bound;
}

// One call of the block with the input as set, where the step ends, and
// FMI 3's outputs of the step when it asks for them.
// (The outputs are passed one by one: a structure of them, passed by its
// address, would cost the usual step a stack frame and its protector.)
inline void take_step(ModelState &s, double t, double h, bool *event_handling_needed, bool *terminate_simulation,
                      bool *early_return, double *last_successful_time)
{
    // The window as the DLLs compute it: 1.0 / f, correctly rounded.
    const double T = 1.0 / s.line_frequency;
    s.rms = s.method == d::method_precise ? step(s.precise, T, t, h, s.u) : step(s.sampled, T, t, h, s.u);
    s.time = t + h;
    if (last_successful_time) {
        *event_handling_needed = false;
        *terminate_simulation = false;
        *early_return = false;
        *last_successful_time = s.time;
    }
}

// A step that the usual test in do_step() does not let through at once:
// its arguments checked, with a message for the first one that is wrong,
// and a warning when it does not continue the last step.
[[gnu::cold, gnu::noinline]] Status checked_step(Instance &in, const char *fn, double t, double h,
                                                 bool *event_handling_needed, bool *terminate_simulation,
                                                 bool *early_return, double *last_successful_time)
{
    if (require_mode(in, fn, bit(Mode::step)) != Status::ok) return Status::error;
    if (!(t - t == 0.0))
        return report(&in, fn, Message() << "currentCommunicationPoint " << t << " is not a finite time");
    if (!(h >= 0.0 && h - h == 0.0))
        return report(&in, fn,
                      Message() << "communicationStepSize " << h
                                << " is not a step: it must be a finite number of seconds, 0 or more");
    if (!continues(t, in.state.time))
        send(&in, Severity::warning, fn,
             Message() << "currentCommunicationPoint " << AllDigits{t} << " is not where the last step ended, "
                       << AllDigits{in.state.time}
                       << " (before the first step: the start time); the block takes the step all the same, "
                          "an earlier time as a retried step or a new run");
    take_step(in.state, t, h, event_handling_needed, terminate_simulation, early_return, last_successful_time);
    return Status::ok;
}

} // namespace

Status do_step(Instance &in, const char *fn, double t, double h, bool *event_handling_needed,
               bool *terminate_simulation, bool *early_return, double *last_successful_time)
{
    ModelState &s = in.state;
    // The usual step: in step mode, a finite time and step, continuing the last one.
    if (!(s.mode == static_cast<uint32_t>(Mode::step) && t - t == 0.0 && h >= 0.0 && h - h == 0.0 &&
          continues(t, s.time)))
        return checked_step(in, fn, t, h, event_handling_needed, terminate_simulation, early_return,
                            last_successful_time);
    take_step(s, t, h, event_handling_needed, terminate_simulation, early_return, last_successful_time);
    return Status::ok;
}

} // namespace cycle_rms::fmu
