// The retry layout, checked by the compiler: a clock of fixed windows that
// also counts the calls inside its open window, a field that a usual call
// writes (take). As it is, it builds. Built with RETRY_LAYOUT_MOVED, that
// field lies before the clock's mark, usual_writes_from, where the copy a
// usual call saves for a retry would leave it out, so that a retried step
// would keep the rejected call's count: the clock is then no WindowClock,
// and the build fails (tests/window/CMakeLists.txt).
#include "precise_window.h"

#include <array>
#include <cstddef>

namespace retry_layout {

using cycle_rms::precise_detail::Closing;

struct CountingWindows {
    cycle_rms::FixedWindows fixed;
    struct State {
#if RETRY_LAYOUT_MOVED
        double calls; // moved up, before the mark
#endif
        double next; // as FixedWindows::State
        // From here on what a usual call writes:
#if !RETRY_LAYOUT_MOVED
        double calls; // calls inside the open window
#endif
        double last; // the last of them
    };
    static constexpr std::size_t usual_writes_from = offsetof(State, next) + sizeof(double);
    static constexpr std::array usual_writes{offsetof(State, calls), offsetof(State, last)};
    struct Advance {
        double time;
    };

    static double reading(double) { return 0.0; }
    double limit() const { return fixed.limit(); }
    bool start(State &c, double time, double) const
    {
        cycle_rms::FixedWindows::State f{};
        const bool on_boundary = fixed.start(f, time, 0.0);
        c = {};
        c.next = f.next;
        return on_boundary;
    }
    bool within(const State &c, double, double t2, double, Advance &a) const
    {
        a.time = t2;
        return c.next * fixed.T > t2;
    }
    static void take(State &c, const Advance &a)
    {
        c.calls = c.calls + 1.0;
        c.last = a.time;
    }
    Closing close(State &c, double t1, double t2, double, const Advance &) const
    {
        cycle_rms::FixedWindows::State f{c.next};
        const Closing w = fixed.close(f, t1, t2, 0.0, {});
        c.next = f.next;
        c.calls = 0.0;
        return w;
    }
    static void replace(State &, double) {}
    double boundary(const Closing &w, double k) const { return fixed.boundary(w, k); }
    static void refreshed(State &, double, double) {}
};

static_assert(cycle_rms::WindowClock<CountingWindows>,
              "a field that a usual call writes lies before usual_writes_from");

} // namespace retry_layout

// One call, so that the whole step is compiled on this clock.
double counting_windows_step(cycle_rms::PreciseWindowOf<retry_layout::CountingWindows> &w, double time, double sample)
{
    return cycle_rms::precise_step(w, retry_layout::CountingWindows{{1.0 / 60.0}}, time, sample, 0.0);
}
