// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// libpiemu.so: the emulated Raspberry Pi, loaded with LD_PRELOAD into an
// unmodified program linked with the bcm2835 library. It takes the place of
// the platform under the program and the library: the board's device tree
// (devicetree.cpp), the root check, /dev/mem and /dev/gpiomem and their
// mappings (devmem.cpp), the kernel's I2C in sysfs (sysfs.cpp) and its
// i2c-dev devices (i2c_dev.cpp), and the pauses. The peripheral area is
// ordinary memory except the BSC1 page, which stays inaccessible: each
// access to it faults and is carried out against the BSC register model
// (see arch.h), behind which sits the TSL2581 model.
//
// This file is the table of the C library's entry points that the
// emulator stands in for: each one hands what is the emulator's to the
// stand-in and passes everything else on unchanged.
#include "devicetree.h"
#include "devmem.h"
#include "emulator.h"
#include "i2c_dev.h"
#include "lock.h"
#include "sysfs.h"
#include "trace.h"
#include "vcio.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

// The C library's checked read, which a program built with
// _FORTIFY_SOURCE calls for read(), and the end it comes to on overflow.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t count, size_t buffer_size);
extern "C" [[noreturn]] void __chk_fail(void);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace piemu {
namespace {

constexpr unsigned ID_DIGITS = 2;

alignas(Emulator) unsigned char emulator_storage[sizeof(Emulator)];

// A descriptor that a real open() gave: never one of the machine's own
// /dev/mem or I2C devices, whatever name led there.
constexpr uint64_t OWN_CLOCK_START_NS = uint64_t{1000} * NS_PER_S;

// A lux line the program prints, in the trace with its value, so that what
// it printed can be set beside the light it read. stdio writes through
// glibc's own calls, so the line is taken where the program formats it.
void trace_reading(const char *format, va_list args)
{
    static constexpr char LUX[] = "lux = %d";
    if (emu == nullptr || std::strncmp(format, LUX, sizeof LUX - 1) != 0) {
        return;
    }
    const int value = va_arg(args, int);
    TraceLine("output").dec("lux", static_cast<uint64_t>(value)).millis("t", emulated_ns()).emit();
}

// The program's printf, with its lux line in the trace once printed.
int print_traced(const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int printed = vprintf(format, args);
    if (printed >= 0) {
        trace_reading(format, copy);
    }
    va_end(copy);
    return printed;
}

int guarded(int fd)
{
    const char *device = fd >= 0 ? real_device(fd) : nullptr;
    if (device == nullptr) {
        return fd;
    }
    real_calls().close(fd);
    say("pi-emu: refused to open the machine's real ");
    say(device);
    say("\n");
    errno = EACCES;
    return -1;
}

int open_any(const char *path, int flags, mode_t mode)
{
    if (is_devmem_path(path)) {
        return open_devmem(path);
    }
    if (is_i2c_dev_path(path)) {
        return i2c_dev_open(path, flags);
    }
    if (emu != nullptr && is_vcio_path(path)) {
        return vcio_open(path, flags);
    }
    const char *file = emu != nullptr && path != nullptr ? device_tree_file(path) : nullptr;
    if (file != nullptr) {
        return open_device_tree(path, file, flags);
    }
    if (emu != nullptr && is_lock_path(path)) {
        return lock_open(path, flags, mode);
    }
    int fd = -1;
    if (emu != nullptr && sysfs_open(path, flags, fd)) {
        return fd;
    }
    return guarded(real_calls().open(path, flags, mode));
}

// A path from a directory's descriptor is the machine's; an absolute one
// is any open()'s.
int openat_any(int directory, const char *path, int flags, mode_t mode)
{
    if (path != nullptr && path[0] == '/') {
        return open_any(path, flags, mode);
    }
    return guarded(real_calls().openat(directory, path, flags, mode));
}

// The mode argument that open() takes only with O_CREAT or O_TMPFILE.
#define PIEMU_OPEN_MODE(flags, mode)                                      \
    do {                                                                 \
        if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {                    \
            va_list args;                                                \
            va_start(args, flags);                                       \
            (mode) = static_cast<mode_t>(va_arg(args, int));             \
            va_end(args);                                                \
        }                                                                \
    } while (false)

// ---- set-up at load -------------------------------------------------------

// Every call the library (or a program on the kernel's I2C) makes to reach
// the platform must end up here; if another object comes first in the
// search order, the program would reach the real platform.
void check_interposition()
{
    static const char *const NAMES[] = {
        "open",      "open64",   "openat",     "openat64", "close",    "read",    "__read_chk", "write",
        "ioctl",     "mmap",     "mmap64",     "munmap",   "fopen",    "fopen64", "geteuid",  "nanosleep", "ppoll", "opendir", "readdir",
        "readdir64", "closedir", "dirfd",      "rewinddir", "telldir", "seekdir", "readlink",  "realpath",
        "access",
#if UINTPTR_MAX == 0xFFFFFFFFU
        "__ioctl_time64", "__nanosleep64", "__ppoll64", "__clock_gettime64",
#endif
    };
    Dl_info self = {};
    if (dladdr(reinterpret_cast<void *>(&check_interposition), &self) == 0 || self.dli_fname == nullptr) {
        refuse("cannot find its own library", nullptr);
    }
    for (const char *name : NAMES) {
        Dl_info found = {};
        void *symbol = dlsym(RTLD_DEFAULT, name);
        if (symbol == nullptr || dladdr(symbol, &found) == 0 || found.dli_fname == nullptr ||
            std::strcmp(found.dli_fname, self.dli_fname) != 0) {
            const std::string detail = std::string(name) + "() resolves to " +
                                       (found.dli_fname != nullptr ? found.dli_fname : "nothing") +
                                       ", not to the emulator; it cannot take the place of /dev/mem";
            refuse("refusing to start", detail.c_str());
        }
    }
}

void trace_kernel(const KernelSettings &kernel)
{
    if (!kernel.header_i2c && !kernel.strict_devmem) {
        return;  // the machine's kernel leaves the I2C master alone, as before
    }
    TraceLine("kernel")
        .text("version", kernel.version == KernelVersion::linux_6_1 ? "6.1" : "6.12")
        .text("i2c", kernel.header_i2c ? "on" : "off")
        .dec("bus", kernel.bus)
        .text("i2c_dev", kernel.i2c_dev ? "loaded" : "none")
        .text("access", kernel.access == DeviceAccess::root_only ? "root" : "group")
        .text("driver", kernel.driver.empty() ? "-" : kernel.driver.c_str())
        .dec("hz", kernel.bus_hz)
        .text("strict_devmem", kernel.strict_devmem ? "on" : "off")
        .millis("t", 0)
        .emit();
}

void load()
{
    Settings settings;
    std::string error;
    // Read once at load, before the program can start a thread.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (!parse_settings([](const char *name) -> const char * { return getenv(name); }, settings, error)) {
        refuse(error.c_str(), nullptr);
    }
    check_interposition();
    static_cast<void>(real_calls());
    if (!settings.trace_path.empty() && !trace_open(settings.trace_path.c_str())) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): at load, one thread
        refuse(("cannot open the trace file " + settings.trace_path).c_str(), std::strerror(errno));
    }
    // On the own clock the program's CLOCK_MONOTONIC starts at a whole
    // second of its own, so that not even its rounding depends on the machine.
    emu = new (emulator_storage) Emulator(settings, settings.own_clock ? OWN_CLOCK_START_NS : monotonic_ns());
    install_trap_handlers();

    char scale[32];
    (void)snprintf(scale, sizeof scale, "%g", settings.time_scale);
    TraceLine("start")
        .dec("pid", static_cast<uint64_t>(getpid()))
        .text("board", board_layout(settings.board).name)
        .text("scenario", settings.scenario_text.c_str())
        .hex("id", settings.sensor_id, ID_DIGITS)
        .text("scale", scale)
        .text("user", settings.non_root ? "non-root" : "root")
        .dec("core_hz", settings.core_hz)
        .millis("t", 0)
        .emit();
    trace_kernel(settings.kernel);
}

