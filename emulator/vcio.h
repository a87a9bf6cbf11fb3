// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The firmware's mailbox, /dev/vcio (Raspberry Pi's kernels; Debian's have
// no such driver): its property interface, as the program asks it for the
// core clock's maximum rate (tag GET_MAX_CLOCK_RATE, clock CORE), answered
// from the emulated board's core clock or as PIEMU_VCIO sets it. Other tags
// go unanswered, as the firmware leaves a tag it does not know.
//
// The descriptor is a real one (of /dev/null); close() of it is safe in a
// signal handler.
#ifndef EMULATOR_VCIO_H
#define EMULATOR_VCIO_H

namespace piemu {

bool is_vcio_path(const char *path);
int vcio_open(const char *path, int flags);
// Whether the descriptor is the open mailbox. Safe in a signal handler.
bool is_vcio_fd(int fd);
int vcio_ioctl(int fd, unsigned long request, void *argument);
// Forgets the descriptor (the caller closes it). Safe in a signal handler.
void vcio_close(int fd);

}  // namespace piemu

#endif
