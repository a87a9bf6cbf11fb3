// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A library that takes open() for itself ahead of the emulator: with it
// first in LD_PRELOAD the emulator could not take the place of /dev/mem, and
// must refuse to start.
#include <cerrno>

extern "C" int open(const char *path, int flags, ...)
{
    (void)path;
    (void)flags;
    errno = EACCES;
    return -1;
}
