"""An independent model of the nudge protocol, for comparing against the host.

It decodes a request body, dispatches it and encodes the response exactly as
the host must, written from the protocol rules alone and sharing no code with
the host. Standard library only; the JSON reader is our own, because general
readers accept what the host must refuse (NaN, unlimited nesting, ...) and
replace invalid UTF-8 differently.

Entry point: answer(body, injection) -> Answer.
"""

import os
import re

maximumNestingDepth = 10000
maximumDeltaCounts = 24
maximumUpwardCounts = 6
protocolVersion = 2
int32Min = -2147483648
int32Max = 2147483647

invalidJSONPrefix = b'{"ok":false,"error":"invalid JSON: '

def uinputFault():
    """Why /dev/uinput cannot be opened for writing, in the system's message,
    or None when it can."""
    try:
        os.close(os.open("/dev/uinput", os.O_WRONLY | os.O_CLOEXEC))
        return None
    except OSError as error:
        return error.strerror


# What the system's injection does with an accepted, non-zero move:
# (count of events inserted, error text or ""). The Linux host runs here
# without DISPLAY and, where /dev/uinput cannot be written, says what is missing.
injections = {
    "linux": lambda dx, dy: (0, "pointer injection needs write access to /dev/uinput (%s) or an X11 display "
                                "(DISPLAY is not set)" % uinputFault()),
    "windows": lambda dx, dy: (1, ""),
}


class DecodeError(Exception):
    """A body that is not an acceptable request; the wording is the host's."""


# ---------------------------------------------------------------- UTF-8

def decodeUTF8Lossy(raw):
    """Decodes bytes as UTF-8; every byte that is not part of a valid
    sequence becomes one U+FFFD (so the cut-off E2 82 gives two)."""
    out = []
    i, n = 0, len(raw)
    while i < n:
        b0 = raw[i]
        if b0 < 0x80:
            out.append(chr(b0))
            i += 1
            continue
        # Lead byte -> (length, allowed range of the second byte).
        if 0xC2 <= b0 <= 0xDF:
            size, lo, hi = 2, 0x80, 0xBF
        elif b0 == 0xE0:
            size, lo, hi = 3, 0xA0, 0xBF
        elif 0xE1 <= b0 <= 0xEC or 0xEE <= b0 <= 0xEF:
            size, lo, hi = 3, 0x80, 0xBF
        elif b0 == 0xED:  # excludes the UTF-16 surrogates
            size, lo, hi = 3, 0x80, 0x9F
        elif b0 == 0xF0:
            size, lo, hi = 4, 0x90, 0xBF
        elif 0xF1 <= b0 <= 0xF3:
            size, lo, hi = 4, 0x80, 0xBF
        elif b0 == 0xF4:
            size, lo, hi = 4, 0x80, 0x8F
        else:
            out.append("\ufffd")
            i += 1
            continue
        ok = i + size <= n and lo <= raw[i + 1] <= hi and all(
            0x80 <= raw[i + k] <= 0xBF for k in range(2, size))
        if ok:
            out.append(raw[i:i + size].decode("utf-8"))
            i += size
        else:
            out.append("\ufffd")
            i += 1
    return "".join(out)


# ---------------------------------------------------------------- reader

whitespace = b" \t\n\r"
numberPattern = re.compile(rb"-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")
hexDigits = b"0123456789abcdefABCDEF"
simpleEscapes = {ord('"'): '"', ord("\\"): "\\", ord("/"): "/", ord("b"): "\b",
                 ord("f"): "\f", ord("n"): "\n", ord("r"): "\r", ord("t"): "\t"}


def skipWhitespace(body, pos):
    while pos < len(body) and body[pos] in whitespace:
        pos += 1
    return pos


def readHex4(body, pos):
    digits = body[pos:pos + 4]
    if len(digits) != 4 or any(d not in hexDigits for d in digits):
        raise DecodeError("bad \\u escape at %d" % pos)
    return int(digits, 16)


