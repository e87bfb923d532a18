#include "loaded_block.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {
fs::path g_library;

fs::path unique_copy_path(const fs::path &library)
{
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return fs::temp_directory_path() /
           (library.stem().string() + "-" + std::to_string(stamp) + "-" +
            std::to_string(counter++) + library.extension().string());
}

simuser_fn resolve(const NativeLibrary &library) { return library.require<simuser_fn>("simuser"); }
} // namespace

const fs::path &library_under_test()
{
    if (g_library.empty()) throw std::logic_error("no library under test: give --library PATH, or a fixture of runs_on.h");
    return g_library;
}
void set_library_under_test(const fs::path &path) { g_library = fs::absolute(path); }

bool take_library_argument(int &argc, char **argv)
{
    bool found = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        int used = 0;
        if (std::strcmp(arg, "--library") == 0 && i + 1 < argc) {
            set_library_under_test(argv[i + 1]);
            used = 2;
        } else if (std::strncmp(arg, "--library=", 10) == 0) {
            set_library_under_test(arg + 10);
            used = 1;
        }
        if (used) {
            found = true;
            for (int j = i; j + used <= argc; ++j) argv[j] = argv[j + used];
            argc -= used;
            --i;
        }
    }
    return found;
}

fs::path block_file(const std::string &name)
{
#ifdef _WIN32
    return fs::absolute(name + ".dll");
#else
    return fs::absolute("lib" + name + ".so");
#endif
}

FreshBlock::FreshBlock(const fs::path &library) : copy_(unique_copy_path(library))
{
    fs::copy_file(library, copy_, fs::copy_options::overwrite_existing);
    library_ = NativeLibrary(copy_);
    fn_ = resolve(library_);
}

FreshBlock::~FreshBlock()
{
    library_.close();
    std::error_code ignored;
    fs::remove(copy_, ignored);
}

double FreshBlock::step(double time, double time_step, double sample)
{
    input_[0] = sample;
    fn_(time, time_step, input_, output_);
    return output_[0];
}

double FreshBlock::step(double time, double time_step, double sample, double frequency)
{
    input_[0] = sample;
    input_[1] = frequency;
    fn_(time, time_step, input_, output_);
    return output_[0];
}

LoadedFile::LoadedFile(const fs::path &path) : library(path), fn(resolve(library)) {}

double LoadedFile::step(double time, double time_step, double sample)
{
    double input[FreshBlock::max_arrays] = {sample};
    fn(time, time_step, input, output);
    return output[0];
}
