// How a run of simhost fails: the one line it prints (after "simhost: ")
// and the exit code, 1 when the trace, the library or a file could not be
// used, 2 for a bad command line. Every part throws it; simhost_run reports it.
#pragma once

#include <string>
#include <string_view>

namespace simhost {

struct Failure {
    std::string message;
    int exit_code = 1;
};

// A user's text as it appears in a message: quoted, and cut short if long.
inline std::string quoted(std::string_view s)
{
    const bool cut = s.size() > 40;
    std::string text = "'";
    text += cut ? s.substr(0, 37) : s;
    text += cut ? "...'" : "'";
    return text;
}

} // namespace simhost
