// The end of every test program's main(): RUN_ALL_TESTS, failing (1) when
// no test ran, since a run that selects nothing would otherwise pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

inline int run_tests()
{
    const int failed = RUN_ALL_TESTS();
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test ran: a test program runs at least one\n");
        return 1;
    }
    return failed;
}
