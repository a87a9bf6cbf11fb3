// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A test-only stand-in for the kernel's I2C interfaces that the kernel bus
// module uses: the adapters and clients under /sys/bus/i2c/devices with
// their of_node links (a kernel of 6.12 or later: no /sys/class/i2c-adapter
// at all), /dev/i2c-N with its I2C_SLAVE ioctl, its transfers, and the
// driver link of a client at 0x39; its I2C_FUNCS and I2C_RDWR, whose
// messages it logs with their addresses, flags and bytes. The module's unit test is linked with
// --wrap for opendir, readdir, closedir, readlink, open, ioctl, read, write
// and close; every other path and descriptor goes to the real call.
#ifndef TESTS_SUPPORT_FAKE_I2C_DEV_H
#define TESTS_SUPPORT_FAKE_I2C_DEV_H

#include <linux/i2c.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fake_i2c_dev {

constexpr unsigned long I2C_FUNCTIONALITY_BCM2835 = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;

struct Settings {
    bool bus_exists = true;  // /sys/bus/i2c: the kernel has I2C
    int list_error = 0;      // errno of the opendir of /sys/bus/i2c/devices, when it exists
    // Its entries in order (adapters i2c-N, clients N-00aa), and the
    // of_node link of each ("" none).
    std::vector<std::pair<std::string, std::string>> entries;
    int open_error = 0;           // errno of the open of /dev/i2c-N
    int slave_error = 0;          // errno of I2C_SLAVE
    std::string bound_driver;     // link text of /sys/bus/i2c/devices/N-0039/driver
    int transfer_error = 0;       // errno of every read and write
    uint8_t read_byte = 0;        // what every read, and every read message, delivers
    // What I2C_FUNCS reports (i2c-bcm2835's: plain transfers, SMBus emulated
    // over them), or its errno.
    unsigned long functionality = I2C_FUNCTIONALITY_BCM2835;
    int functionality_error = 0;
    // An I2C_RDWR fails with this errno at message `failing_message` (from
    // 0): the messages before it are made, it and the rest are not done;
    // a read message that fails still gets a byte in the stand-in's buffer
    // (0xEE), which the kernel would not copy back.
    int rdwr_error = 0;
    size_t failing_message = 0;
    // What a whole I2C_RDWR returns: -1 the number of messages, as the
    // kernel; another count stands for a driver that did fewer.
    int rdwr_done = -1;
};

void reset();
Settings &settings();
// What reached the device, in order: "open /dev/i2c-3 rdwr cloexec",
// "slave 0x39", "funcs", "write 81 6c", "read 1", "rdwr 0x39 w d4, 0x39 r 1"
// (each message: address, w or r and the other flags in hex, then a
// write's bytes or a read's length), "close".
const std::vector<std::string> &calls();
// Whether every directory stream was closed.
bool streams_closed();

}  // namespace fake_i2c_dev

#endif
