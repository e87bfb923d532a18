// A loaded shared library (a .so or a DLL) with typed symbol lookup.
// native_library.cpp holds what is the same everywhere; the system's
// loader is in the operating system's file of the platform layer
// (platform_windows.cpp, platform_posix.cpp).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

struct LibraryTarget;

class NativeLibrary {
public:
    NativeLibrary() = default;
    // Loads the file at `path` (taken as a path, never searched for on the
    // system's library path). Throws std::runtime_error with the loader's
    // reason on failure.
    explicit NativeLibrary(const std::filesystem::path &path);
    ~NativeLibrary();

    NativeLibrary(NativeLibrary &&other) noexcept;
    NativeLibrary &operator=(NativeLibrary &&other) noexcept;
    NativeLibrary(const NativeLibrary &) = delete;
    NativeLibrary &operator=(const NativeLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::filesystem::path &path() const { return path_; }

    // Address of the exported symbol `name`, or nullptr when there is none.
    template <class Fn> Fn symbol(const char *name) const
    {
        return reinterpret_cast<Fn>(raw_symbol(name));
    }

    // As symbol(), but throws std::runtime_error when there is no such export.
    template <class Fn> Fn require(const char *name) const
    {
        if (Fn fn = symbol<Fn>(name)) return fn;
        throw std::runtime_error(std::string("the library has no ") + name + " export");
    }

    // Unloads now (also done by the destructor).
    void close();

    // Opaque handle, equal for two loads of the same file in one process.
    const void *handle() const { return handle_; }

private:
    using RawFn = void (*)();
    RawFn raw_symbol(const char *name) const;

    // The system's side, one implementation per operating system: the
    // libraries this process can load; the handle of the library at the
    // absolute `path` (throws std::runtime_error with the loader's reason);
    // unloading; the address of an export, or nullptr.
    static const LibraryTarget this_process;
    static void *load(const std::filesystem::path &path);
    static void unload(void *handle);
    static RawFn find_symbol(void *handle, const char *name);

    void *handle_ = nullptr;
    std::filesystem::path path_;
};
