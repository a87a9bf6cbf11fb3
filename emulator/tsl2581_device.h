// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Device model of the TSL2581 ambient light sensor (I2C address 0x39): the
// command-byte protocol, the register file, the ID register, and ADC counts
// that follow power, ADC enable, gain and integration time under a light
// scenario. A change of gain or integration time, or an ADC restart,
// starts a new integration; until it ends, the data registers hold the
// counts of the last one finished before. CONTROL's ADC_VALID is set once an
// integration has ended since ADC_EN was set, and cleared with ADC_EN; a
// change of gain or time while the ADC runs leaves it as it was. The
// integrations run on the sensor's own oscillator, whose rate a factor sets,
// and each channel counts at most a set number a cycle. Runs inside the
// SIGSEGV handler: no allocation.
#ifndef EMULATOR_TSL2581_DEVICE_H
#define EMULATOR_TSL2581_DEVICE_H

#include "i2c_device.h"
#include "light.h"

#include <cstddef>
#include <cstdint>

namespace piemu {

constexpr uint8_t TSL2581_ADDRESS = 0x39;

// Command byte: CMD:7 | TRANSACTION:6-5 | ADDRESS or SPECIAL FUNCTION:4-0
constexpr uint8_t TSL_CMD = 0x80;
constexpr unsigned TSL_TRANSACTION_SHIFT = 5;
constexpr uint8_t TSL_TRANSACTION_MASK = 0x03;
constexpr uint8_t TSL_TRANSACTION_BYTE = 0x0;
constexpr uint8_t TSL_TRANSACTION_WORD = 0x1;
constexpr uint8_t TSL_TRANSACTION_BLOCK = 0x2;
constexpr uint8_t TSL_TRANSACTION_SPECIAL = 0x3;
constexpr uint8_t TSL_ADDRESS_MASK = 0x1F;
constexpr uint8_t TSL_SPECIAL_INT_CLEAR = 0x01;

// Registers.
constexpr uint8_t TSL_CONTROL = 0x00;
constexpr uint8_t TSL_TIMING = 0x01;
constexpr uint8_t TSL_INTERRUPT = 0x02;
constexpr uint8_t TSL_THLLOW = 0x03;
constexpr uint8_t TSL_THHHIGH = 0x06;
constexpr uint8_t TSL_ANALOG = 0x07;
constexpr uint8_t TSL_ID = 0x12;
constexpr uint8_t TSL_DATA0LOW = 0x14;
constexpr uint8_t TSL_DATA0HIGH = 0x15;
constexpr uint8_t TSL_DATA1LOW = 0x16;
constexpr uint8_t TSL_DATA1HIGH = 0x17;
constexpr size_t TSL_REGISTER_COUNT = 32;

// CONTROL: ADC_INTR:5 | ADC_VALID:4 | ADC_EN:1 | POWER:0
constexpr uint8_t TSL_CONTROL_POWER = 0x01;
constexpr uint8_t TSL_CONTROL_ADC_EN = 0x02;
constexpr uint8_t TSL_CONTROL_ADC_VALID = 0x10;
constexpr uint8_t TSL_CONTROL_ADC_INTR = 0x20;
// ANALOG: GAIN:1-0
constexpr uint8_t TSL_ANALOG_GAIN_MASK = 0x03;

constexpr uint16_t TSL_COUNT_MAX = 0xFFFF;

// What a read of a channel's low byte holds still: that channel's high
// byte alone (what the family's data sheets promise: the two channels may
// then be of two integrations), or both channels (DATA0LOW latches all four
// bytes).
enum class Latch { channel, pair };

// What of the sensor itself can be set: its oscillator (1: nominal, 0.85:
// 15 % slow, so that an integration lasts 1 / 0.85 of its nominal time; the
// counts stay those of the nominal integration, as a calibrated sensor's
// would), the most that a channel counts in one cycle, its latch, and a
// sensor that an earlier run left converting.
struct SensorModel {
    double oscillator = 1.0;
    uint32_t counts_per_cycle = 1024;
    Latch latch = Latch::channel;
    bool left_on = false;  // powered, ADC on, ADC_VALID set, its data registers holding left_counts
    CountPair left_counts{0, 0};
    uint8_t left_gain = 0;       // ANALOG
    uint8_t left_timing = 0xC0;  // TIMING: 64 cycles
};

class Tsl2581Device : public I2cDevice {
public:
    Tsl2581Device(uint8_t id, const LightScenario &light, const SensorModel &model = SensorModel{});

    // One acknowledged write transfer: the command byte, then data bytes.
    void write(const uint8_t *bytes, size_t count, uint64_t now_ns) override;
    // One byte of a read transfer, from the register the last command chose.
    uint8_t read(uint64_t now_ns) override;
    // Power lost and back: every register 0 but the ID, nothing converted.
    void power_cycle() override;
    // Its fastest bus clock: clocked faster, it does not acknowledge.
    uint32_t max_scl_hz() const override { return I2C_FAST_MODE_HZ; }

    uint8_t reg(uint8_t address) const { return registers_[address & TSL_ADDRESS_MASK]; }

    // From now on no integration ends, as when its oscillator stops: a
    // fault for a meter to find.
    void stall() { stalled_ = true; }

    // What the last reads of the data registers came from, for a test to
    // judge a meter's readings by: when each channel's integration ended
    // (one integration: the same time) and the light behind channel 0's.
    struct Latched {
        uint64_t ch0_at_ns = 0;
        uint64_t ch1_at_ns = 0;
        double ch0_lux = 0;
    };
    const Latched &latched() const { return latched_; }

    // The emulated sensor's integration time at the TIMING register value.
    uint64_t integration_ns(uint8_t timing) const;
    // The counts of a light at a gain index and TIMING value, held at the
    // per-cycle limit and at 65535.
    CountPair counts(const Light &light, uint8_t gain_index, uint8_t timing) const;

private:
    // What the data registers show: the counts of one integration, the
    // light behind them, and when it ended.
    struct Reading {
        bool valid = false;  // false: nothing converted yet, the counts read 0
        Light light;
        CountPair counts{0, 0};
        uint64_t at_ns = 0;
    };

    bool powered() const;
    bool adc_running() const;
    bool adc_valid(uint64_t now_ns) const;
    void write_register(uint8_t address, uint8_t value, uint64_t now_ns);
    // The latest integration finished at the settings in force, else the
    // one held from before them.
    Reading current(uint64_t now_ns) const;
    // A setting changes now: what has been converted so far is held, and
    // a new integration starts.
    void restart(uint64_t now_ns);
    void latch(uint64_t now_ns);
    // A read of DATA1LOW under the per-channel latch: channel 1 as it is now.
    void latch_channel_1(uint64_t now_ns);

    LightScenario light_;
    SensorModel model_;
    uint8_t registers_[TSL_REGISTER_COUNT] = {};
    uint8_t pointer_ = 0;
    uint8_t transaction_ = TSL_TRANSACTION_BYTE;
    uint64_t adc_started_ns_ = 0;  // start of the first integration at the settings in force
    bool valid_before_ = false;    // ADC_VALID as it was when the settings last changed
    Reading held_;
    Latched latched_;
    bool stalled_ = false;
    // Integrations completed since power-on, before the settings in force.
    size_t integrations_before_ = 0;
    // For the trace alone, so that a light line can be matched to the
    // line a meter printed from it: reading passes since power-on, that is
    // reads of DATA0LOW, except that the first read after a change of
    // setting is the same pass again (a meter reads once more after it
    // moves the range).
    size_t passes_ = 0;
    bool same_pass_ = false;
};

}  // namespace piemu

#endif
