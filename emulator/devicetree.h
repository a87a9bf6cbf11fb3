// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The emulated board's device tree, under both of its names
// (/proc/device-tree and /sys/firmware/devicetree/base): compatible and
// model as the Linux kernel's device trees give them, and soc/ranges, from
// which the bcm2835 library takes the peripheral base. Every other file
// there is missing, so nothing under the emulator sees the machine's own.
#ifndef EMULATOR_DEVICETREE_H
#define EMULATOR_DEVICETREE_H

#include <cstdio>

namespace piemu {

// The file below a device tree root that `path` names, or nullptr.
const char *device_tree_file(const char *path);
// fopen() and open() of `path`, whose file below the root is `file`.
FILE *fopen_device_tree(const char *path, const char *file);
int open_device_tree(const char *path, const char *file, int flags);

}  // namespace piemu

#endif
