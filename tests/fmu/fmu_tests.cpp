// The FMU in a host of our own: one binary of the extracted archive, on its
// platform, against the block DLLs of the same build.
//
//   fmu_tests --fmu DIR --platform NAME --fmi 3|2 --blocks FILE [--binary LIB] [gtest options]
//
// DIR is the extracted FMU (one channel or three), NAME its binaries/
// folder, FILE lists the block libraries to compare with ("REQUEST FILE" per
// line, the request as cmake/block_request.cmake reads it). --binary loads
// LIB in place of DIR's binary (the sanitizer build's own).
#include "fmu_driver.h"
#include "loaded_block.h"
#include "precise_window.h"
#include "traces.h"
#include "run_tests.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <numbers>

namespace fs = std::filesystem;

namespace {

std::unique_ptr<Fmu> g_fmu;
std::map<std::string, fs::path> g_blocks; // "precise:1:50" -> library

Fmu &fmu() { return *g_fmu; }
const Description &desc() { return g_fmu->description(); }

constexpr std::int64_t sampled = 1, precise = 2;
const char *method_name(std::int64_t m) { return m == precise ? "precise" : "sampled"; }

// The block library of a request with this FMU's channels: method, then
// the window and options ("60", "input=5-1000:refresh=4").
const fs::path &block(const std::string &method, const std::string &rest)
{
    const std::string request = method + ":" + std::to_string(desc().channels()) + ":" + rest;
    const auto it = g_blocks.find(request);
    if (it == g_blocks.end()) throw std::runtime_error("no block library listed for " + request);
    return it->second;
}

enum class Stage { instantiated, initialization, step, terminated };

// One instance, brought to `stage` with the given parameters.
class Instance {
public:
    explicit Instance(double line_frequency = 60.0, std::int64_t method = sampled, Stage stage = Stage::step,
                      const char *name = "cycle_rms")
    {
        c = fmu().instantiate(name, desc().token.c_str(), &log);
        if (!c) throw std::runtime_error("instantiation failed: " + log.last());
        set_parameters(line_frequency, method);
        advance(stage);
    }
    ~Instance() { fmu().free_instance(c); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    void set_parameters(double line_frequency, std::int64_t method)
    {
        if (fmu().set_real(c, &desc().vr_line_frequency, 1, &line_frequency) != status_ok ||
            fmu().set_enum(c, &desc().vr_method, 1, &method) != status_ok)
            throw std::runtime_error("setting the parameters failed: " + log.last());
    }
    void advance(Stage stage, double start_time = 0.0)
    {
        if (stage == Stage::instantiated) return;
        check(fmu().enter_initialization(c, start_time), "entering initialization");
        if (stage == Stage::initialization) return;
        check(fmu().exit_initialization(c), "exiting initialization");
        if (stage == Stage::terminated) check(fmu().terminate(c), "terminating");
    }
    double rms()
    {
        double v = -1.0;
        check(fmu().get_real(c, &desc().vr_rms, 1, &v), "reading rms");
        return v;
    }
    // Sets u, makes one step from t to t + h, returns rms after it.
    double step(double t, double h, double u)
    {
        check(fmu().set_real(c, &desc().vr_u, 1, &u), "setting u");
        check(fmu().do_step(c, t, h), "the step");
        return rms();
    }
    // The serialized form of the instance's current state.
    std::vector<unsigned char> snapshot()
    {
        void *state = nullptr;
        std::size_t size = 0;
        check(fmu().get_state(c, &state), "getting the FMU state");
        check(fmu().state_size(c, state, &size), "sizing the FMU state");
        std::vector<unsigned char> bytes(size);
        check(fmu().serialize(c, state, bytes.data(), size), "serializing the FMU state");
        check(fmu().free_state(c, &state), "freeing the FMU state");
        return bytes;
    }

    Log log;
    void *c = nullptr;

private:
    void check(int status, const char *what)
    {
        if (status != status_ok)
            throw std::runtime_error(std::string(what) + " failed (status " + std::to_string(status) +
                                     "): " + log.last());
    }
};

struct Call {
    double t, h, u;
};

// "%.17g" of the test host's C library: the reference for the FMU's own digits.
std::string g17(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// A 60 Hz-like waveform with a fifth harmonic at `hz`, `calls` steps of
// `step` from 0 (times as products k * step), or of steps varying by up to
// +-50 % (times as sums, each call's step the distance to the next).
std::vector<Call> make_trace(double hz, double step, bool varying, int calls)
{
    traces::SplitMix64 rng(0x5eed + static_cast<std::uint64_t>(hz));
    std::vector<Call> out;
    double t = 0.0;
    for (int k = 0; k < calls; ++k) {
        const double h = varying ? step * (0.5 + rng.unit()) : step;
        if (!varying) t = k * step;
        const double w = 2.0 * std::numbers::pi * hz * t;
        out.push_back({t, varying ? h : step, 325.27 * std::sin(w) + 40.0 * std::sin(5.0 * w + 0.3)});
        if (varying) t = t + h;
    }
    for (std::size_t k = 0; varying && k + 1 < out.size(); ++k) out[k].h = out[k + 1].t - out[k].t;
    return out;
}

std::vector<double> run_dll(const fs::path &library, const std::vector<Call> &trace)
{
    FreshBlock block(library);
    std::vector<double> out;
    for (const Call &c : trace) out.push_back(block.step(c.t, c.h, c.u));
    return out;
}

// rms before the first step, then after each.
std::vector<double> run_fmu(Instance &in, const std::vector<Call> &trace)
{
    std::vector<double> out{in.rms()};
    for (const Call &c : trace) out.push_back(in.step(c.t, c.h, c.u));
    return out;
}

// Index of the first difference in bits, or -1.
long first_difference(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
    for (std::size_t k = 0; k < a.size(); ++k)
        if (bits(a[k]) != bits(b[k])) return static_cast<long>(k);
    return -1;
}

// ---- The exports and what the FMU says about itself

TEST(FmuBinary, ResolvesEveryFunctionOfItsVersion)
{
    // load_fmu resolved each one already; the version strings must match.
    if (const Fmi3Functions *f = fmi3_functions(fmu())) {
        EXPECT_STREQ(f->fmi3GetVersion(), "3.0");
    }
    if (const Fmi2Functions *f = fmi2_functions(fmu())) {
        EXPECT_STREQ(f->fmi2GetVersion(), "2.0");
        EXPECT_STREQ(f->fmi2GetTypesPlatform(), "default");
    }
}

TEST(FmuBinary, StartValuesAreTheDescriptions)
{
    Instance fresh(60.0, sampled, Stage::initialization);
    double f = 0.0, u = -1.0;
    std::int64_t m = 0;
    ASSERT_EQ(fmu().get_real(fresh.c, &desc().vr_line_frequency, 1, &f), status_ok);
    ASSERT_EQ(fmu().get_real(fresh.c, &desc().vr_u, 1, &u), status_ok);
    ASSERT_EQ(fmu().get_enum(fresh.c, &desc().vr_method, 1, &m), status_ok);
    EXPECT_EQ(f, 60.0);
    EXPECT_EQ(u, 0.0);
    EXPECT_EQ(m, sampled);
    EXPECT_EQ(bits(fresh.rms()), bits(0.0));
    // The blocks' parameters: fixed windows refreshed once, the start value
    // first, 5 to 1000 Hz; the frequency input at 60 Hz, no window yet.
    const std::uint32_t ints[] = {desc().vr_window, desc().vr_refresh, desc().vr_first_output};
    std::int64_t iv[3] = {};
    ASSERT_EQ(fmu().get_enum(fresh.c, ints, 3, iv), status_ok);
    EXPECT_EQ(std::vector<std::int64_t>(iv, iv + 3), (std::vector<std::int64_t>{1, 1, 1}));
    std::vector<std::uint32_t> reals{desc().vr_f_min, desc().vr_f_max, desc().vr_frequency, desc().vr_window_frequency};
    reals.insert(reals.end(), desc().vr_rms_of.begin(), desc().vr_rms_of.end());
    reals.insert(reals.end(), desc().vr_u_of.begin(), desc().vr_u_of.end());
    std::vector<double> rv(reals.size(), -1.0);
    ASSERT_EQ(fmu().get_real(fresh.c, reals.data(), reals.size(), rv.data()), status_ok);
    std::vector<double> want{5.0, 1000.0, 60.0, 0.0};
    want.resize(reals.size(), 0.0);
    EXPECT_EQ(rv, want);
}

// ---- The same outputs as the DLLs, one step later

struct DllCase {
    std::int64_t method;
    double hz;
    double step;
    bool varying;
    int calls;
};

std::string case_name(const testing::TestParamInfo<DllCase> &info)
{
    const DllCase &c = info.param;
    char text[80];
    std::snprintf(text, sizeof text, "%s_%gHz_%gs%s", method_name(c.method), c.hz, c.step,
                  c.varying ? "_varying" : "");
    std::string name = text;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class ShiftedByOne : public testing::TestWithParam<DllCase> {};

TEST_P(ShiftedByOne, FmuOutputIsTheDllOutputOfThePreviousCall)
{
    const DllCase &p = GetParam();
    const std::vector<Call> trace = make_trace(p.hz, p.step, p.varying, p.calls);
    const std::vector<double> dll = run_dll(block(method_name(p.method), std::to_string(static_cast<int>(p.hz))), trace);
    Instance in(p.hz, p.method);
    const std::vector<double> seen = run_fmu(in, trace);
    ASSERT_EQ(bits(seen[0]), bits(0.0)) << "rms before the first step";
    const std::vector<double> shifted(seen.begin() + 1, seen.end());
    const long k = first_difference(shifted, dll);
    EXPECT_EQ(k, -1) << "first difference after step " << k << ": FMU " << shifted[k] << ", DLL " << dll[k];
    EXPECT_GT(dll.back(), 100.0) << "the trace closes windows";
}

INSTANTIATE_TEST_SUITE_P(Dll, ShiftedByOne,
                         testing::Values(DllCase{sampled, 60, 1e-3, false, 500}, DllCase{sampled, 60, 1e-4, false, 3000},
                                         DllCase{sampled, 60, 1e-3, true, 500}, DllCase{precise, 60, 1e-3, false, 500},
                                         DllCase{precise, 60, 1e-4, false, 3000}, DllCase{precise, 60, 1e-3, true, 500},
                                         DllCase{sampled, 50, 1e-3, false, 500}, DllCase{sampled, 50, 1e-3, true, 500},
                                         DllCase{precise, 50, 1e-3, false, 500}, DllCase{precise, 50, 1e-3, true, 500},
                                         DllCase{sampled, 400, 1e-4, false, 1000}, DllCase{sampled, 400, 7e-5, true, 1000},
                                         DllCase{precise, 400, 1e-4, false, 1000}, DllCase{precise, 400, 7e-5, true, 1000}),
                         case_name);

// ---- Every block the parameters choose, against the block of the same request

// The FMU's parameters for a block request (window_request, fmu_driver.h),
// with its method and the rest as block() takes them.
struct Combination : WindowRequest {
    std::string method, rest;
};

Combination combination(const std::string &request)
{
    const std::vector<std::string> f = split(request, ':');
    Combination c{window_request(request), f.at(0), request.substr(f[0].size() + f.at(1).size() + 2)};
    return c;
}

// One call with a value for each of up to three channels and the frequency input.
struct Calls {
    std::string name;
    std::vector<double> t, h, f;
    std::vector<std::array<double, 3>> u;
};

// `calls` steps of `step` from 0 (times k * step), or varying by up to
// +-50 % (times as sums), each channel's signal from `signal(channel, t)`
// and the frequency input from `frequency(t)`.
Calls make_calls(const std::string &name, double step, bool varying, int calls,
                 const std::function<double(int, double)> &signal, const std::function<double(double)> &frequency)
{
    traces::SplitMix64 rng(0x5eed + static_cast<std::uint64_t>(calls));
    Calls out{name, {}, {}, {}, {}};
    double t = 0.0;
    for (int k = 0; k < calls; ++k) {
        if (!varying) t = k * step;
        out.t.push_back(t);
        out.f.push_back(frequency(t));
        out.u.push_back({signal(0, t), signal(1, t), signal(2, t)});
        if (varying) t = t + step * (0.5 + rng.unit());
    }
    for (int k = 0; k < calls; ++k)
        out.h.push_back(k + 1 < calls ? out.t[k + 1] - out.t[k] : step);
    return out;
}

// The phases: b and c 120 degrees behind and ahead of a, with amplitudes of their own.
constexpr double phase_shift[3] = {0.0, -2.0 * std::numbers::pi / 3.0, 2.0 * std::numbers::pi / 3.0};
constexpr double phase_scale[3] = {1.0, 0.9, 1.1};

double sine_fifth(int c, double hz, double t, double fifth = 40.0)
{
    const double w = 2.0 * std::numbers::pi * hz * t + phase_shift[c];
    return phase_scale[c] * (325.27 * std::sin(w) + fifth * std::sin(5.0 * w + 0.3));
}

// The traces each kind of window is tested on: fixed windows, the traces
// the one-block tests use; a frequency input, a chirp from 45 to 65 Hz with
// its true frequency as the input (and one with the input lost for a
// while); tracked windows, the tracked cases of scripts/accuracy: sines off
// 50 and 60 Hz, a fifth harmonic of 20 %, varying steps, DC (windows time
// out) and a square wave.
std::vector<Calls> traces_for(const Combination &c)
{
    const auto none = [](double) { return 0.0; };
    std::vector<Calls> out;
    if (c.window == window_fixed) {
        const double hz = c.hz, fine = 1.0 / (hz * 166.6), coarse = 1.0 / (hz * 16.66);
        const auto wave = [hz](int ch, double t) { return sine_fifth(ch, hz, t); };
        out.push_back(make_calls("coarse", coarse, false, 500, wave, none));
        out.push_back(make_calls("fine", fine, false, 5000, wave, none));
        out.push_back(make_calls("varying", coarse, true, 500, wave, none));
    } else if (c.window == window_input) {
        const auto f = [](double t) { return 45.0 + 40.0 * t; }; // 45 to 65 Hz in 0.5 s
        const auto chirp = [](int ch, double t) {
            return phase_scale[ch] * 325.27 * std::sin(2.0 * std::numbers::pi * (45.0 * t + 20.0 * t * t) + phase_shift[ch]);
        };
        out.push_back(make_calls("chirp", 1e-4, false, 5000, chirp, f));
        out.push_back(make_calls("chirp_varying", 1e-4, true, 5000, chirp, f));
        const auto lost = [f](double t) {
            return t > 0.2 && t < 0.23 ? 0.0 : (t > 0.3 && t < 0.31 ? std::numeric_limits<double>::quiet_NaN() : f(t));
        };
        out.push_back(make_calls("chirp_input_lost", 1e-4, false, 5000, chirp, lost));
    } else {
        const auto sine = [](double hz, double fifth) {
            return [hz, fifth](int ch, double t) { return sine_fifth(ch, hz, t, fifth); };
        };
        out.push_back(make_calls("sine_47_3", 1e-4, false, 5000, sine(47.3, 0.0), none));
        out.push_back(make_calls("sine_59_5", 1e-3, false, 500, sine(59.5, 0.0), none));
        out.push_back(make_calls("fifth", 1e-4, false, 5000, sine(60.0, 0.2 * 325.27), none));
        out.push_back(make_calls("varying", 1e-4, true, 5000, sine(60.0, 0.0), none));
        out.push_back(make_calls("dc", 1e-3, false, 2000, [](int ch, double) { return 2.5 - ch * 1.5; }, none));
        out.push_back(make_calls("square", 1e-4, false, 3000,
                                 [](int ch, double t) { return sine_fifth(ch, 60.0, t, 0.0) >= 0.0 ? 325.27 : -325.27; },
                                 none));
    }
    return out;
}

// The outputs of a block library on a trace: each call's channels, then
// its frequency output (0 when it has none).
std::vector<std::vector<double>> run_block(const fs::path &library, const Calls &calls, int channels, bool frequency)
{
    FreshBlock block(library);
    double in[FreshBlock::max_arrays] = {}, out[FreshBlock::max_arrays] = {};
    std::vector<std::vector<double>> outputs;
    for (std::size_t k = 0; k < calls.t.size(); ++k) {
        for (int c = 0; c < channels; ++c) in[c] = calls.u[k][c];
        in[channels] = calls.f[k];
        block.fn()(calls.t[k], calls.h[k], in, out);
        std::vector<double> row(out, out + channels);
        row.push_back(frequency ? out[channels] : 0.0);
        outputs.push_back(row);
    }
    return outputs;
}

int set_int(void *c, std::uint32_t vr, std::int64_t v) { return fmu().set_enum(c, &vr, 1, &v); }
int set_float(void *c, std::uint32_t vr, double v) { return fmu().set_real(c, &vr, 1, &v); }
int set_bool(void *c, std::uint32_t vr, bool v) { return fmu().set_bool(c, &vr, 1, &v); }

// Sets the parameters (and each output's start) of a combination.
void set_combination(void *c, const Combination &p)
{
    const std::int64_t method = p.method == "precise" ? precise : sampled;
    int status = set_int(c, desc().vr_method, method) | set_int(c, desc().vr_window, p.window) |
                 set_int(c, desc().vr_refresh, p.refresh) | set_int(c, desc().vr_first_output, p.first_output) |
                 set_float(c, desc().vr_line_frequency, p.hz) | set_float(c, desc().vr_f_min, p.f_min) |
                 set_float(c, desc().vr_f_max, p.f_max) | set_bool(c, desc().vr_track_filter, p.filter);
    for (std::uint32_t vr : desc().vr_rms_of) status |= set_float(c, vr, p.start);
    if (status != status_ok) throw std::runtime_error("setting the parameters of " + p.method + ":" + p.rest + " failed");
}

// The outputs of the FMU on a trace: rms of each channel and
// window_frequency, before the first step and after each.
std::vector<std::vector<double>> run_fmu_calls(Instance &in, const Calls &calls)
{
    const Description &d = desc();
    std::vector<std::uint32_t> outputs = d.vr_rms_of, inputs = d.vr_u_of;
    outputs.push_back(d.vr_window_frequency);
    inputs.push_back(d.vr_frequency);
    std::vector<std::vector<double>> seen;
    std::vector<double> row(outputs.size()), values(inputs.size());
    auto read = [&] {
        if (fmu().get_real(in.c, outputs.data(), outputs.size(), row.data()) != status_ok)
            throw std::runtime_error("reading the outputs failed: " + in.log.last());
        seen.push_back(row);
    };
    read();
    for (std::size_t k = 0; k < calls.t.size(); ++k) {
        for (int c = 0; c < d.channels(); ++c) values[c] = calls.u[k][c];
        values.back() = calls.f[k];
        if (fmu().set_real(in.c, inputs.data(), inputs.size(), values.data()) != status_ok ||
            fmu().do_step(in.c, calls.t[k], calls.h[k]) != status_ok)
            throw std::runtime_error("the step failed: " + in.log.last());
        read();
    }
    return seen;
}

// For each request the blocks were built for (with this FMU's channels),
// on each trace of its kind of window: the FMU's outputs after each step
// are the block's outputs of that step, bit for bit, every channel and the
// frequency of the last window. Before the first step each rms shows its
// start. With fixed windows window_frequency is 0 until the output first
// shows a whole window, then 1 / the window's length.
TEST(EveryBlock, FmuOutputsAreTheBlockOutputsOfThePreviousCall)
{
    const int channels = desc().channels();
    int tested = 0;
    for (const auto &[request, library] : g_blocks) {
        if (split(request, ':').at(1) != std::to_string(channels)) continue;
        const Combination p = combination(request);
        for (const Calls &calls : traces_for(p)) {
            SCOPED_TRACE(request + " on " + calls.name);
            ++tested;
            const std::vector<std::vector<double>> dll = run_block(library, calls, channels, p.window != window_fixed);
            Instance in(p.hz, p.method == "precise" ? precise : sampled, Stage::instantiated);
            set_combination(in.c, p);
            in.advance(Stage::step);
            const std::vector<std::vector<double>> seen = run_fmu_calls(in, calls);
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ(bits(seen[0][c]), bits(p.start)) << desc().rms_names[c] << " before the first step";
            EXPECT_EQ(bits(seen[0][channels]), bits(0.0)) << "window_frequency before the first step";
            const double fixed = 1.0 / (static_cast<double>(p.refresh) * cycle_rms::sub_period(p.hz, static_cast<int>(p.refresh)));
            bool shown = false; // a whole window shown (fixed windows)
            long differs = -1;
            for (std::size_t k = 0; k < dll.size() && differs < 0; ++k) {
                const std::vector<double> &want = dll[k], &got = seen[k + 1];
                for (int c = 0; c < channels; ++c)
                    if (bits(got[c]) != bits(want[c])) differs = static_cast<long>(k);
                if (p.window != window_fixed) {
                    if (bits(got[channels]) != bits(want[channels])) differs = static_cast<long>(k);
                } else {
                    shown = shown || (p.start != 0.0 && p.first_output != first_running && want[0] != p.start);
                    if (got[channels] != 0.0 && bits(got[channels]) != bits(fixed)) differs = static_cast<long>(k);
                    if (p.start != 0.0 && p.first_output != first_running && (got[channels] != 0.0) != shown)
                        differs = static_cast<long>(k);
                }
            }
            if (differs >= 0) {
                const std::vector<double> &want = dll[differs], &got = seen[differs + 1];
                std::string text = "first difference after step " + std::to_string(differs) + ":";
                for (int c = 0; c <= channels; ++c) text += " FMU " + g17(got[c]) + " block " + g17(want[c]) + ";";
                ADD_FAILURE() << text;
            }
            if (p.window == window_fixed) {
                EXPECT_EQ(bits(seen.back()[channels]), bits(fixed)) << "window_frequency at the end";
            }
            EXPECT_GT(dll.back()[0], 1.0) << "the trace closes windows";
        }
    }
    EXPECT_GT(tested, 10) << "the blocks file lists the combinations";
}

// ---- Edge values that are allowed

// At either limit of line_frequency the instance runs, and its state is one
// a deserialized state may have. DC 2 with the precise method, 8 steps a
// window: every piece's length is a difference of nearby doubles, exact, so
// each window is within 3 eps of 2 (the bound the precise block's tests
// derive for many equal pieces).
TEST(AllowedEdges, LineFrequencyAtEitherLimit)
{
    for (const double hz : {1.0, 100000.0}) {
        Instance in(hz, precise);
        const double step = 1.0 / hz / 8;
        double rms = 0.0;
        for (int k = 0; k <= 24; ++k) rms = in.step(k * step, step, 2.0);
        EXPECT_NEAR(rms, 2.0, 3 * 0x1p-53 * 2.0) << hz << " Hz";
        const std::vector<unsigned char> bytes = in.snapshot();
        void *state = nullptr;
        EXPECT_EQ(fmu().deserialize(in.c, bytes.data(), bytes.size(), &state), status_ok) << in.log.last();
        if (state) fmu().free_state(in.c, &state);
    }
}

// Input windows take f_min equal to f_max (tracked windows need a range):
// one frequency, whatever the input says. The block then gives the bits of
// one that is fed that frequency.
TEST(AllowedEdges, InputWindowsOfOneFrequency)
{
    const auto wave = [](int ch, double t) { return sine_fifth(ch, 50.0, t); };
    const Calls off = make_calls("input 45 to 65 Hz", 1e-4, false, 2000, wave, [](double t) { return 45.0 + 100.0 * t; });
    const Calls fifty = make_calls("input 50 Hz", 1e-4, false, 2000, wave, [](double) { return 50.0; });
    std::vector<std::vector<double>> seen[2];
    for (int k = 0; k < 2; ++k) {
        Instance in(60.0, precise, Stage::instantiated);
        ASSERT_EQ(set_int(in.c, desc().vr_window, window_input) | set_float(in.c, desc().vr_f_min, k ? 5.0 : 50.0) |
                      set_float(in.c, desc().vr_f_max, k ? 1000.0 : 50.0),
                  status_ok);
        in.advance(Stage::initialization);
        ASSERT_EQ(fmu().exit_initialization(in.c), status_ok) << in.log.last();
        seen[k] = run_fmu_calls(in, k ? fifty : off);
    }
    ASSERT_EQ(seen[0].size(), seen[1].size());
    for (std::size_t k = 0; k < seen[0].size(); ++k)
        for (std::size_t c = 0; c < seen[0][k].size(); ++c)
            ASSERT_EQ(bits(seen[0][k][c]), bits(seen[1][k][c])) << "output " << k << ", column " << c;
    EXPECT_GT(seen[0].back()[0], 100.0) << "windows closed";
}

// A step of length 0 is a step: the block is called at its time, as a
// simulator repeats a call, and the outputs stay the DLL's, one step later.
TEST(AllowedEdges, ZeroStepIsACallLikeAnyOther)
{
    std::vector<Call> trace;
    for (const Call &c : make_trace(60.0, 1e-3, false, 300)) {
        if (trace.size() % 7 == 3) trace.push_back({c.t, 0.0, -0.5 * c.u});
        trace.push_back(c);
    }
    for (const std::int64_t method : {sampled, precise}) {
        const std::vector<double> dll = run_dll(block(method_name(method), "60"), trace);
        Instance in(60.0, method);
        const std::vector<double> seen = run_fmu(in, trace);
        EXPECT_EQ(first_difference(std::vector<double>(seen.begin() + 1, seen.end()), dll), -1) << method_name(method);
    }
}

// ---- Steps that do not start where the last one ended


std::string skip_warning(double t, double end)
{
    return std::string(fmu().version() == 3 ? "fmi3DoStep" : "fmi2DoStep") + ": currentCommunicationPoint " +
           g17(t) + " is not where the last step ended, " + g17(end) +
           " (before the first step: the start time); the block takes the step all the same, an earlier time as "
           "a retried step or a new run";
}

// x moved by n doubles (towards +inf for n > 0).
double doubles_away(double x, int n)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (; n > 0; --n) x = std::nextafter(x, inf);
    for (; n < 0; ++n) x = std::nextafter(x, -inf);
    return x;
}

// What the first DoStep at `t` after starting at `end` logs.
std::vector<std::string> first_step_log(double end, double t)
{
    Instance in(60.0, sampled, Stage::instantiated);
    in.advance(Stage::step, end);
    in.step(t, 1e-3, 1.0); // throws unless the status is OK
    return in.log.messages;
}

// "Continuing" is at most 4 units in the last place of the larger of the two
// times apart: one rounding more or less of k * h never reaches it, a skip
// of any real length does. Both sides of the edge, in the middle of a
// binade, where the larger time is a power of two (the units below it are
// half as large), among subnormal numbers and at zero.
TEST(TimeSkips, WarnedBeyondFourUnitsInTheLastPlaceOfTheLargerTime)
{
    struct Edge {
        double end;
        int within; // doubles away from end, either way, still continuing
    };
    const double tiny = std::numeric_limits<double>::denorm_min();
    for (const Edge &e : {Edge{0.3, 4}, Edge{-0.3, 4}, Edge{1000.0000000000001, 4}, Edge{0x1p40 + 0.5, 4},
                          Edge{12345.678, 4}, Edge{3e-310, 4}, Edge{0.0, 4}}) {
        for (const int sign : {1, -1}) {
            const double inside = doubles_away(e.end, sign * e.within), outside = doubles_away(inside, sign);
            EXPECT_EQ(first_step_log(e.end, inside), std::vector<std::string>{})
                << g17(inside) << " after " << g17(e.end);
            EXPECT_EQ(first_step_log(e.end, outside), std::vector<std::string>{skip_warning(outside, e.end)});
            EXPECT_NE(g17(outside), g17(e.end));
        }
    }
    // At a power of two the larger time sets the unit: below 1.0 the doubles
    // are 2^-53 apart, 4 units of 1.0 are 8 of them.
    EXPECT_TRUE(first_step_log(1.0, 1.0 - 8 * 0x1p-53).empty());
    EXPECT_EQ(first_step_log(1.0, 1.0 - 9 * 0x1p-53), std::vector<std::string>{skip_warning(1.0 - 9 * 0x1p-53, 1.0)});
    EXPECT_TRUE(first_step_log(1.0 - 8 * 0x1p-53, 1.0).empty());
    EXPECT_EQ(first_step_log(1.0 - 9 * 0x1p-53, 1.0), std::vector<std::string>{skip_warning(1.0, 1.0 - 9 * 0x1p-53)});
    EXPECT_TRUE(first_step_log(0.0, 4 * tiny).empty());
    EXPECT_EQ(first_step_log(-0.0, 5 * tiny).size(), 1u);
    EXPECT_TRUE(first_step_log(-0.0, 0.0).empty());
}

// Masters compute their times as k * h, start + k * h or as sums; the FMU
// keeps t + h. None of these logs anything, however many steps there were
// (started late in the run to see the roundings of 10^8 and 2^40 steps).
// (A negative start time whose times pass close to zero is another matter:
// there start + k * h is rounded at the start time's scale, far coarser
// than the times' own.)
TEST(TimeSkips, ContinuingStepsLogNothing)
{
    long rounded_apart = 0; // steps whose time is not the last end in bits
    for (const double h : {1e-5, 1e-3, 0.1, 1.0 / 3.0, 7e-4, 1.0 / 60.0 / 1666.0}) {
        for (const double k0 : {0.0, 1e8, 0x1p40}) {
            for (const double start : {0.0, 0.25, -1e4}) {
                Instance in(60.0, precise, Stage::instantiated);
                const double t0 = start + k0 * h;
                in.advance(Stage::step, t0);
                double end = t0;
                for (int k = 0; k < 1000; ++k) {
                    const double t = start + (k0 + k) * h;
                    rounded_apart += bits(t) != bits(end);
                    in.step(t, h, std::sin(0.01 * k));
                    end = t + h;
                }
                EXPECT_EQ(in.log.messages, std::vector<std::string>{})
                    << "h " << g17(h) << ", from step " << k0 << ", start " << g17(start);
            }
        }
    }
    EXPECT_GT(rounded_apart, 1000) << "the times should differ from the ends by rounding";
    // Sums of varying steps, as make_trace makes them.
    Instance in;
    run_fmu(in, make_trace(60.0, 1e-3, true, 2000));
    EXPECT_EQ(in.log.messages, std::vector<std::string>{});
}

// A skip ahead, a retried step and a new run: one warning each, naming the
// time asked for and the end of the last step, and the outputs still the
// DLL's (one step later), as the block takes such calls.
TEST(TimeSkips, EachSkipWarnedOnceAndTakenAsTheBlockTakesIt)
{
    const std::vector<Call> base = make_trace(60.0, 1e-3, false, 400);
    auto end_of = [](const Call &c) { return c.t + c.h; };
    std::vector<Call> trace;
    std::vector<std::string> want;
    for (std::size_t k = 0; k < base.size(); ++k) {
        if (k >= 100 && k < 103) continue; // 3 ms missing
        if (k == 103) want.push_back(skip_warning(base[k].t, end_of(base[99])));
        if (k == 200) { // step 199 again (a retry), then on as before
            trace.push_back({base[199].t, 1e-3, 5.0});
            want.push_back(skip_warning(base[199].t, end_of(base[199])));
        }
        if (k == 300) { // long before the last step: a new run, and back
            trace.push_back({0.1, 1e-3, 7.0});
            want.push_back(skip_warning(0.1, end_of(base[299])));
            want.push_back(skip_warning(base[k].t, 0.1 + 1e-3));
        }
        trace.push_back(base[k]);
    }
    for (const std::int64_t method : {sampled, precise}) {
        const std::vector<double> dll = run_dll(block(method_name(method), "60"), trace);
        Instance in(60.0, method);
        const std::vector<double> seen = run_fmu(in, trace);
        EXPECT_EQ(first_difference(std::vector<double>(seen.begin() + 1, seen.end()), dll), -1) << method_name(method);
        EXPECT_EQ(in.log.messages, want) << method_name(method);
    }
}

// The times in the warning are written as "%.17g" writes them, by the FMU's
// own code (the Windows FMU has no C library): each value once as the start
// time and once, negated, as the time of the first step (1 after a zero or
// the smallest subnormal number, whose negation is within 4 units).
TEST(TimeSkips, TimesWrittenAsPrintfWritesSeventeenDigits)
{
    const double values[] = {0.1, 0.3, 1.0 / 3.0, 2.0 / 3.0, 1e-5, 1e-4, 9.9999999999999991e-5, 1e-3, 0.5, 1.0,
                             100.0, 123.456, 1e15, 1e16, 1e17, 9.9999999999999984e16, 123456789012345678.0,
                             0x1p53 + 2, 1e21, 1e22, 1e23, 1e100, 1e300, 1.7976931348623157e308, 2.2250738585072014e-308,
                             2.2250738585072009e-308, 4.9406564584124654e-324, 1e-310, 3e-320, 1e-300,
                             0.0, -0.0, -2.5, -1e-7, 5e-5, 0.015625, 299792458.0, 6.02214076e23, 1.6e-19,
                             4503599627370495.5, 9007199254740991.0, 0.000123456789012345678};
    for (const double v : values) {
        const double t = std::fabs(v) <= std::numeric_limits<double>::denorm_min() ? 1.0 : -v;
        EXPECT_EQ(first_step_log(v, t), std::vector<std::string>{skip_warning(t, v)});
    }
}

// FMI 3.0: the warning is a message like any other, off with loggingOn.
TEST(TimeSkips, Fmi3LoggingOffSilencesTheWarning)
{
    const Fmi3Functions *f = fmi3_functions(fmu());
    if (!f) GTEST_SKIP() << "FMI 3 only";
    Instance in;
    ASSERT_EQ(f->fmi3SetDebugLogging(in.c, false, 0, nullptr), fmi3OK);
    in.step(0.5, 1e-3, 1.0);
    EXPECT_EQ(in.log.messages, std::vector<std::string>{});
    ASSERT_EQ(f->fmi3SetDebugLogging(in.c, true, 0, nullptr), fmi3OK);
    in.step(0.25, 1e-3, 1.0);
    EXPECT_EQ(in.log.messages, std::vector<std::string>{skip_warning(0.25, 0.5 + 1e-3)});
}

// ---- Instances, Reset and FMU states

TEST(FmuInstances, TwoInterleavedInstancesEachEqualThemselvesAlone)
{
    const std::vector<Call> trace = make_trace(60.0, 1e-3, true, 400);
    std::vector<Call> other = trace; // b measures another signal
    for (Call &c : other) c.u = -0.5 * c.u;
    Instance alone_a(60.0, sampled), alone_b(50.0, precise);
    const std::vector<double> want_a = run_fmu(alone_a, trace), want_b = run_fmu(alone_b, other);
    Instance a(60.0, sampled, Stage::step, "a"), b(50.0, precise, Stage::step, "b");
    std::vector<double> got_a{a.rms()}, got_b{b.rms()};
    for (std::size_t k = 0; k < trace.size(); ++k) {
        got_a.push_back(a.step(trace[k].t, trace[k].h, trace[k].u));
        got_b.push_back(b.step(other[k].t, other[k].h, other[k].u));
    }
    EXPECT_EQ(first_difference(got_a, want_a), -1);
    EXPECT_EQ(first_difference(got_b, want_b), -1);
    EXPECT_NE(first_difference(got_a, got_b), -1);
}

TEST(FmuInstances, ResetEqualsAFreshInstance)
{
    const std::vector<Call> trace = make_trace(50.0, 1e-3, false, 300);
    Instance fresh(50.0, precise);
    const std::vector<double> want = run_fmu(fresh, trace);
    Instance used(50.0, precise, Stage::instantiated);
    ASSERT_EQ(set_int(used.c, desc().vr_refresh, 4) | set_float(used.c, desc().vr_rms_of.back(), 3.0) |
                  set_float(used.c, desc().vr_f_min, 7.0),
              status_ok);
    used.advance(Stage::step);
    run_fmu(used, make_trace(60.0, 7e-4, true, 250));
    ASSERT_EQ(fmu().reset(used.c), status_ok);
    // Reset gives the start values back: 60 Hz, sampled.
    const std::vector<unsigned char> after_reset = used.snapshot();
    Instance instantiated(60.0, sampled, Stage::instantiated);
    EXPECT_EQ(after_reset, instantiated.snapshot());
    used.set_parameters(50.0, precise);
    used.advance(Stage::step);
    EXPECT_EQ(first_difference(run_fmu(used, trace), want), -1);
}

class FmuStates : public testing::TestWithParam<std::int64_t> {};

TEST_P(FmuStates, RestoredMidWindowTheContinuationRepeats)
{
    const std::vector<Call> trace = make_trace(60.0, 1e-3, true, 600);
    const std::vector<Call> first(trace.begin(), trace.begin() + 258), rest(trace.begin() + 258, trace.end());
    Instance in(60.0, GetParam());
    run_fmu(in, first); // 258 steps of about 1 ms: inside a window
    void *state = nullptr;
    ASSERT_EQ(fmu().get_state(in.c, &state), status_ok);
    const std::vector<double> want = run_fmu(in, rest);

    ASSERT_EQ(fmu().set_state(in.c, state), status_ok);
    EXPECT_EQ(first_difference(run_fmu(in, rest), want), -1) << "after SetFMUState";

    // A state taken again into the same object, then through its bytes into
    // a fresh instance of other parameters.
    ASSERT_EQ(fmu().set_state(in.c, state), status_ok);
    ASSERT_EQ(fmu().get_state(in.c, &state), status_ok);
    std::size_t size = 0;
    ASSERT_EQ(fmu().state_size(in.c, state, &size), status_ok);
    std::vector<unsigned char> bytes(size);
    ASSERT_EQ(fmu().serialize(in.c, state, bytes.data(), size), status_ok);
    ASSERT_EQ(fmu().free_state(in.c, &state), status_ok);
    EXPECT_EQ(state, nullptr);

    Instance other(400.0, GetParam() == sampled ? precise : sampled);
    void *copy = nullptr;
    ASSERT_EQ(fmu().deserialize(other.c, bytes.data(), bytes.size(), &copy), status_ok);
    ASSERT_EQ(fmu().set_state(other.c, copy), status_ok);
    ASSERT_EQ(fmu().free_state(other.c, &copy), status_ok);
    EXPECT_EQ(first_difference(run_fmu(other, rest), want), -1) << "after Serialize/Deserialize";
}

INSTANTIATE_TEST_SUITE_P(BothMethods, FmuStates, testing::Values(sampled, precise),
                         [](const testing::TestParamInfo<std::int64_t> &i) { return std::string(method_name(i.param)); });

// Restored in the middle of a run, every kind of window continues as it
// would have: the refreshed sub-windows, a frequency input, tracked windows,
// the running RMS and each output's start are all in the state.
TEST(FmuStates, EveryWindowRestoredMidRunContinuesAsBefore)
{
    for (const char *request : {"precise:1:50:refresh=4:start=230", "precise:1:60:refresh=1024",
                                "precise:1:input=40-70:refresh=4", "precise:1:input=5-1000:start=running",
                                "precise:1:track:start=running", "precise:1:track=40-70:start=50",
                                "precise:1:track:refresh=2:start=running"}) {
        SCOPED_TRACE(request);
        const Combination p = combination(request);
        const Calls calls = traces_for(p).back();
        Calls first = calls, rest = calls;
        const std::size_t half = calls.t.size() / 2 + 7; // inside a window
        for (auto *v : {&first.t, &first.h, &first.f}) v->resize(half);
        first.u.resize(half);
        for (auto *v : {&rest.t, &rest.h, &rest.f}) v->erase(v->begin(), v->begin() + half);
        rest.u.erase(rest.u.begin(), rest.u.begin() + half);
        Instance in(p.hz, precise, Stage::instantiated);
        set_combination(in.c, p);
        in.advance(Stage::step);
        run_fmu_calls(in, first);
        const std::vector<unsigned char> bytes = in.snapshot();
        void *state = nullptr;
        ASSERT_EQ(fmu().get_state(in.c, &state), status_ok);
        const std::vector<std::vector<double>> want = run_fmu_calls(in, rest);
        ASSERT_EQ(fmu().set_state(in.c, state), status_ok);
        EXPECT_EQ(run_fmu_calls(in, rest), want) << "after SetFMUState";
        ASSERT_EQ(fmu().free_state(in.c, &state), status_ok);
        Instance other; // sampled, 60 Hz, fixed windows
        ASSERT_EQ(fmu().deserialize(other.c, bytes.data(), bytes.size(), &state), status_ok) << other.log.last();
        ASSERT_EQ(fmu().set_state(other.c, state), status_ok);
        ASSERT_EQ(fmu().free_state(other.c, &state), status_ok);
        EXPECT_EQ(run_fmu_calls(other, rest), want) << "after Serialize/Deserialize";
    }
}

// A state of every mode reads back, Terminate in initialization mode too
// (no block chosen yet: the fuzzer's first finding of the block check).
TEST(FmuStates, StateOfEveryModeDeserializes)
{
    for (const Stage stage : {Stage::instantiated, Stage::initialization, Stage::step, Stage::terminated}) {
        for (const bool early : {false, true}) {
            Instance in(60.0, precise, stage == Stage::terminated && early ? Stage::initialization : stage);
            if (stage == Stage::terminated && early) {
                ASSERT_EQ(fmu().terminate(in.c), status_ok);
            }
            const std::vector<unsigned char> bytes = in.snapshot();
            void *state = nullptr;
            EXPECT_EQ(fmu().deserialize(in.c, bytes.data(), bytes.size(), &state), status_ok)
                << static_cast<int>(stage) << (early ? " (terminated in initialization mode)" : "") << ": "
                << in.log.last();
            if (state) fmu().free_state(in.c, &state);
        }
    }
}

// The serialized state holds the sub-windows the refresh in use needs:
// 4 doubles (integral, start, and both as a retried step puts them back)
// for each, a channel.
TEST(FmuStates, SerializedSizeGrowsWithTheRefreshInUse)
{
    std::vector<std::size_t> sizes;
    for (const char *request : {"precise:1:60:refresh=1:start=5", "precise:1:60:refresh=1024:start=5",
                                "precise:1:input:refresh=2", "precise:1:input:refresh=3"}) {
        Instance in(60.0, precise, Stage::instantiated);
        set_combination(in.c, combination(request));
        in.advance(Stage::step);
        run_fmu(in, make_trace(60.0, 1e-3, false, 40));
        sizes.push_back(in.snapshot().size());
    }
    const std::size_t ring = 4 * sizeof(double) * static_cast<std::size_t>(desc().channels());
    EXPECT_EQ(sizes[1] - sizes[0], 1023 * ring);
    EXPECT_EQ(sizes[3] - sizes[2], ring);
}

// ---- What shows before the first window

// Sets each rms's start in an instance just instantiated, checks that Get
// reads them back in initialization mode, and ends initialization.
void start_each_rms(Instance &in, const std::vector<double> &starts)
{
    for (int c = 0; c < desc().channels(); ++c)
        ASSERT_EQ(set_float(in.c, desc().vr_rms_of[c], starts[c]), status_ok) << in.log.last();
    in.advance(Stage::initialization);
    std::vector<double> got(desc().channels());
    ASSERT_EQ(fmu().get_real(in.c, desc().vr_rms_of.data(), got.size(), got.data()), status_ok);
    EXPECT_EQ(got, starts) << "in initialization mode";
    ASSERT_EQ(fmu().exit_initialization(in.c), status_ok) << in.log.last();
}

// Each rms shows the start set before initialization ends (Get reads it
// back in initialization mode) until its block's first whole window, then
// the block's RMS; in step mode it can no longer be set. Reset brings back
// the declared start, 0.
TEST(RmsStart, EachOutputShowsItsOwnStartUntilTheFirstWindow)
{
    const int channels = desc().channels();
    Instance in(60.0, precise, Stage::instantiated);
    std::vector<double> starts;
    for (int c = 0; c < channels; ++c) starts.push_back(230.0 - 100.0 * c);
    ASSERT_NO_FATAL_FAILURE(start_each_rms(in, starts));
    const Calls calls = make_calls("sine", 1e-3, false, 60, [](int ch, double t) { return sine_fifth(ch, 60.0, t); },
                                   [](double) { return 60.0; });
    const std::vector<std::vector<double>> seen = run_fmu_calls(in, calls);
    std::size_t k = 0;
    while (k < seen.size() && seen[k][0] == starts[0]) ++k;
    EXPECT_GE(k, 17u) << "the first window closes at 1/60 s, the 18th step's call";
    ASSERT_LT(k, seen.size()) << "no window closed";
    for (std::size_t j = 0; j < k; ++j)
        for (int c = 0; c < channels; ++c) EXPECT_EQ(seen[j][c], starts[c]) << "step " << j << ", channel " << c;
    for (int c = 0; c < channels; ++c) EXPECT_NE(seen[k][c], starts[c]) << "channel " << c << " after the first window";
    EXPECT_EQ(set_float(in.c, desc().vr_rms, 1.0), status_error);
    ASSERT_EQ(fmu().reset(in.c), status_ok);
    in.advance(Stage::initialization);
    EXPECT_EQ(bits(in.rms()), bits(0.0)) << "after Reset";
}

// With first_output = running a start set for rms shows before the first
// step only (in initialization mode and until the first DoStep): from the
// first step on, in a new run too, the outputs are those of the same block
// started at 0, the running RMS until the first whole window.
TEST(RmsStart, WithRunningOutputTheStartShowsUntilTheFirstStep)
{
    const int channels = desc().channels();
    const Calls calls = make_calls("sine", 1e-3, false, 60, [](int ch, double t) { return sine_fifth(ch, 60.0, t); },
                                   [](double) { return 60.0; });
    std::vector<std::vector<double>> seen[2], again[2];
    for (int k = 0; k < 2; ++k) {
        Instance in(60.0, precise, Stage::instantiated);
        ASSERT_EQ(set_int(in.c, desc().vr_first_output, first_running), status_ok);
        std::vector<double> starts;
        for (int c = 0; c < channels; ++c) starts.push_back(k ? 0.0 : 7.0 + c);
        ASSERT_NO_FATAL_FAILURE(start_each_rms(in, starts));
        seen[k] = run_fmu_calls(in, calls);
        for (int c = 0; c < channels; ++c) EXPECT_EQ(seen[k][0][c], starts[c]) << "before the first step";
        again[k] = run_fmu_calls(in, calls); // a new run, from time 0 again
    }
    for (std::size_t j = 1; j < seen[0].size(); ++j)
        for (int c = 0; c < channels; ++c) {
            ASSERT_EQ(bits(seen[0][j][c]), bits(seen[1][j][c])) << "output " << j << ", channel " << c;
            ASSERT_EQ(bits(again[0][j][c]), bits(again[1][j][c])) << "new run, output " << j << ", channel " << c;
        }
    EXPECT_NE(seen[0][1][0], 7.0) << "the first step shows the running RMS";
}

// With fixed windows window_frequency is 0 until rms first shows a window
// of its block, then 1 / T; a new run starts again from 0. The precise
// block's first window is the first whole one: from a start at 0 the one
// that closes at 1/60 s (the 18th call at 1 ms steps), from 5 ms the one
// that closes at 2/60 s; the sampled block counts its windows from time 0.
TEST(WindowFrequency, FixedWindowsShowOneOverTFromTheFirstWindow)
{
    struct Case {
        std::int64_t method;
        double start;
        std::size_t first; // outputs (before the first step: 0) before window_frequency shows
    };
    const double fixed = 1.0 / (1.0 / 60.0);
    for (const Case &c : {Case{precise, 0.0, 18}, Case{precise, 0.005, 30}, Case{sampled, 0.0, 18}, Case{sampled, 0.005, 13}}) {
        SCOPED_TRACE(std::string(method_name(c.method)) + " from " + g17(c.start));
        Instance in(60.0, c.method, Stage::instantiated);
        in.advance(Stage::step, c.start);
        const Calls calls = make_calls("sine", 1e-3, false, 60, [](int ch, double t) { return sine_fifth(ch, 60.0, t); },
                                       [](double) { return 60.0; });
        Calls shifted = calls;
        for (double &t : shifted.t) t += c.start;
        const std::vector<std::vector<double>> seen = run_fmu_calls(in, shifted);
        const int wf = desc().channels();
        for (std::size_t k = 0; k < seen.size(); ++k)
            EXPECT_EQ(bits(seen[k][wf]), bits(k < c.first ? 0.0 : fixed)) << "output " << k;
        if (c.method == precise) {
            // A new run (earlier than a retry) inside a window, from 10.5 ms:
            // 0 again, until its first whole window, which closes at 2/60 s.
            Calls again = calls;
            for (double &t : again.t) t = 0.0105 + static_cast<double>(&t - again.t.data()) * 1e-3;
            const std::vector<std::vector<double>> rerun = run_fmu_calls(in, again);
            for (std::size_t k = 1; k < rerun.size(); ++k)
                EXPECT_EQ(bits(rerun[k][wf]), bits(k < 24 ? 0.0 : fixed)) << "new run, output " << k;
        }
    }
}

// Sets the parameters `set` names, as name=value,... (rms: the last
// channel's start), in an instance in initialization mode.
void set_parameters(Instance &in, const char *set)
{
    for (const std::string &item : split(set, ',')) {
        const std::vector<std::string> kv = split(item, '=');
        const double v = std::stod(kv[1]);
        const std::map<std::string, std::uint32_t> ints{{"method", desc().vr_method}, {"window", desc().vr_window},
                                                        {"refresh", desc().vr_refresh},
                                                        {"first_output", desc().vr_first_output}};
        int status = status_ok;
        if (ints.count(kv[0])) status = set_int(in.c, ints.at(kv[0]), static_cast<std::int64_t>(v));
        else if (kv[0] == "rms") status = set_float(in.c, desc().vr_rms_of.back(), v);
        else status = set_float(in.c, kv[0] == "f_min" ? desc().vr_f_min : desc().vr_f_max, v);
        ASSERT_EQ(status, status_ok) << item << ": " << in.log.last();
    }
}

// Refused when ExitInitializationMode finds that the parameters make no
// block: one line naming the combination; the instance stays in
// initialization mode as it was, and exits once the combination is one.
TEST(Combinations, NoBlockOfferedIsRefusedAtTheEndOfInitialization)
{
    struct Refused {
        const char *set; // name=value,... (rms: every channel's start)
        const char *logged;
    };
    const Refused cases[] = {
        {"method=1,window=2", "method sampled with window input: only the precise method has windows that follow the line"},
        {"method=1,window=3", "method sampled with window tracked"},
        {"method=1,refresh=2", "method sampled with refresh 2: only the precise method refreshes more than once a window"},
        {"method=1,first_output=2", "method sampled with first_output running: only the precise method shows the running RMS"},
        {"method=1,rms=5", "start 5: the sampled method shows 0 until its first window closes"},
        {"method=2,window=3,refresh=3", "window tracked with refresh 3"},
        {"method=2,window=2,f_min=70,f_max=50", "window input with f_min 70 Hz and f_max 50 Hz: f_min must not be above f_max"},
        // Values in full, as "%.17g" writes them.
        {"method=2,window=2,f_min=50.000000000000007,f_max=50",
         "window input with f_min 50.000000000000007 Hz and f_max 50 Hz: f_min must not be above f_max"},
        {"method=1,rms=0.1", "start 0.10000000000000001: the sampled method shows 0"},
        {"method=2,window=3,f_min=50,f_max=50", "window tracked with f_min 50 Hz and f_max 50 Hz: f_min must be below f_max"},
    };
    for (const Refused &r : cases) {
        SCOPED_TRACE(r.set);
        Instance in(60.0, sampled, Stage::initialization);
        set_parameters(in, r.set);
        const std::vector<unsigned char> before = in.snapshot();
        EXPECT_EQ(fmu().exit_initialization(in.c), status_error);
        ASSERT_EQ(in.log.messages.size(), 1u);
        EXPECT_NE(in.log.last().find(r.logged), std::string::npos) << in.log.last();
        EXPECT_EQ(in.log.last().rfind(fmu().version() == 3 ? "fmi3ExitInitializationMode: " : "fmi2ExitInitializationMode: ", 0), 0u);
        EXPECT_EQ(in.snapshot(), before);
        // Still in initialization mode: a block the parameters do make lets it end.
        ASSERT_EQ(set_int(in.c, desc().vr_method, precise) | set_int(in.c, desc().vr_window, window_fixed) |
                      set_int(in.c, desc().vr_refresh, 1),
                  status_ok);
        EXPECT_EQ(fmu().exit_initialization(in.c), status_ok) << in.log.last();
    }
}

// ---- Bad calls: each returns the error status, logs, and changes nothing

struct BadCall {
    const char *name;
    int versions; // 3, 2 or 0 for both
    Stage stage;
    std::function<int(Instance &)> call;
    const char *logged; // part of the message
};

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

int set_frequency(Instance &in, double f) { return fmu().set_real(in.c, &desc().vr_line_frequency, 1, &f); }
int set_method(Instance &in, std::int64_t m) { return fmu().set_enum(in.c, &desc().vr_method, 1, &m); }
int get_vr(Instance &in, std::uint32_t vr)
{
    double v;
    return fmu().get_real(in.c, &vr, 1, &v);
}
int set_vr(Instance &in, std::uint32_t vr, double v) { return fmu().set_real(in.c, &vr, 1, &v); }

// Serialized bytes of the instance's state, changed by `edit`, deserialized.
int deserialize_edited(Instance &in, const std::function<void(std::vector<unsigned char> &)> &edit)
{
    std::vector<unsigned char> bytes = in.snapshot();
    edit(bytes);
    void *state = nullptr;
    const int s = fmu().deserialize(in.c, bytes.data(), bytes.size(), &state);
    if (state) return -2; // must not be written on failure
    return s;
}

// Writes `value` little-endian into `n` bytes at `at`, and the hash anew:
// a state forged with a check that matches.
void forge(std::vector<unsigned char> &b, std::size_t at, std::uint64_t value, int n)
{
    for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<unsigned char>(value >> (8 * i));
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i + 8 < b.size(); ++i) hash = (hash ^ b[i]) * 0x100000001b3u;
    for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<unsigned char>(hash >> (8 * i));
}

// The serialized form (version 4): a 16-byte header, the state, and an
// FNV-1a hash of all before it in the last 8 bytes, little-endian. In the
// state: line_frequency at 0, f_max at 16, method at 24, window at 32,
// refresh at 40, first_output and track_filter, then three doubles a
// channel and two, mode, and the block.
constexpr std::size_t serial_version_at = 8, frequency_at = 16 + 0, f_max_at = 16 + 16, method_at = 16 + 24,
                      window_at = 16 + 32, refresh_at = 16 + 40;
std::size_t mode_at() { return 16 + 80 + 24 * static_cast<std::size_t>(desc().channels()); }
std::size_t block_at() { return mode_at() + 4; }

// A state as version 1 wrote it: a one-channel FMU's 184 bytes (line
// frequency 60, sampled, in step mode), with a check that matches.
std::vector<unsigned char> version_one_state()
{
    std::vector<unsigned char> b(16 + 184 + 8, 0);
    const char magic[] = "cyclerms";
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(magic[i]);
    b[8] = 1;
    b[12] = 184;
    forge(b, 16, bits(60.0), 8);
    forge(b, 16 + 32, 1, 8);
    forge(b, 16 + 40, 3, 4);
    return b;
}

// The block the parameters make is in every serialized state, as a number
// that states written by earlier builds hold too: each combination keeps
// its block's number.
TEST(Combinations, EachBlockKeepsItsNumberInTheState)
{
    struct Made {
        const char *set;
        std::uint32_t block;
    };
    const Made cases[] = {
        {"method=1", 1},
        {"method=2", 2},
        {"method=2,refresh=2", 3},
        {"method=2,rms=5", 3},
        {"method=2,first_output=2", 4},
        {"method=2,window=2", 5},
        {"method=2,window=2,first_output=2,refresh=4", 6},
        {"method=2,window=3,rms=5", 7},
        {"method=2,window=3,first_output=2,refresh=2", 8},
    };
    for (const Made &m : cases) {
        SCOPED_TRACE(m.set);
        Instance in(60.0, sampled, Stage::initialization);
        set_parameters(in, m.set);
        ASSERT_EQ(fmu().exit_initialization(in.c), status_ok) << in.log.last();
        const std::vector<unsigned char> bytes = in.snapshot();
        ASSERT_GE(bytes.size(), block_at() + 4);
        std::uint32_t block = 0;
        for (int i = 0; i < 4; ++i) block |= static_cast<std::uint32_t>(bytes[block_at() + i]) << (8 * i);
        EXPECT_EQ(block, m.block);
    }
}

const BadCall bad_calls[] = {
    {"unknown_value_reference_get", 0, Stage::step, [](Instance &in) { return get_vr(in, 99); }, "unknown value reference 99"},
    {"unknown_value_reference_set", 0, Stage::instantiated, [](Instance &in) { return set_vr(in, 77, 1.0); }, "unknown value reference 77"},
    {"time_is_no_fmi2_variable", 2, Stage::step, [](Instance &in) { return get_vr(in, 0); }, "unknown value reference 0"},
    {"wrong_type_float_for_enumeration", 0, Stage::instantiated,
     [](Instance &in) { return set_vr(in, desc().vr_method, 2.0); }, "is an Enumeration variable, not a Float64"},
    {"wrong_type_enumeration_for_float", 0, Stage::step,
     [](Instance &in) { std::int64_t v; return fmu().get_enum(in.c, &desc().vr_u, 1, &v); }, "is a Float64 variable, not an Enumeration"},
    {"set_output", 0, Stage::step, [](Instance &in) { return set_vr(in, desc().vr_rms, 1.0); },
     "is an output: it cannot be set after initialization"},
    {"set_rms_start_after_terminate", 0, Stage::terminated, [](Instance &in) { return set_vr(in, desc().vr_rms, 1.0); },
     "not allowed while the instance is terminated"},
    {"set_window_frequency", 0, Stage::instantiated, [](Instance &in) { return set_vr(in, desc().vr_window_frequency, 1.0); },
     "window_frequency is an output: it cannot be set"},
    {"rms_start_negative", 0, Stage::instantiated, [](Instance &in) { return set_vr(in, desc().vr_rms_of.back(), -1.0); },
     " -1 cannot be its start value: an RMS is finite and not negative"},
    {"rms_start_nan", 0, Stage::initialization, [](Instance &in) { return set_vr(in, desc().vr_rms, nan); },
     "NaN cannot be its start value"},
    {"rms_start_infinite", 0, Stage::instantiated, [](Instance &in) { return set_vr(in, desc().vr_rms, inf); },
     "inf cannot be its start value"},
    {"window_zero", 0, Stage::instantiated, [](Instance &in) { return set_int(in.c, desc().vr_window, 0); },
     "window 0 is not a Window: fixed = 1, input = 2, tracked = 3"},
    {"window_four", 0, Stage::initialization, [](Instance &in) { return set_int(in.c, desc().vr_window, 4); },
     "window 4 is not a Window"},
    {"refresh_zero", 0, Stage::instantiated, [](Instance &in) { return set_int(in.c, desc().vr_refresh, 0); },
     "refresh 0 is out of range: it must be from 1 to 1024 refreshes a window"},
    {"refresh_1025", 0, Stage::instantiated, [](Instance &in) { return set_int(in.c, desc().vr_refresh, 1025); },
     "refresh 1025 is out of range"},
    {"refresh_negative", 0, Stage::instantiated, [](Instance &in) { return set_int(in.c, desc().vr_refresh, -3); },
     "refresh -3 is out of range"},
    {"refresh_as_float", 0, Stage::instantiated, [](Instance &in) { return set_vr(in, desc().vr_refresh, 2.0); },
     "(refresh) is an In"}, // Int64 (FMI 3) or Integer (FMI 2)
    {"first_output_zero", 0, Stage::instantiated, [](Instance &in) { return set_int(in.c, desc().vr_first_output, 0); },
     "first_output 0 is not a FirstOutput: start = 1, running = 2"},
    {"f_min_zero", 0, Stage::instantiated, [](Instance &in) { return set_vr(in, desc().vr_f_min, 0.0); },
     "f_min 0 Hz is out of range: it must be from 1 to 100000 Hz"},
    {"f_max_above", 0, Stage::initialization, [](Instance &in) { return set_vr(in, desc().vr_f_max, 100001.0); },
     "f_max 100001 Hz is out of range"},
    {"f_max_nan", 0, Stage::instantiated, [](Instance &in) { return set_vr(in, desc().vr_f_max, nan); },
     "f_max NaN Hz is out of range"},
    {"window_after_initialization", 0, Stage::step, [](Instance &in) { return set_int(in.c, desc().vr_window, 2); },
     "window is a fixed parameter: it cannot be set after initialization"},
    {"refresh_after_initialization", 0, Stage::step, [](Instance &in) { return set_int(in.c, desc().vr_refresh, 2); },
     "refresh is a fixed parameter"},
    {"f_min_after_initialization", 0, Stage::step, [](Instance &in) { return set_vr(in, desc().vr_f_min, 6.0); },
     "f_min is a fixed parameter"},
    {"track_filter_after_initialization", 0, Stage::step,
     [](Instance &in) { return set_bool(in.c, desc().vr_track_filter, false); }, "track_filter is a fixed parameter"},
    {"track_filter_as_an_integer", 0, Stage::instantiated,
     [](Instance &in) { return set_int(in.c, desc().vr_track_filter, 0); }, "(track_filter) is a Boolean variable, not"},
    {"first_output_after_initialization", 0, Stage::terminated,
     [](Instance &in) { return set_int(in.c, desc().vr_first_output, 2); }, "not allowed while the instance is terminated"},
    {"bad_window_beside_good_parameters", 0, Stage::instantiated,
     [](Instance &in) {
         const std::uint32_t vr[] = {desc().vr_method, desc().vr_window, desc().vr_refresh};
         const std::int64_t v[] = {2, 7, 4}; // method and refresh are fine, the window is not: none is stored
         return fmu().set_enum(in.c, vr, 3, v);
     },
     "window 7 is not a Window"},
    {"set_time", 3, Stage::step, [](Instance &in) { return set_vr(in, desc().vr_time, 1.0); }, "time is the independent variable"},
    {"frequency_zero", 0, Stage::instantiated, [](Instance &in) { return set_frequency(in, 0.0); }, "line_frequency 0 Hz is out of range"},
    {"frequency_below_1", 0, Stage::instantiated, [](Instance &in) { return set_frequency(in, 0.999); }, "line_frequency 0.999 Hz is out of range"},
    {"frequency_negative", 0, Stage::initialization, [](Instance &in) { return set_frequency(in, -60.0); }, "line_frequency -60 Hz"},
    {"frequency_above_max", 0, Stage::instantiated, [](Instance &in) { return set_frequency(in, 100000.5); }, "from 1 to 100000 Hz"},
    // Refused values in full, as "%.17g" writes them: 100000.00000001 is not 100000.
    {"frequency_just_above_max", 0, Stage::instantiated, [](Instance &in) { return set_frequency(in, 100000.00000001); },
     "line_frequency 100000.00000001 Hz is out of range"},
    {"f_min_just_below_1", 0, Stage::instantiated,
     [](Instance &in) { return set_vr(in, desc().vr_f_min, std::nextafter(1.0, 0.0)); },
     "f_min 0.99999999999999989 Hz is out of range"},
    {"rms_start_least_negative", 0, Stage::instantiated,
     [](Instance &in) { return set_vr(in, desc().vr_rms_of.back(), -0x1p-1074); },
     " -4.9406564584124654e-324 cannot be its start value"},
    {"step_just_below_zero", 0, Stage::step, [](Instance &in) { return fmu().do_step(in.c, 0.0, -1e-20); },
     "communicationStepSize -9.9999999999999995e-21 is not a step"},
    {"start_time_infinite", 0, Stage::instantiated,
     [](Instance &in) { return fmu().enter_initialization(in.c, -inf); }, "startTime -inf is not a finite time"},
    {"frequency_nan", 0, Stage::instantiated, [](Instance &in) { return set_frequency(in, nan); }, "line_frequency NaN Hz"},
    {"frequency_infinite", 0, Stage::instantiated, [](Instance &in) { return set_frequency(in, inf); }, "line_frequency inf Hz"},
    {"method_zero", 0, Stage::instantiated, [](Instance &in) { return set_method(in, 0); }, "method 0 is not a Method"},
    {"method_three", 0, Stage::initialization, [](Instance &in) { return set_method(in, 3); }, "method 3 is not a Method"},
    {"method_negative", 0, Stage::instantiated, [](Instance &in) { return set_method(in, -1); }, "method -1 is not a Method"},
    {"frequency_after_initialization", 0, Stage::step, [](Instance &in) { return set_frequency(in, 50.0); },
     "line_frequency is a fixed parameter: it cannot be set after initialization"},
    {"method_after_initialization", 0, Stage::step, [](Instance &in) { return set_method(in, precise); },
     "method is a fixed parameter"},
    {"bad_frequency_beside_a_good_input", 0, Stage::instantiated,
     [](Instance &in) {
         const std::uint32_t vr[] = {desc().vr_u, desc().vr_line_frequency};
         const double v[] = {3.0, 1e6}; // u is fine, the frequency is not: neither is stored
         return fmu().set_real(in.c, vr, 2, v);
     },
     "line_frequency 1000000 Hz"},
    {"do_step_before_initialization", 0, Stage::instantiated, [](Instance &in) { return fmu().do_step(in.c, 0.0, 1e-3); },
     "not allowed while the instance is instantiated"},
    {"do_step_in_initialization_mode", 0, Stage::initialization, [](Instance &in) { return fmu().do_step(in.c, 0.0, 1e-3); },
     "not allowed while the instance is in initialization mode"},
    {"do_step_after_terminate", 0, Stage::terminated, [](Instance &in) { return fmu().do_step(in.c, 0.0, 1e-3); },
     "not allowed while the instance is terminated"},
    {"exit_initialization_before_enter", 0, Stage::instantiated, [](Instance &in) { return fmu().exit_initialization(in.c); },
     "not allowed while the instance is instantiated"},
    {"enter_initialization_twice", 0, Stage::initialization, [](Instance &in) { return fmu().enter_initialization(in.c, 0.0); },
     "not allowed while the instance is in initialization mode"},
    {"get_before_initialization", 0, Stage::instantiated, [](Instance &in) { return get_vr(in, desc().vr_rms); },
     "not allowed while the instance is instantiated"},
    {"set_input_after_terminate", 0, Stage::terminated, [](Instance &in) { return set_vr(in, desc().vr_u, 1.0); },
     "not allowed while the instance is terminated"},
    {"terminate_twice", 0, Stage::terminated, [](Instance &in) { return fmu().terminate(in.c); },
     "not allowed while the instance is terminated"},
    {"negative_step", 0, Stage::step, [](Instance &in) { return fmu().do_step(in.c, 0.0, -1e-3); },
     "communicationStepSize -0.001 is not a step"},
    {"nan_step", 0, Stage::step, [](Instance &in) { return fmu().do_step(in.c, 0.0, nan); }, "communicationStepSize NaN"},
    {"infinite_step", 0, Stage::step, [](Instance &in) { return fmu().do_step(in.c, 0.0, inf); }, "communicationStepSize inf"},
    {"step_ending_past_the_largest_double", 0, Stage::step,
     [](Instance &in) { return fmu().do_step(in.c, 0x1.fp1023, 0x1.fp1023); },
     "ends beyond the largest time a double holds"},
    {"nan_time", 0, Stage::step, [](Instance &in) { return fmu().do_step(in.c, nan, 1e-3); }, "currentCommunicationPoint NaN"},
    {"infinite_time", 0, Stage::step, [](Instance &in) { return fmu().do_step(in.c, inf, 1e-3); },
     "currentCommunicationPoint inf is not a finite time"},
    {"minus_infinite_time", 0, Stage::step, [](Instance &in) { return fmu().do_step(in.c, -inf, 1e-3); },
     "currentCommunicationPoint -inf is not a finite time"},
    {"nan_start_time", 0, Stage::instantiated, [](Instance &in) { return fmu().enter_initialization(in.c, nan); },
     "startTime"},
    {"get_null_value_references", 0, Stage::step,
     [](Instance &in) { double v; return fmu().get_real(in.c, nullptr, 1, &v); }, "valueReferences is a null pointer"},
    {"get_null_values", 0, Stage::step, [](Instance &in) { return fmu().get_real(in.c, &desc().vr_rms, 1, nullptr); },
     "values is a null pointer"},
    {"set_null_values", 0, Stage::step, [](Instance &in) { return fmu().set_real(in.c, &desc().vr_u, 1, nullptr); },
     "values is a null pointer"},
    {"set_enumeration_null_values", 0, Stage::instantiated,
     [](Instance &in) { return fmu().set_enum(in.c, &desc().vr_method, 1, nullptr); }, "values is a null pointer"},
    {"get_values_count_mismatch", 3, Stage::step,
     [](Instance &in) {
         double v[2];
         return fmi3_functions(fmu())->fmi3GetFloat64(in.c, &desc().vr_rms, 1, v, 2);
     },
     "2 values for 1 value references"},
    {"do_step_null_outputs", 3, Stage::step,
     [](Instance &in) {
         bool a, b, c;
         return fmi3_functions(fmu())->fmi3DoStep(in.c, 0.0, 1e-3, false, &a, &b, &c, nullptr);
     },
     "lastSuccessfulTime is a null pointer"},
    {"get_state_null", 0, Stage::step, [](Instance &in) { return fmu().get_state(in.c, nullptr); }, "FMUState is a null pointer"},
    {"set_state_null", 0, Stage::step, [](Instance &in) { return fmu().set_state(in.c, nullptr); }, "FMUState is a null pointer"},
    {"set_state_not_ours", 0, Stage::step,
     [](Instance &in) { double junk[32] = {}; return fmu().set_state(in.c, junk); }, "not a state of this FMU"},
    {"state_size_null", 0, Stage::step,
     [](Instance &in) {
         void *s = nullptr;
         fmu().get_state(in.c, &s);
         const int r = fmu().state_size(in.c, s, nullptr);
         fmu().free_state(in.c, &s);
         return r;
     },
     "size is a null pointer"},
    {"serialize_into_null", 0, Stage::step,
     [](Instance &in) {
         void *s = nullptr;
         fmu().get_state(in.c, &s);
         const int r = fmu().serialize(in.c, s, nullptr, 1000);
         fmu().free_state(in.c, &s);
         return r;
     },
     "serializedState is a null pointer"},
    {"serialize_into_too_small_buffer", 0, Stage::step,
     [](Instance &in) {
         void *s = nullptr;
         std::size_t n = 0;
         fmu().get_state(in.c, &s);
         fmu().state_size(in.c, s, &n);
         std::vector<unsigned char> b(n - 1);
         const int r = fmu().serialize(in.c, s, b.data(), b.size());
         fmu().free_state(in.c, &s);
         return r;
     },
     "is too small"},
    {"deserialize_null", 0, Stage::step,
     [](Instance &in) { void *s = nullptr; return fmu().deserialize(in.c, nullptr, 10, &s); }, "serializedState is a null pointer"},
    {"deserialize_too_short", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b.pop_back(); }); }, "bytes; a version 4 state has"},
    {"deserialize_header_only", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b.resize(12); }); }, "cut short"},
    {"deserialize_too_long", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b.push_back(0); }); }, "bytes; a version 4 state has"},
    {"deserialize_other_version", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b[8] = 5; }); }, "format version 5; this FMU reads version 4"},
    // What a build before the start's level checks saved (version 3): refused.
    {"deserialize_version_three", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b[8] = 3; }); }, "format version 3; this FMU reads version 4"},
    // What a build before the sync filter saved (version 2): refused.
    {"deserialize_version_two", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b[8] = 2; }); }, "format version 2; this FMU reads version 4"},
    {"deserialize_version_one", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b = version_one_state(); }); },
     "the serialized state has format version 1; this FMU reads version 4"},
    {"deserialize_version_zero", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, serial_version_at, 0, 4); }); },
     "format version 0; this FMU reads version 4"},
    // Forged with a matching check: values no instance can have.
    {"deserialize_forged_mode_zero", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, mode_at(), 0, 4); }); },
     "holds values this FMU cannot have"},
    {"deserialize_forged_mode_five", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, mode_at(), 5, 4); }); },
     "holds values this FMU cannot have"},
    {"deserialize_forged_method", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, method_at, 3, 8); }); },
     "holds values this FMU cannot have"},
    {"deserialize_forged_line_frequency", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, frequency_at, bits(100000.5), 8); }); },
     "holds values this FMU cannot have"},
    {"deserialize_forged_window", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, window_at, 4, 8); }); },
     "holds values this FMU cannot have"},
    {"deserialize_forged_refresh", 0, Stage::step, // the block and its windows are for refresh 1
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, refresh_at, 2, 8); }); },
     "holds values this FMU cannot have"},
    {"deserialize_forged_block", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, block_at(), 4, 4); }); },
     "holds values this FMU cannot have"},
    {"deserialize_forged_range", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { forge(b, f_max_at, bits(0.5), 8); }); },
     "holds values this FMU cannot have"},
    {"deserialize_corrupt", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b[40] ^= 0x10; }); }, "corrupt"},
    {"deserialize_not_a_state", 0, Stage::step,
     [](Instance &in) { return deserialize_edited(in, [](auto &b) { b[0] = 'x'; }); }, "not a serialized cycle_rms FMU state"},
    {"setup_experiment_in_initialization_mode", 2, Stage::initialization,
     [](Instance &in) { return fmi2_functions(fmu())->fmi2SetupExperiment(in.c, fmi2False, 0.0, 1.0, fmi2False, 0.0); },
     "not allowed while the instance is in initialization mode"},
    {"unknown_log_category", 0, Stage::step,
     [](Instance &in) { const char *c[] = {"logEverything"}; return fmu().set_debug_logging(in.c, 1, c); },
     "unknown log category logEverything"},
};

