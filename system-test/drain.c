/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Copyright 2026-2027 The tsl2581 authors */
/*
 * Usage: drain
 *
 * Returns once every byte written to standard output, a terminal, has left
 * it: a write to the serial console returns as soon as the kernel holds the
 * bytes, and a power-off right after it loses those still queued for the
 * UART. tcdrain waits for the tty's buffer and the UART's FIFO to empty.
 * Exit status 0 then, 1 when standard output is no terminal.
 *
 * Part of the full-system test (system-test/make-initramfs builds it
 * static for the guest), not of the program.
 */
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(void)
{
    if (tcdrain(STDOUT_FILENO) != 0) {
        perror("drain: tcdrain");
        return 1;
    }
    return 0;
}
