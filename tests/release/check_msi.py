#!/usr/bin/env python3
"""The Windows Installer packages (tools/msi), per user and per machine,
built from a Windows build's programs and tried under Wine in a prefix of
their own:

- inputs that nudge-register would refuse are refused before anything is built;
- two builds are the same bytes; the per-user package asks for no
  administrator rights (per-user scope and no elevation in the summary, every
  registry row under HKCU, every folder under the user's local application
  data), the per-machine one is for every user (ALLUSERS=1, elevation asked
  for, every registry row under HKLM, every folder under the 64-bit Program
  Files); neither has custom actions;
- a silent install into the default folder and into one given as INSTALLDIR
  (spaces, non-ASCII letters) puts every file and key in place; each browser
  family finds the host as the browser does (key, manifest, path) and starts
  it as the browser does, and it answers a ping; nudge-register check passes,
  and nudge-register uninstall leaves the package's registration alone;
- a newer build upgrades (one product, the new files, the same folder), an
  older one is refused, and msiexec /x removes every key, file and folder the
  package made;
- both packages installed at once are two products; the browsers then find
  the per-user registration, and the per-machine one once the per-user
  package is removed.

usage: check_msi.py SOURCE BUILD BROWSER_START WORK
  BUILD: the Windows build folder (its release.txt lists the programs)
  BROWSER_START: nudge-browser-start.exe"""

import dataclasses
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
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent.parent / "tools"))
import browser_table  # noqa: E402  (the browsers, as nudge-register lists them)
from check_install import Wine  # noqa: E402
from packages import native_register  # noqa: E402  (the nudge-register tools/msi asks)

CHROME_ID = "bpgipajgbgmaminmgipdhbmedlgkncoo"
SECOND_CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
FIREFOX_ID = "nudge-sample@nudge.example"
HOST = "nudge.host"
PRODUCT = "nudge"
# The browsers nudge-register check reports by default, and the keys the
# package writes for them, (family, key under Software), one per key: Brave
# reads Chromium's and Vivaldi Chrome's (nudge-register layout:
# docs/registration.md, "Where each browser looks"). Asked of nudge-register
# in main().
CHECKED: list[str] = []
BROWSERS: list[tuple[str, str]] = []
PROGRAMS = ["nudge-host.exe", "nudge-register.exe", "nudge-frames.exe"]
FILES = sorted(PROGRAMS + ["LICENSE", f"{HOST}.chromium.json", f"{HOST}.firefox.json"])
CUSTOM_FOLDER = "C:\\Mes Outils nüdge für Ünïcode"
# Summary word count: bit 3 says that the package needs no elevation.
NO_ELEVATION = 8


@dataclasses.dataclass(frozen=True)
class Scope:
    name: str  # tools/msi --scope
    suffix: str  # of the package's file name
    hive: str  # where its keys are
    root: int  # the Registry table's number for hive
    elevated: bool  # whether the summary asks for elevation
    folder: str  # the Directory table's folder that holds INSTALLDIR
    allusers: str | None  # the ALLUSERS property


SCOPES = [
    Scope("user", "", "HKEY_CURRENT_USER", 1, False, "LocalAppDataFolder", None),
    Scope("machine", "-machine", "HKEY_LOCAL_MACHINE", 2, True, "ProgramFiles64Folder", "1"),
]
# Where Apps finds installed programs (Wine keeps per-user ones in HKLM too).
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# Keys that Wine itself writes the first time a program needs them (its
# file associations, the network cards it finds), whatever the program.
WINE_OWN = ("HKEY_CURRENT_USER\\Software\\Wine\\", "\\Windows NT\\CurrentVersion\\NetworkCards\\")

failures = []
DETAIL_CHARACTERS = 300  # of each failure's detail in the closing summary


def expect(name: str, condition: bool, detail: str = "") -> None:
    print(f"{'ok' if condition else 'FAIL'} {name}" + ("" if condition else f": {detail}"), flush=True)
    if not condition:
        failures.append(f"{name}: {detail[:DETAIL_CHARACTERS]}")


