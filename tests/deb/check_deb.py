#!/usr/bin/env python3
"""The Debian package as a machine gets it: built by tools/deb for the test
extension's ids and a host name of its own, checked by lintian, installed
with dpkg -i, used by headless Chromium (a fresh profile, so only the
system-wide manifest can name the host) and Firefox ESR, then purged: no file
of the package may be left. dpkg --purge runs whatever happens before it.

A second vendor's package (another host name, so another package name and
program folder) installs beside it and purges on its own, leaving the first
working. The package for the default host name is built and its contents
read, not installed: it alone is called nudge and puts commands on the PATH.

Where a per-user manifest of the same name exists too, each browser is run
again to see which one it reads (the per-user one names a wrapper that
leaves a mark, then starts the same host), and nudge-register check must say
so: once with a per-user manifest that allows the test extension, once with
one that does not.

For another architecture than this machine's (--arch arm64, with the
programs of a build for it), the packages are built, checked by lintian and
read (fields, contents, the processor of the programs), not installed;
--register names a nudge-register that runs here.

usage: check_deb.py SOURCE RELEASE_TXT WORK [--arch ARCH --register PROGRAM]
Exits with 77 (skipped) when not run as root, without dpkg, or when one of
the test's packages is already on the machine (the test would replace it);
the checks of another architecture need neither root nor browsers."""

import argparse

import json
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "browsers"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import browser_table  # noqa: E402  (the browsers, as nudge-register lists them)
import browsers  # noqa: E402  (the browser suite's machinery)

SKIPPED = 77
# Names no other suite registers, so that nothing they check sees these
# manifests, and the packages tools/deb names after them.
HOST_NAME = "nudge.package_test"
PACKAGE = "nudge-nudge.package-test"
OTHER_HOST_NAME = "nudge.package_other"
OTHER_PACKAGE = "nudge-nudge.package-other"
PROGRAMS = pathlib.Path("/usr/lib") / PACKAGE
SYSTEM_MANIFESTS = {
    "chromium": pathlib.Path("/etc/chromium/native-messaging-hosts"),
    "firefox": pathlib.Path("/usr/lib/mozilla/native-messaging-hosts"),
}
PING = {"id": "1", "type": "ping"}
PING_ANSWER = '{"id":"1","ok":true,"protocol":2}'
COMMAND_SECONDS = 300
# The processor readelf names for the programs of each architecture.
MACHINES = {"amd64": "Advanced Micro Devices X86-64", "arm64": "AArch64"}
# The libraries the programs link (the C++ runtime: nudge-register), which the Depends must name.
LINKED_PACKAGES = ("libc6", "libstdc++6")


class Failure(Exception):
    pass


def run(*command, check=True, env=None) -> subprocess.CompletedProcess:
    result = subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_SECONDS, env=env,
                            stdin=subprocess.DEVNULL)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(command)} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def skip_reason() -> str | None:
    if os.geteuid() != 0:
        return "installing a package needs root: run the suite as root"
    if shutil.which("dpkg") is None or shutil.which("dpkg-deb") is None:
        return "dpkg is not on this system"
    for package in (PACKAGE, OTHER_PACKAGE):
        status = run("dpkg-query", "-W", "-f=${db:Status-Status}", package, check=False).stdout
        if status and status != "not-installed":
            return f"a {package} package is on this machine ({status}): the test would replace it"
    return None


def build(source: pathlib.Path, release: pathlib.Path, out: pathlib.Path, host_name: str | None,
          package: str, architecture: str = "amd64", register: pathlib.Path | None = None) -> pathlib.Path:
    """The package for host_name (None: the default), which must be called package."""
    chrome_ids = [browsers.chrome_id(browsers.CHROME_KEY), browsers.sample_ids()[0]]
    firefox_ids = [browsers.FIREFOX_ID, browsers.sample_ids()[1]]
    result = run(sys.executable, str(source / "tools" / "deb"), "--release", str(release), "--out", str(out),
                 "--chrome-extension", ",".join(chrome_ids), "--firefox-extension", ",".join(firefox_ids),
                 *(["--host-name", host_name] if host_name else []), "--product", "nudge package test",
                 "--manufacturer", "the nudge tests", "--arch", architecture,
                 *(["--register", str(register)] if register else []),
                 env={k: v for k, v in os.environ.items() if k != "HOST_NAME"})
    print(result.stdout, end="")
    found = list(out.glob(f"{package}_*_{architecture}.deb"))
    if len(found) != 1 or run("dpkg-deb", "-f", str(found[0]), "Package").stdout.strip() != package:
        raise Failure(f"tools/deb for the host name {host_name} did not make the package {package}: {found}")
    return found[0]


