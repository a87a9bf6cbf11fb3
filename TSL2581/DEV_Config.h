// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Bus access: set-up and release of the header's I2C bus, and the two
// register transfers through which every sensor access goes. The bus is
// BSC1 through the bcm2835 library, or the kernel's I2C driver where the
// kernel holds the header's controller (see DEV_KernelI2C.h).
#ifndef TSL2581_DEV_CONFIG_H
#define TSL2581_DEV_CONFIG_H

#include <cstdint>

// The sensor's 7-bit address, its ADDR SEL pin floating: the one address
// both bus paths talk to.
constexpr uint8_t TSL2581_I2C_ADDRESS = 0x39;

// DEV_ModuleInit's results: the bus set up for the sensor, or not (the
// failure line has been printed then, and one line on standard error says
// why).
constexpr uint8_t DEV_INIT_OK = 0;
constexpr uint8_t DEV_INIT_FAILED = 1;
uint8_t DEV_ModuleInit(void);
// Releases the bus: on the library's path the I2C pins, then the library;
// on the kernel's, its device. Sends nothing to the sensor.
void DEV_ModuleExit(void);
// The same release made only of what a signal handler may do (one register
// write and munmap, or close), for a stop that cannot wait for a transfer
// to end: the transfer in progress is abandoned. Only while DEV_Bus_Open
// says so (DEV_ModuleInit may not have returned yet); the process must end
// right after it (_exit), the bus being gone.
void DEV_ModuleExitFromSignal(void);

// One write transfer to the sensor: the command byte, then the data byte.
// A transfer that fails is sent once more at once. True when it went
// through: the library's reason code BCM2835_I2C_REASON_OK, or the
// kernel's write() of both bytes.
bool bcm2835_IIC_Write(uint8_t add_, uint8_t data_);
// The command byte written, then one byte read into *data_: on the kernel's
// path one transaction (a repeated start between the two messages), on the
// library's a one-byte write transfer and a separate one-byte read
// transfer. When either fails, the two are made once more at once. True
// when both went through; false leaves *data_ as it was: a byte from a
// failed read is never handed on.
bool bcm2835_IIC_Read(uint8_t add_, uint8_t *data_);

// How many transfers have failed since the start, those made again
// included: a caller that sees it grow across a step knows that a transfer
// had to be repeated there.
uint32_t DEV_Transfer_Failures(void);

// From this call on (to the next DEV_ModuleInit), no new transfer starts
// on the kernel's path: the transfer functions fail at once. There a
// transfer cannot be abandoned, and each one that starts on a bus that
// does not answer holds the stop for the driver's timeout.
// Async-signal-safe: for the SIGINT handler.
void DEV_Stop_Transfers(void);

// Whether the library reported a transfer that never ended (its timeout,
// from version 1.73 on): the I2C master is stuck, and from then on no
// transfer starts. The caller stops the program as when its own watchdog
// finds a transfer that never ends.
bool DEV_Bus_Stood_Still(void);

// Whether the bus is set up, from the moment its pins or its device are
// the program's (before the set-up line is printed) to its release:
// whether a stop must release it. Async-signal-safe.
bool DEV_Bus_Open(void);

#endif
