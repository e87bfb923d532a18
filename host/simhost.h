// simhost: replays a trace through a block library's simuser export, one
// call per row, and writes what the block outputs as CSV.
//
// One run follows the data: the command line (command_line.h), the trace
// (trace_reader.h; a raw file: raw_reader.h) or a built-in signal (signals.h), the block
// (native_library.h), the replay of the calls (replay.h), the rows
// (row_writer.h) and the file they go to (output_file.h). simhost_main.cpp
// only forwards to simhost_run.
#pragma once

#include "row_writer.h"
#include "trace_reader.h"

#include <cstdio>

// The command line tool: arguments as main receives them, `in` for "--in -",
// `out` for the rows (unless --out names another file than the one `out`
// or `err` has open), `err` for the one-line message of a failed run and
// for progress. Returns the process exit code: 0 done, 1 the
// trace, the library or a file could not be used, 2 bad arguments.
int simhost_run(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err);
