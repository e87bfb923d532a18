// Test-side host: loads a block library the way a simulator does and drives
// its simuser export one step at a time.
#pragma once

#include "cycle_rms.h"
#include "native_library.h"

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>

// Path of the library under test: set from the command line (--library),
// or by the test's fixture (runs_on.h). Throws when neither set it.
const std::filesystem::path &library_under_test();
void set_library_under_test(const std::filesystem::path &path);
// Strips "--library PATH" / "--library=PATH" from argv; false if absent.
bool take_library_argument(int &argc, char **argv);
// The file of the block library built as CMake target `name`, in the folder
// the tests run in: libNAME.so, or NAME.dll on Windows.
std::filesystem::path block_file(const std::string &name);

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// A block with its own state: a private copy of the library file, loaded once.
// However the platform's loader treats repeated loads of one file, a copy is
// a separate module with freshly zero-filled state.
class FreshBlock {
public:
    explicit FreshBlock(const std::filesystem::path &library = library_under_test());
    ~FreshBlock();
    FreshBlock(const FreshBlock &) = delete;
    FreshBlock &operator=(const FreshBlock &) = delete;

    // One host step with separate arrays; returns outputs[0]. The output
    // array persists between calls, as a host keeps it. The arrays have
    // room for every kind of block (see cycle_rms.h).
    double step(double time, double time_step, double sample);
    // The same for a one-channel block with a frequency input (inputs[1]).
    double step(double time, double time_step, double sample, double frequency);
    double output(int i) const { return output_[i]; }
    simuser_fn fn() const { return fn_; }

    static constexpr int max_arrays = 100; // 99 channels and the frequency

private:
    std::filesystem::path copy_;
    NativeLibrary library_;
    simuser_fn fn_ = nullptr;
    double input_[max_arrays] = {};
    double output_[max_arrays] = {};
};

// Loads `path` itself (no copy) and resolves simuser; throws on failure.
struct LoadedFile {
    explicit LoadedFile(const std::filesystem::path &path);
    double step(double time, double time_step, double sample);
    NativeLibrary library;
    simuser_fn fn = nullptr;
    double output[FreshBlock::max_arrays] = {};
};
