#!/usr/bin/env python3
"""Every browser's places against nudge-register, in a mount namespace of its own.

For each browser nudge-register knows, the places check lists ("not
registered: nothing at A, B or C") are the ones it reads, in that order:
a manifest in any one of them alone is found there and works, of two the
earlier is the one named as read, install writes the first per-user one and
layout names it (--scope user) or the first system one (--scope system, per
family). Then a system manifest only in /usr/lib64/mozilla, which only
Firefox builds with a lib64 libdir read, and snaps and Flatpaks laid out
where snapd and Flatpak install them, whose advice check must give, never
"works" for one that cannot start the host.

The system folders (/etc/opt, /etc/chromium, /usr/lib/mozilla, /usr/lib64,
/var/lib) are copies seen by this namespace only, so the machine stays as it
was for everyone else; places in folders that do not exist here (a fork's
own /usr/lib/NAME) cannot be made in a copy and are counted, not tried (the
unit tests hold their order). It needs root (status 77 without).

usage: check_places.py REGISTER HOST
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import browser_table  # noqa: E402  (the browsers, as nudge-register lists them)

SKIP = 77
NAME = "nudge.places_test"
CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
FIREFOX_ID = "places@nudge.example"
# Copied over themselves in the namespace: the system folders the places are in.
COPIED = ["/etc/opt", "/etc/chromium", "/usr/lib/mozilla", "/usr/lib64"]
# Emptied: where snapd and Flatpak install, for the sandboxes laid out below.
EMPTIED = ["/var/lib"]
# Each browser's family, by name: every browser nudge-register knows (inside()).
FAMILIES = {}
WORKS = "  works: the host answers a ping with protocol 2"

failures = 0
passed = 0


def expect(name, condition, detail=""):
    global failures, passed
    if condition:
        passed += 1
    else:
        failures += 1
        print(f"FAIL {name}: {detail}")


class Register:
    def __init__(self, program, environment):
        self.program = program
        self.environment = environment

    def __call__(self, *arguments):
        result = subprocess.run([self.program, *arguments], capture_output=True, text=True, timeout=120,
                                env=self.environment)
        return result.returncode, result.stdout, result.stderr


def ids(browser):
    return ["--firefox-extension", FIREFOX_ID] if FAMILIES[browser] == "firefox" else ["--chrome-extension", CHROME_ID]


def lines_of(output, browser):
    """The lines check printed for browser: its own and the indented ones under them."""
    own, mine = [], False
    for line in output.splitlines():
        if not line.startswith(" "):
            mine = line.startswith(f"{browser}: ")
        if mine:
            own.append(line)
    return own


def places_of(register, browser):
    """The places check reads for browser, in its order, from its line when nothing is there."""
    status, out, _ = register("check", "--browser", browser, "--name", NAME)
    said = [line for line in lines_of(out, browser) if ": not registered: nothing at " in line]
    if status != 1 or len(said) != 1:
        return None
    listed = said[0].split(": not registered: nothing at ", 1)[1]
    head, _, last = listed.rpartition(" or ")
    return head.split(", ") + [last] if head else [last]


def makeable(path):
    """A place this namespace can hold: under the home, or in a copied system folder."""
    return path.startswith(os.environ["HOME"] + "/") or any(path.startswith(root + "/") for root in COPIED)


def clear(places):
    for place in places:
        if makeable(place):
            pathlib.Path(place).unlink(missing_ok=True)


def put(place, text):
    path = pathlib.Path(place)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def check_browser(register, host, browser):
    places = places_of(register, browser)
    expect(f"{browser}: check lists its places", places and places[0].endswith(f"/{NAME}.json"), str(places))
    if not places:
        return 0
    status, out, err = register("install", "--browser", browser, *ids(browser), "--name", NAME, "--host", host)
    expect(f"{browser}: install writes the first per-user place", status == 0
           and out == f"{browser}: wrote {places[0]}; it allows {ids(browser)[1]}\n", f"{status} {out!r} {err!r}")
    text = pathlib.Path(places[0]).read_text() if pathlib.Path(places[0]).exists() else ""
    status, out, _ = register("layout", "--browser", browser, *ids(browser), "--name", NAME, "--host", host)
    expect(f"{browser}: layout --scope user names it", status == 0 and json.loads(out.splitlines()[0])["manifest"]
           == places[0], out)
    system = [place for place in places if not place.startswith(os.environ["HOME"] + "/")]
    # A Gecko build reads /usr/lib/... or /usr/lib64/..., as its libdir.
    for family, other in (("debian", "/usr/lib64/"), ("rpm", "/usr/lib/")):
        wanted = next(place for place in system if not place.startswith(other))
        status, out, _ = register("layout", "--scope", "system", "--family", family, "--browser", browser,
                                  *ids(browser), "--name", NAME, "--host", host)
        expect(f"{browser}: layout --scope system --family {family} names its first system place",
               status == 0 and json.loads(out.splitlines()[0])["manifest"] == wanted, f"{wanted}: {out}")
    clear(places)
    tried = 0
    for at, place in enumerate(places):
        if not makeable(place):
            continue
        tried += 1
        put(place, text)
        status, out, _ = register("check", "--browser", browser, "--name", NAME)
        own = lines_of(out, browser)
        expect(f"{browser}: a manifest at {place} alone is found and works", status == 0
               and own[0].startswith(f"{browser}: found {place}") and WORKS in own, out)
        # Of two places, the earlier is the one read first.
        later = next((other for other in places[at + 1:] if makeable(other)), None)
        if later:
            put(later, text)
            status, out, _ = register("check", "--browser", browser, "--name", NAME)
            own = lines_of(out, browser)
            expect(f"{browser}: {place} comes before {later}", status == 0 and own[0].startswith(
                f"{browser}: found {place}") and any(line.startswith(f"{browser}: also found {later}") for line in own),
                   out)
        clear(places)
    return len(places) - tried


def check_lib64(register, host):
    """A system manifest only in /usr/lib64/mozilla: found, with the builds that read it."""
    status, out, _ = register("layout", "--scope", "system", "--family", "rpm", "--browser", "firefox",
                              *ids("firefox"), "--name", NAME, "--host", host)
    record = json.loads(out.splitlines()[0])
    expect("the rpm family's Firefox folder is lib64's", record["manifest"]
           == f"/usr/lib64/mozilla/native-messaging-hosts/{NAME}.json", out)
    put(record["manifest"], record["text"])
    status, out, _ = register("check", "--browser", "firefox", "--name", NAME)
    expect("check finds the lib64 manifest and says which builds read it", status == 0
           and f"firefox: found {record['manifest']} (system-wide), read by firefox builds whose libdir holds lib64 "
           "(as the RPM distributions' Firefox: Fedora's, openSUSE's, RHEL's)" in out and WORKS in out, out)
    pathlib.Path(record["manifest"]).unlink()


def check_sandboxes(register, host, home):
    """Snaps and Flatpaks where snapd and Flatpak install them: each browser's advice."""
    installs = ["/var/lib/snapd/snap/chromium", "/var/lib/snapd/snap/firefox", "/var/lib/flatpak/app/com.brave.Browser",
                str(home / ".local/share/flatpak/app/org.mozilla.firefox")]
    for folder in installs:
        pathlib.Path(folder).mkdir(parents=True)
    register("install", *ids("chrome"), *ids("firefox"), "--name", NAME, "--host", host)
    status, out, _ = register("check", "--name", NAME)
    chromium, firefox, brave, chrome = (lines_of(out, b) for b in ("chromium", "firefox", "brave", "chrome"))
    expect("snap chromium cannot start the host, and never works", any(
        "the snap of chromium (/var/lib/snapd/snap/chromium) cannot start the host" in line for line in chromium)
           and WORKS not in chromium and "  works outside its sandbox: the host answers a ping with protocol 2"
           in chromium, out)
    expect("snap firefox works after the portal's question; its Flatpak cannot start the host", any(
        "the snap of firefox (/var/lib/snapd/snap/firefox) starts hosts through the WebExtensions portal" in line
        and "Allow Firefox to start WebExtension backend?" in line for line in firefox) and any(
        f"the Flatpak org.mozilla.firefox ({home}/.local/share/flatpak/app/org.mozilla.firefox) cannot start the host"
        in line and "org.freedesktop.Flatpak, a full sandbox escape" in line for line in firefox)
           and WORKS not in firefox, out)
    expect("the Flatpak of brave cannot start the host", any(
        "the Flatpak com.brave.Browser (/var/lib/flatpak/app/com.brave.Browser) cannot start the host" in line
        for line in brave) and WORKS not in brave, out)
    expect("a browser without a sandboxed install works as ever", WORKS in chrome
           and not any("sandbox" in line for line in chrome), out)
    expect("the registrations stay sound: status 0", status == 0, out)
    register("uninstall", "--name", NAME)
    for folder in installs:
        shutil.rmtree(folder)


