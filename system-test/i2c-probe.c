/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Copyright 2026-2027 The tsl2581 authors */
/*
 * Usage: i2c-probe DEVICE ADDRESS COMMAND MESSAGES
 *
 * One transfer through Linux's i2c-dev (DEVICE, e.g. /dev/i2c-1) to the
 * 7-bit ADDRESS, timed around the ioctl alone: on the emulated Pi 2 the
 * start and end of a process take hundreds of milliseconds, the transfer
 * itself well under one. MESSAGES is
 *   1  one message: the byte COMMAND written
 *   2  two messages in one I2C_RDWR: COMMAND written, then one byte read
 *      after a repeated start (as i2cget reads a register)
 * Prints "ok", "ok 0xNN" (the byte read) or the error's name (EREMOTEIO
 * for a NACK, ETIMEDOUT when the driver gave up), then the time the
 * transfer took in microseconds. Exit status 0 once it has printed that,
 * 2 when the device cannot be opened or the arguments are wrong.
 *
 * Part of the full-system test (system-test/make-initramfs builds it
 * static for the guest), not of the program.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static const char *error_name(int error)
{
    switch (error) {
    case EREMOTEIO: return "EREMOTEIO";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EIO: return "EIO";
    case EAGAIN: return "EAGAIN";
    case EBUSY: return "EBUSY";
    case ENXIO: return "ENXIO";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return strerror(error);
    }
}

static int64_t now_us(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: i2c-probe DEVICE ADDRESS COMMAND MESSAGES\n");
        return 2;
    }
    uint8_t command = (uint8_t)strtoul(argv[3], NULL, 0);
    uint8_t value = 0;
    unsigned long messages = strtoul(argv[4], NULL, 0);
    struct i2c_msg msgs[2] = {
        { .addr = (uint16_t)strtoul(argv[2], NULL, 0), .flags = 0, .len = 1, .buf = &command },
        { .addr = msgs[0].addr, .flags = I2C_M_RD, .len = 1, .buf = &value },
    };
    if (messages < 1 || messages > 2) {
        fprintf(stderr, "i2c-probe: MESSAGES is 1 or 2\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "i2c-probe: %s: %s\n", argv[1], strerror(errno));
        return 2;
    }
    struct i2c_rdwr_ioctl_data transfer = { .msgs = msgs, .nmsgs = (uint32_t)messages };
    int64_t started = now_us();
    int result = ioctl(fd, I2C_RDWR, &transfer);
    int error = errno;
    int64_t took = now_us() - started;
    close(fd);
    if (result < 0) {
        printf("%s %lld us\n", error_name(error), (long long)took);
    } else if (messages == 2) {
        printf("ok 0x%02x %lld us\n", value, (long long)took);
    } else {
        printf("ok %lld us\n", (long long)took);
    }
    return 0;
}
