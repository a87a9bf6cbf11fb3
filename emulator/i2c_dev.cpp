// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "i2c_dev.h"

#include "emulator.h"
#include "trace.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace piemu {
namespace {

constexpr const char I2C_DEV_PREFIX[] = "/dev/i2c-";
constexpr size_t CLIENTS_MAX = 16;
constexpr unsigned DECIMAL = 10;
constexpr unsigned ADDRESS_DIGITS = 2;
constexpr unsigned COMMAND_DIGITS = 2;
constexpr unsigned REQUEST_DIGITS = 4;
// I2C_TIMEOUT counts in units of 10 ms.
constexpr uint64_t TIMEOUT_UNIT_NS = 10000000;

// One open /dev/i2c-N: i2c-dev's client, with the address I2C_SLAVE set.
struct Client {
    volatile int fd = -1;  // -1: free; a signal handler may close it
    unsigned adapter = 0;
    uint16_t address = 0;
    bool readable = false;
    bool writable = false;
};
Client clients[CLIENTS_MAX];  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

Client *find_client(int fd)
{
    if (fd < 0) {
        return nullptr;
    }
    Client *const end = std::end(clients);
    Client *const found = std::find_if(std::begin(clients), end, [fd](const Client &c) { return c.fd == fd; });
    return found == end ? nullptr : found;
}

Client *free_client()
{
    Client *const end = std::end(clients);
    Client *const found = std::find_if(std::begin(clients), end, [](const Client &c) { return c.fd < 0; });
    return found == end ? nullptr : found;
}

// The adapter number a /dev/i2c-N name stands for; false for any other name.
bool adapter_number(const char *path, unsigned &nr)
{
    const char *digits = path + sizeof I2C_DEV_PREFIX - 1;
    if (*digits == '\0' || (digits[0] == '0' && digits[1] != '\0')) {
        return false;
    }
    nr = 0;
    for (const char *c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || nr > UINT_MAX / DECIMAL - DECIMAL) {
            return false;
        }
        nr = nr * DECIMAL + static_cast<unsigned>(*c - '0');
    }
    return true;
}

// The device node's verdict for this user: 0, or the errno of open(2).
int node_error(const char *path)
{
    unsigned nr = 0;
    if (!emu->settings.kernel.i2c_dev || !adapter_number(path, nr) || emu->kernel.adapter(nr) == nullptr) {
        return ENOENT;
    }
    // crw------- root root (Debian), crw-rw---- root i2c (Raspberry Pi OS).
    if (emu->settings.non_root && emu->settings.kernel.access == DeviceAccess::root_only) {
        return EACCES;
    }
    return 0;
}

// Every signal blocked for the life of the object, as the kernel's driver
// sleeps through its transfer; the caller's mask again afterwards, so that
// what came meanwhile is delivered then.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    sigset_t saved_{};
};

