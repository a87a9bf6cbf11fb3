// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The second bus path: the sensor through the Linux kernel's own I2C driver
// and its i2c-dev interface (/dev/i2c-N), for a header controller that the
// kernel drives. Here the program touches no register and no pin.
#ifndef TSL2581_DEV_KERNELI2C_H
#define TSL2581_DEV_KERNELI2C_H

#include "DEV_Board.h"

#include <cstdint>

// An adapter number that stands for none.
constexpr int32_t KERNEL_I2C_NO_ADAPTER = -1;

// *adapter: the number N of the kernel's I2C adapter (i2c-N) for that
// controller, or KERNEL_I2C_NO_ADAPTER when the kernel does not drive it.
// False (with one line on standard error) when the kernel's list of
// adapters cannot be read.
bool KernelI2C_FindAdapter(HeaderController controller, int32_t *adapter);
// Opens /dev/i2c-N for the sensor's address, on an adapter that makes
// combined transfers (I2C_FUNC_I2C): true on success; false with one line
// on standard error that says what is missing and what to do.
bool KernelI2C_Open(int32_t adapter);
// Closes the device. Async-signal-safe.
void KernelI2C_Close(void);

// A register write: one plain transfer, start to stop, of all `length`
// bytes (the command byte, then the data). True when they all went
// through, false on any error (errno set: EREMOTEIO for a NACK, ETIMEDOUT
// after the driver's timeout, EIO).
bool KernelI2C_Write(const uint8_t *bytes, uint32_t length);
// A register read as one transaction (I2C_RDWR, docs/program.md): the
// command byte written, a repeated start, then one byte read into *value.
// True when both messages went through; false (errno set as for a write)
// leaves *value as it was. A NACK of the command ends the transaction.
bool KernelI2C_ReadRegister(uint8_t command, uint8_t *value);

#endif
