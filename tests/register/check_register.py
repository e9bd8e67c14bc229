#!/usr/bin/env python3
"""nudge-register end to end, in a home of its own: install writes exactly
the expected manifests (and on Windows registry keys), check finds them and
pings the real host, uninstall removes exactly what install wrote, and bad
input or a failure part-way through install leaves everything as it was.

usage: check_register.py REGISTER HOST
       check_register.py REGISTER HOST --wine RUNNER
With --wine both programs are Windows builds run through RUNNER, in the
build tree's Wine prefix; registry keys are read back with Wine's reg.exe."""

import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import time

CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
OTHER_ID = "ponmlkjihgfedcbaponmlkjihgfedcba"
FIREFOX_ID = "{12345678-9abc-def0-1234-56789abcdef0}"
DESCRIPTION = "nudge: moves the pointer by small relative steps"
CHROMIUM_FAMILY = ["chrome", "chromium", "edge", "brave", "vivaldi"]
# A folder name with a space, a quote-free but odd mix and non-ASCII letters.
ODD_FOLDER = "My Zoë's 用户 host"

failures = 0
passed = 0


def expect(name, condition, detail=""):
    global failures, passed
    if condition:
        passed += 1
    else:
        failures += 1
        print(f"FAIL {name}: {detail}")


def manifest(path, allowed_key, allowed, name="nudge.host"):
    """The exact text nudge-register writes."""
    body = {"name": name, "description": DESCRIPTION, "path": path, "type": "stdio", allowed_key: allowed}
    return json.dumps(body, indent=2, ensure_ascii=False) + "\n"


def snapshot(root):
    """Every file and folder under root, with file contents."""
    tree = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        relative = str(path.relative_to(root))
        tree[relative] = path.read_bytes() if path.is_file() else None
    return tree


class Runner:
    def __init__(self, register, wine, environment):
        self.register = register
        self.wine = wine
        self.environment = environment

    def __call__(self, *arguments, environment=None):
        command = ([self.wine] if self.wine else []) + [self.register] + list(arguments)
        started = time.monotonic()
        result = subprocess.run(command, capture_output=True, timeout=120, env=environment or self.environment)
        result.seconds = time.monotonic() - started
        result.out = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        result.err = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        return result


def check_refusals(run, watched, refusals):
    """Each command line is refused with one line on stderr, and nothing changes."""
    before = snapshot(watched)
    for arguments, status, text in refusals:
        result = run(*arguments)
        name = "refuses " + " ".join(arguments)
        expect(name, result.returncode == status and text in result.err and result.err.count("\n") == 1
               and snapshot(watched) == before,
               f"status {result.returncode}, stderr {result.err!r}, stdout {result.out!r}")


