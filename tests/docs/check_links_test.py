#!/usr/bin/env python3
"""The link check against small cases: GitHub's anchors, and a tree of
Markdown files whose good links must pass and whose broken ones must each
be reported."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_links  # noqa: E402


class Anchors(unittest.TestCase):
    def test_headings_become_github_anchors(self):
        cases = [
            ("# What an accepted move does", "what-an-accepted-move-does"),
            ("## Windows: a per-user MSI", "windows-a-per-user-msi"),
            ("### The browsers' own texts", "the-browsers-own-texts"),
            ("## `nudge-register check`", "nudge-register-check"),
            ("### 1. uinput", "1-uinput"),
            ("## C++ & Python — done", "c--python--done"),
            ("## FUZZ_SECONDS and *emphasis* and _more_", "fuzz_seconds-and-emphasis-and-more"),
            ("## [Linked](elsewhere.md) Straße", "linked-straße"),
            ("## Closed heading ##", "closed-heading"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(check_links.anchors(heading + "\n"), {anchor})

    def test_repeated_headings_are_numbered_and_code_is_no_heading(self):
        text = "# Dup\n\n## Dup\n\n```sh\n# not a heading\n```\n\n### dup\n"
        self.assertEqual(check_links.anchors(text), {"dup", "dup-1", "dup-2"})


class Tree(unittest.TestCase):
    def test_good_links_pass_and_each_broken_one_is_reported(self):
        with tempfile.TemporaryDirectory() as scratch:
            root = pathlib.Path(scratch) / "repo"
            (root / "sub").mkdir(parents=True)
            (root / "notes.txt").write_text("text\n")
            (root / "sub" / "other.md").write_text("# Other\n\n## Second heading\n\n## Second heading\n")
            (root / "good.md").write_text(
                "# Good\n\n"
                "[a](sub/other.md#second-heading), [b](sub/other.md#second-heading-1), [c](sub/),\n"
                "[spanning\nlines](sub/other.md), [top](#good), [ext](https://example.org/none),\n"
                "[line](notes.txt#L3), [escaped](sub%2Fother.md)\n\n"
                "`[span](missing.md)`\n\n"
                "```md\n[block](missing.md)\n```\n\n"
                "[ref]: sub/other.md#other\n")
            (root / "sub" / "bad.md").write_text(
                "# Bad\n\n"
                "[a](missing.md)\n"
                "[b](other.md#nowhere)\n"
                "[c](other.md#second-heading-2)\n"
                "[d](../../outside.md)\n"
                "[e](../notes.txt#section)\n"
                "[f](#good)\n"
                "[g]()\n\n"
                "[ref]: ../good.md#missing\n\n"
                "a lone ` backtick\n\n"
                "[h](missing.md) after `code`\n")
            faults = check_links.check(root, [root / "good.md", root / "sub" / "bad.md"])
            self.assertEqual([fault.split(": ")[0] for fault in faults],
                             [f"sub/bad.md:{line}" for line in (3, 4, 5, 6, 7, 8, 9, 11, 15)], "\n".join(faults))


if __name__ == "__main__":
    unittest.main()
