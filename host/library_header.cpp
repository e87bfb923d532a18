// What a file given as a block library is. See library_header.h.
#include "library_header.h"

#include <cstdint>
#include <cstdio>

namespace {

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The simhost of the project that loads a library of this kind.
std::string simhost_for(bool windows, int bits)
{
    if (!windows) return "linux-x86_64/simhost";
    return bits == 32 ? "win32/simhost.exe" : "win64/simhost.exe";
}

std::string this_simhost(LibraryTarget self)
{
    return std::string("this is the ") + (self.bits == 32 ? "32" : "64") + "-bit " +
           (self.windows ? "Windows" : "Linux") + " simhost";
}

std::optional<std::string> foreign_pe(std::string_view h, LibraryTarget self)
{
    if (h.size() < 0x40) return "not a library (an MZ file too short for a Windows DLL)";
    const std::uint32_t pe = little_endian(h, 0x3C, 4);
    if (pe > h.size() - 24 || h.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return "not a library (an MS-DOS program, not a Windows DLL)";
    const std::uint32_t machine = little_endian(h, pe + 4, 2);
    const std::uint32_t characteristics = little_endian(h, pe + 22, 2);
    const int bits = machine == 0x14C ? 32 : machine == 0x8664 ? 64 : 0;
    if (!(characteristics & 0x2000)) return std::string("a Windows program, not a DLL");
    if (bits == 0) {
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

std::optional<std::string> foreign_elf(std::string_view h, LibraryTarget self)
{
    if (self.windows)
        return "a Linux library (ELF), and " + this_simhost(self) + ", which loads DLLs: use " +
               simhost_for(false, 64) + " on Linux";
    if (h.size() < 20) return "not a library (an ELF file too short for a shared library)";
    const int bits = h[4] == 1 ? 32 : h[4] == 2 ? 64 : 0;
    const bool little = h[5] == 1;
    const std::uint32_t type = little ? little_endian(h, 16, 2) : 0;
    const std::uint32_t machine = little ? little_endian(h, 18, 2) : 0;
    if (type == 1) return std::string("an object file, not a shared library");
    if (type == 2) return std::string("a program, not a shared library");
    const bool x86 = (bits == 32 && machine == 3) || (bits == 64 && machine == 62);
    if (!x86) return std::string("a library for another processor, not x86");
    if (bits != self.bits)
        return "a " + std::to_string(bits) + "-bit Linux library, and " + this_simhost(self);
    return std::nullopt;
}

} // namespace

std::optional<std::string> foreign_library(std::string_view header, LibraryTarget self)
{
    if (header.empty()) return std::string("not a library (an empty file)");
    if (header.substr(0, 2) == "MZ") return foreign_pe(header, self);
    if (header.substr(0, 4) == "\x7f" "ELF") return foreign_elf(header, self);
    return std::string(self.windows ? "not a library (not a Windows DLL)" : "not a library (not an ELF shared object)");
}