def lintian(package: pathlib.Path) -> None:
    result = run("lintian", "--fail-on", "error", "--display-info", "--pedantic", str(package), check=False)
    print(f"lintian {package.name}:\n{result.stdout}{result.stderr}", end="")
    if result.returncode != 0:
        raise Failure("lintian reports an error")


def contents(package: pathlib.Path) -> list[pathlib.Path]:
    """Every path the package installs, as dpkg-deb lists it."""
    names = run("dpkg-deb", "-c", str(package)).stdout.splitlines()
    paths = []
    for line in names:
        name = line.split(None, 5)[5].split(" -> ")[0]
        if name not in ("./", "."):
            paths.append(pathlib.Path("/") / name.removeprefix("./").rstrip("/"))
    return paths


def browser_run(name: str, root: pathlib.Path, user_manifest: dict | None) -> dict:
    """Runs the test extension in a fresh profile of browser `name`; its reports."""
    root.mkdir(parents=True)
    env = browsers.private_environment(str(root))
    home = root / "home"
    listener = browsers.Listener()
    browser = None
    try:
        extension = browsers.extension_dir(str(root), name, listener, False, 1)
        config = pathlib.Path(extension) / "config.json"
        config.write_text(json.dumps(json.loads(config.read_text()) | {
            "host": HOST_NAME, "requests": [PING], "portRounds": 1, "sendRounds": 1}))
        if name == "chromium":
            command, profile = browsers.chromium_command(str(root), extension, env)
            user_folder = pathlib.Path(profile) / "NativeMessagingHosts"
        else:
            command, profile = browsers.firefox_command(
                str(root), [(extension, browsers.FIREFOX_ID), (browsers.SAMPLE, browsers.sample_ids()[1])])
            user_folder = home / ".mozilla" / "native-messaging-hosts"
        if user_manifest is not None:
            user_folder.mkdir(parents=True)
            (user_folder / f"{HOST_NAME}.json").write_text(json.dumps(user_manifest))
        browser = browsers.Browser(command, env, str(root / "browser.log"))
        try:
            return browsers.collect(listener, browser, browsers.BROWSER_SECONDS)
        except browsers.Failure as e:
            raise Failure(f"{name}: {e}\n--- browser log ---\n{browser.log_text()[-5000:]}")
    finally:
        if browser is not None:
            browser.stop()
        listener.close()


def check_output(home: pathlib.Path, *arguments) -> tuple[int, str]:
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
    result = run(str(PROGRAMS / "nudge-register"), "check", "--name", HOST_NAME, *arguments, check=False, env=env)
    output = result.stdout + result.stderr
    print(f"$ nudge-register check --name {HOST_NAME} {' '.join(arguments)}\n{output}", end="")
    return result.returncode, output


def default_package_checks(package: pathlib.Path) -> None:
    """The nudge package alone links its commands into /usr/bin and ships their manual pages."""
    names = run("dpkg-deb", "-c", str(package)).stdout
    for name in ("nudge-register", "nudge-frames"):
        for wanted in (f"./usr/bin/{name} -> ../lib/nudge/{name}", f"./usr/lib/nudge/{name}",
                       f"./usr/share/man/man1/{name}.1.gz"):
            if wanted not in names:
                raise Failure(f"{package.name} lacks {wanted}:\n{names}")


def vendor_package_checks(package_file: pathlib.Path, package: str, host_name: str) -> None:
    """A package for another host name owns no file or link that a second vendor's would own too: each
    has its package's name or its host's in its path (folders are shared by dpkg)."""
    shared = []
    for line in run("dpkg-deb", "-c", str(package_file)).stdout.splitlines():
        name = line.split(None, 5)[5].split(" -> ")[0]
        if not line.startswith("d") and package not in name and not name.endswith(f"/{host_name}.json"):
            shared.append(name)
    if shared:
        raise Failure(f"{package} owns paths that another vendor's package would own too: {shared}")


