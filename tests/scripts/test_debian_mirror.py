# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
"""scripts/lib.sh's debian_mirror on small sets of apt sources: the Debian
archive that apt takes the machine's release from, in each form apt reads,
and the override.

    python3 -m unittest discover -s tests/scripts
"""

import os
import subprocess
import tempfile
import textwrap
import unittest

LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib.sh")
SUITE = "bookworm"

# name, sources.list, {file in sources.list.d: text}, override, the mirror
# printed (None: it fails).
CASES = [
    ("one_line_entry", "deb http://a.invalid/debian bookworm main\n", {}, "", "http://a.invalid/debian"),
    ("one_line_with_options_and_a_slash",
     "deb [arch=amd64 signed-by=/k.gpg] http://a.invalid/debian/ bookworm main contrib\n", {}, "",
     "http://a.invalid/debian"),
    ("one_line_comments_sources_and_other_suites_skipped",
     "# deb http://commented.invalid/ bookworm main\n"
     "deb-src http://source.invalid/debian bookworm main\n"
     "deb http://security.invalid/debian-security bookworm-security main\n"
     "deb http://a.invalid/debian bookworm main\n", {}, "", "http://a.invalid/debian"),
    ("list_file_in_the_parts_folder", "", {"x.list": "deb http://b.invalid/debian bookworm main\n"}, "",
     "http://b.invalid/debian"),
    ("deb822_stanza", "", {"debian.sources": """\
        Types: deb
        URIs: http://c.invalid/debian
        Suites: bookworm bookworm-updates
        Components: main
        Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
        """}, "", "http://c.invalid/debian"),
    ("deb822_security_stanza_first_and_lower_case_fields", "", {"debian.sources": """\
        Types: deb
        URIs: http://security.invalid/debian-security
        Suites: bookworm-security
        Components: main

        types: deb-src deb
        uris: http://d.invalid/debian
        suites: bookworm
        components: main
        """}, "", "http://d.invalid/debian"),
    ("deb822_disabled_stanza_and_folded_fields", "", {"debian.sources": """\
        Types: deb
        URIs: http://disabled.invalid/debian
        Suites: bookworm
        Enabled: no

        # A comment between stanzas.
        Types: deb
        URIs:
         http://e.invalid/debian
         http://f.invalid/debian
        Suites:
         bookworm-updates
         bookworm
        Components: main
        """}, "", "http://e.invalid/debian"),
    ("deb822_source_only_stanza_skipped", "", {"debian.sources": """\
        Types: deb-src
        URIs: http://source.invalid/debian
        Suites: bookworm
        """}, "", None),
    ("other_release_only", "deb http://a.invalid/debian trixie main\n", {}, "", None),
    ("nothing_at_all", "", {}, "", None),
    ("override", "deb http://a.invalid/debian bookworm main\n", {}, "http://override.invalid/debian",
     "http://override.invalid/debian"),
]


class DebianMirror(unittest.TestCase):
    def run_case(self, sources_list, parts, override):
        with tempfile.TemporaryDirectory() as top:
            list_file = os.path.join(top, "sources.list")
            parts_dir = os.path.join(top, "sources.list.d")
            os.mkdir(parts_dir)
            with open(list_file, "w", encoding="utf-8") as f:
                f.write(sources_list)
            for name, text in parts.items():
                with open(os.path.join(parts_dir, name), "w", encoding="utf-8") as f:
                    f.write(textwrap.dedent(text))
            # apt finds its sources where its configuration says: a
            # configuration of this case's own.
            config = os.path.join(top, "apt.conf")
            with open(config, "w", encoding="utf-8") as f:
                f.write(f'Dir::Etc::SourceList "{list_file}";\nDir::Etc::SourceParts "{parts_dir}/";\n')
            env = dict(os.environ, APT_CONFIG=config, TSL2581_DEBIAN_MIRROR=override)
            return subprocess.run(["bash", "-c", '. "$1"; debian_mirror "$2"', "bash", LIB, SUITE], env=env,
                                  capture_output=True, text=True, check=False)

    def test_cases(self):
        for name, sources_list, parts, override, mirror in CASES:
            with self.subTest(name):
                result = self.run_case(sources_list, parts, override)
                if mirror is None:
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    self.assertEqual(result.stdout, "")
                    self.assertIn("set TSL2581_DEBIAN_MIRROR", result.stderr)
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, mirror + "\n")


if __name__ == "__main__":
    unittest.main()