void PrintTo(const BadCall &bad, std::ostream *os) { *os << bad.name; }

class BadCalls : public testing::TestWithParam<BadCall> {};

TEST_P(BadCalls, ErrorStatusLoggedAndNothingChanged)
{
    const BadCall &bad = GetParam();
    if (bad.versions && bad.versions != fmu().version()) GTEST_SKIP() << "FMI " << bad.versions << " only";
    Instance in(60.0, sampled, bad.stage);
    if (bad.stage == Stage::step) run_fmu(in, make_trace(60.0, 1e-3, false, 30)); // mid-window
    const std::vector<unsigned char> before = in.snapshot();
    const std::size_t logged = in.log.messages.size();
    EXPECT_EQ(bad.call(in), status_error);
    ASSERT_GT(in.log.messages.size(), logged) << "nothing logged";
    EXPECT_NE(in.log.last().find(bad.logged), std::string::npos) << "logged: " << in.log.last();
    EXPECT_EQ(in.snapshot(), before) << "the instance changed";
}

INSTANTIATE_TEST_SUITE_P(Table, BadCalls, testing::ValuesIn(bad_calls),
                         [](const testing::TestParamInfo<BadCall> &i) { return std::string(i.param.name); });

// A state forged with a matching check, whose windows disagree with the rest
// of it, is refused; the same state forged to values an instance can have is
// taken. The state is of the precise block of fixed windows refreshed twice
// a window, with a start for rms, a few sub-windows into the run: its
// windows count the sub-windows closed before the last call and after it
// (the first count may not exceed the second), keep the start they show
// first (which must be rms's start), and are of the window the
// line_frequency makes.
TEST(FmuStates, ForgedWindowsThatDisagreeWithTheParametersAreRefused)
{
    using Window = cycle_rms::PreciseWindowOf<cycle_rms::FixedWindows, cycle_rms::any_refresh,
                                              cycle_rms::FirstOutput{cycle_rms::FirstOutput::given}>;
    Instance in(60.0, precise, Stage::instantiated);
    ASSERT_EQ(set_int(in.c, desc().vr_refresh, 2), status_ok);
    for (std::uint32_t vr : desc().vr_rms_of) ASSERT_EQ(set_float(in.c, vr, 230.0), status_ok);
    in.advance(Stage::step);
    run_fmu(in, make_trace(60.0, 1e-3, false, 30));
    const std::vector<unsigned char> bytes = in.snapshot();
    // Channel 0's window follows the block's period, longest, shortest and
    // shows_from; its first piece is its start, up to the sub-windows.
    const std::size_t window = block_at() + 4 + 32, rms_start_at = 16 + 64; // after the parameters, track_filter last
    const std::size_t closed_now = window + offsetof(Window, now.marks.closed),
                      closed_before = window + offsetof(Window, before.marks.closed);
    double now = 0.0;
    std::memcpy(&now, &bytes.at(closed_now), sizeof now);
    ASSERT_TRUE(now >= 3.0 && now <= 5.0 && now == std::floor(now)) << "sub-windows closed: " << g17(now);
    std::uint64_t start = 0;
    std::memcpy(&start, &bytes.at(rms_start_at), sizeof start);
    ASSERT_EQ(start, bits(230.0)) << "rms's start";
    struct Forged {
        const char *what;
        std::size_t at;
        double value;
        bool taken;
    };
    const Forged cases[] = {
        {"as many sub-windows closed before the last call as after it", closed_before, now, true},
        {"more sub-windows closed before the last call than after it", closed_before, now + 1.0, false},
        {"an rms start the window does not show first", rms_start_at, 231.0, false},
        {"the window of 50 Hz, with line_frequency 60", mode_at() + 8, 1.0 / 50.0, false},
    };
    for (const Forged &f : cases) {
        SCOPED_TRACE(f.what);
        std::vector<unsigned char> b = bytes;
        forge(b, f.at, bits(f.value), 8);
        void *state = nullptr;
        in.log.messages.clear();
        const int status = fmu().deserialize(in.c, b.data(), b.size(), &state);
        if (f.taken) {
            EXPECT_EQ(status, status_ok) << in.log.last();
            ASSERT_NE(state, nullptr);
            fmu().free_state(in.c, &state);
        } else {
            EXPECT_EQ(status, status_error);
            EXPECT_EQ(state, nullptr);
            EXPECT_NE(in.log.last().find("holds values this FMU cannot have"), std::string::npos) << in.log.last();
        }
    }
}

