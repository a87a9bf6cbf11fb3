// The emulated I2C bus behind BSC1: the TSL2581 at 0x39, the injected
// faults, and the trace line of every transfer.
#ifndef EMULATOR_BUS_H
#define EMULATOR_BUS_H

#include "bsc.h"
#include "settings.h"
#include "tsl2581_device.h"

#include <cstdint>

namespace piemu {

class EmulatedBus : public I2cBus {
public:
    EmulatedBus(Tsl2581Device &device, const FaultPlan &faults, uint64_t seed)
        : device_(device), faults_(faults), random_state_(seed == 0 ? 1 : seed)
    {
    }

    Outcome start(uint8_t address, bool read, uint32_t length, uint64_t now_ns) override;
    uint8_t read_byte(uint8_t address, uint64_t now_ns) override;
    void finished(const Transfer &transfer, uint64_t now_ns) override;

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
