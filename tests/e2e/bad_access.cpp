// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Touches the I2C master's page where the emulator has no register: at the
// byte offset given as the argument from the BSC1 base. The emulator must
// stop it with a message instead of guessing.
#include <bcm2835.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 2 || bcm2835_init() == 0 || bcm2835_i2c_begin() == 0) {
        return 1;
    }
    const unsigned long offset = std::strtoul(argv[1], nullptr, 0);
    const volatile uint8_t *byte = reinterpret_cast<volatile uint8_t *>(bcm2835_bsc1) + offset;
    std::printf("%u\n", static_cast<unsigned>(*byte));
    return 0;
}
