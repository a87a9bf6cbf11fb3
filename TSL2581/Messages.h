// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Every line the program writes on standard error, in one table: each is
// MESSAGE_PREFIX, one of these texts (a printf format) and a newline.
// Say_Line writes them; the signal handlers write the fixed ones whole
// (Message_Line); the tests build what they expect from them.
#ifndef TSL2581_MESSAGES_H
#define TSL2581_MESSAGES_H

#include <cstddef>

constexpr char MESSAGE_PREFIX[] = "tsl2581: ";

namespace Message {

// ---- The board (DEV_Board) --------------------------------------------------
constexpr char SUPPORTED_BOARDS[] =
    "this program works only on a Raspberry Pi: BCM2835, BCM2836, BCM2837, BCM2711 or BCM2712 (Pi 1 to 5, Zero)";
// The board's strings as read, then SUPPORTED_BOARDS.
constexpr char OTHER_BOARD[] = "the device tree names \"%.*s\": %s";
constexpr char NO_DEVICE_TREE[] = "cannot read the device tree (%s: %s): %s";
constexpr char PI5_WITHOUT_KERNEL_I2C[] =
    "this is a Raspberry Pi 5 (%s), whose header I2C only the kernel can drive, and the kernel's I2C is off: "
    "enable it (dtparam=i2c_arm=on in /boot/firmware/config.txt, or sudo raspi-config, Interface Options, I2C) "
    "and reboot";

// ---- The library's bus (DEV_LibraryI2C) -------------------------------------
// Where the divider does not give 399 kHz: the core clock's source is
// "the firmware's maximum" or "this board's default".
constexpr char BUS_SPEED[] = "the I2C bus runs at %u kHz (core clock %u MHz, %s; divider %u)";
constexpr char CORE_CLOCK_FROM_FIRMWARE[] = "the firmware's maximum";
constexpr char CORE_CLOCK_DEFAULT[] = "this board's default";
constexpr char DEVMEM_REFUSED[] =
    "the kernel does not let /dev/mem map the peripherals, for one of three causes: it is built with "
    "CONFIG_IO_STRICT_DEVMEM (as Debian's kernels are) and booted without iomem=relaxed; the program lacks the "
    "capability CAP_SYS_RAWIO (in a container, or a service that drops it); or the kernel is locked down "
    "(lockdown=, Secure Boot). Enable the kernel's I2C driver (dtparam=i2c_arm=on), which the program then uses "
    "and which needs none of these";
constexpr char DEVMEM_NEEDS_ROOT[] =
    "the I2C master is reachable only through /dev/mem: run as root, or enable the kernel's I2C driver "
    "(dtparam=i2c_arm=on), which needs no root";

// ---- The kernel's bus (DEV_KernelI2C) ---------------------------------------
constexpr char NO_ADAPTER_LIST[] = "cannot read the kernel's I2C adapters (%s: %s)";
constexpr char NO_I2C_DEV[] =
    "the kernel drives the header's I2C as i2c-%d, but %s does not exist: load the i2c-dev module (sudo modprobe "
    "i2c-dev; to load it at every boot, add i2c-dev to /etc/modules)";
constexpr char I2C_DEV_DENIED[] =
    "cannot open %s (%s): run as root, or as a member of the group that owns it (ls -l %s; on Raspberry Pi OS "
    "the group i2c: sudo adduser $USER i2c, then log in again)";
constexpr char I2C_DEV_FAILED[] = "cannot open %s: %s";
constexpr char ADDRESS_TAKEN[] =
    "%s already uses address 0x%02x on %s: remove that device first (its dtoverlay, or: echo 0x%02x | sudo tee "
    "/sys/bus/i2c/devices/i2c-%d/delete_device)";
constexpr char ADDRESS_FAILED[] = "cannot address 0x%02x on %s: %s";
constexpr char NO_FUNCTIONS[] = "cannot ask %s what transfers it makes: %s";
constexpr char NO_PLAIN_I2C[] =
    "%s makes no plain I2C transfers (I2C_FUNC_I2C), without which a register's command byte and its read "
    "cannot be one transaction: the header's controller's driver makes them";
constexpr char ON_KERNEL_BUS[] = "on the kernel's I2C bus %s";

// ---- The lock (DEV_Lock) ----------------------------------------------------
// What could not be done, the path, why, then LOCK_ACCESS_HINT or "".
constexpr char LOCK_REFUSED[] = "cannot %s the lock file %s (%s), which keeps a second meter off the sensor%s";
constexpr char LOCK_ACCESS_HINT[] = ": run as root or as a member of the group i2c";
constexpr char IN_USE_BY_SERVICE[] = "the sensor is in use: the tsl2581 service (%s, pid %ld) holds %s; one meter "
                                     "per sensor";
constexpr char IN_USE_BY_PID[] = "the sensor is in use: another meter (pid %ld) holds %s; one meter per sensor";
constexpr char IN_USE[] = "the sensor is in use: another meter holds %s; one meter per sensor";

// ---- The meter (Meter) ------------------------------------------------------
// Each with WIRING_HINT.
constexpr char NOTHING_ANSWERS[] = "nothing answers at I2C address 0x39: %s";
constexpr char SENSOR_STOPPED_ANSWERING[] = "the sensor stopped answering at I2C address 0x39: %s";
constexpr char WIRING_HINT[] =
    "check the sensor's wiring (VIN to 3.3 V, GND to ground, SDA to GPIO 2 = pin 3, SCL to GPIO 3 = pin 5); "
    "with the kernel's I2C on, i2cdetect -y N (N of /dev/i2c-N, 1 on Raspberry Pi OS) shows 39 where it "
    "answers. Waiting for it";
constexpr char SENSOR_ANSWERS[] = "the sensor answers at I2C address 0x39: initialising it";
constexpr char SENSOR_ANSWERS_AGAIN[] = "the sensor answers at I2C address 0x39 again: initialising it";
// The part number, 0x0 to 0xF.
constexpr char FOREIGN_CHIP[] =
    "a chip other than a TSL2580 or TSL2581 answers at I2C address 0x39 (part number 0x%X): left alone, its ID "
    "read again each pass until a TSL2580 or TSL2581 answers";
constexpr char SENSOR_NOW[] = "a TSL2580 or TSL2581 answers at I2C address 0x39 now: initialising it";
constexpr char LOST_SETTING[] = "the sensor lost its setting (its power was cut?): initialising it again";
constexpr char STALLED[] = "the sensor did not finish an integration within %u ms: initialising it again";
// The percentage of the nominal time.
constexpr char CLOCK_OFF[] =
    "the sensor's integrations take about %u %% of their nominal time, more than 15 %% off, outside its data "
    "sheet (its clock): readings may come further apart";
constexpr char READ_LATE[] =
    "the sensor's counts could not be read within one integration 3 times in a row (the machine is too busy?): "
    "no reading this pass, trying again";

// ---- The process (Process) --------------------------------------------------
// strerror's text.
constexpr char OUTPUT_LOST[] = "cannot write to standard output (%s): stopped, the bus released";
// Written whole from a signal handler (Message_Line): no conversions.
constexpr char BUS_STOOD_STILL[] = "a transfer on the I2C bus did not end within 2 s: stopped, the bus released";
constexpr char BUS_GIVEN_UP[] =
    "a transfer on the I2C bus did not end (the bcm2835 library gave up on it): stopped, the bus released";
constexpr char STOP_LINE_LOST[] = "cannot write the stop line to standard output";
constexpr char STOP_LINE_LATE[] =
    "standard output did not take the stop line within 0.2 s: stopped without it, the bus released";

}  // namespace Message

// A fixed text as its whole line (prefix, text, newline), made at compile
// time, for a signal handler's write(2).
template <size_t N>
struct Message_Line_Text {
    char text[sizeof MESSAGE_PREFIX + N];  // both sizes count a NUL: room for the newline
    static constexpr size_t length = sizeof MESSAGE_PREFIX + N - 1;
};

template <size_t N>
constexpr Message_Line_Text<N> Message_Line(const char (&text)[N])
{
    Message_Line_Text<N> line = {};
    size_t at = 0;
    for (size_t i = 0; i + 1 < sizeof MESSAGE_PREFIX; ++i) {
        line.text[at++] = MESSAGE_PREFIX[i];
    }
    for (size_t i = 0; i + 1 < N; ++i) {
        line.text[at++] = text[i];
    }
    line.text[at++] = '\n';
    line.text[at] = '\0';
    return line;
}

#endif
