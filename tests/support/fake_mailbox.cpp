// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "fake_mailbox.h"

#include "real_call.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fake_mailbox {
namespace {

constexpr char DEVICE[] = "/dev/vcio";
constexpr int FAKE_FD = 1001;  // far above what the test program opens
// The vcio driver's ioctl and the property buffer's words.
constexpr unsigned long IOCTL_MBOX_PROPERTY = _IOWR(100, 0, char *);
constexpr uint32_t SUCCESS = 0x80000000;
constexpr uint32_t PARSE_ERROR = 0x80000001;
constexpr uint32_t RESPONSE = 0x80000000;
constexpr uint32_t VALUE_BYTES = 8;

Settings current;                // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
std::vector<std::string> log;    // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

int property(uint32_t *buffer)
{
    char call[64];
    (void)snprintf(call, sizeof call, "property size=%u tag=0x%08x clock=%u", buffer[0], buffer[2], buffer[5]);
    log.emplace_back(call);
    switch (current.answer) {
    case Answer::failed:
        errno = EIO;
        return -1;
    case Answer::error_code:
        buffer[1] = PARSE_ERROR;
        return 0;
    case Answer::no_response:
        buffer[1] = SUCCESS;
        return 0;
    default:
        buffer[1] = SUCCESS;
        buffer[4] = RESPONSE | VALUE_BYTES;
        buffer[6] = current.rate_hz;
        return 0;
    }
}

}  // namespace

void reset()
{
    current = Settings{};
    log.clear();
}

Settings &settings() { return current; }
const std::vector<std::string> &calls() { return log; }

}  // namespace fake_mailbox

using namespace fake_mailbox;  // NOLINT(google-build-using-namespace)

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {
int open_as(const char *real_name, const char *path, int flags, mode_t mode)
{
    if (std::strcmp(path, DEVICE) != 0) {
        return real<int (*)(const char *, int, ...)>(real_name)(path, flags, mode);
    }
    std::string call = "open";
    call += (flags & O_ACCMODE) == O_RDWR ? " rdwr" : " not-rdwr";
    call += (flags & O_CLOEXEC) != 0 ? " cloexec" : "";
    log.push_back(call);
    if (current.answer == Answer::absent) {
        errno = ENOENT;
        return -1;
    }
    return FAKE_FD;
}

mode_t mode_of(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int ioctl_as(const char *real_name, int fd, unsigned long request, void *argument)
{
    if (fd != FAKE_FD) {
        return real<int (*)(int, unsigned long, ...)>(real_name)(fd, request, argument);
    }
    if (request != IOCTL_MBOX_PROPERTY) {
        log.emplace_back("ioctl other");
        errno = ENOTTY;
        return -1;
    }
    return property(static_cast<uint32_t *>(argument));
}
}  // namespace

int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_as("open", path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_as("open64", path, flags, mode);
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    return ioctl_as("ioctl", fd, request, argument);
}

int __wrap___ioctl_time64(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    return ioctl_as("__ioctl_time64", fd, request, argument);
}

int __wrap_close(int fd)
{
    if (fd != FAKE_FD) {
        return real<int (*)(int)>("close")(fd);
    }
    log.emplace_back("close");
    return 0;
}

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
}  // extern "C"