def build(source: pathlib.Path, programs: pathlib.Path, out: pathlib.Path, version: str | None = None,
          scope: Scope = SCOPES[0], **variables) -> subprocess.CompletedProcess:
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("CHROME_EXTENSION", "FIREFOX_EXTENSION", "HOST_NAME", "PRODUCT", "MANUFACTURER")}
    environment.update(variables)
    command = [sys.executable, str(source / "tools" / "msi"), "--scope", scope.name, "--programs", str(programs),
               "--out", str(out)]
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
        ({"SIGN_PKCS12": str(work)}, "SIGN_PKCS12 and SIGN_PASSWORD_FILE go together"),
        ({"SIGN_PKCS12": str(work), "SIGN_PASSWORD_FILE": str(work)}, "SIGN_PKCS12: '"),
    ]
    out = work / "refused"
    for variables, said in cases:
        result = build(source, programs, out, **variables)
        expect(f"refused: {variables}", result.returncode == 2 and said in result.stderr and not out.exists(),
               f"status {result.returncode}, stderr {result.stderr!r}")
    result = build(source, programs, out, version="1.2.345678")
    expect("refused: a version Windows Installer cannot hold", result.returncode == 2 and not out.exists(),
           result.stderr)
    command = [sys.executable, str(source / "tools" / "msi"), "--programs", str(programs), "--out", str(out)]
    result = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, SCOPE="everyone"))
    expect("refused: a scope that is neither user nor machine", result.returncode == 2 and "SCOPE: 'everyone'"
           in result.stderr and not out.exists(), result.stderr)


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


def check_package(msi: pathlib.Path, work: pathlib.Path, scope: Scope) -> dict[str, str]:
    """The package's own promises; returns its properties."""
    table = tables(msi, work / "tables")
    summary = {row["PropertyId"]: row["Value"] for row in table["_SummaryInformation"]}
    properties = {row["Property"]: row["Value"] for row in table["Property"]}
    expect(f"{scope.name}: the summary {'asks for' if scope.elevated else 'says no'} elevation",
           (int(summary.get("15", "0")) & NO_ELEVATION == 0) == scope.elevated, str(summary))
    expect(f"{scope.name}: the summary is for 64-bit Windows", summary.get("7") == "x64;1033", str(summary))
    expect(f"{scope.name}: ALLUSERS is {scope.allusers}", properties.get("ALLUSERS") == scope.allusers and
           "MSIINSTALLPERUSER" not in properties, str(properties))
    registry = table["Registry"]
    expect(f"{scope.name}: every registry row is under {scope.hive}",
           registry and all(row["Root"] == str(scope.root) for row in registry), str(registry))
    expect(f"{scope.name}: every component is 64-bit (the 64-bit registry view)",
           all(int(row["Attributes"]) & 256 for row in table["Component"]), str(table["Component"]))
    # The folder's search must read the view the component wrote, or an
    # upgrade forgets a chosen INSTALLDIR (HKLM is redirected, HKCU is not).
    expect(f"{scope.name}: the remembered folder is read in the 64-bit view",
           table["RegLocator"] and all(int(row["Type"]) & 16 for row in table["RegLocator"]), str(table["RegLocator"]))
    parents = {row["Directory"]: row["Directory_Parent"] for row in table["Directory"]}

    def ancestors(folder):
        while folder in parents and parents[folder]:
            folder = parents[folder]
            yield folder

    placed = [name for name in parents if name not in ("TARGETDIR", scope.folder)]
    expect(f"{scope.name}: every folder is under {scope.folder}",
           all(scope.folder in ancestors(name) for name in placed), str(parents))
    expect(f"{scope.name}: no custom actions", table.get("CustomAction", []) == [], str(table.get("CustomAction")))
    expect(f"{scope.name}: the upgrade table finds older and refuses newer versions of the same upgrade code",
           {row["ActionProperty"] for row in table["Upgrade"]} == {"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"}
           and "RemoveExistingProducts" in {row["Action"] for row in table["InstallExecuteSequence"]},
           str(table["Upgrade"]))
    keys = sorted((row["Key"], row["Value"]) for row in table["Registry"] if row["Name"] != "InstallDir")
    expect(f"{scope.name}: the keys the default browsers read, each naming its family's manifest", keys == sorted(
        (f"Software\\{key}\\NativeMessagingHosts\\{HOST}", f"[INSTALLDIR]{HOST}.{family}.json")
        for family, key in BROWSERS), str(keys))
    names = sorted(row["FileName"] for row in table["File"])
    expect(f"{scope.name}: the package holds the programs, LICENSE and a manifest per browser family", names == FILES, str(names))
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
    """The Wine prefix as the packages see it."""

    def __init__(self, wine: Wine, work: pathlib.Path, browser_start: pathlib.Path):
        self.wine, self.work, self.browser_start = wine, work, browser_start
        users = [path for path in (wine.prefix / "drive_c" / "users").glob("*/AppData/Local")
                 if path.parent.parent.name != "Public"]
        self.local = users[0]
        self.windows_local = "C:\\users\\" + self.local.parent.parent.name + "\\AppData\\Local"
        self.program_files = wine.prefix / "drive_c" / "Program Files"

    def default_folder(self, scope: Scope) -> str:
        return f"{self.windows_local}\\Programs\\{PRODUCT}" if scope.name == "user" else f"C:\\Program Files\\{PRODUCT}"

    def registry(self, key: str) -> dict[str, dict[str, str]]:
        """The key and every key below it; empty when it does not exist."""
        export = self.work / "export.reg"
        export.unlink(missing_ok=True)
        self.wine.run("regedit", "/E", Wine.windows_path(export), key, check=False)
        return parse_export(export) if export.exists() else {}

    def every_key(self) -> dict[str, dict[str, str]]:
        """Every key either package could write, without those Wine writes for itself."""
        keys = self.registry("HKEY_CURRENT_USER") | self.registry("HKEY_LOCAL_MACHINE\\Software")
        return {key: values for key, values in keys.items() if not any(part in key for part in WINE_OWN)}

    def files(self) -> set[str]:
        return {str(path) + ("/" if path.is_dir() else "") for root in (self.local, self.program_files)
                if root.exists() for path in root.rglob("*")}

    def msiexec(self, *arguments: str) -> tuple[int, float]:
        started = time.monotonic()
        result = self.wine.run("msiexec", *arguments, check=False)
        return result.returncode, time.monotonic() - started

    def start_as_browser(self, family: str, vendor: str) -> tuple[bool, str]:
        """Whether the host answered a ping as the browser starts it, and what nudge-browser-start said."""
        result = self.wine.run(str(self.browser_start), family, vendor, HOST, check=False)
        said = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        return result.returncode == 0 and "protocol\":2" in said, said


