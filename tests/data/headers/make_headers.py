#!/usr/bin/env python3
"""Writes the header-only library files beside this script: the first bytes
of a 32- and a 64-bit Windows DLL, of a 32- and a 64-bit x86 and a 64-bit
ARM Linux shared object, and an empty file. simhost must tell what each is
from its header; none of them can be loaded.

Also the smallest files that declare a block's arrays as the built blocks
do (src/block_arrays.h): DLLs with a version resource whose StringFileInfo
holds "BlockArrays" (and one without it), and shared objects with the note
in a PT_NOTE segment (after a GNU build-id note) and no section headers."""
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


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def pad4(data):
    return data + bytes(-len(data) % 4)


def version_block(key, value=b"", children=(), text=False):
    """One VS_VERSIONINFO block: length, value length, type, key, value, children."""
    body = pad4(bytes(6) + utf16z(key)) + value
    if children:
        body = pad4(body) + b"".join(pad4(c) for c in children)
    value_length = len(value) // 2 if text else len(value)
    return struct.pack("<HHH", len(body), value_length, 1 if text else 0) + body[6:]


def version_resource(strings):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10000, 0, 0x10000, 0, 0x3F, 0, 0x40004, 2, 0, 0, 0)
    table = version_block("040904B0", children=[version_block(k, utf16z(v), text=True) for k, v in strings], text=True)
    var = version_block("VarFileInfo", children=[version_block("Translation", struct.pack("<HH", 0x409, 1200))], text=True)
    return version_block("VS_VERSION_INFO", fixed, [version_block("StringFileInfo", children=[table], text=True), var])


def pe_with_resource(machine, optional_magic, strings):
    """A DLL with one section, .rsrc at RVA 0x1000, holding RT_VERSION 1 0x409."""
    blob = version_resource(strings)
    # Root (RT_VERSION) at 0, name directory at 24, language directory at 48,
    # data entry at 72, the version data at 88.
    tree = struct.pack("<IIHHHHII", 0, 0, 0, 0, 0, 1, 16, 0x80000000 | 24)
    tree += struct.pack("<IIHHHHII", 0, 0, 0, 0, 0, 1, 1, 0x80000000 | 48)
    tree += struct.pack("<IIHHHHII", 0, 0, 0, 0, 0, 1, 0x409, 72)
    tree += struct.pack("<IIII", 0x1000 + 88, len(blob), 0, 0)
    rsrc = tree + blob
    rsrc += bytes(-len(rsrc) % 0x200)
    optional_size = 0xF0 if optional_magic == 0x20B else 0xE0
    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, optional_magic)
    directories = 112 if optional_magic == 0x20B else 96
    struct.pack_into("<I", optional, directories - 4, 16)  # NumberOfRvaAndSizes
    struct.pack_into("<II", optional, directories + 2 * 8, 0x1000, len(tree) + len(blob))
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, optional_size, 0x2102)
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), 0x1000, len(rsrc), 0x200, 0, 0, 0, 0, 0x40000040)
    head = dos + coff + bytes(optional) + section
    return head + bytes(0x200 - len(head)) + rsrc


def elf_with_note(elf_class, machine, text):
    """A shared object: ELF header, PT_LOAD over the file, PT_NOTE with a GNU
    build-id note and the arrays note; no section headers."""
    def note(name, kind, desc):
        return struct.pack("<III", len(name), len(desc), kind) + pad4(name) + pad4(desc)
    notes = note(b"GNU\0", 3, bytes(range(8))) + note(b"cycle_rms\0", 1, text.encode() + b"\0")
    ident = b"\x7fELF" + bytes([elf_class, 1, 1]) + bytes(9)
    if elf_class == 2:
        ehsize, phentsize = 64, 56
        at = ehsize + 2 * phentsize
        size = at + len(notes)
        header = ident + struct.pack("<HHIQQQIHHHHHH", 3, machine, 1, 0, ehsize, 0, 0, ehsize, phentsize, 2, 64, 0, 0)
        phdrs = struct.pack("<IIQQQQQQ", 1, 4, 0, 0, 0, size, size, 0x1000)
        phdrs += struct.pack("<IIQQQQQQ", 4, 4, at, at, at, len(notes), len(notes), 4)
    else:
        ehsize, phentsize = 52, 32
        at = ehsize + 2 * phentsize
        size = at + len(notes)
        header = ident + struct.pack("<HHIIIIIHHHHHH", 3, machine, 1, 0, ehsize, 0, 0, ehsize, phentsize, 2, 40, 0, 0)
        phdrs = struct.pack("<IIIIIIII", 1, 0, 0, 0, size, size, 4, 0x1000)
        phdrs += struct.pack("<IIIIIIII", 4, at, at, at, len(notes), len(notes), 4, 4)
    return header + phdrs + notes


description = ("FileDescription", "test block")
files = {
    "pe32.dll": pe_dll(0x14C, 0x10B),
    "pe64.dll": pe_dll(0x8664, 0x20B),
    "elf32.so": elf_shared_object(1, 3),
    "elf64.so": elf_shared_object(2, 62),
    "elf_arm64.so": elf_shared_object(2, 183),
    "empty.dll": b"",
    "declared64.dll": pe_with_resource(0x8664, 0x20B, [description, ("BlockArrays", "inputs 3, outputs 4")]),
    "declared32.dll": pe_with_resource(0x14C, 0x10B, [("BlockArrays", "inputs 2, outputs 1"), description]),
    "undeclared.dll": pe_with_resource(0x8664, 0x20B, [description]),
    "declared64.so": elf_with_note(2, 62, "inputs 3, outputs 4"),
    "declared32.so": elf_with_note(1, 3, "inputs 2, outputs 1"),
}
for name, data in files.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
