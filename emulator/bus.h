// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The emulated I2C buses. Each bus maps addresses to its devices
// (i2c_device.h): behind BSC1, or the kernel's adapter for the header's
// pins, the chip at 0x39; the kernel's other adapters are buses without
// devices. What all of them share is I2cTraffic: one numbering of
// transfers, which the injected faults follow, the wire time, and the
// board's 3.3 V that powers every device. Each bus traces its transfers.
#ifndef EMULATOR_BUS_H
#define EMULATOR_BUS_H

#include "bsc.h"
#include "i2c_device.h"
#include "settings.h"

#include <cstddef>
#include <cstdint>

namespace piemu {

class I2cTraffic {
public:
    I2cTraffic(const FaultPlan &faults, uint64_t seed) : faults_(faults), random_state_(seed == 0 ? 1 : seed) {}

    // A device on the board's 3.3 V: a power cut, or a device gone and
    // back, power-cycles it with all the others.
    void power(I2cDevice &device);

    // The address phase of the next transfer on any bus: how the faults
    // end it, given whether a device there answers to its address.
    Outcome begin(uint8_t address, bool read, uint32_t length, uint64_t now_ns, bool answered);
    void add_wire_ns(uint64_t ns) { bus_ns_ += ns; }

    uint64_t transfers() const { return transfers_; }
    // Wire time since the last call: the bus time of one pass between pauses.
    uint64_t take_bus_ns();

private:
    static constexpr size_t MAX_POWERED = 4;

    double next_random();
    void power_cycle_all();

    const FaultPlan &faults_;
    uint64_t random_state_;
    uint64_t transfers_ = 0;
    uint64_t bus_ns_ = 0;
    I2cDevice *powered_[MAX_POWERED] = {};
    size_t powered_count_ = 0;
};

class EmulatedBus : public I2cBus {
public:
    explicit EmulatedBus(I2cTraffic &traffic) : traffic_(traffic) {}

    // `device` answers at `address` from `from_ns` on, in place of one
    // attached there before (a chip that another one replaces).
    void attach(uint8_t address, I2cDevice &device, uint64_t from_ns = 0);

    Outcome start(uint8_t address, bool read, uint32_t length, uint64_t now_ns) override;
    uint8_t read_byte(uint8_t address, uint64_t now_ns) override;
    void finished(const Transfer &transfer, uint64_t now_ns) override;
    uint32_t max_scl_hz(uint8_t address) const override;

private:
    static constexpr size_t MAX_ATTACHED = 4;

    struct Attached {
        uint8_t address;
        I2cDevice *device;
        uint64_t from_ns;
    };

    // The device at `address` now, or nullptr.
    I2cDevice *at(uint8_t address, uint64_t now_ns) const;

    I2cTraffic &traffic_;
    Attached attached_[MAX_ATTACHED] = {};
    size_t attached_count_ = 0;
    // When the last transfer started, for the device it addressed.
    uint64_t started_ns_ = 0;
};

const char *outcome_name(Outcome outcome);

}  // namespace piemu

#endif
