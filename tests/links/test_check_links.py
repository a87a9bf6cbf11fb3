# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
"""scripts/check-links on small trees of Markdown: every kind of link it
must resolve, and each way a link can be dead.

    python3 -m unittest discover -s tests/links
"""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

CHECK_LINKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-links")

# The pages every case starts from, all of whose links resolve.
PAGES = {
    "README.md": """\
        # The light meter — a first page

        See [the notes](#notes), [the second notes](#notes-1), the
        [other page](docs/other.md#what-pi_emu-does-v2), a link whose text
        runs over two
        lines [to the folder](docs/) and [its page](docs/#other-pages),
        ![a picture](docs/day.png), [a reference][ref] and [the site](https://example.invalid/missing).
        [ref]: docs/other.md

        ## Notes

        `[not a link](missing.md)` in code.

        ```sh
        echo "[not a link either](missing.md)"
        ```text
        [a fence with an info string does not close one](missing.md)
        ```

        ## Notes
        """,
    "docs/other.md": """\
        Other pages
        ===========

        ## What `PI_EMU` does (v2)!

        Back to [the top](../README.md#the-light-meter--a-first-page),
        [a line](../scripts/run#L2) and [the cross-build](#cross-building-on-a-pc).

        ## Cross-building on a PC
        """,
    "docs/README.md": "# Other pages\n",
    "docs/day.png": "",
    "scripts/run": "#!/bin/sh\necho run\n",
}

# Name, the page added to the tree, and the line check-links must print.
DEAD = [
    ("missing_file", "[x](missing.md)", "added.md:1: dead link (missing.md): no file missing.md"),
    ("missing_image", "![x](docs/gone.png)", "added.md:1: dead link (docs/gone.png): no file docs/gone.png"),
    ("missing_heading_here", "# Top\n\n[x](#bottom)", "added.md:3: dead link (#bottom): no heading for #bottom in added.md"),
    ("missing_heading_there", "[x](docs/other.md#nowhere)",
     "added.md:1: dead link (docs/other.md#nowhere): no heading for #nowhere in docs/other.md"),
    ("heading_in_upper_case", "[x](README.md#Notes)",
     "added.md:1: dead link (README.md#Notes): no heading for #Notes in README.md"),
    ("third_of_two_headings", "[x](README.md#notes-2)",
     "added.md:1: dead link (README.md#notes-2): no heading for #notes-2 in README.md"),
    ("punctuation_kept", "[x](docs/other.md#what-pi_emu-does-(v2)!)",
     "added.md:1: dead link (docs/other.md#what-pi_emu-does-(v2)!): no heading for #what-pi_emu-does-(v2)! in docs/other.md"),
    ("text_over_two_lines", "a [link over\ntwo lines](gone.md)", "added.md:1: dead link (gone.md): no file gone.md"),
    ("after_a_lone_backtick", "a lone ` here\n\n[x](gone.md), and ` there",
     "added.md:3: dead link (gone.md): no file gone.md"),
    ("reference_to_a_missing_file", "[x][r]\n\n[r]: gone.md", "added.md:3: dead link (gone.md): no file gone.md"),
    ("undefined_reference", "[x][nothing]", "added.md:1: dead link ([nothing]): no definition of the reference [nothing]"),
    ("outside_the_tree", "[x](../elsewhere.md)", "added.md:1: dead link (../elsewhere.md): ../elsewhere.md is outside"),
    ("line_past_the_end", "[x](scripts/run#L9)",
     "added.md:1: dead link (scripts/run#L9): #L9: scripts/run is not Markdown and has no such line"),
]


def make_tree(pages):
    top = tempfile.mkdtemp(prefix="check-links-")
    for name, text in pages.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as page:
            page.write(textwrap.dedent(text))
    return top


def check_links(top):
    return subprocess.run([CHECK_LINKS, top], capture_output=True, text=True, check=False)


class CheckLinks(unittest.TestCase):
    def tree(self, pages):
        top = make_tree(pages)
        self.addCleanup(shutil.rmtree, top)
        return top

    def test_every_kind_of_link_that_resolves_passes(self):
        result = check_links(self.tree(PAGES))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_each_dead_link_is_named_with_its_line_and_fails(self):
        for name, page, says in DEAD:
            with self.subTest(name):
                result = check_links(self.tree({**PAGES, "added.md": page}))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 2, result.stderr)
                self.assertTrue(lines[0].startswith(says), result.stderr)
                self.assertEqual(lines[1], "check-links: 1 dead link(s) in 4 Markdown files")

    @unittest.skipIf(shutil.which("git") is None, "needs git")
    def test_in_a_git_work_tree_a_link_into_an_ignored_folder_is_dead(self):
        top = self.tree({**PAGES, ".gitignore": "/build/\n", "build/log.md": "# Log\n",
                         "added.md": "[x](build/log.md)"})
        subprocess.run(["git", "init", "-q", top], check=True)
        result = check_links(top)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stderr.startswith("added.md:1: dead link (build/log.md): no file build/log.md\n"),
                        result.stderr)


if __name__ == "__main__":
    unittest.main()
