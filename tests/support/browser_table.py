"""The browsers nudge-register knows, asked of nudge-register itself: the
suites follow its table (src/registration/browsers/browser.hpp) and keep no
list of browsers of their own, so a row added to the table reaches them.

Every name comes from the refusal of an unknown --browser, which lists them
all in the table's order; the ones handled by default, each one's family
and the Windows key it writes come from nudge-register layout --platform
windows (its manifests are NAME.chromium.json or NAME.firefox.json, one per
family, and each key record names the browsers that read it)."""

import dataclasses
import json

# Any ids: layout checks them, and their family picks the manifest.
CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
FIREFOX_ID = "browsers@nudge.example"
UNKNOWN = "?"


@dataclasses.dataclass(frozen=True)
class Browser:
    name: str
    family: str  # chromium or firefox
    default: bool  # handled when no --browser is given
    key: str  # Windows: the key under Software that install writes (Google\Chrome)
    owner: str  # the first browser in the table that writes the same key: they share a registration


class Failure(Exception):
    pass


def _layout(run, *browsers: str) -> list[dict]:
    arguments = ["layout", "--platform", "windows", "--scope", "user", "--chrome-extension", CHROME_ID,
                 "--firefox-extension", FIREFOX_ID]
    for browser in browsers:
        arguments += ["--browser", browser]
    status, out, err = run(*arguments)
    if status != 0:
        raise Failure(f"nudge-register {' '.join(arguments)} ended with {status}: {err}")
    return [json.loads(line) for line in out.splitlines()]


def browsers(run) -> list[Browser]:
    """Every browser of the table, in its order. run(*arguments) runs
    nudge-register and gives (status, standard output, standard error)."""
    status, _, err = run("check", "--browser", UNKNOWN)
    said = err.strip().split(f"unknown browser '{UNKNOWN}': write ", 1)
    if status != 2 or len(said) != 2:
        raise Failure(f"nudge-register check --browser {UNKNOWN} did not list the browsers: {status} {err!r}")
    head, _, last = said[1].rpartition(" or ")
    names = head.split(", ") + [last]
    defaults = {name for record in _layout(run) if "text" in record for name in record["browsers"]}
    family, key, owner = {}, {}, {}
    for record in _layout(run, *names):
        for name in record["browsers"]:
            if "text" in record:
                family[name] = record["manifest"].rsplit(".", 2)[1]
            else:
                key[name] = record["key"].split("\\", 2)[2].rsplit("\\NativeMessagingHosts\\", 1)[0]
                owner[name] = record["browsers"][0]
    return [Browser(name, family[name], name in defaults, key[name], owner[name]) for name in names]
