/* How many doubles a block's simuser reads from inputs and writes to
 * outputs, and how the library tells a host so without being run: in the
 * .so an ELF note in a loaded segment (kept by strip, found through the
 * program headers), in the DLL the value "BlockArrays" of its version
 * resource (cmake/block_library.rc.in includes this file). Both hold the
 * same text, "inputs N, outputs M" (a power block: "inputs N, outputs M,
 * pairs K"); simhost reads it (host/library_header.cpp)
 * and gives the block arrays of exactly that size.
 *
 * The counts come from the build (cycle_rms_declare_arrays() in
 * cmake/block_library.cmake) as CYCLE_RMS_DECLARED_INPUTS and
 * CYCLE_RMS_DECLARED_OUTPUTS: plain decimal numbers, since the resource
 * compiler spells them as text (checked below). A block checks them against
 * what it reads and writes. A library built without them (the FMU's)
 * declares nothing. */
#ifndef CYCLE_RMS_BLOCK_ARRAYS_H
#define CYCLE_RMS_BLOCK_ARRAYS_H

#if defined(CYCLE_RMS_DECLARED_INPUTS) && defined(CYCLE_RMS_DECLARED_OUTPUTS)

#define CYCLE_RMS_TEXT_OF_(x) #x
#define CYCLE_RMS_TEXT_OF(x) CYCLE_RMS_TEXT_OF_(x)
// A power block also declares its pairs, so that a host can check that
// its inputs are u and i of each (and the frequency).
#if defined(CYCLE_RMS_DECLARED_PAIRS)
#define CYCLE_RMS_ARRAYS_TEXT                                                                                  \
    "inputs " CYCLE_RMS_TEXT_OF(CYCLE_RMS_DECLARED_INPUTS) ", outputs " CYCLE_RMS_TEXT_OF(                      \
        CYCLE_RMS_DECLARED_OUTPUTS) ", pairs " CYCLE_RMS_TEXT_OF(CYCLE_RMS_DECLARED_PAIRS)
#else
#define CYCLE_RMS_ARRAYS_TEXT \
    "inputs " CYCLE_RMS_TEXT_OF(CYCLE_RMS_DECLARED_INPUTS) ", outputs " CYCLE_RMS_TEXT_OF(CYCLE_RMS_DECLARED_OUTPUTS)
#endif

#if defined(__cplusplus) && !defined(RC_INVOKED)
#include <cstdint>

namespace cycle_rms_block_arrays {

// The value of a decimal numeral, or -1 when `text` is anything else.
constexpr long decimal(const char *text)
{
    long value = 0;
    if (!*text) return -1;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

static_assert(decimal(CYCLE_RMS_TEXT_OF(CYCLE_RMS_DECLARED_INPUTS)) == CYCLE_RMS_DECLARED_INPUTS &&
                  decimal(CYCLE_RMS_TEXT_OF(CYCLE_RMS_DECLARED_OUTPUTS)) == CYCLE_RMS_DECLARED_OUTPUTS,
              "CYCLE_RMS_DECLARED_INPUTS and CYCLE_RMS_DECLARED_OUTPUTS must be decimal numbers");

#if defined(__ELF__)
// An ELF note: owner "cycle_rms", type 1, the text as its descriptor. The
// section's name makes the assembler mark it SHT_NOTE, and being allocated
// it lands in a PT_NOTE segment inside a PT_LOAD. Internal to the one
// source file of a block that includes this header.
struct Note {
    std::uint32_t name_size, desc_size, type;
    char name[12];
    char desc[(sizeof(CYCLE_RMS_ARRAYS_TEXT) + 3) / 4 * 4];
};
[[gnu::used, gnu::section(".note.cycle_rms.arrays")]] alignas(4) const Note note = {
    sizeof("cycle_rms"), sizeof(CYCLE_RMS_ARRAYS_TEXT), 1, "cycle_rms", CYCLE_RMS_ARRAYS_TEXT};
#endif

} // namespace cycle_rms_block_arrays
#endif

#endif /* CYCLE_RMS_DECLARED_INPUTS and CYCLE_RMS_DECLARED_OUTPUTS */

#endif /* CYCLE_RMS_BLOCK_ARRAYS_H */
