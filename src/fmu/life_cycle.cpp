// The life cycle of an instance (instantiate, initialize, terminate, reset,
// free) and the step, which hands the input to the block's window arithmetic.
#include "message.h"
#include "model.h"
#include "modes.h"
#include "platform.h"
#include "variables.h"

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

Status do_step(Instance &in, const char *fn, double t, double h)
{
    if (require_mode(in, fn, bit(Mode::step)) != Status::ok) return Status::error;
    if (!(t - t == 0.0))
        return report(&in, fn, Message() << "currentCommunicationPoint " << t << " is not a finite time");
    if (!(h >= 0.0 && h - h == 0.0))
        return report(&in, fn,
                      Message() << "communicationStepSize " << h
                                << " is not a step: it must be a finite number of seconds, 0 or more");
    ModelState &s = in.state;
    // The window as the DLLs compute it: 1.0 / f, correctly rounded.
    const double T = 1.0 / s.line_frequency;
    s.rms = s.method == d::method_precise ? step(s.precise, T, t, h, s.u) : step(s.sampled, T, t, h, s.u);
    s.time = t + h;
    return Status::ok;
}

} // namespace cycle_rms::fmu
