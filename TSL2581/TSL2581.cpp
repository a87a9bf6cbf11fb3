// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// TSL2581 ambient light sensor at I2C address 0x39.
//
// Every access starts with a command byte; register writes carry one data
// byte in the same transfer, register reads fetch one byte in a second one
// (see DEV_Config).
#include "TSL2581.h"

#include "DEV_Config.h"

#include <cstdint>
#include <limits>

namespace {

// Command (every transfer): CMD:7 | TRANSACTION:6-5 | ADDRESS or SPECIAL:4-0
constexpr uint8_t COMMAND_CMD = 0x80;
constexpr uint8_t TRANSACTION_BYTE = 0x00;     // register writes
constexpr uint8_t TRANSACTION_BLOCK = 0x40;    // register reads
constexpr uint8_t TRANSACTION_SPECIAL = 0x60;  // special function in bits 4-0
constexpr uint8_t SPECIAL_FUN_INTCLEAR = 0x01;

// Register addresses
constexpr uint8_t CONTROL = 0x00;
constexpr uint8_t TIMING = 0x01;
constexpr uint8_t INTERRUPT = 0x02;
constexpr uint8_t THLLOW = 0x03;
constexpr uint8_t THLHIGH = 0x04;
constexpr uint8_t THHLOW = 0x05;
constexpr uint8_t THHHIGH = 0x06;
constexpr uint8_t ANALOG = 0x07;
constexpr uint8_t ID = 0x12;
constexpr uint8_t DATA0LOW = 0x14;
constexpr uint8_t DATA0HIGH = 0x15;
constexpr uint8_t DATA1LOW = 0x16;
constexpr uint8_t DATA1HIGH = 0x17;

// Control (0x00): ADC_INTR:5 | ADC_VALID:4 | ADC_EN:1 | POWER:0
constexpr uint8_t CONTROL_POWERON = 0x01;
constexpr uint8_t CONTROL_ADC_EN = 0x02;
constexpr uint8_t CONTROL_ADC_VALID = 0x10;
constexpr uint8_t CONTROL_CONVERTING = CONTROL_POWERON | CONTROL_ADC_EN;

// Timing (0x01): integration cycles = 256 - value; one cycle is about 2.7 ms
constexpr uint16_t TIMING_CYCLES_BASE = 256;
constexpr uint16_t INTEGRATION_CYCLES = 148;  // about 400 ms
constexpr uint32_t US_PER_MS = 1000;
constexpr uint32_t INTEGRATION_148_MS = TSL2581_NOMINAL_148_CYCLES_US / US_PER_MS;
constexpr uint8_t timing_for(uint16_t cycles) { return static_cast<uint8_t>(TIMING_CYCLES_BASE - cycles); }
constexpr uint8_t TIMING_148_CYCLES = timing_for(INTEGRATION_CYCLES);  // 0x6C

// Interrupt (0x02): STOP:6 | MODE:5-4 | PERSIST:3-0
constexpr uint8_t INTR_MODE_LEVEL = 0x10;
constexpr uint8_t INTR_PERSIST_8 = 0x08;
constexpr uint8_t INTERRUPT_SETTING = INTR_MODE_LEVEL | INTR_PERSIST_8;  // 0x18

// Analog (0x07): GAIN:1-0, index 0..3 = 1x, 8x, 16x, 111x
constexpr uint8_t GAIN_1X = 0x00;
constexpr uint8_t GAIN_16X = 0x02;
constexpr uint8_t ANALOG_GAIN_MASK = 0x03;

// ID (0x12): PARTNO:7-4 | REVNO:3-0
constexpr uint8_t ID_PARTNO_MASK = 0xF0;
constexpr unsigned ID_PARTNO_SHIFT = 4;
constexpr uint8_t PARTNO_TSL2580 = 0x80;
constexpr uint8_t PARTNO_TSL2581 = 0x90;

// Data (0x14-0x17): each channel counts at most about 1024 per integration
// cycle and holds at 65535, whichever comes first. "About": a part may stop
// a little earlier; 900 a cycle is the least the meter allows for.
constexpr uint32_t COUNTS_PER_CYCLE_LEAST = 900;
constexpr uint16_t COUNT_SATURATED = std::numeric_limits<uint16_t>::max();

// The sensor settles after power-on before it is configured.
constexpr uint32_t POWER_ON_WAIT_MS = TSL2581_POWER_ON_WAIT_MS;

constexpr uint8_t BYTE_MASK = 0xFF;
constexpr unsigned BITS_PER_BYTE = 8;

// TRANSACTION_BYTE is 0; it stays in the expression to name the transaction.
// cppcheck-suppress badBitmaskCheck
constexpr uint8_t write_command(uint8_t reg) { return COMMAND_CMD | TRANSACTION_BYTE | reg; }
constexpr uint8_t read_command(uint8_t reg) { return COMMAND_CMD | TRANSACTION_BLOCK | reg; }
constexpr uint8_t SPECIAL_INTCLEAR = COMMAND_CMD | TRANSACTION_SPECIAL | SPECIAL_FUN_INTCLEAR;  // 0xE1

bool write_register(uint8_t reg, uint8_t value) { return bcm2835_IIC_Write(write_command(reg), value); }
bool read_register(uint8_t reg, uint8_t *value) { return bcm2835_IIC_Read(read_command(reg), value); }

bool read_channel(uint8_t low_reg, uint8_t high_reg, uint16_t *count)
{
    // Low byte first; the two bytes are separate transfers.
    uint8_t DataLow = 0;
    uint8_t DataHigh = 0;
    if (!read_register(low_reg, &DataLow) || !read_register(high_reg, &DataHigh)) {
        return false;
    }
    *count = static_cast<uint16_t>((DataHigh << BITS_PER_BYTE) | DataLow);
    return true;
}

bool write_threshold(uint8_t low_reg, uint8_t high_reg, uint16_t value)
{
    return write_register(low_reg, static_cast<uint8_t>(value & BYTE_MASK)) &&
           write_register(high_reg, static_cast<uint8_t>(value >> BITS_PER_BYTE));
}

// ---- Lux computation ----------------------------------------------------
//
// Both counts are scaled to 148 integration cycles and gain 1x, with 16
// fractional bits in the scales: S = 148 / tIntCycles = 0x940000 / tIntCycles.
// The ratio channel1 / channel0 (9 fractional bits) picks a pair (b, m) of
// coefficients (16 fractional bits) and lux = b * channel0 - m * channel1.
// All intermediates are 64-bit so that nothing wraps; a negative difference
// gives 0 and the result is capped at 65535.

constexpr unsigned LUX_SCALE = 16;   // fractional bits of the scales, b and m
constexpr unsigned RATIO_SCALE = 9;  // fractional bits of the ratio
constexpr uint64_t CH_SCALE_148 = uint64_t{1} << LUX_SCALE;          // 1.0
constexpr uint64_t CH_SCALE_NUMERATOR = INTEGRATION_CYCLES * CH_SCALE_148;  // 0x940000
constexpr uint64_t LUX_HALF = uint64_t{1} << (LUX_SCALE - 1);
constexpr uint32_t LUX_MAX = std::numeric_limits<uint16_t>::max();

// Gain index -> divisors that bring both channels to gain 1x: the gain
// factors of the two channels.
struct GainScale {
    uint32_t channel0_divisor;
    uint32_t channel1_divisor;
};
constexpr GainScale GAIN_SCALES[] = {
    {1, 1},      // 1x
    {8, 8},      // 8x
    {16, 16},    // 16x
    {107, 115},  // 111x nominal: about 107x on channel 0, 115x on channel 1
};
constexpr uint16_t GAIN_INDEX_COUNT = sizeof GAIN_SCALES / sizeof GAIN_SCALES[0];

// Ratio bands: the first row whose limit the ratio does not exceed applies.
struct LuxBand {
    uint64_t ratio_limit;  // 9 fractional bits
    uint64_t b;            // channel-0 coefficient, 16 fractional bits
    uint64_t m;            // channel-1 coefficient, 16 fractional bits
};
constexpr LuxBand LUX_BANDS[] = {
    {0x009A, 0x2148, 0x3D71},  // ratio <= 0.30: 0.1300, 0.2400
    {0x00C3, 0x2A37, 0x5B30},  // ratio <= 0.38: 0.1649, 0.3562
    {0x00E6, 0x18EF, 0x2DB9},  // ratio <= 0.45: 0.0974, 0.1786
    {0x0114, 0x0FDF, 0x199A},  // ratio <= 0.54: 0.0620, 0.1000
    {std::numeric_limits<uint64_t>::max(), 0, 0},  // mostly infrared: 0 lux
};

const LuxBand &band_for(uint64_t ratio)
{
    const LuxBand *band = LUX_BANDS;
    while (ratio > band->ratio_limit) {
        ++band;
    }
    return *band;
}

// ---- Automatic range ------------------------------------------------------
//
// The settings the meter reads with, most sensitive first; the first is
// what Init_TSL2581 sets. The top of each, channel 0 full without
// infrared, is 0.130 lux a count once scaled to 1x and 148 cycles.

// 74 cycles (about 200 ms, a scale of exactly 2) are the fewest the meter
// reads with: at 74 or more, even a part that stops at 900 counts a cycle
// reaches 65535 first, so that 65535 is the one ceiling in every range and
// a count below it is never clipped. Fewer cycles would let the per-cycle
// limit, which is known only roughly, clip a channel below 65535.
constexpr uint16_t SHORTEST_CYCLES = 74;
static_assert(COUNTS_PER_CYCLE_LEAST * SHORTEST_CYCLES > COUNT_SATURATED,
              "65535 fills a channel before any per-cycle limit");
static_assert(INTEGRATION_CYCLES == 2 * SHORTEST_CYCLES, "the least sensitive range scales by exactly 2");

struct SensorRange {
    uint8_t gain;     // ANALOG value, the gain index
    uint16_t cycles;  // integration cycles
};
constexpr SensorRange RANGES[] = {
    {GAIN_16X, INTEGRATION_CYCLES},  // to about 532 lux
    {GAIN_1X, INTEGRATION_CYCLES},   // to about 8,519 lux
    {GAIN_1X, SHORTEST_CYCLES},      // to about 17,039 lux
};
constexpr uint8_t RANGE_COUNT = sizeof RANGES / sizeof RANGES[0];
constexpr uint8_t LEAST_SENSITIVE = RANGE_COUNT - 1;
static_assert(RANGES[0].gain == GAIN_16X && RANGES[0].cycles == INTEGRATION_CYCLES,
              "the meter starts with the setting of Init_TSL2581");
static_assert(RANGES[LEAST_SENSITIVE].cycles >= SHORTEST_CYCLES && RANGES[1].cycles >= SHORTEST_CYCLES,
              "no range clips below 65535");

// A more sensitive range is taken only where its counts would stay under
// half its ceiling: the light must fall to about half of where it left
// that range before the meter goes back, so it never flips at a boundary.
constexpr unsigned UP_MARGIN_SHIFT = 1;

// Whether counts read at `from` would stay under half the ceiling at `to`.
// A count grows with the gain and the cycles: at `to` it
// is count * gain(to) * cycles(to) / (gain(from) * cycles(from)), compared
// here without dividing.
bool counts_fit(const Channel_Counts &counts, const SensorRange &from, const SensorRange &to)
{
    const GainScale &gain_from = GAIN_SCALES[from.gain];
    const GainScale &gain_to = GAIN_SCALES[to.gain];
    const uint64_t limit = uint64_t{COUNT_SATURATED >> UP_MARGIN_SHIFT} * from.cycles;
    return uint64_t{counts.Channel_0} * gain_to.channel0_divisor * to.cycles < limit * gain_from.channel0_divisor &&
           uint64_t{counts.Channel_1} * gain_to.channel1_divisor * to.cycles < limit * gain_from.channel1_divisor;
}

// An index past the table stands for the first range.
const SensorRange &range_at(uint8_t range) { return RANGES[range < RANGE_COUNT ? range : 0]; }

}  // namespace

