// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A test-only stand-in for the bcm2835 library's set-up, release and I2C
// calls, linked in place of the library when the bus module is tested alone.
// It records every call in order, and its answers can be set per test.
#ifndef TESTS_SUPPORT_FAKE_BCM2835_I2C_H
#define TESTS_SUPPORT_FAKE_BCM2835_I2C_H

#include <cstdint>
#include <string>
#include <vector>

namespace fake_i2c {

struct Settings {
    int init_result = 1;        // bcm2835_init: 1 mapped, 0 failed
    int init_errno = 0;         // errno when it fails (EPERM: a strict /dev/mem)
    int begin_result = 1;       // bcm2835_i2c_begin: 0 when BSC1 is not mapped (not root)
    uint8_t write_reason = 0;   // reason code of the failing bcm2835_i2c_writes
    bool read_delivers = true;  // whether a failing read transfer delivers its byte
    uint8_t read_byte = 0;      // the byte a read delivers
    uint8_t read_reason = 0;    // reason code of the failing bcm2835_i2c_reads
    // How many writes, and reads, from the first take the reason above;
    // those after them succeed. By default all.
    uint32_t failing_writes = UINT32_MAX;
    uint32_t failing_reads = UINT32_MAX;
};

void reset();
Settings &settings();
// Calls in order, e.g. "init", "i2c_begin", "setSlaveAddress 0x39",
// "set_baudrate 100000", "setClockDivider 626", "write 80 01", "read 1",
// "i2c_end", "close".
const std::vector<std::string> &calls();

}  // namespace fake_i2c

#endif
