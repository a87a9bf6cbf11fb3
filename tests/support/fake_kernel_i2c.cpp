// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "fake_kernel_i2c.h"

#include "DEV_KernelI2C.h"
#include "call_log.h"

namespace fake_kernel_i2c {
namespace {

Settings current;
std::vector<std::string> log;

}  // namespace

void reset()
{
    current = Settings{};
    log.clear();
}

Settings &settings() { return current; }

const std::vector<std::string> &calls() { return log; }

}  // namespace fake_kernel_i2c

using fake_kernel_i2c::current;
using fake_kernel_i2c::log;

bool KernelI2C_FindAdapter(HeaderController controller, int32_t *adapter)
{
    log.emplace_back(controller == HeaderController::BSC1 ? "find bsc1" : "find rp1");
    *adapter = current.adapter;
    return !current.lookup_fails;
}

bool KernelI2C_Open(int32_t adapter)
{
    log.push_back("open " + std::to_string(adapter));
    return current.opens;
}

void KernelI2C_Close(void) { log.emplace_back("close"); }

bool KernelI2C_Write(const uint8_t *bytes, uint32_t length)
{
    log.push_back(call_log::with_bytes("write", bytes, length));
    return current.write_ok;
}

bool KernelI2C_ReadRegister(uint8_t command, uint8_t *value)
{
    log.push_back(call_log::with_bytes("read register", &command, 1));
    if (current.read_ok) {
        *value = current.read_byte;
    }
    return current.read_ok;
}
