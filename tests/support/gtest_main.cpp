// Test entry point. The library under test comes from --library PATH, or,
// where a test file names its libraries (runs_on.h), from the fixtures; a
// run in which no test ran fails.
#include "loaded_block.h"
#include "run_tests.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    take_library_argument(argc, argv);
    return run_tests();
}
