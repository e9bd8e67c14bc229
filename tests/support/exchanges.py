"""The corpus of exchanges in tests/exchanges/ (its README says what the
files hold), for the Python test scripts.

injection is "injected" (the system inserts an accepted move's event) or
"unavailable" (the Linux host without a display, on a machine without
/dev/uinput): it picks the answers that depend on it."""

import os
from collections import namedtuple

folder = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "exchanges"))
injections = ("injected", "unavailable")

# request and response bodies; injects: the response depends on the injection.
Exchange = namedtuple("Exchange", "name files request response injects")
# unread: bytes of stdin the host leaves unread when it stops by itself.
Stream = namedtuple("Stream", "name files stdin stdout stderr status unread")


def readCases(subfolder, roles):
    """name -> {role: bytes}; roles longest first, any other file is an error."""
    cases = {}
    directory = os.path.join(folder, subfolder)
    for file in sorted(os.listdir(directory)):
        role = next((r for r in roles if file.endswith(r) and len(file) > len(r)), None)
        if role is None:
            raise ValueError("not a part of an exchange: " + os.path.join(directory, file))
        with open(os.path.join(directory, file), "rb") as f:
            cases.setdefault(file[:-len(role)], {})[role] = f.read()
    if not cases:
        raise ValueError("no exchanges in " + directory)
    return cases


def part(files, name, role, injection):
    """(contents, depends on the injection) of the common file or the injection's own."""
    common, own = files.get(role), files.get("." + injection + role)
    if (common is None) == (own is None):
        raise ValueError("%s: needs either %s or one per injection" % (name, role))
    return (common, False) if common is not None else (own, True)


def required(files, name, role):
    if role not in files:
        raise ValueError("%s: %s is missing" % (name, role))
    return files[role]


def bodies(injection):
    assert injection in injections
    roles = (".injected.response", ".unavailable.response", ".response", ".request")
    result = []
    for name, files in sorted(readCases("bodies", roles).items()):
        response, injects = part(files, name, ".response", injection)
        result.append(Exchange(name, "tests/exchanges/bodies/%s.*" % name, required(files, name, ".request"),
                               response, injects))
    return result


def streams(injection):
    assert injection in injections
    roles = (".injected.stdout", ".unavailable.stdout", ".stdout", ".stdin", ".stderr", ".status", ".unread")
    result = []
    for name, files in sorted(readCases("streams", roles).items()):
        result.append(Stream(name, "tests/exchanges/streams/%s.*" % name, required(files, name, ".stdin"),
                             part(files, name, ".stdout", injection)[0], required(files, name, ".stderr"),
                             int(required(files, name, ".status")), int(files.get(".unread", b"0"))))
    return result
