#!/usr/bin/env python3
"""Checks the native Linux programs for the hardening a distribution gives
its own: each PROGRAM must be position-independent, bind every symbol at
start-up and have its relocations made read-only (RELRO), and import the
stack protector's check. At least one of them must import a fortified
C library call (__*_chk), which shows _FORTIFY_SOURCE was in force; a
program whose calls it cannot check imports none.

usage: check_elf.py PROGRAM...
"""

import re
import subprocess
import sys


def readelf(*arguments: str) -> str:
    return subprocess.run(["readelf", "--wide", *arguments], capture_output=True, text=True, check=True).stdout


def imports(program: str) -> set[str]:
    names = set()
    for line in readelf("--dyn-syms", program).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND":
            names.add(fields[7].split("@")[0])
    return names


def faults(program: str) -> list[str]:
    found = []
    if "DYN (Position-Independent Executable" not in readelf("--file-header", program):
        found.append("not position-independent (PIE)")
    if not re.search(r"^\s*GNU_RELRO\s", readelf("--program-headers", program), re.M):
        found.append("no read-only relocations (RELRO)")
    dynamic = readelf("--dynamic", program)
    if not re.search(r"\(FLAGS\)\s.*BIND_NOW", dynamic) and not re.search(r"\(FLAGS_1\)\s.*\bNOW\b", dynamic):
        found.append("symbols not bound at start-up (BIND_NOW)")
    if "__stack_chk_fail" not in imports(program):
        found.append("no stack protector (__stack_chk_fail)")
    return found


def main(programs: list[str]) -> int:
    failed = False
    for program in programs:
        for fault in faults(program):
            print(f"FAIL {program}: {fault}")
            failed = True
    fortified = [program for program in programs if any(re.fullmatch(r"__\w+_chk", name) and name != "__stack_chk_fail"
                                                         for name in imports(program))]
    if not fortified:
        print("FAIL no program imports a fortified call (__*_chk): built without _FORTIFY_SOURCE")
        failed = True
    print("every program is hardened" if not failed else "some programs are not hardened")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
