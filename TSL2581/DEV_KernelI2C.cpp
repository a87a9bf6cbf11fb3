// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The TSL2581 (slave address 0x39) on the kernel's I2C adapter of the
// header's controller, through Linux's i2c-dev: where the kernel's driver
// owns the controller, its registers are the driver's alone, and the only
// way to the bus that does not fight the kernel for it.
#include "DEV_KernelI2C.h"
#include "Say.h"
#include "DEV_Config.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The adapters are i2c-N on the I2C bus on every kernel (6.12 removed
// /sys/class/i2c-adapter); each one's of_node names its controller, so the
// header's is found by what it is, not by its number (docs/program.md,
// "The bus path").
constexpr char I2C_DEVICES[] = "/sys/bus/i2c/devices";
constexpr char ADAPTER_PREFIX[] = "i2c-";
constexpr char OF_NODE_LINK[] = "of_node";
constexpr char DEVICE_TREE_BASE[] = "devicetree/base";
// BSC1's node keeps its bus address on every board from Pi 1 to Pi 4.
constexpr char BSC1_NODE[] = "/soc/i2c@7e804000";
// RP1 sits behind PCIe, whose node path differs between kernels; the node
// of RP1's I2C1 under it does not.
constexpr char RP1_I2C1_NODE_END[] = "/rp1/i2c@74000";

constexpr char DEV_PREFIX[] = "/dev/i2c-";
// The kernel driver bound at 0x39 on adapter N, when there is one.
constexpr char CLIENT_DRIVER_FORMAT[] = "/sys/bus/i2c/devices/%d-%04x/driver";
constexpr uint32_t ADAPTER_MAX = 0xFFFFF;  // the kernel's adapter numbers are far below

// A register read: the command byte written, then after a repeated start
// the register's byte read; i2c-dev's I2C_RDWR returns the messages done.
enum RegisterReadMessage : size_t { COMMAND_MESSAGE, VALUE_MESSAGE, REGISTER_READ_MESSAGES };
constexpr uint16_t COMMAND_LENGTH = 1;
constexpr uint16_t VALUE_LENGTH = 1;


int fd = -1;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The adapter number of an entry "i2c-N", or KERNEL_I2C_NO_ADAPTER for
// anything else: the clients beside the adapters.
int32_t adapter_number(const char *name)
{
    if (strncmp(name, ADAPTER_PREFIX, sizeof ADAPTER_PREFIX - 1) != 0) {
        return KERNEL_I2C_NO_ADAPTER;
    }
    const char *digits = name + sizeof ADAPTER_PREFIX - 1;
    const char *end = digits + strlen(digits);
    uint32_t n = 0;
    const std::from_chars_result parsed = std::from_chars(digits, end, n);
    if (parsed.ec != std::errc() || parsed.ptr != end || n > ADAPTER_MAX) {
        return KERNEL_I2C_NO_ADAPTER;
    }
    return static_cast<int32_t>(n);
}

bool ends_with(const char *text, const char *end)
{
    const size_t length = strlen(text);
    const size_t end_length = strlen(end);
    return length >= end_length && strcmp(text + length - end_length, end) == 0;
}

// Whether adapter `name`'s of_node is the controller's node.
bool belongs_to(const char *name, HeaderController controller)
{
    char path[PATH_MAX];
    char link[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s/%s", I2C_DEVICES, name, OF_NODE_LINK) >= static_cast<int>(sizeof path)) {
        return false;
    }
    const ssize_t length = readlink(path, link, sizeof link - 1);
    if (length <= 0) {
        return false;  // an adapter without a device tree node (a mux, a USB bridge)
    }
    link[length] = '\0';
    const char *node = strstr(link, DEVICE_TREE_BASE);
    if (node == nullptr) {
        return false;
    }
    node += sizeof DEVICE_TREE_BASE - 1;
    return controller == HeaderController::BSC1 ? strcmp(node, BSC1_NODE) == 0 : ends_with(node, RP1_I2C1_NODE_END);
}

// Who holds the sensor's address: the kernel driver bound there, by name,
// or "a kernel driver" when it cannot be told.
void bound_driver(int32_t adapter, char *name, size_t size)
{
    char path[PATH_MAX];
    char link[PATH_MAX];
    (void)snprintf(name, size, "%s", "a kernel driver");
    (void)snprintf(path, sizeof path, CLIENT_DRIVER_FORMAT, adapter, TSL2581_I2C_ADDRESS);
    const ssize_t length = readlink(path, link, sizeof link - 1);
    if (length > 0) {
        link[length] = '\0';
        const char *slash = strrchr(link, '/');
        (void)snprintf(name, size, "the kernel's driver \"%.*s\"", NAME_MAX, slash != nullptr ? slash + 1 : link);
    }
}

}  // namespace

