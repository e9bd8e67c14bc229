#!/usr/bin/env python3
"""Fails when a file of src/ includes from a layer it does not use, or when
docs/layout.md's table of layers differs from src/layers.txt.

src/layers.txt is the one list of the layers, from the ground up, each with
the layers it uses. A file belongs to the layer of its top folder (a layer
may hold rooms: src/registration/browsers/browser.cpp is in registration)
and may include the headers of its own layer and of the layers it uses,
never those of a layer beside it or above it.

usage: check_layers.py SRC [LAYOUT_MD]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# A row of docs/layout.md's table of layers: | `src/NAME/` | LEVEL | USES |
ROW = re.compile(r"^\|\s*`src/([a-z]+)/`\s*\|\s*(\d+)\s*\|([^|]*)\|")


def read_layers(source_root: pathlib.Path) -> dict[str, list[str]]:
    """The layers in their order, each with the layers it uses."""
    layers: dict[str, list[str]] = {}
    for line in (source_root / "layers.txt").read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, *uses = line.split()
        layers[name] = uses
    return layers


def levels(layers: dict[str, list[str]]) -> dict[str, int]:
    """A layer's level: 0 for one that uses none, else one above the highest it uses."""
    level: dict[str, int] = {}
    for name, uses in layers.items():
        level[name] = 1 + max((level[used] for used in uses), default=-1)
    return level


def check_includes(source_root: pathlib.Path, layers: dict[str, list[str]], faults: list[str]) -> int:
    level = levels(layers)
    files = sorted(p for p in source_root.rglob("*") if p.suffix in (".cpp", ".hpp"))
    for path in files:
        relative = path.relative_to(source_root)
        if len(relative.parts) < 2:
            faults.append(f"{relative}: every source file lives in the folder of a layer")
            continue
        folder = relative.parts[0]
        if folder not in layers:
            faults.append(f"{relative}: folder '{folder}' is in no layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue  # system headers, and test support found on the include path
            target = match.group(1).split("/")[0]
            if target == folder or target in layers[folder]:
                continue
            if target not in layers:
                faults.append(f"{relative}:{number}: includes '{match.group(1)}' from no layer")
            elif level[target] < level[folder]:
                faults.append(f"{relative}:{number}: '{folder}' includes '{match.group(1)}', a layer it does not use")
            elif level[target] == level[folder]:
                faults.append(f"{relative}:{number}: '{folder}' includes '{match.group(1)}' from beside it")
            else:
                faults.append(f"{relative}:{number}: '{folder}' includes '{match.group(1)}' from above it")
    return len(files)


def check_table(layout: pathlib.Path, layers: dict[str, list[str]], faults: list[str]) -> None:
    level = levels(layers)
    rows = {}
    for line in layout.read_text(encoding="utf-8").splitlines():
        match = ROW.match(line)
        if match:
            uses = sorted(re.findall(r"`([a-z]+)`", match.group(3)))
            rows[match.group(1)] = (int(match.group(2)), uses)
    for name, uses in layers.items():
        if name not in rows:
            faults.append(f"{layout.name}: no row for the layer '{name}'")
        elif rows[name] != (level[name], sorted(uses)):
            faults.append(f"{layout.name}: '{name}' is level {rows[name][0]} using {rows[name][1]}; "
                          f"src/layers.txt makes it level {level[name]} using {sorted(uses)}")
    for name in rows.keys() - layers.keys():
        faults.append(f"{layout.name}: a row for '{name}', which is no layer")


def main(source_root: pathlib.Path, layout: pathlib.Path | None) -> int:
    layers = read_layers(source_root)
    faults: list[str] = []
    checked = check_includes(source_root, layers, faults)
    if layout is not None:
        check_table(layout, layers, faults)
    for fault in faults:
        print(fault)
    print(f"{checked} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None))
