// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Bus access for the TSL2581 on the Raspberry Pi header's I2C bus (GPIO 2 =
// SDA, GPIO 3 = SCL, header pins 3 and 5), slave address 0x39: through the
// bcm2835 library and the SoC's BSC1 I2C master, or, where the kernel's own
// I2C driver holds the header's controller, through that driver.
#include "DEV_Config.h"
#include "Say.h"
#include "DEV_Board.h"
#include "DEV_KernelI2C.h"
#include "DEV_LibraryI2C.h"
#include "DEV_Lock.h"

#include <csignal>
#include <cstdio>

namespace {

// What a bus path does, the same operations on both: each path fills one,
// chosen once at set-up (DEV_ModuleInit); the transfers' checks below call
// it and never ask which path they are on.
struct Bus {
    // A transfer: true when it went through; *stuck where the bus can
    // take no more (the library gave up on a transfer that never ended).
    bool (*write)(const uint8_t *bytes, uint32_t length, bool *stuck);
    bool (*read_register)(uint8_t command, uint8_t *value, bool *stuck);
    void (*close)(void);
    void (*close_from_signal)(void);  // async-signal-safe
    // Whether no transfer may start once the stop is asked for: on the
    // kernel's path one could hold the stop for a driver timeout.
    bool ends_at_stop;
};

bool library_result(Library_Transfer transfer, bool *stuck)
{
    *stuck = transfer == Library_Transfer::stuck;
    return transfer == Library_Transfer::done;
}

constexpr Bus LIBRARY_BUS = {
    [](const uint8_t *bytes, uint32_t length, bool *stuck) {
        return library_result(LibraryI2C_Write(bytes, length), stuck);
    },
    [](uint8_t command, uint8_t *value, bool *stuck) {
        return library_result(LibraryI2C_ReadRegister(command, value), stuck);
    },
    LibraryI2C_Close,
    LibraryI2C_CloseFromSignal,
    false,
};

constexpr Bus KERNEL_BUS = {
    [](const uint8_t *bytes, uint32_t length, bool * /*stuck*/) { return KernelI2C_Write(bytes, length); },
    [](uint8_t command, uint8_t *value, bool * /*stuck*/) { return KernelI2C_ReadRegister(command, value); },
    KernelI2C_Close,
    KernelI2C_Close,
    true,
};

// The path every transfer takes, chosen once at set-up; none before it and
// after the release.
const Bus *bus = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// Set by DEV_Stop_Transfers, from the SIGINT handler, until the next set-up.
volatile sig_atomic_t transfers_stopped = 0;
// Set when the library gave up on a transfer that never ended, until the
// next set-up.
bool bus_stood_still = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

uint8_t init_failed()
{
    puts("bcm2835 init failed  !!! \r");
    return DEV_INIT_FAILED;
}

uint8_t init_succeeded(const Bus &chosen)
{
    bus = &chosen;
    transfers_stopped = 0;
    bus_stood_still = false;
    puts("bcm2835 init success !!! \r");
    return DEV_INIT_OK;
}

// The pins are the bus's from here: a stop from now on releases them.
void library_pins_taken() { bus = &LIBRARY_BUS; }

}  // namespace

uint8_t DEV_ModuleInit(void)
{
    const Board *board = Board_Find();
    if (board == nullptr) {
        // Nothing is mapped: the library is never asked to look.
        return init_failed();
    }
    // Where the kernel's driver holds the header's controller, its registers
    // and pins are the driver's: the library would change them under it
    // (and on a Pi 5 cannot reach them at all). So the kernel's adapter is
    // looked for first, and once it is found the library is never tried,
    // not even when the adapter cannot be used.
    int32_t adapter = KERNEL_I2C_NO_ADAPTER;
    if (!KernelI2C_FindAdapter(board->controller, &adapter)) {
        return init_failed();
    }
    const bool kernel = adapter != KERNEL_I2C_NO_ADAPTER;
    if (!kernel && !board->library_reaches) {
        Say_Line(Message::PI5_WITHOUT_KERNEL_I2C, board->compatible);
        return init_failed();
    }
    // One meter per sensor: the path is chosen, and nothing of the bus is
    // opened yet.
    if (!DEV_Lock_Take()) {
        return init_failed();
    }
    if (kernel) {
        return KernelI2C_Open(adapter) ? init_succeeded(KERNEL_BUS) : init_failed();
    }
    return LibraryI2C_Open(board->default_core_hz, library_pins_taken) ? init_succeeded(LIBRARY_BUS) : init_failed();
}

void DEV_ModuleExit(void)
{
    if (bus != nullptr) {
        bus->close();
    }
    bus = nullptr;
    bus_stood_still = false;
}

void DEV_ModuleExitFromSignal(void)
{
    if (bus != nullptr) {
        bus->close_from_signal();
    }
}

// A register read is one transaction on the kernel's path and two transfers
// on the library's (why: docs/program.md, "The bus path"). A failed access
// is made once more at once: a lost transfer on a noisy bus costs one more,
// and a sensor that is gone costs two.

namespace {

constexpr unsigned ACCESS_TRIES = 2;
constexpr uint32_t WRITE_LENGTH = 2;  // command byte + data byte

uint32_t transfer_failures = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Whether a transfer may start: not on a bus that stood still, and, where
// the path says so, not after the stop was asked for.
bool may_start() { return bus != nullptr && !bus_stood_still && !(bus->ends_at_stop && transfers_stopped != 0); }

bool counted(bool went_through, bool stuck)
{
    if (stuck) {
        bus_stood_still = true;
    }
    if (!went_through) {
        ++transfer_failures;
    }
    return went_through;
}

bool write_access(const uint8_t *bytes, uint32_t length)
{
    if (!may_start()) {
        return false;
    }
    bool stuck = false;
    const bool went_through = bus->write(bytes, length, &stuck);
    return counted(went_through, stuck);
}

// One register read, counted as one failure when its command or its read
// fails (the read follows only a command that went through).
bool read_access(uint8_t command, uint8_t *byte)
{
    if (!may_start()) {
        return false;
    }
    bool stuck = false;
    const bool went_through = bus->read_register(command, byte, &stuck);
    return counted(went_through, stuck);
}

}  // namespace

bool bcm2835_IIC_Write(uint8_t add_, uint8_t data_)
{
    const uint8_t Buf[WRITE_LENGTH] = {add_, data_};
    for (unsigned attempt = 0; attempt < ACCESS_TRIES; ++attempt) {
        if (write_access(Buf, WRITE_LENGTH)) {
            return true;
        }
    }
    return false;
}

bool bcm2835_IIC_Read(uint8_t add_, uint8_t *data_)
{
    // Without its command byte the read would fetch whatever register the
    // sensor points at, so a read follows only a command that went through,
    // and a read that failed is made again with its command.
    for (unsigned attempt = 0; attempt < ACCESS_TRIES; ++attempt) {
        uint8_t byte = 0;
        if (read_access(add_, &byte)) {
            *data_ = byte;
            return true;
        }
    }
    return false;
}

uint32_t DEV_Transfer_Failures(void) { return transfer_failures; }

void DEV_Stop_Transfers(void) { transfers_stopped = 1; }

bool DEV_Bus_Stood_Still(void) { return bus_stood_still; }

bool DEV_Bus_Open(void) { return bus != nullptr; }
