#!/usr/bin/env python3
"""The per-user Windows Installer package (tools/msi), built from a Windows
build's programs and tried under Wine in a prefix of its own:

- inputs that nudge-register would refuse are refused before anything is built;
- two builds are the same bytes; the package asks for no administrator rights
  (per-user scope and no elevation in the summary, every registry row under
  HKCU, every folder under the user's local application data) and has no
  custom actions;
- a silent install into the default folder and into one given as INSTALLDIR
  (spaces, non-ASCII letters) puts every file and key in place; each browser
  family finds the host as the browser does (key, manifest, path) and starts
  it as the browser does, and it answers a ping; nudge-register check passes,
  and nudge-register uninstall leaves the package's registration alone;
- a newer build upgrades (one product, the new files, the same folder), an
  older one is refused, and msiexec /x removes every key, file and folder the
  package made.

usage: check_msi.py SOURCE BUILD BROWSER_START WORK
  BUILD: the Windows build folder (its release.txt lists the programs)
  BROWSER_START: nudge-browser-start.exe"""

import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_install import Wine  # noqa: E402

CHROME_ID = "bpgipajgbgmaminmgipdhbmedlgkncoo"
SECOND_CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
FIREFOX_ID = "nudge-sample@nudge.example"
HOST = "nudge.host"
PRODUCT = "nudge"
CHROMIUM_VENDORS = ["Google\\Chrome", "Chromium", "Microsoft\\Edge", "BraveSoftware\\Brave-Browser"]
PROGRAMS = ["nudge-host.exe", "nudge-register.exe", "nudge-frames.exe"]
FILES = sorted(PROGRAMS + ["LICENSE", f"{HOST}.chromium.json", f"{HOST}.firefox.json"])
CUSTOM_FOLDER = "C:\\Mes Outils nüdge für Ünïcode"
# Summary word count: bit 3 says that the package needs no elevation.
NO_ELEVATION = 8
HKCU = 1
# Where Apps finds installed programs (Wine keeps per-user ones in HKLM too).
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"

failures = []


def expect(name: str, condition: bool, detail: str = "") -> None:
    print(f"{'ok' if condition else 'FAIL'} {name}" + ("" if condition else f": {detail}"), flush=True)
    if not condition:
        failures.append(name)


def build(source: pathlib.Path, programs: pathlib.Path, out: pathlib.Path, version: str | None = None,
          **variables) -> subprocess.CompletedProcess:
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("CHROME_EXTENSION", "FIREFOX_EXTENSION", "HOST_NAME", "PRODUCT", "MANUFACTURER")}
    environment.update(variables)
    command = [sys.executable, str(source / "tools" / "msi"), "--programs", str(programs), "--out", str(out)]
    return subprocess.run(command + (["--version", version] if version else []), capture_output=True, text=True,
                          env=environment)


def check_refusals(source: pathlib.Path, programs: pathlib.Path, work: pathlib.Path) -> None:
    cases = [
        ({"CHROME_EXTENSION": CHROME_ID[:-1] + "q"}, "is not a Chromium extension id"),
        ({"FIREFOX_EXTENSION": "no-at-sign"}, "is not a Firefox add-on id"),
        ({"CHROME_EXTENSION": "", "FIREFOX_EXTENSION": ""}, "give at least one extension id"),
        ({"HOST_NAME": "Nudge.Host"}, "is not a host name browsers accept"),
        ({"HOST_NAME": "nudge..host"}, "is not a host name browsers accept"),
        ({"PRODUCT": "nüdge"}, "PRODUCT: 'nüdge' must be"),
        ({"MANUFACTURER": "Example [Ltd]"}, "MANUFACTURER: 'Example [Ltd]' must be"),
    ]
    out = work / "refused"
    for variables, said in cases:
        result = build(source, programs, out, **variables)
        expect(f"refused: {variables}", result.returncode == 2 and said in result.stderr and not out.exists(),
               f"status {result.returncode}, stderr {result.stderr!r}")
    result = build(source, programs, out, version="1.2.345678")
    expect("refused: a version Windows Installer cannot hold", result.returncode == 2 and not out.exists(),
           result.stderr)