struct Loader {
    Loader() noexcept { load(); }
    ~Loader() { TraceLine("exit").dec("mapped", devmem_mappings()).millis("t", emulated_ns()).emit(); }
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;
};
const Loader loader;

}  // namespace
}  // namespace piemu

// ---- the interposers --------------------------------------------------------

using namespace piemu;  // NOLINT(google-build-using-namespace)

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    PIEMU_OPEN_MODE(flags, mode);
    return open_any(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    PIEMU_OPEN_MODE(flags, mode);
    return open_any(path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...)
{
    mode_t mode = 0;
    PIEMU_OPEN_MODE(flags, mode);
    return openat_any(directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...)
{
    mode_t mode = 0;
    PIEMU_OPEN_MODE(flags, mode);
    return openat_any(directory, path, flags, mode);
}

int close(int fd)
{
    forget_devmem_fd(fd);
    if (is_i2c_dev_fd(fd)) {
        i2c_dev_close(fd);
    }
    vcio_close(fd);
    return real_calls().close(fd);
}

ssize_t read(int fd, void *buffer, size_t count)
{
    if (is_i2c_dev_fd(fd)) {
        return i2c_dev_read(fd, buffer, count);
    }
    return real_calls().read(fd, buffer, count);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
ssize_t __read_chk(int fd, void *buffer, size_t count, size_t buffer_size)
{
    if (is_i2c_dev_fd(fd)) {
        if (count > buffer_size) {
            __chk_fail();
        }
        return i2c_dev_read(fd, buffer, count);
    }
    return real_calls().read_chk(fd, buffer, count, buffer_size);
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    if (is_i2c_dev_fd(fd)) {
        return i2c_dev_write(fd, buffer, count);
    }
    return real_calls().write(fd, buffer, count);
}

int printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int printed = print_traced(format, args);
    va_end(args);
    return printed;
}

// What printf is with _FORTIFY_SOURCE.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __printf_chk(int flag, const char *format, ...)
{
    (void)flag;
    va_list args;
    va_start(args, format);
    const int printed = print_traced(format, args);
    va_end(args);
    return printed;
}

// ioctl's one argument, an integer or a pointer, is passed on as it came.
#define PIEMU_IOCTL(real_ioctl)                                         \
    va_list args;                                                      \
    va_start(args, request);                                           \
    void *argument = va_arg(args, void *);                             \
    va_end(args);                                                      \
    return is_i2c_dev_fd(fd) ? i2c_dev_ioctl(fd, request, argument)                                        \
           : is_vcio_fd(fd)  ? vcio_ioctl(fd, request, argument)                                           \
                             : real_ioctl(fd, request, argument)

int ioctl(int fd, unsigned long request, ...) { PIEMU_IOCTL(real_calls().ioctl); }

#if UINTPTR_MAX == 0xFFFFFFFFU
// What a 32-bit program built with 64-bit times calls for ioctl().
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __ioctl_time64(int fd, unsigned long request, ...) { PIEMU_IOCTL(real_calls().ioctl_time64); }
#endif

void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (is_devmem_fd(fd)) {
        return map_devmem(address, length, prot, flags, fd, offset);
    }
    return real_calls().mmap(address, length, prot, flags, fd, offset);
}

void *mmap64(void *address, size_t length, int prot, int flags, int fd, off64_t offset)
{
    return mmap(address, length, prot, flags, fd, static_cast<off_t>(offset));
}

// Safe in a signal handler: the program's watchdog releases its mapping there.
int munmap(void *address, size_t length)
{
    (void)release_devmem(address);
    return real_calls().munmap(address, length);
}

FILE *fopen(const char *path, const char *mode)
{
    if (is_i2c_dev_path(path)) {
        // A stream's reads and writes would not come through the emulator.
        if (i2c_dev_access(path, F_OK) == 0) {
            errno = EOPNOTSUPP;
        }
        return nullptr;
    }
    const char *file = emu != nullptr && path != nullptr ? device_tree_file(path) : nullptr;
    if (file != nullptr) {
        return fopen_device_tree(path, file);
    }
    FILE *stream = nullptr;
    if (emu != nullptr && sysfs_fopen(path, mode, stream)) {
        return stream;
    }
    stream = real_calls().fopen(path, mode);
    if (stream != nullptr && real_device(fileno(stream)) != nullptr) {
        (void)fclose(stream);
        say("pi-emu: refused to open a device of the real machine\n");
        errno = EACCES;
        return nullptr;
    }
    return stream;
}

FILE *fopen64(const char *path, const char *mode) { return fopen(path, mode); }

uid_t geteuid(void)
{
    return emu != nullptr && emu->settings.non_root ? EMULATED_USER : 0;
}

namespace {

// A sleep on the own clock: over at once, the clock moved on by it; one
// that PIEMU_SIGINT_AT's signal ends early returns as a signal would end
// it, with what is left.
int own_clock_sleep(uint64_t ns, timespec *remaining)
{
    const uint64_t until = emulated_ns() + ns;
    const uint64_t due = sigint_due_ns();
    if (due == 0 || due > until) {
        advance_to(until);
        return 0;
    }
    advance_to(due);  // the program's handler runs here, and may not return
    const uint64_t left = until - emulated_ns();
    if (remaining != nullptr) {
        remaining->tv_sec = static_cast<time_t>(left / NS_PER_S);
        remaining->tv_nsec = static_cast<long>(left % NS_PER_S);
    }
    errno = EINTR;
    return -1;
}

}  // namespace

namespace {

// The trace's line for a pause of the program's, before it begins.
void trace_pause(uint64_t ns)
{
    report_gpio(false);
    TraceLine("pause")
        .millis("ms", ns)
        .micros("bus_us", emu->traffic.take_bus_ns())
        .dec("accesses", emu->accesses)
        .millis("t", emulated_ns())
        .emit();
    emu->accesses = 0;
}

uint64_t scaled_ns(uint64_t ns) { return static_cast<uint64_t>(static_cast<double>(ns) * emu->settings.time_scale); }

}  // namespace

int nanosleep(const timespec *request, timespec *remaining)
{
    if (emu == nullptr || request == nullptr) {
        return real_calls().nanosleep(request, remaining);
    }
    const uint64_t ns = static_cast<uint64_t>(request->tv_sec) * NS_PER_S + static_cast<uint64_t>(request->tv_nsec);
    trace_pause(ns);
    if (emu->settings.own_clock) {
        return own_clock_sleep(ns, remaining);
    }
    const uint64_t scaled = scaled_ns(ns);
    const timespec real_request = {static_cast<time_t>(scaled / NS_PER_S), static_cast<long>(scaled % NS_PER_S)};
    timespec real_remaining = {0, 0};
    const int result = real_calls().nanosleep(&real_request, &real_remaining);
    if (result != 0 && remaining != nullptr) {
        const auto left = static_cast<uint64_t>(
            static_cast<double>(static_cast<uint64_t>(real_remaining.tv_sec) * NS_PER_S +
                                static_cast<uint64_t>(real_remaining.tv_nsec)) /
            emu->settings.time_scale);
        remaining->tv_sec = static_cast<time_t>(left / NS_PER_S);
        remaining->tv_nsec = static_cast<long>(left % NS_PER_S);
    }
    return result;
}

// A wait for no descriptor, with a timeout and the signal mask to wait
// with: the program's pause, which lets SIGINT through only while it
// waits. The same pause as a sleep, the mask in force meanwhile, so that
// a SIGINT that PIEMU_SIGINT_AT raises inside it ends it there.
int ppoll(pollfd *fds, nfds_t nfds, const timespec *timeout, const sigset_t *sigmask)
{
    if (emu == nullptr || nfds != 0 || timeout == nullptr) {
        return real_calls().ppoll(fds, nfds, timeout, sigmask);
    }
    const uint64_t ns = static_cast<uint64_t>(timeout->tv_sec) * NS_PER_S + static_cast<uint64_t>(timeout->tv_nsec);
    trace_pause(ns);
    if (emu->settings.own_clock) {
        sigset_t before;
        if (sigmask != nullptr) {
            (void)pthread_sigmask(SIG_SETMASK, sigmask, &before);
        }
        const int result = own_clock_sleep(ns, nullptr);
        const int error = errno;
        if (sigmask != nullptr) {
            (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        errno = error;
        return result;
    }
    const uint64_t scaled = scaled_ns(ns);
    const timespec real_timeout = {static_cast<time_t>(scaled / NS_PER_S), static_cast<long>(scaled % NS_PER_S)};
    return real_calls().ppoll(nullptr, 0, &real_timeout, sigmask);
}

// The program's monotonic clocks run on emulated time, as its pauses do, so
// that what it measures between transfers is what the emulated sensor sees.
int clock_gettime(clockid_t clock, timespec *now)
{
    if (emu == nullptr ||
        (clock != CLOCK_MONOTONIC && clock != CLOCK_MONOTONIC_RAW && clock != CLOCK_BOOTTIME)) {
        return real_calls().clock_gettime(clock, now);
    }
    const uint64_t ns = emu->start_ns + emulated_ns();
    now->tv_sec = static_cast<time_t>(ns / NS_PER_S);
    now->tv_nsec = static_cast<long>(ns % NS_PER_S);
    return 0;
}

#if UINTPTR_MAX == 0xFFFFFFFFU
// What a 32-bit program or library built with 64-bit times calls for
// nanosleep() and clock_gettime(): Debian 13's armhf libbcm2835.a, built
// with dpkg's 64-bit time flags, pauses through __nanosleep64. glibc's
// struct __timespec64 on a 32-bit little-endian ARM: the seconds in 64
// bits, the nanoseconds in 32, then 32 bits of padding.
struct Timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    // cppcheck-suppress unusedStructMember ; glibc's layout, written as 0
    int32_t padding;
};

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __nanosleep64(const Timespec64 *request, Timespec64 *remaining)
{
    if (request == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const timespec narrow = {static_cast<time_t>(request->tv_sec), static_cast<long>(request->tv_nsec)};
    timespec left = {0, 0};
    const int result = nanosleep(&narrow, &left);
    if (remaining != nullptr) {
        *remaining = {left.tv_sec, static_cast<int32_t>(left.tv_nsec), 0};
    }
    return result;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __ppoll64(pollfd *fds, nfds_t nfds, const Timespec64 *timeout, const sigset_t *sigmask)
{
    if (timeout == nullptr) {
        return ppoll(fds, nfds, nullptr, sigmask);
    }
    const timespec narrow = {static_cast<time_t>(timeout->tv_sec), static_cast<long>(timeout->tv_nsec)};
    return ppoll(fds, nfds, &narrow, sigmask);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __clock_gettime64(clockid_t clock, Timespec64 *now)
{
    timespec narrow = {0, 0};
    const int result = clock_gettime(clock, &narrow);
    if (result == 0 && now != nullptr) {
        *now = {narrow.tv_sec, static_cast<int32_t>(narrow.tv_nsec), 0};
    }
    return result;
}
#endif

DIR *opendir(const char *path)
{
    DIR *directory = nullptr;
    if (emu != nullptr && sysfs_opendir(path, directory)) {
        return directory;
    }
    return real_calls().opendir(path);
}

struct dirent *readdir(DIR *directory)
{
    return is_sysfs_dir(directory) ? sysfs_readdir(directory) : real_calls().readdir(directory);
}

struct dirent64 *readdir64(DIR *directory)
{
    return is_sysfs_dir(directory) ? sysfs_readdir64(directory) : real_calls().readdir64(directory);
}

int closedir(DIR *directory)
{
    return is_sysfs_dir(directory) ? sysfs_closedir(directory) : real_calls().closedir(directory);
}

int dirfd(DIR *directory)
{
    if (is_sysfs_dir(directory)) {
        errno = ENOTSUP;  // not modelled: sysfs directories have no descriptor here
        return -1;
    }
    return real_calls().dirfd(directory);
}

void rewinddir(DIR *directory)
{
    if (is_sysfs_dir(directory)) {
        sysfs_rewinddir(directory);
    } else {
        real_calls().rewinddir(directory);
    }
}

long telldir(DIR *directory)
{
    return is_sysfs_dir(directory) ? sysfs_telldir(directory) : real_calls().telldir(directory);
}

void seekdir(DIR *directory, long position)
{
    if (is_sysfs_dir(directory)) {
        sysfs_seekdir(directory, position);
    } else {
        real_calls().seekdir(directory, position);
    }
}

ssize_t readlink(const char *path, char *buffer, size_t size)
{
    ssize_t length = -1;
    if (emu != nullptr && sysfs_readlink(path, buffer, size, length)) {
        return length;
    }
    return real_calls().readlink(path, buffer, size);
}

char *realpath(const char *path, char *resolved)
{
    char *result = nullptr;
    if (emu != nullptr && sysfs_realpath(path, resolved, result)) {
        return result;
    }
    return real_calls().realpath(path, resolved);
}

int access(const char *path, int mode)
{
    if (is_i2c_dev_path(path)) {
        return i2c_dev_access(path, mode);
    }
    int result = -1;
    if (emu != nullptr && sysfs_access(path, mode, result)) {
        return result;
    }
    return real_calls().access(path, mode);
}

}  // extern "C"
