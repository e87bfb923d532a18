// simhost on POSIX, where the system is part of the case. What --out names:
// FIFOs, sockets, symlinks, hard links (refused), modes and owners,
// read-only files, the trace and the library themselves, the files that
// the standard streams have open, folders; a run that fails while writing;
// an interrupted run; a trace that does not fit in memory; answers and
// progress on the standard streams. Each case works in a temporary
// folder of its own (posix_cases.h; devices: posix_device_tests.cpp).
#include "posix_cases.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace posix_cases;

TEST_F(OutTarget, FifoGetsTheRowsAndStaysAFifo)
{
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(fifo); });
    const RunResult r = run_simhost(small_run(fifo));
    reader.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(received, rows);
    EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
}

TEST_F(OutTarget, SymlinkIsWrittenThroughToItsTarget)
{
    fs::create_directory(dir / "data");
    write_file(dir / "data" / "result.csv", kept);
    fs::create_symlink("data/result.csv", dir / "link.csv");
    fs::create_symlink("data/new.csv", dir / "dangling.csv");
    for (const char *link : {"link.csv", "dangling.csv"}) {
        const RunResult r = run_simhost(small_run(dir / link));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / link))) << link;
        EXPECT_EQ(read_file(dir / link), rows) << link;
    }
    EXPECT_EQ(fs::read_symlink(dir / "link.csv"), "data/result.csv");
    EXPECT_EQ(read_file(dir / "data" / "new.csv"), rows);
}

