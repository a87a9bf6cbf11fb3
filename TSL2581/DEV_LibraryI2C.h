// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The first bus path: the SoC's BSC1 I2C master through the bcm2835
// library, on a Pi 1 to 4 whose kernel leaves it alone: the library maps
// the peripherals through /dev/mem, the divider is set from the firmware's
// core clock, the pins are the bus's until the release.
#ifndef TSL2581_DEV_LIBRARYI2C_H
#define TSL2581_DEV_LIBRARYI2C_H

#include <cstdint>

// What became of one transfer on the library's path.
enum class Library_Transfer : uint8_t {
    done,
    failed,  // not acknowledged, cut by a clock-stretch timeout, too short
    stuck,   // the library gave up on a transfer whose DONE never came
};

// Sets up the library and BSC1 for the sensor: true on success; false with
// one line on standard error where the library cannot map or reach the
// master. `pins_taken` is called the moment the pins are the bus's, before
// the divider's line, so that a stop from then on releases them.
bool LibraryI2C_Open(uint32_t default_core_hz, void (*pins_taken)(void));
// One write transfer of `length` bytes (at most 2).
Library_Transfer LibraryI2C_Write(const uint8_t *bytes, uint32_t length);
// The command byte in a write transfer, then a separate one-byte read.
Library_Transfer LibraryI2C_ReadRegister(uint8_t command, uint8_t *value);
// The pins back to inputs, then the library closed.
void LibraryI2C_Close(void);
// The same, made only of what a signal handler may do: one register write
// and munmap. The transfer in progress is abandoned.
void LibraryI2C_CloseFromSignal(void);

#endif