// Records the FMI 2 logger's format, then what it formats to.
void log_format(void *env, const char *, fmi2Status, const char *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    static_cast<Log *>(env)->messages.push_back(format);
    static_cast<Log *>(env)->messages.push_back(format_message(format, args));
    va_end(args);
}

// What the FMU puts up with, as tools do it: setting a fixed parameter after
// initialization to the value it has (fmusim applies start values after
// restoring a state), and FreeFMUState given the state instead of its
// address (fmusim 0.0.39 does that).
TEST(Tolerated, FixedParameterSetToItsOwnValue)
{
    Instance in(50.0, precise);
    run_fmu(in, make_trace(50.0, 1e-3, false, 30));
    const std::vector<unsigned char> before = in.snapshot();
    EXPECT_EQ(set_frequency(in, 50.0), status_ok) << in.log.last();
    EXPECT_EQ(set_method(in, precise), status_ok) << in.log.last();
    EXPECT_EQ(set_float(in.c, desc().vr_rms_of.back(), 0.0), status_ok) << "an output's start: " << in.log.last();
    EXPECT_EQ(set_int(in.c, desc().vr_window, window_fixed) | set_int(in.c, desc().vr_refresh, 1) |
                  set_int(in.c, desc().vr_first_output, 1) | set_float(in.c, desc().vr_f_min, 5.0) |
                  set_float(in.c, desc().vr_f_max, 1000.0),
              status_ok)
        << in.log.last();
    EXPECT_EQ(in.snapshot(), before);
    EXPECT_TRUE(in.log.messages.empty()) << in.log.last();
}

