/*
 * Runs a cycle_rms co-simulation instance from creation to release. instantiate() builds an
 * Instance, and the mode in its ModelState then decides which calls are accepted: initialization
 * is entered and left, do_step() turns the input u into the output rms, and terminate() ends the
 * stepping. Everything that changes during a simulation sits in that ModelState, so saving,
 * restoring and serializing a state come down to copying and checking one structure. Values from
 * outside are checked before they are stored, and a refusal goes through report(), which logs one
 * line and returns Status::error. Enumeration values need check_enumeration() before
 * write_enumeration(), since the write itself checks nothing.
 */
#include "model.h"

#include "platform.h"

namespace cycle_rms::fmu {

namespace d = description;

namespace {

// ---- Messages, built without the C library (the Windows FMU has none).

class Message {
public:
    // Text beyond 319 characters is dropped without an error, because one byte of the buffer is
    // kept for the closing zero. A null pointer appends nothing.
    Message &operator<<(const char *text)
    {
        while (text && *text && length_ + 1 < sizeof text_) text_[length_++] = *text++;
        text_[length_] = '\0';
        return *this;
    }
    // Digits come out lowest first and are then reversed into `text`. The do-while makes 0 print
    // as "0", and 24 bytes hold the 20 digits of the largest 64-bit value plus the closing zero.
    Message &operator<<(unsigned long long value)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        char text[24];
        for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        text[n] = '\0';
        return *this << text;
    }
    Message &operator<<(unsigned value) { return *this << static_cast<unsigned long long>(value); }
    // Whole numbers in full, others with six significant digits: enough to
    // recognise the value a message is about.
    Message &operator<<(double x)
    {
        // NaN is the one value that differs from itself. It has to leave here, as the comparisons
        // below are all false for it.
        if (x != x) return *this << "NaN";
        if (x < 0) {
            *this << "-";
            x = -x;
        }
        // Infinity must be gone before the scaling loop, which would divide it by ten forever.
        if (x == 1.0 / 0.0) return *this << "inf";
        // The bound is tested first because converting a double too large for the integer type is
        // undefined. Zero also leaves here, which the loop that multiplies by ten until x reaches
        // 1 depends on to end.
        if (x < 1e15 && static_cast<double>(static_cast<unsigned long long>(x)) == x)
            return *this << static_cast<unsigned long long>(x);
        // Brings x into 1 <= x < 10 and counts the decimal shifts, so 0.00125 becomes 1.25 with
        // exponent -3.
        int exponent = 0;
        while (x >= 10.0) x /= 10.0, ++exponent;
        while (x < 1.0) x *= 10.0, --exponent;
        // Six digits as a whole number, rounded by adding a half: 1.25 gives 125000.
        unsigned long long scaled = static_cast<unsigned long long>(x * 1e5 + 0.5);
        // Rounding can carry into a seventh digit: 9.999996 scales to 1000000, which becomes
        // 100000 with the exponent one higher, and prints as 10.
        if (scaled >= 1000000) scaled /= 10, ++exponent;
        char digits[7]; // six significant digits, trailing zeros dropped
        int n = 6;
        for (int i = 5; i >= 0; --i) digits[i] = static_cast<char>('0' + scaled % 10), scaled /= 10;
        while (n > 1 && digits[n - 1] == '0') --n;
        char text[32];
        int length = 0;
        // Exponents from -4 to 14 are written without an "e", so 2.5e20 keeps its exponent and
        // 0.0001 does not get one.
        const bool plain = exponent >= -4 && exponent < 15;
        if (plain && exponent < 0) {
            text[length++] = '0';
            text[length++] = '.';
            // One zero for each place between the point and the first digit: exponent -3 gives
            // two, so the digits 125 read 0.00125.
            for (int i = -1; i > exponent; --i) text[length++] = '0';
            for (int i = 0; i < n; ++i) text[length++] = digits[i];
        } else {
            const int before_point = plain ? exponent + 1 : 1;
            // Places beyond the kept digits are filled with zeros to hold the magnitude: 1234567.5
            // has the digits 123457 and exponent 6, hence seven places and the text 1234570.
            for (int i = 0; i < before_point; ++i) text[length++] = i < n ? digits[i] : '0';
            if (n > before_point) text[length++] = '.';
            for (int i = before_point; i < n; ++i) text[length++] = digits[i];
        }
        text[length] = '\0';
        *this << text;
        if (!plain) {
            *this << "e" << (exponent < 0 ? "-" : "");
            *this << static_cast<unsigned long long>(exponent < 0 ? -exponent : exponent);
        }
        return *this;
    }
    const char *text() const { return text_; }

private:
    char text_[320] = {};
    unsigned length_ = 0;
};

// Copies upwards byte by byte, so the target must not overlap the source from above. Neither
// pointer is tested.
void copy_bytes(void *to, const void *from, size_t n)
{
    auto *t = static_cast<unsigned char *>(to);
    const auto *f = static_cast<const unsigned char *>(from);
    for (size_t i = 0; i < n; ++i) t[i] = f[i];
}

// The loop stops at the first difference or at the end of `a`. The two bytes there are equal only
// when both texts ended together, so a mere prefix does not match. Callers test for null first.
bool same_text(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Without an instance, a reporter or logging switched on, the message is dropped silently; the
// caller's status does not depend on it.
void send(const Instance *in, Severity severity, const char *fn, const Message &message)
{
    if (in && in->report && in->logging) {
        // The prefix and the text share one Message, so a long text loses its end here once the
        // function name is in front.
        Message line;
        line << fn << ": " << message.text();
        in->report(in->callback, in->environment, in->name, severity, line.text());
    }
}

// Returns Status::error whether or not anything was logged, which lets callers refuse a call with
// a single return statement.
Status report(const Instance *in, const char *fn, const Message &message)
{
    send(in, Severity::error, fn, message);
    return Status::error;
}

// ---- Modes

unsigned bit(Mode mode) { return 1u << static_cast<unsigned>(mode); }

// The texts complete the sentence "not allowed while the instance is ..." in require_mode().
const char *mode_name(uint32_t mode)
{
    switch (static_cast<Mode>(mode)) {
    case Mode::instantiated: return "instantiated (not yet in initialization mode)";
    case Mode::initialization: return "in initialization mode";
    case Mode::step: return "in step mode";
    case Mode::terminated: return "terminated";
    }
    // Reached for a number that is no Mode. The switch has no default, so compilers that check
    // enum switches can point out a mode added without a text.
    return "in an unknown mode";
}

// `allowed` is a set of modes, one bit() each joined with |. The mode is used as a shift count, so
// it must stay below 32; deserialize() refuses numbers outside the enum's range for that reason
// too.
Status require_mode(const Instance &in, const char *fn, unsigned allowed)
{
    if (allowed & (1u << in.state.mode)) return Status::ok;
    return report(&in, fn, Message() << "not allowed while the instance is " << mode_name(in.state.mode));
}

// ---- Variables, as the model descriptions list them

enum class Causality { independent, input, output, parameter };

struct Variable {
    uint32_t ref;
    const char *name;
    Kind kind;
    Causality causality;
};

// find() searches this table, and check_access() takes the kind and causality from it. A new row
// also needs its own branch in the getters and setters, which pick the field by reference.
constexpr Variable variables[] = {
    {d::vr_time, "time", Kind::float64, Causality::independent},
    {d::vr_u, "u", Kind::float64, Causality::input},
    {d::vr_rms, "rms", Kind::float64, Causality::output},
    {d::vr_line_frequency, "line_frequency", Kind::float64, Causality::parameter},
    {d::vr_method, "method", Kind::enumeration, Causality::parameter},
};

// For an instance created without has_time, the time variable is treated as if it did not exist,
// so its reference is reported as unknown.
const Variable *find(const Instance &in, uint32_t ref)
{
    for (const Variable &v : variables)
        if (v.ref == ref && (ref != d::vr_time || in.has_time)) return &v;
    return nullptr;
}

const char *kind_name(Kind kind) { return kind == Kind::float64 ? "Float64" : "Enumeration"; }

// Used by both instantiate() and reset(), so a reset instance starts from the same values as a new
// one, windows included.
ModelState start_state()
{
    ModelState s{};
    s.line_frequency = d::line_frequency_start;
    s.method = d::method_start;
    s.mode = static_cast<uint32_t>(Mode::instantiated);
    return s;
}

// Written as two comparisons that must hold, so NaN is refused along with values outside the
// range.
bool valid_line_frequency(double f) { return f >= d::line_frequency_min && f <= d::line_frequency_max; }
bool valid_method(int64_t m) { return m == d::method_sampled || m == d::method_precise; }

// ---- FMU states

constexpr uint64_t state_magic = 0x6574617473756d66u; // in memory: "fmustate"

// The magic must stay the first member: free_state() recognises a box passed in place of its
// address by the bytes at its start.
struct StateBox {
    uint64_t magic;
    ModelState state;
};

// Reports the reason itself when it returns nullptr, so callers only have to return Status::error.
// The null test comes first because the magic is read through the pointer.
const StateBox *our_state(const Instance &in, const char *fn, const void *state)
{
    const auto *box = static_cast<const StateBox *>(state);
    if (!box) {
        report(&in, fn, Message() << "FMUState is a null pointer");
        return nullptr;
    }
    if (box->magic != state_magic) {
        report(&in, fn, Message() << "FMUState is not a state of this FMU (freed already?)");
        return nullptr;
    }
    return box;
}

// Serialized: "cyclerms", the format version and the size of the state as
// 32-bit little-endian numbers, the state's bytes, and an FNV-1a hash of all
// that as a 64-bit little-endian number.
constexpr unsigned char serial_magic[8] = {'c', 'y', 'c', 'l', 'e', 'r', 'm', 's'};
constexpr uint32_t serial_version = 1;
// 8 bytes of magic, 4 of version and 4 of state size.
constexpr size_t serial_header = 16;
// With a state of 184 bytes this is 16 + 184 + 8 = 208.
constexpr size_t serial_size = serial_header + sizeof(ModelState) + 8;
// A change of ModelState (or of the windows in it) needs a new serial_version.
static_assert(sizeof(ModelState) == 184, "the FMU state changed: raise serial_version and update this size");

// Each byte is mixed in before the multiplication, which wraps modulo 2^64, so the result depends
// on the order of the bytes as well as their values.
uint64_t fnv1a(const unsigned char *bytes, size_t n)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

// Shifting makes the order of the bytes independent of the machine: the size 184 is written as b8
// 00 00 00.
void put_le(unsigned char *to, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t get_le(const unsigned char *from, int bytes)
{
    uint64_t value = 0;
    // Widened before the shift, because a byte would otherwise be promoted to int, too narrow for
    // shifts of up to 56 bits.
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(from[i]) << (8 * i);
    return value;
}

} // namespace

// ---- Life cycle

namespace {
// Stands in for the instance in messages about instantiating it.
Instance no_instance_yet(Reporter reporter, LogCallback callback, void *environment, bool logging)
{
    Instance probe{};
    probe.report = reporter;
    probe.callback = callback;
    probe.environment = environment;
    probe.logging = logging;
    // Nine letters and the closing zero.
    copy_bytes(probe.name, "cycle_rms", 10);
    return probe;
}
} // namespace

// Returns nullptr in every case, so a caller can log the reason and return the result in one
// statement.
Instance *refuse_instance(const char *fn, const char *message, Reporter reporter, LogCallback callback,
                          void *environment, bool logging)
{
    const Instance probe = no_instance_yet(reporter, callback, environment, logging);
    report(&probe, fn, Message() << message);
    return nullptr;
}

Instance *instantiate(const char *fn, const char *name, const char *token, bool has_time, Reporter reporter,
                      LogCallback callback, void *environment, bool logging)
{
    // Built before the first check, so that each refusal below has a reporter and a name to log
    // with while there is no instance.
    const Instance probe = no_instance_yet(reporter, callback, environment, logging);
    if (!name || !*name) {
        report(&probe, fn, Message() << "the instance name is empty or a null pointer");
        return nullptr;
    }
    // The null test must come first, since same_text() reads through both pointers.
    if (!token || !same_text(token, d::instantiation_token)) {
        report(&probe, fn,
               Message() << "wrong instantiation token " << (token ? token : "(null)")
                         << ": this cycle_rms FMU has " << d::instantiation_token
                         << " (is the modelDescription.xml from another build?)");
        return nullptr;
    }
    // Only raw memory is obtained and no constructor runs, so the fields are filled in by the
    // assignments below.
    auto *in = static_cast<Instance *>(allocate(sizeof(Instance)));
    if (!in) {
        report(&probe, fn, Message() << "out of memory");
        return nullptr;
    }
    in->state = start_state();
    in->report = reporter;
    in->callback = callback;
    in->environment = environment;
    in->has_time = has_time;
    in->logging = logging;
    size_t n = 0;
    while (name[n] && n + 1 < sizeof in->name) ++n;
    // A name too long for the array is cut to leave room for the closing zero.
    copy_bytes(in->name, name, n);
    in->name[n] = '\0';
    return in;
}

// Frees the instance alone. Boxes from get_state() and deserialize() are separate allocations that
// free_state() releases.
void free_instance(Instance *in) { release(in); }

Status fail(const Instance *in, const char *fn, const char *message) { return report(in, fn, Message() << message); }

Status not_supported(const Instance *in, const char *fn)
{
    return report(in, fn, Message() << "not supported: cycle_rms is a co-simulation FMU without events, "
                                       "clocks, states or derivatives");
}

Status enter_initialization(Instance &in, const char *fn, double start_time)
{
    if (require_mode(in, fn, bit(Mode::instantiated)) != Status::ok) return Status::error;
    // An infinity minus itself is NaN, as is NaN minus itself, so only finite times give 0 and
    // pass.
    if (!(start_time - start_time == 0.0))
        return report(&in, fn, Message() << "startTime " << start_time << " is not a finite time");
    // Time and mode change only after both checks, so a refused call can be repeated with a valid
    // start time.
    in.state.time = start_time;
    in.state.mode = static_cast<uint32_t>(Mode::initialization);
    return Status::ok;
}

Status exit_initialization(Instance &in, const char *fn)
{
    if (require_mode(in, fn, bit(Mode::initialization)) != Status::ok) return Status::error;
    in.state.mode = static_cast<uint32_t>(Mode::step);
    return Status::ok;
}

Status terminate(Instance &in, const char *fn)
{
    // Allowed from initialization mode as well, so an instance can be ended before its first step.
    if (require_mode(in, fn, bit(Mode::initialization) | bit(Mode::step)) != Status::ok) return Status::error;
    in.state.mode = static_cast<uint32_t>(Mode::terminated);
    return Status::ok;
}

// Accepted in any mode. Name, logger and has_time lie outside the state and survive.
Status reset(Instance &in, const char *)
{
    in.state = start_state();
    return Status::ok;
}

Status before_initialization(Instance &in, const char *fn) { return require_mode(in, fn, bit(Mode::instantiated)); }

// Checks the names and writes nothing to the instance. The first null or unknown category ends the
// call with an error; an empty list is accepted.
Status set_debug_logging(Instance &in, const char *fn, size_t n, const char *const *categories)
{
    if (n > 0 && !categories) return report(&in, fn, Message() << "categories is a null pointer");
    for (size_t i = 0; i < n; ++i)
        if (!categories[i] || !(same_text(categories[i], "logStatusError") ||
                                same_text(categories[i], "logStatusWarning")))
            return report(&in, fn,
                          Message() << "unknown log category " << (categories[i] ? categories[i] : "(null)")
                                    << ": this FMU logs in logStatusWarning and logStatusError");
    return Status::ok;
}

// ---- The step

Status do_step(Instance &in, const char *fn, double t, double h)
{
    if (require_mode(in, fn, bit(Mode::step)) != Status::ok) return Status::error;
    if (!(t - t == 0.0))
        return report(&in, fn, Message() << "currentCommunicationPoint " << t << " is not a finite time");
    // NaN fails the first comparison and infinity the second. A step of size 0 is accepted.
    if (!(h >= 0.0 && h - h == 0.0))
        return report(&in, fn,
                      Message() << "communicationStepSize " << h
                                << " is not a step: it must be a finite number of seconds, 0 or more");
    ModelState &s = in.state;
    // The window as the DLLs compute it: 1.0 / f, correctly rounded.
    const double T = 1.0 / s.line_frequency;
    // Each method has its own window data, and only the chosen one advances. That works because
    // the method is fixed once initialization ends, so its window sees every step. At 50 Hz, T is
    // 0.02 s.
    s.rms = s.method == d::method_precise ? step(s.precise, T, t, h, s.u) : step(s.sampled, T, t, h, s.u);
    // Taken from the caller's t, not from the stored time, so the time variable follows the
    // importer's communication points.
    s.time = t + h;
    return Status::ok;
}

// ---- Variables

Status check_access(Instance &in, const char *fn, Kind kind, bool set, const uint32_t *refs, size_t n_refs,
                    const void *values, size_t n_values)
{
    // Values can be set but not read before initialization, and read but not set after
    // termination.
    const unsigned readable = bit(Mode::initialization) | bit(Mode::step) | bit(Mode::terminated);
    const unsigned writable = bit(Mode::instantiated) | bit(Mode::initialization) | bit(Mode::step);
    if (require_mode(in, fn, set ? writable : readable) != Status::ok) return Status::error;
    // An empty list succeeds even with null pointers, so this comes before the pointer tests.
    if (n_refs == 0) return Status::ok;
    if (!refs) return report(&in, fn, Message() << "valueReferences is a null pointer");
    if (!values) return report(&in, fn, Message() << "values is a null pointer");
    if (n_values != n_refs)
        return report(&in, fn,
                      Message() << static_cast<unsigned long long>(n_values) << " values for "
                                << static_cast<unsigned long long>(n_refs)
                                << " value references (every variable is a scalar)");
    // The whole list is examined before the caller touches a value, so a bad reference at the end
    // does not leave the earlier ones half applied.
    for (size_t i = 0; i < n_refs; ++i) {
        const Variable *v = find(in, refs[i]);
        if (!v) return report(&in, fn, Message() << "unknown value reference " << refs[i]);
        if (v->kind != kind)
            return report(&in, fn,
                          Message() << "value reference " << refs[i] << " (" << v->name << ") is "
                                    << (v->kind == Kind::float64 ? "a " : "an ") << kind_name(v->kind)
                                    << " variable, not " << (kind == Kind::float64 ? "a " : "an ")
                                    << kind_name(kind));
        if (!set) continue;
        if (v->causality == Causality::independent)
            return report(&in, fn, Message() << v->name << " is the independent variable: it cannot be set");
        if (v->causality == Causality::output)
            return report(&in, fn, Message() << v->name << " is an output: it cannot be set");
    }
    return Status::ok;
}

namespace {

// After initialization a fixed parameter can only be "set" to the value it
// has (tools that apply start values again, e.g. after restoring an FMU
// state, do that); any other value is an error.
bool fixed_now(const Instance &in)
{
    // True in step mode and after termination, the modes in which parameters may no longer change.
    return !(bit(static_cast<Mode>(in.state.mode)) & (bit(Mode::instantiated) | bit(Mode::initialization)));
}

Status fixed_parameter(const Instance &in, const char *fn, const char *name)
{
    return report(&in, fn, Message() << name << " is a fixed parameter: it cannot be set after initialization");
}

} // namespace

Status get_float64(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, double *values,
                   size_t n_values)
{
    if (check_access(in, fn, Kind::float64, false, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    const ModelState &s = in.state;
    for (size_t i = 0; i < n_refs; ++i) {
        const uint32_t r = refs[i];
        // line_frequency is what remains when the other three do not match. This relies on
        // check_access() having refused references that are not Float64 variables of this
        // instance.
        values[i] = r == d::vr_time ? s.time : r == d::vr_u ? s.u : r == d::vr_rms ? s.rms : s.line_frequency;
    }
    return Status::ok;
}

Status set_float64(Instance &in, const char *fn, const uint32_t *refs, size_t n_refs, const double *values,
                   size_t n_values)
{
    if (check_access(in, fn, Kind::float64, true, refs, n_refs, values, n_values) != Status::ok)
        return Status::error;
    // Runs before the range test, so after initialization a different value is reported as fixed
    // even if it is also out of range. The negated equality makes NaN count as different.
    for (size_t i = 0; i < n_refs; ++i)
        if (refs[i] == d::vr_line_frequency && fixed_now(in) && !(values[i] == in.state.line_frequency))
            return fixed_parameter(in, fn, "line_frequency");
    for (size_t i = 0; i < n_refs; ++i)
        if (refs[i] == d::vr_line_frequency && !valid_line_frequency(values[i]))
            return report(&in, fn,
                          Message() << "line_frequency " << values[i] << " Hz is out of range: it must be from "
                                    << d::line_frequency_min << " to " << d::line_frequency_max << " Hz");
    // Writing starts only after both passes over the values, so an error leaves the state
    // untouched. If a reference occurs twice, the last value wins.
    for (size_t i = 0; i < n_refs; ++i) {
        if (refs[i] == d::vr_line_frequency) in.state.line_frequency = values[i];
        else in.state.u = values[i];
    }
    return Status::ok;
}

// The reference is ignored because `method` is the only enumeration in the table.
int64_t read_enumeration(const Instance &in, uint32_t) { return in.state.method; }

Status check_enumeration(Instance &in, const char *fn, uint32_t, int64_t value)
{
    if (fixed_now(in) && value != in.state.method) return fixed_parameter(in, fn, "method");
    if (valid_method(value)) return Status::ok;
    Message m;
    m << "method ";
    if (value < 0) m << "-";
    // The sign is removed in unsigned arithmetic, as negating the smallest int64_t would overflow.
    // For -3 the cast gives 2^64 - 3, and 0 minus that wraps to 3.
    m << static_cast<unsigned long long>(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    m << " is not a Method: sampled = " << static_cast<unsigned long long>(d::method_sampled)
      << ", precise = " << static_cast<unsigned long long>(d::method_precise);
    return report(&in, fn, m);
}

void write_enumeration(Instance &in, uint32_t, int64_t value) { in.state.method = value; }

Status no_variables_of_type(Instance &in, const char *fn, const char *type, const uint32_t *refs, size_t n_refs)
{
    if (n_refs == 0) return Status::ok;
    if (!refs) return report(&in, fn, Message() << "valueReferences is a null pointer");
    // The first reference is enough, since any non-empty list ends in an error here; looking it up
    // only makes the message more exact.
    const Variable *v = find(in, refs[0]);
    if (!v) return report(&in, fn, Message() << "unknown value reference " << refs[0]);
    return report(&in, fn,
                  Message() << "value reference " << refs[0] << " (" << v->name << ") is "
                            << (v->kind == Kind::float64 ? "a " : "an ") << kind_name(v->kind)
                            << " variable, not " << type);
}

// ---- FMU states

Status get_state(Instance &in, const char *fn, void **state)
{
    if (!state) return report(&in, fn, Message() << "FMUState is a null pointer");
    // *state is read as well as written: null asks for a new box, while an existing one is checked
    // and overwritten in place.
    StateBox *box = static_cast<StateBox *>(*state);
    if (box) {
        if (!our_state(in, fn, box)) return Status::error;
    } else {
        box = static_cast<StateBox *>(allocate(sizeof(StateBox)));
        if (!box) return report(&in, fn, Message() << "out of memory");
        box->magic = state_magic;
    }
    box->state = in.state;
    *state = box;
    return Status::ok;
}

Status set_state(Instance &in, const char *fn, const void *state)
{
    const StateBox *box = our_state(in, fn, state);
    if (!box) return Status::error;
    // Mode and time return with the rest, so a terminated instance can be back in step mode. The
    // box is only read and can be restored again.
    in.state = box->state;
    return Status::ok;
}

Status free_state(Instance &in, const char *fn, void **state)
{
    if (!state) return report(&in, fn, Message() << "FMUState is a null pointer");
    if (!*state) return Status::ok;
    // Some importers pass the state itself instead of its address. Then
    // *state is the start of our magic number, which no allocation of ours
    // can be (it is not a multiple of 8, and on 64-bit not even a canonical
    // address): free that state, say so, and carry on.
    if (reinterpret_cast<uintptr_t>(*state) == static_cast<uintptr_t>(state_magic)) {
        auto *box = reinterpret_cast<StateBox *>(state);
        // Cleared before the release, so the memory no longer carries the mark of a valid state
        // when it goes back.
        box->magic = 0;
        release(box);
        send(&in, Severity::warning, fn,
             Message() << "FMUState is the state itself, not the address of a pointer to it: freed the state; "
                          "the importer's pointer to it is left dangling");
        return Status::ok;
    }
    if (!our_state(in, fn, *state)) return Status::error;
    static_cast<StateBox *>(*state)->magic = 0;
    release(*state);
    *state = nullptr;
    return Status::ok;
}

// The size is the same for every state, yet the pointer is still checked, so a bad one is refused
// here already.
Status serialized_size(Instance &in, const char *fn, const void *state, size_t *size)
{
    if (!our_state(in, fn, state)) return Status::error;
    if (!size) return report(&in, fn, Message() << "size is a null pointer");
    *size = serial_size;
    return Status::ok;
}

Status serialize(Instance &in, const char *fn, const void *state, unsigned char *bytes, size_t size)
{
    const StateBox *box = our_state(in, fn, state);
    if (!box) return Status::error;
    if (!bytes) return report(&in, fn, Message() << "serializedState is a null pointer");
    // A larger buffer is accepted, but only the first serial_size bytes are written. deserialize()
    // wants exactly that size, so pass it on, not the buffer's.
    if (size < serial_size)
        return report(&in, fn,
                      Message() << "a buffer of " << static_cast<unsigned long long>(size)
                                << " bytes is too small: the state takes "
                                << static_cast<unsigned long long>(serial_size));
    copy_bytes(bytes, serial_magic, 8);
    put_le(bytes + 8, serial_version, 4);
    put_le(bytes + 12, sizeof(ModelState), 4);
    copy_bytes(bytes + serial_header, &box->state, sizeof(ModelState));
    // Must come last, as the hash covers everything before it: bytes 0 to 199, stored in 200 to
    // 207.
    put_le(bytes + serial_size - 8, fnv1a(bytes, serial_size - 8), 8);
    return Status::ok;
}

// The checks build on each other: magic, header, version, size, hash, then values. Each makes sure
// that what the next one reads is there and means what it expects.
Status deserialize(Instance &in, const char *fn, const unsigned char *bytes, size_t size, void **state)
{
    if (!bytes) return report(&in, fn, Message() << "serializedState is a null pointer");
    if (!state) return report(&in, fn, Message() << "FMUState is a null pointer");
    // The size is tested before each byte, so a buffer of 5 bytes is refused without reading past
    // its end.
    for (size_t i = 0; i < 8; ++i)
        if (i >= size || bytes[i] != serial_magic[i])
            return report(&in, fn, Message() << "not a serialized cycle_rms FMU state");
    if (size < serial_header)
        return report(&in, fn, Message() << "the serialized state is cut short (" << static_cast<unsigned long long>(size)
                                         << " bytes)");
    const uint64_t version = get_le(bytes + 8, 4);
    if (version != serial_version)
        return report(&in, fn,
                      Message() << "the serialized state has format version " << static_cast<unsigned long long>(version)
                                << "; this FMU reads version " << serial_version);
    // Has to precede the hash, which is read from the last 8 of exactly serial_size bytes.
    if (size != serial_size || get_le(bytes + 12, 4) != sizeof(ModelState))
        return report(&in, fn,
                      Message() << "the serialized state has " << static_cast<unsigned long long>(size)
                                << " bytes; a version " << serial_version << " state has "
                                << static_cast<unsigned long long>(serial_size));
    if (get_le(bytes + serial_size - 8, 8) != fnv1a(bytes, serial_size - 8))
        return report(&in, fn, Message() << "the serialized state is corrupt (its check does not match)");
    ModelState s;
    // Copied into a local first, because `bytes` need not be aligned for a ModelState, and so that
    // *state stays as it was if a check fails.
    copy_bytes(&s, bytes + serial_header, sizeof s);
    // A matching hash says only that the bytes agree with one another, so the fields that select a
    // branch or a window length are held to the setters' rules. The mode test relies on
    // instantiated and terminated being the lowest and highest Mode.
    if (s.mode < static_cast<uint32_t>(Mode::instantiated) ||
        s.mode > static_cast<uint32_t>(Mode::terminated) || !valid_method(s.method) ||
        !valid_line_frequency(s.line_frequency))
        return report(&in, fn, Message() << "the serialized state holds values this FMU cannot have");
    // Unlike in get_state(), the old value of *state is not read, so the caller need not set it
    // beforehand.
    auto *box = static_cast<StateBox *>(allocate(sizeof(StateBox)));
    if (!box) return report(&in, fn, Message() << "out of memory");
    box->magic = state_magic;
    box->state = s;
    *state = box;
    return Status::ok;
}

} // namespace cycle_rms::fmu
