// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "devicetree.h"

#include "emulator.h"
#include "trace.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace piemu {
namespace {

// The device tree, under both of its names; nothing of the machine's own
// is ever read through them.
constexpr const char *DEVICE_TREE_ROOTS[] = {"/proc/device-tree/", "/sys/firmware/devicetree/base/"};
constexpr const char SOC_RANGES[] = "soc/ranges";
constexpr const char COMPATIBLE_FILE[] = "compatible";
constexpr const char MODEL_FILE[] = "model";
constexpr unsigned CELL_BYTES = 4;
constexpr unsigned BITS_PER_BYTE = 8;
constexpr uint32_t BYTE_MASK = 0xFF;

// What the board's device tree holds at `file` (below a root), traced as
// it is read; empty when the board has no such file. soc/ranges is what
// the library reads; compatible and model are the board's own strings.
std::string_view device_tree_content(const char *path, const char *file)
{
    const BoardLayout &layout = board_layout(emu->settings.board);
    if (std::strcmp(file, SOC_RANGES) == 0) {
        TraceLine("ranges").text("board", layout.name).millis("t", emulated_ns()).emit();
        // Big-endian 32-bit cells, as the device tree has them.
        for (unsigned i = 0; i < layout.cell_count; ++i) {
            for (unsigned b = 0; b < CELL_BYTES; ++b) {
                emu->ranges[i * CELL_BYTES + b] = static_cast<unsigned char>(
                    (layout.ranges_cells[i] >> (BITS_PER_BYTE * (CELL_BYTES - 1 - b))) & BYTE_MASK);
            }
        }
        return {reinterpret_cast<const char *>(emu->ranges), static_cast<size_t>(layout.cell_count) * CELL_BYTES};
    }
    TraceLine("devicetree").text("path", path).millis("t", emulated_ns()).emit();
    if (std::strcmp(file, COMPATIBLE_FILE) == 0) {
        return layout.compatible;
    }
    if (std::strcmp(file, MODEL_FILE) == 0) {
        return layout.model;
    }
    return {};
}

}  // namespace

const char *device_tree_file(const char *path)
{
    for (const char *root : DEVICE_TREE_ROOTS) {
        const size_t length = std::strlen(root);
        if (std::strncmp(path, root, length) == 0) {
            return path + length;
        }
    }
    return nullptr;
}

FILE *fopen_device_tree(const char *path, const char *file)
{
    const std::string_view content = device_tree_content(path, file);
    if (content.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return fopen_memory_file(content);
}

// For open(): a memory file with the content, so that any program (cat,
// a shell's redirection) reads the emulated board's device tree.
int open_device_tree(const char *path, const char *file, int flags)
{
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    const std::string_view content = device_tree_content(path, file);
    if (content.empty()) {
        errno = ENOENT;
        return -1;
    }
    return open_memory_file("devicetree", content, flags);
}

}  // namespace piemu
