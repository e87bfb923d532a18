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

// Where channel 0's run shows its first whole window, with fixed windows of
// `period` refreshed `refresh` times a window, for a run that starts at t:
// the boundary index the clock's `next` reaches once refresh sub-windows
// (one more when t is inside one) have closed.
double first_whole_at(double period, int64_t refresh, double t)
{
    const double m0 = precise_detail::window_index(t, period);
    return m0 + 1.0 + static_cast<double>(refresh) + (m0 * period == t ? 0.0 : 1.0);
}

template <class W, class Clock>
inline void precise_channels(ModelState &s, W ChannelWindow::*member, const Clock &clock, double t, double reading)
{
    for (int c = 0; c < channels; ++c) s.rms[c] = precise_step(s.windows[c].*member, clock, t, s.u[c], reading);
}

// One call of a block other than the usual two (below), out of line.
[[gnu::noinline]] void step_other_block(ModelState &s, double t)
{
    switch (static_cast<Block>(s.block)) {
    case Block::fixed_any: precise_channels(s, &ChannelWindow::fixed_any, FixedWindows{s.period}, t, 0.0); break;
    case Block::fixed_running: precise_channels(s, &ChannelWindow::fixed_running, FixedWindows{s.period}, t, 0.0); break;
    case Block::input:
        precise_channels(s, &ChannelWindow::input, InputFrequency{s.f_min, s.f_max, static_cast<double>(s.refresh)},
                         t, s.frequency);
        break;
    case Block::input_running:
        precise_channels(s, &ChannelWindow::input_running,
                         InputFrequency{s.f_min, s.f_max, static_cast<double>(s.refresh)}, t, s.frequency);
        break;
    // Tracked windows follow channel 0.
    case Block::tracked:
        precise_channels(s, &ChannelWindow::tracked, TrackedCrossings{s.f_min, s.f_max, static_cast<double>(s.refresh), s.longest, s.shortest}, t,
                         s.u[0]);
        break;
    case Block::tracked_running:
        precise_channels(s, &ChannelWindow::tracked_running,
                         TrackedCrossings{s.f_min, s.f_max, static_cast<double>(s.refresh), s.longest, s.shortest}, t, s.u[0]);
        break;
    case Block::sampled:
    case Block::fixed:
    case Block::none: break;
    }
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
// refreshed once a window, are called here; the others out of line.
inline Status take_step(ModelState &s, double t, double h, bool *event_handling_needed, bool *terminate_simulation,
                        bool *early_return, double *last_successful_time)
{
    if (s.block == static_cast<uint32_t>(Block::sampled)) {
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

// The window of channel `c`, whatever the precise block: f(window), nothing
// for the sampled one.
template <class S, class F>
void with_precise_window(S &s, int c, F f)
{
    auto &w = s.windows[c];
    switch (static_cast<Block>(s.block)) {
    case Block::fixed: f(w.fixed); break;
    case Block::fixed_any: f(w.fixed_any); break;
    case Block::fixed_running: f(w.fixed_running); break;
    case Block::input: f(w.input); break;
    case Block::input_running: f(w.input_running); break;
    case Block::tracked: f(w.tracked); break;
    case Block::tracked_running: f(w.tracked_running); break;
    case Block::sampled:
    case Block::none: break;
    }
}

// After a step the usual test did not let through: when it began a new run
// of fixed windows, where that run shows its first whole window.
void note_new_run(ModelState &s)
{
    if (s.block != static_cast<uint32_t>(Block::fixed)) return;
    with_precise_window(s, 0, [&](const auto &w) {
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

namespace cycle_rms::fmu {

bool make_block(const ModelState &s, Message &why, Made &made)
{
    const bool sampled = s.method == d::method_sampled;
    const bool running = s.first_output == d::first_running;
    const char *window = s.window == d::window_fixed ? "fixed" : s.window == d::window_input ? "input" : "tracked";
    const auto refresh = static_cast<unsigned long long>(s.refresh);
    bool starts = false; // an output starts at another value than 0
    for (int c = 0; c < channels; ++c) starts = starts || s.rms_start[c] != 0.0;
    if (sampled) {
        if (s.window != d::window_fixed) {
            why << "method sampled with window " << window
                << ": only the precise method has windows that follow the line";
            return false;
        }
        if (s.refresh != 1) {
            why << "method sampled with refresh " << refresh
                << ": only the precise method refreshes more than once a window";
            return false;
        }
        if (running) {
            why << "method sampled with first_output running: only the precise method shows the running RMS";
            return false;
        }
        for (int c = 0; c < channels; ++c)
            if (s.rms_start[c] != 0.0) {
                why << "method sampled with " << d::channel_names[channels + c] << " start " << s.rms_start[c]
                    << ": the sampled method shows 0 until its first window closes";
                return false;
            }
    }
    if (s.window == d::window_tracked && s.refresh > d::refresh_tracked_max) {
        why << "window tracked with refresh " << refresh
            << ": tracked windows refresh once a window or twice (at every zero crossing)";
        return false;
    }
    if (s.window == d::window_input && !(s.f_min <= s.f_max)) {
        why << "window input with f_min " << s.f_min << " Hz and f_max " << s.f_max
            << " Hz: f_min must not be above f_max";
        return false;
    }
    if (s.window == d::window_tracked && !(s.f_min < s.f_max)) {
        why << "window tracked with f_min " << s.f_min << " Hz and f_max " << s.f_max
            << " Hz: f_min must be below f_max";
        return false;
    }
    Block block = Block::sampled;
    if (!sampled) {
        if (s.window == d::window_fixed)
            block = running ? Block::fixed_running : (s.refresh == 1 && !starts ? Block::fixed : Block::fixed_any);
        else if (s.window == d::window_input) block = running ? Block::input_running : Block::input;
        else block = running ? Block::tracked_running : Block::tracked;
    }
    made.block = block;
    // The window as the DLLs compute it: 1.0 / f, correctly rounded (the
    // sub-window 1 / (m f) when refreshed m times).
    made.period = sub_period(s.line_frequency, static_cast<int>(s.refresh));
    const TrackedCrossings tracked{s.f_min, s.f_max, static_cast<double>(s.refresh)};
    made.longest = tracked.longest;
    made.shortest = tracked.shortest;
    made.shows_from = first_whole_at(made.period, s.refresh, s.time);
    return true;
}

void start_windows(ModelState &s)
{
    for (int c = 0; c < channels; ++c) {
        // Zero-filled: the state of a freshly loaded block, whichever it is.
        zero_bytes(&s.windows[c], sizeof s.windows[c]);
        with_precise_window(s, c, [&](auto &window) {
            if constexpr (requires { window.refresh.m; }) set_refresh(window, static_cast<int>(s.refresh));
            if constexpr (requires { window.first_value.value; }) set_first_value(window, s.rms_start[c]);
        });
    }
}

int window_pieces(const ModelState &s, Piece *pieces)
{
    int n = 0;
    const auto *base = reinterpret_cast<const unsigned char *>(&s);
    const auto at = [&](const void *p) { return static_cast<size_t>(static_cast<const unsigned char *>(p) - base); };
    for (int c = 0; c < channels; ++c) {
        if (s.block == static_cast<uint32_t>(Block::sampled))
            pieces[n++] = {at(&s.windows[c].sampled), sizeof s.windows[c].sampled};
        with_precise_window(s, c, [&](const auto &w) {
            if constexpr (requires { w.sub.integral[0]; w.refresh.m; }) {
                // The runs, the first m slots of each ring, the refresh and what shows first.
                const size_t ring = static_cast<size_t>(s.refresh) * sizeof w.sub.integral[0];
                pieces[n++] = {at(&w), at(&w.sub) - at(&w)};
                pieces[n++] = {at(&w.sub.integral[0]), ring};
                pieces[n++] = {at(&w.sub.start[0]), ring};
                pieces[n++] = {at(&w.sub.overwritten[0]), ring};
                pieces[n++] = {at(&w.sub.overwritten_start[0]), ring};
                pieces[n++] = {at(&w.refresh), at(&w) + sizeof w - at(&w.refresh)};
            } else {
                pieces[n++] = {at(&w), sizeof w};
            }
        });
    }
    return n;
}

bool windows_possible(const ModelState &s)
{
    bool ok = true;
    for (int c = 0; c < channels; ++c)
        with_precise_window(s, c, [&](const auto &w) {
            // The ring's slots inside it, and as many sub-windows closed
            // before the last call as after it, or fewer: what a retried
            // step puts back is a count of slots.
            if constexpr (requires { w.refresh.m; })
                ok = ok && w.refresh.m == s.refresh && w.now.marks.slot >= 0 && w.now.marks.slot < w.refresh.m &&
                     w.before.marks.slot >= 0 && w.before.marks.slot < w.refresh.m && w.before.marks.closed >= 0.0 &&
                     w.before.marks.closed <= w.now.marks.closed && w.now.marks.closed < 0x1p53;
            if constexpr (requires { w.first_value.value; })
                ok = ok && !(w.first_value.value != s.rms_start[c]);
        });
    return ok;
}

double window_frequency(const ModelState &s)
{
    const auto block = static_cast<Block>(s.block);
    if (block == Block::none) return 0.0;
    const double fixed = 1.0 / (static_cast<double>(s.refresh) * s.period);
    if (block == Block::sampled) return s.windows[0].sampled.cycle_count >= 2.0 ? fixed : 0.0;
    double shown = 0.0;
    with_precise_window(s, 0, [&](const auto &w) {
        if constexpr (requires { w.now.clock.shown; }) {
            shown = w.now.clock.shown;
        } else if constexpr (requires { w.now.marks.need; }) {
            shown = w.now.started && w.now.marks.closed >= w.now.marks.need ? fixed : 0.0;
        } else {
            shown = w.now.started && w.now.clock.next >= s.shows_from ? fixed : 0.0;
        }
    });
    return shown;
}

} // namespace cycle_rms::fmu
