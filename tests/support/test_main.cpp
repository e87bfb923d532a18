// Test entry point of the programs that load no block library; a run in
// which no test ran fails.
#include "run_tests.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return run_tests();
}
