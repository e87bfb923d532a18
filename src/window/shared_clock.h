// One clock, many integrands: a precise block of n channels whose windows
// are all channel 0's (the clock follows one input for all of them, the
// frequency input or channel 0's signal) runs its clock once a call, in
// channel 0's step, and each other channel's integrand over the boundaries
// that clock found.
//
// The channels' steps go the same way: which way a step goes (ignored,
// retried, same time, a new run, inside the open window or closing windows)
// depends only on the calls' times and the clock, never on a sample, so
// every channel's state takes the same turns as channel 0's. Channel 0's
// clock (LeadClock) writes down what it answered; each other channel's
// (FollowingClock, which keeps no state) gives that answer back: the same
// windows, bit for bit, as a block whose every channel ran the clock itself.
#pragma once

#include "clock.h"
#include "integrator.h"
#include "step.h"

#include <array>
#include <cstddef>

namespace cycle_rms {

namespace precise_detail {

// What channel 0's clock answered in this call. (`closing` is left unset:
// each other channel asks only what channel 0 asked before it.)
struct ClockAnswers {
    bool within = false;      // the last `within`
    bool on_boundary = false; // `start`
    Closing closing;          // `close`
};

// Channel 0's clock: the block's, noting its answers.
template <class Clock>
struct LeadClock {
    const Clock &clock;
    ClockAnswers &answers;
    using State = typename Clock::State;
    using Advance = typename Clock::Advance;
    static constexpr std::size_t usual_writes_from = Clock::usual_writes_from;
    static constexpr auto usual_writes = Clock::usual_writes;
    static constexpr bool grid_tier = precise_detail::has_grid_tier<Clock>();
    static constexpr std::size_t grid_writes_from = precise_detail::grid_writes_from<Clock>();
    static constexpr std::array<std::size_t, 0> grid_writes{};

    double reading(double x) const { return clock.reading(x); }
    double limit() const { return clock.limit(); }
    bool start(State &c, double time, double r) const { return answers.on_boundary = clock.start(c, time, r); }
    bool within(const State &c, double t1, double t2, double r, Advance &a) const
    {
        return answers.within = clock.within(c, t1, t2, r, a);
    }
    void take(State &c, const Advance &a) const { clock.take(c, a); }
    Closing close(State &c, double t1, double t2, double r, const Advance &a) const
    {
        return answers.closing = clock.close(c, t1, t2, r, a);
    }
    void replace(State &c, double r) const { clock.replace(c, r); }
    double boundary(const Closing &w, double k) const { return clock.boundary(w, k); }
    void refreshed(State &c, double a, double e) const { clock.refreshed(c, a, e); }
};

// Every other channel's: channel 0's answers, and no state of its own.
template <class Clock>
struct FollowingClock {
    const Clock &clock;
    const ClockAnswers &answers;
    struct State {};
    struct Advance {};
    static constexpr std::size_t usual_writes_from = 0;
    static constexpr std::array<std::size_t, 0> usual_writes{};
    static constexpr bool grid_tier = precise_detail::has_grid_tier<Clock>();
    static constexpr std::size_t grid_writes_from = 0;
    static constexpr std::array<std::size_t, 0> grid_writes{};

    static double reading(double) { return 0.0; }
    double limit() const { return clock.limit(); }
    bool start(State &, double, double) const { return answers.on_boundary; }
    bool within(const State &, double, double, double, Advance &) const { return answers.within; }
    static void take(State &, const Advance &) {}
    Closing close(State &, double, double, double, const Advance &) const { return answers.closing; }
    static void replace(State &, double) {}
    double boundary(const Closing &w, double k) const { return clock.boundary(w, k); }
    static void refreshed(State &, double, double) {}
};

} // namespace precise_detail

// The n channels of a precise block on one clock (see PreciseWindowOf for
// m and first), each integrating I. Zero-filled is a freshly loaded block.
// `lead` is channel 0, whose clock state is the block's
// (`lead.now.clock.shown`, for one).
template <WindowClock Clock, int m, FirstOutput first, int n, class I = Square>
struct PreciseChannelsOf {
    static_assert(n > 1);
    PreciseWindowOf<precise_detail::LeadClock<Clock>, m, first, I> lead; // the state of PreciseWindowOf<Clock, m, first, I>
    PreciseWindowOf<precise_detail::FollowingClock<Clock>, m, first, I> others[n - 1];
};
template <WindowClock Clock, int m, FirstOutput first, class I>
struct PreciseChannelsOf<Clock, m, first, 1, I> {
    PreciseWindowOf<Clock, m, first, I> lead;
};

namespace precise_detail {

// Every channel of a block of n > 1 on one clock, noting the clock's
// answers for any further window that follows it.
template <class Clock, int m, FirstOutput first, int n, class I>
[[gnu::always_inline]] inline void lead_and_following(PreciseChannelsOf<Clock, m, first, n, I> &b, const Clock &clock,
                                                      ClockAnswers &answers, double time, const double *samples,
                                                      double input, double *outputs)
{
    outputs[0] = precise_step(b.lead, LeadClock<Clock>{clock, answers}, time, samples[0], input);
    const FollowingClock<Clock> following{clock, answers};
    // Unrolled once the step is inlined into it (the compiler's limits
    // would leave copies written out before that uninlined): a loop's
    // own counting and jumps cost as much as a third of a channel's
    // usual call.
#pragma GCC unroll 64
    for (int c = 1; c < n; ++c) outputs[c] = precise_step(b.others[c - 1], following, time, samples[c], 0.0);
}

} // namespace precise_detail

// One call of every channel: samples[c] the inputs as read before any
// output was written, `input` what the clock follows; outputs[c] what
// channel c shows.
template <class Clock, int m, FirstOutput first, int n, class I>
[[gnu::always_inline]] inline void precise_channels_step(PreciseChannelsOf<Clock, m, first, n, I> &b, const Clock &clock,
                                                         double time, const double *samples, double input,
                                                         double *outputs)
{
    if constexpr (n == 1) {
        outputs[0] = precise_step(b.lead, clock, time, samples[0], input);
    } else {
        precise_detail::ClockAnswers answers;
        precise_detail::lead_and_following(b, clock, answers, time, samples, input, outputs);
    }
}

// precise_channels_step's usual call alone: true when channel 0's clock
// answered that it is one (then every channel's is, and each output is
// written); else it changed nothing.
template <class Clock, int m, FirstOutput first, int n, class I>
[[gnu::always_inline]] inline bool precise_channels_usual_step(PreciseChannelsOf<Clock, m, first, n, I> &b,
                                                               const Clock &clock, double time, const double *samples,
                                                               double input, double *outputs)
{
    if constexpr (n == 1) {
        if (!precise_detail::usual_step(b.lead, clock, time, samples[0], input)) return false;
        outputs[0] = precise_detail::usual_output(b.lead);
    } else {
        precise_detail::ClockAnswers answers;
        if (!precise_detail::usual_step(b.lead, precise_detail::LeadClock<Clock>{clock, answers}, time, samples[0], input))
            return false;
        outputs[0] = precise_detail::usual_output(b.lead);
        const precise_detail::FollowingClock<Clock> following{clock, answers};
#pragma GCC unroll 64
        for (int c = 1; c < n; ++c) {
            precise_detail::usual_step(b.others[c - 1], following, time, samples[c], 0.0);
            outputs[c] = precise_detail::usual_output(b.others[c - 1]);
        }
    }
    return true;
}

} // namespace cycle_rms