def readString(body, pos):
    """body[pos] is '"'. Returns (decoded text, position after the quote)."""
    assert body[pos] == ord('"')
    pos += 1
    parts = []
    run = pos  # start of the current run of raw bytes
    n = len(body)
    while True:
        if pos >= n:
            raise DecodeError("unterminated string")
        c = body[pos]
        if c == ord('"'):
            parts.append(decodeUTF8Lossy(body[run:pos]))
            return "".join(parts), pos + 1
        if c < 0x20:
            raise DecodeError("control character in string at %d" % pos)
        if c != ord("\\"):
            pos += 1
            continue
        parts.append(decodeUTF8Lossy(body[run:pos]))
        if pos + 1 >= n:
            raise DecodeError("unterminated escape")
        e = body[pos + 1]
        if e in simpleEscapes:
            parts.append(simpleEscapes[e])
            pos += 2
        elif e == ord("u"):
            unit = readHex4(body, pos + 2)
            pos += 6
            if 0xD800 <= unit <= 0xDBFF:
                # A high surrogate pairs only with an immediately following
                # \u escape of a low surrogate; otherwise it stands alone.
                if body[pos:pos + 2] == b"\\u":
                    low = readHex4(body, pos + 2)
                    if 0xDC00 <= low <= 0xDFFF:
                        parts.append(chr(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)))
                        pos += 6
                    else:
                        parts.append("\ufffd")
                else:
                    parts.append("\ufffd")
            elif 0xDC00 <= unit <= 0xDFFF:
                parts.append("\ufffd")
            else:
                parts.append(chr(unit))
        else:
            raise DecodeError("invalid escape at %d" % pos)
        run = pos


def readValue(body):
    """Validates the whole body as one JSON value, without recursion.
    Returns the value as a tree: ("object", [(key, value), ...]),
    ("array", [...]), ("string", text), ("number", literal bytes),
    ("true",), ("false",), ("null",)."""
    n = len(body)
    stack = []  # open containers: [kind, items, pending key]
    pos = skipWhitespace(body, 0)

    def expect(position, what):
        if position >= n:
            raise DecodeError("unexpected end, expected " + what)
        return body[position]

    def readKey(position):
        if expect(position, "key") != ord('"'):
            raise DecodeError("expected key at %d" % position)
        key, position = readString(body, position)
        position = skipWhitespace(body, position)
        if expect(position, "':'") != ord(":"):
            raise DecodeError("expected ':' at %d" % position)
        return key, skipWhitespace(body, position + 1)

    while True:
        # A value starts at pos.
        c = expect(pos, "value")
        value = None
        if c in b"{[":
            if len(stack) + 1 > maximumNestingDepth:
                raise DecodeError("nesting too deep at %d" % pos)
            pos = skipWhitespace(body, pos + 1)
            close = ord("}") if c == ord("{") else ord("]")
            if expect(pos, "member or end") == close:
                value = ("object", []) if c == ord("{") else ("array", [])
                pos += 1
            elif c == ord("{"):
                key, pos = readKey(pos)
                stack.append(["object", [], key])
                continue
            else:
                stack.append(["array", [], None])
                continue
        elif c == ord('"'):
            text, pos = readString(body, pos)
            value = ("string", text)
        elif c == ord("-") or ord("0") <= c <= ord("9"):
            m = numberPattern.match(body, pos)
            if not m:
                raise DecodeError("bad number at %d" % pos)
            value = ("number", m.group(0))
            pos = m.end()
        else:
            for word in (b"true", b"false", b"null"):
                if body.startswith(word, pos):
                    value = (word.decode(),)
                    pos += len(word)
                    break
            else:
                raise DecodeError("invalid character at %d" % pos)

        # A value is complete: hand it to the enclosing containers.
        while True:
            pos = skipWhitespace(body, pos)
            if not stack:
                if pos != n:
                    raise DecodeError("trailing data at %d" % pos)
                return value
            top = stack[-1]
            if top[0] == "object":
                top[1].append((top[2], value))
            else:
                top[1].append(value)
            c = expect(pos, "',' or end")
            if c == ord(","):
                pos = skipWhitespace(body, pos + 1)
                if top[0] == "object":
                    top[2], pos = readKey(pos)
                break  # the next value starts at pos
            if c == (ord("}") if top[0] == "object" else ord("]")):
                stack.pop()
                value = (top[0], top[1])
                pos += 1
                continue
            raise DecodeError("unexpected character at %d" % pos)


# ---------------------------------------------------------------- request

fieldKeys = ("id", "type", "dx", "dy")


def asciiLower(text):
    return "".join(chr(ord(ch) + 32) if "A" <= ch <= "Z" else ch for ch in text)


def fieldFor(key):
    if key in fieldKeys:
        return key
    lowered = asciiLower(key)
    return lowered if lowered in fieldKeys else None