def linux(register, host):
    base = pathlib.Path(tempfile.mkdtemp(prefix="nudge-register-"))
    try:
        home = base / "home"
        (home / ".config" / "chromium" / "NativeMessagingHosts").mkdir(parents=True)
        foreign = home / ".config" / "chromium" / "NativeMessagingHosts" / "other.host.json"
        foreign.write_text('{"name":"other.host"}')
        (home / ".config" / "unrelated").write_text("keep me")
        # A browser's own folder, empty, is the browser's: uninstall leaves it.
        (home / ".config" / "google-chrome").mkdir()
        hosts = base / ODD_FOLDER
        hosts.mkdir()
        shutil.copy(host, hosts / "nudge-host")
        odd_host = str(hosts / "nudge-host")
        environment = {**os.environ, "HOME": str(home)}
        environment.pop("XDG_CONFIG_HOME", None)
        run = Runner(register, None, environment)

        before = snapshot(home)
        # Its version and its usage go to standard output, and touch nothing
        # (the snapshot after install would show it).
        for flag, start in (("--version", "nudge-register "), ("--help", "usage:\n")):
            result = run(flag)
            expect(f"{flag} answers", result.returncode == 0 and result.out.startswith(start) and result.err == "",
                   f"status {result.returncode}, stdout {result.out[:40]!r}, stderr {result.err!r}")
        result = run("install", "--chrome-extension", CHROME_ID, "--chrome-extension", OTHER_ID,
                     "--firefox-extension", FIREFOX_ID, "--host", odd_host)
        expect("install for every browser", result.returncode == 0 and result.err == "",
               f"status {result.returncode}, stderr {result.err!r}")
        origins = [f"chrome-extension://{CHROME_ID}/", f"chrome-extension://{OTHER_ID}/"]
        folders = {"chrome": ".config/google-chrome/NativeMessagingHosts", "chromium": ".config/chromium/NativeMessagingHosts",
                   "edge": ".config/microsoft-edge/NativeMessagingHosts",
                   "brave": ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
                   "vivaldi": ".config/vivaldi/NativeMessagingHosts", "firefox": ".mozilla/native-messaging-hosts"}
        expected = dict(before)
        for browser, folder in folders.items():
            text = (manifest(odd_host, "allowed_origins", origins) if browser != "firefox"
                    else manifest(odd_host, "allowed_extensions", [FIREFOX_ID]))
            parts = folder.split("/")
            for depth in range(1, len(parts) + 1):
                expected.setdefault("/".join(parts[:depth]), None)
            expected[folder + "/nudge.host.json"] = text.encode()
        after = snapshot(home)
        expect("install writes exactly the manifests", after == expected,
               f"added {sorted(set(after) - set(expected))}, missing {sorted(set(expected) - set(after))}, "
               f"differing {[k for k in after if k in expected and after[k] != expected[k]]}")

        result = run("check")
        works = result.out.count("  works: the host answers a ping with protocol 2\n")
        expect("check finds every registration sound", result.returncode == 0 and works == 6 and "problem" not in result.out,
               f"status {result.returncode}, {works} working, stdout {result.out!r}")

        result = run("uninstall")
        # Only the hosts folders go: the browsers' own folders stay, even those install made.
        browser_folders = {key: None for key in expected if key not in before and not key.endswith("osts")
                           and not key.endswith(".json")}
        expect("uninstall removes the manifests and their folders", result.returncode == 0
               and snapshot(home) == {**before, **browser_folders},
               f"status {result.returncode}, stdout {result.out!r}, left {sorted(set(snapshot(home)) - set(before))}")
        expect("the browser's own folder stays", (home / ".config" / "google-chrome").is_dir())
        before = snapshot(home)
        expect("the other host's manifest stays", foreign.read_text() == '{"name":"other.host"}')

        result = run("check")
        expect("check without registrations fails", result.returncode == 1 and "no registration of nudge.host found" in result.out,
               f"status {result.returncode}, stdout {result.out!r}")

        # XDG_CONFIG_HOME moves the Chromium family's folders, not Firefox's.
        config = base / "xdg"
        xdg = {**environment, "XDG_CONFIG_HOME": str(config)}
        result = run("install", "--chrome-extension", CHROME_ID, "--browser", "brave", "--host", odd_host,
                     environment=xdg)
        brave = config / "BraveSoftware" / "Brave-Browser" / "NativeMessagingHosts" / "nudge.host.json"
        expect("install honours XDG_CONFIG_HOME", result.returncode == 0 and brave.is_file() and snapshot(home) == before,
               f"status {result.returncode}, stderr {result.err!r}")
        result = run("uninstall", "--browser", "brave", environment=xdg)
        expect("uninstall honours XDG_CONFIG_HOME", result.returncode == 0
               and snapshot(config) == {"BraveSoftware": None, "BraveSoftware/Brave-Browser": None},
               f"status {result.returncode}, left {snapshot(config)}")

        # A browser started with --user-data-dir reads DIR/NativeMessagingHosts only.
        profile = base / "profile"
        profile.mkdir()
        (profile / "Local State").write_text("{}")
        result = run("install", "--chrome-extension", CHROME_ID, "--browser", "chromium", "--user-data-dir",
                     str(profile), "--host", odd_host)
        expect("install into a profile folder", result.returncode == 0 and snapshot(profile) == {
            "Local State": b"{}", "NativeMessagingHosts": None,
            "NativeMessagingHosts/nudge.host.json": manifest(odd_host, "allowed_origins", origins[:1]).encode()}
            and snapshot(home) == before, f"status {result.returncode}, stderr {result.err!r}, {snapshot(profile)}")
        result = run("check", "--browser", "chromium", "--user-data-dir", str(profile))
        expect("check a profile folder", result.returncode == 0 and "works:" in result.out,
               f"status {result.returncode}, stdout {result.out!r}")
        result = run("uninstall", "--browser", "chromium", "--user-data-dir", str(profile))
        expect("uninstall from a profile folder", result.returncode == 0 and snapshot(profile) == {"Local State": b"{}"},
               f"status {result.returncode}, {snapshot(profile)}")

        # The host beside nudge-register is the default.
        beside = base / "bin"
        beside.mkdir()
        shutil.copy(register, beside / "nudge-register")
        shutil.copy(host, beside / "nudge-host")
        result = subprocess.run([str(beside / "nudge-register"), "install", "--firefox-extension", "nudge@example.org"],
                                capture_output=True, env=environment)
        firefox = home / ".mozilla" / "native-messaging-hosts" / "nudge.host.json"
        expect("the host beside nudge-register by default", result.returncode == 0 and firefox.read_text() ==
               manifest(str(beside / "nudge-host"), "allowed_extensions", ["nudge@example.org"]),
               f"status {result.returncode}, stderr {result.stderr!r}")
        run("uninstall", "--browser", "firefox")

        check_refusals(run, base, [
            (["install", "--chrome-extension", CHROME_ID[:-1] + "q", "--host", odd_host], 2, "is not a Chromium extension id"),
            (["install", "--chrome-extension", CHROME_ID, "--browser", "safari", "--host", odd_host], 2, "unknown browser 'safari'"),
            (["install", "--firefox-extension", "nudge", "--host", odd_host], 2, "is not a Firefox add-on id"),
            (["install", "--chrome-extension", CHROME_ID, "--host", str(base / "missing")], 1,
             f"the host program {base / 'missing'} does not exist"),
        ])
        # A relative --host or --user-data-dir in a current folder that is gone.
        gone = base / "gone"
        gone.mkdir()
        for option in (["--host", "nudge-host"], ["--host", odd_host, "--browser", "chromium", "--user-data-dir", "p"]):
            before = snapshot(base)
            command = [os.path.abspath(register), "install", "--chrome-extension", CHROME_ID] + option
            result = subprocess.run(["sh", "-c", 'cd "$0" && rmdir "$0" && exec "$@"', str(gone)] + command,
                                    capture_output=True, env=environment)
            gone.mkdir()
            expect("refuses a relative path without a current folder: " + " ".join(option), result.returncode == 2
                   and b"cannot make an absolute path of" in result.stderr and snapshot(base) == before,
                   f"status {result.returncode}, stderr {result.stderr!r}")
        alone = base / "alone"
        alone.mkdir()
        shutil.copy(register, alone / "nudge-register")
        before = snapshot(base)
        result = Runner(str(alone / "nudge-register"), None, environment)("install", "--chrome-extension", CHROME_ID)
        expect("install refuses when no host is beside it", result.returncode == 1
               and "nudge-host is looked for beside nudge-register" in result.err and snapshot(base) == before,
               f"status {result.returncode}, stderr {result.err!r}")
        result = run("install", "--chrome-extension", CHROME_ID, "--host", odd_host, environment={
            k: v for k, v in environment.items() if k != "HOME"})
        expect("install refuses without HOME", result.returncode == 1 and "HOME is not set" in result.err,
               f"status {result.returncode}, stderr {result.err!r}")

        # A failure part-way (the second browser's folder cannot be made) undoes the first browser's manifest.
        (home / ".config" / "microsoft-edge").rmdir()
        (home / ".config" / "microsoft-edge").write_text("a file where a folder should be")
        before = snapshot(home)
        result = run("install", "--chrome-extension", CHROME_ID, "--browser", "chrome", "--browser", "edge",
                     "--host", odd_host)
        expect("a failed install undoes what it wrote", result.returncode == 1 and "nothing was changed" in result.err
               and snapshot(home) == before, f"status {result.returncode}, stderr {result.err!r}, "
               f"added {sorted(set(snapshot(home)) - set(before))}")
        (home / ".config" / "microsoft-edge").unlink()

        # check names each problem of a hand-written manifest, and a host that does not answer.
        folder = home / ".config" / "chromium" / "NativeMessagingHosts"
        (folder / "nudge.host.json").write_text(json.dumps({
            "name": "nudge.host", "description": "by hand", "path": "nudge-host", "type": "stdio",
            "allowed_origins": [f"chrome-extension://{CHROME_ID}"]}))
        result = run("check", "--browser", "chromium")
        problems = [line for line in result.out.splitlines() if line.startswith("  problem: ")]
        expect("check names every problem", result.returncode == 1 and len(problems) == 2
               and "is not absolute" in problems[0] and "lacks the trailing slash" in problems[1],
               f"status {result.returncode}, stdout {result.out!r}")
        result = run("uninstall", "--browser", "chromium")
        expect("uninstall leaves a manifest it did not write", result.returncode == 1
               and (folder / "nudge.host.json").exists() and "did not write it" in result.out,
               f"status {result.returncode}, stdout {result.out!r}")
        silent = base / "silent-host"
        silent.write_text("#!/bin/sh\nexec sleep 30\n")
        silent.chmod(silent.stat().st_mode | stat.S_IXUSR)
        (folder / "nudge.host.json").write_text(manifest(str(silent), "allowed_origins", origins[:1]))
        result = run("check", "--browser", "chromium")
        expect("check gives up on a silent host after 2 seconds", result.returncode == 1
               and "no whole answer within 2000 ms" in result.out and result.seconds < 10,
               f"status {result.returncode}, {result.seconds:.1f} s, stdout {result.out!r}")
        wrong = base / "wrong-host"
        wrong.write_text("#!/bin/sh\nhead -c 4 >/dev/null; printf '\\016\\000\\000\\000{\"protocol\":1}'\n")
        wrong.chmod(wrong.stat().st_mode | stat.S_IXUSR)
        (folder / "nudge.host.json").write_text(manifest(str(wrong), "allowed_origins", origins[:1]))
        result = run("check", "--browser", "chromium")
        expect("check refuses another protocol", result.returncode == 1 and "instead of protocol 2" in result.out,
               f"status {result.returncode}, stdout {result.out!r}")
        # A path that would retitle the terminal and clear it, were it printed as it is.
        (folder / "nudge.host.json").write_text(
            manifest("/x\x1b]0;owned\x07/\x1b[2Jnudge-host", "allowed_origins", origins[:1]))
        result = run("check", "--browser", "chromium")
        expect("check escapes control characters", "\x1b" not in result.out and "\x07" not in result.out
               and "/x\\x1B]0;owned\\x07/\\x1B[2Jnudge-host" in result.out, f"stdout {result.out!r}")
    finally:
        shutil.rmtree(base, ignore_errors=True)


