// simhost: see simhost.h. All of the tool is in simhost_core; main() only
// makes the standard streams byte streams and the arguments UTF-8, as they
// are on POSIX, and has a crash of the block reported in one line (with the
// temporary output file removed), before it hands them on.
#include "platform.h"
#include "simhost.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    platform::use_binary_standard_streams();
    platform::report_crashes();
    std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    std::vector<char *> pointers;
    for (std::string &arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return simhost_run(static_cast<int>(args.size()), pointers.data(), stdin, stdout, stderr);
}
