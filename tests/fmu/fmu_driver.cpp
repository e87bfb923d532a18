/*
 * Loads a co-simulation FMU of FMI 2 or FMI 3 and drives either through the one Fmu interface, so
 * that callers needn't care which version they hold. load_fmu reads modelDescription.xml by plain
 * text search, opens the platform's binary and hands both to the adapter for that version. The
 * adapter resolves the C functions from its own library, then forwards each call, converting
 * arguments where the two standards differ. Messages from the FMU reach the Log given to
 * instantiate, which must therefore outlive the instance. window_request stands apart: it turns a
 * colon-separated request string into window settings.
 */
#include "fmu_driver.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

Fmi3Functions::Fmi3Functions(const NativeLibrary &lib)
{
// Each entry of the function list becomes one assignment: the member's own type gives the pointer
// type and its name, as a string, the symbol to look up. Members must therefore be named exactly
// like the exported functions. The macro stays defined for the FMI 2 constructor below.
#define CYCLE_RMS_RESOLVE(name, result, parameters) name = lib.require<decltype(name)>(#name);
    CYCLE_RMS_FMI3_FUNCTIONS(CYCLE_RMS_RESOLVE)
}

Fmi2Functions::Fmi2Functions(const NativeLibrary &lib)
{
    CYCLE_RMS_FMI2_FUNCTIONS(CYCLE_RMS_RESOLVE)
#undef CYCLE_RMS_RESOLVE
}

