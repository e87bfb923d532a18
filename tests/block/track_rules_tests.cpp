// The crossing rules of a block whose windows are tracked from the rising
// zero crossings of channel 0 (the _track_raw build, 5 Hz to 1 kHz: time-outs
// every 1/f_min = 0.2 s), driven through the loaded library: outputs[0] the
// RMS, outputs[1] the frequency of the last window (0 for one a time-out
// began or ended).
//
// These cases pin the crossings found on the signal as it is: they run on
// the build without the sync filter (track:filter=off, _track_raw), which
// keeps them; the default build finds its crossings on the filtered signal.
//
// Calls on whole units of 1/256 s; the triangles rise and fall two units a
// unit, so each crossing falls on a call (the parabola through three calls on
// a line is that line) and every window from a crossing to a crossing has an
// exact mean (worked out beside it). A window a time-out ends lies 51.2
// units after its start, which no double writes exactly: its RMS is checked
// to 1e-12 relative. (The boundary is within a few ulps of 0.2 s of where it
// should be, moving the integral and the length by about 1e-16 relative; the
// dozen roundings of the sum add as little.)
#include "runs_on.h"
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using window_cases::describe;
using window_cases::u1;

struct UnitCall {
    double unit, sample;
};
using Calls = std::vector<UnitCall>;

