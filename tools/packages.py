"""What the release tools (tools/dist, tools/deb, tools/msi) share: the time
every file of a release carries, and the installation a package lays down,
which nudge-register describes (nudge-register layout). The packages keep no
browser knowledge of their own: every manifest path and text, registry key
and id rule comes from nudge-register."""

import json
import os
import pathlib
import re
import subprocess

ROOT = pathlib.Path(__file__).resolve().parent.parent
# When neither SOURCE_DATE_EPOCH nor git gives a time: 2026-01-01 00:00 UTC.
FALLBACK_EPOCH = 1767225600
# Product and manufacturer names become folder, key and package names.
MAXIMUM_DISPLAY_NAME_CHARACTERS = 64


class Refusal(Exception):
    """An input that cannot be packaged; its text says what to write instead."""


def source_date_epoch() -> int:
    """SOURCE_DATE_EPOCH, else the time of the last commit, else a fixed time."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    if not (ROOT / ".git").exists():
        return FALLBACK_EPOCH
    try:
        return int(subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=ROOT, capture_output=True, text=True,
                                  check=True).stdout.strip())
    except (OSError, subprocess.CalledProcessError, ValueError):
        return FALLBACK_EPOCH


# ASCII (wixl writes code page 1252 only) without the characters that a
# folder name or a Windows Installer formatted string would take apart.
def display_name(variable: str, text: str) -> str:
    if (re.fullmatch(r"[A-Za-z0-9 .,_()&+'-]+", text) is None or len(text) > MAXIMUM_DISPLAY_NAME_CHARACTERS
            or text != text.strip() or text.endswith(".")):
        raise Refusal(f"{variable}: '{text}' must be 1 to {MAXIMUM_DISPLAY_NAME_CHARACTERS} ASCII letters, digits, "
                      "spaces and . , - _ ( ) & + ' (no space at either end, no dot at the end)")
    return text


def id_list(text: str) -> list[str]:
    """The comma-separated items of text, in order; nudge-register checks them."""
    return [item.strip() for item in text.split(",")] if text.strip() else []


def native_register(jobs: int = 2) -> pathlib.Path:
    """nudge-register built for this machine (the dist-linux preset), to ask it
    for a layout whatever platform the package is for."""
    if not (ROOT / "build" / "dist-linux" / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "--preset", "dist-linux"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "dist-linux", "-j", str(jobs), "--target", "nudge-register"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return ROOT / "build" / "dist-linux" / "bin" / "nudge-register"


def layout(register: pathlib.Path, platform: str, scope: str, inputs: dict, host: str | None = None,
           product: str | None = None) -> list[dict]:
    """The records of nudge-register layout: {"manifest", "browsers", "text"}
    for each manifest, {"key", "browsers", "manifest"} for each registry key.

    inputs: CHROME_EXTENSION and FIREFOX_EXTENSION (comma-separated ids) and
    HOST_NAME. A refusal names the variable whose value nudge-register refused."""
    chrome, firefox = id_list(inputs["CHROME_EXTENSION"]), id_list(inputs["FIREFOX_EXTENSION"])
    if not chrome and not firefox:
        raise Refusal("CHROME_EXTENSION and FIREFOX_EXTENSION are both empty: give at least one extension id")
    command = [str(register), "layout", "--platform", platform, "--scope", scope, "--name", inputs["HOST_NAME"]]
    command += [argument for item in chrome for argument in ("--chrome-extension", item)]
    command += [argument for item in firefox for argument in ("--firefox-extension", item)]
    command += ["--host", host] if host else []
    command += ["--product", product] if product else []
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode == 2:
        said = result.stderr.strip().removeprefix("nudge-register: ")
        for variable, values in (("CHROME_EXTENSION", chrome), ("FIREFOX_EXTENSION", firefox),
                                 ("HOST_NAME", [inputs["HOST_NAME"]])):
            if any(said.startswith(f"'{value}'") for value in values):
                said = f"{variable}: {said}"
                break
        raise Refusal(said)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} ended with {result.returncode}: {result.stderr}")
    return [json.loads(line) for line in result.stdout.splitlines()]
