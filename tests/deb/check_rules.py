#!/usr/bin/env python3
"""make deb and make msi check their ids and host name (tools/installer_inputs.py)
by the rules of nudge-register: a table of values, each given to both, must
be accepted or refused by both.

usage: check_rules.py SOURCE NUDGE_REGISTER NUDGE_HOST"""

import argparse
import importlib.machinery
import importlib.util
import pathlib
import subprocess
import sys
import tempfile

CHROME = "bpgipajgbgmaminmgipdhbmedlgkncoo"
# (flag of nudge-register, value)
CASES = [
    ("--chrome-extension", CHROME),
    ("--chrome-extension", "abcdefghijklmnopabcdefghijklmnoq"),  # q is past p
    ("--chrome-extension", CHROME[:-1]),
    ("--chrome-extension", CHROME.upper()),
    ("--firefox-extension", "nudge-sample@nudge.example"),
    ("--firefox-extension", "@nudge.example"),
    ("--firefox-extension", "nudge@"),
    ("--firefox-extension", "a b@example.org"),
    ("--firefox-extension", "x+y@example.org"),
    ("--firefox-extension", "{01234567-89ab-cdef-0123-456789ABCDEF}"),
    ("--firefox-extension", "{01234567-89ab-cdef-0123-456789ABCDE}"),
    ("--firefox-extension", "a" * 243 + "@example.org"),  # 255 bytes
    ("--firefox-extension", "a" * 244 + "@example.org"),
    ("--name", "com.example.host"),
    ("--name", "com_example.host2"),
    ("--name", "Com.example"),
    ("--name", ".example"),
    ("--name", "example."),
    ("--name", "com..example"),
    ("--name", "com-example"),
]


def load_deb(source: pathlib.Path):
    loader = importlib.machinery.SourceFileLoader("deb", str(source / "tools" / "deb"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("deb", loader))
    loader.exec_module(module)
    return module


def main(source: pathlib.Path, register: str, host: str) -> int:
    deb = load_deb(source)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="nudge-rules-") as folder:
        for flag, value in CASES:
            # Into a home of its own, for every browser.
            registered = subprocess.run([register, "install", "--chrome-extension", CHROME, "--firefox-extension",
                                         "nudge-sample@nudge.example", flag, value, "--host", host],
                                        capture_output=True, text=True,
                                        env={"HOME": folder, "XDG_CONFIG_HOME": f"{folder}/.config"})
            options = argparse.Namespace(chrome_extension=CHROME, firefox_extension="", host_name="nudge.host",
                                         product=deb.DEFAULT_PRODUCT, manufacturer=deb.DEFAULT_MANUFACTURER,
                                         maintainer=deb.DEFAULT_MAINTAINER)
            setattr(options, {"--chrome-extension": "chrome_extension", "--firefox-extension": "firefox_extension",
                              "--name": "host_name"}[flag], value)
            try:
                deb.variables(options)
                packaged = "accepted"
            except deb.Refusal as refusal:
                packaged = f"refused ({refusal})"
            accepted = registered.returncode == 0
            same = accepted == (packaged == "accepted")
            failures += not same
            shown = value if len(value) <= 40 else f"{value[:16]}...{value[-16:]} ({len(value)} bytes)"
            if same:
                print(f"same {flag} {shown!r}: {'accepted' if accepted else 'refused'} by both")
            else:
                print(f"FAIL {flag} {shown!r}: nudge-register {'accepted' if accepted else 'refused'} "
                      f"({registered.stderr.strip()}), make deb {packaged}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]))
