// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The kernel's I2C as sysfs shows it, in memory: the adapters under their
// platform devices, /sys/bus/i2c (and /sys/class/i2c-adapter before Linux
// 6.12), /sys/class/i2c-dev, /sys/bus/platform, the drivers' links and
// uevents. The tree takes the place of whole subtrees of the machine's own
// (its roots), so that nothing of a PC's real I2C adapters is seen under
// the emulator: a path below a root is found here or not at all.
//
// A model without system calls: the stand-ins for opendir, readlink, open
// and fopen (sysfs.cpp) look paths up here.
#ifndef EMULATOR_SYSFS_TREE_H
#define EMULATOR_SYSFS_TREE_H

#include "kernel_i2c.h"
#include "settings.h"

#include <cstddef>
#include <string>
#include <vector>

namespace piemu {

class SysfsTree {
public:
    enum class Kind { directory, file, link };
    struct Node {
        std::string path;     // absolute, without a trailing slash
        Kind kind;
        std::string content;  // a file's bytes; a link's text, relative as the kernel writes it
    };

    // The result of looking a path up.
    struct Lookup {
        enum class Result { not_ours, found, outside, failed } result = Result::not_ours;
        const Node *node = nullptr;  // found
        std::string path;            // outside: where it leads past the tree (the device tree)
        int error = 0;               // failed: ENOENT, ENOTDIR, ELOOP
    };

    // A subtree that the tree replaces; the directories above it stay the machine's.
    void add_root(const std::string &path);
    void add_dir(const std::string &path);
    void add_file(const std::string &path, const std::string &content);
    // A link at `path` to the absolute `target`, written as sysfs writes it.
    void add_link(const std::string &path, const std::string &target);

    // Whether an absolute path lies below (or is) one of the roots.
    bool covers(const std::string &path) const;
    // Follows the path component by component, and its links; the last one
    // too when `follow_last`. not_ours: it never enters a root (relative
    // paths included), so it is the machine's.
    Lookup lookup(const char *path, bool follow_last) const;
    // A directory's entries, in the order they were made.
    std::vector<const Node *> children(const Node &directory) const;

    const std::vector<Node> &nodes() const { return nodes_; }

private:
    const Node *find(const std::string &path) const;

    std::vector<std::string> roots_;
    std::vector<Node> nodes_;
};

// The link text sysfs gives a link at `link` to `target` (both absolute):
// up from the link's directory to the nearest directory above the
// target's, then down (kernfs_get_target_path).
std::string sysfs_link_text(const std::string &link, const std::string &target);

// The I2C part of sysfs on the emulated board, as the settings' kernel
// version shows it, and the roots it replaces (on 6.12 too):
// /sys/class/i2c-adapter, /sys/class/i2c-dev, /sys/bus/i2c,
// /sys/bus/platform, /sys/devices/platform, and /dev/i2c (the directory
// some tools look in first) and /proc/bus/i2c (gone since Linux 2.6), which
// stay empty.
void build_i2c_sysfs(SysfsTree &tree, const KernelI2c &kernel, const KernelSettings &settings);

// The device tree's root in sysfs, where of_node links lead.
constexpr const char SYSFS_DEVICE_TREE[] = "/sys/firmware/devicetree/base";
// The character devices of i2c-dev: major 89, minor the adapter's number.
constexpr unsigned I2C_DEV_MAJOR = 89;

}  // namespace piemu

#endif
