// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Light sensor: the TSL2581's command bytes, its identification,
// initialisation, reload and threshold sequences, the reading of both ADC
// channels and of its status, and the lux computation.
//
// Every operation that touches the bus says whether all of its transfers
// went through; what it read is handed on only then. The lux computation
// and the range choice are pure functions of the counts they are given.
#ifndef TSL2581_TSL2581_H
#define TSL2581_TSL2581_H

#include <cstdint>

// The sensor's power-on settling time, which Init_TSL2581 waits before it
// configures the sensor (through the pause its caller hands in), and its nominal integration time for 148 cycles
// (its oscillator is within ±15 % of it).
constexpr uint32_t TSL2581_POWER_ON_WAIT_MS = 2000;
constexpr uint32_t TSL2581_NOMINAL_148_CYCLES_US = 400000;

// The raw counts of one read of both channels: channel 0 (visible +
// infrared) and channel 1 (infrared).
struct Channel_Counts {
    uint16_t Channel_0;
    uint16_t Channel_1;
};

bool Read_ID(uint8_t *id);  // the ID register as read, not masked
// Whether an ID's part number (bits 7:4) is a TSL2580's or a TSL2581's:
// another chip at 0x39 (a TSL2561, an APDS-9960) has other registers.
bool Is_TSL258x(uint8_t id);
// The part number alone (bits 7:4, the revision cleared), as the ID line
// shows it; and as a number (8 for a TSL2580, 9 for a TSL2581).
uint8_t ID_Part(uint8_t id);
unsigned ID_Part_Number(uint8_t id);
// The caller's wait of `ms`: the process's pause, which a stop ends early.
using Pause_Ms = void (*)(uint32_t ms);
// Power on, the 2000 ms wait through `pause`, then 148 cycles, interrupt
// control and gain 16x with the ADC stopped, and the ADC started last, so
// that its first integration runs wholly at them; counts of an earlier run
// are never taken for its own (see Adc_Valid). False when a write was
// lost: then the setting in force is not known.
bool Init_TSL2581(Pause_Ms pause);
bool Reload_register(void);
bool SET_Interrupt_Threshold(uint16_t min, uint16_t max);
bool Read_Channel(Channel_Counts *counts);
// The CONTROL register, with its status bits.
bool Read_Control(uint8_t *control);
// Whether CONTROL says that the sensor is powered, converting, and has
// finished an integration since its ADC was last started: only then do the
// data registers hold counts of the setting written before that start.
bool Adc_Valid(uint8_t control);
// Whether CONTROL lacks POWER or ADC_EN: the sensor lost what was written
// to it (after a power cut every register reads 0).
bool Setting_Lost(uint8_t control);
// The two halves of an ADC restart: CONTROL = POWER (ADC off, which clears
// ADC_VALID), then CONTROL = POWER | ADC_EN, which starts a new
// integration at the setting in force.
bool Stop_ADC(void);
bool Start_ADC(void);

// Whole lux, 0 to 65535, from counts read at gain index iGain (0 to 3) and
// tIntCycles integration cycles. 65535 means a channel is full (Is_Full):
// more light than the setting can measure.
uint32_t calculateLux(uint16_t iGain, uint16_t tIntCycles, const Channel_Counts &counts);
// Whether a count is full: 65535. Every range has 74 cycles or more, where
// 65535 comes before any per-cycle limit (900 to 1024 counts a cycle), so
// a count below it is the light. The one definition that both
// calculateLux and Choose_Range use.
bool Is_Full(uint16_t count);

// Automatic range. Ranges are numbered from 0, the most sensitive (gain
// 16x, 148 cycles: what Init_TSL2581 sets), to the least sensitive, which
// reads the most light; an index past the last stands for 0.
uint16_t Range_Gain(uint8_t range);    // its gain index, for calculateLux
uint16_t Range_Cycles(uint8_t range);  // its integration cycles, likewise
// How long one integration at the range lasts, in ms, rounded up, at the
// sensor's nominal oscillator.
uint32_t Range_Integration_Ms(uint8_t range);
// The data sheet's span for the oscillator, a rate within 15 % of nominal
// either way: an integration takes 1 / 1.15 to 1 / 0.85 of its nominal
// time, in per mille.
constexpr uint32_t INTEGRATION_SHORTEST_PERMILLE = 869;
constexpr uint32_t INTEGRATION_LONGEST_PERMILLE = 1177;
// The range for the next reading, from counts read at `range`: the least
// sensitive one when a channel is full, else the most sensitive of the
// ranges before it in which both counts would stay under half full, else
// `range` itself.
uint8_t Choose_Range(uint8_t range, const Channel_Counts &counts);
// Reads TIMING and ANALOG back: *kept is whether they are the range's.
// False when a read failed.
bool Read_Range_Kept(uint8_t range, bool *kept);
// Reads CONTROL, TIMING and ANALOG back: *in_force is whether the sensor
// converts at the range and has finished an integration at it (Adc_Valid).
// False when a read failed.
bool Read_Range_In_Force(uint8_t range, bool *in_force);
// Programs the sensor for the range: ADC off, gain, time, ADC on. Its
// counts are in the data registers once Adc_Valid says so; until then they
// hold the old setting's. False when a write was lost.
bool Set_Range(uint8_t range);

#endif
