// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// One meter per sensor: an exclusive flock on one file shared by both bus
// paths, taken before any pin or transfer is touched and held until the
// process ends (the kernel drops it then, however the process ends).
#ifndef TSL2581_DEV_LOCK_H
#define TSL2581_DEV_LOCK_H

#include <sys/types.h>

#include <cstddef>

// True once this process holds the lock and its pid is in the file. False
// when another meter holds it, or the file cannot be used: one line on
// standard error says which, and nothing was written to the file.
bool DEV_Lock_Take(void);

// The unit of the meter's own services ("tsl2581.service" or
// "tsl2581-kernel.service") that the text of a /proc/PID/cgroup places the
// process in, or nullptr.
const char *DEV_Lock_Service_Of(const char *cgroup, size_t length);

// The pid at the start of the lock file's text (decimal digits, then a
// newline or the end); 0 where there is none.
pid_t DEV_Lock_Pid_Of(const char *text, size_t length);

#endif
