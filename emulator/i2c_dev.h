// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The kernel's i2c-dev on the emulated board: /dev/i2c-N for each adapter
// (kernel_i2c.h) while the module is loaded, opened as its mode allows
// (Debian's root only, or Raspberry Pi OS's group i2c), its ioctls
// (I2C_SLAVE, I2C_SLAVE_FORCE, I2C_FUNCS, I2C_RDWR, I2C_SMBUS, I2C_TIMEOUT,
// I2C_RETRIES) and read() and write() as plain transfers, each with Linux's
// error codes. A transfer sleeps in emulated time until its end, or until
// the adapter's timeout, with every signal blocked: the caller sleeps
// uninterruptibly in the driver, and a signal that comes meanwhile is
// delivered when the call returns.
//
// The descriptor is a real one (an O_PATH descriptor of /dev/null, on which
// any call the emulator does not answer fails with EBADF); close() of it is
// safe in a signal handler.
#ifndef EMULATOR_I2C_DEV_H
#define EMULATOR_I2C_DEV_H

#include <sys/types.h>

#include <cstddef>

namespace piemu {

// Any /dev/i2c-* name: the emulator answers for all of them.
bool is_i2c_dev_path(const char *path);
int i2c_dev_open(const char *path, int flags);
int i2c_dev_access(const char *path, int mode);

// Whether the descriptor is an open i2c-dev device. Safe in a signal handler.
bool is_i2c_dev_fd(int fd);
ssize_t i2c_dev_read(int fd, void *buffer, size_t count);
ssize_t i2c_dev_write(int fd, const void *buffer, size_t count);
int i2c_dev_ioctl(int fd, unsigned long request, void *argument);
// Forgets the descriptor (the caller closes it). Safe in a signal handler.
void i2c_dev_close(int fd);

}  // namespace piemu

#endif
