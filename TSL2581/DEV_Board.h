// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The board: what its device tree names, which controller drives the
// header's I2C (GPIO 2 and 3), the core clock that BSC1's divider divides,
// and whether the bcm2835 library can reach that controller at all.
#ifndef TSL2581_DEV_BOARD_H
#define TSL2581_DEV_BOARD_H

#include <cstdint>

// The controller wired to the header's SDA and SCL.
enum class HeaderController : uint8_t {
    BSC1,      // Raspberry Pi 1 to 4: the SoC's BSC1
    RP1_I2C1,  // Raspberry Pi 5: I2C1 of the RP1 chip
};

// One row of the board table (DEV_Board.cpp).
struct Board {
    const char *compatible;    // the device tree's string for the board or its SoC
    const char *soc;           // a board's row holds only where its SoC is named too
    uint32_t default_core_hz;  // where the firmware's mailbox does not tell it
    HeaderController controller;
    bool library_reaches;  // the bcm2835 library can drive the controller
};

// The board this is, from /proc/device-tree/compatible; nullptr on any
// other machine, with one line on standard error that says what was found.
const Board *Board_Find(void);

#endif