TEST_F(OutTarget, ModeIsKept)
{
    // (Read-only files are refused: ReadOnlyFileIsRefused.)
    for (const mode_t mode : {0640, 0600, 0664, 0200, 02664, 01644, 03775}) {
        const fs::path p = dir / ("mode" + std::to_string(mode) + ".csv");
        write_file(p, kept);
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        const RunResult r = run_simhost(small_run(p));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(stat_of(p).st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(read_file(p), rows);
    }
}

// --out naming the trace or the library, by another name or a link.
TEST_F(OutTarget, TraceAndLibraryAreRefused)
{
    const std::string trace = "time,in0\n0,1\n0.25,1\n";
    write_file(dir / "trace.csv", trace);
    fs::create_symlink("trace.csv", dir / "trace_link.csv");
    fs::copy_file(block_path, dir / "block.so");
    const std::string block = read_file(dir / "block.so");
    const std::string in = (dir / "trace.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{block_path, "--in", in, "--out", (dir / "." / "trace.csv").string()}, "is the trace being read (--in)"},
        {{block_path, "--in", in, "--out", (dir / "trace_link.csv").string()}, "is the trace being read (--in)"},
        {{(dir / "block.so").string(), "--in", in, "--out", (dir / "sub" / ".." / "block.so").string()},
         "is the library being run"},
    };
    fs::create_directory(dir / "sub");
    for (const Case &c : cases) {
        const RunResult r = run_simhost(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    EXPECT_EQ(read_file(dir / "trace.csv"), trace);
    EXPECT_EQ(read_file(dir / "block.so"), block);
}

TEST_F(OutTarget, FolderIsNamedAsAFolder)
{
    fs::create_directory(dir / "folder");
    for (const std::string name : {"folder", "folder/", "missing/"}) {
        const RunResult r = run_simhost(small_run(dir / name));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "simhost: cannot write " + (dir / name).string() + ": it is a directory; --out needs a file name\n");
    }
}

// The built simhost as a process of its own, with standard input, output
// and error on the descriptors given (-1: /dev/null for input and output;
// for error, a file whose text is returned). `as_nobody`: with the user and
// group IDs of nobody (65534), which only root can take on.
struct Spawned {
    int status;
    std::string err;
};

Spawned spawn_simhost(const fs::path &dir, std::vector<std::string> args, int in_fd, int out_fd, int err_fd = -1,
                      bool as_nobody = false, const std::string &program = simhost_path)
{
    args.insert(args.begin(), program);
    args.insert(args.begin(), emulator.begin(), emulator.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path err_file = dir / "spawned_err.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL); // as from a shell, whatever this process ignores
        const int null = open("/dev/null", O_RDWR);
        const int err = err_fd >= 0 ? err_fd : open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(in_fd >= 0 ? in_fd : null, 0);
        dup2(out_fd >= 0 ? out_fd : null, 1);
        dup2(err, 2);
        if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        execvp(argv[0], argv.data()); // the emulator, if any, by its name
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    Spawned s{status, err_fd >= 0 ? std::string() : read_file(err_file)};
    fs::remove(err_file);
    return s;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A file with several hard links is refused in one line and left as it
// was: a new file would split it from its other names, and writing into
// it is not safe. Before, the rows were copied into it after the run: on a
// full disk the copy stopped half-way with the old content gone, and two
// runs at once both exited 0, the file often a mix of the two.
std::string hard_links_refused(const fs::path &p)
{
    return "simhost: cannot replace " + p.string() +
           ": it has 2 hard links, which a new file would break: give another file, or remove its other links\n";
}

// The rows of --signal constant:1 at 1e-5 s up to 0.1 s: 325 KB.
// Whether the file `p` holds `kept` still; a short view of it if not.
testing::AssertionResult holds_kept(const fs::path &p)
{
    const std::string text = read_file(p);
    if (text == kept) return testing::AssertionSuccess();
    return testing::AssertionFailure() << p << " holds " << text.size() << " bytes: " << text.substr(0, 80) << "...";
}

std::vector<std::string> long_run(const fs::path &out)
{
    return {block_path, "--signal", "constant:1", "--step", "1e-5", "--end", "0.1", "--out", out.string()};
}

TEST_F(OutTarget, HardLinkedFileIsRefusedAndKept)
{
    const fs::path a = dir / "a.csv", b = dir / "b.csv";
    write_file(a, kept);
    fs::create_hard_link(a, b);
    const RunResult r = run_simhost(small_run(a));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, hard_links_refused(a));
    // Two runs at once, by either name, of different lengths.
    const fs::path errors[2] = {dir / "err_a.txt", dir / "err_b.txt"};
    int status[2] = {-1, -1};
    std::thread runs[2];
    for (int i = 0; i < 2; ++i)
        runs[i] = std::thread([&, i] {
            const int err = open(errors[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            status[i] = spawn_simhost(dir, i == 0 ? small_run(a) : long_run(b), -1, -1, err).status;
            close(err);
        });
    for (std::thread &t : runs) t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(exit_code(status[i]), 1) << i;
        EXPECT_EQ(read_file(errors[i]), hard_links_refused(i == 0 ? a : b));
    }
    EXPECT_TRUE(holds_kept(a));
    EXPECT_EQ(stat_of(a).st_ino, stat_of(b).st_ino);
}

// On a disk with room for the new rows once, but not twice (a small tmpfs,
// which needs root to mount).
TEST_F(OutTarget, HardLinkedFileOnAFullDiskIsKept)
{
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    if (mount("simhost_test", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "a small tmpfs as a full disk: mount: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const fs::path a = disk / "a.csv";
    write_file(a, kept);
    fs::create_hard_link(a, disk / "b.csv");
    const Spawned s = spawn_simhost(dir, long_run(a), -1, -1);
    EXPECT_EQ(exit_code(s.status), 1);
    EXPECT_EQ(s.err, hard_links_refused(a));
    EXPECT_TRUE(holds_kept(disk / "b.csv"));
    EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
}

// With --in -, --out must not name the file that standard input reads, by
// any name: its own, /dev/stdin, a link to it, a name through the folder.
TEST_F(OutTarget, StandardInputsFileIsRefusedByAnyName)
{
    const std::string trace = "time,in0\n0,1\n0.25,1\n0.5,1\n"; // the calls of small_run
    const fs::path p = dir / "trace.csv";
    write_file(p, trace);
    fs::create_symlink("trace.csv", dir / "trace_link.csv");
    fs::create_directory(dir / "sub");
    for (const std::string &out :
         {p.string(), std::string("/dev/stdin"), (dir / "trace_link.csv").string(), (dir / "sub/../trace.csv").string()}) {
        const int in = open(p.c_str(), O_RDONLY);
        ASSERT_GE(in, 0);
        const Spawned s = spawn_simhost(dir, {block_path, "--in", "-", "--out", out}, in, -1);
        close(in);
        EXPECT_EQ(exit_code(s.status), 2) << out;
        EXPECT_EQ(s.err, "simhost: --out " + out + " is the trace being read (--in): give another file\n");
        EXPECT_EQ(read_file(p), trace) << out;
    }
    // Standard input from another file: the name is free.
    write_file(dir / "other.csv", trace);
    const int in = open((dir / "other.csv").c_str(), O_RDONLY);
    const Spawned s = spawn_simhost(dir, {block_path, "--in", "-", "--out", p.string()}, in, -1);
    close(in);
    EXPECT_EQ(exit_code(s.status), 0) << s.err;
    EXPECT_EQ(read_file(p), rows);
}

// A name for the file that standard output or error has open goes to that
// stream, where it stands: what the file held before is kept, and it stays
// the same file.
TEST_F(OutTarget, StandardStreamsFileIsWrittenWhereItStands)
{
    const fs::path p = dir / "log.csv";
    struct Case {
        std::string out;
        int stream; // 1 or 2
        bool append;
    } cases[] = {
        {"/dev/stdout", 1, true},  {"/dev/stdout", 1, false}, {p.string(), 1, false},
        {"/dev/stderr", 2, true},  {"/proc/self/fd/1", 1, false},
    };
    for (const Case &c : cases) {
        write_file(p, kept);
        const ino_t inode = stat_of(p).st_ino;
        // At the end of what is there: appending (>>), or a descriptor
        // moved there (as after earlier commands of a { ...; } > file).
        const int fd = open(p.c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(kept.size()));
        std::vector<std::string> args = small_run(c.out);
        const Spawned s = c.stream == 1 ? spawn_simhost(dir, args, -1, fd) : spawn_simhost(dir, args, -1, -1, fd);
        close(fd);
        EXPECT_EQ(exit_code(s.status), 0) << c.out << ": " << s.err;
        EXPECT_EQ(read_file(p), kept + rows) << c.out;
        EXPECT_EQ(stat_of(p).st_ino, inode) << c.out;
    }
}

// A read-only --out file is left as it is, with one line: one without any
// write permission (read-only even to root), and one that the user running
// simhost may not write, in a folder where they could replace it.
TEST_F(OutTarget, ReadOnlyFileIsRefused)
{
    struct Case {
        const char *name;
        mode_t mode;
        bool own_file; // else root's
        bool as_nobody;
    } cases[] = {
        {"no_write_bits.csv", 0444, true, false},
        {"no_write_bits_nobody.csv", 0444, true, true},
        {"someone_elses.csv", 0644, false, true},
    };
    const bool root = geteuid() == 0;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    // nobody runs copies of simhost and the block from here: the build tree
    // may lie in a folder that only its owner may enter (a mktemp -d clone).
    const fs::path program = dir / "simhost", block = dir / "block.so";
    fs::copy_file(simhost_path, program);
    fs::copy_file(block_path, block);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(chmod(block.c_str(), 0644), 0);
    int ran = 0;
    for (const Case &c : cases) {
        if (c.as_nobody && !root) continue;
        const fs::path p = shared / c.name;
        write_file(p, kept);
        ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
        if (c.as_nobody && c.own_file) {
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        }
        std::vector<std::string> args = small_run(p);
        args[0] = block.string();
        const Spawned s = spawn_simhost(dir, args, -1, -1, -1, c.as_nobody, program.string());
        EXPECT_EQ(exit_code(s.status), 1) << c.name;
        EXPECT_EQ(s.err, "simhost: cannot replace " + p.string() + ": Permission denied\n");
        EXPECT_EQ(read_file(p), kept) << c.name;
        EXPECT_EQ(stat_of(p).st_mode & 07777, c.mode) << c.name;
        ++ran;
    }
    if (ran < 3) GTEST_SKIP() << "the cases as another user need root (to take on the IDs of nobody)";
}

// A UNIX socket is no file to write: refused, and still a socket.
TEST_F(OutTarget, SocketIsRefusedAndKept)
{
    const fs::path p = dir / "socket";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(p.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, p.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const RunResult r = run_simhost(small_run(p));
    close(fd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "simhost: cannot write " + p.string() + ": not a regular file, a character device or a FIFO\n");
    EXPECT_TRUE(S_ISSOCK(stat_of(p).st_mode));
}

// Six symlinks, relative and absolute, across folders: written through to
// the file at the end, every link left as it was.
TEST_F(OutTarget, ChainOfSymlinksIsWrittenThrough)
{
    fs::create_directories(dir / "a" / "b");
    fs::create_directory(dir / "data");
    write_file(dir / "data" / "result.csv", kept);
    const std::vector<std::pair<fs::path, fs::path>> links = {
        {dir / "link1", "a/link2"},
        {dir / "a" / "link2", "b/link3"},
        {dir / "a" / "b" / "link3", "../../link4"},
        {dir / "link4", dir / "a" / "link5"},
        {dir / "a" / "link5", "../link6"},
        {dir / "link6", "data/result.csv"},
    };
    for (const auto &[link, to] : links) fs::create_symlink(to, link);
    const RunResult r = run_simhost(small_run(dir / "link1"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "data" / "result.csv"), rows);
    for (const auto &[link, to] : links) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
        EXPECT_EQ(fs::read_symlink(link), to) << link;
    }
}

// Run as root, simhost gives the new file the old one's owner and group.
TEST_F(OutTarget, OwnerIsKeptWhenRunAsRoot)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const fs::path p = dir / "theirs.csv";
    write_file(p, kept);
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(p.c_str(), 02775), 0);
    const RunResult r = run_simhost(small_run(p));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(p), rows);
    EXPECT_EQ(stat_of(p).st_uid, 65534u);
    EXPECT_EQ(stat_of(p).st_gid, 65534u);
    EXPECT_EQ(stat_of(p).st_mode & 07777, 02775u); // a change of owner clears set-group-ID (with group x): set after it
}

// --help and --version that cannot be written (a full disk) fail in one line.
TEST_F(OutTarget, AnswerThatCannotBeWrittenFails)
{
    for (const std::string option : {"--help", "--version"}) {
        const int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        const Spawned s = spawn_simhost(dir, {option}, -1, full);
        close(full);
        EXPECT_EQ(exit_code(s.status), 1) << option;
        EXPECT_EQ(s.err, "simhost: cannot write the answer to " + option + ": No space left on device\n");
    }
}

// A pseudo-terminal, where one can be opened: a minimal root file system
// may have no /dev/pts mounted (the cases on a terminal are then skipped,
// with `why_not`; before, they failed). What a program writes to
// `terminal` is collected from the other side as it comes, and returned by
// shown() once the terminal is closed.
struct PseudoTerminal {
    int master = -1, terminal = -1;
    std::string name, why_not;

    PseudoTerminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        const char *failed = master < 0                ? "posix_openpt"
                             : grantpt(master) != 0    ? "grantpt"
                             : unlockpt(master) != 0   ? "unlockpt"
                             : !ptsname(master)        ? "ptsname"
                                                       : nullptr;
        if (!failed) {
            name = ptsname(master);
            terminal = open(name.c_str(), O_RDWR | O_NOCTTY);
            if (terminal < 0) failed = "open of the terminal";
        }
        if (failed) {
            why_not = std::string("no pseudo-terminal (") + failed + ": " + std::strerror(errno) + ")";
            return;
        }
        reader = std::thread([this] {
            char buf[4096];
            for (ssize_t k; (k = read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(k));
        });
    }
    ~PseudoTerminal()
    {
        close_terminal();
        if (master >= 0) close(master);
    }
    bool opened() const { return terminal >= 0; }
    // What was written to the terminal, once this process no longer has it
    // open (the reader then sees the end).
    std::string shown()
    {
        close_terminal();
        return text;
    }

private:
    void close_terminal()
    {
        if (terminal >= 0) close(terminal);
        terminal = -1;
        if (reader.joinable()) reader.join();
    }
    std::thread reader;
    std::string text;
};

// --in - with --out naming standard input's own stream: a terminal is a
// character device, and the rows are written to it; the pipe that the
// trace came through is the trace being read, and is refused. Before, the
// rows went into that pipe, which nobody reads: lost with exit 0, or, once
// they filled the pipe, a run that never ended.
TEST_F(OutTarget, StandardInputsStreamAsOut)
{
    const std::string trace = "time,in0\n0,1\n0.25,1\n0.5,1\n"; // the calls of small_run
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    ASSERT_EQ(write(feed[1], trace.data(), trace.size()), static_cast<ssize_t>(trace.size()));
    close(feed[1]);
    const Spawned piped = spawn_simhost(dir, {block_path, "--in", "-", "--out", "/dev/stdin"}, feed[0], -1);
    close(feed[0]);
    EXPECT_EQ(exit_code(piped.status), 2);
    EXPECT_EQ(piped.err, "simhost: --out /dev/stdin is the trace being read (--in): give another file\n");

    for (const bool by_its_name : {false, true}) {
        PseudoTerminal pty;
        if (!pty.opened()) GTEST_SKIP() << pty.why_not;
        // Lines as typed, and Ctrl-D for the end; nothing echoed, and line
        // ends left as written.
        termios mode{};
        ASSERT_EQ(tcgetattr(pty.terminal, &mode), 0);
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ASSERT_EQ(tcsetattr(pty.terminal, TCSANOW, &mode), 0);
        const std::string typed = trace + "\x04";
        ASSERT_EQ(write(pty.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        const std::string out = by_its_name ? pty.name : "/dev/stdin";
        // One Ctrl-D ends the input. Before, simhost read on after it, and
        // waited for a second one; here that comes after 20 s, and fails.
        std::mutex m;
        std::condition_variable changed;
        bool finished = false, pushed = false;
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished; })) {
                pushed = true;
                (void)!write(pty.master, "\x04", 1);
            }
        });
        const Spawned s = spawn_simhost(dir, {block_path, "--in", "-", "--out", out}, pty.terminal, -1);
        {
            std::lock_guard lock(m);
            finished = true;
        }
        changed.notify_all();
        watchdog.join();
        EXPECT_FALSE(pushed) << "simhost read on after the end of its input (Ctrl-D)";
        EXPECT_EQ(exit_code(s.status), 0) << out << ": " << s.err;
        EXPECT_EQ(pty.shown(), rows) << out;
    }
}

