// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A device on an emulated I2C bus, as the bus sees it (bus.h): it takes
// the bytes of an acknowledged write, gives those of an acknowledged read
// one at a time, loses its power with the board's, and follows the bus
// clock up to its fastest. Runs inside the SIGSEGV handler: no allocation.
#ifndef EMULATOR_I2C_DEVICE_H
#define EMULATOR_I2C_DEVICE_H

#include <cstddef>
#include <cstdint>

namespace piemu {

// I2C fast mode, the fastest clock of the chips the emulator models.
constexpr uint32_t I2C_FAST_MODE_HZ = 400000;

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // One acknowledged write transfer: all of its bytes.
    virtual void write(const uint8_t *bytes, size_t count, uint64_t now_ns) = 0;
    // The next byte of an acknowledged read transfer.
    virtual uint8_t read(uint64_t now_ns) = 0;
    // Power lost and back.
    virtual void power_cycle() = 0;
    // The fastest SCL it acknowledges at.
    virtual uint32_t max_scl_hz() const = 0;
};

}  // namespace piemu

#endif
