// The loader of native_library.h: what is the same everywhere. The system's
// loader itself is in the operating system's file of the platform layer.
#include "native_library.h"

#include "library_header.h"
#include "platform.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Why `path` is no library this process can load, from its header; nullopt
// when it may be one (or cannot be read: the loader then says why).
std::optional<std::string> refuse_by_header(const std::filesystem::path &path, LibraryTarget self)
{
    std::FILE *f = platform::open_for_reading(path);
    if (!f) return std::nullopt;
    std::string header(library_header_size, '\0');
    header.resize(std::fread(header.data(), 1, header.size(), f));
    const bool unreadable = std::ferror(f); // a folder, say
    std::fclose(f);
    if (unreadable) return std::nullopt;
    return foreign_library(header, self);
}

} // namespace

NativeLibrary::NativeLibrary(const std::filesystem::path &path)
    : path_(std::filesystem::absolute(path))
{
    // The header first: a file of the wrong kind is named for what it is,
    // and no loader is handed something it cannot take.
    if (auto why = refuse_by_header(path_, this_process)) throw std::runtime_error(*why);
    handle_ = load(path_);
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
    unload(handle_);
    handle_ = nullptr;
}

NativeLibrary::RawFn NativeLibrary::raw_symbol(const char *name) const
{
    if (!handle_) return nullptr;
    return find_symbol(handle_, name);
}
