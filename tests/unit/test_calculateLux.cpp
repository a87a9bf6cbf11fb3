// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The lux computation, from raw counts to whole lux: a pure function of
// the counts it is given, and the one definition of a full channel.
#include "TSL2581.h"
#include "fake_sensor_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct LuxCase {
    const char *name;
    uint16_t iGain;
    uint16_t tIntCycles;
    uint16_t channel_0;  // raw counts the sensor reports
    uint16_t channel_1;
    uint32_t lux;
};
void PrintTo(const LuxCase &c, std::ostream *os) { *os << c.name; }

class LuxTest : public ::testing::TestWithParam<LuxCase> {
protected:
    void SetUp() override { fake_bus::reset(); }
};

TEST_P(LuxTest, turns_raw_counts_into_whole_lux_without_touching_the_bus)
{
    const LuxCase &c = GetParam();
    EXPECT_EQ(calculateLux(c.iGain, c.tIntCycles, Channel_Counts{c.channel_0, c.channel_1}), c.lux);
    EXPECT_EQ(fake_bus::events().size(), 0U);
}

std::string case_name(const ::testing::TestParamInfo<LuxCase> &info) { return info.param.name; }

// The program's own settings: gain 16x, 148 cycles, so a scaled count is the
// raw count / 16.
INSTANTIATE_TEST_SUITE_P(
    Gain16x148Cycles, LuxTest,
    ::testing::Values(LuxCase{"indoor", 2, 148, 1000, 200, 5},
                      LuxCase{"no_infrared", 2, 148, 1000, 0, 8},
                      LuxCase{"darkness", 2, 148, 0, 0, 0},
                      LuxCase{"below_one_scaled_count", 2, 148, 63, 0, 0},
                      LuxCase{"one_scaled_count", 2, 148, 64, 0, 1},
                      LuxCase{"brightest_below_full", 2, 148, 65534, 0, 532},
                      LuxCase{"mostly_infrared_gives_0", 2, 148, 1000, 1000, 0},
                      LuxCase{"equal_counts_below_full_give_0", 2, 148, 65534, 65534, 0}),
    case_name);

// A channel-1 term at least as large as the channel-0 term gives 0, never a
// wrapped value near 65535.
INSTANTIATE_TEST_SUITE_P(
    InfraredAboveVisible, LuxTest,
    ::testing::Values(LuxCase{"scaled_ch1_of_0", 2, 148, 0, 1, 0},
                      LuxCase{"scaled_ch1_of_1", 2, 148, 0, 16, 0},
                      LuxCase{"scaled_ch1_of_2", 2, 148, 0, 32, 0},
                      LuxCase{"scaled_ch1_of_3", 2, 148, 0, 48, 0},
                      LuxCase{"ch0_scales_to_0", 2, 148, 15, 48, 0},
                      LuxCase{"ch1_just_below_full", 2, 148, 0, 65534, 0},
                      LuxCase{"gain_1x_ch1_of_3", 0, 148, 0, 3, 0}),
    case_name);

// A saturated channel reads as the top of the range, never as darkness or
// a plausible number: 65535 is full. At 74 cycles and more no per-cycle
// limit (900 to 1024) clips a channel below it, so a count below it is the
// light, whatever it gives.
INSTANTIATE_TEST_SUITE_P(
    Saturation, LuxTest,
    ::testing::Values(LuxCase{"channel_0", 2, 148, 65535, 0, 65535},
                      LuxCase{"channel_1", 2, 148, 0, 65535, 65535},
                      LuxCase{"both_channels", 2, 148, 65535, 65535, 65535},
                      LuxCase{"gain_1x_channel_0", 0, 148, 65535, 0, 65535},
                      LuxCase{"channel_0_one_below_full_is_a_count", 2, 148, 65534, 0, 532},
                      // Equal counts below 65535 are infrared only: 0.
                      LuxCase{"both_below_65535_at_74_cycles", 0, 74, 65280, 65280, 0},
                      LuxCase{"channel_1_below_65535_at_74_cycles", 0, 74, 30000, 65280, 0}),
    case_name);

