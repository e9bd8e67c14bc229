"""What both installer packages (tools/msi, tools/deb) take from their user:
the extension ids, the host name and the product and manufacturer names,
checked by the rules of nudge-register (src/registration/options.cpp) before
anything is built. tests/deb/check_rules.py holds the two sets of rules
against each other."""

import re

MAXIMUM_FIREFOX_ID_BYTES = 255
# Product and manufacturer names become folder, key and package names.
MAXIMUM_DISPLAY_NAME_CHARACTERS = 64

CHROME_ID_TEXT = "a Chromium extension id: it has 32 letters a to p, as shown on chrome://extensions"
FIREFOX_ID_TEXT = ("a Firefox add-on id: write the id of browser_specific_settings.gecko.id, like "
                   "name@example.org or {00000000-0000-0000-0000-000000000000}")


class Refusal(Exception):
    """An input that cannot be packaged; its text says what to write instead."""


def is_chrome_extension_id(text: str) -> bool:
    return re.fullmatch(r"[a-p]{32}", text) is not None


def is_firefox_extension_id(text: str) -> bool:
    guid = re.fullmatch(r"\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\}", text)
    email = re.fullmatch(r"[A-Za-z0-9._-]*@[A-Za-z0-9._-]+", text)
    return len(text.encode()) <= MAXIMUM_FIREFOX_ID_BYTES and (guid or email) is not None


def is_host_name(text: str) -> bool:
    return re.fullmatch(r"[a-z0-9_.]+", text) is not None and not (
        text.startswith(".") or text.endswith(".") or ".." in text)


# ASCII (wixl writes code page 1252 only) without the characters that a
# folder name or a Windows Installer formatted string would take apart.
def is_display_name(text: str) -> bool:
    return (re.fullmatch(r"[A-Za-z0-9 .,_()&+'-]+", text) is not None
            and len(text) <= MAXIMUM_DISPLAY_NAME_CHARACTERS and text == text.strip() and not text.endswith("."))


def id_list(variable: str, text: str, valid, what: str) -> list[str]:
    """The comma-separated ids of text, checked, in order, each once."""
    ids = [item.strip() for item in text.split(",")] if text.strip() else []
    for item in ids:
        if not valid(item):
            raise Refusal(f"{variable}: '{item}' is not {what}")
    return list(dict.fromkeys(ids))


def extension_ids(chrome_text: str, firefox_text: str) -> tuple[list[str], list[str]]:
    """The Chromium-family and Firefox ids, at least one of them."""
    chrome = id_list("CHROME_EXTENSION", chrome_text, is_chrome_extension_id, CHROME_ID_TEXT)
    firefox = id_list("FIREFOX_EXTENSION", firefox_text, is_firefox_extension_id, FIREFOX_ID_TEXT)
    if not chrome and not firefox:
        raise Refusal("CHROME_EXTENSION and FIREFOX_EXTENSION are both empty: give at least one extension id")
    return chrome, firefox


def host_name(text: str) -> str:
    if not is_host_name(text):
        raise Refusal(f"HOST_NAME: '{text}' is not a host name browsers accept: lowercase letters, "
                      "digits, '_' and '.', no dot at either end or next to another")
    return text


def display_name(variable: str, text: str) -> str:
    if not is_display_name(text):
        raise Refusal(f"{variable}: '{text}' must be 1 to {MAXIMUM_DISPLAY_NAME_CHARACTERS} ASCII letters, digits, "
                      "spaces and . , - _ ( ) & + ' (no space at either end, no dot at the end)")
    return text