// Expands a printf-style message into a fixed buffer; vsnprintf cuts longer text to 1023
// characters and a terminator. The argument list is used up here, and va_end remains the caller's
// duty.
std::string format_message(const char *format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

namespace {

// Returns the raw text between the quotes of the first match at or after from. A missing attribute
// throws, and so does from == npos, which lets callers pass the result of a failed find straight
// in.
std::string attribute_after(const std::string &xml, std::size_t from, const std::string &attribute)
{
    const std::string key = attribute + "=\"";
    const std::size_t at = xml.find(key, from);
    if (at == std::string::npos) throw std::runtime_error("modelDescription.xml: no " + attribute);
    const std::size_t start = at + key.size();
    return xml.substr(start, xml.find('"', start) - start);
}

// The closing quote in the search text keeps "rms" from matching "rms_a". The valueReference
// attribute must follow the name directly, after one space; otherwise the variable counts as
// absent and this throws.
std::uint32_t value_reference(const std::string &xml, const std::string &name)
{
    const std::size_t at = xml.find("name=\"" + name + "\" valueReference=");
    if (at == std::string::npos) throw std::runtime_error("modelDescription.xml: no variable " + name);
    return static_cast<std::uint32_t>(std::stoul(attribute_after(xml, at, "valueReference")));
}

void log_fmi3(fmi3InstanceEnvironment env, fmi3Status, fmi3String, fmi3String message)
{
    // Building a std::string from a null pointer is undefined, hence the substitute text.
    static_cast<Log *>(env)->messages.emplace_back(message ? message : "(null)");
}

// Unlike FMI 3, FMI 2 passes a printf format with variable arguments, so the text has to be
// expanded before it can be stored.
void log_fmi2(fmi2ComponentEnvironment env, fmi2String, fmi2Status, fmi2String, fmi2String format, ...)
{
    va_list args;
    va_start(args, format);
    static_cast<Log *>(env)->messages.push_back(format_message(format, args));
    va_end(args);
}

class Fmu3 final : public Fmu {
public:
    Fmu3(NativeLibrary lib, Description d) : lib_(std::move(lib)), f(lib_) { description_ = std::move(d); }
    int version() const override { return 3; }
    void *instantiate(const char *name, const char *token, Log *log) override
    {
        // Logging is on from the start, while event mode and early return are off, which do_step
        // relies on when it checks the flags. The log travels as the instance environment and
        // comes back as the first argument of log_fmi3.
        return f.fmi3InstantiateCoSimulation(name, token, nullptr, false, true, false, false, nullptr, 0, log, log_fmi3,
                                             nullptr);
    }
    void free_instance(void *c) override { f.fmi3FreeInstance(c); }
    int enter_initialization(void *c, double start) override
    {
        return f.fmi3EnterInitializationMode(c, false, 0.0, start, false, 0.0);
    }
    int exit_initialization(void *c) override { return f.fmi3ExitInitializationMode(c); }
    int terminate(void *c) override { return f.fmi3Terminate(c); }
    int reset(void *c) override { return f.fmi3Reset(c); }
    int do_step(void *c, double t, double h) override
    {
        // Each output starts with a value that a successful step must overwrite, so one left
        // untouched is noticed. The reported time must equal t + h exactly. A mismatch gives -1,
        // which is no FMI status, so callers can tell it from an error returned by the FMU.
        bool event = true, stop = true, early = true;
        double last = -1.0;
        const int s = f.fmi3DoStep(c, t, h, true, &event, &stop, &early, &last);
        if (s == fmi3OK && (event || stop || early || last != t + h)) return -1; // outputs not as they must be
        return s;
    }
    int get_real(void *c, const std::uint32_t *vr, std::size_t n, double *v) override
    {
        // FMI 3 takes the number of references and the number of values separately, since a
        // variable may be an array. Passing n twice means that each variable is a scalar.
        return f.fmi3GetFloat64(c, vr, n, v, n);
    }
    int set_real(void *c, const std::uint32_t *vr, std::size_t n, const double *v) override
    {
        return f.fmi3SetFloat64(c, vr, n, v, n);
    }
    int get_enum(void *c, const std::uint32_t *vr, std::size_t n, std::int64_t *v) override
    {
        return f.fmi3GetInt64(c, vr, n, v, n);
    }
    int set_enum(void *c, const std::uint32_t *vr, std::size_t n, const std::int64_t *v) override
    {
        return f.fmi3SetInt64(c, vr, n, v, n);
    }
    int get_bool(void *c, const std::uint32_t *vr, std::size_t n, bool *v) override
    {
        return f.fmi3GetBoolean(c, vr, n, v, n);
    }
    int set_bool(void *c, const std::uint32_t *vr, std::size_t n, const bool *v) override
    {
        return f.fmi3SetBoolean(c, vr, n, v, n);
    }
    int get_state(void *c, void **s) override { return f.fmi3GetFMUState(c, s); }
    int set_state(void *c, void *s) override { return f.fmi3SetFMUState(c, s); }
    int free_state(void *c, void **s) override { return f.fmi3FreeFMUState(c, s); }
    int state_size(void *c, void *s, std::size_t *n) override { return f.fmi3SerializedFMUStateSize(c, s, n); }
    int serialize(void *c, void *s, unsigned char *b, std::size_t n) override
    {
        return f.fmi3SerializeFMUState(c, s, b, n);
    }
    int deserialize(void *c, const unsigned char *b, std::size_t n, void **s) override
    {
        return f.fmi3DeserializeFMUState(c, b, n, s);
    }
    int set_debug_logging(void *c, std::size_t n, const char *const *categories) override
    {
        return f.fmi3SetDebugLogging(c, true, n, categories);
    }

    // Must stay declared before f: members are initialized in declaration order, and f resolves
    // its pointers from lib_, not from the constructor's parameter, which has been moved from by
    // then.
    NativeLibrary lib_;
    Fmi3Functions f;
};

class Fmu2 final : public Fmu {
public:
    Fmu2(NativeLibrary lib, Description d) : lib_(std::move(lib)), f(lib_) { description_ = std::move(d); }
    int version() const override { return 2; }
    void *instantiate(const char *name, const char *token, Log *log) override
    {
        // Allocation callbacks given as an importer must, though the FMU uses its own.
        callbacks_ = {log_fmi2, nullptr, nullptr, nullptr, log};
        // The last argument leaves logging off, unlike the FMI 3 adapter, so a caller who wants
        // debug messages has to call set_debug_logging.
        return f.fmi2Instantiate(name, fmi2CoSimulation, token, nullptr, &callbacks_, false, false);
    }
    void free_instance(void *c) override { f.fmi2FreeInstance(c); }
    int enter_initialization(void *c, double start) override
    {
        // FMI 2 needs two calls where FMI 3 has one. Any status but OK from the first, a warning
        // included, is returned at once and initialization mode isn't entered.
        const int s = f.fmi2SetupExperiment(c, false, 0.0, start, false, 0.0);
        return s != fmi2OK ? s : f.fmi2EnterInitializationMode(c);
    }
    int exit_initialization(void *c) override { return f.fmi2ExitInitializationMode(c); }
    int terminate(void *c) override { return f.fmi2Terminate(c); }
    int reset(void *c) override { return f.fmi2Reset(c); }
    int do_step(void *c, double t, double h) override { return f.fmi2DoStep(c, t, h, fmi2True); }
    int get_real(void *c, const std::uint32_t *vr, std::size_t n, double *v) override
    {
        return f.fmi2GetReal(c, vr, n, v);
    }
    int set_real(void *c, const std::uint32_t *vr, std::size_t n, const double *v) override
    {
        return f.fmi2SetReal(c, vr, n, v);
    }
    int get_enum(void *c, const std::uint32_t *vr, std::size_t n, std::int64_t *v) override
    {
        // FMI 2 integers are plain ints, so the values pass through a temporary array. A null v is
        // handed on as null to let the FMU judge it, and v is written only when the status is OK.
        std::vector<int> ints(n);
        const int s = f.fmi2GetInteger(c, vr, n, v ? ints.data() : nullptr);
        for (std::size_t i = 0; v && s == fmi2OK && i < n; ++i) v[i] = ints[i];
        return s;
    }
    int set_enum(void *c, const std::uint32_t *vr, std::size_t n, const std::int64_t *v) override
    {
        // A null v makes both iterators null and the vector empty; the cast gives the two
        // constructor arguments one type. Values are narrowed to int, so they must fit its range.
        std::vector<int> ints(v ? v : static_cast<const std::int64_t *>(nullptr), v ? v + n : nullptr);
        return f.fmi2SetInteger(c, vr, n, v ? ints.data() : nullptr);
    }
    int get_bool(void *c, const std::uint32_t *vr, std::size_t n, bool *v) override
    {
        // An fmi2Boolean is an int, so a bool array can't be passed directly. Any nonzero value
        // reads back as true, and v keeps its contents unless the status is OK.
        std::vector<int> ints(n);
        const int s = f.fmi2GetBoolean(c, vr, n, v ? ints.data() : nullptr);
        for (std::size_t i = 0; v && s == fmi2OK && i < n; ++i) v[i] = ints[i] != 0;
        return s;
    }
    int set_bool(void *c, const std::uint32_t *vr, std::size_t n, const bool *v) override
    {
        std::vector<int> ints(n);
        for (std::size_t i = 0; v && i < n; ++i) ints[i] = v[i] ? fmi2True : fmi2False;
        return f.fmi2SetBoolean(c, vr, n, v ? ints.data() : nullptr);
    }
    int get_state(void *c, void **s) override { return f.fmi2GetFMUstate(c, s); }
    int set_state(void *c, void *s) override { return f.fmi2SetFMUstate(c, s); }
    int free_state(void *c, void **s) override { return f.fmi2FreeFMUstate(c, s); }
    int state_size(void *c, void *s, std::size_t *n) override { return f.fmi2SerializedFMUstateSize(c, s, n); }
    int serialize(void *c, void *s, unsigned char *b, std::size_t n) override
    {
        return f.fmi2SerializeFMUstate(c, s, reinterpret_cast<char *>(b), n);
    }
    int deserialize(void *c, const unsigned char *b, std::size_t n, void **s) override
    {
        return f.fmi2DeSerializeFMUstate(c, reinterpret_cast<const char *>(b), n, s);
    }
    int set_debug_logging(void *c, std::size_t n, const char *const *categories) override
    {
        return f.fmi2SetDebugLogging(c, fmi2True, n, categories);
    }

    NativeLibrary lib_;
    Fmi2Functions f;
    // Held in the object because the FMU is given its address, not a copy, and may log through it
    // long after instantiate has returned.
    fmi2CallbackFunctions callbacks_{};
};

} // namespace

// Collects the identifiers and value references that the tests use. Variables looked up by name
// are required, so a description without one of them throws instead of leaving a reference unset.
Description read_description(const fs::path &path, int version)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    Description d;
    d.token = attribute_after(xml, 0, version == 3 ? "instantiationToken" : "guid");
    // Searching from the CoSimulation element avoids picking up the identifier of another
    // interface type listed earlier.
    d.model_identifier = attribute_after(xml, xml.find("<CoSimulation"), "modelIdentifier");
    if (version == 3) d.vr_time = value_reference(xml, "time");
    // Every variable by its name, in the order the description lists them.
    for (std::size_t at = xml.find("<ModelVariables>"); (at = xml.find(" name=\"", at)) != std::string::npos;) {
        // The search text, from its leading space to the opening quote, is 7 characters long, so
        // start is the first character of the name.
        const std::size_t start = at + 7, end = xml.find('"', start);
        const std::string name = xml.substr(start, end - start);
        at = end;
        // The 18 characters compared run from the name's closing quote to the opening quote of the
        // reference. Names of other elements, such as units or types, lack this sequence and are
        // skipped.
        if (xml.compare(end, 18, "\" valueReference=\"") != 0) continue;
        d.variables.emplace_back(name, static_cast<std::uint32_t>(std::stoul(attribute_after(xml, end, "valueReference"))));
    }
    // There is no closing quote in the search text, so PF and names that begin with it, such as
    // PF_a, both mark a power block.
    d.power = xml.find("name=\"PF") != std::string::npos;
    const bool phases = xml.find("name=\"u_a\"") != std::string::npos;
    // With phases, the suffixes give u_a, u_b, u_c and the matching rms names; without, just u and
    // rms. A power block has no rms variables, so its two rms lists stay empty.
    for (const char *suffix : phases ? std::vector<const char *>{"_a", "_b", "_c"} : std::vector<const char *>{""}) {
        d.vr_u_of.push_back(value_reference(xml, std::string("u") + suffix));
        if (d.power) continue;
        d.vr_rms_of.push_back(value_reference(xml, std::string("rms") + suffix));
        d.rms_names.push_back(std::string("rms") + suffix);
    }
    d.vr_u = d.vr_u_of[0];
    // For a power block this holds the reference of P or P_a instead. The choice also keeps the
    // empty vr_rms_of from being indexed.
    d.vr_rms = d.power ? value_reference(xml, phases ? "P_a" : "P") : d.vr_rms_of[0];
    d.vr_line_frequency = value_reference(xml, "line_frequency");
    if (!d.power) d.vr_method = value_reference(xml, "method");
    d.vr_window = value_reference(xml, "window");
    d.vr_refresh = value_reference(xml, "refresh");
    d.vr_f_min = value_reference(xml, "f_min");
    d.vr_f_max = value_reference(xml, "f_max");
    d.vr_first_output = value_reference(xml, "first_output");
    d.vr_frequency = value_reference(xml, "frequency");
    d.vr_window_frequency = value_reference(xml, "window_frequency");
    d.vr_track_filter = value_reference(xml, "track_filter");
    return d;
}

