// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The real function behind one that a fake wraps, found past this program:
// with 64-bit file offsets and times (Debian 13's armhf) the module under
// test calls open64, readdir64 and __ioctl_time64 instead, which are
// wrapped as well, so every name is looked up rather than taken from
// --wrap's __real_ aliases, which exist only for the names the build
// references.
#ifndef TSL2581_TESTS_REAL_CALL_H
#define TSL2581_TESTS_REAL_CALL_H

#include <dlfcn.h>

template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

#endif
