// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "sysfs.h"

#include "devicetree.h"
#include "emulator.h"
#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace piemu {
namespace {

using Node = SysfsTree::Node;
using Result = SysfsTree::Lookup::Result;

// A directory stream of the tree: its entries as they were when opened.
struct SysfsDir {
    std::vector<std::pair<std::string, unsigned char>> entries;  // name, d_type
    size_t next = 0;
    dirent entry = {};
    dirent64 entry64 = {};
};
std::vector<SysfsDir *> open_dirs;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void trace_call(const char *call, const char *path, int error)
{
    TraceLine("sysfs")
        .text("call", call)
        .text("path", path)
        .text("result", error == 0 ? "ok" : errno_name(error))
        .millis("t", emulated_ns())
        .emit();
}

// Looks the path up; false when it is the machine's. Otherwise a failed
// lookup sets errno, and a path the tree has (or leads past it, into the
// device tree) goes to `answer(node, outside)`: node set for the tree's
// own, outside for the device tree's; false with errno set on failure.
// Either way the call is traced.
template <typename Answer>
bool serve(const char *call, const char *path, bool follow_last, Answer answer)
{
    const SysfsTree::Lookup found = emu->sysfs.lookup(path, follow_last);
    if (found.result == Result::not_ours) {
        return false;
    }
    int error = found.error;
    if (found.result == Result::found || found.result == Result::outside) {
        error = answer(found.node, found.path) ? 0 : errno;
    }
    trace_call(call, path, error);
    errno = error != 0 ? error : errno;
    return true;
}

SysfsDir *as_sysfs_dir(DIR *directory)
{
    auto *const candidate = reinterpret_cast<SysfsDir *>(directory);
    const auto found = std::find(open_dirs.begin(), open_dirs.end(), candidate);
    return found == open_dirs.end() ? nullptr : *found;
}

unsigned char entry_type(SysfsTree::Kind kind)
{
    switch (kind) {
    case SysfsTree::Kind::directory:
        return DT_DIR;
    case SysfsTree::Kind::link:
        return DT_LNK;
    case SysfsTree::Kind::file:
        return DT_REG;
    }
    return DT_UNKNOWN;
}

// Fills a dirent or dirent64 with the next entry.
template <typename Entry>
Entry *next_entry(SysfsDir &dir, Entry &entry)
{
    if (dir.next >= dir.entries.size()) {
        return nullptr;  // the end: errno stays as it was
    }
    const auto &[name, type] = dir.entries[dir.next++];
    entry = Entry{};
    entry.d_ino = dir.next;  // never 0, which some programs skip
    entry.d_off = static_cast<decltype(entry.d_off)>(dir.next);
    entry.d_reclen = sizeof entry;
    entry.d_type = type;
    std::strncpy(entry.d_name, name.c_str(), sizeof entry.d_name - 1);
    return &entry;
}

}  // namespace

bool sysfs_open(const char *path, int flags, int &fd)
{
    fd = -1;
    return serve("open", path, true, [&](const Node *node, const std::string &outside) {
        if (node == nullptr) {
            const char *file = device_tree_file(outside.c_str());
            fd = file != nullptr ? open_device_tree(outside.c_str(), file, flags) : -1;
            errno = file != nullptr ? errno : ENOENT;
        } else if (node->kind == SysfsTree::Kind::directory) {
            errno = (flags & O_ACCMODE) != O_RDONLY ? EISDIR : EOPNOTSUPP;  // not modelled: a directory's descriptor
        } else if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;  // the attributes are the kernel's to change
        } else {
            fd = open_memory_file("sysfs", node->content, flags);
        }
        return fd >= 0;
    });
}

bool sysfs_fopen(const char *path, const char *mode, FILE *&file)
{
    file = nullptr;
    return serve("fopen", path, true, [&](const Node *node, const std::string &outside) {
        if (node == nullptr) {
            const char *below = device_tree_file(outside.c_str());
            file = below != nullptr ? fopen_device_tree(outside.c_str(), below) : nullptr;
            errno = below != nullptr ? errno : ENOENT;
        } else if (node->kind == SysfsTree::Kind::directory) {
            errno = EISDIR;
        } else if (mode == nullptr || mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
            errno = EACCES;
        } else {
            file = fopen_memory_file(node->content);
        }
        return file != nullptr;
    });
}

