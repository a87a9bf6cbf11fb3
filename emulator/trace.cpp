// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace piemu {
namespace {

int trace_fd = -1;

constexpr unsigned DECIMAL = 10;
constexpr unsigned HEX_DIGIT_BITS = 4;
constexpr uint64_t NS_PER_TENTH_US = 100;
constexpr uint64_t NS_PER_US = 1000;

void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

bool trace_open(const char *path)
{
    // The raw system call: open() itself is the emulator's interposer.
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // Above the standard descriptors: a program started with one of them
    // closed must find it closed, not the trace file in its place.
    trace_fd = static_cast<int>(fd);
    if (trace_fd <= STDERR_FILENO) {
        const int moved = fcntl(trace_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        (void)syscall(SYS_close, trace_fd);
        trace_fd = moved;
    }
    return trace_fd >= 0;
}

bool trace_enabled() { return trace_fd >= 0; }

TraceLine::TraceLine(const char *event) : buffer_{} { put(event); }

void TraceLine::put(char c)
{
    // One byte stays free for the newline.
    if (length_ + 1 < CAPACITY) {
        buffer_[length_++] = c;
    }
}

void TraceLine::put(const char *s)
{
    while (*s != '\0') {
        put(*s++);
    }
}

void TraceLine::put_key(const char *key)
{
    put(' ');
    put(key);
    put('=');
}

void TraceLine::put_dec(uint64_t value)
{
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % DECIMAL);
        value /= DECIMAL;
    } while (value != 0);
    while (n > 0) {
        put(digits[--n]);
    }
}

TraceLine &TraceLine::text(const char *key, const char *value)
{
    put_key(key);
    put(value);
    return *this;
}

TraceLine &TraceLine::hex(const char *key, uint32_t value, unsigned digits)
{
    static const char HEX[] = "0123456789abcdef";
    put_key(key);
    put("0x");
    for (unsigned i = digits; i > 0; --i) {
        put(HEX[(value >> ((i - 1) * HEX_DIGIT_BITS)) & 0xFU]);
    }
    return *this;
}

TraceLine &TraceLine::dec(const char *key, uint64_t value)
{
    put_key(key);
    put_dec(value);
    return *this;
}

TraceLine &TraceLine::micros(const char *key, uint64_t ns)
{
    put_key(key);
    const uint64_t tenths = (ns + NS_PER_TENTH_US / 2) / NS_PER_TENTH_US;
    put_dec(tenths / DECIMAL);
    put('.');
    put_dec(tenths % DECIMAL);
    return *this;
}

TraceLine &TraceLine::millis(const char *key, uint64_t ns)
{
    put_key(key);
    const uint64_t us = (ns + NS_PER_US / 2) / NS_PER_US;
    put_dec(us / NS_PER_US);
    put('.');
    const uint64_t frac = us % NS_PER_US;
    put(static_cast<char>('0' + frac / (uint64_t{DECIMAL} * DECIMAL)));
    put(static_cast<char>('0' + frac / DECIMAL % DECIMAL));
    put(static_cast<char>('0' + frac % DECIMAL));
    return *this;
}

TraceLine &TraceLine::bytes(const char *key, const uint8_t *data, size_t count)
{
    static const char HEX[] = "0123456789abcdef";
    put_key(key);
    if (count == 0) {
        put('-');
    }
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            put(':');
        }
        put(HEX[data[i] >> HEX_DIGIT_BITS]);
        put(HEX[data[i] & 0xFU]);
    }
    return *this;
}

void TraceLine::emit()
{
    if (trace_fd < 0) {
        return;
    }
    buffer_[length_] = '\n';
    write_all(trace_fd, buffer_, length_ + 1);
}

void say(const char *message)
{
    write_all(STDERR_FILENO, message, strlen(message));
}

}  // namespace piemu