def tables(msi: pathlib.Path, folder: pathlib.Path) -> dict[str, list[dict[str, str]]]:
    """Every table of the package (and _SummaryInformation) as rows of named columns."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    subprocess.run(["msidump", "-d", str(folder), str(msi)], check=True, capture_output=True)
    found = {}
    for path in folder.glob("*.idt"):
        lines = path.read_text(encoding="cp1252").splitlines()
        columns = lines[0].split("\t")
        found[path.stem] = [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]
    return found


def check_package(msi: pathlib.Path, work: pathlib.Path) -> dict[str, str]:
    """The package's own promises; returns its properties."""
    table = tables(msi, work / "tables")
    summary = {row["PropertyId"]: row["Value"] for row in table["_SummaryInformation"]}
    properties = {row["Property"]: row["Value"] for row in table["Property"]}
    expect("the summary says no elevation is needed", int(summary.get("15", "0")) & NO_ELEVATION != 0, str(summary))
    expect("the summary is for 64-bit Windows", summary.get("7") == "x64;1033", str(summary))
    expect("no ALLUSERS, so the install is per user", "ALLUSERS" not in properties and
           "MSIINSTALLPERUSER" not in properties, str(properties))
    registry = table["Registry"]
    expect("every registry row is under HKCU", registry and all(row["Root"] == str(HKCU) for row in registry),
           str(registry))
    parents = {row["Directory"]: row["Directory_Parent"] for row in table["Directory"]}

    def ancestors(folder):
        while folder in parents and parents[folder]:
            folder = parents[folder]
            yield folder

    placed = [name for name in parents if name not in ("TARGETDIR", "LocalAppDataFolder")]
    expect("every folder is under the user's local application data",
           all("LocalAppDataFolder" in ancestors(name) for name in placed), str(parents))
    expect("no custom actions", table.get("CustomAction", []) == [], str(table.get("CustomAction")))
    expect("the upgrade table finds older and refuses newer versions of the same upgrade code",
           {row["ActionProperty"] for row in table["Upgrade"]} == {"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"}
           and "RemoveExistingProducts" in {row["Action"] for row in table["InstallExecuteSequence"]},
           str(table["Upgrade"]))
    names = sorted(row["FileName"] for row in table["File"])
    expect("the package holds the programs, LICENSE and a manifest per browser family", names == FILES, str(names))
    return properties


def parse_export(path: pathlib.Path) -> dict[str, dict[str, str]]:
    """A regedit export (UTF-16) as {key: {value name: raw value}}; '@' is the default value."""
    keys, key, pending = {}, None, ""
    for line in path.read_text(encoding="utf-16").splitlines():
        line = pending + line.strip() if pending else line
        if line.endswith("\\") and not line.startswith("["):
            pending = line[:-1]
            continue
        pending = ""
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1]
            keys[key] = {}
        elif key and line.startswith(("@=", '"')):
            name, _, value = line.partition("=") if line.startswith("@") else re.match(
                r'"((?:[^"\\]|\\.)*)"(=)(.*)', line).groups()
            keys[key][name] = value
    return keys


def string_value(raw: str | None) -> str | None:
    if raw is None or not raw.startswith('"'):
        return None
    return raw[1:-1].replace('\\"', '"').replace("\\\\", "\\")


class Machine:
    """The Wine prefix as the package sees it."""

    def __init__(self, wine: Wine, work: pathlib.Path):
        self.wine, self.work = wine, work
        users = [path for path in (wine.prefix / "drive_c" / "users").glob("*/AppData/Local")
                 if path.parent.parent.name != "Public"]
        self.local = users[0]
        self.windows_local = "C:\\users\\" + self.local.parent.parent.name + "\\AppData\\Local"

    def registry(self, key: str = "HKEY_CURRENT_USER") -> dict[str, dict[str, str]]:
        """The key and every key below it; empty when it does not exist."""
        export = self.work / "export.reg"
        export.unlink(missing_ok=True)
        self.wine.run("regedit", "/E", Wine.windows_path(export), key, check=False)
        return parse_export(export) if export.exists() else {}

    def files(self, *roots: pathlib.Path) -> set[str]:
        return {str(path) + ("/" if path.is_dir() else "") for root in roots if root.exists()
                for path in root.rglob("*")}

    def msiexec(self, *arguments: str) -> tuple[int, float]:
        started = time.monotonic()
        result = self.wine.run("msiexec", *arguments, check=False)
        return result.returncode, time.monotonic() - started


