#!/usr/bin/env python3
"""Fails when a relative link of a Markdown file of the repository leads nowhere.

Usage: check_links.py SOURCE_ROOT

Checks every Markdown file that git knows (tracked, or new and not ignored;
without git, every .md file outside build/, dist/, node_modules/ and hidden
folders). A relative link must name a file or folder inside the repository,
and its #anchor, when it has one, a heading of that Markdown file (or of
the same file, for a bare #anchor). Headings become anchors as GitHub makes
them: the heading's text lowercased, punctuation removed, each space a
hyphen, and a repeated anchor numbered -1, -2 and so on. Links in code
blocks and code spans are not links; links with a scheme (https:, mailto:)
are not checked.
"""
import pathlib
import re
import subprocess
import sys
import urllib.parse

SKIPPED_FOLDERS = {"build", "dist", "node_modules"}

FENCE = re.compile(r"^ *(`{3,}|~{3,})")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
# A code span may run over lines, never over a blank one (a paragraph's end).
CODE_SPAN = re.compile(r"(`+)((?:(?!\n[ \t]*\n).)+?)(?<!`)\1(?!`)", re.DOTALL)
# [text](target) and ![alt](target), the text on one line or several; an
# optional "title" after the target.
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^>\n]*>|[^\s()]*)(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>\n]*>|\S+)", re.MULTILINE)
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"", re.IGNORECASE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
LINE_ANCHOR = re.compile(r"^L\d+(-L\d+)?$")


def markdown_files(root: pathlib.Path) -> list[pathlib.Path]:
    try:
        listed = subprocess.run(
            ["git", "-C", str(root), "ls-files", "-z", "--cached", "--others", "--exclude-standard", "--", "*.md"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        names = [name for name in listed.decode("utf-8").split("\0") if name]
        return sorted(root / name for name in set(names) if (root / name).is_file())
    except (OSError, subprocess.CalledProcessError):
        return sorted(path for path in root.rglob("*.md")
                      if not any(part.startswith(".") or part in SKIPPED_FOLDERS
                                 for part in path.relative_to(root).parts[:-1]))


def in_code_blocks(lines: list[str]) -> list[bool]:
    """For each line: whether it belongs to a fenced code block, its fences included."""
    inside = []
    fence = None
    for line in lines:
        match = FENCE.match(line)
        if fence is None:
            fence = match.group(1) if match else None
            inside.append(fence is not None)
        else:
            inside.append(True)
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                    and not line.strip().strip(fence[0]):
                fence = None
    return inside


def without_code(text: str) -> str:
    """The text with fenced code blocks and code spans blanked out, newlines kept."""
    lines = text.split("\n")
    prose = "\n".join("" if code else line for line, code in zip(lines, in_code_blocks(lines)))
    return CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), prose)


def heading_text(markdown: str) -> str:
    """What a heading shows: code spans' contents, links' texts, no emphasis or HTML tags."""
    pieces = []
    last = 0
    for span in CODE_SPAN.finditer(markdown):
        pieces.append(plain_text(markdown[last:span.start()]))
        code = span.group(2)
        pieces.append(code[1:-1] if len(code) > 2 and code[0] == code[-1] == " " and code.strip() else code)
        last = span.end()
    pieces.append(plain_text(markdown[last:]))
    return "".join(pieces)


def plain_text(markdown: str) -> str:
    markdown = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", markdown)
    markdown = re.sub(r"<[^>]+>", "", markdown)
    markdown = re.sub(r"\\(.)", r"\1", markdown)
    return re.sub(r"(?<!\w)_+|_+(?!\w)", "", markdown.replace("*", ""))


def slug(text: str) -> str:
    """GitHub's anchor of a heading's text: lowercase, no punctuation, spaces as hyphens."""
    return re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")


def anchors(text: str) -> set[str]:
    found = set()
    seen: dict[str, int] = {}
    lines = text.split("\n")
    for line, code in zip(lines, in_code_blocks(lines)):
        match = None if code else ATX_HEADING.match(line)
        if match:
            base = slug(heading_text(match.group(2) or ""))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    found.update(HTML_ANCHOR.findall(without_code(text)))
    return found


def links(text: str) -> list[tuple[int, str]]:
    """(line number, target) of every link outside code."""
    prose = without_code(text)
    found = [(m.start(2), m.group(2)) for m in INLINE_LINK.finditer(prose)]
    found += [(m.start(1), m.group(1)) for m in REFERENCE_DEFINITION.finditer(prose)]
    return sorted((prose.count("\n", 0, offset) + 1, target.strip("<>")) for offset, target in found)


def check(root: pathlib.Path, files: list[pathlib.Path]) -> list[str]:
    root = root.resolve()
    anchor_cache: dict[pathlib.Path, set[str]] = {}

    def anchors_of(path: pathlib.Path) -> set[str]:
        if path not in anchor_cache:
            anchor_cache[path] = anchors(path.read_text(encoding="utf-8"))
        return anchor_cache[path]

    faults = []
    for source in files:
        source = source.resolve()
        name = source.relative_to(root)
        for line, target in links(source.read_text(encoding="utf-8")):
            where = f"{name}:{line}: {target}"
            if not target:
                faults.append(f"{where}: the link is empty")
                continue
            if SCHEME.match(target) or target.startswith("//"):
                continue
            path_part, _, anchor = target.partition("#")
            path_part = urllib.parse.unquote(path_part)
            anchor = urllib.parse.unquote(anchor)
            if path_part.startswith("/"):
                destination = (root / path_part.lstrip("/")).resolve()
            elif path_part:
                destination = (source.parent / path_part).resolve()
            else:
                destination = source
            if destination != root and root not in destination.parents:
                faults.append(f"{where}: leads out of the repository")
                continue
            if not destination.exists():
                faults.append(f"{where}: {destination.relative_to(root)} does not exist")
                continue
            if not anchor:
                continue
            if destination.is_file() and destination.suffix == ".md":
                if anchor not in anchors_of(destination):
                    faults.append(f"{where}: {destination.relative_to(root)} has no heading with the anchor #{anchor}")
            elif not (destination.is_file() and LINE_ANCHOR.match(anchor)):
                faults.append(f"{where}: #{anchor} names no heading: "
                              f"{destination.relative_to(root)} is not a Markdown file")
    return faults


def main(root: pathlib.Path) -> int:
    files = markdown_files(root)
    faults = check(root, files)
    for fault in faults:
        print(fault)
    print(f"{len(files)} Markdown files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
