#!/usr/bin/env python3
"""The host's system calls on its standard streams, traced with strace.

Usage: syscalls.py NUDGE_HOST

Two pings of different sizes arrive in one write on a pipe. Each must cost
exactly four system calls, in this order: read the 4 header bytes, read the
body, write the 4 header bytes, write the body; and then one read finds the
end of the input. Every read asks for exactly the rest of the current header
or body, never more, so the host never takes bytes of the next frame. Before
them, once, the host looks whether each of descriptors 0 to 2 is open (an
fcntl each: a closed one gets /dev/null, so that nothing opened later takes
its place), then asks whether standard input is a terminal (an ioctl that
fails on the pipe); no other call touches standard input or output.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from frames import frame  # noqa: E402

PINGS = [b'{"type":"ping"}', b'{"id":"22","type":"ping"}']
PONGS = [b'{"ok":true,"protocol":2}', b'{"id":"22","ok":true,"protocol":2}']

# One traced call whose first argument is a descriptor, e.g.
# read(0, ""..., 4) = 4
CALL = re.compile(r"^(?P<name>\w+)\((?P<fd>\d+)(?:<[^>]*>)?,.*\)\s+=\s+(?P<result>-?\d+)")


# F_GETFD on each standard descriptor, all open here.
OPEN_CHECKS = [("fcntl", fd, None, 0) for fd in (0, 1, 2)]
# isatty: the terminal check at start, refused for a pipe.
TERMINAL_CHECK = ("ioctl", 0, None, -1)


def expected_calls():
    calls = OPEN_CHECKS + [TERMINAL_CHECK]
    for ping, pong in zip(PINGS, PONGS):
        calls += [("read", 0, 4, 4), ("read", 0, len(ping), len(ping)),
                  ("write", 1, 4, 4), ("write", 1, len(pong), len(pong))]
    return calls + [("read", 0, 4, 0)]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    host = sys.argv[1]
    strace = shutil.which("strace")
    if strace is None:
        sys.exit("strace is not installed (Debian package strace)")

    with tempfile.TemporaryDirectory() as directory:
        trace = os.path.join(directory, "trace")
        reading, writing = os.pipe()
        # Both requests in a single write, before the host starts: all of
        # them are in the pipe at its first read.
        os.write(writing, b"".join(frame(ping) for ping in PINGS))
        os.close(writing)
        # Every call that takes a descriptor or a socket.
        result = subprocess.run(
            [strace, "-o", trace, "-qq", "-e", "signal=none", "-e", "trace=%desc,%network",
             "-e", "abbrev=none", "-s", "0", host],
            stdin=reading, capture_output=True, timeout=60)
        os.close(reading)
        with open(trace, encoding="utf-8", errors="replace") as file:
            lines = file.read().splitlines()

    failures = []
    if result.returncode != 0:
        failures.append(f"exit status {result.returncode}, stderr {result.stderr!r}")
    if result.stdout != b"".join(frame(pong) for pong in PONGS):
        failures.append(f"unexpected standard output {result.stdout!r}")
    if result.stderr:
        failures.append(f"unexpected standard error {result.stderr!r}")

    seen = []
    for line in lines:
        match = CALL.match(line)
        if not match or int(match["fd"]) not in (0, 1, 2):
            continue
        name, fd, result_bytes = match["name"], int(match["fd"]), int(match["result"])
        if name in ("read", "write"):
            asked = int(line.rsplit(",", 1)[1].split(")")[0])
            seen.append((name, fd, asked, result_bytes))
        else:
            seen.append((name, fd, None, result_bytes))

    want = expected_calls()
    if seen != want:
        failures.append("calls on the standard streams differ:\n  seen: " + repr(seen) + "\n  want: " + repr(want))

    if failures:
        print("\n".join(failures))
        print("trace:\n  " + "\n  ".join(lines))
        sys.exit(1)
    per_ping = (len(want) - len(OPEN_CHECKS) - 2) // len(PINGS)
    print(f"{len(PINGS)} pings in one write: {per_ping} system calls each, reads exactly frame-sized")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
