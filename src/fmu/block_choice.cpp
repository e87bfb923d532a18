// The block the parameters make (make_block, when initialization ends), the
// start of its windows, and what a restored state's windows may hold and
// show: each over the rows of the block table (block_choice.h).
#include "block_choice.h"

#include "message.h"
#include "model.h"

namespace cycle_rms::fmu {

namespace d = description;

// The FMU's limits are the block table's.
static_assert(d::refresh_max == max_refresh && d::refresh_tracked_max == blocks::ClockKind<TrackedCrossings>::max_refresh);

namespace {

// Why no row of the block table takes the combination of `s`: one line to
// `why`. (The table decides; this only words it.)
void why_no_block(const ModelState &s, Message &why)
{
    const bool sampled = s.method == d::method_sampled;
    const bool running = s.first_output == d::first_running;
    const char *window = s.window == d::window_fixed ? "fixed" : s.window == d::window_input ? "input" : "tracked";
    const auto refresh = static_cast<unsigned long long>(s.refresh);
    if (sampled) {
        if (s.window != d::window_fixed) {
            why << "method sampled with window " << window
                << ": only the precise method has windows that follow the line";
            return;
        }
        if (s.refresh != 1) {
            why << "method sampled with refresh " << refresh
                << ": only the precise method refreshes more than once a window";
            return;
        }
        if (running) {
            why << "method sampled with first_output running: only the precise method shows the running RMS";
            return;
        }
        for (int c = 0; c < channels; ++c)
            if (s.rms_start[c] != 0.0) {
                why << "method sampled with " << d::output_names[d::output_of_start[c]] << " start " << s.rms_start[c]
                    << ": the sampled method shows 0 until its first window closes";
                return;
            }
    }
    if (s.window == d::window_tracked && s.refresh > d::refresh_tracked_max) {
        why << "window tracked with refresh " << refresh
            << ": tracked windows refresh once a window or twice (at every zero crossing)";
        return;
    }
    why << "method " << (sampled ? "sampled" : "precise") << " with window " << window << ", refresh " << refresh
        << " and first_output " << (running ? "running" : "start") << ": no block has this combination";
}

} // namespace

bool make_block(const ModelState &s, Message &why, Made &made)
{
    // The first row of the block table with the method, the window, the
    // refresh and what shows first (a start value other than 0 on any output
    // is a value; the sampled method shows only 0).
    const bool running = s.first_output == d::first_running;
    bool starts = false; // an output starts at another value than 0
    for (int c = 0; c < channels; ++c) starts = starts || s.rms_start[c] != 0.0;
    // (Tracked windows without the sync filter are a kind of the table's own.)
    const int window = s.window == d::window_fixed   ? CYCLE_RMS_WINDOW_FIXED
                       : s.window == d::window_input ? CYCLE_RMS_WINDOW_INPUT
                       : s.track_filter != 0         ? CYCLE_RMS_WINDOW_TRACK
                                                     : blocks::window_track_raw;
    const FirstOutput::Kind first = running ? FirstOutput::running : starts ? FirstOutput::value : FirstOutput::zero;
    const auto block = static_cast<Block>(blocks::block_for(s.method == d::method_precise, window, s.refresh, first,
                                                            d::power ? CYCLE_RMS_MEASURE_POWER : CYCLE_RMS_MEASURE_RMS));
    if (block == Block::none) {
        why_no_block(s, why);
        return false;
    }
    // The pairs of a power block share one window, and with it the value
    // its P lanes show first (as a block library built with start=VALUE).
    for (int c = 1; c < channels; ++c)
        if (d::power && !(s.rms_start[c] == s.rms_start[0])) {
            why << d::output_names[d::output_of_start[0]] << " start " << s.rms_start[0] << " and "
                << d::output_names[d::output_of_start[c]] << " start " << s.rms_start[c]
                << ": the pairs share one window, which shows one start value in every P";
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

namespace {

// A window's run-time choices: the refresh, and the value a `given` window
// shows first.
template <class W>
void choose(W &window, const ModelState &s, double first_value)
{
    if constexpr (requires { window.refresh.m; }) set_refresh(window, static_cast<int>(s.refresh));
    if constexpr (requires { window.first_value.value; }) set_first_value(window, first_value);
}

// Whether a window restored from outside agrees with the parameters: the
// ring's slots inside it, and as many sub-windows closed before the last
// call as after it, or fewer (what a retried step puts back is a count of
// slots); its first value the start it was given.
template <class W>
bool window_possible(const W &w, const ModelState &s, double first_value)
{
    bool ok = true;
    if constexpr (requires { w.refresh.m; })
        ok = ok && w.refresh.m == s.refresh && w.now.marks.slot >= 0 && w.now.marks.slot < w.refresh.m &&
             w.before.marks.slot >= 0 && w.before.marks.slot < w.refresh.m && w.before.marks.closed >= 0.0 &&
             w.before.marks.closed <= w.now.marks.closed && w.now.marks.closed < 0x1p53;
    if constexpr (requires { w.first_value.value; }) ok = ok && !(w.first_value.value != first_value);
    // The sync filter's times and grid, in channel 0's clock.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(w.now.clock)>, sync::Filter::State>) {
        const double limit = FilteredCrossings{s.f_min, s.f_max}.limit() * 2.0;
        ok = ok && (!w.now.started || sync::Filter::possible(w.now.clock, limit)) &&
             (!w.before.started || sync::Filter::possible(w.before.clock, limit));
    }
    return ok;
}

// The sampled block's window frequency, from its windows' count (a
// template: a power model has no such windows).
template <class S>
double sampled_frequency(const S &s, double fixed)
{
    return s.windows[0].sampled.cycle_count >= 2.0 ? fixed : 0.0;
}

} // namespace

void start_windows(ModelState &s)
{
    // Zero-filled: the state of a freshly loaded block, whichever it is.
    zero_bytes(&s.windows, sizeof s.windows);
    if constexpr (d::power) {
        // One window for all pairs, whose first value is P's start (the
        // same for every pair, make_block checks): U and I show 0 until
        // their first whole window (power.h).
        with_pairs(s, [&](auto &pairs, auto *) { choose(pairs.window, s, s.rms_start[0]); });
    } else {
        for (int c = 0; c < channels; ++c)
            with_precise_window(s, c, [&](auto &window) { choose(window, s, s.rms_start[c]); });
    }
}

bool windows_possible(const ModelState &s)
{
    bool ok = true;
    if constexpr (d::power) {
        with_pairs(s, [&](const auto &pairs, auto *) { ok = window_possible(pairs.window, s, s.rms_start[0]); });
    } else {
        for (int c = 0; c < channels; ++c)
            with_precise_window(s, c, [&](const auto &w) { ok = ok && window_possible(w, s, s.rms_start[c]); });
    }
    return ok;
}

double window_frequency(const ModelState &s)
{
    const auto block = static_cast<Block>(s.block);
    if (block == Block::none) return 0.0;
    const double fixed = 1.0 / (static_cast<double>(s.refresh) * s.period);
    if constexpr (!d::power)
        if (block == Block::sampled) return sampled_frequency(s, fixed);
    double shown = 0.0;
    with_lead_window(s, [&](const auto &w) {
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
