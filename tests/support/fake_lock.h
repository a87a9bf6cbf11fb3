// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// A test-only stand-in for the one-meter lock (DEV_Lock.h), linked in its
// place when the bus module is tested alone: no file under /run/lock.
#ifndef TESTS_SUPPORT_FAKE_LOCK_H
#define TESTS_SUPPORT_FAKE_LOCK_H

namespace fake_lock {

void reset();
// Whether DEV_Lock_Take succeeds (by default it does), and how often it
// was called since the reset.
void set_held_by_another(bool held);
unsigned takes();

}  // namespace fake_lock

#endif
