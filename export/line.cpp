// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
#include "line.h"

#include <algorithm>
#include <utility>

namespace tsl2581_export {

namespace {

constexpr std::string_view READING_PREFIX = "lux = ";
constexpr size_t MAX_DIGITS = 5;  // 65535
constexpr unsigned DECIMAL = 10;

// The meter's lines besides its readings, as they reach a reader of its
// standard output or of its journal.
constexpr std::string_view METER_LINES[] = {
    "bcm2835 init ",        "READ ID = 0x", "\t---- i2c sensor init ----", "---- i2c sensor init ----",
    "Handler:Program stop", "tsl2581: "};

bool Is_Text(std::string_view line) {
    return std::none_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7f;
    });
}

std::string_view Without_Line_End(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

const char *Skip_Reason(Skip why) {
    switch (why) {
        case Skip::meter_line:
            return "a line of the meter's that is not a reading";
        case Skip::not_a_reading:
            return "a line that is not a reading";
        case Skip::too_long:
            return "a line longer than 256 bytes";
        case Skip::not_text:
            return "a line with bytes that are not text";
        case Skip::unfinished:
            return "a last line with no newline";
    }
    return "a line that is not a reading";
}

Parsed Parse_Line(std::string_view line) {
    Parsed parsed;
    line = Without_Line_End(line);
    if (!Is_Text(line)) {
        parsed.why = Skip::not_text;
        return parsed;
    }
    if (line.substr(0, READING_PREFIX.size()) != READING_PREFIX) {
        parsed.why = Skip::not_a_reading;
        if (line.empty()) {
            parsed.why = Skip::meter_line;  // the blank line before the stop line
        }
        for (const std::string_view meter : METER_LINES) {
            if (line.substr(0, meter.size()) == meter) {
                parsed.why = Skip::meter_line;
            }
        }
        return parsed;
    }
    std::string_view number = line.substr(READING_PREFIX.size());
    if (!number.empty() && number.back() == ' ') {
        number.remove_suffix(1);
    }
    if (number.empty() || number.size() > MAX_DIGITS || (number[0] == '0' && number.size() > 1)) {
        return parsed;
    }
    uint32_t value = 0;
    for (const char c : number) {
        if (c < '0' || c > '9') {
            return parsed;
        }
        value = value * DECIMAL + static_cast<uint32_t>(c - '0');
    }
    if (value > SATURATED_LUX) {
        return parsed;
    }
    parsed.is_reading = true;
    parsed.lux = value;
    return parsed;
}

Line_Splitter::Line_Splitter(Line_Handler on_line, Skip_Handler on_skip)
    : on_line_(std::move(on_line)), on_skip_(std::move(on_skip)) {}

void Line_Splitter::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t newline = bytes.find('\n');
        const std::string_view part = bytes.substr(0, newline);
        if (!overlong_) {
            if (pending_.size() + part.size() > MAX_LINE) {
                overlong_ = true;
                pending_.clear();
            } else {
                pending_.append(part);
            }
        }
        if (newline == std::string_view::npos) {
            return;
        }
        bytes.remove_prefix(newline + 1);
        if (overlong_) {
            on_skip_(Skip::too_long);
        } else {
            on_line_(pending_);
        }
        pending_.clear();
        overlong_ = false;
    }
}

void Line_Splitter::Finish() {
    if (overlong_) {
        on_skip_(Skip::too_long);
    } else if (!pending_.empty()) {
        on_skip_(Skip::unfinished);
    }
    pending_.clear();
    overlong_ = false;
}

}  // namespace tsl2581_export
