#!/usr/bin/env python3
"""The layer check on small trees: it accepts a layer's rooms and refuses an
include from above, from beside and from a layer below that is not used,
also from inside a room, and a table of docs/layout.md that differs from
the list."""
import pathlib
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

LAYERS = "# test\nbase\nframing base\npointer base\nrequests framing pointer base\nregistration base framing\nhost base framing pointer requests\n"
TABLE = """| path | level | uses |
|---|---|---|
| `src/base/` | 0 | – |
| `src/framing/` | 1 | `base` |
| `src/pointer/` | 1 | `base` |
| `src/requests/` | 2 | `base`, `framing`, `pointer` |
| `src/registration/` | 2 | `base`, `framing` |
| `src/host/` | 3 | `base`, `framing`, `pointer`, `requests` |
"""

# (what the case shows, the file, what it includes, the fault expected or None)
CASES = [
    ("a room includes its own layer and a used one", "registration/browsers/browser.cpp",
     '"registration/system/files.hpp"\n#include "framing/frame.hpp"', None),
    ("a room includes from above", "registration/id/key.cpp", '"host/serve.hpp"', "from above it"),
    ("a layer includes from above", "framing/frame.cpp", '"requests/dispatch.hpp"', "from above it"),
    ("a room includes from beside", "registration/id/key.cpp", '"requests/dispatch.hpp"', "from beside it"),
    ("a layer includes one below that it does not use", "registration/command/main.cpp", '"pointer/move.hpp"',
     "a layer it does not use"),
    ("an include from no layer", "base/error.cpp", '"vendor/lib.hpp"', "from no layer"),
    ("a file outside every layer's folder", "stray.cpp", '"base/error.hpp"', "lives in the folder of a layer"),
]


def run(files: dict[str, str], table: str = TABLE) -> list[str]:
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder) / "src"
        for name, text in {"layers.txt": LAYERS, **files}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        layout = pathlib.Path(folder) / "layout.md"
        layout.write_text(table, encoding="utf-8")
        faults: list[str] = []
        layers = check_layers.read_layers(root)
        check_layers.check_includes(root, layers, faults)
        check_layers.check_table(layout, layers, faults)
        return faults


def main() -> int:
    failures = 0
    for what, name, included, expected in CASES:
        faults = run({name: f"#include {included}\n"})
        good = not faults if expected is None else len(faults) == 1 and expected in faults[0]
        print(f"{'ok' if good else 'FAIL'}: {what}: {faults or 'no fault'}")
        failures += not good
    wrong_table = TABLE.replace("| `src/registration/` | 2 | `base`, `framing` |", "| `src/registration/` | 2 | `base` |")
    faults = run({}, wrong_table)
    good = len(faults) == 1 and "registration" in faults[0]
    print(f"{'ok' if good else 'FAIL'}: a table that differs from the list: {faults}")
    failures += not good
    print(f"{len(CASES) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
