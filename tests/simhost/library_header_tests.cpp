// The arrays a library declares, read from its bytes: the version resource
// of a DLL and the ELF note of a .so, from the small fixtures of
// tests/data/headers/make_headers.py and from a block this build made
// (stripped, as shipped); and the text of a declaration.
#include "library_header.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string bytes_of(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct DeclarationCase {
    const char *file; // in tests/data/headers
    const char *declared; // nullptr: none
};

const DeclarationCase declaration_cases[] = {
    {"declared64.dll", "inputs 3, outputs 4"}, // after another string
    {"declared32.dll", "inputs 2, outputs 1"}, // the first string
    {"undeclared.dll", nullptr},               // a version resource without it
    {"pe64.dll", nullptr},                     // no resources at all
    {"declared64.so", "inputs 3, outputs 4"},  // after a GNU build-id note
    {"declared32.so", "inputs 2, outputs 1"},
    {"elf64.so", nullptr}, // no program headers
    {"empty.dll", nullptr},
};

TEST(DeclaredArrays, FromFixtures)
{
    for (const DeclarationCase &c : declaration_cases) {
        const std::string file = bytes_of(std::string(HEADERS_DIR "/") + c.file);
        ASSERT_TRUE(c.file == std::string("empty.dll") || !file.empty()) << c.file;
        const auto text = declared_arrays(file);
        if (c.declared)
            EXPECT_EQ(text, std::optional<std::string>(c.declared)) << c.file;
        else
            EXPECT_EQ(text, std::nullopt) << c.file;
    }
}

// A file cut short anywhere, or with any one byte changed, is read within
// its bytes (in the ASan tree a stray read fails the test).
TEST(DeclaredArrays, CutOrDamagedFilesAreReadWithinTheirBytes)
{
    for (const char *name : {"declared64.dll", "declared32.dll", "declared64.so", "declared32.so"}) {
        const std::string file = bytes_of(std::string(HEADERS_DIR "/") + name);
        for (std::size_t n = 0; n < file.size(); ++n) {
            const std::string cut = file.substr(0, n);
            (void)declared_arrays(cut);
            for (const char value : {'\x00', '\x7f', '\xff'}) {
                std::string damaged = file;
                damaged[n] = value;
                (void)declared_arrays(damaged);
            }
        }
    }
}

// The block this build made for three channels, as the linker and strip
// left it.
TEST(DeclaredArrays, ThreePhaseBlockOfThisBuild)
{
    const auto text = declared_arrays(bytes_of(BLOCK_3PH));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "inputs 3, outputs 3");
}

TEST(ArrayCounts, TheOneForm)
{
    const auto c = array_counts("inputs 3, outputs 4");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->inputs, 3u);
    EXPECT_EQ(c->outputs, 4u);
    const auto most = array_counts("inputs 100000, outputs 1");
    ASSERT_TRUE(most.has_value());
    EXPECT_EQ(most->inputs, 100000u);
    EXPECT_EQ(most->pairs, 0u);
    const auto power = array_counts("inputs 7, outputs 23, pairs 3");
    ASSERT_TRUE(power.has_value());
    EXPECT_EQ(power->inputs, 7u);
    EXPECT_EQ(power->outputs, 23u);
    EXPECT_EQ(power->pairs, 3u);
    for (const char *bad : {"", "inputs 3", "inputs 3, outputs", "inputs 0, outputs 1", "inputs 1, outputs 0",
                            "inputs 03, outputs 3", "inputs +3, outputs 3", "inputs 3, outputs 3 ", "inputs 3,outputs 3",
                            "inputs 100001, outputs 1", "inputs 99999999999999999999999, outputs 1",
                            "outputs 3, inputs 3", "inputs 3 + 1, outputs 3", "inputs 2, outputs 6, pairs 0",
                            "inputs 2, outputs 6, pairs", "inputs 2, outputs 6, pairs 1 ", "inputs 2, outputs 6,pairs 1"})
        EXPECT_EQ(array_counts(bad).has_value(), false) << bad;
}

} // namespace
