#!/usr/bin/env python3
"""The RPMs as Fedora, openSUSE and RHEL get them: built by tools/rpm (the
nudge package for the sample extension, a vendor's for a host name of its
own, that vendor's next version, and a second vendor's, whose MAINTAINER
holds "%%"), checked by rpmlint with packaging/rpm/rpmlint.toml (no error,
no warning), then installed, upgraded and removed with rpm --root in a
scratch root, --nodeps since that root holds no C library package:

- the manifests are the ones nudge-register layout --family rpm gives
  (Firefox's in /usr/lib64/mozilla), and rpm -V finds every file as packed;
- each manifest's path names the package's host, which answers a ping when
  started from the scratch root's path;
- a manifest under /etc changed by hand survives the upgrade, and is kept as
  .rpmsave when the package goes;
- the second vendor's package installs beside the first and goes on its
  own; the nudge package beside both puts its commands on the PATH;
- after rpm -e nothing is left but that .rpmsave and rpm's database.

With --arch aarch64 (the linux-arm64 build's programs; --register names a
nudge-register that runs here) the same, the host started under the
emulator of NUDGE_EMULATOR.

usage: check_rpm.py SOURCE RELEASE_TXT WORK [--arch x86_64|aarch64] [--register PROGRAM]
Exits with 77 (skipped) when not run as root (rpm gives the files their
owners) or without rpmbuild and rpmlint."""

import argparse
import os
import pathlib
import shutil
import sys
import time

import scratch
from scratch import Failure, run

SKIPPED = 77
DATABASE = "/var/lib/rpm"
# What the programs link, which the Requires must name.
LINKED_LIBRARIES = ("libc.so.6", "libstdc++.so.6")
MACHINES = {"x86_64": "Advanced Micro Devices X86-64", "aarch64": "AArch64"}
EDITED = "/etc/opt/chrome/native-messaging-hosts/nudge.package_test.json"
# A maintainer whose '%%' rpmbuild would read as one '%', were it not escaped.
MACRO_MAINTAINER = "Vendor 100%% <vendor@example.org>"


def skip_reason() -> str | None:
    return scratch.skip_reason(
        "rpm --root gives the installed files their owners: run the suite as root",
        ("rpm", "rpmbuild", "rpmlint", "bsdtar"))


def query(package: pathlib.Path, *what) -> list[str]:
    return run("rpm", "-qp", *what, package).stdout.splitlines()


def rpmlint(source: pathlib.Path, packages: list[pathlib.Path]) -> None:
    result = run("rpmlint", "-c", source / "packaging" / "rpm" / "rpmlint.toml", *packages, check=False)
    print(f"rpmlint {' '.join(package.name for package in packages)}:\n{result.stdout}{result.stderr}", end="")
    if result.returncode != 0 or " 0 errors, 0 warnings," not in result.stdout:
        raise Failure("rpmlint reports an error or a warning that packaging/rpm/rpmlint.toml does not explain")