def uninstall_entries(machine: Machine) -> dict[str, dict[str, str]]:
    """The Apps entries of the package's product name, by product code, in either hive."""
    entries = {}
    for hive in ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"):
        for key, values in machine.registry(f"{hive}\\{UNINSTALL}").items():
            if string_value(values.get("DisplayName")) == PRODUCT:
                entries[key.rsplit("\\", 1)[1]] = {name: string_value(value) for name, value in values.items()}
    return entries


def check_installed(machine: Machine, folder: str, version: str, chrome_ids: list[str], product_code: str) -> None:
    """Every file and key of an install into folder (a Windows path), found and started as browsers do."""
    where = f"in {folder}"
    unix_folder = machine.wine.unix_path(folder)
    present = sorted(path.name for path in unix_folder.iterdir()) if unix_folder.is_dir() else []
    expect(f"{where}: every file", present == FILES, str(present))
    chromium = json.loads((unix_folder / f"{HOST}.chromium.json").read_text()) if present else {}
    expect(f"{where}: the Chromium-family manifest", chromium.get("path") == "nudge-host.exe" and chromium.get(
        "allowed_origins") == [f"chrome-extension://{item}/" for item in chrome_ids], str(chromium))
    firefox = json.loads((unix_folder / f"{HOST}.firefox.json").read_text()) if present else {}
    expect(f"{where}: the Firefox manifest", firefox.get("path") == "nudge-host.exe" and firefox.get(
        "allowed_extensions") == [FIREFOX_ID], str(firefox))

    keys = machine.registry()
    software = "HKEY_CURRENT_USER\\Software\\"
    for family, vendor in [("chromium", vendor) for vendor in CHROMIUM_VENDORS] + [("firefox", "Mozilla")]:
        key = f"{software}{vendor}\\NativeMessagingHosts\\{HOST}"
        value = string_value(keys.get(key, {}).get("@"))
        expect(f"{where}: {key} names the manifest", value == f"{folder}\\{HOST}.{family}.json", repr(value))
        result = machine.wine.run(str(machine.browser_start), family, vendor, HOST, check=False)
        said = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        expect(f"{where}: found and started as {family} ({vendor}) starts it, the host answers a ping",
               result.returncode == 0 and "protocol\":2" in said, said)
    remembered = string_value(keys.get(f"{software}{PRODUCT}\\{PRODUCT}", {}).get("InstallDir"))
    expect(f"{where}: the product's key remembers the folder", remembered == folder + "\\", repr(remembered))

    entries = uninstall_entries(machine)
    entry = entries.get(product_code, {})
    expect(f"{where}: one Apps entry, with product, publisher and version", list(entries) == [product_code]
           and entry.get("Publisher") == PRODUCT and entry.get("DisplayVersion") == version, str(entries))

    register = f"{folder}\\nudge-register.exe"
    result = machine.wine.run(register, "check", check=False)
    said = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    expect(f"{where}: nudge-register check passes on the package's registration",
           result.returncode == 0 and said.count("works: the host answers a ping with protocol 2") == 5, said)
    before = machine.registry()
    result = machine.wine.run(register, "uninstall", check=False)
    said = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    expect(f"{where}: nudge-register uninstall leaves the package's registration alone and says so",
           result.returncode == 1 and said.count("which nudge-register did not write") == 5
           and machine.registry() == before, said)


