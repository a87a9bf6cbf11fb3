// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// The program's lock file, /run/lock/tsl2581.lock, kept off the machine's
// own /run/lock: each process under the emulator has a lock folder of its
// own, empty at its start, so that runs side by side (parallel tests) are
// never second meters; PIEMU_LOCK_DIR names a folder that runs share, so
// that a test can start a second meter.
#ifndef EMULATOR_LOCK_H
#define EMULATOR_LOCK_H

#include <sys/types.h>

namespace piemu {

bool is_lock_path(const char *path);
// open() of the lock file, with the caller's flags and mode.
int lock_open(const char *path, int flags, mode_t mode);

}  // namespace piemu

#endif