def package_checks(package: pathlib.Path, name: str, architecture: str, host: pathlib.Path) -> None:
    """Its name and processor, Requires from what the programs link, Recommends
    of libraries the host loads, programs for that processor; the nudge
    package alone puts commands on the PATH, a vendor's owns no file another
    vendor's would own too."""
    fields = query(package, "--queryformat", "%{NAME} %{ARCH}\\n")
    if fields != [f"{name} {architecture}"]:
        raise Failure(f"{package.name} is {fields}, not {name} for {architecture}")
    requires = query(package, "--requires")
    for library in LINKED_LIBRARIES:
        if not any(item.startswith(f"{library}(") for item in requires):
            raise Failure(f"{package.name} does not require {library}: {requires}")
    recommends = query(package, "--recommends")
    loaded = host.read_bytes()
    for item in recommends:
        if item.split("(")[0].encode() + b"\0" not in loaded:
            raise Failure(f"{package.name} recommends {item}, which the host does not load")
    if len(recommends) != 4:
        raise Failure(f"{package.name} recommends {recommends}")
    files = query(package, "--list")
    commands = [path for path in files if path.startswith(("/usr/bin/", "/usr/share/man/"))]
    if name == "nudge":
        wanted = ["/usr/bin/nudge-frames", "/usr/bin/nudge-register", "/usr/share/man/man1/nudge-frames.1.gz",
                  "/usr/share/man/man1/nudge-register.1.gz"]
        if sorted(commands) != wanted:
            raise Failure(f"{package.name} puts {commands} on the PATH, not {wanted}")
    else:
        folders = {line.split()[0] for line in query(package, "--dump") if line.split()[4].startswith("04")}
        shared = [path for path in files if path not in folders and name not in path
                  and not path.endswith(f"/{host_name_of(name)}.json")]
        if shared:
            raise Failure(f"{name} owns paths that another vendor's package would own too: {shared}")
    tree = package.parent / "read"
    tree.mkdir()
    run("bsdtar", "-xf", package, "-C", tree)  # libarchive reads an RPM's payload
    for program in sorted((tree / "usr/lib" / name).iterdir()):
        header = run("readelf", "--file-header", program).stdout
        if f"Machine:                           {MACHINES[architecture]}" not in header:
            raise Failure(f"{program.name} of {package.name} is not for {MACHINES[architecture]}")
    shutil.rmtree(tree)


def host_name_of(package: str) -> str:
    return next(host for host, name in scratch.VENDORS.items() if name == package)


def packed_manifests(package: pathlib.Path) -> set[str]:
    return {path for path in query(package, "--list") if path.endswith(".json")}


def scratch_root(root: pathlib.Path, packages: dict[str, pathlib.Path], newer: pathlib.Path,
                 layouts: dict[str, dict[str, str]], emulator: list[str]) -> None:
    rpm = ["rpm", "--root", root, "--dbpath", DATABASE]
    # A package for another processor is installed all the same: its host runs under the emulator.
    installing = ["--nodeps", *(["--ignorearch"] if emulator else [])]
    vendor, other = scratch.VENDORS
    vendor_package, other_package = scratch.VENDORS[vendor], scratch.VENDORS[other]

    for name in ("nudge", vendor_package):
        run(*rpm, *installing, "-i", packages[name])
        print(f"installed {packages[name].name}")
    for name in ("nudge", vendor_package):
        verified = run(*rpm, "--nodeps", "-V", name, check=False)
        if verified.returncode != 0 or verified.stdout:
            raise Failure(f"rpm -V {name} finds files that are not as packed:\n{verified.stdout}{verified.stderr}")
        scratch.installed_checks(root, layouts[name], name, emulator)
    version = run(*emulator, root / "usr/bin/nudge-register", "--version").stdout.strip()
    print(f"{version}, through /usr/bin/nudge-register of the nudge package")

    # A manifest under /etc changed by the administrator, then the upgrade.
    edited = root / EDITED.removeprefix("/")
    edited_text = edited.read_text().replace("moves the pointer", "moves the pointer here")
    edited.write_text(edited_text)
    run(*rpm, *installing, "-U", newer)
    print(f"upgraded to {newer.name}")
    installed = run(*rpm, "-q", vendor_package).stdout.strip()
    if installed != newer.name.removesuffix(".rpm"):
        raise Failure(f"after rpm -U, {installed} is installed, not {newer.name}")
    if edited.read_text() != edited_text or (edited.parent / f"{edited.name}.rpmnew").exists():
        raise Failure(f"rpm -U did not keep {EDITED} as it was changed")
    scratch.installed_checks(root, {path: text for path, text in layouts[vendor_package].items() if path != EDITED},
                             vendor_package, emulator)
    scratch.ping(root, EDITED, emulator)

    # A second vendor's package beside it, removed on its own.
    run(*rpm, *installing, "-i", packages[other_package])
    print(f"installed {packages[other_package].name} beside it")
    scratch.installed_checks(root, layouts[other_package], other_package, emulator)
    scratch.ping(root, EDITED, emulator)
    run(*rpm, "--nodeps", "-e", other_package)
    left = [path for path in query(packages[other_package], "--list")
            if (root / path.removeprefix("/")).is_file() or (root / path.removeprefix("/")).is_symlink()]
    if left:
        raise Failure(f"left after rpm -e {other_package}: {left}")
    scratch.ping(root, EDITED, emulator)
    print(f"removed {other_package}; {vendor_package} still answers")

    for name in ("nudge", vendor_package):
        run(*rpm, "--nodeps", "-e", name)
        print(f"removed {name}")
    left = scratch.left_files(root, (DATABASE,))
    if left != [f"{EDITED}.rpmsave"]:
        raise Failure(f"left after rpm -e, besides rpm's database: {left}, not only {EDITED}.rpmsave")
    paths = {path for package in (packages["nudge"], newer, packages[other_package])
               for path in query(package, "--list")}
    kept = sorted(path for path in paths if (root / path.removeprefix("/")).exists()
                  and not EDITED.startswith(path + "/"))
    if kept:
        raise Failure(f"folders the packages owned are left after rpm -e: {kept}")
    print(f"nothing is left but {EDITED}.rpmsave, the changed manifest")


