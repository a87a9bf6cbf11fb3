// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "emulator.h"

#include "trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace piemu {
namespace {

RealCalls real_table = {};
bool real_table_loaded = false;

template <typename Function>
void look_up(Function &function, const char *name)
{
    function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct ErrnoName {
    int error;
    // cppcheck-suppress unusedStructMember ; read through find_if's result
    const char *name;
};
// The errors the stand-ins give, as the trace names them.
const ErrnoName ERRNO_NAMES[] = {
    {EACCES, "EACCES"},     {EBADF, "EBADF"},   {EBUSY, "EBUSY"},         {EFAULT, "EFAULT"},
    {EINVAL, "EINVAL"},     {EIO, "EIO"},       {ELOOP, "ELOOP"},         {ENOENT, "ENOENT"},
    {ENOTDIR, "ENOTDIR"},   {ENOTTY, "ENOTTY"}, {EOPNOTSUPP, "EOPNOTSUPP"}, {EPERM, "EPERM"},
    {EPROTO, "EPROTO"},     {EREMOTEIO, "EREMOTEIO"}, {ETIMEDOUT, "ETIMEDOUT"}, {EISDIR, "EISDIR"},
    {ENAMETOOLONG, "ENAMETOOLONG"}, {EMFILE, "EMFILE"},
};

}  // namespace

Emulator *emu = nullptr;

namespace {

// A TSL2580's or TSL2581's part number (bits 7:4 of its ID): 0x8 or 0x9.
bool is_tsl258x(uint8_t id)
{
    constexpr unsigned PART_SHIFT = 4;
    constexpr unsigned TSL2580 = 0x8;
    constexpr unsigned TSL2581 = 0x9;
    const unsigned part = static_cast<unsigned>(id) >> PART_SHIFT;
    return part == TSL2580 || part == TSL2581;
}

}  // namespace

Emulator::Emulator(const Settings &s, uint64_t now)
    : settings(s), sensor(settings.sensor_id, settings.scenario, settings.sensor), other_chip(settings.sensor_id),
      later_sensor(settings.later_id, settings.scenario, settings.sensor), later_chip(settings.later_id),
      traffic(settings.faults, settings.seed), bus(traffic), bsc(bus, settings.core_hz),
      kernel(settings.board, settings.kernel, bus, traffic), start_ns(now)
{
    I2cDevice *first = is_tsl258x(settings.sensor_id) ? static_cast<I2cDevice *>(&sensor) : &other_chip;
    traffic.power(*first);
    bus.attach(TSL2581_ADDRESS, *first);
    if (settings.later_id_at_ns != 0) {
        I2cDevice *later = is_tsl258x(settings.later_id) ? static_cast<I2cDevice *>(&later_sensor) : &later_chip;
        traffic.power(*later);
        bus.attach(TSL2581_ADDRESS, *later, settings.later_id_at_ns);
    }
    build_i2c_sysfs(sysfs, kernel, settings.kernel);
}

uint64_t monotonic_ns()
{
    timespec now{};
    // The real clock, not the shim's: cannot fail, the clock exists on
    // every Linux and now is writable.
    static_cast<void>(real_calls().clock_gettime(CLOCK_MONOTONIC, &now));
    return static_cast<uint64_t>(now.tv_sec) * NS_PER_S + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t emulated_ns()
{
    if (emu->settings.own_clock) {
        return emu->own_ns.load();
    }
    const double real_ns = static_cast<double>(monotonic_ns() - emu->start_ns);
    return static_cast<uint64_t>(real_ns / emu->settings.time_scale);
}

uint64_t sigint_due_ns()
{
    return emu->settings.own_clock && emu->settings.sigint_at_ns != 0 && !emu->sigint_raised
               ? emu->settings.sigint_at_ns
               : 0;
}

void advance_to(uint64_t ns)
{
    if (!emu->settings.own_clock) {
        return;
    }
    uint64_t now = emu->own_ns.load();
    while (ns > now && !emu->own_ns.compare_exchange_weak(now, ns)) {
    }
    const uint64_t due = sigint_due_ns();
    if (due != 0 && emu->own_ns.load() >= due) {
        // Delivered at once, or where the program or the emulator holds it
        // blocked (a trapped access, a kernel transfer), as soon as it lets
        // it through, as a real Ctrl-C would be.
        emu->sigint_raised = true;
        (void)raise(SIGINT);
    }
}

void refuse(const char *what, const char *detail)
{
    say("pi-emu: ");
    say(what);
    if (detail != nullptr) {
        say(": ");
        say(detail);
    }
    say("\n");
    _exit(REFUSED_STATUS);
}

const RealCalls &real_calls()
{
    if (!real_table_loaded) {
        RealCalls &r = real_table;
        look_up(r.open, "open");
        look_up(r.openat, "openat");
        look_up(r.close, "close");
        look_up(r.read, "read");
        look_up(r.read_chk, "__read_chk");
        look_up(r.write, "write");
        look_up(r.ioctl, "ioctl");
        look_up(r.ioctl_time64, "__ioctl_time64");
        look_up(r.mmap, "mmap");
        look_up(r.munmap, "munmap");
        look_up(r.fopen, "fopen");
        look_up(r.nanosleep, "nanosleep");
        look_up(r.ppoll, "ppoll");
        // A 32-bit program with 64-bit times calls the time64 name, as
        // this library's own calls do.
        look_up(r.clock_gettime, sizeof(time_t) > sizeof(long) ? "__clock_gettime64" : "clock_gettime");
        look_up(r.opendir, "opendir");
        look_up(r.readdir, "readdir");
        look_up(r.readdir64, "readdir64");
        look_up(r.closedir, "closedir");
        look_up(r.dirfd, "dirfd");
        look_up(r.rewinddir, "rewinddir");
        look_up(r.telldir, "telldir");
        look_up(r.seekdir, "seekdir");
        look_up(r.readlink, "readlink");
        look_up(r.realpath, "realpath");
        look_up(r.access, "access");
        real_table_loaded = true;
    }
    return real_table;
}

int open_memory_file(const char *name, std::string_view content, int flags)
{
    const int fd = memfd_create(name, (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0U);
    if (fd < 0) {
        return -1;
    }
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        real_calls().close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

FILE *fopen_memory_file(std::string_view content)
{
    // Opened for reading only: the content is never written through it.
    return fmemopen(const_cast<char *>(content.data()), content.size(), "rb");
}

const char *errno_name(int error)
{
    const auto *const end = std::end(ERRNO_NAMES);
    const auto *const found =
        std::find_if(std::begin(ERRNO_NAMES), end, [error](const ErrnoName &e) { return e.error == error; });
    return found == end ? "error" : found->name;
}

}  // namespace piemu
