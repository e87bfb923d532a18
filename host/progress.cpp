// How far a long run has got. See progress.h.
#include "progress.h"

#include "platform.h"

#include <algorithm>
#include <string>

namespace simhost {

namespace {

// The clock is read once per this many calls: a negligible cost per call,
// and still often enough for a block that takes a millisecond a call.
constexpr std::size_t calls_per_look = 1024;
// An unasked-for line appears only once a run has taken this long.
constexpr auto quiet_time = std::chrono::seconds(3);

} // namespace

Progress::Progress(std::FILE *err, std::FILE *rows, std::size_t total, bool forced)
    : err_(err), total_(total), countdown_(calls_per_look), terminal_(platform::is_terminal(err)),
      start_(Clock::now())
{
    enabled_ = rows != err && (forced || (terminal_ && !platform::is_terminal(rows)));
    next_ = forced ? start_ : start_ + quiet_time;
}

void Progress::finish()
{
    enabled_ = false;
    if (shown_ == 0) return;
    std::string blank(shown_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    std::fputs(blank.c_str(), err_);
    std::fflush(err_);
    shown_ = 0;
}

void Progress::tick()
{
    countdown_ = calls_per_look;
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now >= next_) show(now);
}

void Progress::show(Clock::time_point now)
{
    next_ = now + (terminal_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    const std::size_t percent = total_ ? done_ * 100 / total_ : 100;
    std::string line = "simhost: " + std::to_string(percent) + "% (" + std::to_string(done_) + " of " +
                       std::to_string(total_) + " calls), " + std::to_string(seconds) + " s";
    if (terminal_) {
        const std::size_t length = line.size();
        shown_ = std::max(length, shown_);
        line.resize(shown_, ' '); // over all of a longer line before
        line.insert(line.begin(), '\r');
    } else {
        line += "\n";
    }
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
}

} // namespace simhost