def main(source: pathlib.Path, release: pathlib.Path, work: pathlib.Path, architecture: str,
         register: pathlib.Path | None) -> int:
    reason = skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return SKIPPED
    started = time.monotonic()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    emulator = scratch.emulator() if architecture != os.uname().machine else []
    lines = release.read_text().split("\n")
    programs = {pathlib.Path(line).name: pathlib.Path(line) for line in lines[1:] if line}
    asking = [str(register)] if register else [str(programs["nudge-register"])]
    tool = ["--arch", architecture, *(["--register", str(register)] if register else [])]
    try:
        packages = {"nudge": scratch.build(source, "rpm", work / "nudge", release, None, *tool)}
        vendor, other = scratch.VENDORS
        packages[scratch.VENDORS[vendor]] = scratch.build(source, "rpm", work / "vendor", release, vendor, *tool)
        packages[scratch.VENDORS[other]] = scratch.build(source, "rpm", work / "other", release, other, *tool,
                                                         "--maintainer", MACRO_MAINTAINER)
        if query(packages[scratch.VENDORS[other]], "--queryformat", "%{PACKAGER}") != [MACRO_MAINTAINER]:
            raise Failure(f"the Packager of {packages[scratch.VENDORS[other]].name} is not {MACRO_MAINTAINER}")
        newer = scratch.build(source, "rpm", work / "newer", scratch.release_with_version(
            release, f"{lines[0]}.1", work / "newer-release.txt"), vendor, *tool)
        rpmlint(source, [*packages.values(), newer])

        layouts = {}
        for name, package in packages.items():
            host_name = None if name == "nudge" else host_name_of(name)
            layouts[name] = scratch.expected_layout(asking, "rpm", host_name, f"/usr/lib/{name}/nudge-host")
            if packed_manifests(package) != set(layouts[name]):
                raise Failure(f"{package.name} holds {sorted(packed_manifests(package))}, "
                              f"the layout {sorted(layouts[name])}")
            package_checks(package, name, architecture, programs["nudge-host"])
        scratch_root(work / "root", packages, newer, layouts, emulator)
        print(f"the {architecture} RPMs are rpmlint-clean, install, upgrade, answer and remove in a scratch root "
              f"({time.monotonic() - started:.1f} s)")
        return 0
    except Failure as e:
        print(f"FAIL {e}")
        return 1


if __name__ == "__main__":
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("source", type=pathlib.Path)
    parser.add_argument("release", type=pathlib.Path)
    parser.add_argument("work", type=pathlib.Path)
    parser.add_argument("--arch", choices=MACHINES.keys(), default=os.uname().machine)
    parser.add_argument("--register", type=pathlib.Path)
    options = parser.parse_args()
    sys.exit(main(options.source, options.release, options.work, options.arch, options.register))