bool Read_ID(uint8_t *id) { return read_register(ID, id); }

bool Is_TSL258x(uint8_t id)
{
    const uint8_t part = ID_Part(id);
    return part == PARTNO_TSL2580 || part == PARTNO_TSL2581;
}

uint8_t ID_Part(uint8_t id) { return id & ID_PARTNO_MASK; }

unsigned ID_Part_Number(uint8_t id) { return static_cast<unsigned>(id >> ID_PARTNO_SHIFT); }

bool Init_TSL2581(Pause_Ms pause)
{
    // Powered on with the ADC off: a sensor that an earlier run left
    // converting stops here, so that what its data registers hold is never
    // taken for this run's counts (its ADC_VALID clears with ADC_EN).
    if (!write_register(CONTROL, CONTROL_POWERON)) {
        return false;
    }
    pause(POWER_ON_WAIT_MS);
    // Every setting before the ADC starts, so that its first integration
    // runs wholly at them.
    return write_register(TIMING, TIMING_148_CYCLES) && write_register(INTERRUPT, INTERRUPT_SETTING) &&
           write_register(ANALOG, GAIN_16X) && write_register(CONTROL, CONTROL_CONVERTING);
}

bool Reload_register(void)
{
    return bcm2835_IIC_Write(SPECIAL_INTCLEAR, INTERRUPT_SETTING) && write_register(CONTROL, CONTROL_CONVERTING);
}

