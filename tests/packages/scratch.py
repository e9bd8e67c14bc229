"""What the RPM and Arch package checks share: building a package with its
tool, the layout nudge-register gives for it, and the checks of a scratch
root that a package was installed into (files where the layout says, the
host answering a ping through an installed manifest, nothing left after
removal)."""

import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys

COMMAND_SECONDS = 300
PING = b'{"id":"1","type":"ping"}'
PING_ANSWER = b'{"id":"1","ok":true,"protocol":2}'
# The extensions the packages are made for (no browser runs them), and the
# host names of two vendors' packages, with the package names the tools give
# them.
CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
FIREFOX_ID = "nudge-package-test@nudge.example"
VENDORS = {"nudge.package_test": "nudge-nudge.package-test", "nudge.package_other": "nudge-nudge.package-other"}
# Where each family's Firefox reads system-wide manifests: what the packages
# must give it, whatever the browser table says.
FIREFOX_FOLDERS = {"rpm": "/usr/lib64/mozilla/native-messaging-hosts", "arch": "/usr/lib/mozilla/native-messaging-hosts"}


class Failure(Exception):
    pass


def skip_reason(why_root: str, tools: tuple[str, ...]) -> str | None:
    """Why the suite cannot run here: not root (why_root says what needs it), or a tool missing; None when it can."""
    if os.geteuid() != 0:
        return why_root
    for tool in tools:
        if shutil.which(tool) is None:
            return f"{tool} is not on this system (make packages installs it)"
    return None


def run(*command, check=True, env=None) -> subprocess.CompletedProcess:
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                            timeout=COMMAND_SECONDS, env=env, stdin=subprocess.DEVNULL)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def release_with_version(release: pathlib.Path, version: str, into: pathlib.Path) -> pathlib.Path:
    """A copy of a release list that gives its programs another version: the
    upgrade's package."""
    lines = release.read_text().split("\n")
    into.parent.mkdir(parents=True, exist_ok=True)
    into.write_text("\n".join([version, *lines[1:]]))
    return into


def build(source: pathlib.Path, tool: str, out: pathlib.Path, release: pathlib.Path, host_name: str | None,
          *arguments) -> pathlib.Path:
    """The package the tool makes for host_name (None: the default, with the
    sample's ids), its one file in out."""
    ids = [] if host_name is None else ["--host-name", host_name, "--chrome-extension", CHROME_ID,
                                        "--firefox-extension", FIREFOX_ID]
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("CHROME_EXTENSION", "FIREFOX_EXTENSION", "HOST_NAME", "ARCH", "BUILD_USER")}
    result = run(sys.executable, source / "tools" / tool, "--release", release, "--out", out, *ids, *arguments,
                 env=environment)
    print(result.stdout, end="")
    (package,) = out.iterdir()
    return package


def expected_layout(register: list[str], family: str, host_name: str | None, host: str) -> dict[str, str]:
    """Manifest path -> text, as nudge-register layout --family says."""
    ids = ["--chrome-extension", "bpgipajgbgmaminmgipdhbmedlgkncoo", "--firefox-extension",
           "nudge-sample@nudge.example"] if host_name is None else [
        "--name", host_name, "--chrome-extension", CHROME_ID, "--firefox-extension", FIREFOX_ID]
    result = run(*register, "layout", "--platform", "linux", "--scope", "system", "--family", family, "--host", host,
                 *ids)
    records = [json.loads(line) for line in result.stdout.splitlines()]
    layout = {record["manifest"]: record["text"] for record in records}
    firefox = [record["manifest"] for record in records if "firefox" in record["browsers"]]
    if [str(pathlib.PurePosixPath(path).parent) for path in firefox] != [FIREFOX_FOLDERS[family]]:
        raise Failure(f"layout --family {family} puts Firefox's manifest in {firefox}, not {FIREFOX_FOLDERS[family]}")
    return layout


def compare_layout(name: str, packed: dict[str, str], expected: dict[str, str]) -> None:
    """The manifests a package holds (path -> text) are the layout's."""
    if packed != expected:
        raise Failure(f"{name} holds the manifests {sorted(packed)}, the layout says {sorted(expected)}"
                      + "".join(f"\n{path}: {packed[path]!r} is not {expected[path]!r}"
                                for path in sorted(packed.keys() & expected.keys()) if packed[path] != expected[path]))


def frame(body: bytes) -> bytes:
    return struct.pack("<I", len(body)) + body


def ping(root: pathlib.Path, manifest: str, emulator: list[str]) -> None:
    """Starts the program that the installed manifest's path names, inside
    root, and sends it a ping, as a browser would."""
    text = (root / manifest.removeprefix("/")).read_text()
    host = root / json.loads(text)["path"].removeprefix("/")
    result = subprocess.run([*emulator, str(host)], input=frame(PING), capture_output=True, timeout=COMMAND_SECONDS)
    if result.stdout != frame(PING_ANSWER):
        raise Failure(f"{host} (of {manifest}) answered a ping with {result.stdout!r}, status {result.returncode}, "
                      f"{result.stderr!r}")


def installed_checks(root: pathlib.Path, layout: dict[str, str], package: str, emulator: list[str]) -> None:
    """Every manifest of the layout installed with its text, naming the
    package's host, which answers through it."""
    host = f"/usr/lib/{package}/nudge-host"
    for path, text in layout.items():
        installed = root / path.removeprefix("/")
        if not installed.is_file() or installed.read_text() != text:
            raise Failure(f"{path} is not installed as the layout says")
        if json.loads(text)["path"] != host:
            raise Failure(f"{path} names {json.loads(text)['path']}, not {host}")
        ping(root, path, emulator)


def left_files(root: pathlib.Path, ignored: tuple[str, ...]) -> list[str]:
    """Every file and link under root (folders aside), but those under the ignored folders."""
    left = []
    for path in sorted(root.rglob("*")):
        name = "/" + path.relative_to(root).as_posix()
        if not any(name == folder or name.startswith(folder + "/") for folder in ignored) and (
                path.is_symlink() or not path.is_dir()):
            left.append(name)
    return left


def emulator() -> list[str]:
    """The emulator the build's programs run under (NUDGE_EMULATOR), if any."""
    return os.environ.get("NUDGE_EMULATOR", "").split()
