// The life cycle of an instance (instantiate, initialize, terminate, reset,
// free) and the step, which hands the input to the block's window arithmetic.
#include "message.h"
#include "model.h"
#include "memory.h"
#include "modes.h"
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
    size_t n = 0;
    while (d::model_identifier[n] && n + 1 < sizeof probe.name) ++n;
    copy_bytes(probe.name, d::model_identifier, n);
    probe.name[n] = '\0';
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
    start_state(in->state);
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

// Only here are all parameters known for sure: a combination that makes no
// block is refused now, and the instance stays in initialization mode.
Status exit_initialization(Instance &in, const char *fn)
{
    if (require_mode(in, fn, bit(Mode::initialization)) != Status::ok) return Status::error;
    Message why;
    Made made;
    if (!make_block(in.state, why, made)) return report(&in, fn, why);
    ModelState &s = in.state;
    s.block = static_cast<uint32_t>(made.block);
    s.period = made.period;
    s.longest = made.longest;
    s.shortest = made.shortest;
    s.shows_from = made.shows_from;
    start_windows(s);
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
    start_state(in.state);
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

template <class S, class W, class Clock>
inline void precise_channels(S &s, W ChannelWindow::*member, const Clock &clock, double t, double reading)
{
    for (int c = 0; c < channels; ++c) s.rms[c] = precise_step(s.windows[c].*member, clock, t, s.u[c], reading);
}

// One call of RMS block b, when it is not one of the usual two that
// take_step calls itself (below): each channel's window, with the block's clock.
template <Block b, class S, class W>
inline void step_block(S &s, W ChannelWindow::*member, double t)
{
    if constexpr (!usual_block(b)) {
        using Clock = typename RowOf<b>::Clock;
        precise_channels(s, member, clock_of<Clock>(s), t, reading_of<Clock>(s));
    }
}
#define CYCLE_RMS_BLOCK_STEP(name, ...)                                                                              \
    case Block::name: step_block<Block::name>(s, &ChannelWindow::name, t); break;
template <class S>
inline void step_rms_block(S &s, double t)
{
    switch (static_cast<Block>(s.block)) {
        CYCLE_RMS_BLOCKS(CYCLE_RMS_BLOCK_STEP)
    default: break;
    }
}
#undef CYCLE_RMS_BLOCK_STEP

// One call of a power block: all pairs on u_0's clock, the block
// libraries' step (power.h), the inputs as the block's array (u_0, i_0,
// u_1, ...) and the outputs written as the block writes its own.
template <class S>
inline void step_power_block(S &s, double t)
{
    with_pairs(s, [&](auto &pairs, auto *clock) {
        using Clock = std::remove_pointer_t<decltype(clock)>;
        power_step(pairs, clock_of<Clock>(s), t, s.u, reading_of<Clock>(s), s.rms);
    });
}

// One call of a block other than the usual two (below), out of line.
[[gnu::noinline]] void step_other_block(ModelState &s, double t)
{
    if constexpr (d::power) step_power_block(s, t);
    else step_rms_block(s, t);
}

// Where the step ends, and FMI 3's outputs of the step when it asks for
// them (all four or none).
// (The outputs are passed one by one: a structure of them, passed by its
// address, would cost the usual step a stack frame and its protector.)
inline void end_step(ModelState &s, double t, double h, bool *event_handling_needed, bool *terminate_simulation,
                     bool *early_return, double *last_successful_time)
{
    s.time = t + h;
    if (last_successful_time) {
        *event_handling_needed = false;
        *terminate_simulation = false;
        *early_return = false;
        *last_successful_time = s.time;
    }
}

// A step of a block other than the usual two, out of line (do_step calls
// it last, so that the usual step needs no frame for the call).
[[gnu::noinline]] Status other_block_step(ModelState &s, double t, double h, bool *event_handling_needed,
                                          bool *terminate_simulation, bool *early_return, double *last_successful_time)
{
    step_other_block(s, t);
    end_step(s, t, h, event_handling_needed, terminate_simulation, early_return, last_successful_time);
    return Status::ok;
}

// One call of the block with the inputs as set, and the step's end. The
// usual blocks, the sampled one and the precise one of fixed windows
// refreshed once a window, are called here; the others, and power, out of line.
template <class S>
inline Status take_step(S &s, double t, double h, bool *event_handling_needed, bool *terminate_simulation,
                        bool *early_return, double *last_successful_time)
{
    if constexpr (d::power) {
        return other_block_step(s, t, h, event_handling_needed, terminate_simulation, early_return,
                                last_successful_time);
    } else if (s.block == static_cast<uint32_t>(Block::sampled)) {
        for (int c = 0; c < channels; ++c) s.rms[c] = step(s.windows[c].sampled, s.period, t, h, s.u[c]);
    } else if (s.block == static_cast<uint32_t>(Block::fixed)) {
        precise_channels(s, &ChannelWindow::fixed, FixedWindows{s.period}, t, 0.0);
    } else {
        return other_block_step(s, t, h, event_handling_needed, terminate_simulation, early_return,
                                last_successful_time);
    }
    end_step(s, t, h, event_handling_needed, terminate_simulation, early_return, last_successful_time);
    return Status::ok;
}

// After a step the usual test did not let through: when it began a new run
// of fixed windows, where that run shows its first whole window.
void note_new_run(ModelState &s)
{
    if (s.block != static_cast<uint32_t>(Block::fixed) && s.block != static_cast<uint32_t>(Block::power_fixed)) return;
    with_lead_window(s, [&](const auto &w) {
        if (w.now.started && !w.before.started) s.shows_from = first_whole_at(s.period, s.refresh, w.now.time);
    });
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
    if (!((t + h) - (t + h) == 0.0))
        return report(&in, fn,
                      Message() << "communicationStepSize " << h << " from currentCommunicationPoint " << t
                                << " ends beyond the largest time a double holds");
    if (!continues(t, in.state.time))
        send(&in, Severity::warning, fn,
             Message() << "currentCommunicationPoint " << t << " is not where the last step ended, "
                       << in.state.time
                       << " (before the first step: the start time); the block takes the step all the same, "
                          "an earlier time as a retried step or a new run");
    take_step(in.state, t, h, event_handling_needed, terminate_simulation, early_return, last_successful_time);
    note_new_run(in.state);
    return Status::ok;
}

} // namespace

Status do_step(Instance &in, const char *fn, double t, double h, bool *event_handling_needed,
               bool *terminate_simulation, bool *early_return, double *last_successful_time)
{
    ModelState &s = in.state;
    // The usual step: in step mode, a finite time and step that ends at a
    // finite time, continuing the last one.
    if (!(s.mode == static_cast<uint32_t>(Mode::step) && t - t == 0.0 && h >= 0.0 && (t + h) - (t + h) == 0.0 &&
          continues(t, s.time)))
        return checked_step(in, fn, t, h, event_handling_needed, terminate_simulation, early_return,
                            last_successful_time);
    return take_step(s, t, h, event_handling_needed, terminate_simulation, early_return, last_successful_time);
}

} // namespace cycle_rms::fmu
