// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "fake_i2c_dev.h"

#include "call_log.h"
#include "real_call.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fake_i2c_dev {
namespace {

constexpr char DEVICES[] = "/sys/bus/i2c/devices";
// Gone since Linux 6.12, as on the kernels Pi owners run now.
constexpr char ADAPTER_CLASS[] = "/sys/class/i2c-adapter";
constexpr char DEV_PREFIX[] = "/dev/i2c-";
constexpr char DRIVER_LINK[] = "/driver";
constexpr int FAKE_FD = 1000;  // far above what the test program opens
// What a read message that fails leaves in the stand-in's buffer.
constexpr uint8_t FAILED_READ_BYTE = 0xEE;

Settings current;
std::vector<std::string> log;
// The one directory stream: its handle is the address of this counter.
size_t next_entry = 0;
bool stream_open = false;
int stream_token = 0;
dirent entry = {};

bool ours(const DIR *dir) { return dir == reinterpret_cast<const DIR *>(&stream_token); }

ssize_t give_link(const std::string &text, char *buffer, size_t size)
{
    // readlink does not terminate, and cuts silently at the buffer's size.
    const size_t n = text.size() < size ? text.size() : size;
    std::copy_n(text.begin(), n, buffer);
    return static_cast<ssize_t>(n);
}


// I2C_RDWR as i2c-dev and the I2C core make it: the messages in order,
// each logged; at a failure the rest are not made.
int rdwr(const i2c_rdwr_ioctl_data &transaction)
{
    std::string call = "rdwr";
    for (uint32_t i = 0; i < transaction.nmsgs; ++i) {
        const i2c_msg &m = transaction.msgs[i];
        char head[32];
        const unsigned other_flags = m.flags & ~static_cast<unsigned>(I2C_M_RD);
        (void)snprintf(head, sizeof head, "%s 0x%02x %s", i == 0 ? "" : ",", m.addr,
                       (m.flags & I2C_M_RD) != 0 ? "r" : "w");
        call += head;
        if (other_flags != 0) {
            (void)snprintf(head, sizeof head, " flags %#x", other_flags);
            call += head;
        }
        if ((m.flags & I2C_M_RD) != 0) {
            call += " " + std::to_string(m.len);
        } else {
            call += call_log::with_bytes("", m.buf, m.len);
        }
    }
    log.push_back(call);
    for (uint32_t i = 0; i < transaction.nmsgs; ++i) {
        const i2c_msg &m = transaction.msgs[i];
        const bool fails = current.rdwr_error != 0 && i == current.failing_message;
        if ((m.flags & I2C_M_RD) != 0) {
            std::memset(m.buf, fails ? FAILED_READ_BYTE : current.read_byte, m.len);
        }
        if (fails) {
            errno = current.rdwr_error;
            return -1;
        }
    }
    return current.rdwr_done >= 0 ? current.rdwr_done : static_cast<int>(transaction.nmsgs);
}

}  // namespace

void reset()
{
    current = Settings{};
    log.clear();
    next_entry = 0;
    stream_open = false;
}

Settings &settings() { return current; }
const std::vector<std::string> &calls() { return log; }
bool streams_closed() { return !stream_open; }

}  // namespace fake_i2c_dev

using namespace fake_i2c_dev;  // NOLINT(google-build-using-namespace)

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

DIR *__wrap_opendir(const char *path)
{
    if (std::strcmp(path, ADAPTER_CLASS) == 0) {
        errno = ENOENT;
        return nullptr;
    }
    if (std::strcmp(path, DEVICES) != 0) {
        return real<DIR *(*)(const char *)>("opendir")(path);
    }
    if (!current.bus_exists || current.list_error != 0) {
        errno = current.bus_exists ? current.list_error : ENOENT;
        return nullptr;
    }
    stream_open = true;
    next_entry = 0;
    return reinterpret_cast<DIR *>(&stream_token);
}

dirent *__wrap_readdir(DIR *dir)
{
    if (!ours(dir)) {
        return real<dirent *(*)(DIR *)>("readdir")(dir);
    }
    // As the kernel lists a directory: "." and ".." first.
    static const char *const DOTS[] = {".", ".."};
    const size_t dots = sizeof DOTS / sizeof DOTS[0];
    if (next_entry >= dots + current.entries.size()) {
        return nullptr;
    }
    const std::string name = next_entry < dots ? DOTS[next_entry] : current.entries[next_entry - dots].first;
    ++next_entry;
    entry = dirent{};
    (void)snprintf(entry.d_name, sizeof entry.d_name, "%s", name.c_str());
    entry.d_type = DT_LNK;
    return &entry;
}

