// The test host's side of the FMU: loads one binary of an extracted FMU and
// drives it through the functions of its FMI version, behind one interface
// so that the tests run unchanged on FMI 3 and FMI 2. Messages the FMU logs
// are collected per instance.
#pragma once

#include "cycle_rms.h"
#include "fmi2_api.h"
#include "fmi3_api.h"
#include "native_library.h"

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Every function of one version, resolved from the loaded binary.
struct Fmi3Functions {
#define CYCLE_RMS_FUNCTION_POINTER(name, result, parameters) result(CYCLE_RMS_CALL *name) parameters = nullptr;
    CYCLE_RMS_FMI3_FUNCTIONS(CYCLE_RMS_FUNCTION_POINTER)
    explicit Fmi3Functions(const NativeLibrary &lib);
};

struct Fmi2Functions {
    CYCLE_RMS_FMI2_FUNCTIONS(CYCLE_RMS_FUNCTION_POINTER)
#undef CYCLE_RMS_FUNCTION_POINTER
    explicit Fmi2Functions(const NativeLibrary &lib);
};

// What an extracted FMU's modelDescription.xml says, as far as the tests need.
// One channel (u, rms) or three (u_a..., rms_a...): vr_u and vr_rms are
// channel 0's. A power model (u, i, P, ...; no method, no rms) has vr_u_of
// its u's, vr_rms its first P, and its variables by name.
struct Description {
    bool power = false;
    std::vector<std::pair<std::string, std::uint32_t>> variables; // every variable, in order
    std::string token, model_identifier;
    std::uint32_t vr_time = 0, vr_u = 0, vr_rms = 0, vr_line_frequency = 0, vr_method = 0;
    std::uint32_t vr_window = 0, vr_refresh = 0, vr_f_min = 0, vr_f_max = 0, vr_first_output = 0;
    std::uint32_t vr_frequency = 0, vr_window_frequency = 0, vr_track_filter = 0;
    std::vector<std::uint32_t> vr_u_of, vr_rms_of; // by channel
    std::vector<std::string> rms_names;
    int channels() const { return static_cast<int>(vr_u_of.size()); }
};
Description read_description(const std::filesystem::path &xml, int fmi_version);

// The log of one instance (its instance environment).
struct Log {
    std::vector<std::string> messages;
    std::string last() const { return messages.empty() ? std::string("(nothing logged)") : messages.back(); }
};

// An FMI 2 logger's message: its printf format and arguments, formatted.
std::string format_message(const char *format, va_list args);

constexpr int status_ok = 0, status_error = 3; // the same numbers in FMI 3 and FMI 2

// One FMU binary, either version. Statuses are the FMI numbers.
class Fmu {
public:
    virtual ~Fmu() = default;
    virtual int version() const = 0;
    virtual void *instantiate(const char *name, const char *token, Log *log) = 0;
    virtual void free_instance(void *c) = 0;
    virtual int enter_initialization(void *c, double start_time) = 0;
    virtual int exit_initialization(void *c) = 0;
    virtual int terminate(void *c) = 0;
    virtual int reset(void *c) = 0;
    virtual int do_step(void *c, double t, double h) = 0;
    virtual int get_real(void *c, const std::uint32_t *vr, std::size_t n, double *values) = 0;
    virtual int set_real(void *c, const std::uint32_t *vr, std::size_t n, const double *values) = 0;
    virtual int get_enum(void *c, const std::uint32_t *vr, std::size_t n, std::int64_t *values) = 0;
    virtual int set_enum(void *c, const std::uint32_t *vr, std::size_t n, const std::int64_t *values) = 0;
    virtual int get_bool(void *c, const std::uint32_t *vr, std::size_t n, bool *values) = 0;
    virtual int set_bool(void *c, const std::uint32_t *vr, std::size_t n, const bool *values) = 0;
    virtual int get_state(void *c, void **state) = 0;
    virtual int set_state(void *c, void *state) = 0;
    virtual int free_state(void *c, void **state) = 0;
    virtual int state_size(void *c, void *state, std::size_t *size) = 0;
    virtual int serialize(void *c, void *state, unsigned char *bytes, std::size_t size) = 0;
    virtual int deserialize(void *c, const unsigned char *bytes, std::size_t size, void **state) = 0;
    virtual int set_debug_logging(void *c, std::size_t n, const char *const *categories) = 0;

    const Description &description() const { return description_; }

protected:
    Description description_;
};

// Loads <fmu_dir>/binaries/<platform>/<model identifier>.(dll|so), or `binary` when
// given, as FMI `version`, with <fmu_dir>/modelDescription.xml.
std::unique_ptr<Fmu> load_fmu(const std::filesystem::path &fmu_dir, const std::string &platform, int version,
                              std::filesystem::path binary = {});
// The raw functions of the loaded binary (nullptr for the other version).
const Fmi3Functions *fmi3_functions(const Fmu &fmu);
const Fmi2Functions *fmi2_functions(const Fmu &fmu);

// The FMU's parameters for a block request, method:channels:window[:option...]
// (cmake/block_request.cmake): window a line frequency, input[=F_MIN-F_MAX]
// or track[=F_MIN-F_MAX]; options filter=on|off (track_filter), refresh=M
// and start=VALUE|running.
struct WindowRequest {
    std::int64_t window = 1, refresh = 1, first_output = 1;
    bool filter = true; // filter=on|off: the FMU's track_filter
    double hz = 60.0, f_min = 5.0, f_max = 1000.0, start = 0.0;
};
constexpr std::int64_t window_fixed = 1, window_input = 2, window_tracked = 3, first_running = 2;
WindowRequest window_request(const std::string &request);
// `text` cut at each `by`.
std::vector<std::string> split(const std::string &text, char by);

// A test host's main: --fmu DIR --platform NAME --fmi 3|2 --blocks FILE
// [--binary LIB] and the test framework's options. Loads the FMU into `fmu`
// and the block libraries FILE lists ("REQUEST FILE" per line) into
// `blocks`, then runs the tests; a usage line and 2, or one line and 1,
// when it cannot.
int fmu_host_main(int argc, char **argv, std::unique_ptr<Fmu> &fmu, std::map<std::string, std::filesystem::path> &blocks);
