// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The board check: the device tree's compatible strings read, matched
// against one table, and, on any other machine, explained.
#include "DEV_Board.h"
#include "Say.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The board's device tree: NUL-terminated strings, the board first, then
// its SoC. The library finds the peripherals only on the SoCs below; on
// any other machine it would fall back to the Pi 1's addresses and map
// whatever lies there, so nothing is mapped unless one of them is named.
constexpr char DEVICE_TREE_COMPATIBLE[] = "/proc/device-tree/compatible";
// A real list is some 40 bytes; what lies beyond this bound is not read.
constexpr size_t COMPATIBLE_MAX = 256;

constexpr uint32_t MHZ = 1000000;
constexpr char BCM2835[] = "brcm,bcm2835";

// First match in this order: a board's own string (a Pi Zero is a BCM2835
// as a Pi 1 is, at a faster core clock), then its SoC's. The core clocks
// are Raspberry Pi's config.txt table (core_freq). The Pi 5's header I2C is
// on the RP1 chip, behind PCIe, out of the library's reach: only the
// kernel's driver can drive it.
constexpr Board BOARDS[] = {
    {"raspberrypi,model-zero", BCM2835, 400 * MHZ, HeaderController::BSC1, true},
    {"raspberrypi,model-zero-w", BCM2835, 400 * MHZ, HeaderController::BSC1, true},
    {BCM2835, nullptr, 250 * MHZ, HeaderController::BSC1, true},         // Pi 1, CM1
    {"brcm,bcm2836", nullptr, 250 * MHZ, HeaderController::BSC1, true},  // Pi 2
    {"brcm,bcm2837", nullptr, 400 * MHZ, HeaderController::BSC1, true},  // Pi 3, 3+, Zero 2 W, CM3
    {"brcm,bcm2711", nullptr, 500 * MHZ, HeaderController::BSC1, true},  // Pi 4, 400, CM4
    {"brcm,bcm2838", nullptr, 500 * MHZ, HeaderController::BSC1, true},  // the Pi 4 in some older kernels
    {"brcm,bcm2712", nullptr, 0, HeaderController::RP1_I2C1, false},     // Pi 5, 500, CM5
};

// The compatible list, in `length` bytes of NUL-terminated strings; the
// errno where it cannot be read, else 0.
int read_compatible(char (&list)[COMPATIBLE_MAX + 1], size_t &length)
{
    length = 0;
    FILE *file = fopen(DEVICE_TREE_COMPATIBLE, "rb");
    if (file == nullptr) {
        return errno;
    }
    int error = 0;
    length = fread(list, 1, COMPATIBLE_MAX, file);
    if (ferror(file) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (length == COMPATIBLE_MAX && fgetc(file) != EOF) {
        // Longer than any real list: the string cut at the bound is dropped.
        while (length > 0 && list[length - 1] != '\0') {
            --length;
        }
    }
    (void)fclose(file);
    return error;
}

// Whether the list holds `name`.
bool names(const char *list, size_t length, const char *name)
{
    for (size_t at = 0; at < length; at += strlen(list + at) + 1) {
        if (strcmp(list + at, name) == 0) {
            return true;
        }
    }
    return false;
}

const Board *match_board(const char *list, size_t length)
{
    const auto *const found = std::find_if(std::begin(BOARDS), std::end(BOARDS), [list, length](const Board &b) {
        return names(list, length, b.compatible) && (b.soc == nullptr || names(list, length, b.soc));
    });
    return found != std::end(BOARDS) ? found : nullptr;
}

// What was found, on one line: blanks between the strings, '?' for
// anything unprintable.
void explain_unsupported(char *list, size_t length)
{
    while (length > 0 && list[length - 1] == '\0') {
        --length;
    }
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(list[i]);
        list[i] = c == '\0' ? ' ' : (isprint(c) != 0 ? list[i] : '?');
    }
    Say_Line(Message::OTHER_BOARD, static_cast<int>(length), list, Message::SUPPORTED_BOARDS);
}

}  // namespace

const Board *Board_Find(void)
{
    char list[COMPATIBLE_MAX + 1] = {};  // the last byte stays NUL
    size_t length = 0;
    const int error = read_compatible(list, length);
    if (error != 0) {
        const char *why = strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
        Say_Line(Message::NO_DEVICE_TREE, DEVICE_TREE_COMPATIBLE, why, Message::SUPPORTED_BOARDS);
        return nullptr;
    }
    const Board *board = match_board(list, length);
    if (board == nullptr) {
        explain_unsupported(list, length);
    }
    return board;
}
