// How the library behaves as a loaded module: its export and its state's
// lifetime across loads, unloads and copies.
#include "loaded_block.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr double rms17 = 2.0199009876724157;

// Drives a block past its first result: afterwards it holds rms17 and a call
// at t = 0.020 with a fresh state would output 0.0 instead.
template <class Block> void run_past_first_window(Block &block)
{
    for (int k = 0; k <= 18; ++k) block.step(k / 1000.0, 0.001, 2.0);
}

TEST(Export, IsThePlainUndecoratedName)
{
    NativeLibrary lib(library_under_test());
    EXPECT_NE(lib.symbol<simuser_fn>("simuser"), nullptr);
    EXPECT_EQ(lib.symbol<simuser_fn>("_simuser"), nullptr);
    EXPECT_EQ(lib.symbol<simuser_fn>("simuser@16"), nullptr);
    EXPECT_EQ(lib.symbol<simuser_fn>("_simuser@16"), nullptr);
}

TEST(Lifetime, UnloadingDiscardsTheState)
{
    {
        LoadedFile block(library_under_test());
        run_past_first_window(block);
        ASSERT_EQ(bits(block.output[0]), bits(rms17));
    }
    LoadedFile again(library_under_test());
    EXPECT_EQ(bits(again.step(0.020, 0.001, 2.0)), bits(0.0));
}

TEST(Lifetime, TwoLoadsOfOneFileShareOneState)
{
    LoadedFile a(library_under_test());
    LoadedFile b(library_under_test());
    EXPECT_EQ(a.library.handle(), b.library.handle());
    run_past_first_window(a);
    EXPECT_EQ(bits(b.step(0.019, 0.001, 2.0)), bits(rms17));
}

TEST(Lifetime, CopiesOfTheFileKeepSeparateStates)
{
    FreshBlock a;
    FreshBlock b;
    run_past_first_window(a);
    EXPECT_EQ(bits(b.step(0.020, 0.001, 2.0)), bits(0.0));
}

TEST(Loading, MissingFileIsReported)
{
    EXPECT_THROW(NativeLibrary(library_under_test().parent_path() / "no-such-library.bin"),
                 std::runtime_error);
}

} // namespace
