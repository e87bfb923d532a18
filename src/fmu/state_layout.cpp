// The pieces of a model state's windows that its serialized form holds
// (fmu_state.cpp): what each block's windows need, with the refresh in use.
#include "state_layout.h"

namespace cycle_rms::fmu {

namespace {

// (A template, so that only the model's own kind of windows is compiled.)
template <class S>
int pieces_of(const S &s, Piece *pieces)
{
    int n = 0;
    const auto *base = reinterpret_cast<const unsigned char *>(&s);
    const auto at = [&](const void *p) { return static_cast<size_t>(static_cast<const unsigned char *>(p) - base); };
    const auto window = [&](const auto &w) {
        // Its two states apart: not the bytes that may lie between them,
        // which hold nothing (step.h).
        pieces[n++] = {at(&w.now), sizeof w.now};
        if constexpr (requires { w.sub.integral[0]; w.refresh.m; }) {
            // The runs, the first m slots of each ring, the refresh and what shows first.
            const size_t ring = static_cast<size_t>(s.refresh) * sizeof w.sub.integral[0];
            pieces[n++] = {at(&w.before), at(&w.sub) - at(&w.before)};
            pieces[n++] = {at(&w.sub.integral[0]), ring};
            pieces[n++] = {at(&w.sub.start[0]), ring};
            pieces[n++] = {at(&w.sub.overwritten[0]), ring};
            pieces[n++] = {at(&w.sub.overwritten_start[0]), ring};
            pieces[n++] = {at(&w.refresh), at(&w) + sizeof w - at(&w.refresh)};
        } else {
            pieces[n++] = {at(&w.before), at(&w) + sizeof w - at(&w.before)};
        }
    };
    if constexpr (description::power) {
        // The pairs' one window, then what the block showed last.
        with_pairs(s, [&](const auto &pairs, auto *) {
            window(pairs.window);
            pieces[n++] = {at(&pairs.shown), sizeof pairs.shown};
        });
    } else {
        for (int c = 0; c < channels; ++c) {
            if (s.block == static_cast<uint32_t>(Block::sampled))
                pieces[n++] = {at(&s.windows[c].sampled), sizeof s.windows[c].sampled};
            with_precise_window(s, c, window);
        }
    }
    return n;
}

} // namespace

int window_pieces(const ModelState &s, Piece *pieces) { return pieces_of(s, pieces); }

} // namespace cycle_rms::fmu