bool sysfs_opendir(const char *path, DIR *&directory)
{
    directory = nullptr;
    return serve("opendir", path, true, [&](const Node *node, const std::string & /*outside*/) {
        if (node == nullptr || node->kind != SysfsTree::Kind::directory) {
            // The device tree's directories are not served.
            errno = node == nullptr ? ENOENT : ENOTDIR;
            return false;
        }
        auto *dir = new SysfsDir;
        dir->entries = {{".", DT_DIR}, {"..", DT_DIR}};
        for (const Node *child : emu->sysfs.children(*node)) {
            dir->entries.emplace_back(child->path.substr(child->path.rfind('/') + 1), entry_type(child->kind));
        }
        open_dirs.push_back(dir);
        directory = reinterpret_cast<DIR *>(dir);
        return true;
    });
}

bool sysfs_readlink(const char *path, char *buffer, size_t size, ssize_t &length)
{
    length = -1;
    return serve("readlink", path, false, [&](const Node *node, const std::string & /*outside*/) {
        if (node == nullptr || node->kind != SysfsTree::Kind::link) {
            errno = EINVAL;  // not a link (the device tree has none)
            return false;
        }
        // No NUL at the end, and cut to the buffer, as readlink(2) does.
        const size_t n = std::min(size, node->content.size());
        std::memcpy(buffer, node->content.data(), n);  // NOLINT(bugprone-not-null-terminated-result)
        length = static_cast<ssize_t>(n);
        return true;
    });
}

bool sysfs_realpath(const char *path, char *resolved, char *&result)
{
    result = nullptr;
    return serve("realpath", path, true, [&](const Node *node, const std::string &outside) {
        const std::string &canonical = node != nullptr ? node->path : outside;
        if (canonical.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): realpath(3) hands out malloc'd memory
        result = resolved != nullptr ? resolved : static_cast<char *>(std::malloc(canonical.size() + 1));
        if (result != nullptr) {
            std::memcpy(result, canonical.c_str(), canonical.size() + 1);
        }
        return result != nullptr;
    });
}

bool sysfs_access(const char *path, int mode, int &result)
{
    result = -1;
    return serve("access", path, true, [&](const Node *node, const std::string & /*outside*/) {
        // Attributes are 0444 (root may write those that take writes: not
        // modelled, so none), directories 0755.
        const bool directory = node != nullptr && node->kind == SysfsTree::Kind::directory;
        if (node == nullptr) {
            errno = ENOENT;
        } else if (((mode & W_OK) != 0 && (emu->settings.non_root || !directory)) ||
                   ((mode & X_OK) != 0 && !directory)) {
            errno = EACCES;
        } else {
            result = 0;
        }
        return result == 0;
    });
}

bool is_sysfs_dir(DIR *directory) { return emu != nullptr && as_sysfs_dir(directory) != nullptr; }

dirent *sysfs_readdir(DIR *directory)
{
    SysfsDir *dir = as_sysfs_dir(directory);
    return next_entry(*dir, dir->entry);
}

dirent64 *sysfs_readdir64(DIR *directory)
{
    SysfsDir *dir = as_sysfs_dir(directory);
    return next_entry(*dir, dir->entry64);
}

int sysfs_closedir(DIR *directory)
{
    SysfsDir *dir = as_sysfs_dir(directory);
    open_dirs.erase(std::find(open_dirs.begin(), open_dirs.end(), dir));
    delete dir;
    return 0;
}

void sysfs_rewinddir(DIR *directory) { as_sysfs_dir(directory)->next = 0; }

long sysfs_telldir(DIR *directory) { return static_cast<long>(as_sysfs_dir(directory)->next); }

void sysfs_seekdir(DIR *directory, long position)
{
    as_sysfs_dir(directory)->next = position < 0 ? 0 : static_cast<size_t>(position);
}

}  // namespace piemu