// A given binary replaces only the library path; the description still comes from dir and has to
// match it. Otherwise the path is built, for example binaries/x86_64-windows/NAME.dll, with NAME
// the model identifier.
std::unique_ptr<Fmu> load_fmu(const fs::path &dir, const std::string &platform, int version, fs::path binary)
{
    const bool windows = platform.find("win") != std::string::npos;
    Description d = read_description(dir / "modelDescription.xml", version);
    if (binary.empty()) binary = dir / "binaries" / platform / (d.model_identifier + (windows ? ".dll" : ".so"));
    NativeLibrary lib(binary);
    if (version == 3) return std::make_unique<Fmu3>(std::move(lib), std::move(d));
    return std::make_unique<Fmu2>(std::move(lib), std::move(d));
}

// Gives access to the raw functions, or null when the FMU is of the other version. The pointer
// leads into the Fmu object and is valid only as long as that lives.
const Fmi3Functions *fmi3_functions(const Fmu &fmu)
{
    const auto *f = dynamic_cast<const Fmu3 *>(&fmu);
    return f ? &f->f : nullptr;
}

const Fmi2Functions *fmi2_functions(const Fmu &fmu)
{
    const auto *f = dynamic_cast<const Fmu2 *>(&fmu);
    return f ? &f->f : nullptr;
}

