// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The meter's output, taken apart: bytes into lines of a bounded length,
// and each line into a reading or the reason it is not one.
#ifndef EXPORT_LINE_H
#define EXPORT_LINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tsl2581_export {

// The meter's count for "more light than the sensor can show".
constexpr uint32_t SATURATED_LUX = 65535;

struct Reading {
    uint32_t lux = 0;        // whole lux; meaningless while saturated
    bool saturated = false;  // the meter printed 65535
    int64_t time_us = 0;     // when it was read, microseconds since the epoch (UTC)
};

// Why a line is not a reading. The meter's own lines (its ID, the set-up,
// the stop, its messages on standard error in the journal) are expected
// around the readings; the rest is input nobody should send.
enum class Skip { meter_line, not_a_reading, too_long, not_text, unfinished };

const char *Skip_Reason(Skip why);

// A reading or a reason.
struct Parsed {
    bool is_reading = false;
    uint32_t lux = 0;
    Skip why = Skip::not_a_reading;
};

// "lux = N" with the meter's trailing blank and carriage return, or
// without them (the journal keeps the line as written, less the newline).
// N is 0 to 65535, written as the meter writes it: digits, no sign, no
// leading zero.
Parsed Parse_Line(std::string_view line);

// Cuts a byte stream into lines. A line longer than MAX_LINE is skipped
// whole (up to its newline) and given as too_long, once; the bytes after
// the last newline are given as unfinished at the end of the input.
class Line_Splitter {
public:
    static constexpr size_t MAX_LINE = 256;
    using Line_Handler = std::function<void(std::string_view line)>;
    using Skip_Handler = std::function<void(Skip why)>;

    Line_Splitter(Line_Handler on_line, Skip_Handler on_skip);
    void Feed(std::string_view bytes);
    void Finish();

private:
    Line_Handler on_line_;
    Skip_Handler on_skip_;
    std::string pending_;
    bool overlong_ = false;  // inside a line already too long
};

}  // namespace tsl2581_export

#endif
