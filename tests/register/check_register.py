#!/usr/bin/env python3
"""nudge-register end to end, in a home of its own: install writes exactly
the expected manifests (and on Windows registry keys), check finds them and
pings the real host, uninstall removes exactly what install wrote, and bad
input or a failure part-way through install leaves everything as it was.

usage: check_register.py REGISTER HOST
       check_register.py REGISTER HOST --wine RUNNER
With --wine both programs are Windows builds run through RUNNER, in the
build tree's Wine prefix; registry keys are read back with Wine's reg.exe."""

import base64
import hashlib
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import browser_table  # noqa: E402  (the browsers, as nudge-register lists them)

CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
OTHER_ID = "ponmlkjihgfedcbaponmlkjihgfedcba"
FIREFOX_ID = "{12345678-9abc-def0-1234-56789abcdef0}"
DESCRIPTION = "nudge: moves the pointer by small relative steps"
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

    def status_and_output(self, *arguments):
        """For browser_table: (status, standard output, standard error)."""
        result = self(*arguments)
        return result.returncode, result.out, result.err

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
               f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")
        origins = [f"chrome-extension://{CHROME_ID}/", f"chrome-extension://{OTHER_ID}/"]
        # Each default browser's manifest where its first per-user place is,
        # as layout names them (every browser's places: the unit tests).
        defaults = [browser for browser in browser_table.browsers(run.status_and_output) if browser.default]
        layout = run("layout", "--platform", "linux", "--chrome-extension", CHROME_ID, "--chrome-extension", OTHER_ID,
                     "--firefox-extension", FIREFOX_ID, "--host", odd_host)
        records = [json.loads(line) for line in layout.out.splitlines()] if layout.returncode == 0 else []
        expected = dict(before)
        for record in records:
            path = pathlib.Path(record["manifest"]).relative_to(home)
            for parent in path.parents:
                if parent.name:
                    expected.setdefault(parent.as_posix(), None)
            family = next(browser.family for browser in defaults if browser.name == record["browsers"][0])
            expected[path.as_posix()] = (manifest(odd_host, "allowed_origins", origins) if family == "chromium"
                                         else manifest(odd_host, "allowed_extensions", [FIREFOX_ID])).encode()
        expect("layout names a per-user manifest for every default browser",
               sorted(name for record in records for name in record["browsers"])
               == sorted(browser.name for browser in defaults), f"{layout.out!r} {layout.err!r}")
        after = snapshot(home)
        expect("install writes exactly the manifests", after == expected,
               f"added {sorted(set(after) - set(expected))}, missing {sorted(set(expected) - set(after))}, "
               f"differing {[k for k in after if k in expected and after[k] != expected[k]]}")

        result = run("check")
        works = result.out.count("  works: the host answers a ping with protocol 2\n")
        expect("check finds every registration sound", result.returncode == 0 and works == len(defaults)
               and "problem" not in result.out,
               f"status {result.returncode}, {works} working, stdout {result.out!r}")
        check_windows_layout(run)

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
               f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")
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
            # Brave reads its default user-data folder whatever --user-data-dir it is started with.
            (["install", "--chrome-extension", CHROME_ID, "--browser", "brave", "--user-data-dir", str(base / "p"),
              "--host", odd_host], 2, "--user-data-dir: brave reads hosts from its default user-data folder"),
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
               f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")
        result = run("install", "--chrome-extension", CHROME_ID, "--host", odd_host, environment={
            k: v for k, v in environment.items() if k != "HOME"})
        expect("install refuses without HOME", result.returncode == 1 and "HOME is not set" in result.err,
               f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")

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
        # A newline in a manifest's path, or in a host's answer, starts no line of its own.
        works_line = "  works: the host answers a ping with protocol 2"
        (folder / "nudge.host.json").write_text(
            manifest("/nonexistent\n" + works_line, "allowed_origins", origins[:1]))
        result = run("check", "--browser", "chromium")
        expect("check escapes a newline in a manifest", result.returncode == 1 and works_line not in result.out.split("\n")
               and "/nonexistent\\x0A  works:" in result.out, f"stdout {result.out!r}")
        body = ('{"x":"\n' + works_line + '\n"}').encode()
        liar = base / "liar-host"
        liar.write_bytes(b"#!/bin/sh\nhead -c 4 >/dev/null; printf '" + b"".join(b"\\%03o" % byte for byte in
                         len(body).to_bytes(4, "little") + body) + b"'\n")
        liar.chmod(0o755)
        (folder / "nudge.host.json").write_text(manifest(str(liar), "allowed_origins", origins[:1]))
        result = run("check", "--browser", "chromium")
        expect("check escapes a newline in a host's answer", result.returncode == 1
               and works_line not in result.out.split("\n") and '{"x":"\\x0A  works:' in result.out,
               f"stdout {result.out!r}")
        many(register, odd_host, base)
        key_ids(register, base)
        if os.geteuid() == 0:
            foreign_home(register, odd_host, base)
            foreign_folders(register, odd_host, base)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def foreign_home(register, host, base):
    """Root with another user's HOME, in which ~/.mozilla leads to a package's
    folder: neither install nor uninstall touches the package's manifest."""
    packaged = base / "usr-lib-mozilla"
    (packaged / "native-messaging-hosts").mkdir(parents=True)
    shipped = packaged / "native-messaging-hosts" / "nudge.host.json"
    shipped.write_text(manifest(host, "allowed_extensions", [FIREFOX_ID]))
    home = base / "someone"
    home.mkdir()
    os.chown(home, 65534, 65534)
    (home / ".mozilla").symlink_to(packaged)
    environment = {**os.environ, "HOME": str(home)}
    environment.pop("XDG_CONFIG_HOME", None)
    run = Runner(register, None, environment)
    before = shipped.read_bytes()
    for arguments in (["uninstall", "--browser", "firefox"],
                      ["install", "--firefox-extension", FIREFOX_ID, "--host", host, "--replace"]):
        result = run(*arguments)
        expect("as root with another user's home, " + arguments[0] + " is refused",
               result.returncode != 0 and f"the home folder {home} belongs to another user" in result.out + result.err
               and shipped.read_bytes() == before, f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")


def foreign_folders(register, host, base):
    """Root with another user's folders in its way: check starts no program
    that user could have changed (the manifest's, or one reached through
    their folder), and install writes nothing through XDG_CONFIG_HOME or
    --user-data-dir in their folder."""
    other = 12345  # a uid no one uses
    someone = base / "someone-else"
    (someone / ".config" / "chromium" / "NativeMessagingHosts").mkdir(parents=True)
    ran = someone / "ran"
    script = someone / "host.sh"
    script.write_text(f"#!/bin/sh\nid > {ran}\n")
    script.chmod(0o755)
    (someone / ".config" / "chromium" / "NativeMessagingHosts" / "nudge.host.json").write_text(json.dumps({
        "name": "nudge.host", "description": "x", "path": str(script), "type": "stdio",
        "allowed_origins": ["chrome-extension://bpgipajgbgmaminmgipdhbmedlgkncoo/"]}))
    for path in [someone, *someone.rglob("*")]:
        os.chown(path, other, other)
    environment = {**os.environ, "HOME": str(someone)}
    environment.pop("XDG_CONFIG_HOME", None)
    run = Runner(register, None, environment)
    result = run("check", "--browser", "chromium")
    expect("as root, check starts no program of another user's manifest", result.returncode == 1
           and not ran.exists() and f"{someone} belongs to another user (uid {other})" in result.out
           and "check starts no program that another user could have changed" in result.out,
           f"status {result.returncode}, ran: {ran.exists()}, stdout {result.out!r}")

    # Root's own manifest, naming a program that others may write.
    own = base / "root-home"
    (own / ".config" / "chromium" / "NativeMessagingHosts").mkdir(parents=True)
    writable = base / "writable-host"
    shutil.copy(host, writable)
    writable.chmod(0o777)
    (own / ".config" / "chromium" / "NativeMessagingHosts" / "nudge.host.json").write_text(
        manifest(str(writable), "allowed_origins", [f"chrome-extension://{CHROME_ID}/"]))
    result = Runner(register, None, {**environment, "HOME": str(own)})("check", "--browser", "chromium")
    expect("check starts no program that others may write", result.returncode == 1
           and f"others may write {writable}" in result.out and "works" not in result.out,
           f"status {result.returncode}, stdout {result.out!r}")

    # HOME is root's, XDG_CONFIG_HOME another user's, with a link in it to a folder root owns.
    elsewhere = base / "any-dir"
    elsewhere.mkdir()
    (someone / ".config" / "vivaldi").symlink_to(elsewhere)
    os.chown(someone / ".config" / "vivaldi", other, other, follow_symlinks=False)
    profile = someone / "profile"
    profile.mkdir()
    os.chown(profile, other, other)
    for what, options, extra in (
            ("XDG_CONFIG_HOME", ["--browser", "vivaldi"], {"XDG_CONFIG_HOME": str(someone / ".config")}),
            ("--user-data-dir", ["--browser", "chromium", "--user-data-dir", str(profile)], {})):
        result = Runner(register, None, {**environment, "HOME": str(own), **extra})(
            "install", "--chrome-extension", CHROME_ID, "--host", host, *options)
        expect(f"as root, install writes nothing through another user's {what}", result.returncode == 1
               and f"{someone} belongs to another user (uid {other})" in result.err
               and not any(elsewhere.iterdir()) and not (profile / "NativeMessagingHosts").exists(),
               f"status {result.returncode}, stderr {result.err!r}, in {elsewhere}: {list(elsewhere.iterdir())}")


def key_ids(register, base):
    """id gives, for a key that openssl makes, the id computed here from its
    DER bytes, whichever file the author holds; the private key is refused."""
    run = Runner(register, None, dict(os.environ))
    folder = base / "key"
    folder.mkdir()
    openssl = ["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "key.pem"]
    subprocess.run(openssl, cwd=folder, check=True, capture_output=True)
    for form in ("PEM", "DER"):
        subprocess.run(["openssl", "pkey", "-in", "key.pem", "-pubout", "-outform", form, "-out", f"public.{form}"],
                       cwd=folder, check=True, capture_output=True)
    der = (folder / "public.DER").read_bytes()
    digest = hashlib.sha256(der).hexdigest()[:32]
    expected = "".join("abcdefghijklmnop"[int(digit, 16)] for digit in digest)
    (folder / "manifest.json").write_text(json.dumps({"name": "x", "key": base64.b64encode(der).decode()}))
    for name in ("public.PEM", "public.DER", "manifest.json"):
        result = run("id", str(folder / name))
        expect(f"id of {name}", result.returncode == 0 and result.out == expected + "\n",
               f"status {result.returncode}, {result.out!r} {result.err!r}, expected {expected}")
    result = run("id", str(folder / "key.pem"))
    expect("id refuses the private key", result.returncode == 2 and "private key" in result.err and not result.out,
           f"status {result.returncode}, {result.err!r}")


def many(register, host, base):
    """Several extensions share one registration: install adds to it, uninstall
    with ids takes only those away, and a registration of another host or one
    nudge-register did not write is refused unless --replace takes it over."""
    home = base / "many"
    home.mkdir()
    environment = {**os.environ, "HOME": str(home)}
    environment.pop("XDG_CONFIG_HOME", None)
    run = Runner(register, None, environment)
    other_host = base / "other-host"
    shutil.copy(host, other_host)
    chromium = home / ".config" / "chromium" / "NativeMessagingHosts" / "nudge.host.json"
    firefox = home / ".mozilla" / "native-messaging-hosts" / "nudge.host.json"
    third = "a" * 32

    def origins(*ids):
        return manifest(host, "allowed_origins", [f"chrome-extension://{i}/" for i in ids])

    def chrome(*arguments):
        return ["--browser", "chromium"] + [word for i in arguments for word in ("--chrome-extension", i)]

    steps = [
        # (name, arguments, status, text in stdout or stderr, the Chromium manifest after)
        ("install a first extension", ["install", "--host", host] + chrome(CHROME_ID), 0,
         f"it allows {CHROME_ID}\n", origins(CHROME_ID)),
        ("install a second adds it", ["install", "--host", host] + chrome(OTHER_ID, CHROME_ID), 0,
         f"it allows {CHROME_ID}, {OTHER_ID}\n", origins(CHROME_ID, OTHER_ID)),
        ("another host is refused", ["install", "--host", str(other_host)] + chrome(third), 2,
         f"leads to {host}, for {CHROME_ID}, {OTHER_ID}, not to {other_host}: pick another --name",
         origins(CHROME_ID, OTHER_ID)),
        ("uninstall one id keeps the other", ["uninstall"] + chrome(CHROME_ID), 0,
         f"removed {CHROME_ID} from {chromium}; it still allows {OTHER_ID}", origins(OTHER_ID)),
        ("uninstall an id it lacks", ["uninstall"] + chrome(third), 0, "does not allow", origins(OTHER_ID)),
        ("--replace takes another host's over", ["install", "--replace", "--host", str(other_host)] + chrome(third), 0,
         f"takes the registration over from {host}, for {OTHER_ID}",
         manifest(str(other_host), "allowed_origins", [f"chrome-extension://{third}/"])),
        ("uninstall the last id removes it", ["uninstall"] + chrome(third), 0, f"removed {chromium}", None),
    ]
    for name, arguments, status, text, after in steps:
        result = run(*arguments)
        now = chromium.read_text() if chromium.exists() else None
        expect(name, result.returncode == status and text in result.out + result.err and now == after,
               f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}, manifest {now!r}")

    # Firefox's list grows and shrinks the same way.
    run("install", "--host", host, "--firefox-extension", "one@example.org")
    run("install", "--host", host, "--firefox-extension", FIREFOX_ID)
    result = run("uninstall", "--firefox-extension", "one@example.org")
    expect("firefox: uninstall one id keeps the other", result.returncode == 0 and firefox.read_text()
           == manifest(host, "allowed_extensions", [FIREFOX_ID]), f"stdout {result.out!r}, {firefox.read_text()!r}")

    # A manifest nudge-register did not write is neither merged into nor changed.
    chromium.parent.mkdir(parents=True, exist_ok=True)
    by_hand = '{"name":"nudge.host","description":"by hand","path":"/x","type":"stdio","allowed_origins":[]}'
    chromium.write_text(by_hand)
    result = run("install", "--host", host, *chrome(CHROME_ID))
    expect("install refuses a manifest it did not write", result.returncode == 2 and chromium.read_text() == by_hand
           and "was not written by nudge-register: pick another --name" in result.err,
           f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")
    result = run("uninstall", *chrome(CHROME_ID))
    expect("uninstall by id leaves a manifest it did not write", result.returncode == 1
           and chromium.read_text() == by_hand and "left" in result.out, f"status {result.returncode}, {result.out!r}")
    result = run("install", "--replace", "--host", host, *chrome(CHROME_ID))
    expect("--replace takes over a manifest it did not write", result.returncode == 0
           and chromium.read_text() == origins(CHROME_ID), f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")


def check_policies(run, runner, environment, name):
    """Chromium's native-messaging policies in the registry, as check reads them."""
    policies = "SOFTWARE\\Policies\\Chromium"

    def reg(*arguments):
        subprocess.run([runner, "reg"] + list(arguments) + ["/f"], capture_output=True, env=environment, timeout=60,
                       check=True)

    try:
        # Chromium takes every value named by a number, gaps or not.
        reg("add", f"HKCU\\{policies}\\NativeMessagingBlocklist", "/v", "1", "/t", "REG_SZ", "/d", "a")
        reg("add", f"HKCU\\{policies}\\NativeMessagingBlocklist", "/v", "3", "/t", "REG_SZ", "/d", "*")
        result = run("check", "--browser", "chromium", "--name", name)
        expect("a blocklist in the registry refuses the host", result.returncode == 1
               and f"the policy NativeMessagingBlocklist (set in HKEY_CURRENT_USER\\{policies}\\"
               "NativeMessagingBlocklist) holds \"*\"" in result.out and "works" not in result.out,
               f"status {result.returncode}, stdout {result.out!r}")
        reg("add", f"HKLM\\{policies}\\NativeMessagingAllowlist", "/v", "1", "/t", "REG_SZ", "/d", name)
        result = run("check", "--browser", "chromium", "--name", name)
        expect("the machine's allowlist lets it through", result.returncode == 0 and "works" in result.out,
               f"status {result.returncode}, stdout {result.out!r}")
        reg("add", f"HKLM\\{policies}", "/v", "NativeMessagingUserLevelHosts", "/t", "REG_DWORD", "/d", "0")
        result = run("check", "--browser", "chromium", "--name", name)
        expect("with per-user hosts off the HKEY_CURRENT_USER key is not read", result.returncode == 1
               and "NativeMessagingUserLevelHosts is false (set in HKEY_LOCAL_MACHINE" in result.out
               and "install nudge's system-wide package" in result.out, f"status {result.returncode}, "
               f"stdout {result.out!r}")
    finally:
        for hive in ("HKCU", "HKLM"):
            subprocess.run([runner, "reg", "delete", f"{hive}\\{policies}", "/f"], capture_output=True,
                           env=environment, timeout=60)


def check_windows_layout(run):
    """The Windows layout writes the keys the browsers read: Brave's is Chromium's, never BraveSoftware,
    and Vivaldi's Google Chrome's; every default browser is under one key, in each scope."""
    defaults = sorted(browser.name for browser in browser_table.browsers(run.status_and_output) if browser.default)
    shared = {"Google\\Chrome": {"chrome", "vivaldi"}, "Chromium": {"chromium", "brave"},
              "Microsoft\\Edge": {"edge"}, "Mozilla": {"firefox"}}
    for scope, root in (("user", "HKEY_CURRENT_USER"), ("system", "HKEY_LOCAL_MACHINE")):
        result = run("layout", "--platform", "windows", "--scope", scope, "--chrome-extension", CHROME_ID,
                     "--firefox-extension", FIREFOX_ID)
        records = [json.loads(line) for line in result.out.splitlines()] if result.returncode == 0 else []
        keys = {record["key"]: record["browsers"] for record in records if "key" in record}
        expect(f"layout --scope {scope} names the keys the browsers read", all(
            browsers <= set(keys.get(f"{root}\\Software\\{key}\\NativeMessagingHosts\\nudge.host", []))
            for key, browsers in shared.items()) and sorted(name for names in keys.values() for name in names)
            == defaults and "BraveSoftware" not in result.out,
               f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")


def check_lookup_order(run, name, host):
    """Edge reads Microsoft\\Edge, then Chromium, then Google\\Chrome; Chromium and
    Brave Chromium, then Google\\Chrome: each finds what the browser would."""
    prefix = f"HKEY_CURRENT_USER\\Software\\"
    chrome_key = f"{prefix}Google\\Chrome\\NativeMessagingHosts\\{name}"
    edge_key = f"{prefix}Microsoft\\Edge\\NativeMessagingHosts\\{name}"
    run("uninstall", "--name", name)
    run("install", "--chrome-extension", CHROME_ID, "--browser", "chrome", "--name", name, "--host", host)
    result = run("check", "--browser", "edge", "--browser", "chromium", "--browser", "brave", "--name", name)
    expect("with Chrome's key only, edge, chromium and brave find it there", result.returncode == 0
           and all(f"{browser}: found {chrome_key} -> " in result.out for browser in ("edge", "chromium", "brave"))
           and result.out.count("  works:") == 3, f"status {result.returncode}, stdout {result.out!r}")
    run("install", "--chrome-extension", CHROME_ID, "--browser", "edge", "--name", name, "--host", host)
    result = run("check", "--browser", "edge", "--name", name)
    expect("with Edge's key and Chrome's, edge names its own", result.returncode == 0
           and f"edge: found {edge_key} -> " in result.out
           and f"edge: also found {chrome_key} -> " in result.out
           and f"it is not read: edge reads only the first it finds, {edge_key}" in result.out
           and result.out.count("  works:") == 1, f"status {result.returncode}, stdout {result.out!r}")
    run("uninstall", "--name", name)
    result = run("install", "--chrome-extension", CHROME_ID, "--firefox-extension", FIREFOX_ID, "--name", name,
                 "--host", host)
    expect("install for every browser again", result.returncode == 0, result.err)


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

    # One registration for each key that the default browsers' install writes,
    # in the folder of the first browser that writes it (Brave writes
    # Chromium's key and Vivaldi Chrome's: each shares that registration).
    table = browser_table.browsers(run.status_and_output)
    defaults = [browser for browser in table if browser.default]
    keys = {browser.owner: f"Software\\{browser.key}" for browser in defaults}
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
            family = next(entry.family for entry in table if entry.name == browser)
            allowed = ("allowed_extensions", [FIREFOX_ID]) if family == "firefox" else (
                "allowed_origins", [f"chrome-extension://{CHROME_ID}/"])
            text = manifest_path.read_text(encoding="utf-8") if manifest_path.exists() else None
            expect(f"{browser}: the manifest", text == manifest(odd_host, *allowed, name=name), repr(text))
        expect("vivaldi shares chrome's registration, brave chromium's",
               "vivaldi: uses the same registration as chrome" in result.out
               and "brave: uses the same registration as chromium" in result.out, result.out)
        expect("no key Brave never reads", registry("Software\\BraveSoftware") is None)

        # Each browser reads its first key; Vivaldi and Brave Chromium's.
        result = run("check", "--name", name)
        works = result.out.count("  works: the host answers a ping with protocol 2\n")
        expect("check pings nudge-host.exe for every browser", result.returncode == 0 and works == len(defaults),
               f"status {result.returncode}, stdout {result.out!r}")
        for browser, key in (("brave", "Chromium"), ("vivaldi", "Chromium"), ("edge", "Microsoft\\Edge")):
            expect(f"{browser} reads {key}'s key first",
                   f"{browser}: found HKEY_CURRENT_USER\\Software\\{key}\\NativeMessagingHosts\\{name} -> "
                   in result.out, result.out)

        check_lookup_order(run, name, odd_host)
        check_windows_layout(run)

        check_policies(run, runner, environment, name)

        result = run("uninstall", "--name", name)
        expect("uninstall", result.returncode == 0, f"status {result.returncode}, stdout {result.out!r}")
        for browser, vendor in keys.items():
            expect(f"{browser}: the key is gone", registry(f"{vendor}\\NativeMessagingHosts\\{name}") is None)
        expect("the manifests and their folders are gone", not nudge_folder.exists(), str(snapshot(nudge_folder)
                                                                                        if nudge_folder.exists() else ""))
        expect("keys made for the registration are gone", registry("Software\\Chromium") is None)

        # A failure part-way (edge's manifest folder cannot be made) undoes chrome's key and manifest.
        (nudge_folder / "NativeMessagingHosts").mkdir(parents=True)
        (nudge_folder / "NativeMessagingHosts" / "edge").write_text("a file where a folder should be")
        result = run("install", "--chrome-extension", CHROME_ID, "--browser", "chrome", "--browser", "edge",
                     "--name", name, "--host", odd_host)
        expect("a failed install undoes what it wrote", result.returncode == 1 and "nothing was changed" in result.err
               and registry(f"Software\\Google\\Chrome\\NativeMessagingHosts\\{name}") is None
               and sorted(p.name for p in (nudge_folder / "NativeMessagingHosts").iterdir()) == ["edge"],
               f"status {result.returncode}, stdout {result.out!r}, stderr {result.err!r}")
        shutil.rmtree(nudge_folder)

        # Two extensions share the registration; the key stays until the last one goes.
        chrome_key = f"Software\\Google\\Chrome\\NativeMessagingHosts\\{name}"
        chrome_manifest = nudge_folder / "NativeMessagingHosts" / "chrome" / f"{name}.json"
        for extension in (CHROME_ID, OTHER_ID):
            run("install", "--chrome-extension", extension, "--browser", "chrome", "--name", name, "--host", odd_host)
        both = manifest(odd_host, "allowed_origins", [f"chrome-extension://{i}/" for i in (CHROME_ID, OTHER_ID)],
                        name=name)
        expect("install adds the second extension", chrome_manifest.read_text(encoding="utf-8") == both)
        result = run("uninstall", "--chrome-extension", CHROME_ID, "--name", name)
        expect("uninstall one id keeps the key", result.returncode == 0 and registry(chrome_key) is not None
               and chrome_manifest.read_text(encoding="utf-8") == manifest(
                   odd_host, "allowed_origins", [f"chrome-extension://{OTHER_ID}/"], name=name), result.out)
        result = run("uninstall", "--chrome-extension", OTHER_ID, "--name", name)
        expect("uninstall the last id removes the key", result.returncode == 0 and registry(chrome_key) is None
               and not nudge_folder.exists(), result.out)
        # A key that names another installer's manifest is taken over only with --replace.
        elsewhere = "C:\\elsewhere\\host.json"
        subprocess.run([runner, "reg", "add", "HKCU\\" + chrome_key, "/ve", "/d", elsewhere, "/f"], env=environment,
                       capture_output=True, timeout=60)
        install_chrome = ["install", "--chrome-extension", CHROME_ID, "--browser", "chrome", "--name", name,
                          "--host", odd_host]
        result = run(*install_chrome)
        expect("install refuses another installer's key", result.returncode == 2 and "another installer" in result.err
               and registry(chrome_key) == elsewhere and not nudge_folder.exists(), f"{result.err!r}")
        result = run(*install_chrome, "--replace")
        expect("--replace takes the key over", result.returncode == 0 and registry(chrome_key) is not None
               and registry(chrome_key).lower().endswith(f"\\chrome\\{name}.json"), f"{result.err!r}")
        run("uninstall", "--name", name)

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