// --progress: how far the run has got, on standard error only. Into a file,
// a line per update; on a terminal, one line rewritten in place and
// cleared at the end.
TEST_F(OutTarget, ProgressGoesToStandardErrorOnly)
{
    std::vector<std::string> args = {block_path, "--signal", "constant:1", "--step", "1e-5", "--end", "2",
                                     "--out", (dir / "plain.csv").string()};
    EXPECT_EQ(spawn_simhost(dir, args, -1, -1).status, 0);
    args.back() = (dir / "shown.csv").string();
    args.push_back("--progress");
    const Spawned logged = spawn_simhost(dir, args, -1, -1);
    EXPECT_EQ(exit_code(logged.status), 0) << logged.err;
    EXPECT_EQ(read_file(dir / "shown.csv"), read_file(dir / "plain.csv"));
    std::istringstream lines(logged.err);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("simhost: ", 0), 0u) << line;
        EXPECT_NE(line.find(" of 200001 calls), "), std::string::npos) << line;
        ++n;
    }
    EXPECT_GE(n, 1);

    PseudoTerminal pty;
    if (!pty.opened()) GTEST_SKIP() << pty.why_not;
    args[8] = (dir / "on_terminal.csv").string();
    const Spawned s = spawn_simhost(dir, args, -1, -1, pty.terminal);
    const std::string shown = pty.shown();
    EXPECT_EQ(exit_code(s.status), 0);
    EXPECT_EQ(read_file(dir / "on_terminal.csv"), read_file(dir / "plain.csv"));
    // \rsimhost: ...\rsimhost: ...\r<spaces>\r: the last line, blanked over its length.
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    std::vector<std::string> parts;
    for (std::size_t at = 0; (at = shown.find('\r', at)) != std::string::npos; ++at) {
        const std::size_t end = shown.find('\r', at + 1);
        if (end != std::string::npos) parts.push_back(shown.substr(at + 1, end - at - 1));
    }
    ASSERT_GE(parts.size(), 2u) << shown;
    EXPECT_EQ(shown.front(), '\r');
    EXPECT_EQ(shown.back(), '\r');
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i].rfind("simhost: ", 0), 0u) << shown;
    EXPECT_EQ(parts.back(), std::string(parts[parts.size() - 2].size(), ' ')) << "not cleared: " << shown;
}

