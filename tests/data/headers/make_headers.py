#!/usr/bin/env python3
"""Writes the header-only library files beside this script: the first bytes
of a 32- and a 64-bit Windows DLL and of a 32- and a 64-bit Linux shared
object, and an empty file. simhost must tell what each is from its header;
none of them can be loaded."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def pe_dll(machine, optional_magic):
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    # machine, no sections, timestamp, no symbols, optional header size, DLL | executable
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, 2, 0x2102)
    return dos + coff + struct.pack("<H", optional_magic)


def elf_shared_object(elf_class, machine):
    ident = b"\x7fELF" + bytes([elf_class, 1, 1]) + bytes(9)
    return ident + struct.pack("<HHI", 3, machine, 1)  # ET_DYN, machine, EV_CURRENT


files = {
    "pe32.dll": pe_dll(0x14C, 0x10B),
    "pe64.dll": pe_dll(0x8664, 0x20B),
    "elf32.so": elf_shared_object(1, 3),
    "elf64.so": elf_shared_object(2, 62),
    "empty.dll": b"",
}
for name, data in files.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
