#!/usr/bin/env python3
"""The Arch Linux package as Arch and its derivatives get it: built by
tools/arch, whose makepkg checks the PKGBUILD and runs it as an unprivileged
user this test makes (nudge-makepkg), for the nudge package of the sample
extension, a vendor's of a host name of its own, that vendor's next version
and a second vendor's; then installed with pacman -U, upgraded and removed
with pacman -R in a scratch root with its own database (--root, --dbpath;
no dependency is checked, since that root holds no C library package):

- the manifests are the ones nudge-register layout --family arch gives
  (Firefox's in /usr/lib/mozilla), those under /etc the package's backup
  files, and pacman -Qkk finds every file as packed;
- each manifest's path names the package's host, which answers a ping when
  started from the scratch root's path;
- a manifest under /etc changed by hand survives the upgrade, and is kept as
  .pacsave when the package goes;
- the second vendor's package installs beside the first and goes on its
  own; the nudge package beside both puts its commands on the PATH;
- after pacman -R nothing is left but that .pacsave and pacman's own files.

usage: check_arch.py SOURCE RELEASE_TXT WORK
Exits with 77 (skipped) when not run as root (pacman gives the files their
owners, and the test makes its user) or without makepkg and pacman."""

import argparse
import os
import pathlib
import pwd
import shutil
import subprocess
import sys
import time

import scratch
from scratch import Failure, run

SKIPPED = 77
ACCOUNT = "nudge-makepkg"
# What pacman keeps of its own in the scratch root.
PACMAN_FILES = ("/var/lib/pacman", "/var/cache/pacman", "/var/log/pacman.log")
EDITED = "/etc/opt/chrome/native-messaging-hosts/nudge.package_test.json"


def skip_reason() -> str | None:
    return scratch.skip_reason(
        "pacman --root gives the installed files their owners, and makepkg needs a user made: run as root",
        ("makepkg", "pacman", "bsdtar", "useradd"))


def account() -> str:
    """The unprivileged user makepkg runs as, made when missing."""
    try:
        pwd.getpwnam(ACCOUNT)
    except KeyError:
        run("useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
            "/usr/sbin/nologin", ACCOUNT)
    return ACCOUNT


def package_info(package: pathlib.Path) -> dict[str, list[str]]:
    """The fields of the package's .PKGINFO, each a list of its values."""
    fields: dict[str, list[str]] = {}
    for line in run("bsdtar", "-xOf", package, ".PKGINFO").stdout.splitlines():
        if " = " in line and not line.startswith("#"):
            key, value = line.split(" = ", 1)
            fields.setdefault(key, []).append(value)
    return fields


def package_paths(package: pathlib.Path) -> list[str]:
    """Every path the package installs, folders with a trailing '/'."""
    return ["/" + name for name in run("bsdtar", "-tf", package).stdout.splitlines() if not name.startswith(".")]


def packed_manifests(package: pathlib.Path) -> dict[str, str]:
    return {path: run("bsdtar", "-xOf", package, path.removeprefix("/")).stdout
            for path in package_paths(package) if path.endswith(".json")}


def package_checks(package: pathlib.Path, name: str, version: str, layout: dict[str, str]) -> None:
    info = package_info(package)
    if info["pkgname"] != [name] or info["pkgver"] != [f"{version}-1"] or info["arch"] != [os.uname().machine]:
        raise Failure(f"{package.name} is {info['pkgname']} {info['pkgver']} {info['arch']}")
    backup = sorted("/" + path for path in info.get("backup", []))
    if backup != sorted(path for path in layout if path.startswith("/etc/")):
        raise Failure(f"{package.name} backs up {backup}, not its manifests under /etc")
    paths = package_paths(package)
    commands = sorted(path for path in paths if path.startswith(("/usr/bin/", "/usr/share/man/"))
                      and not path.endswith("/"))
    if name == "nudge":
        wanted = ["/usr/bin/nudge-frames", "/usr/bin/nudge-register", "/usr/share/man/man1/nudge-frames.1.gz",
                  "/usr/share/man/man1/nudge-register.1.gz"]
        if commands != wanted:
            raise Failure(f"{package.name} puts {commands} on the PATH, not {wanted}")
    else:
        host_name = next(host for host, vendor in scratch.VENDORS.items() if vendor == name)
        shared = [path for path in paths if not path.endswith("/") and name not in path
                  and not path.endswith(f"/{host_name}.json")]
        if shared:
            raise Failure(f"{name} owns paths that another vendor's package would own too: {shared}")