def main(source: pathlib.Path, build_folder: pathlib.Path, browser_start: pathlib.Path, work: pathlib.Path) -> int:
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    check_refusals(source, build_folder, work)

    version = (build_folder / "release.txt").read_text().split("\n")[0]
    major, minor, patch = map(int, version.split("."))
    newer = f"{major}.{minor}.{patch + 1}"
    packages = {}
    for name, package_version, variables in [
        ("first", version, {}), ("again", version, {}),
        ("newer", newer, {"CHROME_EXTENSION": f"{CHROME_ID},{SECOND_CHROME_ID}"}),
    ]:
        result = build(source, build_folder, work / name, version=package_version, **variables)
        expect(f"builds the {name} package", result.returncode == 0, result.stderr)
        packages[name] = work / name / f"nudge-{package_version}-windows-x64.msi"
    first, again = packages["first"].read_bytes(), packages["again"].read_bytes()
    expect("two builds are byte-identical", first == again, f"sizes {len(first)} and {len(again)}")
    properties = check_package(packages["first"], work)
    newer_code = check_package(packages["newer"], work)["ProductCode"]
    result = build(source, build_folder, work / "older", version="0.0.0")
    packages["older"] = work / "older" / "nudge-0.0.0-windows-x64.msi"
    expect("builds an older package", result.returncode == 0, result.stderr)
    if failures:
        return report()

    with Wine(str(source / "cmake" / "wine-session"), work / "wineprefix") as wine:
        machine = Machine(wine, work)
        machine.browser_start = browser_start
        registry_before = machine.registry()
        files_before = machine.files(machine.local)
        default_folder = f"{machine.windows_local}\\Programs\\{PRODUCT}"

        status, install_seconds = machine.msiexec("/i", Wine.windows_path(packages["first"]), "/qn")
        expect("installs silently into the default folder", status == 0, f"status {status}")
        check_installed(machine, default_folder, version, [CHROME_ID], properties["ProductCode"])

        status, _ = machine.msiexec("/i", Wine.windows_path(packages["newer"]), "/qn")
        expect("a newer package upgrades", status == 0, f"status {status}")
        check_installed(machine, default_folder, newer, [CHROME_ID, SECOND_CHROME_ID], newer_code)

        status, _ = machine.msiexec("/i", Wine.windows_path(packages["older"]), "/qn")
        expect("an older package is refused", status != 0, f"status {status}")
        expect("the refused package changed nothing", list(uninstall_entries(machine)) == [newer_code])

        status, uninstall_seconds = machine.msiexec("/x", Wine.windows_path(packages["newer"]), "/qn")
        expect("msiexec /x", status == 0, f"status {status}")
        check_removed(machine, registry_before, files_before, "from the default folder")

        # A folder of the user's choice, remembered for the upgrade and the removal.
        custom = machine.wine.unix_path(CUSTOM_FOLDER)
        status, _ = machine.msiexec("/i", Wine.windows_path(packages["first"]), "/qn", f"INSTALLDIR={CUSTOM_FOLDER}")
        expect("installs silently into INSTALLDIR", status == 0, f"status {status}")
        expect("nothing goes to the default folder", not machine.wine.unix_path(default_folder).exists())
        check_installed(machine, CUSTOM_FOLDER, version, [CHROME_ID], properties["ProductCode"])
        status, _ = machine.msiexec("/i", Wine.windows_path(packages["newer"]), "/qn")
        expect("a newer package upgrades in the remembered folder", status == 0, f"status {status}")
        check_installed(machine, CUSTOM_FOLDER, newer, [CHROME_ID, SECOND_CHROME_ID], newer_code)
        status, _ = machine.msiexec("/x", Wine.windows_path(packages["newer"]), "/qn")
        expect("msiexec /x after a custom INSTALLDIR", status == 0, f"status {status}")
        expect("the chosen folder is gone", not custom.exists(),
               str(machine.files(custom.parent)) if custom.parent.exists() else "")
        check_removed(machine, registry_before, files_before, "from INSTALLDIR")

    size = len(first)
    print(f"{packages['first'].name}: {size} bytes, sha256 {hashlib.sha256(first).hexdigest()}; "
          f"install {install_seconds:.1f} s, uninstall {uninstall_seconds:.1f} s under Wine")
    return report()


def is_bookkeeping(key: str, values: dict[str, str]) -> bool:
    """Wine's own empty installer keys, which it leaves behind."""
    return not values and "\\Installer" in key


def check_removed(machine: Machine, registry_before, files_before, where: str) -> None:
    after = machine.registry()
    added = sorted(key for key, values in after.items() if key not in registry_before
                   and not is_bookkeeping(key, values))
    changed = sorted(key for key, values in after.items() if key in registry_before
                     and values != registry_before[key] and not is_bookkeeping(key, values))
    expect(f"uninstalled {where}: no key or value of the package is left", not added and not changed,
           f"added {added}, changed {changed}")
    left = sorted(machine.files(machine.local) - files_before)
    expect(f"uninstalled {where}: no file or folder of the package is left", not left, str(left))
    expect(f"uninstalled {where}: no Apps entry", not uninstall_entries(machine))


def report() -> int:
    print(f"{len(failures)} failed" if failures else "every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*map(pathlib.Path, sys.argv[1:])))
