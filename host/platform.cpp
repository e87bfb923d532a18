// The host side's platform layer: the library loader (native_library.h) and
// the file and process calls of platform.h. The only file of host/ with
// code for one platform.
#include "library_header.h"
#include "native_library.h"
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The libraries this process can load.
#ifdef _WIN32
constexpr LibraryTarget this_process{true, static_cast<int>(8 * sizeof(void *))};
#else
constexpr LibraryTarget this_process{false, static_cast<int>(8 * sizeof(void *))};
#endif

// Why `path` is no library this process can load, from its header; nullopt
// when it may be one (or cannot be read: the loader then says why).
std::optional<std::string> refuse_by_header(const std::filesystem::path &path)
{
    std::FILE *f = platform::open_for_reading(path);
    if (!f) return std::nullopt;
    std::string header(library_header_size, '\0');
    header.resize(std::fread(header.data(), 1, header.size(), f));
    const bool unreadable = std::ferror(f); // a folder, say
    std::fclose(f);
    if (unreadable) return std::nullopt;
    return foreign_library(header, this_process);
}

#ifdef _WIN32
std::string utf8(const wchar_t *text, std::size_t length)
{
    if (length == 0) return {};
    const int n = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, n, s.data(), size, nullptr, nullptr);
    return s;
}

// The loader's message for `code`, with its inserts (%1, ...) filled with
// the library's path.
std::string loader_message(DWORD code, const std::filesystem::path &path)
{
    const std::wstring name = path.wstring();
    DWORD_PTR inserts[9];
    for (DWORD_PTR &insert : inserts) insert = reinterpret_cast<DWORD_PTR>(name.c_str());
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0,
                                   reinterpret_cast<va_list *>(inserts));
    std::string message = n && text ? utf8(text, n) : std::string();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}
#endif

} // namespace

NativeLibrary::NativeLibrary(const std::filesystem::path &path)
    : path_(std::filesystem::absolute(path))
{
    // The header first: a file of the wrong kind is named for what it is,
    // and no loader is handed something it cannot take.
    if (auto why = refuse_by_header(path_)) throw std::runtime_error(*why);
#ifdef _WIN32
    // Only this file's own folder for its dependencies, never the current
    // directory or PATH before it.
    handle_ = LoadLibraryExW(path_.wstring().c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!handle_) throw std::runtime_error(loader_message(GetLastError(), path_));
#else
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        throw std::runtime_error(why ? why : "dlopen failed");
    }
#endif
}

NativeLibrary::~NativeLibrary() { close(); }

NativeLibrary::NativeLibrary(NativeLibrary &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_))
{
}

