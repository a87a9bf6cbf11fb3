# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
"""scripts/plot-day on a user's readings: tsl2581-export's CSV history and
the journal's JSON, as the README's recipes give them; a file that is
neither is refused with a reason. (Its emulated day is what makes
docs/day.png.)

    python3 -m unittest discover -s tests/scripts
"""

import json
import os
import subprocess
import tempfile
import unittest

PLOT_DAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "plot-day")
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
HEADER = "time,min_lux,mean_lux,max_lux,count,saturated\n"


class PlotDay(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def plot(self, *args, stdin=None):
        return subprocess.run([PLOT_DAY, *args], input=stdin, capture_output=True, text=True, timeout=120)

    def assert_png(self, name):
        with open(self.path(name), "rb") as image:
            self.assertEqual(image.read(8), PNG_MAGIC)

    def test_the_history_is_plotted_saturated_minutes_and_darkness_included(self):
        with open(self.path("history.csv"), "w") as history:
            history.write(HEADER + "2027-01-04T10:00:00Z,0,0.0,0,120,0\n"
                          "2027-01-04T10:01:00Z,100,120.5,140,120,0\n"
                          "2027-01-04T10:02:00Z,,,,0,120\n")
        done = self.plot("--csv", self.path("history.csv"), self.path("day.png"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("3 points", done.stderr)
        self.assert_png("day.png")

    def test_the_journals_readings_are_plotted_and_its_other_lines_skipped(self):
        entries = [("lux = 100 \r", 0), ("READ ID = 0x90", 1), ("lux = 65535 \r", 2), ("lux = 007", 3),
                   ("lux = 120", 4)]
        text = "".join(json.dumps({"__REALTIME_TIMESTAMP": str(1799056800000000 + at * 500000), "MESSAGE": message})
                       + "\n" for message, at in entries) + "not json\n"
        done = self.plot("--json", "-", self.path("journal.png"), stdin=text)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("3 points", done.stderr)
        self.assert_png("journal.png")

    def test_a_file_that_is_no_history_is_refused(self):
        with open(self.path("other.csv"), "w") as other:
            other.write("a,b\n1,2\n")
        done = self.plot("--csv", self.path("other.csv"), self.path("x.png"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("is not tsl2581-export's history", done.stderr)
        self.assertFalse(os.path.exists(self.path("x.png")))


if __name__ == "__main__":
    unittest.main()
