#!/usr/bin/env python3
"""Builds the release twice from copies of the same sources in two folders
whose paths differ, also in length, and fails unless the programs and the
archives come out byte for byte the same.

usage: check_reproducible.py SOURCE WORK
The copies and their dist/ folders stay in WORK/one and WORK/second-copy-...
(the install test unpacks WORK/one/dist)."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys

FOLDERS = ["one", "second-copy-in-a-folder-with-a-longer-name"]
BUILD_SECONDS = 1500


def tracked_files(source: pathlib.Path) -> list[str]:
    """The files of the tree as it stands, tracked or new, without what git ignores."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=source,
                            capture_output=True, check=True).stdout
    return sorted(name for name in listed.decode().split("\0") if name and (source / name).is_file())


def commit_time(source: pathlib.Path) -> str:
    if "SOURCE_DATE_EPOCH" in os.environ:
        return os.environ["SOURCE_DATE_EPOCH"]
    return subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=source, capture_output=True, text=True,
                          check=True).stdout.strip()


def outputs(copy: pathlib.Path) -> dict[str, bytes]:
    """Every archive and every shipped program of one build, by a name common to both."""
    found = {f"dist/{path.name}": path.read_bytes() for path in sorted((copy / "dist").iterdir())}
    for preset in ("dist-windows", "dist-linux", "dist-linux-arm64"):
        lines = (copy / "build" / preset / "release.txt").read_text().split("\n")[1:]
        for line in filter(None, lines):
            found[f"{preset}/{pathlib.Path(line).name}"] = pathlib.Path(line).read_bytes()
    return found


def first_difference(a: bytes, b: bytes) -> str:
    for offset, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"first at byte {offset:#x}"
    return f"sizes {len(a)} and {len(b)}"


def main(source: pathlib.Path, work: pathlib.Path) -> int:
    shutil.rmtree(work, ignore_errors=True)
    files = tracked_files(source)
    environment = dict(os.environ, SOURCE_DATE_EPOCH=commit_time(source))
    results = []
    for folder in FOLDERS:
        copy = work / folder
        for name in files:
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, copy / name)
        print(f"building in {copy}", flush=True)
        subprocess.run([sys.executable, str(copy / "tools" / "dist")], cwd=copy, env=environment, check=True,
                       timeout=BUILD_SECONDS, stdout=subprocess.DEVNULL)
        results.append(outputs(copy))

    first, second = results
    differing = 0
    for name in sorted(first.keys() | second.keys()):
        if name not in first or name not in second:
            print(f"FAIL {name}: made in one folder only")
            differing += 1
        elif first[name] != second[name]:
            print(f"FAIL {name}: differs, {first_difference(first[name], second[name])}")
            differing += 1
        else:
            print(f"same {name}: {len(first[name])} bytes, sha256 {hashlib.sha256(first[name]).hexdigest()}")
    print(f"{len(first)} outputs compared, {differing} differ")
    return 1 if differing else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])))
