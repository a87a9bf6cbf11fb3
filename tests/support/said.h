// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The program's lines on standard error as the tests expect them, built
// from the program's own table of texts (Messages.h), so that a text lives
// in one place: the prefix and the formatted text, without the newline.
#ifndef TSL2581_TESTS_SAID_H
#define TSL2581_TESTS_SAID_H

#include "Messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string Said_V(const char *format, va_list arguments)
{
    char text[1024];
    (void)vsnprintf(text, sizeof text, format, arguments);
    return std::string(MESSAGE_PREFIX) + text;
}

// One line, whole.
inline std::string Said(const char *format, ...) __attribute__((format(printf, 1, 2)));
// NOLINTNEXTLINE(cert-dcl50-cpp): C's variadic form, for the compiler's check of the format
inline std::string Said(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string line = Said_V(format, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized): va_start above
    va_end(arguments);
    return line;
}

// What every line of a text starts with: the prefix and the text up to
// its first conversion.
inline std::string Said_Start(const char *format)
{
    const std::string text(format);
    return MESSAGE_PREFIX + text.substr(0, text.find('%'));
}

// The library path's line on its bus speed where it is not 399 kHz, with
// its newline: the core clock in MHz, where it comes from
// (Message::CORE_CLOCK_*), the divider.
inline std::string Said_Bus_Speed(unsigned mhz, const char *source, unsigned divider)
{
    constexpr unsigned SCL_KHZ = 400;
    return Said(Message::BUS_SPEED, SCL_KHZ, mhz, source, divider) + "\n";
}

// Whether `line` is one of a text's lines, by its start.
inline bool Is_Said(const std::string &line, const char *format) { return line.rfind(Said_Start(format), 0) == 0; }

#endif