// Raw channel 0 at 16000 (scaled 1000): the last and first ratio of each band.
INSTANTIATE_TEST_SUITE_P(
    BandEdges, LuxTest,
    ::testing::Values(LuxCase{"band1_top", 2, 148, 16000, 4816, 58},
                      LuxCase{"band2_bottom", 2, 148, 16000, 4832, 57},
                      LuxCase{"band2_top", 2, 148, 16000, 6096, 29},
                      LuxCase{"band3_bottom", 2, 148, 16000, 6112, 29},
                      LuxCase{"band3_top", 2, 148, 16000, 7200, 17},
                      LuxCase{"band4_bottom", 2, 148, 16000, 7216, 17},
                      LuxCase{"band4_top", 2, 148, 16000, 8640, 8},
                      LuxCase{"band5_bottom", 2, 148, 16000, 8656, 0}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    OtherGainsAndCycles, LuxTest,
    ::testing::Values(LuxCase{"gain_1x_largest", 0, 148, 64511, 0, 8387},
                      LuxCase{"gain_1x_half_rounds_up", 0, 148, 4096, 0, 533},
                      LuxCase{"gain_8x", 1, 148, 5000, 1000, 51},
                      LuxCase{"gain_111x", 3, 148, 30000, 5000, 26},
                      LuxCase{"cycles_296", 0, 296, 2000, 0, 130},
                      LuxCase{"cycles_74", 0, 74, 32767, 0, 8520},
                      // Products of 2^32 and more no longer wrap to darkness.
                      LuxCase{"cycles_74_product_of_2_pow_32", 0, 74, 32768, 0, 8520},
                      LuxCase{"cycles_74_largest", 0, 74, 64511, 0, 16773},
                      LuxCase{"cycles_147_large_count", 0, 147, 64000, 0, 8377},
                      LuxCase{"cycles_1", 0, 1, 1, 0, 19},
                      LuxCase{"cycles_1_capped_at_65535", 0, 1, 60000, 0, 65535},
                      LuxCase{"cycles_0_gives_0", 0, 0, 1000, 0, 0},
                      // An unknown gain index scales as 1x.
                      LuxCase{"gain_index_4_as_1x", 4, 148, 4096, 0, 533},
                      LuxCase{"gain_index_65535_as_1x", 65535, 148, 1000, 200, 82},
                      LuxCase{"gain_1x_reference", 0, 148, 1000, 200, 82}),
    case_name);

// The meter's three ranges (16x and 148 cycles, 1x and 148, 1x and 74)
// read one light as one lux: the counts that 300 lux without infrared,
// 250 lux with a quarter and 100 lux with a tenth give at each.
INSTANTIATE_TEST_SUITE_P(
    SameLightEveryRange, LuxTest,
    ::testing::Values(LuxCase{"lux_300_at_16x_148", 2, 148, 36923, 0, 300},
                      LuxCase{"lux_300_at_1x_148", 0, 148, 2308, 0, 300},
                      LuxCase{"lux_300_at_1x_74", 0, 74, 1154, 0, 300},
                      LuxCase{"lux_250_ir_quarter_at_16x_148", 2, 148, 57143, 14286, 250},
                      LuxCase{"lux_250_ir_quarter_at_1x_148", 0, 148, 3571, 893, 250},
                      LuxCase{"lux_250_ir_quarter_at_1x_74", 0, 74, 1786, 446, 250},
                      LuxCase{"lux_100_ir_tenth_at_16x_148", 2, 148, 15094, 1509, 100},
                      LuxCase{"lux_100_ir_tenth_at_1x_148", 0, 148, 943, 94, 100},
                      LuxCase{"lux_100_ir_tenth_at_1x_74", 0, 74, 472, 47, 100}),
    case_name);

// At 74 cycles and more a channel is held at 65535 before any per-cycle
// limit: at 65535 the reading is off the scale, below it a true value. At
// 74 cycles (scale 2) the top is 17,039 lux without infrared and 13,894
// with a tenth. Below 74 cycles, which the meter never reads with, full
// is still 65535 alone: a count that a per-cycle limit held lower is
// taken for the light there, which is why no range has fewer cycles.
INSTANTIATE_TEST_SUITE_P(
    Ceilings, LuxTest,
    ::testing::Values(LuxCase{"cycles_74_largest", 0, 74, 65534, 0, 17039},
                      LuxCase{"cycles_74_largest_ir_tenth", 0, 74, 65534, 6553, 13894},
                      LuxCase{"cycles_74_channel_0_full", 0, 74, 65535, 0, 65535},
                      LuxCase{"cycles_74_channel_1_full", 0, 74, 20000, 65535, 65535},
                      LuxCase{"cycles_74_with_infrared", 0, 74, 20000, 5000, 2800},
                      LuxCase{"cycles_63_below_full", 0, 63, 63503, 0, 19394},
                      LuxCase{"cycles_63_a_count_where_a_margin_once_was", 0, 63, 63504, 0, 19395},
                      LuxCase{"cycles_1_at_1024_a_cycle_is_a_count", 0, 1, 1024, 0, 19703},
                      LuxCase{"cycles_1_at_1008_a_cycle_is_a_count", 0, 1, 1008, 0, 19395},
                      LuxCase{"cycles_1_below_the_per_cycle_limit", 0, 1, 50, 0, 962}),
    case_name);

struct FullCase {
    const char *name;
    uint16_t cycles;
    uint16_t first_full;  // the lowest count that is full
};
void PrintTo(const FullCase &c, std::ostream *os) { *os << c.name; }

class FullTest : public ::testing::TestWithParam<FullCase> {};

// One definition of full: 65535, at every number of cycles, and the lux
// computation and the range choice agree.
TEST_P(FullTest, is_one_definition_for_the_lux_and_the_range)
{
    const FullCase &c = GetParam();
    EXPECT_FALSE(Is_Full(static_cast<uint16_t>(c.first_full - 1)));
    EXPECT_TRUE(Is_Full(c.first_full));
    EXPECT_TRUE(Is_Full(65535));
    EXPECT_NE(calculateLux(0, c.cycles, Channel_Counts{static_cast<uint16_t>(c.first_full - 1), 0}), 65535U);
    EXPECT_EQ(calculateLux(0, c.cycles, Channel_Counts{c.first_full, 0}), 65535U);
    EXPECT_EQ(calculateLux(0, c.cycles, Channel_Counts{0, c.first_full}), 65535U);
}

INSTANTIATE_TEST_SUITE_P(Fulls, FullTest,
                         ::testing::Values(FullCase{"cycles_148", 148, 65535}, FullCase{"cycles_74", 74, 65535},
                                           FullCase{"cycles_64", 64, 65535}, FullCase{"cycles_63", 63, 65535}),
                         [](const ::testing::TestParamInfo<FullCase> &info) { return std::string(info.param.name); });

TEST(FullRange, the_least_sensitive_range_reads_full_as_65535_and_stays)
{
    // 1x and 74 cycles, the last range: a full channel there is the top.
    EXPECT_EQ(Choose_Range(2, Channel_Counts{65535, 1000}), 2);
    EXPECT_EQ(calculateLux(Range_Gain(2), Range_Cycles(2), Channel_Counts{65535, 1000}), 65535U);
}

}  // namespace