int __wrap_closedir(DIR *dir)
{
    if (!ours(dir)) {
        return real<int (*)(DIR *)>("closedir")(dir);
    }
    stream_open = false;
    return 0;
}

ssize_t __wrap_readlink(const char *path, char *buffer, size_t size)
{
    const std::string p = path;
    const std::string devices = std::string(DEVICES) + "/";
    if (p.rfind(devices, 0) != 0) {
        return real<ssize_t (*)(const char *, char *, size_t)>("readlink")(path, buffer, size);
    }
    for (const auto &device : current.entries) {
        if (p == devices + device.first + "/of_node") {
            log.push_back("of_node of " + device.first);
            if (device.second.empty()) {
                errno = ENOENT;
                return -1;
            }
            return give_link(device.second, buffer, size);
        }
    }
    const std::string name = p.substr(devices.size());
    if (name.size() > sizeof DRIVER_LINK - 1 &&
        name.compare(name.size() - (sizeof DRIVER_LINK - 1), std::string::npos, DRIVER_LINK) == 0) {
        log.push_back("driver of " + name);
        if (current.bound_driver.empty()) {
            errno = ENOENT;
            return -1;
        }
        return give_link(current.bound_driver, buffer, size);
    }
    errno = ENOENT;
    return -1;
}

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (std::strncmp(path, DEV_PREFIX, sizeof DEV_PREFIX - 1) != 0) {
        return real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
    }
    std::string call = std::string("open ") + path;
    call += (flags & O_ACCMODE) == O_RDWR ? " rdwr" : " not-rdwr";
    call += (flags & O_CLOEXEC) != 0 ? " cloexec" : "";
    log.push_back(call);
    if (current.open_error != 0) {
        errno = current.open_error;
        return -1;
    }
    return FAKE_FD;
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    const unsigned long argument = va_arg(args, unsigned long);
    va_end(args);
    if (fd != FAKE_FD) {
        return real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
    }
    switch (request) {
    case I2C_SLAVE: {
        char call[32];
        (void)snprintf(call, sizeof call, "slave 0x%02lx", argument);
        log.emplace_back(call);
        if (current.slave_error != 0) {
            errno = current.slave_error;
            return -1;
        }
        return 0;
    }
    case I2C_FUNCS:
        log.emplace_back("funcs");
        if (current.functionality_error != 0) {
            errno = current.functionality_error;
            return -1;
        }
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the ioctl's pointer argument
        *reinterpret_cast<unsigned long *>(argument) = current.functionality;
        return 0;
    case I2C_RDWR:
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the ioctl's pointer argument
        return rdwr(*reinterpret_cast<i2c_rdwr_ioctl_data *>(argument));
    default: {
        char call[32];
        (void)snprintf(call, sizeof call, "ioctl %#lx", argument);
        log.emplace_back(call);
        errno = ENOTTY;
        return -1;
    }
    }
}

ssize_t __wrap_read(int fd, void *buffer, size_t count)
{
    if (fd != FAKE_FD) {
        return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buffer, count);
    }
    log.push_back("read " + std::to_string(count));
    if (current.transfer_error != 0) {
        errno = current.transfer_error;
        return -1;
    }
    std::memset(buffer, current.read_byte, count);
    return static_cast<ssize_t>(count);
}

ssize_t __wrap_write(int fd, const void *buffer, size_t count)
{
    if (fd != FAKE_FD) {
        return real<ssize_t (*)(int, const void *, size_t)>("write")(fd, buffer, count);
    }
    log.push_back(call_log::with_bytes("write", buffer, count));
    if (current.transfer_error != 0) {
        errno = current.transfer_error;
        return -1;
    }
    return static_cast<ssize_t>(count);
}

int __wrap_close(int fd)
{
    if (fd != FAKE_FD) {
        return real<int (*)(int)>("close")(fd);
    }
    log.emplace_back("close");
    return 0;
}

// The same under the names of 64-bit file offsets and times. readdir64's
// entry has the layout of readdir's wherever both names exist.
dirent *__wrap_readdir64(DIR *dir)
{
    return ours(dir) ? __wrap_readdir(dir) : real<dirent *(*)(DIR *)>("readdir64")(dir);
}

int __wrap_open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return std::strncmp(path, DEV_PREFIX, sizeof DEV_PREFIX - 1) == 0
               ? __wrap_open(path, flags)
               : real<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}

int __wrap___ioctl_time64(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    const unsigned long argument = va_arg(args, unsigned long);
    va_end(args);
    return fd == FAKE_FD ? __wrap_ioctl(fd, request, argument)
                         : real<int (*)(int, unsigned long, ...)>("__ioctl_time64")(fd, request, argument);
}

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
}  // extern "C"
