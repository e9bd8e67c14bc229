"""Frames as a client writes and reads them: a 4-byte little-endian length,
then that many bytes of body. The one place Python tests build or read a
header; each script puts tests/support on sys.path and imports it."""

import struct

headerBytes = 4


def header(length):
    return struct.pack("<I", length)


def frame(body):
    return header(len(body)) + body


def frames(bodies):
    return b"".join(frame(body) for body in bodies)


def split(stream):
    """The bodies of the whole frames at the start of stream, and the bytes
    after them (a cut-off frame)."""
    bodies, position = [], 0
    while position + headerBytes <= len(stream):
        (length,) = struct.unpack_from("<I", stream, position)
        if position + headerBytes + length > len(stream):
            break
        bodies.append(stream[position + headerBytes:position + headerBytes + length])
        position += headerBytes + length
    return bodies, stream[position:]
