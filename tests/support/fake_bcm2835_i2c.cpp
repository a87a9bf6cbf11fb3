// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "fake_bcm2835_i2c.h"

#include <bcm2835.h>

#include <cerrno>
#include <cstdio>

namespace fake_i2c {
namespace {

Settings current;
std::vector<std::string> log;
uint32_t writes = 0;
uint32_t reads = 0;

std::string hex_bytes(const char *buf, uint32_t len)
{
    std::string text;
    for (uint32_t i = 0; i < len; ++i) {
        char byte[4];
        snprintf(byte, sizeof byte, " %02X", static_cast<unsigned>(static_cast<unsigned char>(buf[i])));
        text += byte;
    }
    return text;
}

}  // namespace

void reset()
{
    current = Settings{};
    log.clear();
    writes = 0;
    reads = 0;
}
Settings &settings() { return current; }
const std::vector<std::string> &calls() { return log; }

}  // namespace fake_i2c

using fake_i2c::log;

int bcm2835_init(void)
{
    log.emplace_back("init");
    if (fake_i2c::settings().init_result == 0) {
        errno = fake_i2c::settings().init_errno;
    }
    return fake_i2c::settings().init_result;
}

int bcm2835_close(void)
{
    log.emplace_back("close");
    return 1;
}

int bcm2835_i2c_begin(void)
{
    log.emplace_back("i2c_begin");
    return fake_i2c::settings().begin_result;
}

void bcm2835_i2c_end(void) { log.emplace_back("i2c_end"); }

void bcm2835_i2c_setSlaveAddress(uint8_t addr)
{
    char text[32];
    snprintf(text, sizeof text, "setSlaveAddress 0x%02X", static_cast<unsigned>(addr));
    log.emplace_back(text);
}

void bcm2835_i2c_set_baudrate(uint32_t baudrate) { log.push_back("set_baudrate " + std::to_string(baudrate)); }

void bcm2835_i2c_setClockDivider(uint16_t divider) { log.push_back("setClockDivider " + std::to_string(divider)); }

uint8_t bcm2835_i2c_write(const char *buf, uint32_t len)
{
    log.push_back("write" + fake_i2c::hex_bytes(buf, len));
    const uint8_t ok = BCM2835_I2C_REASON_OK;
    return fake_i2c::writes++ < fake_i2c::settings().failing_writes ? fake_i2c::settings().write_reason : ok;
}

uint8_t bcm2835_i2c_read(char *buf, uint32_t len)
{
    log.push_back("read " + std::to_string(len));
    const bool failing = fake_i2c::reads++ < fake_i2c::settings().failing_reads;
    if ((!failing || fake_i2c::settings().read_delivers) && len > 0) {
        buf[0] = static_cast<char>(fake_i2c::settings().read_byte);
    }
    const uint8_t ok = BCM2835_I2C_REASON_OK;
    return failing ? fake_i2c::settings().read_reason : ok;
}

// The library's exported mapping, which the stop from a signal handler
// releases directly; a test points them at memory of its own.
uint32_t *bcm2835_peripherals = nullptr;
size_t bcm2835_peripherals_size = 0;
volatile uint32_t *bcm2835_gpio = nullptr;
