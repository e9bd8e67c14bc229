#!/usr/bin/env python3
"""Fails when a C++ file of the repository differs from what clang-format makes of it.

Usage: check_format.py CLANG_FORMAT SOURCE_ROOT
Lists every file that differs and the command that fixes them all.
"""
import pathlib
import subprocess
import sys

FOLDERS = ["src", "tools", "tests", "fuzz", "bench"]
SUFFIXES = {".cpp", ".hpp", ".h"}


def main(clang_format: str, root: pathlib.Path) -> int:
    files = sorted(
        path
        for folder in FOLDERS
        for path in (root / folder).rglob("*")
        if path.suffix in SUFFIXES and path.is_file()
    )
    differing = []
    for path in files:
        formatted = subprocess.run(
            [clang_format, f"--assume-filename={path}", "--style=file"],
            input=path.read_bytes(),
            stdout=subprocess.PIPE,
            cwd=root,
            check=True,
        ).stdout
        if formatted != path.read_bytes():
            differing.append(path.relative_to(root))
    for path in differing:
        print(f"{path}: not formatted")
    if differing:
        print(f"fix with: {clang_format} -i " + " ".join(str(p) for p in differing))
    print(f"{len(files)} files checked, {len(differing)} not formatted")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], pathlib.Path(sys.argv[2])))