// Calls at units first, first + 1, ... with these samples.
Calls from_unit(double first, std::initializer_list<double> samples)
{
    Calls c;
    for (const double s : samples) c.push_back({first++, s});
    return c;
}
Calls operator+(Calls a, const Calls &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Rising through 0 on the calls at units 2, 10 and 18 (from -2, after -4):
// the windows [2,10) and [10,18) hold 48 unit-squares each, mean 6.
Calls two_periods_and_a_crossing()
{
    Calls c;
    for (int k = 0; k < 19; ++k) {
        static const double period[] = {-4, -2, 0, 2, 4, 2, 0, -2};
        c.push_back({static_cast<double>(k), period[k % 8]});
    }
    return c;
}
Calls constant(double first, double last, double sample)
{
    Calls c;
    for (double u = first; u <= last; ++u) c.push_back({u, sample});
    return c;
}

// What the calls at units first..last show: rms (exact bits unless
// `relative` is a bound) and frequency (exact bits).
struct Expect {
    double first, last;
    double rms, frequency;
    double relative = 0.0;
};
struct TrackRule {
    const char *name;
    Calls calls;
    std::vector<Expect> expect;
};
void PrintTo(const TrackRule &c, std::ostream *os) { *os << c.name; }

const double root6 = std::sqrt(6.0);

const TrackRule track_rules[] = {
    // Below -10 % of the peak 4 from unit 23 to 69; the step from -4 at 69
    // to 4 at 70 crosses at about 69.62 (the parabola through 68, 69, 70),
    // after the time-out at 18 + 51.2 = 69.2: the time-out ends the window,
    // [18, 69.2) of 36 + 45 * 16 + 0.2 * 16 = 759.2 unit-squares, frequency
    // 0. The next window begins there, at no crossing: the crossing at 76
    // ends it with frequency 0 ([69.2, 76): 12.8 + 10 + 2 + 2 + 10 + 10 + 2
    // = 48.8), and the one at 84 ends a measured window again.
    {"TimeOutBeforeACrossingInTheSameStepEndsTheWindow",
     two_periods_and_a_crossing() + from_unit(19, {2, 4, 2, 0, -2}) + constant(24, 69, -4) +
         from_unit(70, {4, 2, 0, -2, -4, -2, 0, 2, 4, 2, 0, -2, -4, -2, 0}),
     {{10, 69, root6, 32.0},
      {70, 75, std::sqrt(759.2 / 51.2), 0.0, 1e-12},
      {76, 83, std::sqrt(48.8 / 6.8), 0.0, 1e-12},
      {84, 84, root6, 32.0}}},
    // The same, with the step to 70 staying at -4: the time-out at 69.2
    // closes [18, 69.2) and keeps the block armed, so the rise to 0 at 71
    // is a crossing ([69.2, 71): 12.8 + 8, frequency 0: it began at a
    // time-out), and [71, 79) a measured window.
    {"TimeOutKeepsTheArming",
     two_periods_and_a_crossing() + from_unit(19, {2, 4, 2, 0, -2}) + constant(24, 70, -4) +
         from_unit(71, {0, 2, 4, 2, 0, -2, -4, -2, 0}),
     {{10, 69, root6, 32.0},
      {70, 70, std::sqrt(759.2 / 51.2), 0.0, 1e-12},
      {71, 78, std::sqrt(20.8 / 1.8), 0.0, 1e-12},
      {79, 79, root6, 32.0}}},
    // After the crossing at 18, -1.125 at 22 (arming) and -1 at 23, then one
    // step to 6.5 at 83: three calls on a line, crossing at 31 exactly, in
    // range; the step runs past the time-out at 31 + 51.2 = 82.2. It closes
    // [18, 31) and [31, 82.2) and shows the last: u^2 on its line from 1 at
    // 23 to 42.25 at 83 is 6.5 at 31 and 41.7 at 82.2, mean 24.1; frequency
    // 0, since a time-out ended it. The next window, from 82.2, began at no
    // crossing: the crossing at 90 ends it with frequency 0 (33.58 +
    // 29.125 + 10 + 2 + 2 + 10 + 10 + 2 = 98.705 over 7.8 units); [90, 98)
    // is measured.
    {"CrossingAndATimeOutInOneStepShowNoFrequency",
     two_periods_and_a_crossing() + from_unit(19, {2, 4, 2, -1.125, -1}) + Calls{{83, 6.5}} +
         from_unit(84, {4, 2, 0, -2, -4, -2, 0, 2, 4, 2, 0, -2, -4, -2, 0}),
     {{10, 23, root6, 32.0},
      {83, 89, std::sqrt(24.1), 0.0, 1e-12},
      {90, 97, std::sqrt(98.705 / 7.8), 0.0, 1e-12},
      {98, 98, root6, 32.0}}},
    // The amplitude drops from 4 to 1 at the crossing at 18. The dip to
    // -0.25 at 23 is below -10 % of the open window's peak (1) but not of
    // the last window's (4): it does not arm, and the rise to 0 at 24 is no
    // crossing. -1 at 25 arms; the crossing at 26 ends [18, 26): 0.125 +
    // 0.625 + 0.625 + 0.125 + 0.03125 + 0.03125 + 0.5 + 0.5 = 2.5625. Then
    // the small triangle: [26, 34) means 3/8.
    {"ArmingLevelKeepsTheLastWindowsPeak",
     two_periods_and_a_crossing() +
         from_unit(19, {0.5, 1, 0.5, 0, -0.25, 0, -1, 0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5, 0}),
     {{10, 25, root6, 32.0}, {26, 33, std::sqrt(2.5625 / 8), 32.0}, {34, 34, std::sqrt(0.375), 32.0}}},
    // After the crossing at 18 nothing is below -0.4 (-10 % of 4) but the
    // sample -0.25 at 25 replaced there by -2: that arms, and the rise to 0
    // at 26 is a crossing (the parabola through -0.25, -2, 0 has its root
    // at 26). [18, 26): 2 + 10 + 10 + 2 + 0.03125 + 0.0625 + 0.0625 + 2
    // (the replaced sample counts from 25 on) = 26.15625.
    {"ReplacedSampleBelowTheLevelArms",
     two_periods_and_a_crossing() + from_unit(19, {2, 4, 2, 0, -0.25, -0.25, -0.25}) + Calls{{25, -2}} +
         from_unit(26, {0, 2, 4, 2, 0, -2, -4, -2, 0}),
     {{10, 25, root6, 32.0}, {26, 33, std::sqrt(26.15625 / 8), 32.0}, {34, 34, root6, 32.0}}},
};

class TrackRules : public RunsOn<"cycle_rms_precise_track_raw", testing::TestWithParam<TrackRule>> {};
TEST_P(TrackRules, Outputs)
{
    const TrackRule &c = GetParam();
    FreshBlock block;
    struct Out {
        double unit, rms, frequency;
    };
    std::vector<Out> out;
    for (const UnitCall &call : c.calls)
        out.push_back({call.unit, block.step(call.unit * u1, u1, call.sample), block.output(1)});
    for (const Expect &e : c.expect) {
        int seen = 0;
        for (const Out &o : out) {
            if (o.unit < e.first || o.unit > e.last) continue;
            ++seen;
            if (e.relative == 0.0)
                EXPECT_EQ(bits(o.rms), bits(e.rms))
                    << "unit " << o.unit << ": rms " << describe(o.rms) << ", want " << describe(e.rms);
            else
                EXPECT_NEAR(o.rms, e.rms, e.relative * e.rms) << "unit " << o.unit;
            EXPECT_EQ(bits(o.frequency), bits(e.frequency))
                << "unit " << o.unit << ": frequency " << describe(o.frequency) << ", want "
                << describe(e.frequency);
        }
        EXPECT_GT(seen, 0) << "no calls at units " << e.first << ".." << e.last;
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, TrackRules, testing::ValuesIn(track_rules),
                         [](const testing::TestParamInfo<TrackRule> &info) { return std::string(info.param.name); });

} // namespace
