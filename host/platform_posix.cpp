// The platform layer on POSIX: the calls of platform.h, the page
// primitives and crash handlers of crash_report.h, and the system's side of
// the loader (native_library.h).
#include "crash_report.h"
#include "library_header.h"
#include "native_library.h"
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__aarch64__)
const LibraryTarget NativeLibrary::this_process{false, 64, true};
#else
const LibraryTarget NativeLibrary::this_process{false, static_cast<int>(8 * sizeof(void *))};
#endif

void *NativeLibrary::load(const std::filesystem::path &path)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        throw std::runtime_error(why ? why : "dlopen failed");
    }
    return handle;
}

void NativeLibrary::unload(void *handle) { dlclose(handle); }

NativeLibrary::RawFn NativeLibrary::find_symbol(void *handle, const char *name)
{
    return reinterpret_cast<RawFn>(dlsym(handle, name));
}

namespace platform {

std::vector<std::string> utf8_arguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }

void use_binary_standard_streams() {}

std::FILE *open_for_reading(const std::filesystem::path &path) { return std::fopen(path.c_str(), "rb"); }

std::FILE *open_for_writing(const std::filesystem::path &path) { return std::fopen(path.c_str(), "wb"); }

bool is_stream_device(const std::filesystem::path &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

bool is_read_only(const std::filesystem::path &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

bool is_same_file(const std::filesystem::path &path, std::FILE *stream)
{
    const int fd = stream ? ::fileno(stream) : -1;
    struct stat open_file, named;
    return fd >= 0 && ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool is_terminal(std::FILE *stream)
{
    const int fd = stream ? ::fileno(stream) : -1;
    return fd >= 0 && ::isatty(fd);
}

std::FILE *create_new_file(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, "wb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

bool copy_mode_and_owner(const std::filesystem::path &original, const std::filesystem::path &copy)
{
    struct stat st;
    if (::stat(original.c_str(), &st) != 0) return true;
    // Only root may give a file away; for anyone else the owner stays theirs.
    if (::geteuid() == 0 && ::chown(copy.c_str(), st.st_uid, st.st_gid) != 0) return false;
    return ::chmod(copy.c_str(), st.st_mode & 07777) == 0;
}

namespace {

// The signals whose default action ends the process, but for the crashes
// of report_crashes() (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): each
// removes the armed file, and then ends the process as it would have. The
// real-time signals, SIGRTMIN to SIGRTMAX, are known only at run time and
// are added to these. SIGKILL and SIGSTOP cannot be caught.
constexpr int ending_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
    SIGTRAP, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
char interrupt_path[4096];
struct sigaction previous[NSIG];
bool handled[NSIG]; // true: the default action when armed, which the handler took over
bool armed = false;

// Calls `each` with every signal of ending_signals and the real-time ones.
template <class Each> void for_each_ending_signal(Each each)
{
    for (const int sig : ending_signals) each(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < NSIG; ++sig) each(sig);
}

extern "C" void remove_and_reraise(int sig)
{
    if (interrupt_path[0]) ::unlink(interrupt_path);
    // Then the default action, which was there before: the process ends by
    // the signal (exit status 128 + N), as it would have without simhost,
    // once the handler returns and the signal is no longer blocked.
    ::sigaction(sig, &previous[sig], nullptr);
    ::raise(sig);
}

} // namespace

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void *map_pages(std::size_t bytes)
{
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool protect_last_page(void *mapping, std::size_t bytes)
{
    const std::size_t page = page_size();
    return ::mprotect(static_cast<char *>(mapping) + bytes - page, page, PROT_NONE) == 0;
}

void unmap_pages(void *mapping, std::size_t bytes) { ::munmap(mapping, bytes); }

namespace {

[[noreturn]] void end_after_crash(const CrashLine &line)
{
    if (interrupt_path[0]) ::unlink(interrupt_path);
    for (std::size_t done = 0; done < line.length;) {
        const ssize_t n = ::write(STDERR_FILENO, line.text + done, line.length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::_exit(1);
}

// Whether the faulting access of `context` was a read (0) or a write (1),
// from the x86 page-fault error code; -1 when not known.
int access_of(const void *context)
{
#if defined(__x86_64__) || defined(__i386__)
    const auto *uc = static_cast<const ucontext_t *>(context);
    return (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;
#else
    (void)context;
    return -1;
#endif
}

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

extern "C" void report_crash(int sig, siginfo_t *info, void *context)
{
    CrashLine line;
    const Guard *g = sig == SIGSEGV || sig == SIGBUS ? guard_at(reinterpret_cast<std::uintptr_t>(info->si_addr)) : nullptr;
    if (g) {
        describe_guard_fault(line, *g, access_of(context));
    } else {
        describe_crash(line, sig == SIGSEGV   ? "invalid memory access (SIGSEGV"
                             : sig == SIGBUS  ? "bus error (SIGBUS"
                             : sig == SIGFPE  ? "arithmetic fault (SIGFPE"
                             : sig == SIGILL  ? "illegal instruction (SIGILL"
                                              : "aborted (SIGABRT");
        if (sig == SIGSEGV || sig == SIGBUS)
            line.add(" at ").add_number(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
        line.add(")\n");
    }
    end_after_crash(line);
}

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer's report ends the process without a signal.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
extern "C" void remove_on_sanitizer_death()
{
    if (interrupt_path[0]) ::unlink(interrupt_path);
}
#endif

} // namespace

void remove_on_interrupt(const std::filesystem::path &path)
{
    std::error_code ec;
    const std::string s = std::filesystem::absolute(path, ec).string(); // whatever the folder then
    if (ec || s.size() >= sizeof interrupt_path) return;
    disarm_remove_on_interrupt();
    std::memcpy(interrupt_path, s.c_str(), s.size() + 1);
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    sigfillset(&action.sa_mask); // no other signal's handler while one runs
    for_each_ending_signal([&](int sig) {
        // Only a signal that would end the process: one that the parent
        // chose to ignore (as nohup does) stays ignored, and a handler that
        // this process set (a fuzzer's, say) stays in place.
        handled[sig] = ::sigaction(sig, nullptr, &previous[sig]) == 0 && !(previous[sig].sa_flags & SA_SIGINFO) &&
                       previous[sig].sa_handler == SIG_DFL;
        if (handled[sig]) ::sigaction(sig, &action, nullptr);
    });
    armed = true;
}

void disarm_remove_on_interrupt()
{
    if (!armed) return;
    for_each_ending_signal([](int sig) {
        if (handled[sig]) ::sigaction(sig, &previous[sig], nullptr);
        handled[sig] = false;
    });
    interrupt_path[0] = '\0';
    armed = false;
}

void report_crashes()
{
    // On a stack of its own, so that a block that overflows the stack is
    // reported too.
    static char crash_stack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = crash_stack;
    stack.ss_size = sizeof crash_stack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = report_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    for (const int sig : crash_signals) ::sigaction(sig, &action, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(remove_on_sanitizer_death);
#endif
}

} // namespace platform
