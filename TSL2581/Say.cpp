// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "Say.h"

#include <cstdarg>
#include <cstdio>

// C's variadic form, for the compiler's check of every call's format
// against its arguments (the format attribute in Say.h).
void Say_Line(const char *format, ...)  // NOLINT(cert-dcl50-cpp)
{
    // One locked stream for the three parts, so that no other line of the
    // program's lands between them.
    flockfile(stderr);
    (void)fputs(MESSAGE_PREFIX, stderr);
    va_list arguments;
    va_start(arguments, format);
    (void)vfprintf(stderr, format, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized): va_start above
    va_end(arguments);
    (void)fputc('\n', stderr);
    funlockfile(stderr);
}