def installed_checks(work: pathlib.Path) -> None:
    for browser, folder in SYSTEM_MANIFESTS.items():
        manifest = json.loads((folder / f"{HOST_NAME}.json").read_text())
        if manifest["path"] != str(PROGRAMS / "nudge-host") or manifest["name"] != HOST_NAME:
            raise Failure(f"{folder}: {manifest}")
    # A user without manifests of their own: every browser check handles by default finds the package's.
    def register(*arguments):
        result = run(str(PROGRAMS / "nudge-register"), *arguments, check=False)
        return result.returncode, result.stdout, result.stderr

    defaults = [browser.name for browser in browser_table.browsers(register) if browser.default]
    home = work / "check-home"
    home.mkdir(exist_ok=True)
    status, output = check_output(home)
    if status != 0 or output.count("(system-wide)") != len(defaults) or output.count("works:") != len(defaults):
        raise Failure(f"check does not find a working system-wide manifest for each of {', '.join(defaults)}")


def marker_host(work: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    """A host that leaves a mark, then is the installed one."""
    marker = work / "per-user-host-started"
    wrapper = work / "per-user-host"
    wrapper.write_text(f"#!/bin/sh\necho started >> '{marker}'\nexec {PROGRAMS / 'nudge-host'} \"$@\"\n")
    wrapper.chmod(0o755)
    return wrapper, marker


def per_user_manifest(browser: str, wrapper: pathlib.Path, allows_test_extension: bool) -> dict:
    sample_chrome, sample_firefox = browsers.sample_ids()
    if browser == "chromium":
        ids = [browsers.chrome_id(browsers.CHROME_KEY)] if allows_test_extension else [sample_chrome]
        allowed = {"allowed_origins": [f"chrome-extension://{id}/" for id in ids]}
    else:
        allowed = {"allowed_extensions": [browsers.FIREFOX_ID if allows_test_extension else sample_firefox]}
    return {"name": HOST_NAME, "description": "per-user test manifest", "path": str(wrapper), "type": "stdio",
            **allowed}


def which_host(reports: dict, marker: pathlib.Path) -> str:
    """'per-user', 'system-wide' or the error the extension got."""
    port = reports.get("port", {})
    if port.get("answers") != [PING_ANSWER]:
        return f"no answer ({port.get('error') or port})"
    return "per-user" if marker.exists() else "system-wide"


# (per-user manifest: allows the test extension?, browser, the manifest that
# browser reads, what check must say of the system-wide one)
PRECEDENCE = [
    (None, "chromium", "system-wide", None),
    (None, "firefox", "system-wide", None),
    (True, "chromium", "per-user", "it is not read: chromium reads only the per-user manifest while that exists"),
    (True, "firefox", "per-user", "firefox reads it for the add-ons that the per-user manifest does not allow"),
    (False, "chromium", "no answer (Access to the specified native messaging host is forbidden.)",
     "it is not read: chromium reads only the per-user manifest while that exists"),
    (False, "firefox", "system-wide", "firefox reads it for the add-ons that the per-user manifest does not allow"),
]


def browser_checks(work: pathlib.Path) -> None:
    wrapper, marker = marker_host(work)
    failures = []
    for number, (allows, browser, expected, check_says) in enumerate(PRECEDENCE):
        marker.unlink(missing_ok=True)
        manifest = None if allows is None else per_user_manifest(browser, wrapper, allows)
        root = work / f"run-{number}-{browser}"
        reports = browser_run(browser, root, manifest)
        got = which_host(reports, marker)
        what = "no per-user manifest" if allows is None else (
            f"a per-user manifest that {'allows' if allows else 'does not allow'} the test extension")
        print(f"{browser} with {what}: {got}")
        if got != expected:
            failures.append(f"{browser} with {what}: {got}, expected {expected}")
        if check_says:
            # check as that user would run it: the same home, and for Chromium the same profile.
            arguments = ["--browser", browser]
            if browser == "chromium":
                arguments += ["--user-data-dir", str(root / "profile")]
            _, output = check_output(root / "home", *arguments)
            if check_says not in output:
                failures.append(f"check with {what} in {browser} does not say: {check_says}")
    if failures:
        raise Failure("\n".join(failures))


def foreign_package_checks(package_file: pathlib.Path, architecture: str, work: pathlib.Path) -> None:
    """A package for another processor: its Architecture, a Depends that names the libraries its
    programs link, and programs built for that processor."""
    fields = {name: run("dpkg-deb", "-f", str(package_file), name).stdout.strip()
              for name in ("Architecture", "Depends")}
    print(f"{package_file.name}: {fields}")
    if fields["Architecture"] != architecture:
        raise Failure(f"{package_file.name}: Architecture is {fields['Architecture']}, not {architecture}")
    named = {item.split()[0] for item in fields["Depends"].split(", ") if item}
    if not set(LINKED_PACKAGES) <= named:
        raise Failure(f"{package_file.name}: Depends '{fields['Depends']}' lacks {', '.join(LINKED_PACKAGES)}")
    tree = work / package_file.stem
    tree.mkdir(parents=True)
    run("dpkg-deb", "-x", str(package_file), str(tree))
    programs = sorted(path for path in (tree / "usr/lib").glob("*/nudge-*") if path.is_file())
    if len(programs) != 3:
        raise Failure(f"{package_file.name}: programs {programs}")
    for program in programs:
        header = run("readelf", "--file-header", str(program)).stdout
        if f"Machine:                           {MACHINES[architecture]}" not in header:
            raise Failure(f"{program.name} of {package_file.name} is not for {MACHINES[architecture]}:\n{header}")


def main_foreign(source: pathlib.Path, release: pathlib.Path, work: pathlib.Path, architecture: str,
                 register: pathlib.Path) -> int:
    """The packages of another architecture, built and read."""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        default_package = build(source, release, work / "default", None, "nudge", architecture, register)
        lintian(default_package)
        default_package_checks(default_package)
        package = build(source, release, work / "dist", HOST_NAME, PACKAGE, architecture, register)
        lintian(package)
        vendor_package_checks(package, PACKAGE, HOST_NAME)
        for file in (default_package, package):
            foreign_package_checks(file, architecture, work / "read")
        print(f"the {architecture} packages are built, lintian-clean and hold {MACHINES[architecture]} programs")
        return 0
    except Failure as e:
        print(f"FAIL {e}")
        return 1


def main(source: pathlib.Path, release: pathlib.Path, work: pathlib.Path) -> int:
    reason = skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return SKIPPED
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    os.chmod(work, 0o755)
    try:
        default_package = build(source, release, work / "default", None, "nudge")
        lintian(default_package)
        default_package_checks(default_package)
        package = build(source, release, work / "dist", HOST_NAME, PACKAGE)
        other = build(source, release, work / "other", OTHER_HOST_NAME, OTHER_PACKAGE)
        lintian(package)
        paths, other_paths = contents(package), contents(other)
        vendor_package_checks(package, PACKAGE, HOST_NAME)
        vendor_package_checks(other, OTHER_PACKAGE, OTHER_HOST_NAME)
        existing = {path for path in paths + other_paths if os.path.lexists(path)}
        installed = []
        try:
            for name, file in ((PACKAGE, package), (OTHER_PACKAGE, other)):
                run("dpkg", "-i", str(file))
                installed.append(name)
                print(f"installed {file.name}")
            installed_checks(work)
            browser_checks(work)
            run("dpkg", "--purge", OTHER_PACKAGE)
            installed.remove(OTHER_PACKAGE)
            print(f"purged {OTHER_PACKAGE}")
            left = [path for path in other_paths if os.path.lexists(path) and path not in existing
                    and path not in paths]
            if left:
                raise Failure(f"left after dpkg --purge {OTHER_PACKAGE}: " + ", ".join(map(str, left)))
            installed_checks(work)
            print(f"{PACKAGE} still works after {OTHER_PACKAGE} is purged")
        finally:
            for name in installed:
                run("dpkg", "--purge", name)
                print(f"purged {name}")
        left = [path for path in paths + other_paths
                if os.path.lexists(path) and (path not in existing or not path.is_dir())]
        if left:
            raise Failure("left after dpkg --purge: " + ", ".join(map(str, left)))
        print(f"nothing of the packages' {len(paths) + len(other_paths)} paths is left")
        return 0
    except Failure as e:
        print(f"FAIL {e}")
        return 1


if __name__ == "__main__":
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("source", type=pathlib.Path)
    parser.add_argument("release", type=pathlib.Path)
    parser.add_argument("work", type=pathlib.Path)
    parser.add_argument("--arch", choices=MACHINES.keys())
    parser.add_argument("--register", type=pathlib.Path)
    options = parser.parse_args()
    if options.arch and options.arch != run("dpkg", "--print-architecture").stdout.strip():
        sys.exit(main_foreign(options.source, options.release, options.work, options.arch, options.register))
    sys.exit(main(options.source, options.release, options.work))
