// simhost writing to character devices named by --out: devices made with
// mknod in each case's folder, which needs root; without it each case
// reports itself skipped (and CTest the test).
#include "posix_cases.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using namespace posix_cases;

TEST_F(OutTarget, CharacterDeviceIsWrittenNotReplaced)
{
    const fs::path null = dir / "null";
    make_device(null, 1, 3);
    if (IsSkipped() || HasFatalFailure()) return;
    const RunResult r = run_simhost(small_run(null));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(S_ISCHR(stat_of(null).st_mode));
    EXPECT_EQ(stat_of(null).st_rdev, makedev(1, 3));
}

TEST_F(OutTarget, FullDeviceFailsInOneLineAndStaysADevice)
{
    const fs::path full = dir / "full";
    make_device(full, 1, 7);
    if (IsSkipped() || HasFatalFailure()) return;
    const RunResult r = run_simhost(small_run(full));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "simhost: cannot write " + full.string() + ": No space left on device\n");
    EXPECT_TRUE(S_ISCHR(stat_of(full).st_mode));
}

} // namespace

int main(int argc, char **argv) { return run_posix_cases(argc, argv); }
