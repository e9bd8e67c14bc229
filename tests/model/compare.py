#!/usr/bin/env python3
"""Randomized byte-exact comparison of the real host against model.py.

Generates request bodies from a fixed seed (the request bodies of the corpus
of exchanges in tests/exchanges/, well-formed requests, mutations, deep
nesting and the JSONTestSuite parsing corpus), sends them all as frames to
one host process and compares every answer byte for byte with the model;
the model itself must first give every answer of the corpus. Then runs the
corpus's streams on separate host processes: exact standard output, standard
error and exit status, and the input bytes the host consumed.

    compare.py --host build/linux/bin/nudge-host --injection linux
    compare.py --host build/windows/bin/nudge-host.exe --wine --injection windows

With --wine, start the prefix's server first (cmake/wine-session start
build/windows/wineprefix; ctest does this), or Wine's helper processes keep
the host's pipes open after it ends.
"""

import argparse
import errno
import os
import random
import select
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(root, "tests", "support"))
import exchanges  # noqa: E402
import model  # noqa: E402
from frames import frame, split as splitFrames  # noqa: E402

maximumMessageBytes = 65536
# The corpus's name for what each of the model's injections does.
corpusInjection = {"linux": "unavailable", "windows": "injected"}


# ---------------------------------------------------------------- generator