// A run that fails after its file is open (here: a file size limit) leaves
// the old file as it was and no temporary file.
TEST_F(OutTarget, RunThatFailsWhileWritingLeavesTheOldFile)
{
    const fs::path p = dir / "result.csv";
    write_file(p, kept);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const RunResult r = run_simhost({block_path, "--signal", "constant:1", "--step", "1e-5", "--end", "1", "--out", p.string()});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "simhost: cannot write " + p.string() + ": File too large\n");
    EXPECT_EQ(read_file(p), kept);
}

// An interrupted run: simhost ends by the signal, as a program does, and
// leaves the old file and no temporary file. Every signal whose default
// action ends the process; before, only SIGINT, SIGTERM and SIGHUP removed
// the temporary file, and the others (SIGPIPE from `| head`, say) left it.
class Interrupted : public OutTarget, public testing::WithParamInterface<int> {};

// Whether a process here can raise `sig`: under qemu's user-mode emulator
// (which runs this test too when it runs simhost) the last real-time
// signals cannot be raised (EINVAL), as the emulator keeps them for itself.
bool can_raise(int sig)
{
    sigset_t one, before;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_BLOCK, &one, &before);
    const bool raised = raise(sig) == 0;
    if (raised) {
        const timespec now{};
        sigtimedwait(&one, nullptr, &now); // taken back while still blocked
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return raised;
}

