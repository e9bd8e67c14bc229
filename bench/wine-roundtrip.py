#!/usr/bin/env python3
"""Lockstep ping round trips of two Windows builds of the host under Wine,
side by side: rounds alternate between them, and the figures are medians
of the wall-clock time per round trip and of the ratio B / A within
neighbouring rounds (the machine's speed drifts; neighbours meet the same).

usage: bench/wine-roundtrip.py HOST_A.exe HOST_B.exe [ROUNDS] [PINGS]
Runs through cmake/wine-run, in WINEPREFIX or else the hosts' build tree's
prefix (start its server first: cmake/wine-session start PREFIX).
Under Wine a round trip goes through the Wine server, so these figures say
how a change weighs against that, not what Windows itself would show."""

import os
import statistics
import struct
import subprocess
import sys
import time

PING = b'{"id":"r","type":"ping"}'
ANSWER = b'{"id":"r","ok":true,"protocol":2}'
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "wine-run")


def frame(body: bytes) -> bytes:
    return struct.pack("<I", len(body)) + body


def read_exactly(stream, count: int) -> bytes:
    data = b""
    while len(data) < count:
        chunk = os.read(stream.fileno(), count - len(data))
        if not chunk:
            raise RuntimeError("the host ended early")
        data += chunk
    return data


def round_trip_us(host: str, pings: int) -> float:
    """Microseconds per round trip over PINGS lockstep pings, after a warm-up."""
    process = subprocess.Popen([WINE_RUN, host], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    request, answer = frame(PING), frame(ANSWER)
    for _ in range(50):
        process.stdin.write(request)
        process.stdin.flush()
        read_exactly(process.stdout, len(answer))
    start = time.perf_counter()
    for _ in range(pings):
        process.stdin.write(request)
        process.stdin.flush()
        if read_exactly(process.stdout, len(answer)) != answer:
            raise RuntimeError("unexpected answer")
    elapsed = time.perf_counter() - start
    process.stdin.close()
    process.wait()
    return elapsed / pings * 1e6


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    a, b = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    pings = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    times_a, times_b, ratios = [], [], []
    for i in range(rounds):
        if i % 2:
            tb, ta = round_trip_us(b, pings), round_trip_us(a, pings)
        else:
            ta, tb = round_trip_us(a, pings), round_trip_us(b, pings)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(tb / ta)
    print(f"A {a}: {statistics.median(times_a):.1f} us per round trip (median of {rounds} rounds of {pings})")
    print(f"B {b}: {statistics.median(times_b):.1f} us per round trip")
    print(f"B / A: {statistics.median(ratios):.3f} (median of the ratios within each round; "
          f"least {min(ratios):.3f}, most {max(ratios):.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
