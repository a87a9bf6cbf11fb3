// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "tsl2581_device.h"

#include "trace.h"

#include <cmath>
#include <cstddef>

namespace piemu {
namespace {

// TIMING holds 256 minus the integration cycles; 0 is manual integration.
constexpr unsigned TIMING_CYCLES_BASE = 256;
// 148 cycles make the nominal 400 ms.
constexpr uint64_t NOMINAL_CYCLES = 148;
constexpr uint64_t NOMINAL_INTEGRATION_NS = 400000000;
constexpr unsigned BITS_PER_BYTE = 8;
constexpr uint8_t BYTE_MASK = 0xFF;
constexpr uint8_t CONTROL_WRITABLE = TSL_CONTROL_POWER | TSL_CONTROL_ADC_EN;
constexpr uint8_t CONTROL_RUNNING = TSL_CONTROL_POWER | TSL_CONTROL_ADC_EN;

// Gain factors by gain index: 1x, 8x, 16x and 111x, whose channels differ
// (about 107x on channel 0 and 115x on channel 1).
struct GainFactor {
    double ch0;
    double ch1;
};
constexpr GainFactor GAIN_FACTORS[] = {{1, 1}, {8, 8}, {16, 16}, {107, 115}};

unsigned cycles(uint8_t timing) { return timing == 0 ? 0 : TIMING_CYCLES_BASE - timing; }

uint16_t hold(double count, double limit)
{
    const double held = std::fmin(std::fmin(std::round(count), limit), TSL_COUNT_MAX);
    return held <= 0 ? 0 : static_cast<uint16_t>(held);
}

}  // namespace

Tsl2581Device::Tsl2581Device(uint8_t id, const LightScenario &light, const SensorModel &model)
    : light_(light), model_(model)
{
    registers_[TSL_ID] = id;
    if (model_.left_on) {
        // As an earlier run left it: converting, its last integration ended
        // just now, its counts in the data registers. A new integration
        // starts at the emulator's load (time 0).
        registers_[TSL_CONTROL] = CONTROL_RUNNING;
        registers_[TSL_ANALOG] = model_.left_gain;
        registers_[TSL_TIMING] = model_.left_timing;
        held_.valid = true;
        held_.light.raw = true;  // no light of this run behind them
        held_.counts = model_.left_counts;
        valid_before_ = true;
    }
}

void Tsl2581Device::power_cycle()
{
    // Every register back to 0 but the ID, which is the chip's own.
    for (size_t address = 0; address < TSL_REGISTER_COUNT; ++address) {
        if (address != TSL_ID) {
            registers_[address] = 0;
        }
    }
    pointer_ = 0;
    transaction_ = TSL_TRANSACTION_BYTE;
    held_ = Reading{};
    valid_before_ = false;
    integrations_before_ = 0;
    passes_ = 0;
    same_pass_ = false;
}

uint64_t Tsl2581Device::integration_ns(uint8_t timing) const
{
    if (stalled_) {
        return 0;  // as manual integration: none ever ends
    }
    const uint64_t nominal = cycles(timing) * NOMINAL_INTEGRATION_NS / NOMINAL_CYCLES;
    return static_cast<uint64_t>(std::llround(static_cast<double>(nominal) / model_.oscillator));
}

CountPair Tsl2581Device::counts(const Light &light, uint8_t gain_index, uint8_t timing) const
{
    if (light.raw) {
        return {static_cast<uint16_t>(light.ch0), static_cast<uint16_t>(light.ch1)};
    }
    const GainFactor &gain = GAIN_FACTORS[gain_index & TSL_ANALOG_GAIN_MASK];
    const double scale = static_cast<double>(cycles(timing)) / NOMINAL_CYCLES;
    const double limit = static_cast<double>(model_.counts_per_cycle) * cycles(timing);
    return {hold(light.ch0 * gain.ch0 * scale, limit), hold(light.ch1 * gain.ch1 * scale, limit)};
}

bool Tsl2581Device::powered() const { return (registers_[TSL_CONTROL] & TSL_CONTROL_POWER) != 0; }

bool Tsl2581Device::adc_running() const
{
    return (registers_[TSL_CONTROL] & CONTROL_RUNNING) == CONTROL_RUNNING;
}

bool Tsl2581Device::adc_valid(uint64_t now_ns) const
{
    if (!adc_running()) {
        return false;
    }
    const uint64_t period = integration_ns(registers_[TSL_TIMING]);
    return valid_before_ || (period != 0 && now_ns - adc_started_ns_ >= period);
}

Tsl2581Device::Reading Tsl2581Device::current(uint64_t now_ns) const
{
    const uint8_t timing = registers_[TSL_TIMING];
    const uint64_t period = integration_ns(timing);
    const uint64_t finished = period == 0 ? 0 : (now_ns - adc_started_ns_) / period;
    if (!adc_running() || finished == 0) {
        return held_;
    }
    Reading reading;
    reading.valid = true;
    reading.at_ns = adc_started_ns_ + finished * period;
    reading.light = light_.at(reading.at_ns, integrations_before_ + finished - 1);
    reading.counts = counts(reading.light, registers_[TSL_ANALOG] & TSL_ANALOG_GAIN_MASK, timing);
    return reading;
}

void Tsl2581Device::restart(uint64_t now_ns)
{
    if (adc_running()) {
        held_ = current(now_ns);
        const uint64_t period = integration_ns(registers_[TSL_TIMING]);
        integrations_before_ += period == 0 ? 0 : (now_ns - adc_started_ns_) / period;
    }
    valid_before_ = adc_valid(now_ns);
    adc_started_ns_ = now_ns;
}

void Tsl2581Device::write_register(uint8_t address, uint8_t value, uint64_t now_ns)
{
    switch (address) {
    case TSL_CONTROL: {
        const bool was_powered = powered();
        const bool was_running = adc_running();
        if (was_running != ((value & CONTROL_RUNNING) == CONTROL_RUNNING)) {
            restart(now_ns);  // the ADC stops or starts: either way a new integration comes
        }
        registers_[TSL_CONTROL] =
            static_cast<uint8_t>((registers_[TSL_CONTROL] & ~CONTROL_WRITABLE) | (value & CONTROL_WRITABLE));
        if (!adc_running()) {
            // The data registers keep their counts while powered; ADC_VALID
            // waits for an integration after the next start.
            valid_before_ = false;
        }
        if (!powered()) {
            // Powered down: the data registers read 0 again.
            held_ = Reading{};
            for (uint8_t data = TSL_DATA0LOW; data <= TSL_DATA1HIGH; ++data) {
                registers_[data] = 0;
            }
        } else if (!was_powered) {
            integrations_before_ = 0;
            passes_ = 0;
            same_pass_ = false;
        }
        break;
    }
    case TSL_TIMING:
        restart(now_ns);  // a new integration time starts a new integration
        if (value != registers_[TSL_TIMING]) {
            same_pass_ = passes_ > 0;  // the read at the new setting is the same pass again
        }
        registers_[TSL_TIMING] = value;
        break;
    case TSL_ANALOG:
        if (value != registers_[TSL_ANALOG]) {
            restart(now_ns);  // counts of the new gain come from a whole integration at it
            same_pass_ = passes_ > 0;
        }
        registers_[TSL_ANALOG] = value;
        break;
    default:
        // INTERRUPT and the thresholds hold what is written; the ID and the
        // data registers are read-only.
        if (address >= TSL_INTERRUPT && address <= TSL_THHHIGH) {
            registers_[address] = value;
        }
        break;
    }
}

void Tsl2581Device::write(const uint8_t *bytes, size_t count, uint64_t now_ns)
{
    if (count == 0 || (bytes[0] & TSL_CMD) == 0) {
        return;  // not a command byte: the device ignores it
    }
    transaction_ = (bytes[0] >> TSL_TRANSACTION_SHIFT) & TSL_TRANSACTION_MASK;
    if (transaction_ == TSL_TRANSACTION_SPECIAL) {
        if ((bytes[0] & TSL_ADDRESS_MASK) == TSL_SPECIAL_INT_CLEAR) {
            registers_[TSL_CONTROL] &= static_cast<uint8_t>(~TSL_CONTROL_ADC_INTR);
        }
        return;  // a special function takes no data
    }
    pointer_ = bytes[0] & TSL_ADDRESS_MASK;
    for (size_t i = 1; i < count; ++i) {
        write_register(pointer_, bytes[i], now_ns);
        if (transaction_ != TSL_TRANSACTION_BYTE) {
            pointer_ = (pointer_ + 1) & TSL_ADDRESS_MASK;
        }
    }
}

void Tsl2581Device::latch(uint64_t now_ns)
{
    // Reading DATA0LOW latches channel 0 of the latest finished integration
    // (both channels under the pair latch).
    Reading reading = held_;  // ADC off: what it converted before, if anything
    if (adc_running()) {
        const size_t pass = same_pass_ ? passes_ - 1 : passes_;
        reading = current(now_ns);
        if (reading.valid) {
            // The light behind this pass's counts: the scenario's value at
            // the end of the integration they come from, in millilux.
            TraceLine line("light");
            line.dec("pass", pass);
            if (!reading.light.raw) {
                line.dec("mlux", static_cast<uint64_t>(std::llround(reading.light.lux * 1000)));
            }
            line.dec("ch0", reading.counts.ch0)
                .dec("ch1", reading.counts.ch1)
                .millis("at", reading.at_ns)
                .millis("t", now_ns)
                .emit();
        }
        passes_ = pass + 1;
        same_pass_ = false;
    }
    registers_[TSL_DATA0LOW] = static_cast<uint8_t>(reading.counts.ch0 & BYTE_MASK);
    registers_[TSL_DATA0HIGH] = static_cast<uint8_t>(reading.counts.ch0 >> BITS_PER_BYTE);
    latched_.ch0_at_ns = reading.at_ns;
    latched_.ch0_lux = reading.light.lux;
    if (model_.latch == Latch::pair) {
        latched_.ch1_at_ns = reading.at_ns;
        registers_[TSL_DATA1LOW] = static_cast<uint8_t>(reading.counts.ch1 & BYTE_MASK);
        registers_[TSL_DATA1HIGH] = static_cast<uint8_t>(reading.counts.ch1 >> BITS_PER_BYTE);
    }
}

void Tsl2581Device::latch_channel_1(uint64_t now_ns)
{
    Reading reading = held_;
    if (adc_running()) {
        reading = current(now_ns);
    }
    if (reading.valid && reading.at_ns != latched_.ch0_at_ns) {
        // The two channels as read are of two integrations: what a meter
        // must never print.
        TraceLine("mixed").millis("ch0_at", latched_.ch0_at_ns).millis("ch1_at", reading.at_ns).millis("t", now_ns).emit();
    }
    latched_.ch1_at_ns = reading.at_ns;
    registers_[TSL_DATA1LOW] = static_cast<uint8_t>(reading.counts.ch1 & BYTE_MASK);
    registers_[TSL_DATA1HIGH] = static_cast<uint8_t>(reading.counts.ch1 >> BITS_PER_BYTE);
}

uint8_t Tsl2581Device::read(uint64_t now_ns)
{
    if (pointer_ == TSL_DATA0LOW) {
        latch(now_ns);
    } else if (pointer_ == TSL_DATA1LOW && model_.latch == Latch::channel) {
        latch_channel_1(now_ns);
    }
    uint8_t value = registers_[pointer_];
    if (pointer_ == TSL_CONTROL) {
        value = static_cast<uint8_t>((value & ~TSL_CONTROL_ADC_VALID) | (adc_valid(now_ns) ? TSL_CONTROL_ADC_VALID : 0));
    }
    if (transaction_ == TSL_TRANSACTION_BLOCK || transaction_ == TSL_TRANSACTION_WORD) {
        pointer_ = (pointer_ + 1) & TSL_ADDRESS_MASK;
    }
    return value;
}

}  // namespace piemu
