// The parts of a model state's windows that its serialized form holds
// (fmu_state.cpp), block by block (state_layout.cpp).
#pragma once

#include "model.h"

namespace cycle_rms::fmu {

// A part of a model state, as its serialized form holds it: `length` bytes
// at `offset` of the ModelState.
struct Piece {
    size_t offset, length;
};
constexpr int pieces_per_channel = 7;
// At most: a window per channel, or for power the pairs' one window and
// what the block showed last.
constexpr int max_pieces = description::power ? pieces_per_channel + 1 : pieces_per_channel * description::channels;
// The parts of the windows of `s` its block needs, with the refresh in use
// (its block and refresh valid), in order, up to pieces_per_channel a
// window, into `pieces` (max_pieces); returns how many.
int window_pieces(const ModelState &s, Piece *pieces);

} // namespace cycle_rms::fmu