def decodeRequest(body):
    """Returns a dict with "id", "type" (text, "" when absent) and "dx",
    "dy" (int or None when absent); raises DecodeError."""
    top = readValue(body)
    request = {"id": "", "type": "", "dx": None, "dy": None}
    if top[0] == "null":
        return request
    if top[0] != "object":
        raise DecodeError("top-level value is not an object")
    fault = None
    for key, value in top[1]:
        field = fieldFor(key)
        if field is None:
            continue
        kind = value[0]
        if kind == "null":
            if field in ("dx", "dy"):
                request[field] = None
            continue
        if field in ("id", "type"):
            if kind == "string":
                request[field] = value[1]
            elif fault is None:
                fault = "%s is not a string" % field
        else:
            literal = value[1] if kind == "number" else b""
            if kind == "number" and b"." not in literal and b"e" not in literal \
                    and b"E" not in literal and int32Min <= int(literal) <= int32Max:
                request[field] = int(literal)
            elif fault is None:
                fault = "%s is not a 32-bit integer" % field
    if fault is not None:
        raise DecodeError(fault)
    return request


# ---------------------------------------------------------------- response

def escapeText(text):
    out = ['"']
    for ch in text:
        cp = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\f\n\r\t":
            out.append({"\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}[ch])
        elif cp < 0x20 or ch in "<>&" or cp in (0x2028, 0x2029):
            out.append("\\u%04x" % cp)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def encodeResponse(response):
    parts = []
    if response["id"]:
        parts.append('"id":' + escapeText(response["id"]))
    parts.append('"ok":' + ("true" if response["ok"] else "false"))
    if response["error"]:
        parts.append('"error":' + escapeText(response["error"]))
    for key in ("sent", "dx", "dy", "protocol"):
        if response[key]:
            parts.append('"%s":%d' % (key, response[key]))
    return ("{" + ",".join(parts) + "}").encode("utf-8")


# ---------------------------------------------------------------- dispatch

def relativeMove(dx, dy, inject):
    if dy > 0:
        return 0, "downward vertical movement is blocked"
    if dy < -maximumUpwardCounts:
        return 0, "upward vertical movement exceeds %d counts" % maximumUpwardCounts
    if dx < -maximumDeltaCounts or dx > maximumDeltaCounts:
        return 0, "horizontal movement exceeds %d counts" % maximumDeltaCounts
    if dx == 0 and dy == 0:
        return 0, ""
    return inject(dx, dy)


class Answer:
    """The expected response body: exact bytes, or (for a body that fails
    to decode) only the known prefix of an invalid-JSON answer."""

    def __init__(self, exact=None, invalid=False):
        self.exact = exact
        self.invalid = invalid

    def matches(self, actual):
        if not self.invalid:
            return actual == self.exact
        return isInvalidJSONAnswer(actual)

    def describe(self):
        if not self.invalid:
            return repr(self.exact)
        return repr(invalidJSONPrefix) + " + <fault text> + b'\"}'"


allowedEscapes = {b'\\"', b"\\\\", b"\\b", b"\\f", b"\\n", b"\\r", b"\\t",
                  b"\\u003c", b"\\u003e", b"\\u0026", b"\\u2028", b"\\u2029", b"\\ufffd"}
allowedEscapes |= {b"\\u%04x" % cp for cp in range(0x20) if chr(cp) not in "\b\f\n\r\t"}
escapePattern = re.compile(rb"\\(?:u....|.)", re.S)


def isInvalidJSONAnswer(actual):
    """True when actual is {"ok":false,"error":"invalid JSON: <text>"} with
    a non-empty text written by the response escaping rules and nothing else."""
    if not actual.startswith(invalidJSONPrefix) or not actual.endswith(b'"}'):
        return False
    text = actual[len(invalidJSONPrefix):-2]
    if not text:
        return False
    try:
        value = readValue(b'"' + text + b'"')
        raw = text.decode("utf-8")
    except (DecodeError, UnicodeDecodeError):
        return False
    if value[0] != "string" or any(ch in raw for ch in "<>&\u2028\u2029"):
        return False
    return all(e in allowedEscapes for e in escapePattern.findall(text))


def answer(body, injection="linux"):
    inject = injections[injection] if isinstance(injection, str) else injection
    try:
        request = decodeRequest(body)
    except DecodeError:
        return Answer(invalid=True)
    response = {"id": request["id"], "ok": False, "error": "", "sent": 0,
                "dx": 0, "dy": 0, "protocol": 0}
    if request["type"] == "ping":
        response["ok"] = True
        response["protocol"] = protocolVersion
    elif request["type"] == "move":
        if request["dx"] is None or request["dy"] is None:
            response["error"] = "move requires integer dx and dy"
        else:
            dx, dy = request["dx"], request["dy"]
            response["dx"], response["dy"] = dx, dy
            response["sent"], response["error"] = relativeMove(dx, dy, inject)
            response["ok"] = not response["error"]
    else:
        response["error"] = "unsupported message type"
    return Answer(exact=encodeResponse(response))