def scratch_root(root: pathlib.Path, work: pathlib.Path, packages: dict[str, pathlib.Path], newer: pathlib.Path,
                 layouts: dict[str, dict[str, str]]) -> None:
    configuration = work / "pacman.conf"
    configuration.write_text("[options]\nSigLevel = Never\nLocalFileSigLevel = Never\n")
    pacman = ["pacman", "--root", root, "--dbpath", root / "var/lib/pacman", "--cachedir", root / "var/cache/pacman",
              "--logfile", root / "var/log/pacman.log", "--config", configuration, "--noconfirm"]
    (root / "var/lib/pacman").mkdir(parents=True)
    vendor, other = scratch.VENDORS.values()

    def checks(name: str, layout: dict[str, str]) -> None:
        verified = run(*pacman, "-Qkk", name, check=False)
        if verified.returncode != 0:
            raise Failure(f"pacman -Qkk {name} finds files that are not as packed:\n{verified.stdout}{verified.stderr}")
        scratch.installed_checks(root, layout, name, [])

    # Dependencies are not checked (--nodeps twice): the root holds no glibc package.
    run(*pacman, "-U", "--nodeps", "--nodeps", packages["nudge"], packages[vendor])
    print(f"installed {packages['nudge'].name} and {packages[vendor].name}")
    for name in ("nudge", vendor):
        checks(name, layouts[name])
    version = run(root / "usr/bin/nudge-register", "--version").stdout.strip()
    print(f"{version}, through /usr/bin/nudge-register of the nudge package")

    edited = root / EDITED.removeprefix("/")
    edited_text = edited.read_text().replace("moves the pointer", "moves the pointer here")
    edited.write_text(edited_text)
    run(*pacman, "-U", "--nodeps", "--nodeps", newer)
    print(f"upgraded to {newer.name}")
    installed = run(*pacman, "-Q", vendor).stdout.split()
    if installed != [vendor, package_info(newer)["pkgver"][0]]:
        raise Failure(f"after pacman -U, {installed} is installed, not {newer.name}")
    if edited.read_text() != edited_text or (edited.parent / f"{edited.name}.pacnew").exists():
        raise Failure(f"pacman -U did not keep {EDITED} as it was changed")
    scratch.installed_checks(root, {path: text for path, text in layouts[vendor].items() if path != EDITED},
                             vendor, [])
    scratch.ping(root, EDITED, [])

    run(*pacman, "-U", "--nodeps", "--nodeps", packages[other])
    print(f"installed {packages[other].name} beside it")
    checks(other, layouts[other])
    run(*pacman, "-R", other)
    left = [path for path in package_paths(packages[other])
            if not path.endswith("/") and os.path.lexists(root / path.removeprefix("/"))]
    if left:
        raise Failure(f"left after pacman -R {other}: {left}")
    scratch.ping(root, EDITED, [])
    print(f"removed {other}; {vendor} still answers")

    run(*pacman, "-R", "nudge", vendor)
    print(f"removed nudge and {vendor}")
    left = scratch.left_files(root, PACMAN_FILES)
    if left != [f"{EDITED}.pacsave"]:
        raise Failure(f"left after pacman -R, besides pacman's own files: {left}, not only {EDITED}.pacsave")
    folders = {path.rstrip("/") for package in (packages["nudge"], newer, packages[other])
               for path in package_paths(package) if path.endswith("/")}
    kept = sorted(path for path in folders if (root / path.removeprefix("/")).exists()
                  and not EDITED.startswith(path + "/") and not any(name.startswith(path + "/")
                                                                    for name in PACMAN_FILES))
    if kept:
        raise Failure(f"folders of the packages are left after pacman -R: {kept}")
    print(f"nothing is left but {EDITED}.pacsave, the changed manifest")


def main(source: pathlib.Path, release: pathlib.Path, work: pathlib.Path) -> int:
    reason = skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return SKIPPED
    started = time.monotonic()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    lines = release.read_text().split("\n")
    register = next(pathlib.Path(line) for line in lines[1:] if pathlib.Path(line).name == "nudge-register")
    try:
        user = ["--user", account()]
        packages = {"nudge": scratch.build(source, "arch", work / "nudge", release, None, *user)}
        for host_name, name in scratch.VENDORS.items():
            packages[name] = scratch.build(source, "arch", work / name, release, host_name, *user)
        vendor_host, vendor = next(iter(scratch.VENDORS.items()))
        newer = scratch.build(source, "arch", work / "newer", scratch.release_with_version(
            release, f"{lines[0]}.1", work / "newer-release.txt"), vendor_host, *user)
        layouts = {}
        for name, package in packages.items():
            host_name = None if name == "nudge" else next(h for h, n in scratch.VENDORS.items() if n == name)
            layouts[name] = scratch.expected_layout([str(register)], "arch", host_name, f"/usr/lib/{name}/nudge-host")
            scratch.compare_layout(package.name, packed_manifests(package), layouts[name])
            package_checks(package, name, lines[0], layouts[name])
        package_checks(newer, vendor, f"{lines[0]}.1", layouts[vendor])
        scratch_root(work / "root", work, packages, newer, layouts)
        print(f"the Arch packages build, install, upgrade, answer and remove in a scratch root "
              f"({time.monotonic() - started:.1f} s)")
        return 0
    except (Failure, subprocess.CalledProcessError) as e:
        print(f"FAIL {e}")
        return 1


if __name__ == "__main__":
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("source", type=pathlib.Path)
    parser.add_argument("release", type=pathlib.Path)
    parser.add_argument("work", type=pathlib.Path)
    options = parser.parse_args()
    sys.exit(main(options.source, options.release, options.work))