TEST_P(Interrupted, LeavesNoTemporaryFile)
{
    const int sig = GetParam();
    if (!can_raise(sig)) GTEST_SKIP() << "signal " << sig << " cannot be raised here: " << std::strerror(errno);
    const fs::path p = dir / "result.csv";
    write_file(p, kept);
    std::vector<std::string> args = {simhost_path, raise_block_path, "--signal", "constant:" + std::to_string(sig),
                                     "--step", "0.001", "--end", "1", "--out", p.string()};
    args.insert(args.begin(), emulator.begin(), emulator.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No core file of the signals that dump one (SIGQUIT, SIGXFSZ, ...).
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &old), 0);
    rlimit no_core = old;
    no_core.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    // Every signal at its default action, whatever this process ignores
    // (SIGPIPE, say, or what the test runner passed on).
    posix_spawnattr_t attributes;
    ASSERT_EQ(posix_spawnattr_init(&attributes), 0);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    setrlimit(RLIMIT_CORE, &old);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(read_file(p), kept);
}

std::string signal_name(int sig)
{
    if (sig == SIGRTMIN) return "RTMIN";
    if (sig == SIGRTMAX) return "RTMAX";
    if (sig > SIGRTMIN && sig < SIGRTMAX) return "RTMIN_" + std::to_string(sig - SIGRTMIN);
    return sigabbrev_np(sig);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                                         SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS, SIGPOLL, SIGSTKFLT,
                                         SIGPWR, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX),
                         [](const auto &info) { return signal_name(info.param); });

