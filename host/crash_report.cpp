// The part of crash reporting that is the same everywhere: GuardedArray and
// its table of guard pages, the block call under way, and the crash line
// (platform.h). The pages and the handlers that write the line and end the
// process are the operating system's (crash_report.h).
#include "crash_report.h"
#include "platform.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <new>

namespace platform {

namespace {

Guard guards[4];

bool any_guarded_array()
{
    for (const Guard &g : guards)
        if (g.end != 0) return true;
    return false;
}

volatile std::size_t call_run = 0, call_number = 0;

} // namespace

const Guard *guard_at(std::uintptr_t address)
{
    for (const Guard &g : guards)
        if (g.end != 0 && address >= g.begin && address < g.end) return &g;
    return nullptr;
}

CrashLine &CrashLine::add_call()
{
    if (call_number == 0) return *this;
    add(" on call ").add_number(call_number);
    if (call_run > 1) add(" of run ").add_number(call_run);
    return *this;
}

void describe_guard_fault(CrashLine &line, const Guard &g, int access)
{
    line.add("simhost: the block ").add(access == 0 ? "read" : access == 1 ? "wrote" : "read or wrote");
    line.add(" past its ").add_number(g.size).add(" ").add(g.what).add_call().add("\n");
}

void describe_crash(CrashLine &line, const char *what)
{
    if (any_guarded_array())
        line.add("simhost: the block crashed").add_call().add(": ").add(what);
    else
        line.add("simhost crashed: ").add(what);
}

GuardedArray::GuardedArray(std::size_t size, const char *what)
{
    const std::size_t page = page_size();
    if (size == 0 || size > (SIZE_MAX - 2 * page) / sizeof(double)) throw std::bad_alloc();
    const std::size_t bytes = size * sizeof(double);
    const std::size_t usable = (bytes + page - 1) / page * page;
    mapping_size_ = usable + page;
    mapping_ = map_pages(mapping_size_);
    if (!mapping_) throw std::bad_alloc();
    if (!protect_last_page(mapping_, mapping_size_)) {
        unmap_pages(mapping_, mapping_size_);
        throw std::bad_alloc();
    }
    // The elements end where the guard page begins.
    char *const guard = static_cast<char *>(mapping_) + usable;
    data_ = reinterpret_cast<double *>(guard - bytes);
    for (int i = 0; i < static_cast<int>(std::size(guards)); ++i) {
        if (guards[i].end != 0) continue;
        guards[i].size = size;
        guards[i].what = what;
        guards[i].begin = reinterpret_cast<std::uintptr_t>(guard);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        guards[i].end = guards[i].begin + page;
        slot_ = i;
        break;
    }
}

void set_block_call(std::size_t run, std::size_t call)
{
    call_run = run;
    call_number = call;
}

GuardedArray::~GuardedArray()
{
    if (slot_ >= 0) guards[slot_].end = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unmap_pages(mapping_, mapping_size_);
}

} // namespace platform
