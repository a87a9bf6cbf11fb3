// Bus access: set-up and release of the header's I2C bus, and the two
// register transfers through which every sensor access goes. The bus is
// BSC1 through the bcm2835 library, or the kernel's I2C driver where the
// kernel holds the header's controller (see DEV_KernelI2C.h).
#ifndef TSL2581_DEV_CONFIG_H
#define TSL2581_DEV_CONFIG_H

#include <cstdint>

// 0 once the bus is set up for the sensor, 1 when that failed (the failure
// line has been printed then, and one line on standard error says why).
uint8_t DEV_ModuleInit(void);
// Releases the bus: on the library's path the I2C pins, then the library;
// on the kernel's, its device. Sends nothing to the sensor.
void DEV_ModuleExit(void);
// The same release made only of what a signal handler may do (one register
// write and munmap, or close), for a stop that cannot wait for a transfer
// to end: the transfer in progress is abandoned. Only after DEV_ModuleInit
// returned 0; the process must end right after it (_exit), the bus being
// gone.
void DEV_ModuleExitFromSignal(void);

// One write transfer to the sensor: the command byte, then the data byte.
void bcm2835_IIC_Write(uint8_t add_, uint8_t data_);
// A one-byte write transfer of the command byte, then a separate one-byte
// read transfer. Returns the byte read, or add_ itself when none arrived.
uint8_t bcm2835_IIC_Read(uint8_t add_);

#endif
