"""What the release tools (tools/dist, tools/deb, tools/rpm, tools/arch,
tools/msi) share: the time every file of a release carries, the inputs of a
package for an extension, the names and folders of the Linux packages, the
programs they pack, and the installation a package lays down, which
nudge-register describes (nudge-register layout). The packages keep no
browser knowledge of their own: every manifest path and text, registry key
and id rule comes from nudge-register."""

import argparse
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
MAXIMUM_MAINTAINER_CHARACTERS = 128

# The sample extension of examples/nudge-sample, which a package is made for
# unless told otherwise.
DEFAULT_CHROME_EXTENSION = "bpgipajgbgmaminmgipdhbmedlgkncoo"
DEFAULT_FIREFOX_EXTENSION = "nudge-sample@nudge.example"
DEFAULT_HOST_NAME = "nudge.host"
DEFAULT_PRODUCT = "nudge"
DEFAULT_MANUFACTURER = "nudge"
DEFAULT_MAINTAINER = "nudge developers <nudge@nudge.example>"

# The Linux packages: their programs, and those of them that only the package
# of the default host name puts on the PATH (two packages cannot both own
# /usr/bin/nudge-register).
DEFAULT_PACKAGE = "nudge"
PROGRAMS = ("nudge-host", "nudge-register", "nudge-frames")
ON_PATH = ("nudge-register", "nudge-frames")
# What every Linux package says of itself, in a line and in paragraphs
# (packaging/linux/description.in), and its manual pages.
SUMMARY = "native-messaging host that nudges the mouse pointer"
LINUX_PACKAGING = ROOT / "packaging" / "linux"
# Each processor the Linux programs are built for: the preset of its
# programs, and the strip that reads them (binutils of that processor).
PROCESSORS = {
    "x86_64": {"preset": "dist-linux", "strip": "strip"},
    "aarch64": {"preset": "dist-linux-arm64", "strip": "aarch64-linux-gnu-strip"},
}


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
           product: str | None = None, family: str | None = None) -> list[dict]:
    """The records of nudge-register layout: {"manifest", "browsers", "text"}
    for each manifest, {"key", "browsers", "manifest"} for each registry key.

    inputs: CHROME_EXTENSION and FIREFOX_EXTENSION (comma-separated ids) and
    HOST_NAME. family: the Linux distribution family whose folders the
    package uses (nudge-register layout --family). A refusal names the
    variable whose value nudge-register refused."""
    chrome, firefox = id_list(inputs["CHROME_EXTENSION"]), id_list(inputs["FIREFOX_EXTENSION"])
    if not chrome and not firefox:
        raise Refusal("CHROME_EXTENSION and FIREFOX_EXTENSION are both empty: give at least one extension id")
    command = [str(register), "layout", "--platform", platform, "--scope", scope, "--name", inputs["HOST_NAME"]]
    command += [argument for item in chrome for argument in ("--chrome-extension", item)]
    command += [argument for item in firefox for argument in ("--firefox-extension", item)]
    command += ["--host", host] if host else []
    command += ["--product", product] if product else []
    command += ["--family", family] if family else []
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


def package_name(host_name: str) -> str:
    """The Linux package of a host name, so that packages for different host
    names install side by side: nudge for the default host name, else nudge-
    and the host name with '_' as '-'. It is a valid Debian, RPM and pacman
    name (lowercase letters, digits, '.', '-'); host names have no '-', so no
    two of them get the same package."""
    return DEFAULT_PACKAGE if host_name == DEFAULT_HOST_NAME else f"{DEFAULT_PACKAGE}-{host_name.replace('_', '-')}"


def program_folder(host_name: str) -> str:
    """Where the Linux packages put the programs, without the leading '/'."""
    return f"usr/lib/{package_name(host_name)}"


def add_input_options(parser: argparse.ArgumentParser) -> None:
    """The options that make a package for an extension; each defaults to the
    environment variable of its name in capitals, else the sample's."""
    for option, default in (("chrome-extension", DEFAULT_CHROME_EXTENSION),
                            ("firefox-extension", DEFAULT_FIREFOX_EXTENSION), ("host-name", DEFAULT_HOST_NAME),
                            ("product", DEFAULT_PRODUCT), ("manufacturer", DEFAULT_MANUFACTURER),
                            ("maintainer", DEFAULT_MAINTAINER)):
        parser.add_argument(f"--{option}", default=os.environ.get(option.upper().replace("-", "_"), default))