// Keeps empty parts, so positions stay fixed: "a::b" gives "a", "" and "b". Empty text gives one
// empty part, which is why callers may read element 0 without a check.
std::vector<std::string> split(const std::string &text, char by)
{
    std::vector<std::string> parts(1);
    for (char ch : text)
        if (ch == by) parts.emplace_back();
        else parts.back() += ch;
    return parts;
}

// Reads the request from its third field on; the first two are ignored here. For example,
// "x:y:track=40-70:refresh=4" gives a tracked window from 40 to 70 with refresh 4, and "x:y:50"
// sets hz to 50. Missing fields throw through at(), and text that isn't a number throws from the
// conversion.
WindowRequest window_request(const std::string &request)
{
    const std::vector<std::string> f = split(request, ':');
    WindowRequest c;
    const std::vector<std::string> window = split(f.at(2), '=');
    if (window[0] == "input" || window[0] == "track") {
        c.window = window[0] == "input" ? window_input : window_tracked;
        c.f_min = window[0] == "input" ? 1.0 : 5.0; // the blocks' defaults
        c.f_max = window[0] == "input" ? 100000.0 : 1000.0;
        if (window.size() > 1) {
            // The dash separates the bounds, so neither may contain one itself, as a sign or in an
            // exponent.
            const std::vector<std::string> range = split(window[1], '-');
            c.f_min = std::stod(range.at(0));
            c.f_max = std::stod(range.at(1));
        }
    } else {
        c.hz = std::stod(window[0]);
    }
    for (std::size_t i = 3; i < f.size(); ++i) {
        const std::vector<std::string> kv = split(f[i], '=');
        // Order matters: refresh and filter are recognized by key, but after them only the value
        // is examined. The word running selects first_running, and other text must be a number,
        // which becomes start.
        if (kv.at(0) == "refresh") c.refresh = std::stoll(kv.at(1));
        else if (kv.at(0) == "filter") c.filter = kv.at(1) == "on";
        else if (kv.at(1) == "running") c.first_output = first_running;
        else c.start = std::stod(kv.at(1));
    }
    return c;
}
