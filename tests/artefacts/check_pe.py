#!/usr/bin/env python3
"""Checks the shipped Windows programs as a user's Windows will see them.

usage: check_pe.py VERSION PROGRAM[=DLL,DLL...]...

Every PROGRAM must be hardened (ASLR with high entropy, no-execute data,
Terminal Server aware), carry no link time and a valid checksum, and hold
the version information for VERSION under its own file name and the
manifest (asInvoker, Windows 10 and 11). With =DLL,... it may import exactly
those libraries, in that order, and nothing else.
"""

import pathlib
import struct
import sys

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
TERMINAL_SERVER_AWARE = 0x8000
REQUIRED_CHARACTERISTICS = {
    "HIGH_ENTROPY_VA": HIGH_ENTROPY_VA,
    "DYNAMIC_BASE": DYNAMIC_BASE,
    "NX_COMPAT": NX_COMPAT,
    "TERMINAL_SERVER_AWARE": TERMINAL_SERVER_AWARE,
}
RT_VERSION = 16
RT_MANIFEST = 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class Image:
    """The parts of a PE32+ image that the checks read."""

    def __init__(self, data: bytes):
        self.data = data
        header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[header:header + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        self.checksum_offset = header + 24 + 64
        _, sections, self.timestamp, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, header + 4)
        optional = header + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a 64-bit image")
        self.checksum = struct.unpack_from("<I", data, self.checksum_offset)[0]
        self.characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        directories = optional + 112
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, address, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, address: int) -> int:
        for start, size, raw in self.sections:
            if start <= address < start + size:
                return raw + address - start
        raise ValueError(f"address {address:#x} is in no section")

    def string(self, address: int) -> str:
        at = self.offset(address)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def computed_checksum(self) -> int:
        """The checksum the Windows loader verifies (ImageHlp's CheckSumMappedFile)."""
        data = bytearray(self.data)
        data[self.checksum_offset:self.checksum_offset + 4] = b"\0\0\0\0"
        if len(data) % 2:
            data.append(0)
        total = 0
        for (word,) in struct.iter_unpack("<H", data):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        return (total & 0xFFFF) + len(self.data)

    def imports(self) -> list[str]:
        address, size = self.directories[1]
        names = []
        at = self.offset(address) if size else None
        while at is not None:
            name = struct.unpack_from("<I", self.data, at + 12)[0]
            if name == 0:
                break
            names.append(self.string(name))
            at += 20
        return names

    def resources(self) -> dict[tuple[int, int], bytes]:
        """(type, id) -> bytes, for resources named by number."""
        base_address, size = self.directories[2]
        if not size:
            return {}
        base = self.offset(base_address)
        found = {}

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                key, value = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield key, value

        for kind, names in entries(base):
            for name, languages in entries(base + (names & 0x7FFFFFFF)):
                for _, leaf in entries(base + (languages & 0x7FFFFFFF)):
                    address, length = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(address)
                    found[(kind, name)] = self.data[at:at + length]
        return found


def version_strings(block: bytes) -> tuple[tuple[int, int, int, int], dict[str, str]]:
    """The file version and the StringFileInfo values of a VERSIONINFO resource."""

    def node(at):
        length, value_length, is_text = struct.unpack_from("<HHH", block, at)
        end = block.index(b"\0\0", at + 6)
        while (end - at) % 2:
            end = block.index(b"\0\0", end + 1)
        key = block[at + 6:end].decode("utf-16-le")
        value = (end + 2 + 3) & ~3
        children = (value + value_length * (2 if is_text else 1) + 3) & ~3
        return key, at + length, value, value_length, is_text, children

    key, end, value, _, _, child = node(0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a VERSIONINFO block")
    signature, _, ms, ls = struct.unpack_from("<IIII", block, value)
    if signature != 0xFEEF04BD:
        raise ValueError("no fixed file information")
    version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}

    def walk(at, stop):
        while at < stop:
            key, next_at, value, value_length, is_text, children = node(at)
            if is_text and value_length:
                strings[key] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            walk(children, next_at)
            at = (next_at + 3) & ~3

    walk(child, end)
    return version, strings


def check(path: pathlib.Path, version: str, allowed_imports) -> list[str]:
    image = Image(path.read_bytes())
    problems = []
    missing = [name for name, flag in REQUIRED_CHARACTERISTICS.items() if not image.characteristics & flag]
    if missing:
        problems.append(f"DllCharacteristics {image.characteristics:#06x} lacks {', '.join(missing)}")
    if image.timestamp != 0:
        problems.append(f"the header holds a link time ({image.timestamp})")
    if image.checksum != image.computed_checksum():
        problems.append(f"checksum {image.checksum:#x}, the bytes give {image.computed_checksum():#x}")
    imports = image.imports()
    if allowed_imports is not None and imports != allowed_imports:
        problems.append(f"imports {imports}, expected {allowed_imports}")

    resources = image.resources()
    if (RT_VERSION, 1) not in resources:
        problems.append("no version information")
    else:
        numbers, strings = version_strings(resources[(RT_VERSION, 1)])
        wanted = tuple(int(part) for part in version.split(".")) + (0,)
        if numbers != wanted[:4]:
            problems.append(f"file version {numbers}, expected {wanted[:4]}")
        for key, value in {"FileVersion": version, "ProductVersion": version, "ProductName": "nudge",
                           "OriginalFilename": path.name}.items():
            if strings.get(key) != value:
                problems.append(f"{key} is {strings.get(key)!r}, expected {value!r}")
        if not strings.get("FileDescription"):
            problems.append("no file description")
    manifest = resources.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    if 'level="asInvoker"' not in manifest or WINDOWS_10_AND_11 not in manifest:
        problems.append("no manifest with asInvoker and the Windows 10 and 11 entry")
    print(f"{path.name}: imports {', '.join(imports)}; DllCharacteristics {image.characteristics:#06x}; "
          f"checksum {image.checksum:#x}; resources {sorted(resources)}")
    return problems


def main(arguments: list[str]) -> int:
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    version, failed = arguments[0], False
    for argument in filter(None, arguments[1:]):  # a program the build lacks comes as ""
        program, _, imports = argument.partition("=")
        problems = check(pathlib.Path(program), version, imports.split(",") if imports else None)
        for problem in problems:
            print(f"FAIL {pathlib.Path(program).name}: {problem}")
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
