#include "native_library.h"

#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
std::string last_error_text()
{
    const DWORD code = GetLastError();
    char *text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (code == ERROR_BAD_EXE_FORMAT)
        message += " (a 32-bit library in a 64-bit process, or the other way round?)";
    return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}
#endif

} // namespace

NativeLibrary::NativeLibrary(const std::filesystem::path &path)
    : path_(std::filesystem::absolute(path))
{
#ifdef _WIN32
    // Only this file's own folder for its dependencies, never the current
    // directory or PATH before it.
    handle_ = LoadLibraryExW(path_.wstring().c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!handle_) throw std::runtime_error(last_error_text());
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
