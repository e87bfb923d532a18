// The crossing rules of a tracked block refreshed at every crossing, rising
// and falling (refresh=2, 5 Hz to 1 kHz: a half closes at the latest
// 1/(2 f_min) = 0.1 s after it began), driven through the loaded library:
// outputs[0] the RMS of the last two halves, outputs[1] 1 / their length
// when crossings began and ended both, else 0.
//
// These cases pin the crossings found on the signal as it is: they run on
// the build without the sync filter (track:filter=off, _track_raw), which
// keeps them; the default build finds its crossings on the filtered signal.
#include "runs_on.h"
#include "window_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using window_cases::describe;
using window_cases::u1;

constexpr double longest = 0.1; // a half no crossing closes

constexpr LibraryName track_half = "test_cycle_rms_precise_track_raw_half";

// Triangles on whole units of 1/256 s, crossings on calls: rising at 2, 10,
// 18, falling at 6, 14. From 19 the reference is 2 (u^2 = 4), and one step
// to unit `end` takes it to 4 (u^2 = 16), then 4 a unit. The half begun at
// the crossing at 18 times out at b = 18/256 + 0.1, and so on every 0.1 s:
// the step passes k + 1 >= 3 of those time-outs, b + j * 0.1 for j = 0..k.
// It closes every half up to e = b + k * 0.1 and shows the last two, [e -
// 0.2, e], on the line of u^2 over the step: the mean of that line's values
// at the ends, frequency 0. The next refresh is on the first call at or
// after e + 0.1, not before.
// Bounds: the boundaries are within a few ulps of the values computed here,
// the line's slope is below 200 per s, and the sums take a few roundings:
// 1e-12 relative is far more than all of that.
class TrackHalfTimeOuts : public RunsOn<track_half> {};
TEST_F(TrackHalfTimeOuts, OneStepOverThreeOrMoreTimeOutsClosesAllOfThem)
{
    const double start = 18 * u1, b = start + longest;
    for (const int end : {108, 134, 210}) {
        SCOPED_TRACE(end);
        const double t1 = 19 * u1, t2 = end * u1;
        const double k = std::floor((t2 - b) / longest);
        ASSERT_GE(k, 2.0);
        const double e = b + k * longest;
        const auto line = [&](double x) { return 4.0 + 12.0 * (x - t1) / (t2 - t1); };
        FreshBlock block;
        static const double period[] = {-4, -2, 0, 2, 4, 2, 0, -2};
        for (int u = 0; u <= 18; ++u) block.step(u * u1, u1, period[u % 8]);
        EXPECT_EQ(bits(block.output(1)), bits(32.0));
        block.step(t1, u1, 2.0);
        const double shown = block.step(t2, u1, 4.0);
        const double want = std::sqrt((line(e - 2 * longest) + line(e)) / 2);
        EXPECT_NEAR(shown, want, 1e-12 * want);
        EXPECT_EQ(bits(block.output(1)), bits(0.0));
        const int next = static_cast<int>(std::ceil((e + longest) / u1));
        for (int u = end + 1; u < next; ++u) {
            const double rms = block.step(u * u1, u1, 4.0);
            ASSERT_EQ(bits(rms), bits(shown)) << "unit " << u << ": a half closed before e + 0.1";
        }
        // [e - 0.1, e] on the line, then [e, e + 0.1]: the line to t2, 16 after.
        const double integral = (e - (e - longest)) * (line(e - longest) + line(e)) / 2 +
                                (t2 - e) * (line(e) + 16.0) / 2 + (e + longest - t2) * 16.0;
        const double refreshed = std::sqrt(integral / (2 * longest));
        EXPECT_NEAR(block.step(next * u1, u1, 4.0), refreshed, 1e-12 * refreshed) << "unit " << next;
        EXPECT_EQ(bits(block.output(1)), bits(0.0));
    }
}

// A sine from phase 0: its first reference is 0, not negative, so the
// block's first boundary is the falling crossing at 0.01 s (the first half
// [0, 0.01) is not shown); the halves [0.01, 0.02) and [0.02, 0.03) are the
// first whole window, shown on the call that sees the falling crossing near
// 0.03 s, not at the rising one half a cycle later. At 0.5 ms that is the
// call at 0.0305 s (sin at 60 steps rounds to a hair above 0), found here
// from the samples: the third sign change.
// Bounds: the parabola finds a crossing of a sine sampled at w h = 0.157
// within (w h)^3 / (9 sqrt 3) / w = 8e-7 s, so the frequency of a 0.02 s
// window is within 2 * 8e-7 / 0.02 = 8e-5 relative of 50 Hz; the line of
// u^2 between calls is off its mean over a cycle by at most (w h)^2 / 2 =
// 1.2 %, the RMS by half that, and the crossings add 1e-4.
class TrackHalfStart : public RunsOn<track_half> {};
TEST_F(TrackHalfStart, SineFromPhaseZeroShowsItsFirstRmsOnTime)
{
    const double h = 5e-4, amplitude = 325.0;
    std::vector<double> u;
    for (int k = 0; k <= 120; ++k) u.push_back(amplitude * std::sin(6.283185307179586 * 50.0 * (k * h)));
    ASSERT_EQ(bits(u[0]), bits(0.0));
    std::size_t changes = 0, third = 0;
    for (std::size_t k = 1; k < u.size() && changes < 3; ++k)
        if ((u[k - 1] > 0.0 && !(u[k] > 0.0)) || (u[k - 1] < 0.0 && !(u[k] < 0.0))) third = k, ++changes;
    ASSERT_EQ(changes, 3u);
    ASSERT_NEAR(third * h, 0.0305, h / 2) << "the third crossing should be the falling one at 0.03 s";
    FreshBlock block;
    for (std::size_t k = 0; k < u.size(); ++k) {
        const double rms = block.step(k * h, h, u[k]);
        if (k < third) {
            ASSERT_EQ(bits(rms), bits(0.0)) << "call " << k << " at t=" << k * h;
        } else if (k == third) {
            EXPECT_NEAR(rms, amplitude / std::sqrt(2.0), 0.01 * amplitude / std::sqrt(2.0)) << "t=" << k * h;
            EXPECT_NEAR(block.output(1), 50.0, 1e-4 * 50.0);
        }
    }
}

} // namespace
