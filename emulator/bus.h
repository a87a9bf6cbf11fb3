// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The emulated I2C buses: behind BSC1 (or the kernel's adapter for the
// header's pins) the TSL2581 at 0x39; the kernel's other adapters, with
// nothing on them. One numbering of transfers for all, which the injected
// faults follow, and the trace line of every transfer.
#ifndef EMULATOR_BUS_H
#define EMULATOR_BUS_H

#include "bsc.h"
#include "settings.h"
#include "tsl2581_device.h"

#include <cstdint>

namespace piemu {

// The TSL2581's fastest bus clock: I2C fast mode. Clocked faster, the
// emulated sensor does not acknowledge.
constexpr uint32_t TSL2581_MAX_SCL_HZ = 400000;

class EmulatedBus : public I2cBus {
public:
    EmulatedBus(Tsl2581Device &device, const FaultPlan &faults, uint64_t seed)
        : device_(device), faults_(faults), random_state_(seed == 0 ? 1 : seed)
    {
    }

    Outcome start(uint8_t address, bool read, uint32_t length, uint64_t now_ns) override;
    // The same on a bus with the sensor on it or with no device at all.
    Outcome start_on(bool sensor_bus, uint8_t address, bool read, uint32_t length, uint64_t now_ns);
    uint8_t read_byte(uint8_t address, uint64_t now_ns) override;
    void finished(const Transfer &transfer, uint64_t now_ns) override;
    uint32_t max_scl_hz(uint8_t address) const override
    {
        return address == TSL2581_ADDRESS ? TSL2581_MAX_SCL_HZ : UINT32_MAX;
    }

    uint64_t transfers() const { return transfers_; }
    // Wire time since the last call: the bus time of one pass between pauses.
    uint64_t take_bus_ns();

private:
    double next_random();

    Tsl2581Device &device_;
    const FaultPlan &faults_;
    uint64_t random_state_;
    uint64_t transfers_ = 0;
    uint64_t bus_ns_ = 0;
};

const char *outcome_name(Outcome outcome);

}  // namespace piemu

#endif
