// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "fake_lock.h"

#include "DEV_Lock.h"
#include "Say.h"

#include <cstdio>

namespace {

bool held_by_another = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
unsigned take_calls = 0;       // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

namespace fake_lock {

void reset()
{
    held_by_another = false;
    take_calls = 0;
}

void set_held_by_another(bool held) { held_by_another = held; }

unsigned takes() { return take_calls; }

}  // namespace fake_lock

bool DEV_Lock_Take(void)
{
    ++take_calls;
    if (held_by_another) {
        Say_Line(Message::IN_USE_BY_PID, 42L, "/run/lock/tsl2581.lock");
        return false;
    }
    return true;
}
