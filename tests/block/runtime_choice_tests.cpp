// The precise window's run-time choices, as an FMU uses them (it cannot pick
// a template per value): any_refresh with m set at run time against the
// block built for that m, the `given` first value against the built `value`,
// and sub_period against an exact rational oracle. The arithmetic is
// compiled into this program, with the block's floating-point options.
#include "busy_trace.h"
#include "precise_window.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace cycle_rms;

template <class W, class Clock>
std::vector<double> play(W &w, const Clock &clock, const std::vector<Call> &trace, bool tracked)
{
    std::vector<double> out;
    for (const Call &c : trace) {
        out.push_back(precise_step(w, clock, c.time, c.sample, tracked ? c.sample : c.input));
        if constexpr (requires { w.now.clock.shown; }) out.push_back(w.now.clock.shown);
    }
    return out;
}

void expect_same_bits(const std::vector<double> &got, const std::vector<double> &want)
{
    ASSERT_EQ(got.size(), want.size());
    int shown = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
            << "output " << i << ": " << got[i] << " against " << want[i];
        if (got[i] != 0.0) ++shown;
    }
    EXPECT_GT(shown, 100); // the trace reached windows
}

template <class Clock, int m, FirstOutput first = FirstOutput{}>
std::unique_ptr<PreciseWindowOf<Clock, m, first>> fresh()
{
    return std::make_unique<PreciseWindowOf<Clock, m, first>>();
}

// The block built for m, and any_refresh set to m, on one clock.
template <int m, class Clock>
void expect_any_refresh_is_static(const Clock &clock, bool tracked = false)
{
    const std::vector<Call> trace = busy_trace();
    auto built = fresh<Clock, m>();
    auto any = fresh<Clock, any_refresh>();
    set_refresh(*any, m);
    expect_same_bits(play(*any, clock, trace, tracked), play(*built, clock, trace, tracked));
}

TEST(AnyRefresh, FixedWindowsGiveTheBitsOfTheBlockBuiltForM)
{
    expect_any_refresh_is_static<1>(FixedWindows{sub_period(60.0, 1)});
    expect_any_refresh_is_static<2>(FixedWindows{sub_period(60.0, 2)});
    expect_any_refresh_is_static<3>(FixedWindows{sub_period(50.0, 3)});
    expect_any_refresh_is_static<4>(FixedWindows{sub_period(60.0, 4)});
    expect_any_refresh_is_static<7>(FixedWindows{sub_period(59.5, 7)});
    expect_any_refresh_is_static<1024>(FixedWindows{sub_period(60.0, 1024)});
}

TEST(AnyRefresh, FrequencyInputGivesTheBitsOfTheBlockBuiltForM)
{
    expect_any_refresh_is_static<1>(InputFrequency{1.0, 100000.0, 1.0});
    expect_any_refresh_is_static<2>(InputFrequency{1.0, 100000.0, 2.0});
    expect_any_refresh_is_static<3>(InputFrequency{1.0, 100000.0, 3.0});
    expect_any_refresh_is_static<16>(InputFrequency{40.0, 70.0, 16.0});
    expect_any_refresh_is_static<1024>(InputFrequency{1.0, 100000.0, 1024.0});
}

TEST(AnyRefresh, TrackedWindowsGiveTheBitsOfTheBlockBuiltForM)
{
    expect_any_refresh_is_static<1>(TrackedCrossings{5.0, 1000.0}, true);
    expect_any_refresh_is_static<2>(TrackedCrossings{5.0, 1000.0, 2.0}, true);
    expect_any_refresh_is_static<2>(TrackedCrossings{40.0, 70.0, 2.0}, true);
}

// With m 1 the sub-window path gives the once-a-window block's bits, and a
// zero-filled object (m 0) is that block.
TEST(AnyRefresh, ZeroFilledIsRefreshedOnceAWindow)
{
    const std::vector<Call> trace = busy_trace();
    const FixedWindows clock{1.0 / 60.0};
    auto built = fresh<FixedWindows, 1>();
    auto any = fresh<FixedWindows, any_refresh>();
    expect_same_bits(play(*any, clock, trace, false), play(*built, clock, trace, false));
}

// Outside 1..1024 the nearer end: 1024 slots are never overrun.
TEST(AnyRefresh, RefreshOutsideTheRangeIsTheNearerEnd)
{
    const std::vector<Call> trace = busy_trace();
    const FixedWindows clock{sub_period(60.0, 1024)};
    auto built = fresh<FixedWindows, 1024>();
    auto any = fresh<FixedWindows, any_refresh>();
    set_refresh(*any, 1 << 30);
    expect_same_bits(play(*any, clock, trace, false), play(*built, clock, trace, false));
    auto low = fresh<FixedWindows, any_refresh>();
    auto one = fresh<FixedWindows, 1>();
    set_refresh(*low, -5);
    expect_same_bits(play(*low, FixedWindows{1.0 / 60.0}, trace, false),
                     play(*one, FixedWindows{1.0 / 60.0}, trace, false));
}

