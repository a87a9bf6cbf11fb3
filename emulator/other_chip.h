// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Another chip at the sensor's address (a TSL2561, an APDS-9960): it
// acknowledges, and of its registers only its ID, where the TSL2581 keeps
// its own, is modelled; every other register reads 0 and writes change
// nothing. Enough for a meter that must tell it from the sensor by its ID
// and then leave it alone.
#ifndef EMULATOR_OTHER_CHIP_H
#define EMULATOR_OTHER_CHIP_H

#include "i2c_device.h"

#include <cstdint>

namespace piemu {

class OtherChip : public I2cDevice {
public:
    explicit OtherChip(uint8_t id) : id_(id) {}

    void write(const uint8_t *bytes, size_t count, uint64_t now_ns) override;
    uint8_t read(uint64_t now_ns) override;
    void power_cycle() override {}
    uint32_t max_scl_hz() const override { return I2C_FAST_MODE_HZ; }

private:
    uint8_t id_;
    uint8_t selected_ = 0;  // the register the last write's first byte chose
};

}  // namespace piemu

#endif
