// How far a long run has got, on standard error: one line such as
// "simhost: 45% (1215000 of 2700000 calls), 12 s". On a terminal it is
// rewritten in place (\r) and cleared when the run ends, however it ends;
// elsewhere (--progress into a log) each update is a line of its own.
// Neither the rows nor standard output ever see it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace simhost {

class Progress {
public:
    // `total` calls to come. `forced` (--progress): shown from the start,
    // whatever `err` is. Otherwise shown only on a terminal, and only once
    // the run has taken a few seconds. `rows` is where rows go while the
    // calls run (nullptr: nowhere until the end, as with --summary); rows
    // on standard error itself, or on a terminal, get no line between them.
    Progress(std::FILE *err, std::FILE *rows, std::size_t total, bool forced);
    ~Progress() { finish(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Clears the line, before anything else is written to `err`.
    void finish();

    // One call done.
    void call()
    {
        ++done_;
        if (--countdown_ == 0) tick();
    }

private:
    using Clock = std::chrono::steady_clock;
    void tick();
    void show(Clock::time_point now);

    std::FILE *err_;
    std::size_t total_, done_ = 0, countdown_;
    bool enabled_, terminal_;
    Clock::time_point start_, next_;
    std::size_t shown_ = 0; // length of the line on the terminal
};

} // namespace simhost
