# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
"""The files of the source tree, for the scripts that check every file
(scripts/licence-headers, scripts/check-copyright)."""

import os
import subprocess


def files_of(tree):
    """The files git knows below TREE, relative to it, sorted; without git
    (a fresh machine's minimal Debian) or outside a repository (a release's
    tarball), every file of the tree but build/ and .git, and but what the
    tests leave beside the sources (Python's byte code), which git does not
    know either."""
    try:
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=tree, check=True,
                                capture_output=True, text=True).stdout
        return sorted(f for f in listed.split("\0")
                      if f and os.path.isfile(os.path.join(tree, f)))
    except (OSError, subprocess.CalledProcessError):
        result = []
        for top, dirs, names in os.walk(tree):
            dirs[:] = [d for d in dirs
                       if not (top == tree and d in ("build", ".git")) and d != "__pycache__"]
            result += [os.path.relpath(os.path.join(top, n), tree) for n in names
                       if not (top == tree and n == ".git")]
        return sorted(result)
