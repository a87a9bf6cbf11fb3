// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// What the release binary prints on the emulated Pi, byte for byte: the
// set-up line, the ID line with the masked ID, the init line, lux lines that
// follow the light through the reference arithmetic, and the stop line.
#include "emulated.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::EmulatedRun;
using CountsList = std::vector<std::pair<uint16_t, uint16_t>>;

constexpr size_t PASSES = 7;

struct OutputCase {
    const char *name;
    std::vector<std::string> settings;
    uint8_t id_read;    // what the ID register read yields
    CountsList counts;  // the raw counts of each pass, the last repeating
    bool foreign = false;  // another chip's part number: no reading at all
};
void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

// Band edges, channel 1 above channel 0, darkness, and saturation last:
// the sensor gives a pair for each integration it completes, and a full
// channel makes the meter move its range and read a new integration, so
// the full pair repeats (the last pair does) as long as the meter moves.
const char CHANNELS[] = "PIEMU_SCENARIO=counts:4660/22136,100/20,0/48,30189/3019,1000/100,65535/7";
CountsList channel_counts() { return {{4660, 22136}, {100, 20}, {0, 48}, {30189, 3019}, {1000, 100}, {65535, 7}}; }

class Output : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Output, is_exact_from_start_to_stop)
{
    const OutputCase &c = GetParam();
    EmulatedRun run(c.settings);
    const test_support::ProcessResult result = e2e::run_passes(run, PASSES);

    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    const size_t lines = e2e::lux_values(result.out).size();
    if (c.foreign) {
        // Not a TSL2580 or TSL2581: the ID line as read, then nothing.
        EXPECT_EQ(result.out, e2e::start_output(c.id_read) + e2e::STOP_LINE);
        EXPECT_NE(result.err.find("a chip other than a TSL2580 or TSL2581 answers"), std::string::npos) << result.err;
        return;
    }
    ASSERT_GE(lines, PASSES);
    std::vector<uint32_t> expected;
    for (size_t pass = 0; pass < lines; ++pass) {
        const auto &counts = c.counts[std::min(pass, c.counts.size() - 1)];
        expected.push_back(e2e::reference_lux(counts.first, counts.second));
    }
    EXPECT_EQ(result.out, e2e::start_output(c.id_read) + e2e::lux_lines(expected) + e2e::STOP_LINE);
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, Output,
    ::testing::Values(OutputCase{"id_9B_prints_90", {"PIEMU_SENSOR_ID=0x9B", CHANNELS}, 0x9B, channel_counts()},
                      OutputCase{"id_8F_prints_80", {"PIEMU_SENSOR_ID=0x8F", CHANNELS}, 0x8F, channel_counts()},
                      OutputCase{"id_05_prints_00", {"PIEMU_SENSOR_ID=0x05", CHANNELS}, 0x05, channel_counts(), true},
                      OutputCase{"id_FF_prints_F0", {"PIEMU_SENSOR_ID=0xFF", CHANNELS}, 0xFF, channel_counts(), true}),
    [](const ::testing::TestParamInfo<OutputCase> &info) { return std::string(info.param.name); });

TEST(OutputOfLight, follows_a_fixed_level_from_the_first_reading)
{
    // 200 lux with an infrared share of 0.1, at gain 16x and 148 cycles.
    const double lux = 200;
    const double ir = 0.1;
    const double ch0 = lux / (0.130 - 0.240 * ir) * 16;
    const auto raw0 = static_cast<uint16_t>(std::lround(ch0));
    const auto raw1 = static_cast<uint16_t>(std::lround(ch0 * ir));

    EmulatedRun run({"PIEMU_SCENARIO=level:200,0.1"});
    const test_support::ProcessResult result = e2e::run_passes(run, 4);
    const std::vector<uint32_t> values = e2e::lux_values(result.out);
    ASSERT_GE(values.size(), 4U);
    // The first pass waits for the first integration's ADC_VALID: it reads
    // the light as every other does.
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], e2e::reference_lux(raw0, raw1)) << "pass " << i;
        EXPECT_NEAR(values[i], lux, lux * 0.02) << "pass " << i;
    }
}

// No device at all: the ID line shows 00 (no TSL258x has part number 0),
// no reading is ever printed, and standard error says once what is wrong
// and how to check it.
TEST(OutputWithoutSensor, prints_id_00_no_reading_and_says_once_that_nothing_answers)
{
    // A Pi 2, whose bus runs at 399 kHz: no line about its speed.
    EmulatedRun run({"PIEMU_BOARD=pi2", "PIEMU_FAULTS=absent"});
    const test_support::ProcessResult result = e2e::run_passes(run, PASSES);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, e2e::start_output(0x00) + e2e::STOP_LINE);
    EXPECT_EQ(result.err, Said(Message::NOTHING_ANSWERS, Message::WIRING_HINT) + "\n");
}

}  // namespace
