#!/usr/bin/env python3
"""The pages for people name what nudge-register's browser table holds.

The table (src/registration/browsers/browser.hpp) is the one place of every
browser, folder and key; the pages that repeat them for people cannot be
made from it, so they are held to it here, as nudge-register says them:

- the manual page lists the browsers handled by default, then the others,
  as nudge-register --help does;
- docs/registration.md, "Where each browser looks", has a row for each
  browser, in the table's order;
- docs/packaging.md names, in each Linux package's section, every
  system-wide manifest that nudge-register layout --scope system --family
  gives that family, and in the MSI's section every key the Windows layout
  writes; docs/administrators.md names the Debian package's folders.

usage: check_docs.py REGISTER SOURCE"""

import json
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import browser_table  # noqa: E402  (the browsers, as nudge-register lists them)

CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
FIREFOX_ID = "docs@nudge.example"
HOST_NAME = "nudge.docs_test"
# Each family's section of docs/packaging.md, by its heading.
SECTIONS = {"debian": "## Debian and Ubuntu", "rpm": "## Fedora, openSUSE and RHEL: an RPM", "arch": "## Arch Linux"}
MSI_SECTION = "## Windows: a per-user MSI"

failures = []


def expect(name: str, condition: bool, detail: str = "") -> None:
    if not condition:
        failures.append(name)
        print(f"FAIL {name}: {detail}")


def section(text: str, heading: str) -> str:
    """The text from heading to the next heading of its level."""
    start = text.index(heading + "\n")
    end = text.find("\n## ", start + len(heading))
    return text[start:end if end >= 0 else len(text)]


def manual_lists(page: str) -> tuple[list[str], list[str]]:
    """The browsers the manual page lists by default and by name only."""
    text = page.split("Browsers, by default:\n", 1)[1].split("\n.PP", 1)[0]
    by_default, _, by_name = text.partition("by name only:")
    # .BR chrome ", " chrome\-beta ...: the lowercase words, with troff's \- as -.
    def words(part):
        return [word.replace("\\-", "-") for word in re.findall(r"[a-z][a-z\\-]*[a-z]", part)]

    return words(by_default), words(by_name)


def main(register: str, source: pathlib.Path) -> int:
    def run(*arguments):
        result = subprocess.run([register, *arguments], capture_output=True, text=True)
        return result.returncode, result.stdout, result.stderr

    table = browser_table.browsers(run)
    by_default, by_name = manual_lists((source / "packaging" / "linux" / "nudge-register.1").read_text())
    expect("the manual page lists the default browsers", by_default == [b.name for b in table if b.default],
           str(by_default))
    expect("the manual page lists the others", by_name == [b.name for b in table if not b.default], str(by_name))

    registration = section((source / "docs" / "registration.md").read_text(), "## Where each browser looks")
    rows = re.findall(r"^\| `([a-z][a-z-]*)` \|", registration, re.M)
    expect("docs/registration.md has a row for each browser, in the table's order",
           rows == [browser.name for browser in table], str(rows))

    packaging = (source / "docs" / "packaging.md").read_text()
    administrators = (source / "docs" / "administrators.md").read_text()
    for family, heading in SECTIONS.items():
        status, out, err = run("layout", "--platform", "linux", "--scope", "system", "--family", family, "--name",
                               HOST_NAME, "--host", "/usr/lib/nudge/nudge-host", "--chrome-extension", CHROME_ID,
                               "--firefox-extension", FIREFOX_ID)
        expect(f"layout --family {family}", status == 0, err)
        folders = [json.loads(line)["manifest"].rsplit("/", 1)[0] for line in out.splitlines()]
        text = section(packaging, heading)
        missing = [folder for folder in folders if f"`{folder}/<host name>.json`" not in text]
        expect(f"docs/packaging.md, {heading[3:]}, names each manifest", not missing, str(missing))
        if family == "debian":
            missing = [folder for folder in folders if f"`{folder}/`" not in administrators]
            expect("docs/administrators.md names each folder of the Debian package", not missing, str(missing))
    keys = dict.fromkeys(browser.key for browser in table if browser.default)
    text = section(packaging, MSI_SECTION)
    missing = [key for key in keys if f"`{key}`" not in text]
    expect("docs/packaging.md names each key of the MSI", not missing, str(missing))

    print(f"{len(failures)} failed" if failures else "the pages name every browser, manifest and key")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], pathlib.Path(sys.argv[2])))