// The case of `simhost ... --out FILE --progress 2>&1 | head -1`: standard
// error is a pipe that its reader has closed, and the first line of
// --progress raises SIGPIPE.
TEST_F(OutTarget, ClosedPipeOnStandardErrorLeavesNoTemporaryFile)
{
    const fs::path p = dir / "result.csv";
    write_file(p, kept);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[0]);
    const Spawned s = spawn_simhost(dir, {block_path, "--signal", "constant:1", "--step", "1e-5", "--end", "2", "--out",
                                          p.string(), "--progress"},
                                    -1, -1, pipe_fds[1]);
    close(pipe_fds[1]);
    EXPECT_TRUE(WIFSIGNALED(s.status) && WTERMSIG(s.status) == SIGPIPE) << "status " << s.status;
    EXPECT_EQ(read_file(p), kept);
}

// A signal that was ignored when simhost started (as under nohup) stays
// ignored: the block raises SIGHUP on every call, and the run completes
// and writes its file. Before, the removal handler replaced SIG_IGN, the
// first SIGHUP deleted the temporary file and the run failed at the end.
TEST_F(OutTarget, IgnoredHangupStaysIgnored)
{
    const fs::path p = dir / "result.csv";
    write_file(p, kept);
    std::vector<std::string> args = {simhost_path, raise_block_path, "--signal", "constant:" + std::to_string(SIGHUP),
                                     "--step", "0.001", "--end", "0.002", "--out", p.string()};
    args.insert(args.begin(), emulator.begin(), emulator.end());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGHUP, SIG_IGN);
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data()); // the emulator, if any, by its name
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string hup = std::to_string(SIGHUP);
    EXPECT_EQ(read_file(p), "time,in0,out0\n0," + hup + ",0\n0.001," + hup + ",0\n0.002," + hup + ",0\n");
}

