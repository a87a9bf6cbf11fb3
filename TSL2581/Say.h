// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The program's lines on standard error: each is "tsl2581: ", the text and
// a newline, written by this one function (not from a signal handler: the
// process's handlers write their few fixed lines with write(2)).
#ifndef TSL2581_SAY_H
#define TSL2581_SAY_H

#include "Messages.h"  // the texts

// A printf-style text of Messages.h, without the prefix and the newline.
void Say_Line(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
