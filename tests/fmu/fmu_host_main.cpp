// The test hosts' main (fmu_driver.h), apart from the driver, which the FMU
// fuzzer shares without the test framework.
#include "fmu_driver.h"
#include "run_tests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Turns the command line into option pairs, then fills the caller's `fmu` and `blocks` before
// run_tests, because the test bodies read both.
int fmu_host_main(int argc, char **argv, std::unique_ptr<Fmu> &fmu, std::map<std::string, fs::path> &blocks)
{
    // Must come before the pairing below: it removes the gtest options from argv, which would
    // otherwise shift the pairs.
    testing::InitGoogleTest(&argc, argv);
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char *key : {"--fmu", "--platform", "--fmi", "--blocks"})
        if (!args.count(key)) {
            std::fprintf(stderr, "usage: %s --fmu DIR --platform NAME --fmi 3|2 --blocks FILE\n", argv[0]);
            return 2;
        }
    try {
        // Without --binary the lookup yields an empty path, which load_fmu takes as not given; a
        // non-numeric --fmi makes stoi throw, ending in 1.
        fmu = load_fmu(args["--fmu"], args["--platform"], std::stoi(args["--fmi"]), args["--binary"]);
        std::ifstream in(args["--blocks"]);
        if (!in) throw std::runtime_error("cannot read " + args["--blocks"]);
        // Splits at whitespace, so neither field may contain any; a repeated request keeps its
        // last library.
        std::string request, name;
        while (in >> request >> name) blocks[request] = fs::absolute(name);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return run_tests();
}