// A trace that does not fit in memory (here: an address space limit) is one
// line with the rows read so far: an endless line, and endless rows.
TEST_F(OutTarget, TraceThatDoesNotFitInMemoryIsOneLine)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    if (!emulator.empty()) GTEST_SKIP() << "the emulator needs more address space than the limit leaves";
    std::signal(SIGPIPE, SIG_IGN);
    for (const bool endless_rows : {false, true}) {
        const fs::path err_file = dir / "err.txt";
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit limit{128u << 20, 128u << 20};
            setrlimit(RLIMIT_AS, &limit);
            dup2(feed[0], 0);
            close(feed[0]);
            close(feed[1]);
            const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
            execl(simhost_path.c_str(), "simhost", block_path.c_str(), "--in", endless_rows ? "-" : "/dev/zero",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(feed[0]);
        if (endless_rows) {
            std::string rows_text = "time,in0\n";
            for (int k = 0; k < 4096; ++k) rows_text += "0,1\n";
            (void)!write(feed[1], rows_text.data(), 9);
            while (write(feed[1], rows_text.data() + 9, rows_text.size() - 9) > 0) {
            }
        }
        close(feed[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        const std::string err = read_file(err_file);
        const std::string start = endless_rows ? "simhost: stdin: the trace does not fit in memory ("
                                               : "simhost: /dev/zero: the trace does not fit in memory (0 rows read)\n";
        EXPECT_EQ(err.substr(0, start.size()), start);
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        if (endless_rows) {
            EXPECT_NE(err.find(" rows read)\n"), std::string::npos) << err;
            EXPECT_EQ(err.find("(0 rows"), std::string::npos) << err;
        }
    }
}

} // namespace

int main(int argc, char **argv) { return run_posix_cases(argc, argv); }
