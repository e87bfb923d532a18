// The modes of an instance and the calls each allows: require_mode() lets a
// call through, or logs the mode the instance is in and returns Status::error.
#pragma once

#include "message.h"
#include "model.h"

namespace cycle_rms::fmu {

constexpr unsigned bit(Mode mode) { return 1u << static_cast<unsigned>(mode); }

inline const char *mode_name(uint32_t mode)
{
    switch (static_cast<Mode>(mode)) {
    case Mode::instantiated: return "instantiated (not yet in initialization mode)";
    case Mode::initialization: return "in initialization mode";
    case Mode::step: return "in step mode";
    case Mode::terminated: return "terminated";
    }
    return "in an unknown mode";
}

[[gnu::cold, gnu::noinline]] inline Status wrong_mode(const Instance &in, const char *fn)
{
    return report(&in, fn, Message() << "not allowed while the instance is " << mode_name(in.state.mode));
}

inline Status require_mode(const Instance &in, const char *fn, unsigned allowed)
{
    if (allowed & (1u << in.state.mode)) return Status::ok;
    return wrong_mode(in, fn);
}

} // namespace cycle_rms::fmu
