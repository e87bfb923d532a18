// Reading a circuit simulator's raw file (ngspice's `write`, `-r`; the
// format of SPICE3): the time axis and the chosen vectors of one real
// transient plot become a Trace, the same as a CSV trace's, or a one-line
// message naming what is wrong and where.
//
// The file is one plot after another, each a header of "Key: value" lines
// (Title, Date, Plotname, Flags, No. Variables, No. Points, Variables,
// then Values: or Binary:) and its points: in a Values: plot, text, each
// point its index and then one number per vector (re,im for a complex
// plot); in a Binary: plot, one 8-byte double per vector and point
// (two for a complex plot), in the byte order of the machine that wrote
// it, which for every writer simhost runs beside is little-endian.
#pragma once

#include "trace_reader.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace simhost {

// True when `start`, the first bytes of a file, begin as a raw file does
// (with "Title:"), which no CSV header with a time column does.
bool looks_like_raw(std::string_view start);

// Reads the raw file `f`, of which `start` has already been read. The plot
// is the one `selection.plot` names, else the first transient one (whose
// first vector is of type time); it must be real. Its first vector is the
// time; the inputs are the vectors `selection.columns` names (any case, as
// SPICE names have none), else every other vector in the file's order.
// Throws Failure.
Trace read_raw(std::FILE *f, std::string_view start, const std::string &source, const TraceSelection &selection);

} // namespace simhost
