#!/usr/bin/env python3
"""Checks nudge-frames end to end: JSON lines to frames and back, and that
bad input stops it with one line on standard error and a non-zero status
rather than losing anything.

usage: check_frames.py FRAMES [HOST] [--wine RUNNER]
With --wine, both programs are Windows builds started through RUNNER."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from frames import frame  # noqa: E402


def main():
    args = sys.argv[1:]
    runner = []
    if "--wine" in args:
        at = args.index("--wine")
        runner = [args[at + 1]]
        del args[at:at + 2]
    frames, host = args[0], (args[1] if len(args) > 1 else None)
    failures = 0
    passed = 0

    def run(program, mode, data):
        command = runner + [program] + ([mode] if mode else [])
        return subprocess.run(command, input=data, capture_output=True, timeout=60)

    def check(name, mode, data, stdout=None, status=0, stderr_has=None):
        nonlocal failures, passed
        result = run(frames, mode, data)
        problems = []
        if result.returncode != status:
            problems.append(f"status {result.returncode}, expected {status}")
        if stdout is not None and result.stdout != stdout:
            problems.append(f"stdout {result.stdout[:200]!r}, expected {stdout[:200]!r}")
        if stderr_has is None and result.stderr:
            problems.append(f"unexpected stderr {result.stderr!r}")
        if stderr_has is not None:
            lines = result.stderr.split(b"\n")
            if stderr_has not in result.stderr or len(lines) != 2 or lines[1] != b"":
                problems.append(f"stderr {result.stderr!r}, expected one line with {stderr_has!r}")
        if problems:
            failures += 1
            print(f"FAIL {name}: " + "; ".join(problems))
        else:
            passed += 1

    ping = b'{"type":"ping"}'
    move = b'{"id":"m","type":"move","dx":-3,"dy":-2}'
    largest = b'"' + b"x" * 65534 + b'"'
    check("encode lines", "encode", ping + b"\n" + move + b"\n", frame(ping) + frame(move))
    check("encode skips empty lines, keeps a last line without LF", "encode", b"\n" + ping + b"\n\n" + move,
          frame(ping) + frame(move))
    check("encode keeps every byte of a line", "encode", b' {"a":"\xff\r"} \r\n', frame(b' {"a":"\xff\r"} \r'))
    check("encode takes a line of 65536 bytes", "encode", largest + b"\n", frame(largest))
    check("encode refuses a line of 65537 bytes", "encode", ping + b"\n" + largest + b"x\n", None, 1,
          b"line 2 has 65537 bytes")
    check("decode frames", "decode", frame(ping) + frame(move), ping + b"\n" + move + b"\n")
    check("decode nothing", "decode", b"", b"")
    check("decode refuses a cut-off header", "decode", frame(ping) + b"\x05\x00", None, 1,
          b"frame 2 is cut off inside its header")
    check("decode refuses a cut-off body", "decode", frame(ping)[:10], None, 1, b"frame 1 is cut off")
    result = run(frames, None, b"")
    if result.returncode != 2 or b"usage: nudge-frames" not in result.stderr:
        failures += 1
        print(f"FAIL usage: status {result.returncode}, stderr {result.stderr!r}")
    else:
        passed += 1

    if host:
        encoded = run(frames, "encode", ping + b"\n" + b'{"id":"<&>","type":"PING"}\n').stdout
        answers = subprocess.run(runner + [host], input=encoded, capture_output=True, timeout=60).stdout
        decoded = run(frames, "decode", answers).stdout
        expected = b'{"ok":true,"protocol":2}\n{"id":"\\u003c\\u0026\\u003e","ok":false,"error":"unsupported message type"}\n'
        if decoded != expected:
            failures += 1
            print(f"FAIL pipeline through the host: {decoded!r}")
        else:
            passed += 1

    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
