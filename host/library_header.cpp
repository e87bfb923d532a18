// What a file given as a block library is. See library_header.h.
#include "library_header.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

namespace {

// Goes from the last byte to the first, so the bytes 4C 01 become 0x01, then 0x01 << 8 | 0x4C =
// 0x14C. The cast to unsigned char stops bytes from 0x80 up being sign-extended over the higher
// bits. Nothing is bounds-checked here: the caller must know that `size` bytes, at most 4, exist
// from `at`.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The low half comes first in the file and the high half 4 bytes later; the caller must have
// checked all 8 bytes.
std::uint64_t little_endian_64(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint64_t>(little_endian(bytes, at + 4, 4)) << 32 | little_endian(bytes, at, 4);
}

// True when `size` bytes from `at` lie within `bytes`.
bool within(std::string_view bytes, std::uint64_t at, std::uint64_t size)
{
    return at <= bytes.size() && size <= bytes.size() - at;
}

// The simhost of the project that loads a library of this kind.
std::string simhost_for(bool windows, int bits, bool arm = false)
{
    // `arm` matters only for Linux; the Windows builds are told apart by bits alone.
    if (!windows) return arm ? "linux-aarch64/simhost" : "linux-x86_64/simhost";
    return bits == 32 ? "win32/simhost.exe" : "win64/simhost.exe";
}

// A clause for the middle of a message, such as "this is the 64-bit ARM Linux simhost".
std::string this_simhost(LibraryTarget self)
{
    return std::string("this is the ") + (self.bits == 32 ? "32" : "64") + "-bit " + (self.arm ? "ARM " : "") +
           (self.windows ? "Windows" : "Linux") + " simhost";
}

// Returns the reason the file cannot be loaded by `self`, or nothing when it can be tried. The
// checks go from the file's form to its processor and then to the match with this simhost, so the
// message names the most basic obstacle.
std::optional<std::string> foreign_pe(std::string_view h, LibraryTarget self)
{
    // 0x40 bytes hold the whole MS-DOS header, including the offset at 0x3C, and also keep
    // h.size() - 24 below from wrapping around.
    if (h.size() < 0x40) return "not a library (an MZ file too short for a Windows DLL)";
    const std::uint32_t pe = little_endian(h, 0x3C, 4);
    // The signature and the COFF header take 4 + 20 = 24 bytes, so passing this test makes the
    // reads up to pe + 23 valid. With 64 bytes of header, an offset of up to 40 is accepted.
    if (pe > h.size() - 24 || h.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return "not a library (an MS-DOS program, not a Windows DLL)";
    const std::uint32_t machine = little_endian(h, pe + 4, 2);
    const std::uint32_t characteristics = little_endian(h, pe + 22, 2);
    const int bits = machine == 0x14C ? 32 : machine == 0x8664 ? 64 : 0;
    // 0x2000 is the DLL flag. It is tested before the processor, so a program for another
    // processor is reported as a program.
    if (!(characteristics & 0x2000)) return std::string("a Windows program, not a DLL");
    if (bits == 0) {
        // The machine field has 16 bits, so the longest text is "0xffff" and its terminator, 7
        // characters.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(machine));
        return std::string("a Windows DLL for another processor (machine ") + hex + "), not x86";
    }
    if (!self.windows)
        return "a " + std::to_string(bits) + "-bit Windows DLL, and " + this_simhost(self) + ": use " +
               simhost_for(true, bits) + " (under Wine)";
    if (bits != self.bits)
        return "a " + std::to_string(bits) + "-bit DLL, and " + this_simhost(self) + ": use " +
               simhost_for(true, bits);
    return std::nullopt;
}

// The counterpart of foreign_pe for ELF files, with the same meaning of the result. For a Windows
// simhost the answer is the same however damaged the file is, so that case returns before the
// length is judged.
std::optional<std::string> foreign_elf(std::string_view h, LibraryTarget self)
{
    // 20 bytes reach the end of the machine field at offset 18. A shorter file leaves bits, type
    // and machine at 0 so that nothing is read past its end.
    const bool long_enough = h.size() >= 20;
    const int bits = !long_enough ? 0 : h[4] == 1 ? 32 : h[4] == 2 ? 64 : 0;
    // A big-endian file keeps type and machine at 0 and so ends up as a library for another
    // processor.
    const bool little = long_enough && h[5] == 1;
    const std::uint32_t type = little ? little_endian(h, 16, 2) : 0;
    const std::uint32_t machine = little ? little_endian(h, 18, 2) : 0;
    const bool arm = bits == 64 && machine == 183; // EM_AARCH64
    if (self.windows)
        return "a Linux library (ELF), and " + this_simhost(self) + ", which loads DLLs: use " +
               simhost_for(false, 64, arm) + " on Linux";
    if (!long_enough) return "not a library (an ELF file too short for a shared library)";
    // Types 1 and 2 are relocatable objects and fixed-address executables. A position-independent
    // executable has the same type as a shared library, so it is not told apart here.
    if (type == 1) return std::string("an object file, not a shared library");
    if (type == 2) return std::string("a program, not a shared library");
    // Class and machine must agree: a 32-bit file with machine 62 is neither kind and is refused
    // below.
    const bool x86 = (bits == 32 && machine == 3) || (bits == 64 && machine == 62);
    if (!x86 && !arm) return std::string("a library for another processor, not x86 or 64-bit ARM");
    // A 32-bit x86 library gets no "use" advice, because simhost_for has no 32-bit Linux build to
    // name.
    if (arm != self.arm)
        return std::string(arm ? "a 64-bit ARM" : bits == 64 ? "an x86-64" : "a 32-bit x86") + " Linux library, and " + this_simhost(self) +
               (bits == 64 ? ": use " + simhost_for(false, 64, arm) : std::string());
    if (bits != self.bits)
        return "a " + std::to_string(bits) + "-bit Linux library, and " + this_simhost(self);
    return std::nullopt;
}

} // namespace

// Picks the check by the file's first bytes, not by its name. A result is the reason for refusal,
// worded to follow the file's name; no result means the header fits `self`, not that loading will
// succeed.
std::optional<std::string> foreign_library(std::string_view header, LibraryTarget self)
{
    if (header.empty()) return std::string("not a library (an empty file)");
    if (header.substr(0, 2) == "MZ") return foreign_pe(header, self);
    // The literal is in two pieces because E is a hexadecimal digit and would otherwise be read as
    // part of the \x escape.
    if (header.substr(0, 4) == "\x7f" "ELF") return foreign_elf(header, self);
    return std::string(self.windows ? "not a library (not a Windows DLL)" : "not a library (not an ELF shared object)");
}

namespace {

// The length is given so that the terminating NUL is part of the view: 9 letters and the NUL make
// 10. ELF notes count the terminator in the name size, so the comparison needs it.
constexpr std::string_view note_owner("cycle_rms\0", 10);
constexpr std::uint32_t note_type_arrays = 1;
constexpr std::string_view resource_key = "BlockArrays";

// Finds the program headers, then walks the notes of each PT_NOTE segment until one has the wanted
// owner and type. Sections are not consulted, so a stripped library still works. Damaged or
// unrelated files give nothing rather than an error.
std::optional<std::string> elf_declared_arrays(std::string_view f)
{
    // 0x34 and, below, 0x40 are the sizes of the 32-bit and 64-bit ELF headers; the fixed-offset
    // reads that follow rely on them.
    if (f.size() < 0x34 || f[5] != 1) return std::nullopt; // little-endian only: x86
    const bool is64 = f[4] == 2;
    if (is64 && f.size() < 0x40) return std::nullopt;
    const std::uint64_t phoff = is64 ? little_endian_64(f, 0x20) : little_endian(f, 0x1C, 4);
    const std::uint32_t phentsize = little_endian(f, is64 ? 0x36 : 0x2A, 2);
    const std::uint32_t phnum = little_endian(f, is64 ? 0x38 : 0x2C, 2);
    // Entries may be larger than the 56 or 32 bytes read here, since the loop steps by the file's
    // own entry size, but not smaller.
    if (phentsize < (is64 ? 56u : 32u)) return std::nullopt;
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::uint64_t ph = phoff + std::uint64_t{i} * phentsize;
        // A header outside the file ends the search, while a note segment outside the file is only
        // skipped, as a later one may be intact.
        if (!within(f, ph, phentsize)) return std::nullopt;
        if (little_endian(f, ph, 4) != 4) continue; // PT_NOTE
        const std::uint64_t offset = is64 ? little_endian_64(f, ph + 8) : little_endian(f, ph + 4, 4);
        const std::uint64_t size = is64 ? little_endian_64(f, ph + 0x20) : little_endian(f, ph + 0x10, 4);
        const std::uint64_t align = (is64 ? little_endian_64(f, ph + 0x30) : little_endian(f, ph + 0x1C, 4)) == 8 ? 8 : 4;
        if (!within(f, offset, size)) continue;
        const std::string_view notes = f.substr(offset, size);
        auto padded = [align](std::uint64_t n) { return (n + align - 1) / align * align; };
        // A note starts with three 4-byte words: name size, description size and type. With 4-byte
        // alignment a 10-byte name occupies 12 bytes, so the description starts 24 bytes after the
        // note does.
        for (std::uint64_t at = 0; within(notes, at, 12);) {
            const std::uint64_t name_size = little_endian(notes, at, 4), desc_size = little_endian(notes, at + 4, 4);
            const std::uint32_t type = little_endian(notes, at + 8, 4);
            const std::uint64_t name = at + 12, desc = name + padded(name_size);
            // The sizes come from the file, and are held in 64 bits so that adding them cannot
            // wrap. The description is checked without its padding, so a last note that omits it
            // is still read.
            if (!within(notes, name, padded(name_size)) || !within(notes, desc, desc_size)) break;
            if (notes.substr(name, name_size) == note_owner && type == note_type_arrays) {
                std::string text(notes.substr(desc, desc_size));
                // Cuts the text at its first NUL; without one, find gives npos and min keeps the
                // full size.
                text.resize(std::min(text.size(), text.find('\0')));
                return text;
            }
            at = desc + padded(desc_size);
        }
    }
    return std::nullopt;
}

// One block of a VS_VERSIONINFO tree: its key, its value's bytes and the
// bytes of its children.
struct VersionBlock {
    std::string key; // ASCII; anything else as '?'
    // Both are views into the file's bytes, valid only as long as those are.
    std::string_view value, children;
    bool text = false;
};

// The blocks one after the other in `level`.
std::vector<VersionBlock> version_blocks(std::string_view level)
{
    std::vector<VersionBlock> blocks;
    for (std::size_t at = 0; within(level, at, 6);) {
        const std::size_t length = little_endian(level, at, 2), value_length = little_endian(level, at + 2, 2);
        // A length below the 6-byte header is malformed, and a length of 0 would keep the loop at
        // the same place for good.
        if (length < 6) break;
        const std::string_view block = level.substr(at, length); // cut short at the end of `level`
        VersionBlock b;
        b.text = little_endian(block, 4, 2) == 1;
        std::size_t key_end = 6;
        for (; within(block, key_end, 2) && little_endian(block, key_end, 2) != 0; key_end += 2) {
            const std::uint32_t c = little_endian(block, key_end, 2);
            b.key += c < 0x80 ? static_cast<char>(c) : '?';
        }
        // Skips the key's 2-byte terminator and rounds up to a multiple of 4. For the 11
        // characters of "BlockArrays" key_end is 6 + 22 = 28, and (28 + 5) & ~3 gives 32.
        const std::size_t value = (key_end + 2 + 3) & ~std::size_t{3};
        // The length of a text value counts 16-bit characters, that of a binary one counts bytes.
        const std::size_t value_bytes = b.text ? 2 * value_length : value_length;
        // If the value runs past the block, the block is still listed by its key, but with no
        // value and no children.
        if (within(block, value, value_bytes)) {
            b.value = block.substr(value, value_bytes);
            const std::size_t children = (value + value_bytes + 3) & ~std::size_t{3};
            if (children < block.size()) b.children = block.substr(children);
        }
        blocks.push_back(b);
        at = (at + length + 3) & ~std::size_t{3};
    }
    return blocks;
}

// Follows the headers to the resource section, descends to the version resource and looks for the
// string named by resource_key. The first match wins; a step that does not fit the file yields
// nothing.
std::optional<std::string> pe_declared_arrays(std::string_view f)
{
    if (f.size() < 0x40) return std::nullopt;
    const std::uint64_t pe = little_endian(f, 0x3C, 4);
    if (!within(f, pe, 24) || f.substr(pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
    const std::uint32_t sections = little_endian(f, pe + 6, 2), optional_size = little_endian(f, pe + 20, 2);
    const std::uint64_t optional = pe + 24;
    if (!within(f, optional, optional_size) || optional_size < 2) return std::nullopt;
    const std::uint32_t magic = little_endian(f, optional, 2);
    // The number of data directories lies 92 bytes into a 32-bit optional header and 108 into a
    // 64-bit one.
    const std::uint64_t count_at = optional + (magic == 0x20B ? 108 : 92);
    if (magic != 0x10B && magic != 0x20B) return std::nullopt;
    // The directory entries are 8 bytes each and the resource one is the third, so a 32-bit header
    // must have at least 92 + 4 + 24 = 120 bytes.
    if (count_at + 4 + 3 * 8 > optional + optional_size || little_endian(f, count_at, 4) < 3) return std::nullopt;
    const std::uint32_t resources_rva = little_endian(f, count_at + 4 + 2 * 8, 4); // data directory 2
    if (!resources_rva) return std::nullopt;
    const std::uint64_t table = optional + optional_size;
    // The file bytes from relative virtual address `rva` to the end of its section.
    auto at_rva = [&](std::uint64_t rva) -> std::string_view {
        for (std::uint32_t i = 0; i < sections; ++i) {
            const std::uint64_t s = table + 40 * std::uint64_t{i};
            if (!within(f, s, 40)) break;
            const std::uint64_t va = little_endian(f, s + 12, 4), raw_size = little_endian(f, s + 16, 4),
                                raw = little_endian(f, s + 20, 4);
            // Compares with the size stored in the file, not the size in memory, so an address in
            // a section's zero-filled tail has no bytes and gives an empty view.
            if (rva >= va && rva - va < raw_size && within(f, raw, raw_size))
                return f.substr(raw + (rva - va), raw_size - (rva - va));
        }
        return {};
    };
    // Offsets within the resource tree count from here. If the address was in no section the view
    // is empty, and entry then finds nothing.
    const std::string_view resources = at_rva(resources_rva);
    // The entry for `id` in the directory at `dir` (or its first entry, for
    // id 0): its offset, with the high bit set when it is a directory.
    auto entry = [&](std::uint64_t dir, std::uint32_t id) -> std::optional<std::uint32_t> {
        if (!within(resources, dir, 16)) return std::nullopt;
        // Named entries come first and numbered ones after them; the two counts together cover the
        // table.
        const std::uint64_t n = std::uint64_t{little_endian(resources, dir + 12, 2)} + little_endian(resources, dir + 14, 2);
        for (std::uint64_t i = 0; i < n && within(resources, dir + 16 + 8 * i, 8); ++i)
            if (id == 0 || little_endian(resources, dir + 16 + 8 * i, 4) == id)
                return little_endian(resources, dir + 20 + 8 * i, 4);
        return std::nullopt;
    };
    std::optional<std::uint32_t> node = entry(0, 16); // RT_VERSION, then its first name and language
    for (int level = 0; level < 2 && node && (*node & 0x80000000u); ++level) node = entry(*node & 0x7FFFFFFFu, 0);
    // After type, name and language the node must be a data entry, not another directory. Its
    // first 8 bytes are the address and size of the data.
    if (!node || (*node & 0x80000000u) || !within(resources, *node, 8)) return std::nullopt;
    // Unlike the offsets in the tree, this is a virtual address, so it goes through at_rva again.
    // The size is cut to what the section holds.
    const std::string_view data = at_rva(little_endian(resources, *node, 4));
    const std::size_t size = little_endian(resources, *node + 4, 4);
    for (const VersionBlock &root : version_blocks(data.substr(0, std::min(size, data.size())))) {
        if (root.key != "VS_VERSION_INFO") continue;
        for (const VersionBlock &info : version_blocks(root.children)) {
            if (info.key != "StringFileInfo") continue;
            for (const VersionBlock &strings : version_blocks(info.children))
                for (const VersionBlock &value : version_blocks(strings.children)) {
                    if (value.key != resource_key) continue;
                    std::string text;
                    // Values are 16-bit characters; i + 1 keeps a stray odd byte at the end from
                    // being read as half of one.
                    for (std::size_t i = 0; i + 1 < value.value.size(); i += 2) {
                        const std::uint32_t c = little_endian(value.value, i, 2);
                        if (c == 0) break;
                        text += c < 0x80 ? static_cast<char>(c) : '?';
                    }
                    return text;
                }
        }
    }
    return std::nullopt;
}

// A whole number from 1 to max_array at the start of `text`, which it
// leaves after the number.
std::optional<std::size_t> count_at_front(std::string_view &text)
{
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 10);
    // A leading zero is refused, so "03" is not taken for 3. The error code is tested first, which
    // is what keeps front() from being called on an empty text.
    if (ec != std::errc() || text.front() == '0' || n < 1 || n > max_array) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return n;
}

} // namespace

// Needs the whole file, as notes and resources can lie anywhere in it. The text is returned as
// found; array_counts judges its form.
std::optional<std::string> declared_arrays(std::string_view file)
{
    if (file.substr(0, 4) == "\x7f" "ELF") return elf_declared_arrays(file);
    if (file.substr(0, 2) == "MZ") return pe_declared_arrays(file);
    return std::nullopt;
}

// Accepts exactly "inputs N, outputs M" with an optional ", pairs K": "inputs 3, outputs 2, pairs
// 1" gives 3, 2 and 1. Each step removes what it matched, so the order and the spacing are fixed.
std::optional<ArrayCounts> array_counts(std::string_view text)
{
    constexpr std::string_view inputs = "inputs ", outputs = ", outputs ";
    if (text.substr(0, inputs.size()) != inputs) return std::nullopt;
    text.remove_prefix(inputs.size());
    const auto n_in = text.empty() ? std::nullopt : count_at_front(text);
    if (!n_in || text.substr(0, outputs.size()) != outputs) return std::nullopt;
    text.remove_prefix(outputs.size());
    const auto n_out = text.empty() ? std::nullopt : count_at_front(text);
    if (!n_out) return std::nullopt;
    constexpr std::string_view pairs = ", pairs ";
    // 0 means that no pairs were declared; a written "pairs 0" is refused by count_at_front.
    std::size_t n_pairs = 0;
    if (text.substr(0, pairs.size()) == pairs) {
        text.remove_prefix(pairs.size());
        const auto k = text.empty() ? std::nullopt : count_at_front(text);
        if (!k) return std::nullopt;
        n_pairs = *k;
    }
    // Anything left over makes the whole declaration invalid, instead of being ignored.
    if (!text.empty()) return std::nullopt;
    return ArrayCounts{*n_in, *n_out, n_pairs};
}
