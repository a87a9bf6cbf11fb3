// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "fake_sensor_bus.h"

#include "DEV_Config.h"

#include <array>
#include <iomanip>

namespace fake_bus {
namespace {

constexpr uint8_t REGISTER_MASK = 0x1F;  // bits 4-0 of a command byte
constexpr uint8_t TRANSACTION_MASK = 0x60;
constexpr uint8_t TRANSACTION_BYTE = 0x00;
constexpr int NO_FAILING_COMMAND = -1;

std::vector<Event> log;
std::array<uint8_t, REGISTER_MASK + 1> registers{};
bool absent = false;
int failing_command = NO_FAILING_COMMAND;
int failing_write = NO_FAILING_COMMAND;
Device *model = nullptr;

}  // namespace

bool Event::operator==(const Event &other) const
{
    return kind == other.kind && command == other.command && data == other.data && ms == other.ms;
}

std::ostream &operator<<(std::ostream &os, const Event &event)
{
    os << std::hex << std::uppercase << std::setfill('0');
    switch (event.kind) {
    case Event::Write:
        return os << "W(" << std::setw(2) << unsigned{event.command} << ' ' << std::setw(2)
                  << unsigned{event.data} << ')';
    case Event::Read:
        return os << "R(" << std::setw(2) << unsigned{event.command} << ')';
    case Event::Delay:
        return os << std::dec << "D(" << event.ms << " ms)";
    }
    return os;
}

void reset()
{
    log.clear();
    registers.fill(0);
    absent = false;
    failing_command = NO_FAILING_COMMAND;
    failing_write = NO_FAILING_COMMAND;
    model = nullptr;
}

void set_device(Device *device) { model = device; }

void set_register(uint8_t reg, uint8_t value) { registers.at(reg) = value; }
void set_absent(bool value) { absent = value; }
void fail_reads_of(uint8_t command) { failing_command = command; }
void fail_writes_of(uint8_t command) { failing_write = command; }
const std::vector<Event> &events() { return log; }

void pause_ms(uint32_t ms) { log.push_back(D(ms)); }

}  // namespace fake_bus

bool bcm2835_IIC_Write(uint8_t add_, uint8_t data_)
{
    fake_bus::log.push_back(fake_bus::W(add_, data_));
    if (fake_bus::model != nullptr) {
        return fake_bus::model->write(add_, data_);
    }
    if (fake_bus::absent || add_ == fake_bus::failing_write) {
        return false;
    }
    if ((add_ & fake_bus::TRANSACTION_MASK) == fake_bus::TRANSACTION_BYTE) {
        fake_bus::registers.at(add_ & fake_bus::REGISTER_MASK) = data_;
    }
    return true;
}

bool bcm2835_IIC_Read(uint8_t add_, uint8_t *data_)
{
    fake_bus::log.push_back(fake_bus::R(add_));
    if (fake_bus::model != nullptr) {
        return fake_bus::model->read(add_, data_);
    }
    if (fake_bus::absent || add_ == fake_bus::failing_command) {
        return false;
    }
    *data_ = fake_bus::registers.at(add_ & fake_bus::REGISTER_MASK);
    return true;
}
