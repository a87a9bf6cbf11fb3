// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// How the stand-ins for the bus write a transfer into their call logs.
#ifndef TESTS_SUPPORT_CALL_LOG_H
#define TESTS_SUPPORT_CALL_LOG_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace call_log {

// "VERB b0 b1 ...", each byte as two lower-case hexadecimal digits.
inline std::string with_bytes(const char *verb, const void *bytes, size_t count)
{
    std::string text = verb;
    for (size_t i = 0; i < count; ++i) {
        char byte[4];
        (void)snprintf(byte, sizeof byte, " %02x", static_cast<const unsigned char *>(bytes)[i]);
        text += byte;
    }
    return text;
}

}  // namespace call_log

#endif
