#!/usr/bin/env python3
"""A person who starts the host at a terminal gets one line on standard
error saying what it is and where to read more; the frames on standard
output and everything else stay as they are.

usage: check_console.py HOST [--wine RUNNER]
With --wine, HOST is nudge-host.exe started through RUNNER, whose standard
input Wine turns into a console when it is a terminal."""

import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time
import tty

HINT_START = b"nudge-host: the native-messaging host a browser extension starts"
PING = b'{"id":"t","type":"ping"}'
ANSWER = b'{"id":"t","ok":true,"protocol":2}'
TIMEOUT_SECONDS = 60


def frame(body: bytes) -> bytes:
    return struct.pack("<I", len(body)) + body


def start(command, stdin):
    return subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def read_exactly(stream, count: int) -> bytes:
    data = b""
    deadline = time.monotonic() + TIMEOUT_SECONDS
    while len(data) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 1)
        if ready:
            chunk = os.read(stream.fileno(), count - len(data))
            if not chunk:
                break
            data += chunk
    return data


def read_line(stream) -> bytes:
    line = b""
    while not line.endswith(b"\n"):
        byte = read_exactly(stream, 1)
        if not byte:
            break
        line += byte
    return line


def finish(host, failures, case):
    try:
        return host.communicate(timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        host.kill()
        failures.append(f"{case}: the host did not stop")
        return host.communicate()


def hint_lines(stderr: bytes) -> list[bytes]:
    return [line for line in stderr.replace(b"\r\n", b"\n").split(b"\n") if line.startswith(b"nudge-host:")]


def main() -> int:
    args = sys.argv[1:]
    runner = []
    if "--wine" in args:
        at = args.index("--wine")
        runner = [args[at + 1]]
        del args[at:at + 2]
    command = runner + [args[0]]
    failures = []

    if runner:
        # Wine makes a terminal on standard input the program's console, with
        # its own line editing: the hint comes, nothing reaches standard
        # output, and the host ends when the terminal closes.
        leader, follower = pty.openpty()
        host = start(command, follower)
        os.close(follower)
        hint = read_line(host.stderr)
        os.close(leader)
        stdout, stderr = finish(host, failures, "Wine console")
        if stdout or not hint.startswith(HINT_START) or b"README.md" not in hint or hint_lines(stderr):
            failures.append(f"Wine console: stdout {stdout!r}, stderr {hint + stderr!r}")
    else:
        # A terminal in raw mode, so that the frame's bytes reach the host as
        # sent: the hint first, then the answer on standard output as from a pipe.
        leader, follower = pty.openpty()
        tty.setraw(follower)
        host = start(command, follower)
        os.close(follower)
        os.write(leader, frame(PING))
        answer = read_exactly(host.stdout, len(frame(ANSWER)))
        if answer != frame(ANSWER):
            failures.append(f"raw terminal: answer {answer!r}")
        os.close(leader)  # the host's next read fails or ends, and it stops
        stdout, stderr = finish(host, failures, "raw terminal")
        lines = hint_lines(stderr)
        if stdout or len(lines) != 1 or not stderr.startswith(HINT_START) or b"README.md" not in lines[0] \
                or b"nudge-frames" not in lines[0]:
            failures.append(f"raw terminal: stdout {stdout!r}, stderr {stderr!r}")

    # A terminal as a person uses it, ended with ^D at the start of a line:
    # the hint is all there is on standard error, and the host ends as at
    # the end of any input.
    if not runner:
        leader, follower = pty.openpty()
        host = start(command, follower)
        os.close(follower)
        time.sleep(0.2)
        os.write(leader, bytes([termios.tcgetattr(leader)[6][termios.VEOF][0]]))
        stdout, stderr = finish(host, failures, "terminal ended by ^D")
        os.close(leader)
        if host.returncode != 0 or stdout or len(hint_lines(stderr)) != 1 or not stderr.endswith(b"\n") \
                or stderr.count(b"\n") != 1:
            failures.append(f"terminal ended by ^D: status {host.returncode}, stdout {stdout!r}, stderr {stderr!r}")

    # Through a pipe, as a browser starts it: no hint.
    result = subprocess.run(command, input=frame(PING), capture_output=True, timeout=TIMEOUT_SECONDS)
    if result.stderr or result.stdout != frame(ANSWER):
        failures.append(f"pipe: stdout {result.stdout!r}, stderr {result.stderr!r}")

    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{(2 if runner else 3) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