// Emulated time, slept in real time scaled by the time scale.
class EmulatedClock : public BusClock {
public:
    uint64_t now_ns() override { return emulated_ns(); }
    void wait_until(uint64_t ns) override
    {
        if (emu->settings.own_clock) {
            advance_to(ns);  // a SIGINT due meanwhile waits for the transfer's end: signals are blocked
            return;
        }
        const auto real = emu->start_ns + static_cast<uint64_t>(static_cast<double>(ns) * emu->settings.time_scale);
        const timespec deadline = {static_cast<time_t>(real / NS_PER_S), static_cast<long>(real % NS_PER_S)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

const char *request_name(unsigned long request)
{
    switch (request) {
    case I2C_RETRIES:
        return "I2C_RETRIES";
    case I2C_TIMEOUT:
        return "I2C_TIMEOUT";
    case I2C_SLAVE:
        return "I2C_SLAVE";
    case I2C_SLAVE_FORCE:
        return "I2C_SLAVE_FORCE";
    case I2C_TENBIT:
        return "I2C_TENBIT";
    case I2C_FUNCS:
        return "I2C_FUNCS";
    case I2C_RDWR:
        return "I2C_RDWR";
    case I2C_PEC:
        return "I2C_PEC";
    case I2C_SMBUS:
        return "I2C_SMBUS";
    default:
        return nullptr;
    }
}

// 0 or -errno from the request, as i2c-dev's ioctl handler.
int rdwr(I2cAdapter &adapter, void *argument, TraceLine &line)
{
    auto *request = static_cast<i2c_rdwr_ioctl_data *>(argument);
    if (request == nullptr) {
        return -EFAULT;
    }
    line.dec("messages", request->nmsgs);
    if (request->msgs == nullptr || request->nmsgs == 0 || request->nmsgs > I2C_DEV_MESSAGES_MAX) {
        return -EINVAL;
    }
    // The kernel's copies of the messages and their buffers.
    std::vector<i2c_msg> messages(request->msgs, request->msgs + request->nmsgs);
    std::vector<std::vector<uint8_t>> buffers(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        i2c_msg &m = messages[i];
        if (m.len > I2C_DEV_MESSAGE_MAX) {
            return -EINVAL;
        }
        buffers[i].assign(m.buf, m.buf + m.len);
        m.buf = buffers[i].data();
        if ((m.flags & I2C_M_RECV_LEN) != 0) {
            // The caller's buffer holds the bytes it counts on beyond the count byte.
            if ((m.flags & I2C_M_RD) == 0 || m.len < 1 || m.buf[0] < 1 || m.len < m.buf[0] + I2C_SMBUS_BLOCK_MAX) {
                return -EINVAL;
            }
            m.len = m.buf[0];
        }
    }
    EmulatedClock clock;
    const int result = emu->kernel.transfer(adapter, messages.data(), messages.size(), clock);
    if (result >= 0) {
        for (size_t i = 0; i < messages.size(); ++i) {
            if ((messages[i].flags & I2C_M_RD) != 0) {
                std::memcpy(request->msgs[i].buf, messages[i].buf, messages[i].len);
            }
        }
    }
    return result;
}

int smbus(I2cAdapter &adapter, const Client &client, const void *argument, TraceLine &line)
{
    const auto *request = static_cast<const i2c_smbus_ioctl_data *>(argument);
    if (request == nullptr) {
        return -EFAULT;
    }
    line.text("rw", request->read_write == I2C_SMBUS_READ ? "read" : "write")
        .hex("command", request->command, COMMAND_DIGITS)
        .dec("size", request->size);
    EmulatedClock clock;
    return emu->kernel.smbus(adapter, client.address, request->read_write, request->command, request->size,
                             request->data, clock);
}

int ioctl_result(Client &client, unsigned long request, void *pointer, TraceLine &line)
{
    I2cAdapter *adapter = emu->kernel.adapter(client.adapter);
    // The one argument: a number for some requests, a pointer for the others.
    const auto argument = reinterpret_cast<uintptr_t>(pointer);
    switch (request) {
    case I2C_RETRIES:
        line.dec("arg", argument);
        return 0;  // retried only on a lost arbitration, which the bus never has
    case I2C_TIMEOUT:
        line.dec("arg", argument);
        if (argument > INT_MAX) {
            return -EINVAL;
        }
        adapter->timeout_ns = argument * TIMEOUT_UNIT_NS;
        return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        line.hex("arg", static_cast<uint32_t>(argument), ADDRESS_DIGITS);
        if (argument > I2C_ADDRESS_MAX) {
            return -EINVAL;
        }
        if (request == I2C_SLAVE && emu->kernel.bound_driver(*adapter, static_cast<uint16_t>(argument)) != nullptr) {
            return -EBUSY;  // a kernel driver has that client
        }
        client.address = static_cast<uint16_t>(argument);
        return 0;
    case I2C_TENBIT:
    case I2C_PEC:
        // Ten-bit addresses and SMBus packet error checking are not modelled.
        line.dec("arg", argument);
        return argument != 0 ? -EOPNOTSUPP : 0;
    case I2C_FUNCS:
        if (pointer == nullptr) {
            return -EFAULT;
        }
        *static_cast<unsigned long *>(pointer) = adapter->driver->functionality;
        line.hex("funcs", adapter->driver->functionality, 2 * REQUEST_DIGITS);
        return 0;
    case I2C_RDWR:
        return rdwr(*adapter, pointer, line);
    case I2C_SMBUS:
        return smbus(*adapter, client, pointer, line);
    default:
        return -ENOTTY;
    }
}

// read() and write(): one transfer, start to stop, through the kernel's
// buffer; a read's bytes reach the caller only when all of them came.
ssize_t plain_transfer(int fd, uint8_t *buffer, size_t count, bool read)
{
    const SignalsBlocked blocked;
    Client *client = find_client(fd);
    if (client == nullptr || !(read ? client->readable : client->writable)) {
        errno = EBADF;
        return -1;
    }
    count = std::min<size_t>(count, I2C_DEV_MESSAGE_MAX);
    std::vector<uint8_t> bytes(buffer, buffer + (read ? 0 : count));
    bytes.resize(count);
    i2c_msg message = {client->address, static_cast<uint16_t>(read ? I2C_M_RD : 0), static_cast<uint16_t>(count),
                       bytes.data()};
    EmulatedClock clock;
    const int result = emu->kernel.transfer(*emu->kernel.adapter(client->adapter), &message, 1, clock);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    if (read) {
        std::memcpy(buffer, bytes.data(), count);
    }
    return static_cast<ssize_t>(count);
}

}  // namespace

bool is_i2c_dev_path(const char *path)
{
    return path != nullptr && std::strncmp(path, I2C_DEV_PREFIX, sizeof I2C_DEV_PREFIX - 1) == 0;
}

int i2c_dev_open(const char *path, int flags)
{
    if (emu == nullptr) {
        errno = EACCES;  // not set up yet: never the real device
        return -1;
    }
    TraceLine line("i2c-open");
    line.text("path", path);
    int error = node_error(path);
    Client *const slot = error == 0 ? free_client() : nullptr;
    if (error == 0 && slot == nullptr) {
        error = EMFILE;
    }
    int fd = -1;
    if (error == 0) {
        fd = real_calls().open("/dev/null", O_PATH | (flags & O_CLOEXEC));
        error = fd < 0 ? errno : 0;
    }
    if (error != 0) {
        line.text("result", errno_name(error)).millis("t", emulated_ns()).emit();
        errno = error;
        return -1;
    }
    unsigned nr = 0;
    (void)adapter_number(path, nr);
    const int mode = flags & O_ACCMODE;
    slot->adapter = nr;
    slot->address = 0;
    slot->readable = mode == O_RDONLY || mode == O_RDWR;
    slot->writable = mode == O_WRONLY || mode == O_RDWR;
    slot->fd = fd;
    line.dec("fd", static_cast<uint64_t>(fd)).text("result", "ok").millis("t", emulated_ns()).emit();
    return fd;
}

int i2c_dev_access(const char *path, int mode)
{
    if (emu == nullptr) {
        errno = EACCES;
        return -1;
    }
    int error = node_error(path);
    if (error == 0 && (mode & X_OK) != 0) {
        error = EACCES;
    }
    errno = error != 0 ? error : errno;
    return error != 0 ? -1 : 0;
}

bool is_i2c_dev_fd(int fd) { return emu != nullptr && find_client(fd) != nullptr; }

ssize_t i2c_dev_read(int fd, void *buffer, size_t count)
{
    return plain_transfer(fd, static_cast<uint8_t *>(buffer), count, true);
}

ssize_t i2c_dev_write(int fd, const void *buffer, size_t count)
{
    // Only read from: the buffer is the caller's constant.
    return plain_transfer(fd, const_cast<uint8_t *>(static_cast<const uint8_t *>(buffer)), count, false);
}

int i2c_dev_ioctl(int fd, unsigned long request, void *argument)
{
    const SignalsBlocked blocked;
    Client *client = find_client(fd);
    if (client == nullptr) {
        errno = EBADF;
        return -1;
    }
    TraceLine line("i2c-ioctl");
    line.dec("fd", static_cast<uint64_t>(fd));
    const char *name = request_name(request);
    if (name != nullptr) {
        line.text("request", name);
    } else {
        line.hex("request", static_cast<uint32_t>(request), REQUEST_DIGITS);
    }
    const int result = ioctl_result(*client, request, argument, line);
    line.text("result", result < 0 ? errno_name(-result) : "ok").millis("t", emulated_ns()).emit();
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

void i2c_dev_close(int fd)
{
    Client *client = find_client(fd);
    if (client == nullptr) {
        return;
    }
    client->fd = -1;
    TraceLine("i2c-close").dec("fd", static_cast<uint64_t>(fd)).millis("t", emulated_ns()).emit();
}

}  // namespace piemu
