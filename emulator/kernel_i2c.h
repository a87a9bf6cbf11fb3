// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The Linux kernel's I2C on the emulated board: the adapters its drivers
// register (the header's controller, when the kernel drives it, and the
// board's other controllers), and transfers through them as the I2C core
// and the drivers carry them out: i2c_transfer() with each driver's quirks
// and error codes, and the SMBus transactions that the core emulates over
// plain transfers. Behind the header's adapter sits the same bus as behind
// BSC1 (bus.h: the chip at 0x39); each other adapter has a bus of its own
// with nothing on it. All of them share one numbering of transfers and
// its faults (I2cTraffic).
//
// A model without system calls: the i2c-dev device (i2c_dev.cpp) and the
// sysfs tree (sysfs_tree.h) are built on it.
#ifndef EMULATOR_KERNEL_I2C_H
#define EMULATOR_KERNEL_I2C_H

#include "bus.h"
#include "settings.h"

#include <linux/i2c.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace piemu {

// The kernel drivers of the boards' I2C controllers.
enum class I2cDriver { bcm2835, designware, brcmstb };

struct I2cDriverFacts {
    const char *name;        // the platform driver: its directory in /sys/bus/platform/drivers
    uint32_t functionality;  // what I2C_FUNCS reports
    bool read_last_only;     // a read only as the last message of a transfer (i2c-bcm2835)
    bool no_zero_length;     // no message of length 0 (I2C_AQ_NO_ZERO_LEN: DesignWare)
    bool receive_length;     // I2C_M_RECV_LEN, the SMBus block read (DesignWare)
    // A slave that stretches the clock longer ends the transfer with EIO
    // (the BSC's CLKT, which i2c-bcm2835 sets to SMBus's 35 ms); 0: the
    // controller waits, and the transfer ends at the adapter's timeout.
    uint64_t stretch_limit_ns;
};
const I2cDriverFacts &driver_facts(I2cDriver driver);

// One I2C controller of a board: its device tree node and platform device.
struct ControllerFacts {
    const char *of_path;        // below the device tree's root: "/soc/i2c@7e804000"
    const char *platform_dir;   // the platform device under /sys/devices
    const char *compatible[2];  // the node's compatible strings; nullptr after the last
    I2cDriver driver;
};

struct I2cAdapter {
    unsigned nr;  // i2c-N
    const ControllerFacts *controller;
    const I2cDriverFacts *driver;
    bool header;       // the controller of the header's pins 3 and 5, where the sensor is
    EmulatedBus *bus;  // what is wired to it
    std::string name;  // the adapter's name attribute
    uint32_t bus_hz;
    uint64_t timeout_ns;  // the adapter's timeout: 1 s, or what I2C_TIMEOUT sets
};

// The I2C address the kernel's i2c-dev accepts: 7 bits.
constexpr uint16_t I2C_ADDRESS_MAX = 0x7F;
// i2c-dev's bound on one message, and on the messages of one I2C_RDWR.
constexpr uint32_t I2C_DEV_MESSAGE_MAX = 8192;
constexpr uint32_t I2C_DEV_MESSAGES_MAX = 42;
constexpr uint64_t I2C_ADAPTER_TIMEOUT_NS = 1000000000;  // HZ jiffies

// The emulated time a transfer runs in: the driver sleeps until its
// transfer is done, or until the adapter's timeout.
class BusClock {
public:
    virtual ~BusClock() = default;
    virtual uint64_t now_ns() = 0;
    virtual void wait_until(uint64_t ns) = 0;
};

class KernelI2c {
public:
    KernelI2c(Board board, const KernelSettings &settings, EmulatedBus &header_bus, I2cTraffic &traffic);

    // In the order the kernel made them: the other controllers first.
    std::vector<I2cAdapter> &adapters() { return adapters_; }
    const std::vector<I2cAdapter> &adapters() const { return adapters_; }
    I2cAdapter *adapter(unsigned nr);
    // The header's adapter, or nullptr when the kernel leaves the controller alone.
    const I2cAdapter *header() const;
    // The driver bound to a client at this address on the adapter, or nullptr.
    const char *bound_driver(const I2cAdapter &adapter, uint16_t address) const;

    // i2c_transfer(): the number of messages done, or -errno. Read
    // messages' buffers are filled only where the transfer got that far.
    // The messages are one transaction, each after the first with a
    // repeated start; a transfer of another thread waits until it ends.
    int transfer(I2cAdapter &adapter, i2c_msg *messages, size_t count, BusClock &clock);
    // i2c_smbus_xfer() as the I2C core emulates it: 0, or -errno.
    int smbus(I2cAdapter &adapter, uint16_t address, uint8_t read_write, uint8_t command, uint32_t size,
              i2c_smbus_data *data, BusClock &clock);

private:
    int message(I2cAdapter &adapter, i2c_msg &message, bool restart, BusClock &clock);

    std::deque<EmulatedBus> other_buses_;  // the other adapters', without devices
    std::mutex lock_;  // the bus's: one transfer at a time, all its messages
    std::vector<I2cAdapter> adapters_;
    std::string driver_;  // bound at the sensor's address on the header bus
};

}  // namespace piemu

#endif
