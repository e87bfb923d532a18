// The floating-point environment belongs to the host: loading the block, its
// calls and unloading it leave the control bits as the host set them: on
// x86 the x87 control word and the SSE control bits (MXCSR), on 64-bit ARM
// the floating-point control register (FPCR).
#include "loaded_block.h"

#include <gtest/gtest.h>
#if defined(__aarch64__)
#include <cstdint>
#else
#include <xmmintrin.h>
#endif

namespace {

#if defined(__aarch64__)
struct FpControl {
    std::uint64_t fpcr = 0;
    bool operator==(const FpControl &) const = default;
};

FpControl current()
{
    FpControl c;
    asm volatile("mrs %0, fpcr" : "=r"(c.fpcr));
    return c;
}

void set(const FpControl &c) { asm volatile("msr fpcr, %0" : : "r"(c.fpcr)); }

void PrintTo(const FpControl &c, std::ostream *os) { *os << std::hex << "FPCR 0x" << c.fpcr; }

// Not what any runtime sets by default: round toward zero (RMode 3),
// flush-to-zero and default NaNs.
constexpr FpControl unusual{(3u << 22) | (1u << 24) | (1u << 25)};
#else
struct FpControl {
    unsigned short x87 = 0;
    unsigned mxcsr = 0; // control bits only: the status flags record what ran
    bool operator==(const FpControl &) const = default;
};

FpControl current()
{
    FpControl c;
    asm volatile("fnstcw %0" : "=m"(c.x87));
    c.mxcsr = _mm_getcsr() & ~0x3Fu;
    return c;
}

void set(const FpControl &c)
{
    asm volatile("fldcw %0" : : "m"(c.x87));
    _mm_setcsr(c.mxcsr);
}

void PrintTo(const FpControl &c, std::ostream *os)
{
    *os << std::hex << "x87 0x" << c.x87 << ", MXCSR 0x" << c.mxcsr;
}

// Not what any runtime sets by default: round toward zero in both units,
// 64-bit x87 precision, and flush-to-zero with denormals-are-zero.
constexpr FpControl unusual{0x0F7F, 0x7F80 | 0x8000 | 0x0040};
#endif

TEST(HostEnvironment, LoadingCallingAndUnloadingKeepIt)
{
    const FpControl host = current();
    set(unusual);
    {
        FreshBlock block;
        EXPECT_EQ(current(), unusual) << "after loading";
        for (int k = 0; k <= 40; ++k) block.step(k / 1000.0, 0.001, 1.0 + k);
        EXPECT_EQ(current(), unusual) << "after 41 calls and two windows";
    }
    EXPECT_EQ(current(), unusual) << "after unloading";
    set(host);
}

} // namespace
