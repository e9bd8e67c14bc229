#!/usr/bin/env python3
"""Fails when a folder of src/ includes from a folder above it or beside it.

The layers, from the ground up; a folder may include its own headers and
those of the layers below it, never those of its own layer's other folders
or of a layer above. Keep this list and the table of docs/layout.md alike.
"""
import pathlib
import re
import sys

LAYERS = [
    ["base"],
    ["framing", "pointer"],
    ["requests"],
    ["host", "registration", "frames"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main(source_root: pathlib.Path) -> int:
    rank = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
    faults = []
    files = sorted(p for p in source_root.rglob("*") if p.suffix in (".cpp", ".hpp"))
    for path in files:
        relative = path.relative_to(source_root)
        if len(relative.parts) != 2:
            faults.append(f"{relative}: every source file lives in one folder of a layer")
            continue
        folder = relative.parts[0]
        if folder not in rank:
            faults.append(f"{relative}: folder '{folder}' is in no layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue  # system headers, and test support found on the include path
            target = match.group(1).split("/")[0]
            if target == folder:
                continue
            if target not in rank:
                faults.append(f"{relative}:{number}: includes '{match.group(1)}' from no layer")
            elif rank[target] == rank[folder]:
                faults.append(f"{relative}:{number}: '{folder}' includes '{match.group(1)}' from beside it")
            elif rank[target] > rank[folder]:
                faults.append(f"{relative}:{number}: '{folder}' includes '{match.group(1)}' from above it")
    for fault in faults:
        print(fault)
    print(f"{len(files)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