bool SET_Interrupt_Threshold(uint16_t min, uint16_t max)
{
    // Sent as given: no range check and no swap when min exceeds max.
    return write_threshold(THLLOW, THLHIGH, min) && write_threshold(THHLOW, THHHIGH, max);
}

bool Read_Channel(Channel_Counts *counts)
{
    // Handed on only when all four reads went through.
    Channel_Counts read = {0, 0};
    if (!read_channel(DATA0LOW, DATA0HIGH, &read.Channel_0) || !read_channel(DATA1LOW, DATA1HIGH, &read.Channel_1)) {
        return false;
    }
    *counts = read;
    return true;
}

bool Read_Control(uint8_t *control) { return read_register(CONTROL, control); }

bool Stop_ADC(void) { return write_register(CONTROL, CONTROL_POWERON); }

bool Start_ADC(void) { return write_register(CONTROL, CONTROL_CONVERTING); }

bool Setting_Lost(uint8_t control) { return (control & CONTROL_CONVERTING) != CONTROL_CONVERTING; }

bool Adc_Valid(uint8_t control)
{
    constexpr uint8_t READY = CONTROL_CONVERTING | CONTROL_ADC_VALID;
    return (control & READY) == READY;
}

// Below SHORTEST_CYCLES a per-cycle limit may hold a channel lower; the
// meter never reads there.
bool Is_Full(uint16_t count) { return count >= COUNT_SATURATED; }