constexpr FirstOutput given{FirstOutput::given};
constexpr FirstOutput value_230{FirstOutput::value, 230.0};

// `given` set to 230 is the block built to show 230, through new runs
// (which keep the value), retries and ignored calls; before any call both
// show it, and a zero-filled `given` shows 0.
TEST(GivenFirstValue, IsTheBuiltValueThroughNewRuns)
{
    const std::vector<Call> trace = busy_trace();
    const FixedWindows clock{1.0 / 60.0};
    auto built = fresh<FixedWindows, 1, value_230>();
    auto set = fresh<FixedWindows, 1, given>();
    auto zero = fresh<FixedWindows, 1, given>();
    EXPECT_EQ(precise_step(*zero, clock, std::numeric_limits<double>::quiet_NaN(), 1.0, 0.0), 0.0);
    set_first_value(*set, 230.0);
    EXPECT_EQ(precise_step(*set, clock, std::numeric_limits<double>::quiet_NaN(), 1.0, 0.0), 230.0);
    expect_same_bits(play(*set, clock, trace, false), play(*built, clock, trace, false));

    // With a refresh set at run time too: both choices outlast the runs.
    const FixedWindows half{sub_period(60.0, 2)};
    auto built_half = fresh<FixedWindows, 2, value_230>();
    auto any = fresh<FixedWindows, any_refresh, given>();
    set_refresh(*any, 2);
    set_first_value(*any, 230.0);
    expect_same_bits(play(*any, half, trace, false), play(*built_half, half, trace, false));
}

// The exact 1 / (m f) of a double f: f = M 2^E, m f = m M 2^E with N = m M
// a whole number below 2^63; the 53-bit quotient of 2^k by N by long
// division in 64-bit whole numbers, rounded to nearest by its remainder
// (ties, to even, do not occur for these).
double exact_reciprocal(double f, int m)
{
    int e;
    const double frac = std::frexp(f, &e);                           // f = frac 2^e, frac in [0.5, 1)
    const auto M = static_cast<std::uint64_t>(std::ldexp(frac, 53)); // f = M 2^(e - 53)
    const std::uint64_t N = M * static_cast<std::uint64_t>(m);
    int bits = 0;
    while (bits < 64 && (N >> bits) != 0) ++bits; // 2^(bits-1) <= N < 2^bits
    const int k = 52 + bits;                      // 2^k / N in (2^52, 2^53]
    std::uint64_t q = 0, r = 1;                   // r: what is left of 2^i, below N
    for (int i = 0; i < k; ++i) {
        r <<= 1;
        q <<= 1;
        if (r >= N) r -= N, q |= 1;
    }
    if (r > N - r || (r == N - r && (q & 1))) ++q;
    // 1 / (m f) = 2^k / N * 2^(-k - e + 53)
    return std::ldexp(static_cast<double>(q), -k - (e - 53));
}

TEST(SubPeriod, IsTheCorrectlyRoundedReciprocal)
{
    // The shipped half blocks' S, as the build computes it.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sub_period(60.0, 2)), std::bit_cast<std::uint64_t>(1e0 / 120.0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sub_period(50.0, 2)), std::bit_cast<std::uint64_t>(1e0 / 100.0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sub_period(60.0, 1)), std::bit_cast<std::uint64_t>(1.0 / 60.0));
    // The build's S for whole and binary-fraction frequencies: 10^d / (m f 10^d).
    for (int m = 1; m <= 1024; ++m) {
        for (const int hz : {1, 7, 50, 60, 64, 400, 99999, 100000})
            ASSERT_EQ(sub_period(hz, m), 1.0 / static_cast<double>(m * hz)) << hz << " Hz, m " << m;
        ASSERT_EQ(sub_period(59.5, m), 1e1 / static_cast<double>(m * 595)) << "59.5 Hz, m " << m;
        ASSERT_EQ(sub_period(0.25 + 3, m), 1e2 / static_cast<double>(m * 325)) << "3.25 Hz, m " << m;
    }
    // Frequencies of 53 significant bits, whose m f is no double: the
    // correction picks the right neighbour of 1 / (m * f).
    std::uint64_t x = 88172645463325252u;
    int corrected = 0;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const double f = 1.0 + static_cast<double>(x >> 11) * 0x1p-53 * 99999.0;
        const int m = 1 + static_cast<int>(x % 1024);
        const double want = exact_reciprocal(f, m);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(sub_period(f, m)), std::bit_cast<std::uint64_t>(want))
            << "f " << f << ", m " << m;
        if (want != 1.0 / (m * f)) ++corrected;
    }
    EXPECT_GT(corrected, 0); // the plain division is not always right
}

} // namespace
