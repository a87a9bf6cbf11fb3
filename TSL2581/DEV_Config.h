// Bus access: set-up and release of the bcm2835 library and of the BSC1 I2C
// master, and the two register transfers through which every sensor access
// goes.
#ifndef TSL2581_DEV_CONFIG_H
#define TSL2581_DEV_CONFIG_H

#include <cstdint>

// 0 once the library is mapped and the I2C master is set up for the sensor,
// 1 when that failed (the failure line has been printed then).
uint8_t DEV_ModuleInit(void);
// Releases the I2C pins, then the library. Sends nothing to the sensor.
void DEV_ModuleExit(void);
// The same release made only of what a signal handler may do (one register
// write and munmap), for a stop that cannot wait for a transfer to end: the
// transfer in progress is abandoned. Only after DEV_ModuleInit returned 0;
// the process must end right after it (_exit), the library being gone.
void DEV_ModuleExitFromSignal(void);

// One write transfer to the sensor: the command byte, then the data byte.
void bcm2835_IIC_Write(uint8_t add_, uint8_t data_);
// A one-byte write transfer of the command byte, then a separate one-byte
// read transfer. Returns the byte read, or add_ itself when none arrived.
uint8_t bcm2835_IIC_Read(uint8_t add_);

#endif