uint32_t calculateLux(uint16_t iGain, uint16_t tIntCycles, const Channel_Counts &counts)
{
    uint64_t chScale0 = CH_SCALE_148;  // 148 cycles needs no division
    if (tIntCycles != INTEGRATION_CYCLES && tIntCycles != 0) {
        chScale0 = CH_SCALE_NUMERATOR / tIntCycles;
    }
    // An index above 3 is treated as 1x.
    const GainScale &gain = GAIN_SCALES[iGain < GAIN_INDEX_COUNT ? iGain : 0];
    const uint64_t chScale1 = chScale0 / gain.channel1_divisor;
    chScale0 /= gain.channel0_divisor;

    if (tIntCycles == 0) {
        return 0;  // no integration, no light measured
    }
    // A full channel means more light than the range can show, whichever
    // number its clipped counts would make (a clipped channel 1 can even
    // look like infrared only, 0 lux).
    if (Is_Full(counts.Channel_0) || Is_Full(counts.Channel_1)) {
        return LUX_MAX;
    }

    const uint64_t channel0 = (counts.Channel_0 * chScale0) >> LUX_SCALE;
    const uint64_t channel1 = (counts.Channel_1 * chScale1) >> LUX_SCALE;

    // ratio1 has RATIO_SCALE + 1 fractional bits; rounding halves it.
    uint64_t ratio1 = 0;
    if (channel0 != 0) {  // avoid a division by zero; band 1 applies then
        ratio1 = (channel1 << (RATIO_SCALE + 1)) / channel0;
    }
    const uint64_t ratio = (ratio1 + 1) >> 1;

    const LuxBand &band = band_for(ratio);
    const uint64_t visible = channel0 * band.b;
    const uint64_t infrared = channel1 * band.m;
    if (infrared >= visible) {
        return 0;
    }
    const uint64_t lux = (visible - infrared + LUX_HALF) >> LUX_SCALE;
    return lux < LUX_MAX ? static_cast<uint32_t>(lux) : LUX_MAX;
}

