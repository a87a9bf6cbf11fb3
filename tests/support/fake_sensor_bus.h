// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A recording stand-in for the two register transfers and the library's
// pause, linked in place of DEV_Config and the bcm2835 library when the
// sensor module is tested alone. Behind it sits a register file that answers
// reads like a TSL2581 would, or nothing at all.
#ifndef TESTS_SUPPORT_FAKE_SENSOR_BUS_H
#define TESTS_SUPPORT_FAKE_SENSOR_BUS_H

#include <cstdint>
#include <ostream>
#include <vector>

namespace fake_bus {

struct Event {
    enum Kind { Write, Read, Delay } kind;
    uint8_t command;  // Write, Read
    uint8_t data;     // Write
    uint32_t ms;      // Delay
    bool operator==(const Event &other) const;
};
std::ostream &operator<<(std::ostream &os, const Event &event);

inline Event W(uint8_t command, uint8_t data) { return {Event::Write, command, data, 0}; }
inline Event R(uint8_t command) { return {Event::Read, command, 0, 0}; }
inline Event D(uint32_t ms) { return {Event::Delay, 0, 0, ms}; }

// Clears the log and the registers; the device answers again. Each
// transfer function stands for an access with its one repetition: it
// fails only when the access would fail twice.
void reset();
// The byte that a read of register `reg` (bits 4-0 of the command) returns.
void set_register(uint8_t reg, uint8_t value);
// No device at all: every read yields its own command byte.
void set_absent(bool absent);
// Only reads with this command byte get no answer.
void fail_reads_of(uint8_t command);
// Only writes with this command byte are lost (the register keeps its value).
void fail_writes_of(uint8_t command);
const std::vector<Event> &events();
// A pause for Init_TSL2581: logged as D(ms), and it takes no time.
void pause_ms(uint32_t ms);

// A device model behind the bus in place of the register file (the
// meter's tests: a sensor that integrates on a virtual clock). Each call
// is an access with its repetition; false when it fails.
class Device {
public:
    Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    virtual ~Device() = default;
    virtual bool write(uint8_t command, uint8_t data) = 0;
    virtual bool read(uint8_t command, uint8_t *data) = 0;
};
// Until reset(); nullptr: the register file again.
void set_device(Device *device);

}  // namespace fake_bus

#endif
