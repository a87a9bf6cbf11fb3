// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A test-only stand-in for the board's device tree: the unit test of the
// bus module is linked with --wrap=fopen (and fopen64), and every fopen of
// /proc/device-tree/compatible gets what the test set here. Any other file
// is opened as usual.
#ifndef TESTS_SUPPORT_FAKE_DEVICE_TREE_H
#define TESTS_SUPPORT_FAKE_DEVICE_TREE_H

#include <string>

namespace fake_device_tree {

// A Raspberry Pi 4's list; call it before each test.
void reset();
// The file holds exactly these bytes.
void set_compatible(const std::string &bytes);
// Opening the file fails with this errno.
void set_open_error(int error);
// The file opens, but every read of it fails (it is a directory).
void set_read_error();
// How often the file was opened.
int opens();

}  // namespace fake_device_tree

#endif
