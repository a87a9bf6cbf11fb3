// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A test-only stand-in for the kernel's I2C path (DEV_KernelI2C), linked in
// its place when the bus module is tested alone: whether the kernel drives
// the header's controller, whether its device opens, and every call in order.
#ifndef TESTS_SUPPORT_FAKE_KERNEL_I2C_H
#define TESTS_SUPPORT_FAKE_KERNEL_I2C_H

#include <cstdint>
#include <string>
#include <vector>

namespace fake_kernel_i2c {

struct Settings {
    int32_t adapter = -1;       // KernelI2C_FindAdapter's answer: -1 no adapter
    bool lookup_fails = false;  // KernelI2C_FindAdapter cannot read the adapters
    bool opens = true;        // what KernelI2C_Open returns
    bool write_ok = true;  // what KernelI2C_Write returns
    bool read_ok = true;   // what KernelI2C_ReadRegister returns; it delivers its byte only then
    uint8_t read_byte = 0;
};

void reset();
Settings &settings();
// Calls in order, e.g. "find bsc1", "find rp1", "open 1", "write 80 01",
// "read register d2", "close".
const std::vector<std::string> &calls();

}  // namespace fake_kernel_i2c

#endif
