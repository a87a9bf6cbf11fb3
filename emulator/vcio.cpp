// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "vcio.h"

#include "emulator.h"
#include "trace.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace piemu {
namespace {

constexpr char DEV_VCIO[] = "/dev/vcio";
// The vcio driver's one ioctl: a property buffer, answered in place.
constexpr unsigned VCIO_MAGIC = 100;
constexpr unsigned long IOCTL_MBOX_PROPERTY = _IOWR(VCIO_MAGIC, 0, char *);

// The property buffer: its size in bytes, a request/response code, then
// tags (id, value buffer size, request/response indicator, value) up to
// the end tag 0. Every field is a 32-bit word.
constexpr uint32_t CODE_REQUEST = 0x00000000;
constexpr uint32_t CODE_SUCCESS = 0x80000000;
constexpr uint32_t CODE_PARSE_ERROR = 0x80000001;
constexpr uint32_t TAG_END = 0;
constexpr uint32_t TAG_GET_MAX_CLOCK_RATE = 0x00030004;
constexpr uint32_t TAG_RESPONSE = 0x80000000;
constexpr uint32_t CLOCK_CORE = 4;
constexpr size_t HEADER_WORDS = 2;
constexpr size_t TAG_HEADER_WORDS = 3;
constexpr uint32_t CLOCK_RATE_BYTES = 8;  // clock id, rate
constexpr size_t WORD = sizeof(uint32_t);
// More than any request the program makes; the firmware's own limit is far above.
constexpr uint32_t BUFFER_MAX = 1024;
constexpr unsigned TAG_DIGITS = 8;

int vcio_fd = -1;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The rate the firmware gives for the core clock.
uint32_t core_rate()
{
    return emu->settings.mailbox.answer == MailboxAnswer::rate ? emu->settings.mailbox.rate_hz
                                                               : emu->settings.core_hz;
}

// Answers the tags of the buffer in place; the trace line says what was asked.
void answer(uint32_t *buffer, size_t words, TraceLine &line)
{
    if (emu->settings.mailbox.answer == MailboxAnswer::error) {
        buffer[1] = CODE_PARSE_ERROR;
        line.text("result", "error");
        return;
    }
    buffer[1] = CODE_SUCCESS;
    line.text("result", "ok");
    size_t at = HEADER_WORDS;
    while (at + TAG_HEADER_WORDS <= words && buffer[at] != TAG_END) {
        const uint32_t tag = buffer[at];
        const uint32_t value_bytes = buffer[at + 1];
        const size_t value_words = (value_bytes + WORD - 1) / WORD;
        if (at + TAG_HEADER_WORDS + value_words > words) {
            break;
        }
        uint32_t *value = buffer + at + TAG_HEADER_WORDS;
        line.hex("tag", tag, TAG_DIGITS);
        if (tag == TAG_GET_MAX_CLOCK_RATE && value_bytes >= CLOCK_RATE_BYTES) {
            line.dec("clock", value[0]);
            value[1] = value[0] == CLOCK_CORE ? core_rate() : 0;
            buffer[at + 2] = TAG_RESPONSE | CLOCK_RATE_BYTES;
            line.dec("rate", value[1]);
        }
        at += TAG_HEADER_WORDS + value_words;
    }
}

}  // namespace

bool is_vcio_path(const char *path) { return path != nullptr && std::strcmp(path, DEV_VCIO) == 0; }

int vcio_open(const char *path, int flags)
{
    TraceLine line("vcio-open");
    line.text("path", path);
    int fd = -1;
    if (emu->settings.mailbox.answer == MailboxAnswer::absent) {
        errno = ENOENT;
    } else if (emu->settings.non_root) {
        errno = EACCES;  // crw-rw---- root video
    } else {
        fd = real_calls().open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    }
    const int error = errno;
    if (fd >= 0) {
        vcio_fd = fd;
        line.dec("fd", static_cast<uint64_t>(fd)).text("result", "ok");
    } else {
        line.text("result", errno_name(error));
    }
    line.millis("t", emulated_ns()).emit();
    errno = error;
    return fd;
}

bool is_vcio_fd(int fd) { return fd >= 0 && fd == vcio_fd; }

int vcio_ioctl(int fd, unsigned long request, void *argument)
{
    (void)fd;
    TraceLine line("vcio-ioctl");
    if (request != IOCTL_MBOX_PROPERTY) {
        line.text("result", "ENOTTY").millis("t", emulated_ns()).emit();
        errno = ENOTTY;
        return -1;
    }
    auto *buffer = static_cast<uint32_t *>(argument);
    const uint32_t size = buffer != nullptr ? buffer[0] : 0;
    if (size < (HEADER_WORDS + 1) * WORD || size > BUFFER_MAX || size % WORD != 0 || buffer[1] != CODE_REQUEST) {
        line.text("result", "EINVAL").millis("t", emulated_ns()).emit();
        errno = EINVAL;
        return -1;
    }
    answer(buffer, size / WORD, line);
    line.millis("t", emulated_ns()).emit();
    return 0;
}

void vcio_close(int fd)
{
    if (is_vcio_fd(fd)) {
        vcio_fd = -1;
    }
}

}  // namespace piemu
