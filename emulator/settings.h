// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The emulator's settings, all from environment variables named PIEMU_*.
// Parsed once when the emulator is loaded; a bad value stops the program
// before it runs, with a message naming the variable.
#ifndef EMULATOR_SETTINGS_H
#define EMULATOR_SETTINGS_H

#include "light.h"
#include "tsl2581_device.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace piemu {

// The boards the emulator can be: its device tree under /proc/device-tree
// (compatible, model, and soc/ranges, from which the library takes the
// peripheral base), and its core clock. `none` is a machine without a
// device tree. A Pi Zero is a Pi 1's BCM2835 with a faster core clock.
enum class Board { pi1, pi2, pi3, pi4, pi5, pi0, none };

struct BoardLayout {
    const char *name;
    std::string_view compatible;  // NUL-terminated strings; empty: no file
    std::string_view model;       // one NUL-terminated string; empty: no file
    uint32_t peripheral_base;
    uint32_t ranges_cells[8];  // big-endian cells of the ranges file
    unsigned cell_count;       // 0: no soc/ranges
    // The VPU's core clock by default (Raspberry Pi's config.txt table,
    // core_freq), which BSC1's divider divides. A Pi 5's header I2C is not
    // BSC1: there it is the library's 250 MHz, as on a machine without a
    // device tree.
    uint32_t core_hz;
};
const BoardLayout &board_layout(Board board);

struct FaultPlan {
    bool absent = false;                   // no slave answers at all
    std::vector<uint64_t> nack_at;         // 1-based transfer numbers
    std::vector<uint64_t> clock_timeout_at;
    std::vector<uint64_t> no_data_at;
    std::vector<uint64_t> hang_at;         // start and never end
    // The sensor is gone for transfers first to last (none acknowledged),
    // and comes back power-cycled, every register 0.
    struct Gone {
        uint64_t first;
        uint64_t last;
    };
    std::vector<Gone> gone;
    // The sensor loses its power and has it back just before transfer N,
    // which it answers: every register 0, no transfer failed.
    std::vector<uint64_t> power_cut_at;
    double nack_rate = 0;                  // share of transfers not acknowledged
    double cut_rate = 0;                   // share of transfers just before which the power is cut, unseen
};

// Who may open /dev/i2c-N: Debian's crw------- root root, or Raspberry Pi
// OS's crw-rw---- root i2c with the emulated user in the group i2c.
enum class DeviceAccess { root_only, group };

// The kernel's version, as far as its I2C in sysfs shows it. Linux 6.12
// removed CONFIG_I2C_COMPAT, and with it /sys/class/i2c-adapter and each
// adapter's `device` link: the adapters are listed only on the I2C bus
// (/sys/bus/i2c/devices), as on today's Raspberry Pi OS and Debian 13.
// 6.1 (Debian 12) shows them in the class as well, as every kernel before.
enum class KernelVersion { linux_6_1, linux_6_12 };

// The kernel's side of the board: its version, whether its I2C driver owns the header's
// controller (BSC1 on a Pi 1 to 4, RP1's i2c@74000 on a Pi 5), i2c-dev,
// a driver bound at the sensor's address, and /dev/mem as the kernel
// allows it.
struct KernelSettings {
    KernelVersion version = KernelVersion::linux_6_12;
    bool header_i2c = false;  // the controller's node enabled, its driver bound
    unsigned bus = 1;         // the header adapter's number: i2c-N
    bool i2c_dev = true;      // i2c-dev loaded: /dev/i2c-N and /sys/class/i2c-dev
    DeviceAccess access = DeviceAccess::root_only;
    std::string driver;       // a driver bound at 0x39 on the header bus; empty: none
    uint32_t bus_hz = 100000; // the bus clock the kernel sets (i2c_arm_baudrate)
    bool strict_devmem = false;  // CONFIG_IO_STRICT_DEVMEM: mmap of /dev/mem fails with EPERM
};

// The firmware's mailbox (/dev/vcio), as the program asks it for the core
// clock's maximum rate (GET_MAX_CLOCK_RATE).
enum class MailboxAnswer {
    core_clock,  // the board's core clock (PIEMU_CORE_HZ)
    rate,        // the rate set in Mailbox::rate_hz
    error,       // the firmware does not answer the tag
    absent,      // no /dev/vcio (Debian's kernels have no such driver)
};
struct Mailbox {
    MailboxAnswer answer = MailboxAnswer::core_clock;
    uint32_t rate_hz = 0;
};

struct Settings {
    std::string scenario_text = "level:100";
    LightScenario scenario;
    uint8_t sensor_id = 0x90;
    // From this emulated time on (0: never), another chip answers at 0x39
    // in place of the first, with this ID: a TSL2581 as after power-on
    // where its part number is 0x8 or 0x9, else another chip.
    uint64_t later_id_at_ns = 0;
    uint8_t later_id = 0;
    double time_scale = 1.0;
    // The emulator's own clock (PIEMU_CLOCK=own): emulated time advances by
    // the program's sleeps and the bus's transfers alone, not with the
    // machine's clock.
    bool own_clock = false;
    // On the own clock: SIGINT raised once at this emulated time (0: never).
    uint64_t sigint_at_ns = 0;
    FaultPlan faults;
    SensorModel sensor;
    uint64_t seed = 1;
    bool non_root = false;
    Board board = Board::pi3;
    uint32_t core_hz = 250000000;  // the library's; parse_settings sets the board's (or PIEMU_CORE_HZ)
    Mailbox mailbox;
    std::string trace_path;
    // Where the program's lock file (/run/lock/tsl2581.lock) is: empty, a
    // folder of this process's own, so that no two runs meet (PIEMU_LOCK_DIR).
    std::string lock_dir;
    KernelSettings kernel;
};

// Reads the settings from `getenv`-like lookups; false with `error` set
// when a value is not understood.
using Lookup = const char *(*)(const char *name);
bool parse_settings(Lookup lookup, Settings &settings, std::string &error);

}  // namespace piemu

#endif
