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
// sensor was set up with; 65535 means a channel is saturated.
uint32_t calculateLux(uint16_t iGain, uint16_t tIntCycles);

#endif
