// The pieces of a model state's windows that its serialized form holds
// (fmu_state.cpp): what each block's windows need, with the refresh in use.
#include "state_layout.h"

namespace cycle_rms::fmu {

int window_pieces(const ModelState &s, Piece *pieces)
{
    int n = 0;
    const auto *base = reinterpret_cast<const unsigned char *>(&s);
    const auto at = [&](const void *p) { return static_cast<size_t>(static_cast<const unsigned char *>(p) - base); };
    for (int c = 0; c < channels; ++c) {
        if (s.block == static_cast<uint32_t>(Block::sampled))
            pieces[n++] = {at(&s.windows[c].sampled), sizeof s.windows[c].sampled};
        with_precise_window(s, c, [&](const auto &w) {
            if constexpr (requires { w.sub.integral[0]; w.refresh.m; }) {
                // The runs, the first m slots of each ring, the refresh and what shows first.
                const size_t ring = static_cast<size_t>(s.refresh) * sizeof w.sub.integral[0];
                pieces[n++] = {at(&w), at(&w.sub) - at(&w)};
                pieces[n++] = {at(&w.sub.integral[0]), ring};
                pieces[n++] = {at(&w.sub.start[0]), ring};
                pieces[n++] = {at(&w.sub.overwritten[0]), ring};
                pieces[n++] = {at(&w.sub.overwritten_start[0]), ring};
                pieces[n++] = {at(&w.refresh), at(&w) + sizeof w - at(&w.refresh)};
            } else {
                pieces[n++] = {at(&w), sizeof w};
            }
        });
    }
    return n;
}

} // namespace cycle_rms::fmu