def wine(register, host, runner):
    prefix = pathlib.Path(register).resolve().parent.parent / "wineprefix"
    environment = {**os.environ, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all", "LC_ALL": "C.UTF-8"}
    run = Runner(register, runner, environment)
    name = "nudge.register.test"  # a name of its own, apart from anything else in the prefix
    users = list((prefix / "drive_c" / "users").glob("*/AppData/Local"))
    expect("the prefix has a local application data folder", len(users) >= 1, str(users))
    local = next(path for path in users if path.parent.parent.name != "Public")
    nudge_folder = local / "nudge"

    def registry(key):
        result = subprocess.run([runner, "reg", "query", "HKCU\\" + key, "/ve"], capture_output=True, env=environment,
                                timeout=60)
        if result.returncode != 0:
            return None
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            if "REG_SZ" in line:
                return line.split("REG_SZ", 1)[1].strip()
        return ""

    keys = {"chrome": "Software\\Google\\Chrome", "chromium": "Software\\Chromium", "edge": "Software\\Microsoft\\Edge",
            "brave": "Software\\BraveSoftware\\Brave-Browser", "firefox": "Software\\Mozilla"}
    base = pathlib.Path(tempfile.mkdtemp(prefix="nudge-register-"))
    try:
        hosts = base / ODD_FOLDER
        hosts.mkdir()
        shutil.copy(host, hosts / "nudge-host.exe")
        odd_host = "Z:" + str(hosts / "nudge-host.exe").replace("/", "\\")
        shutil.rmtree(nudge_folder, ignore_errors=True)

        result = run("install", "--chrome-extension", CHROME_ID, "--firefox-extension", FIREFOX_ID, "--name", name,
                     "--host", odd_host)
        expect("install for every browser", result.returncode == 0 and result.err == "",
               f"status {result.returncode}, stderr {result.err!r}, stdout {result.out!r}")
        for browser, vendor in keys.items():
            manifest_path = nudge_folder / "NativeMessagingHosts" / browser / f"{name}.json"
            value = registry(f"{vendor}\\NativeMessagingHosts\\{name}")
            expect(f"{browser}: the key names the manifest", value is not None
                   and value.lower().endswith(f"\\nudge\\nativemessaginghosts\\{browser}\\{name}.json"), repr(value))
            allowed = ("allowed_extensions", [FIREFOX_ID]) if browser == "firefox" else (
                "allowed_origins", [f"chrome-extension://{CHROME_ID}/"])
            text = manifest_path.read_text(encoding="utf-8") if manifest_path.exists() else None
            expect(f"{browser}: the manifest", text == manifest(odd_host, *allowed, name=name), repr(text))
        expect("vivaldi shares chrome's registration", "vivaldi: uses the same registration as chrome" in result.out,
               result.out)

        result = run("check", "--name", name)
        works = result.out.count("  works: the host answers a ping with protocol 2\n")
        expect("check pings nudge-host.exe for every registration", result.returncode == 0 and works == 5,
               f"status {result.returncode}, stdout {result.out!r}")

        result = run("uninstall", "--name", name)
        expect("uninstall", result.returncode == 0, f"status {result.returncode}, stdout {result.out!r}")
        for browser, vendor in keys.items():
            expect(f"{browser}: the key is gone", registry(f"{vendor}\\NativeMessagingHosts\\{name}") is None)
        expect("the manifests and their folders are gone", not nudge_folder.exists(), str(snapshot(nudge_folder)
                                                                                        if nudge_folder.exists() else ""))
        expect("keys made for the registration are gone", registry("Software\\Chromium") is None
               and registry("Software\\BraveSoftware") is None)

        # A failure part-way (edge's manifest folder cannot be made) undoes chrome's key and manifest.
        (nudge_folder / "NativeMessagingHosts").mkdir(parents=True)
        (nudge_folder / "NativeMessagingHosts" / "edge").write_text("a file where a folder should be")
        result = run("install", "--chrome-extension", CHROME_ID, "--browser", "chrome", "--browser", "edge",
                     "--name", name, "--host", odd_host)
        expect("a failed install undoes what it wrote", result.returncode == 1 and "nothing was changed" in result.err
               and registry(f"Software\\Google\\Chrome\\NativeMessagingHosts\\{name}") is None
               and sorted(p.name for p in (nudge_folder / "NativeMessagingHosts").iterdir()) == ["edge"],
               f"status {result.returncode}, stderr {result.err!r}")
        shutil.rmtree(nudge_folder)

        result = run("install", "--chrome-extension", CHROME_ID[:-1] + "q", "--name", name, "--host", odd_host)
        expect("a bad id writes nothing", result.returncode == 2 and not nudge_folder.exists()
               and registry(f"Software\\Google\\Chrome\\NativeMessagingHosts\\{name}") is None, result.err)
        result = run("install", "--chrome-extension", CHROME_ID, "--name", name)
        expect("the default host is nudge-host.exe beside nudge-register", result.returncode == 0, result.err)
        run("uninstall", "--name", name)
        result = run("install", "--chrome-extension", CHROME_ID, "--browser", "chromium", "--user-data-dir", "C:\\p",
                     "--name", name, "--host", odd_host)
        expect("no profile folder on Windows", result.returncode == 1 and "registry" in result.err
               and not nudge_folder.exists(), result.err)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    args = sys.argv[1:]
    if "--wine" in args:
        at = args.index("--wine")
        wine(args[0], args[1], args[at + 1])
    else:
        linux(args[0], args[1])
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