def package_inputs(options) -> dict:
    """The inputs of a Linux package, those nudge-register does not check
    checked here: {"chrome", "firefox" (id lists), "host_name", "product",
    "manufacturer", "maintainer"}."""
    maintainer = options.maintainer
    if len(maintainer) > MAXIMUM_MAINTAINER_CHARACTERS or re.fullmatch(r"[ -;=?-~]+ <[^<> ]+@[^<> ]+>",
                                                                       maintainer) is None:
        raise Refusal(f"MAINTAINER: '{maintainer}' is not 'Name <email>' in printable ASCII")
    return {
        "chrome": list(dict.fromkeys(id_list(options.chrome_extension))),
        "firefox": list(dict.fromkeys(id_list(options.firefox_extension))), "host_name": options.host_name,
        "product": display_name("PRODUCT", options.product), "maintainer": maintainer,
        "manufacturer": display_name("MANUFACTURER", options.manufacturer),
    }


def system_manifests(register: pathlib.Path, options, family: str) -> list[dict]:
    """The system-wide manifests of a Linux package for the given extensions,
    as nudge-register layout --family FAMILY says (debian, rpm or arch),
    naming the host in the package's program folder."""
    inputs = {"CHROME_EXTENSION": options.chrome_extension, "FIREFOX_EXTENSION": options.firefox_extension,
              "HOST_NAME": options.host_name}
    return layout(register, "linux", "system", inputs, host=f"/{program_folder(options.host_name)}/nudge-host",
                  family=family)


def machine_processor() -> str:
    return os.uname().machine


def release_programs(release_list: pathlib.Path | None, processor: str,
                     jobs: int) -> tuple[str, dict[str, pathlib.Path]]:
    """The version and the Linux programs by name, built with the processor's
    preset unless the release list (release.txt) of a build is given."""
    if release_list is None:
        preset = PROCESSORS[processor]["preset"]
        subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", preset, "-j", str(jobs)], cwd=ROOT, check=True)
        release_list = ROOT / "build" / preset / "release.txt"
    lines = release_list.read_text().split("\n")
    programs = {pathlib.Path(line).name: pathlib.Path(line) for line in lines[1:] if line}
    missing = set(PROGRAMS) - programs.keys()
    if missing:
        raise Refusal(f"{release_list} lists no {', '.join(sorted(missing))}")
    return lines[0], programs


def release_and_manifests(options, processor: str, family: str) -> tuple[str, dict[str, pathlib.Path], list[dict]]:
    """The version, the programs and the system-wide manifests of a Linux
    package. The layout is asked of a nudge-register that runs here:
    options.register, else the release's own when it is for this machine's
    processor, else the dist-linux one, built first so that the inputs are
    checked before the programs are built."""
    runs_here = options.register is None and options.release is not None and processor == machine_processor()
    manifests = None
    if not runs_here:
        manifests = system_manifests(options.register or native_register(options.jobs), options, family)
    version, programs = release_programs(options.release, processor, options.jobs)
    if runs_here:
        manifests = system_manifests(programs["nudge-register"], options, family)
    return version, programs, manifests


def strip_into(target: pathlib.Path, program: pathlib.Path, processor: str) -> None:
    """A copy of program without symbols and compiler comments, as dh_strip
    makes it, mode 0755."""
    target.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([PROCESSORS[processor]["strip"], "--strip-unneeded", "--remove-section=.comment",
                    "--remove-section=.note", "-o", str(target), str(program)], check=True)
    target.chmod(0o755)


def description(values: dict) -> str:
    """The paragraphs that describe a Linux package of the inputs values
    (package_inputs), blank lines between them."""
    folder = program_folder(values["host_name"])
    extensions = [f" Chromium family: {id}" for id in values["chrome"]]
    extensions += [f" Firefox: {id}" for id in values["firefox"]]
    return fill(LINUX_PACKAGING / "description.in", {
        "PRODUCT": values["product"], "MANUFACTURER": values["manufacturer"], "HOST_NAME": values["host_name"],
        "EXTENSIONS": "\n".join(extensions), "FOLDER": f"/{folder}/",
        "REGISTER": ("nudge-register (on the PATH)" if package_name(values["host_name"]) == DEFAULT_PACKAGE
                     else f"/{folder}/nudge-register")}).rstrip("\n")


def fill(template: pathlib.Path, values: dict) -> str:
    """The template's text with each @KEY@ replaced; every one must have a value."""
    text = template.read_text()
    for key, value in values.items():
        text = text.replace(f"@{key}@", value)
    leftover = re.search(r"@[A-Z_]+@", text)
    if leftover:
        raise RuntimeError(f"{template.name}: {leftover.group()} has no value")
    return text