class Generator:
    """Request bodies as bytes. Most are built token by token so that every
    rule of the reader gets exercised: key case, duplicates, nulls, escapes,
    raw and invalid UTF-8, number forms, ignored nested members, whitespace."""

    keyNames = ("id", "type", "dx", "dy")
    typeValues = ("ping", "move", "move", "move", "PING", "Move", "ping ", " move",
                  "pin", "moves", "", "p\\u0069ng", "mov\\u0065", "\\u0070ing")
    # Offsets: the envelope's edges, int32's edges and what lies beyond.
    numberForms = ("0", "-0", "1", "-1", "24", "-24", "25", "-25", "6", "-6", "-7",
                   "2147483647", "-2147483648", "2147483648", "-2147483649",
                   "4294967296", "99999999999999999999", "-99999999999999999999",
                   "1.0", "1.5", "-0.0", "0.0", "1e2", "1E+0", "0e0", "-1e-0",
                   "2147483647.0", "3e0", "10E1")
    badNumberForms = ("01", "-01", "+1", ".5", "1.", "-", "1e", "1e+", "0x10",
                      "--1", "1.e1", "Infinity", "NaN", "-Infinity", "1_0")
    wrongKinds = ('"5"', "true", "false", "[]", "{}", "[1]", '{"a":1}', '""')
    ignoredKeys = ("idd", "i d", " id", "id ", "typ", "types", "dxx", "d_x", "x",
                   "", "ID2", "\\u0000id", "protocol", "ok", "sent", "error",
                   "\u0131d", "\u0130D", "\u212ay", "i\\u0064x")
    rawIgnoredKeys = (b"i\xffd", b"id\xed\xa0\x80", b"\xc9\xaad", b"t\xc3\xbfpe", b"\\ud800dx",
                      b"d\\u0000x", b"i\\u0044\\ud83d\\ude00")

    def __init__(self, rng):
        self.rng = rng

    # -- pieces of strings
    def stringPiece(self, clean):
        r = self.rng
        kind = r.randrange(100)
        if kind < 30:
            return bytes(r.choice(b"abcdefghijklmnopqrstuvwxyzABCXYZ0123456789 _-.:/")
                         for _ in range(r.randrange(1, 8)))
        if kind < 40:
            return r.choice([b'\\"', b"\\\\", b"\\/", b"\\b", b"\\f", b"\\n", b"\\r", b"\\t"])
        if kind < 50:
            cp = r.choice([r.randrange(0x20), 0x3c, 0x3e, 0x26, 0x2028, 0x2029, 0x7f,
                           0xfffd, 0xfeff, 0x22, 0x5c, 0x2f, r.randrange(0x20, 0xd800),
                           r.randrange(0xe000, 0x10000)])
            text = "\\u%04x" % cp
            return (text.upper().replace("\\U", "\\u") if r.random() < 0.3 else text).encode()
        if kind < 56:
            cp = r.randrange(0x10000, 0x110000)
            v = cp - 0x10000
            return ("\\u%04x\\u%04X" % (0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF))).encode()
        if kind < 64:
            high = "\\u%04x" % r.randrange(0xD800, 0xDC00)
            low = "\\u%04x" % r.randrange(0xDC00, 0xE000)
            return r.choice([high, low, high + high, low + high, high + "\\u0041",
                             high + "x", high + "\\n", high + "\\uFFFD",
                             high + "\\u" + "%04x" % r.randrange(0xE000, 0x10000)]).encode()
        if kind < 76:
            ch = r.choice(["\u00e9", "\u00ff", "\u0100", "\u20ac", "\u2028", "\u2029", "\ufffd",
                           "\ufeff", "\U0001F600", "\U0010FFFF", "\u007f", "\u0800",
                           "\U00010000", "\uffff", "<", ">", "&", "<a&b>"])
            return ch.encode("utf-8")
        if kind < 90:
            return r.choice([bytes([r.randrange(0x80, 0xC0)]), b"\xc0", b"\xc1", b"\xf5",
                             b"\xff", b"\xfe", b"\xe2\x82", b"\xf0\x9f\x98", b"\xc3",
                             b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xed\xbf\xbf",
                             b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xe2\x82\xe2\x82\xac",
                             b"\xf0\x9f\x98\x80\x80", bytes([r.randrange(0x80, 0x100)
                                                            for _ in range(3)])])
        if clean or kind < 95:
            return b"x"
        # Faults: a raw control character or a broken escape.
        return r.choice([bytes([r.randrange(0x20)]), b"\\x", b"\\u12", b"\\U0041",
                         b"\\u00g0", b"\\'", b"\\\n", b"\\0"])

    def string(self, clean=True, pieces=None):
        r = self.rng
        if pieces is None:
            pieces = r.choice([0, 1, 1, 2, 3, 5, 10])
        return b'"' + b"".join(self.stringPiece(clean) for _ in range(pieces)) + b'"'

    def longString(self, size):
        """A string literal of about size bytes whose characters expand under
        escaping (so the response may exceed the request size limit)."""
        r = self.rng
        unit = r.choice([b"a", b"<", b"\\u0001", b"\xe2\x80\xa8", b"\xff", b"\\ud83d\\ude00",
                         b"\\n", b"&>"])
        return b'"' + unit * max(0, (size - 2) // len(unit)) + b'"'

    # -- tokens
    def ws(self, clean):
        r = self.rng
        x = r.random()
        if x < 0.75:
            return b""
        if x < 0.98 or clean:
            return bytes(r.choice(b" \t\n\r") for _ in range(r.randrange(1, 4)))
        return r.choice([b"\x0c", b"\x0b", b"\xc2\xa0", b"\xef\xbb\xbf", b"\x00"])

    def key(self, name):
        r = self.rng
        x = r.random()
        if x < 0.6:
            text = name
        elif x < 0.9:
            text = "".join(c.upper() if r.random() < 0.5 else c for c in name)
        else:  # letters written as escapes still form the same key
            text = "".join("\\u%04x" % ord(c) if r.random() < 0.5 else c for c in name)
        return b'"' + text.encode() + b'"'

    def number(self, clean, name=None):
        r = self.rng
        x = r.random()
        if x < 0.7 and name == "dx":
            return str(r.randrange(-26, 27)).encode()
        if x < 0.7 and name == "dy":
            return str(r.randrange(-8, 3)).encode()
        if x < 0.8:
            return str(r.randrange(-30, 31)).encode()
        if x < 0.9:
            return r.choice(self.numberForms).encode()
        if x < 0.95:
            return str(r.randrange(-2**31, 2**31)).encode()
        if x < 0.98 or clean:
            return str(r.randrange(-2**40, 2**40)).encode()
        return r.choice(self.badNumberForms).encode()

    def nested(self, depth, clean):
        """Any JSON value, for members that are ignored."""
        r = self.rng
        x = r.random()
        if depth <= 0 or x < 0.5:
            if not clean and r.random() < 0.1:
                return r.choice([b"True", b"NULL", b"nan", b"tru", b"nul", b"'x'", b"undefined"])
            return r.choice([b"null", b"true", b"false", self.number(clean), self.string(clean),
                             b"-1.5e-7", b"0", b"1E400", b"-0", b"9" * r.randrange(20, 3000),
                             b"-0." + b"0" * r.randrange(1, 500) + b"1e-999"])
        if x < 0.75:
            items = [self.nested(depth - 1, clean) for _ in range(r.randrange(4))]
            sep = self.ws(clean) + b"," + self.ws(clean)
            return b"[" + self.ws(clean) + sep.join(items) + self.ws(clean) + b"]"
        members = [self.string(clean) + self.ws(clean) + b":" + self.ws(clean)
                   + self.nested(depth - 1, clean) for _ in range(r.randrange(4))]
        return b"{" + self.ws(clean) + b",".join(members) + self.ws(clean) + b"}"

    def fieldValue(self, name, clean):
        r = self.rng
        x = r.random()
        if x < 0.12:
            return b"null"
        if x < 0.13:
            return r.choice(self.wrongKinds).encode()
        if name == "type":
            y = r.random()
            text = "move" if y < 0.6 else "ping" if y < 0.8 else r.choice(self.typeValues)
            return b'"' + text.encode() + b'"'
        if name == "id":
            if r.random() < 0.02:
                return self.longString(r.randrange(100, 20000))
            return self.string(clean)
        if name in ("dx", "dy") and r.random() < 0.05 and not clean:
            return self.string(clean)
        return self.number(clean, name)

    def request(self, clean=True):
        r = self.rng
        members = []
        if r.random() < 0.9:
            members.append(("type", None))
        if r.random() < 0.8:
            members.append(("id", None))
        if r.random() < 0.85:
            members.append(("dx", None))
        if r.random() < 0.85:
            members.append(("dy", None))
        for _ in range(r.choice([0, 0, 0, 1, 2])):  # repeated keys
            members.append((r.choice(self.keyNames), None))
        for _ in range(r.choice([0, 0, 1, 2])):  # ignored members
            members.append((None, r.choice(self.ignoredKeys + self.rawIgnoredKeys)))
        r.shuffle(members)
        parts = []
        for name, ignored in members:
            if name is None:
                keyBytes = b'"' + (ignored.encode() if isinstance(ignored, str) else ignored) + b'"'
                value = self.nested(r.randrange(4), clean)
            else:
                keyBytes = self.key(name)
                value = self.fieldValue(name, clean)
            parts.append(self.ws(clean) + keyBytes + self.ws(clean) + b":" + self.ws(clean)
                         + value + self.ws(clean))
        return self.ws(clean) + b"{" + b",".join(parts) + b"}" + self.ws(clean)

    def mutate(self, body):
        r = self.rng
        x = r.randrange(9)
        if x == 0 and len(body) > 1:
            return body[:r.randrange(1, len(body))]
        if x == 1:
            i = r.randrange(len(body))
            return body[:i] + bytes([r.randrange(256)]) + body[i + 1:]
        if x == 2:
            i = r.randrange(len(body) + 1)
            return body[:i] + bytes([r.choice(b'{}[]":,\\ x0\x00\x80')]) + body[i:]
        if x == 3 and len(body) > 1:
            i = r.randrange(len(body))
            return body[:i] + body[i + 1:]
        if x == 4:
            return body + r.choice([b"x", b"}", b" {}", b"\x00", b"null", b",", b" ", b"\n\n",
                                    b"\xef\xbb\xbf", b"/", b"//c", b"]"])
        if x == 5:
            return b"\xef\xbb\xbf" + body
        if x == 6:
            return r.choice([b"[", b"{", b" ", b"\x00", b"x", b"/*c*/"]) + body
        if x == 7 and len(body) > 2:
            i = r.randrange(len(body) - 1)
            return body[:i] + body[i + 1:i + 2] + body[i:i + 1] + body[i + 2:]
        return body + body

    def topLevel(self):
        r = self.rng
        return r.choice([b"null", b" null ", b"\tnull\n", b"[]", b"[null]", b'"ping"', b"1", b"0",
                         b"-0", b"true", b"false", b"{}", b" {} ", b" ", b"\n", b"nul", b"nulll",
                         b"{}{}", b"null null", b"{,}", b'{"type":"ping",}', b"[{}]"])


def nestingCases():
    """Nesting at the limit of 10000 levels (the top-level object is level 1)
    and one beyond, with arrays, objects and mixed containers."""
    cases = []
    head = b'{"type":"ping","id":"deep","x":'
    for levels in (9999, 10000):  # levels inside the top-level object
        cases.append(head + b"[" * (levels - 1) + b"]" * (levels - 1) + b"}")
        cases.append(head + b'{"a":' * (levels - 1) + b"1" + b"}" * (levels - 1) + b"}")
        cases.append(head + b'[{"a":' * ((levels - 1) // 2) + b"[" * ((levels - 1) % 2)
                     + b"]" * ((levels - 1) % 2) + b"}]" * ((levels - 1) // 2) + b"}")
    cases.append(head + b"[" * 9999 + b"]" * 9998 + b"}")  # unbalanced
    cases.append(head + b"[" * 9999)  # cut off deep inside
    cases.append(b"[" * 10001 + b"]" * 10001)
    cases.append(b"[" * 30000)
    cases.append(b'{"a":' * 10001 + b"1" + b"}" * 10001)
    return cases


def corpusDirectory():
    for candidate in (os.path.join(root, "tests", "data", "JSONTestSuite", "test_parsing"),
                      "/work/shared/JSONTestSuite/test_parsing"):
        if os.path.isdir(candidate):
            return candidate
    return None


def corpusCases():
    """Every file of the corpus as a body and, since most are top-level
    arrays, also as the value of an ignored member of a ping: then the host
    must answer the ping exactly when the embedded value is well-formed."""
    directory = corpusDirectory()
    if directory is None:
        return [], []
    cases, expectations = [], []
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        expectations.append((name, data))
        wrapped = b'{"type":"ping","id":"' + name.encode() + b'","v":' + data + b"}"
        for body in (data, wrapped):
            if body:
                cases.append(body[:maximumMessageBytes])
    return cases, expectations


def checkModel(injection, expectations):
    """The model must give the answers of the corpus of exchanges (where it
    only knows that a body is invalid, the answer must be an invalid-JSON
    one) and agree with JSONTestSuite on which texts are well-formed (y_
    accepted, n_ refused)."""
    faults = []
    for exchange in exchanges.bodies(corpusInjection[injection]):
        got = model.answer(exchange.request, injection)
        if not got.matches(exchange.response):
            faults.append("model answers %s with %s, expected %r" % (exchange.files, got.describe(),
                                                                     exchange.response))
    for name, data in expectations:
        try:
            model.readValue(data)
            wellFormed = True
        except model.DecodeError:
            wellFormed = False
        if name.startswith("y_") and not wellFormed or name.startswith("n_") and wellFormed:
            faults.append("model reads corpus file %s wrongly (well-formed: %s)" % (name, wellFormed))
    return faults


# ---------------------------------------------------------------- the host

class Host:
    def __init__(self, path, wine):
        self.command = ([os.path.join(root, "cmake", "wine-run")] if wine else []) + [path]

    def run(self, stdin=None, data=b"", timeout=600, oneWrite=False):
        """Runs one host process. With stdin a file object, the host reads it;
        otherwise data is written to a pipe, in chunks (or in a single write),
        by the caller thread while threads collect standard output and error."""
        process = subprocess.Popen(self.command, stdin=stdin if stdin is not None else subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = [], []

        def collect(stream, sink):
            while True:
                chunk = stream.read1(1 << 20) if hasattr(stream, "read1") else stream.read(1 << 20)
                if not chunk:
                    return
                sink.append(chunk)

        threads = [threading.Thread(target=collect, args=(process.stdout, out)),
                   threading.Thread(target=collect, args=(process.stderr, err))]
        for t in threads:
            t.daemon = True
            t.start()
        if stdin is None:
            rng = random.Random(len(data))
            try:
                position = 0
                while position < len(data):
                    size = len(data) if oneWrite else rng.choice([1, 3, 4, 7, 100, 4096, 65536, 1 << 20])
                    process.stdin.write(data[position:position + size])
                    process.stdin.flush()
                    position += size
            except BrokenPipeError:
                pass
            try:
                process.stdin.close()
            except BrokenPipeError:
                pass
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = "timed out"
        for t in threads:
            t.join(timeout=30)
        return b"".join(out), b"".join(err), status


def short(data, limit=400):
    """repr of data; a long one as its head and tail with the length."""
    text = repr(data)
    if len(text) <= limit:
        return text
    return "%r ... %r (%d bytes)" % (data[:limit * 2 // 3], data[-limit // 4:], len(data))


def compareBodies(host, bodies, injection, failures):
    expected = [model.answer(body, injection) for body in bodies]
    stream = b"".join(frame(body) for body in bodies)
    out, err, status = host.run(data=stream)
    answers, rest = splitFrames(out)
    passed = 0
    for index, body in enumerate(bodies):
        if index >= len(answers):
            failures.append("no answer to request %d: %s" % (index, short(body)))
            break
        if expected[index].matches(answers[index]):
            passed += 1
        else:
            failures.append("request %d: %s\n  expected %s\n  actual   %s" % (
                index, short(body, 1200), short(expected[index].describe() if expected[index].invalid
                                                else expected[index].exact, 1200),
                short(answers[index], 1200)))
    if len(answers) > len(bodies) or rest:
        failures.append("%d answers and %d stray bytes for %d requests" % (len(answers), len(rest), len(bodies)))
    if err or status != 0:
        failures.append("after the requests: stderr %s, exit status %s" % (short(err), status))
    return passed


def checkStreams(host, injection, failures):
    """Every stream of the corpus, once from a file, where the shared file
    offset tells afterwards how many bytes the host consumed, and once
    through a pipe in a single write."""
    passed = 0
    streams = exchanges.streams(corpusInjection[injection])
    for stream in streams:
        expected = (stream.stdout, stream.stderr, stream.status)
        with tempfile.TemporaryFile() as f:
            f.write(stream.stdin)
            f.seek(0)
            fromFile = host.run(stdin=f)
            consumed = os.lseek(f.fileno(), 0, os.SEEK_CUR)
        fromPipe = host.run(data=stream.stdin, oneWrite=True)
        for how, actual in (("from a file", fromFile), ("through a pipe", fromPipe)):
            if actual != expected:
                failures.append("%s, %s: expected stdout %s stderr %r status %s\n  actual stdout %s stderr %r status %s"
                                % (stream.files, how, short(expected[0], 120), expected[1], expected[2],
                                   short(actual[0], 120), actual[1], actual[2]))
            elif how == "from a file" and consumed != len(stream.stdin) - stream.unread:
                failures.append("%s: host consumed %s input bytes, expected %d"
                                % (stream.files, consumed, len(stream.stdin) - stream.unread))
            else:
                passed += 1
    return passed, 2 * len(streams)


def checkConversation(host, injection, failures):
    """Each answer arrives while standard input stays open: the host neither
    waits for more input nor holds its output back."""
    process = subprocess.Popen(host.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    passed = 0
    bodies = [b'{"id":"1","type":"ping"}', b'{"id":"2","type":"move","dx":1,"dy":-1}', b"{",
              b'{"id":"4","type":"move","dx":0,"dy":1}']
    try:
        for body in bodies:
            expected = model.answer(body, injection)
            os.write(process.stdin.fileno(), frame(body))
            received = b""
            deadline = time.time() + 60
            while True:
                frames, _ = splitFrames(received)
                if frames or time.time() > deadline:
                    break
                ready, _, _ = select.select([process.stdout], [], [], max(0.0, deadline - time.time()))
                chunk = os.read(process.stdout.fileno(), 1 << 16) if ready else b""
                if ready and not chunk:
                    break
                received += chunk
            if frames and expected.matches(frames[0]) and len(received) == 4 + len(frames[0]):
                passed += 1
            else:
                failures.append("conversation: %s answered %s while input stays open, expected %s"
                                % (short(body), short(received), expected.describe()))
                break
    finally:
        process.stdin.close()
        out, err = process.stdout.read(), process.stderr.read()
        status = process.wait()
    if (out, err, status) != (b"", b"", 0):
        failures.append("conversation end: stdout %s stderr %r status %s" % (short(out), err, status))
    return passed, len(bodies)


def checkClosedOutput(host, failures):
    """A response that cannot be written (nobody reads standard output):
    one line on standard error and exit status 0, not a signal."""
    readEnd, writeEnd = os.pipe()
    os.close(readEnd)
    process = subprocess.Popen(host.command, stdin=subprocess.PIPE, stdout=writeEnd,
                               stderr=subprocess.PIPE)
    os.close(writeEnd)
    try:
        _, err = process.communicate(frame(b'{"type":"ping"}') * 3, timeout=120)
    except BrokenPipeError:
        err = process.stderr.read()
    status = process.wait()
    if status != 0 or not err.endswith(b"\n") or err.count(b"\n") != 1 or len(err) < 5:
        failures.append("closed standard output: stderr %r status %s, expected one line and status 0"
                        % (err, status))
        return 0
    return 1


def generateBodies(count, seed):
    rng = random.Random(seed)
    g = Generator(rng)
    fixed = [exchange.request for exchange in exchanges.bodies("injected")]
    bodies = fixed + nestingCases()
    corpus, _ = corpusCases()
    bodies += corpus
    while len(bodies) < count:
        x = rng.random()
        if x < 0.55:
            body = g.request(clean=True)
        elif x < 0.75:
            body = g.request(clean=False)
        elif x < 0.95:
            body = g.mutate(g.request(clean=rng.random() < 0.7))
        else:
            body = g.topLevel()
        if 1 <= len(body) <= maximumMessageBytes:
            bodies.append(body)
    return bodies[:max(count, len(fixed))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="path of nudge-host or nudge-host.exe")
    parser.add_argument("--wine", action="store_true", help="run the host through cmake/wine-run")
    parser.add_argument("--injection", choices=sorted(model.injections), default="linux",
                        help="what the host's injection does with an accepted move")
    parser.add_argument("--count", type=int, default=20000, help="number of request bodies")
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--batch", type=int, default=0,
                        help="requests per host process (default: all in one)")
    args = parser.parse_args()
    if not args.wine:
        # The native host must not move the pointer of a desktop the tests run on.
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
            os.environ.pop(name, None)
        if args.injection == "linux" and model.uinputFault() != os.strerror(errno.ENOENT):
            print("skipped: this machine has /dev/uinput, and the corpus holds the answers of one without it")
            return 77

    started = time.time()
    host = Host(args.host, args.wine)
    failures = checkModel(args.injection, corpusCases()[1])
    if failures:
        print("\n".join(failures))
        print("the model itself is wrong: %d faults" % len(failures))
        return 1
    if corpusDirectory() is None:
        print("note: JSONTestSuite corpus not found, skipped")

    bodies = generateBodies(args.count, args.seed)
    batch = args.batch or len(bodies)
    passed = 0
    for start in range(0, len(bodies), batch):
        passed += compareBodies(host, bodies[start:start + batch], args.injection, failures)
    streamed, streams = checkStreams(host, args.injection, failures)
    conversed, conversation = checkConversation(host, args.injection, failures)
    passed += streamed + conversed + checkClosedOutput(host, failures)
    total = len(bodies) + streams + conversation + 1
    for failure in failures[:20]:
        print(failure)
    if len(failures) > 20:
        print("... %d more failures" % (len(failures) - 20))
    print("%d passed, %d failed (%.1f s)" % (passed, total - passed, time.time() - started))
    return 0 if passed == total and not failures else 1


if __name__ == "__main__":
    sys.exit(main())
