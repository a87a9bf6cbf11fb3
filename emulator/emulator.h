// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The emulated Pi inside libpiemu.so: its state, built once at load, and
// what the stand-ins for the platform share: emulated time, the refusal,
// files served from memory, and the C library's own functions below the
// interposers (shim.cpp).
//
// The stand-ins, one file each: the device tree (devicetree.cpp), /dev/mem
// and /dev/gpiomem with the trapped I2C master (devmem.cpp), the kernel's
// sysfs (sysfs.cpp) and i2c-dev (i2c_dev.cpp).
#ifndef EMULATOR_EMULATOR_H
#define EMULATOR_EMULATOR_H

#include "arch.h"
#include "bsc.h"
#include "bus.h"
#include "other_chip.h"
#include "kernel_i2c.h"
#include "settings.h"
#include "sysfs_tree.h"
#include "tsl2581_device.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace piemu {

constexpr int REFUSED_STATUS = 125;
constexpr uint64_t NS_PER_S = 1000000000;
constexpr size_t MAX_REGIONS = 4;
constexpr uid_t EMULATED_USER = 1000;

// A mapping of /dev/mem or /dev/gpiomem.
struct Region {
    bool used = false;
    bool gpiomem = false;
    unsigned char *base = nullptr;
    size_t size = 0;
};

// Everything the emulator holds, built once at load and never destroyed:
// the program may still touch the peripherals from its exit handlers.
struct Emulator {
    Settings settings;
    // At 0x39: the sensor, or another chip (PIEMU_SENSOR_ID), and the one
    // that replaces it later (PIEMU_SENSOR_ID_LATER).
    Tsl2581Device sensor;
    OtherChip other_chip;
    Tsl2581Device later_sensor;
    OtherChip later_chip;
    I2cTraffic traffic;
    // The header's bus, behind BSC1 and behind the kernel's adapter for it.
    EmulatedBus bus;
    Bsc bsc;
    KernelI2c kernel;
    SysfsTree sysfs;
    uint64_t start_ns;
    int mem_fd = -1;
    int gpiomem_fd = -1;
    Region regions[MAX_REGIONS];
    arch::TrappedPage page{nullptr, 0};
    unsigned char *bsc_base = nullptr;
    volatile uint32_t *gpfsel0 = nullptr;
    uint32_t reported_functions = ~0U;
    uint64_t accesses = 0;  // trapped register accesses since the last pause
    // The own clock's time (PIEMU_CLOCK=own), from the load; and whether
    // PIEMU_SIGINT_AT's signal was raised.
    std::atomic<uint64_t> own_ns{0};
    bool sigint_raised = false;
    unsigned char ranges[sizeof(BoardLayout::ranges_cells)] = {};

    Emulator(const Settings &s, uint64_t now);
};

// nullptr until the emulator is loaded: the stand-ins then pass every
// call on, and refuse those that would reach the real platform.
extern Emulator *emu;

uint64_t monotonic_ns();
// Emulated time: real time since load, divided by the time scale, so that
// pauses, integrations and bus time shrink together.
uint64_t emulated_ns();
// On the own clock, time moves on to `ns` (never back), and SIGINT is
// raised where PIEMU_SIGINT_AT falls on the way; on the scaled clock,
// nothing happens (real time moves it).
void advance_to(uint64_t ns);
// When PIEMU_SIGINT_AT's signal is still to come, its time; else 0.
uint64_t sigint_due_ns();

[[noreturn]] void refuse(const char *what, const char *detail);

// The C library's functions below the stand-ins. Looked up at load, not at
// the call: some run in signal handlers (close, write, munmap), where
// dlsym may not.
struct RealCalls {
    int (*open)(const char *, int, ...);
    int (*openat)(int, const char *, int, ...);
    int (*close)(int);
    ssize_t (*read)(int, void *, size_t);
    ssize_t (*read_chk)(int, void *, size_t, size_t);
    ssize_t (*write)(int, const void *, size_t);
    int (*ioctl)(int, unsigned long, ...);
    int (*ioctl_time64)(int, unsigned long, ...);  // 32-bit programs with 64-bit times call this one
    void *(*mmap)(void *, size_t, int, int, int, off_t);
    int (*munmap)(void *, size_t);
    FILE *(*fopen)(const char *, const char *);
    int (*nanosleep)(const timespec *, timespec *);
    int (*ppoll)(pollfd *, nfds_t, const timespec *, const sigset_t *);
    int (*clock_gettime)(clockid_t, timespec *);  // the real clock, which emulated time follows
    DIR *(*opendir)(const char *);
    dirent *(*readdir)(DIR *);
    dirent64 *(*readdir64)(DIR *);
    int (*closedir)(DIR *);
    int (*dirfd)(DIR *);
    void (*rewinddir)(DIR *);
    long (*telldir)(DIR *);
    void (*seekdir)(DIR *, long);
    ssize_t (*readlink)(const char *, char *, size_t);
    char *(*realpath)(const char *, char *);
    int (*access)(const char *, int);
};
// The table, every entry looked up (the first call looks them up if the
// emulator's load has not yet run).
const RealCalls &real_calls();

// A descriptor of a memory file holding `content`, for an open() of a file
// the emulator serves (the device tree, sysfs), or -1 with errno set.
int open_memory_file(const char *name, std::string_view content, int flags);
// The same for fopen(), for reading; the content must outlive the stream.
FILE *fopen_memory_file(std::string_view content);

// The name of an errno value, for the trace ("ENOENT").
const char *errno_name(int error);

}  // namespace piemu

#endif
