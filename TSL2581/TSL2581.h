// Light sensor: the TSL2581's command bytes, its identification,
// initialisation, reload and threshold sequences, the reading of both ADC
// channels, and the lux computation.
#ifndef TSL2581_TSL2581_H
#define TSL2581_TSL2581_H

#include <cstdint>

// Raw counts of the latest Read_Channel: channel 0 (visible + infrared) and
// channel 1 (infrared). 0 until the first read.
extern uint16_t Channel_0;
extern uint16_t Channel_1;

uint8_t Read_ID(void);  // the ID register as read, not masked
void Init_TSL2581(void);  // power on, 2000 ms wait, 148 cycles, ADC on, gain 16x
void Reload_register(void);
void SET_Interrupt_Threshold(uint16_t min, uint16_t max);
void Read_Channel(void);

// One measurement: reads both channels and returns whole lux, 0 to 65535.
// iGain is the gain index (0 to 3) and tIntCycles the integration cycles the
// sensor was set up with; 65535 means a channel is saturated (held at 1024
// counts a cycle or at 65535, whichever is lower).
uint32_t calculateLux(uint16_t iGain, uint16_t tIntCycles);

// Automatic range. Ranges are numbered from 0, the most sensitive (gain
// 16x, 148 cycles: what Init_TSL2581 sets), to the least sensitive, which
// reads the most light; an index past the last stands for 0.
uint16_t Range_Gain(uint8_t range);    // its gain index, for calculateLux
uint16_t Range_Cycles(uint8_t range);  // its integration cycles, likewise
// How long one integration at the range lasts, in ms, rounded up.
uint32_t Range_Integration_Ms(uint8_t range);
// The range for the next reading, from the counts of the latest
// Read_Channel, made at `range`: the least sensitive one when a channel is
// full, else the most sensitive of the ranges before it in which both
// counts would stay under half the ceiling, else `range` itself. Touches
// no register.
uint8_t Choose_Range(uint8_t range);
// Programs the sensor for the range. Its counts are in the data registers
// once one integration at it has passed; until then they hold the old
// setting's.
void Set_Range(uint8_t range);

#endif
