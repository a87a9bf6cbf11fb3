// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The exporter's input: only the meter's readings, written as it writes
// them, become readings; every other line is skipped with its reason.
#include "line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tsl2581_export {
namespace {

struct LineCase {
    const char *name;
    std::string line;
    bool is_reading;
    uint32_t lux;
    Skip why;
};
void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParseLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLine, takes_a_reading_only_as_the_meter_writes_it)
{
    const LineCase &c = GetParam();
    const Parsed parsed = Parse_Line(c.line);
    EXPECT_EQ(parsed.is_reading, c.is_reading);
    if (c.is_reading) {
        EXPECT_EQ(parsed.lux, c.lux);
    } else {
        EXPECT_EQ(parsed.why, c.why);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLine,
    ::testing::Values(LineCase{"a_reading_from_standard_output", "lux = 123 \r", true, 123, Skip::not_a_reading},
                      LineCase{"a_reading_from_the_journal_without_its_carriage_return", "lux = 123 ", true, 123,
                               Skip::not_a_reading},
                      LineCase{"darkness", "lux = 0 \r", true, 0, Skip::not_a_reading},
                      LineCase{"the_sensors_top_is_a_reading_marked_saturated_later", "lux = 65535 \r", true, 65535,
                               Skip::not_a_reading},
                      LineCase{"more_than_the_meter_can_print", "lux = 65536 \r", false, 0, Skip::not_a_reading},
                      LineCase{"a_leading_zero", "lux = 0123 \r", false, 0, Skip::not_a_reading},
                      LineCase{"a_sign", "lux = -5 \r", false, 0, Skip::not_a_reading},
                      LineCase{"no_number", "lux =  \r", false, 0, Skip::not_a_reading},
                      LineCase{"a_fraction", "lux = 12.5 \r", false, 0, Skip::not_a_reading},
                      LineCase{"text_after_the_number", "lux = 12 lx\r", false, 0, Skip::not_a_reading},
                      LineCase{"garbage", "hello", false, 0, Skip::not_a_reading},
                      LineCase{"binary_bytes", std::string("lux = 1\0002 \r", 10), false, 0, Skip::not_text},
                      LineCase{"the_meters_id", "READ ID = 0x90", false, 0, Skip::meter_line},
                      LineCase{"the_meters_set_up", "\t---- i2c sensor init ----", false, 0, Skip::meter_line},
                      LineCase{"the_blank_before_the_stop_line", "\r", false, 0, Skip::meter_line},
                      LineCase{"the_stop_line", "Handler:Program stop\r", false, 0, Skip::meter_line},
                      LineCase{"a_failure_of_the_meters_in_the_journal", "tsl2581: the sensor does not answer", false,
                               0, Skip::meter_line}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

struct Collected {
    std::vector<std::string> lines;
    std::vector<Skip> skips;
};

Collected Split(const std::vector<std::string> &chunks, bool finish = true)
{
    Collected got;
    Line_Splitter splitter([&](std::string_view line) { got.lines.emplace_back(line); },
                           [&](Skip why) { got.skips.push_back(why); });
    for (const std::string &chunk : chunks) {
        splitter.Feed(chunk);
    }
    if (finish) {
        splitter.Finish();
    }
    return got;
}

TEST(LineSplitter, joins_a_line_that_comes_in_pieces)
{
    const Collected got = Split({"lux = 1", "2 \r\nlux", " = 3 \r\n"});
    EXPECT_EQ(got.lines, (std::vector<std::string>{"lux = 12 \r", "lux = 3 \r"}));
    EXPECT_TRUE(got.skips.empty());
}

TEST(LineSplitter, skips_a_line_of_a_megabyte_whole_and_goes_on_with_the_next)
{
    const std::string huge(1 << 20, '7');
    const Collected got = Split({"lux = " + huge.substr(0, 1000), huge, "\nlux = 5 \r\n"});
    EXPECT_EQ(got.lines, (std::vector<std::string>{"lux = 5 \r"}));
    EXPECT_EQ(got.skips, (std::vector<Skip>{Skip::too_long}));
}

TEST(LineSplitter, never_takes_a_last_line_without_its_newline)
{
    // "lux = 1" may be the first digit of "lux = 12345" cut off.
    const Collected got = Split({"lux = 5 \r\nlux = 1"});
    EXPECT_EQ(got.lines, (std::vector<std::string>{"lux = 5 \r"}));
    EXPECT_EQ(got.skips, (std::vector<Skip>{Skip::unfinished}));
}

}  // namespace
}  // namespace tsl2581_export
