// Test entry point: the library under test comes from --library PATH.
#include "loaded_block.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!take_library_argument(argc, argv)) {
        std::fprintf(stderr, "%s: missing --library PATH (the block library to test)\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
