#!/usr/bin/env python3
"""Installs the Windows release as a user would, under Wine: unpacks the zip
into a folder whose path has spaces and non-ASCII letters, registers the
host for Chrome there (with nudge-register.exe when the release has it,
otherwise by hand with reg.exe as INSTALL.txt describes), then does what
Chrome does: reads the registry key, reads the manifest it names, starts the
program its path names and sends it a ping.

usage: check_install.py DIST WINE_SESSION WORK"""

import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import zipfile

EXTENSION = "abcdefghijklmnopabcdefghijklmnop"
KEY = r"HKCU\Software\Google\Chrome\NativeMessagingHosts\nudge.host"
INSTALL_FOLDER = "Mes Programmes/nüdge für Ünïcode"
TIMEOUT_SECONDS = 120


def frame(body: bytes) -> bytes:
    return struct.pack("<I", len(body)) + body


class Wine:
    def __init__(self, session: str, prefix: pathlib.Path):
        self.session, self.prefix = session, prefix
        # Wine starts through the tree's one starter, beside the session's script.
        self.runner = str(pathlib.Path(session).with_name("wine-run"))
        # Wine reads Unix file names in the locale's character set.
        self.environment = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                                WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")

    def __enter__(self):
        subprocess.run([self.session, "start", str(self.prefix)], check=True, env=self.environment)
        return self

    def __exit__(self, *_):
        subprocess.run([self.session, "stop", str(self.prefix)], env=self.environment)

    def run(self, *command, data=b"", check=True) -> subprocess.CompletedProcess:
        result = subprocess.run([self.runner, *command], input=data, capture_output=True, env=self.environment,
                                timeout=TIMEOUT_SECONDS)
        if check and result.returncode != 0:
            raise RuntimeError(f"{command} ended with {result.returncode}: {result.stdout!r} {result.stderr!r}")
        return result

    def text(self, *command) -> str:
        return self.run(*command).stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    # Wine's drives are links in the prefix (Z: is /). Paths are turned by
    # hand rather than by winepath, whose output is in the console's code
    # page, which has no letters for most non-ASCII names.
    @staticmethod
    def windows_path(path: pathlib.Path) -> str:
        return "Z:" + str(path.resolve()).replace("/", "\\")

    def unix_path(self, path: str) -> pathlib.Path:
        drive, _, rest = path.partition(":")
        return self.prefix / "dosdevices" / f"{drive.lower()}:" / rest.replace("\\", "/").lstrip("/")

    def registry_default(self, key: str, scratch: pathlib.Path) -> str | None:
        """The key's default value, read from an export (UTF-16, so any letter survives)."""
        self.run("reg", "export", key, self.windows_path(scratch), "/y", check=False)
        if not scratch.exists():
            return None
        for line in scratch.read_text(encoding="utf-16").splitlines():
            if line.startswith('@="'):
                return line[3:-1].replace("\\\\", "\\").replace('\\"', '"')
        return None


def unpack(archive: pathlib.Path, into: pathlib.Path) -> pathlib.Path:
    with zipfile.ZipFile(archive) as packed:
        packed.extractall(into)
        for info in packed.infolist():
            os.chmod(into / info.filename, (info.external_attr >> 16) & 0o777)
        (folder,) = {pathlib.PurePosixPath(name).parts[0] for name in packed.namelist()}
    return into / folder


def register(wine: Wine, folder: pathlib.Path) -> str:
    """Registers the host for Chrome; says how."""
    if (folder / "nudge-register.exe").exists():
        register = str(folder / "nudge-register.exe")
        wine.run(register, "install", "--chrome-extension", EXTENSION, "--browser", "chrome")
        wine.run(register, "check", "--browser", "chrome")  # status 0: found, sound, answering
        return "nudge-register.exe"
    manifest = folder / "nudge.host.json"
    manifest.write_text(json.dumps({
        "name": "nudge.host", "description": "nudge", "type": "stdio",
        "path": wine.windows_path(folder / "nudge-host.exe"),
        "allowed_origins": [f"chrome-extension://{EXTENSION}/"],
    }, ensure_ascii=False), encoding="utf-8")
    wine.run("reg", "add", KEY, "/ve", "/t", "REG_SZ", "/d", wine.windows_path(manifest), "/f")
    return "reg add"


def main(dist: pathlib.Path, session: str, work: pathlib.Path) -> int:
    (archive,) = dist.glob("nudge-*-windows-x64.zip")
    version = archive.name.removeprefix("nudge-").removesuffix("-windows-x64.zip")
    shutil.rmtree(work, ignore_errors=True)
    folder = unpack(archive, work / INSTALL_FOLDER)
    failures = []
    for name in ("nudge-host.exe", "nudge-frames.exe", "LICENSE", "INSTALL.txt"):
        if not (folder / name).is_file():
            failures.append(f"{name} is not in {archive.name}")

    with Wine(session, work / "wineprefix") as wine:
        versions = [wine.text(str(folder / "nudge-frames.exe"), "--version").strip()]
        if (folder / "nudge-register.exe").exists():
            versions.append(wine.text(str(folder / "nudge-register.exe"), "--version").strip())
        for line in versions:
            if not line.endswith(f" {version}"):
                failures.append(f"--version printed {line!r}, expected the version {version}")

        how = register(wine, folder)
        # What Chrome does: the key names the manifest, whose path names the host.
        value = wine.registry_default(KEY, work / "key.reg")
        if value is None:
            failures.append(f"{KEY} has no default value after {how}")
            return report(failures)
        manifest = json.loads(wine.unix_path(value).read_text(encoding="utf-8"))
        host = manifest.get("path", "")
        if manifest.get("type") != "stdio" or f"chrome-extension://{EXTENSION}/" not in manifest.get(
                "allowed_origins", []):
            failures.append(f"manifest {manifest}")
        if not (len(host) > 2 and host[1] == ":" and wine.unix_path(host).samefile(folder / "nudge-host.exe")):
            failures.append(f"the manifest's path {host!r} is not the unpacked host")
        ping = frame(b'{"id":"installed","type":"ping"}')
        answer = frame(b'{"id":"installed","ok":true,"protocol":2}')
        result = wine.run(host, f"chrome-extension://{EXTENSION}/", "--parent-window=0", data=ping, check=False)
        if (result.returncode, result.stdout, result.stderr) != (0, answer, b""):
            failures.append(f"ping through {host}: status {result.returncode}, stdout {result.stdout!r}, "
                            f"stderr {result.stderr!r}")
        print(f"{archive.name} unpacked in {folder}, registered with {how}; the host at {host} answered "
              f"{result.stdout[4:].decode('utf-8', 'replace')}")
    return report(failures)


def report(failures: list[str]) -> int:
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])))
