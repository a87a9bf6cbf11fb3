// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The kernel's I2C in sysfs (sysfs_tree.h), served to the program: its
// directories through opendir and readdir, its links through readlink and
// realpath, its files through open and fopen, all of it through access.
// Each call returns false when the path is the machine's (outside the
// tree's roots), and otherwise answers it, with errno set on failure. Every
// answered call leaves a `sysfs` line in the trace.
#ifndef EMULATOR_SYSFS_H
#define EMULATOR_SYSFS_H

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace piemu {

bool sysfs_open(const char *path, int flags, int &fd);
bool sysfs_fopen(const char *path, const char *mode, FILE *&file);
bool sysfs_opendir(const char *path, DIR *&directory);
bool sysfs_readlink(const char *path, char *buffer, size_t size, ssize_t &length);
bool sysfs_realpath(const char *path, char *resolved, char *&result);
bool sysfs_access(const char *path, int mode, int &result);

// The directory streams that sysfs_opendir() made; the C library's own
// calls must never see them.
bool is_sysfs_dir(DIR *directory);
dirent *sysfs_readdir(DIR *directory);
dirent64 *sysfs_readdir64(DIR *directory);
int sysfs_closedir(DIR *directory);
void sysfs_rewinddir(DIR *directory);
long sysfs_telldir(DIR *directory);
void sysfs_seekdir(DIR *directory, long position);

}  // namespace piemu

#endif
