// FMU states: copies of the model state in boxes the importer holds, and their
// serialized form (a format version, the state and a check), refused when forged or stale.
#include "memory.h"
#include "message.h"
#include "model.h"
#include "state_layout.h"
#include "variables.h"

namespace cycle_rms::fmu {

namespace {

constexpr uint64_t state_magic = 0x6574617473756d66u; // in memory: "fmustate"

struct StateBox {
    uint64_t magic;
    ModelState state;
};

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
// that as a 64-bit little-endian number. The state's bytes: all of it up to
// the windows, then the parts of each channel's window that its block needs
// (of a refreshed block's rings only the slots the refresh uses).
constexpr unsigned char serial_magic[8] = {'c', 'y', 'c', 'l', 'e', 'r', 'm', 's'};
// Version 1: the one-channel state of a fixed-window FMU; version 2 adds the
// parameters of every block, the channels and their windows; version 3 the
// tracked windows' sync filter (its state in the windows, track_filter);
// version 4 the filter's checks of the start's level (and its mean among
// what a grid point writes) and its band-pass stage.
constexpr uint32_t serial_version = 4;
constexpr size_t serial_header = 16;
constexpr size_t serial_prefix = offsetof(ModelState, windows);
// A change of ModelState (or of the windows in it) needs a new serial_version.
// (The power FMUs' states, new in version 3, hold their pairs' one window.)
static_assert(sizeof(ModelState) == (description::power ? (channels == 1 ? 83400 : 182584) : (channels == 1 ? 33864 : 101352)),
              "the FMU state changed: raise serial_version and update this size");

bool same_bits(double a, double b)
{
    unsigned char x[sizeof a], y[sizeof b];
    copy_bytes(x, &a, sizeof a);
    copy_bytes(y, &b, sizeof b);
    for (size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// The size of the state's bytes in the serialized form, and its pieces.
struct Layout {
    Piece pieces[max_pieces];
    int n;
    size_t body; // bytes of the state
};
Layout layout_of(const ModelState &s)
{
    Layout l;
    l.n = window_pieces(s, l.pieces);
    l.body = serial_prefix;
    for (int i = 0; i < l.n; ++i) l.body += l.pieces[i].length;
    return l;
}

uint64_t fnv1a(const unsigned char *bytes, size_t n)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

void put_le(unsigned char *to, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t get_le(const unsigned char *from, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(from[i]) << (8 * i);
    return value;
}

// Whether an instance can be in state `s` as far as the part before the
// windows goes: its mode, its parameters, the starts of its outputs, and
// once initialized the block they make with what it derives from them.
bool possible_before_windows(const ModelState &s)
{
    if (s.mode < static_cast<uint32_t>(Mode::instantiated) || s.mode > static_cast<uint32_t>(Mode::terminated) ||
        !valid_method(s.method) || !valid_line_frequency(s.line_frequency) || !valid_window(s.window) ||
        !valid_refresh(s.refresh) || !valid_f_range_limit(s.f_min) || !valid_f_range_limit(s.f_max) ||
        !valid_first_output(s.first_output) || (s.track_filter != 0 && s.track_filter != 1))
        return false;
    for (int c = 0; c < channels; ++c)
        if (!valid_output_start(s.rms_start[c])) return false;
    // No block before initialization ends (nor after a Terminate in
    // initialization mode); once it has, the one the parameters make.
    const bool none = s.block == static_cast<uint32_t>(Block::none);
    if (s.mode < static_cast<uint32_t>(Mode::step)) return none;
    if (none) return s.mode == static_cast<uint32_t>(Mode::terminated);
    Message why;
    Made made;
    if (!make_block(s, why, made)) return false;
    // (shows_from depends on where the run started, not on the parameters.)
    return static_cast<uint32_t>(made.block) == s.block && same_bits(made.period, s.period) &&
           same_bits(made.longest, s.longest) && same_bits(made.shortest, s.shortest);
}

// The state as a block that copies its retry's block every call would hold
// it, which is what serialized states of this version hold: an alternating
// window's two versions of its usual block put back in place (step.h).
void settle_windows(ModelState &s)
{
    if constexpr (description::power) with_pairs(s, [](auto &pairs, auto *) { precise_detail::settle(pairs.window); });
}

} // namespace

Status get_state(Instance &in, const char *fn, void **state)
{
    if (!state) return report(&in, fn, Message() << "FMUState is a null pointer");
    StateBox *box = static_cast<StateBox *>(*state);
    if (box) {
        if (!our_state(in, fn, box)) return Status::error;
    } else {
        box = static_cast<StateBox *>(allocate(sizeof(StateBox)));
        if (!box) return report(&in, fn, Message() << "out of memory");
        box->magic = state_magic;
    }
    box->state = in.state;
    settle_windows(box->state);
    *state = box;
    return Status::ok;
}

Status set_state(Instance &in, const char *fn, const void *state)
{
    const StateBox *box = our_state(in, fn, state);
    if (!box) return Status::error;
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

Status serialized_size(Instance &in, const char *fn, const void *state, size_t *size)
{
    const StateBox *box = our_state(in, fn, state);
    if (!box) return Status::error;
    if (!size) return report(&in, fn, Message() << "size is a null pointer");
    *size = serial_header + layout_of(box->state).body + 8;
    return Status::ok;
}

Status serialize(Instance &in, const char *fn, const void *state, unsigned char *bytes, size_t size)
{
    const StateBox *box = our_state(in, fn, state);
    if (!box) return Status::error;
    if (!bytes) return report(&in, fn, Message() << "serializedState is a null pointer");
    const Layout l = layout_of(box->state);
    const size_t total = serial_header + l.body + 8;
    if (size < total)
        return report(&in, fn,
                      Message() << "a buffer of " << static_cast<unsigned long long>(size)
                                << " bytes is too small: the state takes " << static_cast<unsigned long long>(total));
    copy_bytes(bytes, serial_magic, 8);
    put_le(bytes + 8, serial_version, 4);
    put_le(bytes + 12, l.body, 4);
    const auto *from = reinterpret_cast<const unsigned char *>(&box->state);
    unsigned char *to = bytes + serial_header;
    copy_bytes(to, from, serial_prefix);
    to += serial_prefix;
    for (int i = 0; i < l.n; ++i) {
        copy_bytes(to, from + l.pieces[i].offset, l.pieces[i].length);
        to += l.pieces[i].length;
    }
    put_le(bytes + total - 8, fnv1a(bytes, total - 8), 8);
    return Status::ok;
}

Status deserialize(Instance &in, const char *fn, const unsigned char *bytes, size_t size, void **state)
{
    if (!bytes) return report(&in, fn, Message() << "serializedState is a null pointer");
    if (!state) return report(&in, fn, Message() << "FMUState is a null pointer");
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
    // The size the header gives, then the check over it all, before any of
    // it is read.
    const size_t body = get_le(bytes + 12, 4), total = serial_header + body + 8;
    if (size < serial_header + serial_prefix + 8 || size != total)
        return report(&in, fn,
                      Message() << "the serialized state has " << static_cast<unsigned long long>(size)
                                << " bytes; a version " << serial_version << " state has "
                                << static_cast<unsigned long long>(total < serial_header + serial_prefix + 8
                                                                       ? serial_header + serial_prefix + 8
                                                                       : total)
                                << (total < serial_header + serial_prefix + 8 ? " or more" : ""));
    if (get_le(bytes + total - 8, 8) != fnv1a(bytes, total - 8))
        return report(&in, fn, Message() << "the serialized state is corrupt (its check does not match)");
    // Read into the box (the state is too large for the stack), checked
    // there: first what comes before the windows, which says what they hold.
    auto *box = static_cast<StateBox *>(allocate(sizeof(StateBox)));
    if (!box) return report(&in, fn, Message() << "out of memory");
    zero_bytes(box, sizeof *box);
    auto *to = reinterpret_cast<unsigned char *>(&box->state);
    copy_bytes(to, bytes + serial_header, serial_prefix);
    bool ok = possible_before_windows(box->state);
    if (ok) {
        const Layout l = layout_of(box->state);
        ok = l.body == body;
        const unsigned char *from = bytes + serial_header + serial_prefix;
        for (int i = 0; ok && i < l.n; ++i) {
            copy_bytes(to + l.pieces[i].offset, from, l.pieces[i].length);
            from += l.pieces[i].length;
        }
        ok = ok && windows_possible(box->state);
    }
    const Status status =
        ok ? Status::ok : report(&in, fn, Message() << "the serialized state holds values this FMU cannot have");
    if (status != Status::ok) {
        release(box);
        return status;
    }
    box->magic = state_magic;
    *state = box;
    return Status::ok;
}

} // namespace cycle_rms::fmu