def ask_the_table() -> None:
    """CHECKED and BROWSERS, from the nudge-register that tools/msi asks for the layout."""
    register = native_register()

    def run(*arguments):
        result = subprocess.run([str(register), *arguments], capture_output=True, text=True)
        return result.returncode, result.stdout, result.stderr

    defaults = [browser for browser in browser_table.browsers(run) if browser.default]
    CHECKED[:] = [browser.name for browser in defaults]
    BROWSERS[:] = list(dict.fromkeys((browser.family, browser.key) for browser in defaults))


def uninstall_entries(machine: Machine) -> dict[str, dict[str, str]]:
    """The Apps entries of the package's product name, by product code, in either hive."""
    entries = {}
    for hive in ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"):
        for key, values in machine.registry(f"{hive}\\{UNINSTALL}").items():
            if string_value(values.get("DisplayName")) == PRODUCT:
                entries[key.rsplit("\\", 1)[1]] = {name: string_value(value) for name, value in values.items()}
    return entries


def check_found_in(machine: Machine, hive: str, where: str) -> None:
    """Each browser family finds the registration under hive and starts the host, which answers a ping."""
    for family, vendor in BROWSERS:
        answered, said = machine.start_as_browser(family, vendor)
        expect(f"{where}: found under {hive} and started as {family} ({vendor}) starts it, the host answers a ping",
               answered and f"key {hive} (" in said, said)


def check_installed(machine: Machine, scope: Scope, folder: str, version: str, chrome_ids: list[str],
                    product_code: str) -> None:
    """Every file and key of an install into folder (a Windows path), found and started as browsers do."""
    where = f"{scope.name} in {folder}"
    unix_folder = machine.wine.unix_path(folder)
    present = sorted(path.name for path in unix_folder.iterdir()) if unix_folder.is_dir() else []
    expect(f"{where}: every file", present == FILES, str(present))
    chromium = json.loads((unix_folder / f"{HOST}.chromium.json").read_text()) if present else {}
    expect(f"{where}: the Chromium-family manifest", chromium.get("path") == "nudge-host.exe" and chromium.get(
        "allowed_origins") == [f"chrome-extension://{item}/" for item in chrome_ids], str(chromium))
    firefox = json.loads((unix_folder / f"{HOST}.firefox.json").read_text()) if present else {}
    expect(f"{where}: the Firefox manifest", firefox.get("path") == "nudge-host.exe" and firefox.get(
        "allowed_extensions") == [FIREFOX_ID], str(firefox))

    software = f"{scope.hive}\\Software\\"
    keys = machine.registry(software.rstrip("\\"))
    for family, vendor in BROWSERS:
        key = f"{software}{vendor}\\NativeMessagingHosts\\{HOST}"
        value = string_value(keys.get(key, {}).get("@"))
        expect(f"{where}: {key} names the manifest", value == f"{folder}\\{HOST}.{family}.json", repr(value))
    check_found_in(machine, scope.hive, where)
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
           result.returncode == 0 and said.count("works: the host answers a ping with protocol 2") == len(CHECKED), said)
    before = machine.every_key()
    result = machine.wine.run(register, "uninstall", check=False)
    said = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    # nudge-register writes per-user registrations only: the per-machine one is not its to remove.
    expect(f"{where}: nudge-register uninstall leaves the package's registration alone",
           machine.every_key() == before and (scope.name != "user" or (
               result.returncode == 1 and said.count("which nudge-register did not write") == len(BROWSERS))), said)