NativeLibrary &NativeLibrary::operator=(NativeLibrary &&other) noexcept
{
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

void NativeLibrary::close()
{
    if (!handle_) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
}

NativeLibrary::RawFn NativeLibrary::raw_symbol(const char *name) const
{
    if (!handle_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<RawFn>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return reinterpret_cast<RawFn>(dlsym(handle_, name));
#endif
}

namespace platform {

#ifdef _WIN32

namespace {

// A DOS device name (NUL, CON, PRN, AUX, COM1-9, LPT1-9), which names the
// device in every folder and with any extension.
bool is_dos_device_name(const std::filesystem::path &path)
{
    std::wstring stem = path.filename().wstring();
    stem = stem.substr(0, stem.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':')) stem.pop_back();
    for (wchar_t &c : stem) c = static_cast<wchar_t>(towupper(c));
    if (stem == L"NUL" || stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"CONIN$" ||
        stem == L"CONOUT$")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

} // namespace

std::vector<std::string> utf8_arguments(int argc, char **argv)
{
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(utf8(wide[i], std::wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

void use_binary_standard_streams()
{
    for (std::FILE *stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

std::FILE *open_for_reading(const std::filesystem::path &path) { return _wfopen(path.c_str(), L"rb"); }

std::FILE *open_for_writing(const std::filesystem::path &path) { return _wfopen(path.c_str(), L"wb"); }

bool is_stream_device(const std::filesystem::path &path)
{
    const std::wstring w = path.wstring();
    if (w.rfind(L"\\\\.\\", 0) == 0 || w.rfind(L"//./", 0) == 0 || is_dos_device_name(path)) return true;
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool is_read_only(const std::filesystem::path &path)
{
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

namespace {

// Which file on which volume an open handle is; only for a file on disk.
struct DiskFileId {
    ULONGLONG volume = 0;
    unsigned char id[16] = {};
};

bool disk_file_id(HANDLE h, DiskFileId &out)
{
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return false;
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
        out.volume = info.VolumeSerialNumber;
        std::memcpy(out.id, info.FileId.Identifier, sizeof out.id);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION old{}; // before Windows 8: a 64-bit index, the low half of the ID
    if (!GetFileInformationByHandle(h, &old)) return false;
    out.volume = old.dwVolumeSerialNumber;
    std::memcpy(out.id, &old.nFileIndexLow, 4);
    std::memcpy(out.id + 4, &old.nFileIndexHigh, 4);
    return true;
}

} // namespace

bool is_same_file(const std::filesystem::path &path, std::FILE *stream)
{
    const int fd = stream ? _fileno(stream) : -1;
    if (fd < 0) return false;
    DiskFileId open_file, named;
    if (!disk_file_id(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), open_file)) return false;
    HANDLE h = CreateFileW(path.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = disk_file_id(h, named);
    CloseHandle(h);
    // A volume serial number of 0 is unknown: Wine reports it so for the
    // standard handles it passes from the Unix side.
    return known && std::memcmp(open_file.id, named.id, sizeof named.id) == 0 &&
           (open_file.volume == named.volume || open_file.volume == 0 || named.volume == 0);
}

bool is_terminal(std::FILE *stream)
{
    const int fd = stream ? _fileno(stream) : -1;
    return fd >= 0 && _isatty(fd);
}

std::FILE *create_new_file(const std::filesystem::path &path)
{
    // Shared for deletion, so that an interruption can remove it while open.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        errno = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EEXIST
                : e == ERROR_ACCESS_DENIED                          ? EACCES
                : e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                    : EIO;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "wb");
    if (!f) _close(fd);
    return f;
}

bool copy_mode_and_owner(const std::filesystem::path &, const std::filesystem::path &)
{
    // A new file in the folder inherits the folder's access rights, as the
    // old one did; the read-only attribute, Windows' only mode bit, is never
    // copied, as a read-only file is not replaced (is_read_only).
    return true;
}

namespace {

wchar_t interrupt_path[32768];

BOOL WINAPI remove_on_ctrl(DWORD)
{
    if (interrupt_path[0]) DeleteFileW(interrupt_path);
    return FALSE; // and on to the default handler, which ends the process
}

} // namespace

void remove_on_interrupt(const std::filesystem::path &path)
{
    std::error_code ec;
    const std::wstring w = std::filesystem::absolute(path, ec).wstring();
    if (ec || w.size() >= sizeof interrupt_path / sizeof interrupt_path[0]) return;
    std::wmemcpy(interrupt_path, w.c_str(), w.size() + 1);
    SetConsoleCtrlHandler(remove_on_ctrl, TRUE);
}

void disarm_remove_on_interrupt()
{
    SetConsoleCtrlHandler(remove_on_ctrl, FALSE);
    interrupt_path[0] = L'\0';
}

#else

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

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};
char interrupt_path[4096];
struct sigaction previous[std::size(interrupt_signals)];
bool armed = false;

extern "C" void remove_and_reraise(int sig)
{
    if (interrupt_path[0]) ::unlink(interrupt_path);
    // Then whatever was there before, which for a program is the default:
    // the process ends by the signal, as it would have without simhost.
    for (std::size_t i = 0; i < std::size(interrupt_signals); ++i)
        if (interrupt_signals[i] == sig) ::sigaction(sig, &previous[i], nullptr);
    ::raise(sig);
}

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
    sigemptyset(&action.sa_mask);
    for (const int sig : interrupt_signals) sigaddset(&action.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(interrupt_signals); ++i)
        ::sigaction(interrupt_signals[i], &action, &previous[i]);
    armed = true;
}

void disarm_remove_on_interrupt()
{
    if (!armed) return;
    for (std::size_t i = 0; i < std::size(interrupt_signals); ++i)
        ::sigaction(interrupt_signals[i], &previous[i], nullptr);
    interrupt_path[0] = '\0';
    armed = false;
}

#endif

} // namespace platform