TEST(Tolerated, FreeFMUStateGivenTheStateItself)
{
    Instance in;
    void *state = nullptr;
    ASSERT_EQ(fmu().get_state(in.c, &state), status_ok);
    EXPECT_EQ(fmu().free_state(in.c, reinterpret_cast<void **>(state)), status_ok);
    ASSERT_EQ(in.log.messages.size(), 1u);
    EXPECT_NE(in.log.last().find("FMUState is the state itself"), std::string::npos) << in.log.last();
}

// Instantiation refused: no instance, a message in the importer's log.
TEST(BadInstantiation, WrongOrMissingTokenIsRefusedAndLogged)
{
    for (const char *token : {"{00000000-0000-0000-0000-000000000000}", "", static_cast<const char *>(nullptr)}) {
        Log log;
        void *c = fmu().instantiate("x", token, &log);
        EXPECT_EQ(c, nullptr);
        if (c) fmu().free_instance(c);
        EXPECT_NE(log.last().find("wrong instantiation token"), std::string::npos) << log.last();
    }
    Log log;
    EXPECT_EQ(fmu().instantiate(nullptr, desc().token.c_str(), &log), nullptr);
    EXPECT_NE(log.last().find("instance name"), std::string::npos) << log.last();
}

TEST(BadInstantiation, OtherInterfaceTypesAreRefusedAndLogged)
{
    Log log;
    if (const Fmi3Functions *f = fmi3_functions(fmu())) {
        auto logger = [](void *env, fmi3Status, const char *, const char *m) { static_cast<Log *>(env)->messages.push_back(m); };
        EXPECT_EQ(f->fmi3InstantiateModelExchange("x", desc().token.c_str(), nullptr, false, true, &log, logger), nullptr);
        EXPECT_EQ(f->fmi3InstantiateScheduledExecution("x", desc().token.c_str(), nullptr, false, true, &log, logger,
                                                        nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(f->fmi3InstantiateCoSimulation("x", desc().token.c_str(), nullptr, false, true, true, false, nullptr,
                                                  0, &log, logger, nullptr),
                  nullptr);
        ASSERT_EQ(log.messages.size(), 3u);
        EXPECT_NE(log.messages[2].find("eventModeUsed"), std::string::npos);
    }
    if (const Fmi2Functions *f = fmi2_functions(fmu())) {
        const fmi2CallbackFunctions callbacks{log_format, nullptr, nullptr, nullptr, &log};
        EXPECT_EQ(f->fmi2Instantiate("x", fmi2ModelExchange, desc().token.c_str(), nullptr, &callbacks, false, false),
                  nullptr);
        ASSERT_EQ(log.messages.size(), 2u);
        EXPECT_EQ(log.messages[0], "%s"); // the message is an argument, never a format
        log.messages.erase(log.messages.begin());
    }
    for (const std::string &m : log.messages) EXPECT_NE(m.find("co-simulation"), std::string::npos) << m;
}

// The functions a co-simulation FMU without events, clocks or derivatives
// does not offer: each an error with a message.
TEST(NotSupported, EveryOtherFunctionIsAnErrorWithAMessage)
{
    Instance in;
    void *c = in.c;
    std::vector<std::pair<const char *, int>> results;
    double d[2] = {};
    std::uint32_t vr[1] = {desc().vr_rms};
    std::size_t n = 0;
    if (const Fmi3Functions *f = fmi3_functions(fmu())) {
        bool b[6];
        std::uint64_t u64[2];
        fmi3IntervalQualifier q[1];
        fmi3DependencyKind k[1];
        std::int32_t order[1] = {1};
        results = {
            {"fmi3EnterEventMode", f->fmi3EnterEventMode(c)},
            {"fmi3GetNumberOfVariableDependencies", f->fmi3GetNumberOfVariableDependencies(c, vr[0], &n)},
            {"fmi3GetVariableDependencies", f->fmi3GetVariableDependencies(c, vr[0], &n, vr, &n, k, 0)},
            {"fmi3GetDirectionalDerivative", f->fmi3GetDirectionalDerivative(c, vr, 1, vr, 1, d, 1, d, 1)},
            {"fmi3GetAdjointDerivative", f->fmi3GetAdjointDerivative(c, vr, 1, vr, 1, d, 1, d, 1)},
            {"fmi3EnterConfigurationMode", f->fmi3EnterConfigurationMode(c)},
            {"fmi3ExitConfigurationMode", f->fmi3ExitConfigurationMode(c)},
            {"fmi3GetIntervalDecimal", f->fmi3GetIntervalDecimal(c, vr, 1, d, q)},
            {"fmi3GetIntervalFraction", f->fmi3GetIntervalFraction(c, vr, 1, u64, u64 + 1, q)},
            {"fmi3GetShiftDecimal", f->fmi3GetShiftDecimal(c, vr, 1, d)},
            {"fmi3GetShiftFraction", f->fmi3GetShiftFraction(c, vr, 1, u64, u64 + 1)},
            {"fmi3SetIntervalDecimal", f->fmi3SetIntervalDecimal(c, vr, 1, d)},
            {"fmi3SetIntervalFraction", f->fmi3SetIntervalFraction(c, vr, 1, u64, u64 + 1)},
            {"fmi3SetShiftDecimal", f->fmi3SetShiftDecimal(c, vr, 1, d)},
            {"fmi3SetShiftFraction", f->fmi3SetShiftFraction(c, vr, 1, u64, u64 + 1)},
            {"fmi3EvaluateDiscreteStates", f->fmi3EvaluateDiscreteStates(c)},
            {"fmi3UpdateDiscreteStates", f->fmi3UpdateDiscreteStates(c, b, b + 1, b + 2, b + 3, b + 4, d)},
            {"fmi3EnterContinuousTimeMode", f->fmi3EnterContinuousTimeMode(c)},
            {"fmi3CompletedIntegratorStep", f->fmi3CompletedIntegratorStep(c, false, b, b + 1)},
            {"fmi3SetTime", f->fmi3SetTime(c, 0.0)},
            {"fmi3SetContinuousStates", f->fmi3SetContinuousStates(c, d, 0)},
            {"fmi3GetContinuousStateDerivatives", f->fmi3GetContinuousStateDerivatives(c, d, 0)},
            {"fmi3GetEventIndicators", f->fmi3GetEventIndicators(c, d, 0)},
            {"fmi3GetContinuousStates", f->fmi3GetContinuousStates(c, d, 0)},
            {"fmi3GetNominalsOfContinuousStates", f->fmi3GetNominalsOfContinuousStates(c, d, 0)},
            {"fmi3GetNumberOfEventIndicators", f->fmi3GetNumberOfEventIndicators(c, &n)},
            {"fmi3GetNumberOfContinuousStates", f->fmi3GetNumberOfContinuousStates(c, &n)},
            {"fmi3EnterStepMode", f->fmi3EnterStepMode(c)},
            {"fmi3GetOutputDerivatives", f->fmi3GetOutputDerivatives(c, vr, 1, order, d, 1)},
            {"fmi3ActivateModelPartition", f->fmi3ActivateModelPartition(c, vr[0], 0.0)},
            {"fmi3GetFloat32", f->fmi3GetFloat32(c, vr, 1, reinterpret_cast<float *>(d), 1)},
            {"fmi3SetInt32", f->fmi3SetInt32(c, vr, 1, reinterpret_cast<std::int32_t *>(d), 1)},
            {"fmi3GetBoolean", f->fmi3GetBoolean(c, vr, 1, b, 1)},
            {"fmi3SetString", f->fmi3SetString(c, vr, 1, nullptr, 1)},
            {"fmi3GetBinary", f->fmi3GetBinary(c, vr, 1, &n, nullptr, 1)},
            {"fmi3GetClock", f->fmi3GetClock(c, vr, 1, b)},
        };
    }
    if (const Fmi2Functions *f = fmi2_functions(fmu())) {
        int i[2] = {};
        fmi2EventInfo info;
        fmi2Status status;
        fmi2String text;
        results = {
            {"fmi2GetDirectionalDerivative", f->fmi2GetDirectionalDerivative(c, vr, 1, vr, 1, d, d)},
            {"fmi2EnterEventMode", f->fmi2EnterEventMode(c)},
            {"fmi2NewDiscreteStates", f->fmi2NewDiscreteStates(c, &info)},
            {"fmi2EnterContinuousTimeMode", f->fmi2EnterContinuousTimeMode(c)},
            {"fmi2CompletedIntegratorStep", f->fmi2CompletedIntegratorStep(c, fmi2False, i, i + 1)},
            {"fmi2SetTime", f->fmi2SetTime(c, 0.0)},
            {"fmi2SetContinuousStates", f->fmi2SetContinuousStates(c, d, 0)},
            {"fmi2GetDerivatives", f->fmi2GetDerivatives(c, d, 0)},
            {"fmi2GetEventIndicators", f->fmi2GetEventIndicators(c, d, 0)},
            {"fmi2GetContinuousStates", f->fmi2GetContinuousStates(c, d, 0)},
            {"fmi2GetNominalsOfContinuousStates", f->fmi2GetNominalsOfContinuousStates(c, d, 0)},
            {"fmi2SetRealInputDerivatives", f->fmi2SetRealInputDerivatives(c, vr, 1, i, d)},
            {"fmi2GetRealOutputDerivatives", f->fmi2GetRealOutputDerivatives(c, vr, 1, i, d)},
            {"fmi2CancelStep", f->fmi2CancelStep(c)},
            {"fmi2GetStatus", f->fmi2GetStatus(c, fmi2DoStepStatus, &status)},
            {"fmi2GetIntegerStatus", f->fmi2GetIntegerStatus(c, fmi2DoStepStatus, i)},
            {"fmi2GetStringStatus", f->fmi2GetStringStatus(c, fmi2PendingStatus, &text)},
            {"fmi2GetRealStatus", f->fmi2GetRealStatus(c, fmi2DoStepStatus, d)},
            {"fmi2GetBooleanStatus", f->fmi2GetBooleanStatus(c, fmi2DoStepStatus, i)},
            {"fmi2GetBoolean", f->fmi2GetBoolean(c, vr, 1, i)},
            {"fmi2SetString", f->fmi2SetString(c, vr, 1, &text)},
        };
    }
    ASSERT_EQ(in.log.messages.size(), results.size());
    for (std::size_t k = 0; k < results.size(); ++k) {
        EXPECT_EQ(results[k].second, status_error) << results[k].first;
        EXPECT_EQ(in.log.messages[k].rfind(std::string(results[k].first) + ": ", 0), 0u) << in.log.messages[k];
    }
}

// FMI 3.0: with loggingOn false the FMU calls no logger; the error status
// stays. fmi3SetDebugLogging switches the messages on and off.
TEST(Fmi3Logging, LoggingOnSwitchesTheMessages)
{
    const Fmi3Functions *f = fmi3_functions(fmu());
    if (!f) GTEST_SKIP() << "FMI 3 only";
    Log log;
    auto logger = [](void *env, fmi3Status, const char *, const char *m) { static_cast<Log *>(env)->messages.push_back(m); };
    EXPECT_EQ(f->fmi3InstantiateCoSimulation("x", "{wrong}", nullptr, false, false, false, false, nullptr, 0, &log,
                                              logger, nullptr),
              nullptr);
    void *c = f->fmi3InstantiateCoSimulation("x", desc().token.c_str(), nullptr, false, false, false, false, nullptr, 0,
                                             &log, logger, nullptr);
    ASSERT_NE(c, nullptr);
    const double zero = 0.0;
    EXPECT_EQ(f->fmi3SetFloat64(c, &desc().vr_line_frequency, 1, &zero, 1), fmi3Error);
    EXPECT_TRUE(log.messages.empty()) << log.last();
    EXPECT_EQ(f->fmi3SetDebugLogging(c, true, 0, nullptr), fmi3OK);
    EXPECT_EQ(f->fmi3SetFloat64(c, &desc().vr_line_frequency, 1, &zero, 1), fmi3Error);
    EXPECT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(f->fmi3SetDebugLogging(c, false, 0, nullptr), fmi3OK);
    EXPECT_EQ(f->fmi3SetFloat64(c, &desc().vr_line_frequency, 1, &zero, 1), fmi3Error);
    EXPECT_EQ(log.messages.size(), 1u);
    f->fmi3FreeInstance(c);
}

TEST(Fmi2Status, LastSuccessfulTimeAndTerminated)
{
    const Fmi2Functions *f = fmi2_functions(fmu());
    if (!f) GTEST_SKIP() << "FMI 2 only";
    Instance in;
    in.step(0.0, 0.25, 1.0);
    double t = -1.0;
    int terminated = -1;
    EXPECT_EQ(f->fmi2GetRealStatus(in.c, fmi2LastSuccessfulTime, &t), fmi2OK);
    EXPECT_EQ(t, 0.25);
    EXPECT_EQ(f->fmi2GetBooleanStatus(in.c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2False);
}

} // namespace

int main(int argc, char **argv) { return fmu_host_main(argc, argv, g_fmu, g_blocks); }