def try_scope(machine: Machine, scope: Scope, packages: dict[str, pathlib.Path], codes: dict[str, str],
              version: str, newer: str, registry_before, files_before) -> None:
    """Install, upgrade, refused downgrade and removal, into the default folder and into INSTALLDIR."""
    default_folder = machine.default_folder(scope)
    status, install_seconds = machine.msiexec("/i", Wine.windows_path(packages["first"]), "/qn")
    expect(f"{scope.name}: installs silently into the default folder", status == 0, f"status {status}")
    check_installed(machine, scope, default_folder, version, [CHROME_ID], codes["first"])

    status, _ = machine.msiexec("/i", Wine.windows_path(packages["newer"]), "/qn")
    expect(f"{scope.name}: a newer package upgrades", status == 0, f"status {status}")
    check_installed(machine, scope, default_folder, newer, [CHROME_ID, SECOND_CHROME_ID], codes["newer"])

    status, _ = machine.msiexec("/i", Wine.windows_path(packages["older"]), "/qn")
    expect(f"{scope.name}: an older package is refused", status != 0, f"status {status}")
    expect(f"{scope.name}: the refused package changed nothing", list(uninstall_entries(machine)) == [codes["newer"]])

    status, uninstall_seconds = machine.msiexec("/x", Wine.windows_path(packages["newer"]), "/qn")
    expect(f"{scope.name}: msiexec /x", status == 0, f"status {status}")
    check_removed(machine, registry_before, files_before, f"{scope.name} from the default folder")

    # A folder of the administrator's or user's choice, remembered for the upgrade and the removal.
    custom = machine.wine.unix_path(CUSTOM_FOLDER)
    status, _ = machine.msiexec("/i", Wine.windows_path(packages["first"]), "/qn", f"INSTALLDIR={CUSTOM_FOLDER}")
    expect(f"{scope.name}: installs silently into INSTALLDIR", status == 0, f"status {status}")
    expect(f"{scope.name}: nothing goes to the default folder", not machine.wine.unix_path(default_folder).exists())
    check_installed(machine, scope, CUSTOM_FOLDER, version, [CHROME_ID], codes["first"])
    status, _ = machine.msiexec("/i", Wine.windows_path(packages["newer"]), "/qn")
    expect(f"{scope.name}: a newer package upgrades in the remembered folder", status == 0, f"status {status}")
    check_installed(machine, scope, CUSTOM_FOLDER, newer, [CHROME_ID, SECOND_CHROME_ID], codes["newer"])
    status, _ = machine.msiexec("/x", Wine.windows_path(packages["newer"]), "/qn")
    expect(f"{scope.name}: msiexec /x after a custom INSTALLDIR", status == 0, f"status {status}")
    expect(f"{scope.name}: the chosen folder is gone", not custom.exists(),
           str(sorted(custom.rglob("*"))) if custom.exists() else "")
    check_removed(machine, registry_before, files_before, f"{scope.name} from INSTALLDIR")
    print(f"{packages['first'].name}: install {install_seconds:.1f} s, uninstall {uninstall_seconds:.1f} s under Wine")


