// The platform layer on Windows: the calls of platform.h, the page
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
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace {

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

} // namespace

const LibraryTarget NativeLibrary::this_process{true, static_cast<int>(8 * sizeof(void *))};

void *NativeLibrary::load(const std::filesystem::path &path)
{
    // Only this file's own folder for its dependencies, never the current
    // directory or PATH before it.
    void *handle = LoadLibraryExW(path.wstring().c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!handle) throw std::runtime_error(loader_message(GetLastError(), path));
    return handle;
}

void NativeLibrary::unload(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

NativeLibrary::RawFn NativeLibrary::find_symbol(void *handle, const char *name)
{
    return reinterpret_cast<RawFn>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

namespace platform {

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

namespace {

// The file remove_on_interrupt() armed, and its handle once create_new_file()
// has made it.
wchar_t interrupt_path[32768];
HANDLE interrupt_file = INVALID_HANDLE_VALUE;

} // namespace

std::FILE *create_new_file(const std::filesystem::path &path)
{
    // Shared for deletion, so that an interruption can remove it while open.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::error_code ec;
    if (h != INVALID_HANDLE_VALUE && interrupt_path[0] && std::filesystem::absolute(path, ec).wstring() == interrupt_path)
        interrupt_file = h;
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
    interrupt_file = INVALID_HANDLE_VALUE;
}


std::size_t page_size()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void *map_pages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

bool protect_last_page(void *mapping, std::size_t bytes)
{
    const std::size_t page = page_size();
    DWORD before = 0;
    return VirtualProtect(static_cast<char *>(mapping) + bytes - page, page, PAGE_NOACCESS, &before) != 0;
}

void unmap_pages(void *mapping, std::size_t) { VirtualFree(mapping, 0, MEM_RELEASE); }

namespace {

[[noreturn]] void end_after_crash(const CrashLine &line)
{
    // Closed first, so that it goes now: a file deleted while open goes when
    // its last handle is closed, which here is at the process's end, and Wine
    // lets the parent see that end before it.
    if (interrupt_file != INVALID_HANDLE_VALUE) CloseHandle(interrupt_file);
    if (interrupt_path[0]) DeleteFileW(interrupt_path);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.text, static_cast<DWORD>(line.length), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 1);
    for (;;) {
    }
}

// First, before any handler of the code that faulted: an access to a guard
// page, which nothing may handle.
LONG WINAPI guard_page_fault(EXCEPTION_POINTERS *e)
{
    const EXCEPTION_RECORD *r = e->ExceptionRecord;
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const Guard *g = guard_at(static_cast<std::uintptr_t>(r->ExceptionInformation[1]));
    if (!g) return EXCEPTION_CONTINUE_SEARCH;
    // ExceptionInformation[0]: 0 a read, 1 a write, 8 an execution.
    const ULONG_PTR kind = r->ExceptionInformation[0];
    CrashLine line;
    describe_guard_fault(line, *g, kind == 0 ? 0 : kind == 1 ? 1 : -1);
    end_after_crash(line);
}

// Last, for any exception nothing handled.
LONG WINAPI unhandled_exception(EXCEPTION_POINTERS *e)
{
    const DWORD code = e->ExceptionRecord->ExceptionCode;
    const char *what = code == EXCEPTION_ACCESS_VIOLATION       ? "invalid memory access"
                       : code == EXCEPTION_IN_PAGE_ERROR        ? "memory that cannot be read (in-page error)"
                       : code == EXCEPTION_ILLEGAL_INSTRUCTION  ? "illegal instruction"
                       : code == EXCEPTION_PRIV_INSTRUCTION     ? "privileged instruction"
                       : code == EXCEPTION_INT_DIVIDE_BY_ZERO   ? "arithmetic fault, integer division by zero"
                       : code == EXCEPTION_INT_OVERFLOW         ? "arithmetic fault, integer overflow"
                       : code == EXCEPTION_STACK_OVERFLOW       ? "stack overflow"
                       : code == EXCEPTION_DATATYPE_MISALIGNMENT ? "misaligned access"
                       : (code & 0xF0000000u) == 0xC0000000u    ? "exception"
                                                                : "unhandled exception";
    CrashLine line;
    describe_crash(line, what);
    line.add(" (exception ").add_number(code, 16).add(")\n");
    end_after_crash(line);
}

extern "C" void abort_signal(int)
{
    CrashLine line;
    describe_crash(line, "aborted (SIGABRT)\n");
    end_after_crash(line);
}

} // namespace

void report_crashes()
{
    AddVectoredExceptionHandler(1, guard_page_fault);
    SetUnhandledExceptionFilter(unhandled_exception);
    std::signal(SIGABRT, abort_signal);
}

} // namespace platform