bool KernelI2C_FindAdapter(HeaderController controller, int32_t *adapter)
{
    *adapter = KERNEL_I2C_NO_ADAPTER;
    DIR *adapters = opendir(I2C_DEVICES);
    if (adapters == nullptr) {
        if (errno == ENOENT) {
            return true;  // no I2C in the kernel at all (no /sys/bus/i2c)
        }
        const char *why = strerror(errno);  // NOLINT(concurrency-mt-unsafe): one thread
        Say_Line(Message::NO_ADAPTER_LIST, I2C_DEVICES, why);
        return false;
    }
    int32_t found = KERNEL_I2C_NO_ADAPTER;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread, one directory stream
    for (const dirent *entry = readdir(adapters); entry != nullptr && found == KERNEL_I2C_NO_ADAPTER;
         entry = readdir(adapters)) {  // NOLINT(concurrency-mt-unsafe)
        const int32_t n = adapter_number(entry->d_name);
        if (n != KERNEL_I2C_NO_ADAPTER && belongs_to(entry->d_name, controller)) {
            found = n;
        }
    }
    (void)closedir(adapters);
    *adapter = found;
    return true;
}

bool KernelI2C_Open(int32_t adapter)
{
    char device[sizeof DEV_PREFIX + 16];
    (void)snprintf(device, sizeof device, "%s%d", DEV_PREFIX, adapter);
    fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const char *why = strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
        if (error == ENOENT) {
            Say_Line(Message::NO_I2C_DEV, adapter, device);
        } else if (error == EACCES || error == EPERM) {
            Say_Line(Message::I2C_DEV_DENIED, device, why, device);
        } else {
            Say_Line(Message::I2C_DEV_FAILED, device, why);
        }
        return false;
    }
    // I2C_SLAVE, never I2C_SLAVE_FORCE: a kernel driver that holds the
    // address would see its transfers interleaved with the program's.
    if (ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(TSL2581_I2C_ADDRESS)) < 0) {
        const int error = errno;
        if (error == EBUSY) {
            char driver[sizeof "the kernel's driver \"\"" + NAME_MAX];
            bound_driver(adapter, driver, sizeof driver);
            Say_Line(Message::ADDRESS_TAKEN, driver, TSL2581_I2C_ADDRESS, device, TSL2581_I2C_ADDRESS, adapter);
        } else {
            const char *why = strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
            Say_Line(Message::ADDRESS_FAILED, TSL2581_I2C_ADDRESS, device, why);
        }
        KernelI2C_Close();
        return false;
    }
    // A register read is one transaction of two messages, which only an
    // adapter that makes plain I2C transfers carries; an SMBus-only one
    // would refuse each read. The header's controllers' drivers
    // (i2c-bcm2835, i2c_designware) all report I2C_FUNC_I2C.
    unsigned long functions = 0;
    if (ioctl(fd, I2C_FUNCS, &functions) < 0) {
        const char *why = strerror(errno);  // NOLINT(concurrency-mt-unsafe): one thread
        Say_Line(Message::NO_FUNCTIONS, device, why);
        KernelI2C_Close();
        return false;
    }
    if ((functions & I2C_FUNC_I2C) == 0) {
        Say_Line(Message::NO_PLAIN_I2C, device);
        KernelI2C_Close();
        return false;
    }
    // Which path carries the transfers; the library's path says nothing.
    Say_Line(Message::ON_KERNEL_BUS, device);
    return true;
}

void KernelI2C_Close(void)
{
    if (fd >= 0) {
        (void)close(fd);
        fd = -1;
    }
}

// A transfer sleeps in the kernel until it ends: at the latest when the
// driver's timeout (about 1 s) ends it with ETIMEDOUT; a NACK ends it with
// EREMOTEIO. A short count is a failure too.
bool KernelI2C_Write(const uint8_t *bytes, uint32_t length)
{
    return write(fd, bytes, length) == static_cast<ssize_t>(length);
}

bool KernelI2C_ReadRegister(uint8_t command, uint8_t *value)
{
    // The kernel copies the byte back only when the whole transaction went
    // through; a local buffer keeps the caller's byte untouched otherwise.
    uint8_t out = command;
    uint8_t in = 0;
    i2c_msg messages[REGISTER_READ_MESSAGES] = {};
    messages[COMMAND_MESSAGE] = {TSL2581_I2C_ADDRESS, 0, COMMAND_LENGTH, &out};
    messages[VALUE_MESSAGE] = {TSL2581_I2C_ADDRESS, I2C_M_RD, VALUE_LENGTH, &in};
    i2c_rdwr_ioctl_data transaction = {messages, REGISTER_READ_MESSAGES};
    if (ioctl(fd, I2C_RDWR, &transaction) != static_cast<int>(REGISTER_READ_MESSAGES)) {
        return false;
    }
    *value = in;
    return true;
}
