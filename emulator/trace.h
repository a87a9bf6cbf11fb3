// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The emulator's trace: one line per event, written with write(2) at once so
// that a test sees every line even when the traced program is killed. Lines
// are built in a fixed buffer without allocation, because most of them are
// made inside the SIGSEGV handler.
#ifndef EMULATOR_TRACE_H
#define EMULATOR_TRACE_H

#include <cstddef>
#include <cstdint>

namespace piemu {

// Opens the trace file for appending; false when it cannot be opened.
bool trace_open(const char *path);
bool trace_enabled();

// One trace line: "EVENT key=value ...\n".
class TraceLine {
public:
    explicit TraceLine(const char *event);
    TraceLine &text(const char *key, const char *value);
    TraceLine &hex(const char *key, uint32_t value, unsigned digits);
    TraceLine &dec(const char *key, uint64_t value);
    // Nanoseconds shown as microseconds with one decimal ("12.3").
    TraceLine &micros(const char *key, uint64_t ns);
    // Nanoseconds shown as milliseconds with three decimals ("500.000").
    TraceLine &millis(const char *key, uint64_t ns);
    // Bytes as two-digit hex joined by ':' ("80:01"); "-" for none.
    TraceLine &bytes(const char *key, const uint8_t *data, size_t count);
    // Writes the line to the trace file, if one is open.
    void emit();

private:
    void put(char c);
    void put(const char *s);
    void put_key(const char *key);
    void put_dec(uint64_t value);

    static constexpr size_t CAPACITY = 512;
    char buffer_[CAPACITY];
    size_t length_ = 0;
};

// Writes a message to standard error with write(2): usable in a signal handler.
void say(const char *message);

}  // namespace piemu

#endif
