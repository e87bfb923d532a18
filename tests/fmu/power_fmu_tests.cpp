// The power FMUs (cycle_power, cycle_power_3ph) in a host of our own: one
// binary of the extracted archive, on its platform, against the power block
// libraries of the same build.
//
//   power_fmu_tests --fmu DIR --platform NAME --fmi 3|2 --blocks FILE [--binary LIB] [gtest options]
//
// DIR is the extracted FMU (one pair or three), NAME its binaries/ folder,
// FILE lists the power block libraries to compare with ("REQUEST FILE" per
// line, power:PAIRS:WINDOW[:OPTION...] as cmake/block_request.cmake reads
// it). --binary loads LIB in place of DIR's binary (the sanitizer build's own).
#include "fmu_driver.h"
#include "loaded_block.h"
#include "precise_window.h"
#include "run_tests.h"
#include "traces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <numbers>

namespace fs = std::filesystem;

namespace {

std::unique_ptr<Fmu> g_fmu;
std::map<std::string, fs::path> g_blocks; // "power:1:60" -> library

Fmu &fmu() { return *g_fmu; }
const Description &desc() { return g_fmu->description(); }
int pairs() { return desc().channels(); }

std::uint32_t vr(const std::string &name)
{
    for (const auto &[n, r] : desc().variables)
        if (n == name) return r;
    throw std::runtime_error("the model description has no variable " + name);
}
bool has_variable(const std::string &name)
{
    for (const auto &v : desc().variables)
        if (v.first == name) return true;
    return false;
}

// The name of a quantity of pair k: "P", or with three pairs "P_a", "P_b", "P_c".
std::string of_pair(const char *quantity, int k)
{
    std::string name = quantity;
    if (pairs() > 1) name.append({'_', static_cast<char>('a' + k)});
    return name;
}

// The inputs and outputs in the order of the block's arrays: u_0, i_0, u_1,
// ...; P, S, N, PF, U_rms, I_rms of each pair, then with several pairs the
// totals P, S, N, PF.
std::vector<std::string> input_names()
{
    std::vector<std::string> names;
    for (int k = 0; k < pairs(); ++k) {
        names.push_back(of_pair("u", k));
        names.push_back(of_pair("i", k));
    }
    return names;
}
std::vector<std::string> output_names()
{
    std::vector<std::string> names;
    for (int k = 0; k < pairs(); ++k)
        for (const char *q : {"P", "S", "N", "PF", "U_rms", "I_rms"}) names.push_back(of_pair(q, k));
    if (pairs() > 1)
        for (const char *q : {"P", "S", "N", "PF"}) names.push_back(q);
    return names;
}
std::vector<std::uint32_t> refs_of(const std::vector<std::string> &names)
{
    std::vector<std::uint32_t> refs;
    for (const std::string &n : names) refs.push_back(vr(n));
    return refs;
}

void check(int status, const Log &log, const std::string &what)
{
    if (status != status_ok)
        throw std::runtime_error(what + " failed (status " + std::to_string(status) + "): " + log.last());
}

// A power request's parameters (window_request, fmu_driver.h), and the request.
struct Combination : WindowRequest {
    std::string request;
};
Combination combination(const std::string &request) { return {window_request(request), request}; }

// The block number a combination's state holds (block_table.h's power rows).
std::uint32_t block_number(const Combination &c)
{
    const bool running = c.first_output == first_running;
    if (c.window == window_fixed) return running ? 123 : (c.refresh == 1 && c.start == 0.0 ? 121 : 122);
    if (c.window == window_input) return running ? 125 : 124;
    return running ? 127 : 126;
}

// One instance of the FMU, with the parameters of a combination (and each
// P's start), brought to step mode.
class Instance {
public:
    explicit Instance(const Combination &p, bool initialize = true)
    {
        c = fmu().instantiate("cycle_power", desc().token.c_str(), &log);
        if (!c) throw std::runtime_error("instantiation failed: " + log.last());
        const auto set_int = [&](const char *name, std::int64_t v) {
            const std::uint32_t r = vr(name);
            check(fmu().set_enum(c, &r, 1, &v), log, std::string("setting ") + name);
        };
        const auto set_float = [&](const std::string &name, double v) {
            const std::uint32_t r = vr(name);
            check(fmu().set_real(c, &r, 1, &v), log, "setting " + name);
        };
        set_int("window", p.window);
        set_int("refresh", p.refresh);
        set_int("first_output", p.first_output);
        set_float("line_frequency", p.hz);
        set_float("f_min", p.f_min);
        set_float("f_max", p.f_max);
        for (int k = 0; k < pairs(); ++k) set_float(of_pair("P", k), p.start);
        if (!initialize) return;
        check(fmu().enter_initialization(c, 0.0), log, "entering initialization");
        check(fmu().exit_initialization(c), log, "exiting initialization");
    }
    ~Instance() { fmu().free_instance(c); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    std::vector<unsigned char> snapshot()
    {
        void *state = nullptr;
        std::size_t size = 0;
        check(fmu().get_state(c, &state), log, "getting the FMU state");
        check(fmu().state_size(c, state, &size), log, "sizing the FMU state");
        std::vector<unsigned char> bytes(size);
        check(fmu().serialize(c, state, bytes.data(), size), log, "serializing the FMU state");
        check(fmu().free_state(c, &state), log, "freeing the FMU state");
        return bytes;
    }
    void restore(const std::vector<unsigned char> &bytes)
    {
        void *state = nullptr;
        check(fmu().deserialize(c, bytes.data(), bytes.size(), &state), log, "deserializing the FMU state");
        check(fmu().set_state(c, state), log, "setting the FMU state");
        check(fmu().free_state(c, &state), log, "freeing the FMU state");
    }

    Log log;
    void *c = nullptr;
};

// A trace: each call's time, step, the pairs' samples (u_0, i_0, ...) and
// the frequency input.
struct Calls {
    std::string name;
    std::vector<double> t, h, f;
    std::vector<std::vector<double>> x;
};

// The phases: b and c 120 degrees behind and ahead of a, each with an
// amplitude of its own. u: 230 V with 5 % fifth; i: 10 A at -30 degrees
// with 20 % third at 40 degrees.
constexpr double phase_shift[3] = {0.0, -2.0 * std::numbers::pi / 3.0, 2.0 * std::numbers::pi / 3.0};
constexpr double phase_scale[3] = {1.0, 0.9, 1.1};
double voltage(int k, double phase)
{
    const double w = phase + phase_shift[k];
    return phase_scale[k] * 325.27 * (std::sin(w) + 0.05 * std::sin(5.0 * w));
}
double current(int k, double phase)
{
    const double w = phase + phase_shift[k];
    return phase_scale[k] * 14.142 * (std::sin(w - std::numbers::pi / 6.0) + 0.2 * std::sin(3.0 * w + 0.7));
}

// `calls` calls `step` apart from 0 (times k * step), or varying by up to
// +-50 % (times as sums); with `retry`, every 37th call is followed by one
// halfway back to the call before it (a retried step). Each call's
// samples from phase(t): voltage and current of each pair; its step the
// nominal one.
Calls make_calls(const std::string &name, double step, bool varying, bool retry, int calls,
                 const std::function<double(double)> &phase, const std::function<double(double)> &frequency,
                 const std::function<double(int, double)> &u = voltage)
{
    traces::SplitMix64 rng(0x9e3779b9u + static_cast<std::uint64_t>(calls));
    Calls out{name, {}, {}, {}, {}};
    const auto call = [&](double at) {
        out.t.push_back(at);
        out.h.push_back(step);
        out.f.push_back(frequency(at));
        std::vector<double> x;
        for (int p = 0; p < pairs(); ++p) {
            x.push_back(u(p, phase(at)));
            x.push_back(current(p, phase(at)));
        }
        out.x.push_back(x);
    };
    double t = 0.0, before = 0.0;
    for (int k = 0; k < calls; ++k) {
        if (!varying) t = k * step;
        call(t);
        if (retry && k % 37 == 36) call(before + (t - before) / 2.0);
        before = t;
        if (varying) t = t + step * (0.5 + rng.unit());
    }
    return out;
}

// The traces each kind of window is tested on: fixed windows, coarse and
// fine steps, varying steps and retried steps; a frequency input, a chirp
// from 45 to 65 Hz with its frequency as the input (and with that input
// lost for a while); tracked windows, sines off 50 and 60 Hz, varying
// steps, DC (the windows time out) and a square-wave voltage.
std::vector<Calls> traces_for(const Combination &c)
{
    const auto none = [](double) { return 0.0; };
    const auto at = [](double hz) { return [hz](double t) { return 2.0 * std::numbers::pi * hz * t; }; };
    std::vector<Calls> out;
    if (c.window == window_fixed) {
        const double hz = c.hz, coarse = 1.0 / (hz * 16.66), fine = 1.0 / (hz * 166.6);
        out.push_back(make_calls("coarse", coarse, false, false, 500, at(hz), none));
        out.push_back(make_calls("fine", fine, false, false, 3000, at(hz), none));
        out.push_back(make_calls("varying", coarse, true, false, 500, at(hz), none));
        out.push_back(make_calls("retried", coarse, true, true, 500, at(hz), none));
    } else if (c.window == window_input) {
        const auto f = [](double t) { return 45.0 + 40.0 * t; }; // 45 to 65 Hz in 0.5 s
        const auto chirp = [](double t) { return 2.0 * std::numbers::pi * (45.0 * t + 20.0 * t * t); };
        out.push_back(make_calls("chirp", 1e-4, false, false, 5000, chirp, f));
        out.push_back(make_calls("chirp_retried", 1e-4, true, true, 3000, chirp, f));
        const auto lost = [f](double t) {
            return t > 0.2 && t < 0.23 ? 0.0 : (t > 0.3 && t < 0.31 ? std::numeric_limits<double>::quiet_NaN() : f(t));
        };
        out.push_back(make_calls("chirp_input_lost", 1e-4, false, false, 5000, chirp, lost));
    } else {
        out.push_back(make_calls("sine_47_3", 1e-4, false, false, 5000, at(47.3), none));
        out.push_back(make_calls("sine_59_5", 1e-3, false, false, 500, at(59.5), none));
        out.push_back(make_calls("varying_retried", 1e-4, true, true, 5000, at(60.0), none));
        out.push_back(make_calls("dc", 1e-3, false, false, 2000, at(60.0), none, [](int k, double) { return 2.5 - k; }));
        out.push_back(make_calls("square", 1e-4, false, false, 3000, at(60.0), none, [](int k, double w) {
            return voltage(k, w) >= 0.0 ? 325.27 : -325.27;
        }));
    }
    return out;
}

// The outputs of a block library on a trace, each call's row: the outputs
// in the block's order, then the window frequency (0 when it has none).
std::vector<std::vector<double>> run_block(const fs::path &library, const Calls &calls, bool frequency)
{
    FreshBlock block(library);
    const int n = pairs(), outputs = static_cast<int>(output_names().size());
    double in[FreshBlock::max_arrays] = {}, out[FreshBlock::max_arrays] = {};
    std::vector<std::vector<double>> rows;
    for (std::size_t k = 0; k < calls.t.size(); ++k) {
        for (int c = 0; c < 2 * n; ++c) in[c] = calls.x[k][c];
        in[2 * n] = calls.f[k];
        block.fn()(calls.t[k], calls.h[k], in, out);
        std::vector<double> row(out, out + outputs);
        row.push_back(frequency ? out[outputs] : 0.0);
        rows.push_back(row);
    }
    return rows;
}

// The FMU's outputs (and window_frequency) as the block's rows: before the
// first step, then after each step of calls[from, to).
std::vector<std::vector<double>> run_fmu(Instance &in, const Calls &calls, std::size_t from, std::size_t to,
                                         bool before = true)
{
    std::vector<std::uint32_t> outputs = refs_of(output_names()), inputs = refs_of(input_names());
    outputs.push_back(vr("window_frequency"));
    inputs.push_back(vr("frequency"));
    std::vector<std::vector<double>> seen;
    std::vector<double> row(outputs.size()), values(inputs.size());
    const auto read = [&] {
        check(fmu().get_real(in.c, outputs.data(), outputs.size(), row.data()), in.log, "reading the outputs");
        seen.push_back(row);
    };
    if (before) read();
    for (std::size_t k = from; k < to; ++k) {
        for (std::size_t c = 0; c + 1 < inputs.size(); ++c) values[c] = calls.x[k][c];
        values.back() = calls.f[k];
        check(fmu().set_real(in.c, inputs.data(), inputs.size(), values.data()), in.log, "setting the inputs");
        check(fmu().do_step(in.c, calls.t[k], calls.h[k]), in.log, "the step");
        read();
    }
    return seen;
}

std::string g17(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// The first row where two runs differ in any bit, as a message; "" when none.
std::string first_difference(const std::vector<std::vector<double>> &want, const std::vector<std::vector<double>> &got,
                             std::size_t columns)
{
    const std::vector<std::string> names = output_names();
    for (std::size_t k = 0; k < want.size() && k < got.size(); ++k)
        for (std::size_t c = 0; c < columns; ++c)
            if (bits(want[k][c]) != bits(got[k][c]))
                return "row " + std::to_string(k) + ", " + (c < names.size() ? names[c] : "window_frequency") +
                       ": FMU " + g17(got[k][c]) + ", expected " + g17(want[k][c]);
    return want.size() == got.size() ? "" : "the runs differ in length";
}

// The requests the blocks were built for with this FMU's pairs.
std::vector<std::pair<Combination, fs::path>> combinations()
{
    std::vector<std::pair<Combination, fs::path>> out;
    for (const auto &[request, library] : g_blocks)
        if (split(request, ':').at(1) == std::to_string(pairs())) out.emplace_back(combination(request), library);
    return out;
}

// ---- What the FMU says about itself

TEST(PowerFmu, VariablesAreThoseOfItsPairs)
{
    const Description &d = desc();
    EXPECT_TRUE(d.power);
    EXPECT_EQ(d.model_identifier, pairs() == 1 ? "cycle_power" : "cycle_power_3ph");
    for (const std::string &n : input_names()) EXPECT_TRUE(has_variable(n)) << n;
    for (const std::string &n : output_names()) EXPECT_TRUE(has_variable(n)) << n;
    for (const char *n : {"frequency", "window_frequency", "line_frequency", "window", "refresh", "f_min", "f_max",
                          "first_output", "track_filter"})
        EXPECT_TRUE(has_variable(n)) << n;
    // Power is the precise method's alone: no method, nothing of the RMS model's.
    EXPECT_FALSE(has_variable("method"));
    EXPECT_FALSE(has_variable("rms"));
    EXPECT_FALSE(has_variable("rms_a"));
    const std::size_t listed = input_names().size() + output_names().size() + 9 + (fmu().version() == 3 ? 1 : 0);
    EXPECT_EQ(d.variables.size(), listed) << "no other variables";
}

// ---- Against the block libraries

// For each request the blocks were built for (with this FMU's pairs), on
// each trace of its kind of window: the FMU's outputs after each step are
// the block's outputs of that step, bit for bit, every output of every pair,
// the totals, and for windows that follow the line the frequency of the
// last window. Before the first step each P shows its start (the totals
// their sum), everything else 0. With fixed windows window_frequency is 0
// until a whole window shows, then 1 / the window's length.
TEST(EveryPowerBlock, FmuOutputsAreTheBlockOutputsOfThePreviousCall)
{
    const std::size_t outputs = output_names().size();
    int tested = 0;
    for (const auto &[p, library] : combinations()) {
        for (const Calls &calls : traces_for(p)) {
            SCOPED_TRACE(p.request + " on " + calls.name);
            ++tested;
            const auto dll = run_block(library, calls, p.window != window_fixed);
            Instance in(p);
            auto seen = run_fmu(in, calls, 0, calls.t.size());
            for (std::size_t c = 0; c < outputs; ++c) {
                const bool P = c % 6 == 0 && c < 6 * static_cast<std::size_t>(pairs());
                const double start = P ? p.start : (c == 6 * static_cast<std::size_t>(pairs()) ? p.start * pairs() : 0.0);
                EXPECT_EQ(bits(seen[0][c]), bits(start)) << output_names()[c] << " before the first step";
            }
            EXPECT_EQ(bits(seen[0][outputs]), bits(0.0)) << "window_frequency before the first step";
            seen.erase(seen.begin());
            if (p.window == window_fixed) {
                // The blocks of fixed windows have no frequency output.
                const double fixed = 1.0 / (static_cast<double>(p.refresh) * cycle_rms::sub_period(p.hz, static_cast<int>(p.refresh)));
                for (auto &row : seen) {
                    EXPECT_TRUE(row[outputs] == 0.0 || bits(row[outputs]) == bits(fixed)) << g17(row[outputs]);
                    row[outputs] = 0.0;
                }
                EXPECT_EQ(bits(seen.back().back()), bits(0.0));
            }
            EXPECT_EQ(first_difference(dll, seen, outputs + 1), "");
            EXPECT_GT(dll.back()[4], 1.0) << "the trace closes windows (U shows)";
        }
    }
    EXPECT_GE(tested, 8) << "the blocks file lists the combinations";
}

// A state saved mid-run, serialized and restored into a fresh instance of
// the same parameters, continues as the first instance did, bit for bit;
// the state holds the block's number (the power rows of the block table),
// and the same state set again on the first instance repeats its
// continuation. Saved after two calls in a row (a window of fixed
// windows alternates between two kinds of usual call), and restored into
// a fresh instance that then retries its last step: the continuation is
// the same.
TEST(PowerStates, RestoredMidRunTheContinuationRepeats)
{
    const std::size_t outputs = output_names().size();
    for (const auto &[p, library] : combinations()) for (const std::size_t later : {0, 1}) {
        const Calls calls = traces_for(p).front();
        SCOPED_TRACE(p.request + " on " + calls.name + (later ? ", a call later" : ""));
        const std::size_t half = calls.t.size() / 2 + 3 + later, end = calls.t.size();
        Instance a(p);
        run_fmu(a, calls, 0, half);
        const std::vector<unsigned char> saved = a.snapshot();
        const auto continued = run_fmu(a, calls, half, end, false);
        // The block's number: after the parameters, the outputs' starts,
        // inputs and outputs, the time and the mode.
        const std::size_t at = 16 + 80 + 8 * (pairs() + input_names().size() + outputs) + 4;
        ASSERT_GT(saved.size(), at + 4);
        const std::uint32_t number = saved[at] | saved[at + 1] << 8 | saved[at + 2] << 16 | static_cast<std::uint32_t>(saved[at + 3]) << 24;
        EXPECT_EQ(number, block_number(p));
        Instance b(p);
        b.restore(saved);
        EXPECT_EQ(first_difference(continued, run_fmu(b, calls, half, end, false), outputs + 1), "");
        a.restore(saved);
        EXPECT_EQ(first_difference(continued, run_fmu(a, calls, half, end, false), outputs + 1), "");
        // The step before the last one again: the last call undone, and
        // the step's call at the time of the one before it.
        Instance retried(p);
        retried.restore(saved);
        auto again = run_fmu(retried, calls, half - 2, end, false);
        again.erase(again.begin(), again.begin() + 2);
        EXPECT_EQ(first_difference(continued, again, outputs + 1), "");
    }
}

// ---- What is refused

std::uint64_t fnv1a(const unsigned char *bytes, std::size_t n)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

// A serialized state whose block is another row of the table (an RMS
// block, or a power block that its parameters do not make) is refused, with
// its check made right: the windows would be read as another block's.
TEST(PowerStates, StateOfAnotherBlockIsRefused)
{
    const Combination p = combination("power:" + std::to_string(pairs()) + ":60");
    Instance in(p);
    std::vector<unsigned char> bytes = in.snapshot();
    const std::size_t at = 16 + 80 + 8 * (pairs() + input_names().size() + output_names().size()) + 4;
    for (std::uint32_t number : {2u, 7u, 122u, 126u, 101u}) {
        SCOPED_TRACE(number);
        std::vector<unsigned char> forged = bytes;
        for (int i = 0; i < 4; ++i) forged[at + i] = static_cast<unsigned char>(number >> (8 * i));
        const std::uint64_t hash = fnv1a(forged.data(), forged.size() - 8);
        for (int i = 0; i < 8; ++i) forged[forged.size() - 8 + i] = static_cast<unsigned char>(hash >> (8 * i));
        void *state = nullptr;
        EXPECT_EQ(fmu().deserialize(in.c, forged.data(), forged.size(), &state), status_error);
        const std::string why = ": the serialized state holds values this FMU cannot have", last = in.log.last();
        EXPECT_TRUE(last.size() > why.size() && last.compare(last.size() - why.size(), why.size(), why) == 0) << last;
    }
}

// A restored state must agree with its parameters where its window holds
// what they chose: the value the pairs' one window shows first is P's
// start, which every pair shares. A state whose window's first value, or
// one pair's P start, is forged (with its check made right) is refused;
// the same bytes with only their check made again are taken.
TEST(PowerStates, StartsThatDisagreeWithTheWindowAreRefused)
{
    const Combination p = combination("power:" + std::to_string(pairs()) + ":60:start=1234.5625");
    const Calls calls = traces_for(p).front();
    Instance in(p);
    run_fmu(in, calls, 0, 100);
    const std::vector<unsigned char> bytes = in.snapshot();
    const std::uint64_t start = bits(1234.5625), other = bits(1234.8125);
    std::vector<std::size_t> at; // where the start lies: each pair's P start, then the window's first value
    for (std::size_t i = 0; i + 8 <= bytes.size() - 8; ++i) {
        std::uint64_t v = 0;
        for (int b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(bytes[i + b]) << (8 * b);
        if (v == start) at.push_back(i);
    }
    ASSERT_EQ(at.size(), static_cast<std::size_t>(pairs()) + 1) << "the P starts and the window's first value";
    const auto rehashed = [](std::vector<unsigned char> b) {
        const std::uint64_t hash = fnv1a(b.data(), b.size() - 8);
        for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<unsigned char>(hash >> (8 * i));
        return b;
    };
    void *state = nullptr;
    std::vector<unsigned char> same = rehashed(bytes);
    ASSERT_EQ(fmu().deserialize(in.c, same.data(), same.size(), &state), status_ok) << in.log.last();
    fmu().free_state(in.c, &state);
    // Each place alone: P_a's start (the window then disagrees), another
    // pair's (the starts then differ), the window's first value.
    for (std::size_t k = 0; k < at.size(); ++k) {
        SCOPED_TRACE(k);
        std::vector<unsigned char> forged = bytes;
        for (int b = 0; b < 8; ++b) forged[at[k] + b] = static_cast<unsigned char>(other >> (8 * b));
        forged = rehashed(forged);
        EXPECT_EQ(fmu().deserialize(in.c, forged.data(), forged.size(), &state), status_error);
    }
}

// Bad calls: each returns the error status with one line naming what was
// wrong, and the instance runs as before.
TEST(PowerFmu, BadSetsAndCombinationsAreRefusedInOneLine)
{
    const Combination p = combination("power:" + std::to_string(pairs()) + ":60");
    const std::string set = fmu().version() == 3 ? "fmi3SetFloat64: " : "fmi2SetReal: ";
    {
        Instance in(p, false);
        const double v = 1.0, nan = std::numeric_limits<double>::quiet_NaN(), negative = -250.5;
        const std::uint32_t S = vr(of_pair("S", 0)), P = vr(of_pair("P", 0)), method = 4;
        EXPECT_EQ(fmu().set_real(in.c, &S, 1, &v), status_error);
        EXPECT_EQ(in.log.last(), set + of_pair("S", 0) +
                                     " is an output computed from the windows (only P has a start value): it cannot be set");
        EXPECT_EQ(fmu().set_real(in.c, &P, 1, &nan), status_error);
        EXPECT_EQ(in.log.last(), set + of_pair("P", 0) + " NaN cannot be its start value: a power is finite");
        EXPECT_EQ(fmu().set_real(in.c, &P, 1, &negative), status_ok) << "P may start negative";
        const std::int64_t precise = 2;
        EXPECT_EQ(fmu().set_enum(in.c, &method, 1, &precise), status_error);
        EXPECT_NE(in.log.last().find("unknown value reference 4"), std::string::npos) << in.log.last();
        if (pairs() > 1) {
            const std::uint32_t total = vr("P");
            double shown = 0.0;
            check(fmu().enter_initialization(in.c, 0.0), in.log, "entering initialization");
            check(fmu().get_real(in.c, &total, 1, &shown), in.log, "reading P");
            EXPECT_EQ(shown, -250.5) << "the total of the starts (0 + 0 + -250.5)";
            // The pairs share one window, and the value it shows first.
            EXPECT_EQ(fmu().exit_initialization(in.c), status_error);
            EXPECT_EQ(in.log.last(), std::string("fmi") + std::to_string(fmu().version()) +
                                         "ExitInitializationMode: " + of_pair("P", 0) + " start -250.5 and " + of_pair("P", 1) +
                                         " start 0: the pairs share one window, which shows one start value in every P");
        }
    }
    struct Case {
        const char *request, *message;
    };
    const Case cases[] = {
        {":track:refresh=3", "window tracked with refresh 3: tracked windows refresh once a window or twice (at every zero crossing)"},
        {":input=70-40", "window input with f_min 70 Hz and f_max 40 Hz: f_min must not be above f_max"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        Instance in(combination("power:" + std::to_string(pairs()) + c.request), false);
        check(fmu().enter_initialization(in.c, 0.0), in.log, "entering initialization");
        EXPECT_EQ(fmu().exit_initialization(in.c), status_error);
        EXPECT_EQ(in.log.last(), std::string("fmi") + std::to_string(fmu().version()) + "ExitInitializationMode: " + c.message);
    }
}

} // namespace

int main(int argc, char **argv) { return fmu_host_main(argc, argv, g_fmu, g_blocks); }
