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

// The lookup's verdict on a path, and errno and the trace when it fails.
// nullptr with `outside` set: a path past the tree (into the device tree).
const Node *look_up(const char *call, const char *path, bool follow_last, std::string &outside, bool &ours)
{
    const SysfsTree::Lookup found = emu->sysfs.lookup(path, follow_last);
    ours = found.result != Result::not_ours;
    if (found.result == Result::found) {
        return found.node;
    }
    if (found.result == Result::outside) {
        outside = found.path;
        return nullptr;
    }
    if (found.result == Result::failed) {
        trace_call(call, path, found.error);
        errno = found.error;
    }
    return nullptr;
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
    std::string outside;
    bool ours = false;
    const Node *node = look_up("open", path, true, outside, ours);
    if (!ours) {
        return false;
    }
    fd = -1;
    if (node == nullptr && !outside.empty()) {
        const char *file = device_tree_file(outside.c_str());
        if (file != nullptr) {
            fd = open_device_tree(outside.c_str(), file, flags);
            return true;
        }
        errno = ENOENT;
    } else if (node != nullptr && node->kind == SysfsTree::Kind::directory) {
        errno = (flags & O_ACCMODE) != O_RDONLY ? EISDIR : EOPNOTSUPP;  // not modelled: a directory's descriptor
    } else if (node != nullptr && (flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;  // the attributes are the kernel's to change
    } else if (node != nullptr) {
        fd = open_memory_file("sysfs", node->content, flags);
    }
    if (node != nullptr || !outside.empty()) {
        trace_call("open", path, fd >= 0 ? 0 : errno);
    }
    return true;
}

bool sysfs_fopen(const char *path, const char *mode, FILE *&file)
{
    std::string outside;
    bool ours = false;
    const Node *node = look_up("fopen", path, true, outside, ours);
    if (!ours) {
        return false;
    }
    file = nullptr;
    if (node == nullptr && !outside.empty()) {
        const char *below = device_tree_file(outside.c_str());
        if (below != nullptr) {
            file = fopen_device_tree(outside.c_str(), below);
            return true;
        }
        errno = ENOENT;
    } else if (node != nullptr && node->kind == SysfsTree::Kind::directory) {
        errno = EISDIR;
    } else if (node != nullptr && (mode == nullptr || mode[0] != 'r' || std::strchr(mode, '+') != nullptr)) {
        errno = EACCES;
    } else if (node != nullptr) {
        file = fopen_memory_file(node->content);
    }
    if (node != nullptr || !outside.empty()) {
        trace_call("fopen", path, file != nullptr ? 0 : errno);
    }
    return true;
}

bool sysfs_opendir(const char *path, DIR *&directory)
{
    std::string outside;
    bool ours = false;
    const Node *node = look_up("opendir", path, true, outside, ours);
    if (!ours) {
        return false;
    }
    directory = nullptr;
    if (node == nullptr && !outside.empty()) {
        errno = ENOENT;  // the device tree's directories are not served
    } else if (node != nullptr && node->kind != SysfsTree::Kind::directory) {
        errno = ENOTDIR;
    } else if (node != nullptr) {
        auto *dir = new SysfsDir;
        dir->entries = {{".", DT_DIR}, {"..", DT_DIR}};
        for (const Node *child : emu->sysfs.children(*node)) {
            dir->entries.emplace_back(child->path.substr(child->path.rfind('/') + 1), entry_type(child->kind));
        }
        open_dirs.push_back(dir);
        directory = reinterpret_cast<DIR *>(dir);
    }
    if (node != nullptr || !outside.empty()) {
        trace_call("opendir", path, directory != nullptr ? 0 : errno);
    }
    return true;
}

bool sysfs_readlink(const char *path, char *buffer, size_t size, ssize_t &length)
{
    std::string outside;
    bool ours = false;
    const Node *node = look_up("readlink", path, false, outside, ours);
    if (!ours) {
        return false;
    }
    length = -1;
    if ((node == nullptr && !outside.empty()) || (node != nullptr && node->kind != SysfsTree::Kind::link)) {
        errno = EINVAL;  // not a link (the device tree has none)
    } else if (node != nullptr) {
        // No NUL at the end, and cut to the buffer, as readlink(2) does.
        const size_t n = std::min(size, node->content.size());
        std::memcpy(buffer, node->content.data(), n);  // NOLINT(bugprone-not-null-terminated-result)
        length = static_cast<ssize_t>(n);
    }
    if (node != nullptr || !outside.empty()) {
        trace_call("readlink", path, length >= 0 ? 0 : errno);
    }
    return true;
}

bool sysfs_realpath(const char *path, char *resolved, char *&result)
{
    std::string outside;
    bool ours = false;
    const Node *node = look_up("realpath", path, true, outside, ours);
    if (!ours) {
        return false;
    }
    result = nullptr;
    if (node != nullptr || !outside.empty()) {
        const std::string &canonical = node != nullptr ? node->path : outside;
        if (canonical.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
        } else {
            // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): realpath(3) hands out malloc'd memory
            result = resolved != nullptr ? resolved : static_cast<char *>(std::malloc(canonical.size() + 1));
            if (result != nullptr) {
                std::memcpy(result, canonical.c_str(), canonical.size() + 1);
            }
        }
        trace_call("realpath", path, result != nullptr ? 0 : errno);
    }
    return true;
}

bool sysfs_access(const char *path, int mode, int &result)
{
    std::string outside;
    bool ours = false;
    const Node *node = look_up("access", path, true, outside, ours);
    if (!ours) {
        return false;
    }
    result = -1;
    if (node == nullptr && !outside.empty()) {
        errno = ENOENT;
    } else if (node != nullptr) {
        // Attributes are 0444 (root may write those that take writes: not
        // modelled, so none), directories 0755.
        const bool directory = node->kind == SysfsTree::Kind::directory;
        if (((mode & W_OK) != 0 && (emu->settings.non_root || !directory)) || ((mode & X_OK) != 0 && !directory)) {
            errno = EACCES;
        } else {
            result = 0;
        }
    }
    if (node != nullptr || !outside.empty()) {
        trace_call("access", path, result == 0 ? 0 : errno);
    }
    return true;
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
