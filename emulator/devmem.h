// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// /dev/mem and /dev/gpiomem: a harmless descriptor for each, ordinary
// memory for their mappings, and the BSC1 page kept inaccessible, so that
// every access of the library to the I2C master faults and is carried out
// against the register model (arch.h). Also the guard that no other name
// leads a program to the machine's real /dev/mem or I2C devices.
#ifndef EMULATOR_DEVMEM_H
#define EMULATOR_DEVMEM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace piemu {

// /dev/mem or /dev/gpiomem.
bool is_devmem_path(const char *path);
int open_devmem(const char *path);
// Whether the descriptor is one that open_devmem() gave.
bool is_devmem_fd(int fd);
void forget_devmem_fd(int fd);
void *map_devmem(void *address, size_t length, int prot, int flags, int fd, off_t offset);
// munmap() of a mapping: true when it was the emulator's, now released.
// Safe in a signal handler.
bool release_devmem(const void *address);
size_t devmem_mappings();

// The machine's own /dev/mem or i2c-dev device behind a descriptor that a
// real open() gave: its description, or nullptr for anything else.
const char *real_device(int fd);

// GPIO 2 and 3 as the program has set them, traced when they changed.
void report_gpio(bool always);

// The SIGSEGV and SIGTRAP handlers of the trapped page.
void install_trap_handlers();

}  // namespace piemu

#endif