uint16_t Range_Gain(uint8_t range) { return range_at(range).gain; }

uint16_t Range_Cycles(uint8_t range) { return range_at(range).cycles; }

uint32_t Range_Integration_Ms(uint8_t range)
{
    // Rounded up, so that waiting this long covers one whole integration of
    // the nominal 400 ms per 148 cycles.
    const uint32_t cycles = range_at(range).cycles;
    return (cycles * INTEGRATION_148_MS + INTEGRATION_CYCLES - 1) / INTEGRATION_CYCLES;
}

uint8_t Choose_Range(uint8_t range, const Channel_Counts &counts)
{
    if (range >= RANGE_COUNT) {
        return 0;  // not a range: back to the one Init_TSL2581 sets
    }
    const SensorRange &now = RANGES[range];
    if (Is_Full(counts.Channel_0) || Is_Full(counts.Channel_1)) {
        // A full channel tells only that the light is brighter than this
        // range: the least sensitive one reads it after one integration,
        // if the sensor can read it at all, where a step at a time could
        // take two. From there the meter climbs back as far as it fits.
        return LEAST_SENSITIVE;
    }
    for (uint8_t up = 0; up < range; ++up) {
        if (counts_fit(counts, now, RANGES[up])) {
            return up;
        }
    }
    return range;
}

bool Set_Range(uint8_t range)
{
    const SensorRange &to = range_at(range);
    // The ADC stops first and starts again last: the integration it then
    // starts runs wholly at the new gain and time, and ADC_VALID, cleared
    // with ADC_EN, says when it has ended. TIMING comes before ANALOG: a
    // power cut after the TIMING write leaves TIMING 0, whose integration
    // never ends, so no partial setting ever gives counts (docs/program.md).
    return write_register(CONTROL, CONTROL_POWERON) && write_register(TIMING, timing_for(to.cycles)) &&
           write_register(ANALOG, to.gain) && write_register(CONTROL, CONTROL_CONVERTING);
}

bool Read_Range_Kept(uint8_t range, bool *kept)
{
    const SensorRange &want = range_at(range);
    uint8_t timing = 0;
    uint8_t analog = 0;
    if (!read_register(TIMING, &timing) || !read_register(ANALOG, &analog)) {
        return false;
    }
    *kept = timing == timing_for(want.cycles) && (analog & ANALOG_GAIN_MASK) == want.gain;
    return true;
}

bool Read_Range_In_Force(uint8_t range, bool *in_force)
{
    uint8_t control = 0;
    bool kept = false;
    if (!Read_Control(&control) || !Read_Range_Kept(range, &kept)) {
        return false;
    }
    *in_force = Adc_Valid(control) && kept;
    return true;
}