def try_both(machine: Machine, packages: dict[str, dict[str, pathlib.Path]], codes: dict[str, dict[str, str]],
             registry_before, files_before) -> None:
    """Both packages at once: two products; the browsers read the per-user registration while it exists."""
    for scope in SCOPES:
        status, _ = machine.msiexec("/i", Wine.windows_path(packages[scope.name]["first"]), "/qn")
        expect(f"both: the {scope.name} package installs beside the other", status == 0, f"status {status}")
    expect("both: two Apps entries", sorted(uninstall_entries(machine)) == sorted(
        codes[scope.name]["first"] for scope in SCOPES), str(uninstall_entries(machine)))
    check_found_in(machine, "HKEY_CURRENT_USER", "both installed")
    result = machine.wine.run(f"{machine.default_folder(SCOPES[1])}\\nudge-register.exe", "check", check=False)
    said = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    lines = said.splitlines()
    expect("both: check passes, and says each browser reads the per-user registration", result.returncode == 0
           and said.count("works:") == len(CHECKED) and all(
               any(line.startswith(f"{browser}: found HKEY_CURRENT_USER\\") for line in lines)
               and any(line.startswith(f"{browser}: also found HKEY_LOCAL_MACHINE\\")
                       and "(system-wide): it is not read" in line for line in lines) for browser in CHECKED), said)
    status, _ = machine.msiexec("/x", Wine.windows_path(packages["user"]["first"]), "/qn")
    expect("both: the per-user package goes", status == 0, f"status {status}")
    check_found_in(machine, "HKEY_LOCAL_MACHINE", "the per-machine package left")
    status, _ = machine.msiexec("/x", Wine.windows_path(packages["machine"]["first"]), "/qn")
    expect("both: the per-machine package goes", status == 0, f"status {status}")
    check_removed(machine, registry_before, files_before, "both")


def main(source: pathlib.Path, build_folder: pathlib.Path, browser_start: pathlib.Path, work: pathlib.Path) -> int:
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    check_refusals(source, build_folder, work)
    ask_the_table()

    version = (build_folder / "release.txt").read_text().split("\n")[0]
    major, minor, patch = map(int, version.split("."))
    newer = f"{major}.{minor}.{patch + 1}"
    packages, codes, upgrade_codes = {}, {}, set()
    for scope in SCOPES:
        packages[scope.name] = {}
        for name, package_version, variables in [
            ("first", version, {}), ("again", version, {}), ("older", "0.0.0", {}),
            ("newer", newer, {"CHROME_EXTENSION": f"{CHROME_ID},{SECOND_CHROME_ID}"}),
        ]:
            out = work / scope.name / name
            result = build(source, build_folder, out, version=package_version, scope=scope, **variables)
            expect(f"{scope.name}: builds the {name} package", result.returncode == 0, result.stderr)
            packages[scope.name][name] = out / f"nudge-{package_version}-windows-x64{scope.suffix}.msi"
        first, again = packages[scope.name]["first"].read_bytes(), packages[scope.name]["again"].read_bytes()
        expect(f"{scope.name}: two builds are byte-identical", first == again, f"sizes {len(first)} and {len(again)}")
        print(f"{packages[scope.name]['first'].name}: {len(first)} bytes, sha256 {hashlib.sha256(first).hexdigest()}")
        properties = {name: check_package(packages[scope.name][name], work, scope) for name in ("first", "newer")}
        codes[scope.name] = {name: values["ProductCode"] for name, values in properties.items()}
        upgrade_codes.add(properties["first"]["UpgradeCode"])
    expect("each scope has an upgrade code of its own", len(upgrade_codes) == len(SCOPES), str(upgrade_codes))
    if failures:
        return report()

    with Wine(str(source / "cmake" / "wine-session"), work / "wineprefix") as wine:
        machine = Machine(wine, work, browser_start)
        registry_before, files_before = machine.every_key(), machine.files()
        for scope in SCOPES:
            try_scope(machine, scope, packages[scope.name], codes[scope.name], version, newer, registry_before,
                      files_before)
        try_both(machine, packages, codes, registry_before, files_before)
    return report()


def is_bookkeeping(key: str, values: dict[str, str]) -> bool:
    """Wine's own empty installer keys, which it leaves behind."""
    return not values and "\\Installer" in key


def check_removed(machine: Machine, registry_before, files_before, where: str) -> None:
    after = machine.every_key()
    added = sorted(key for key, values in after.items() if key not in registry_before
                   and not is_bookkeeping(key, values))
    changed = sorted(key for key, values in after.items() if key in registry_before
                     and values != registry_before[key] and not is_bookkeeping(key, values))
    expect(f"uninstalled {where}: no key or value of the package is left", not added and not changed,
           f"added {added}, changed {changed}")
    left = sorted(machine.files() - files_before)
    expect(f"uninstalled {where}: no file or folder of the package is left", not left, str(left))
    entries = uninstall_entries(machine)
    expect(f"uninstalled {where}: no Apps entry", not entries, str(entries))


def report() -> int:
    # Repeated last, so that a log cut in the middle still names every failure.
    print(f"{len(failures)} failed:" if failures else "every check passed")
    for failure in failures:
        print(f"  {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*map(pathlib.Path, sys.argv[1:])))