def inside(register_path, host):
    base = pathlib.Path(tempfile.mkdtemp(prefix="nudge-places-"))
    mounted = []
    try:
        for root in COPIED + EMPTIED:
            copy = base / "copies" / root.strip("/").replace("/", "-")
            if root in COPIED:
                shutil.copytree(root, copy, symlinks=True)
            else:
                copy.mkdir(parents=True)
            subprocess.run(["mount", "--bind", str(copy), root], check=True)
            mounted.append(root)
        home = base / "home"
        home.mkdir()
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "CHROME_CONFIG_HOME", "CHROME_USER_DATA_DIR")}
        environment["HOME"] = os.environ["HOME"] = str(home)
        register = Register(register_path, environment)
        FAMILIES.update((browser.name, browser.family) for browser in browser_table.browsers(register))
        untried = sum(check_browser(register, host, browser) for browser in FAMILIES)
        check_lib64(register, host)
        check_sandboxes(register, host, home)
        print(f"{untried} places in folders that do not exist here were not tried")
    finally:
        for root in reversed(mounted):
            subprocess.run(["umount", root])
        shutil.rmtree(base, ignore_errors=True)
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        return inside(sys.argv[2], sys.argv[3])
    register, host = (os.path.abspath(argument) for argument in sys.argv[1:3])
    if os.geteuid() != 0:
        print("skipped: a mount namespace of its own needs root")
        return SKIP
    if not shutil.which("unshare") or not all(os.path.isdir(root) for root in COPIED + EMPTIED):
        print(f"skipped: needs unshare and {', '.join(COPIED + EMPTIED)}")
        return SKIP
    # unshare makes the namespace's mounts private: nothing leaks out.
    return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), "--inside", register, host]).returncode


if __name__ == "__main__":
    sys.exit(main())
