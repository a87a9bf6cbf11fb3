// The sensor sequences: the exact transfers of each operation, against a
// recording stand-in for the two register transfers.
#include "TSL2581.h"
#include "fake_sensor_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using fake_bus::D;
using fake_bus::Event;
using fake_bus::R;
using fake_bus::W;
using Events = std::vector<Event>;

// Read during static initialisation, before any test has run.
const uint16_t channel_0_at_start = Channel_0;
const uint16_t channel_1_at_start = Channel_1;

class SensorTest : public ::testing::Test {
protected:
    void SetUp() override { fake_bus::reset(); }
};

TEST_F(SensorTest, counts_are_zero_before_the_first_read)
{
    EXPECT_EQ(channel_0_at_start, 0);
    EXPECT_EQ(channel_1_at_start, 0);
}

TEST_F(SensorTest, init_powers_on_waits_then_configures_without_reading)
{
    Init_TSL2581();
    const Events expected = {W(0x80, 0x01), D(2000), W(0x81, 0x6C),
                             W(0x80, 0x03), W(0x82, 0x18), W(0x87, 0x02)};
    EXPECT_EQ(fake_bus::events(), expected);
}

TEST_F(SensorTest, init_runs_its_whole_sequence_when_no_device_answers)
{
    fake_bus::set_absent(true);
    Init_TSL2581();
    EXPECT_EQ(fake_bus::events().size(), 6U);
    EXPECT_EQ(fake_bus::events().back(), W(0x87, 0x02));
}

TEST_F(SensorTest, reload_sends_the_special_command_then_rewrites_control)
{
    Reload_register();
    const Events expected = {W(0xE1, 0x18), W(0x80, 0x03)};
    EXPECT_EQ(fake_bus::events(), expected);
}

struct ThresholdCase {
    const char *name;
    uint16_t min;
    uint16_t max;
    Events expected;
};
void PrintTo(const ThresholdCase &c, std::ostream *os) { *os << c.name; }

class ThresholdTest : public SensorTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, writes_low_then_high_threshold_low_byte_first)
{
    SET_Interrupt_Threshold(GetParam().min, GetParam().max);
    EXPECT_EQ(fake_bus::events(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, ThresholdTest,
    ::testing::Values(
        ThresholdCase{"mixed", 0x1234, 0xABCD, {W(0x83, 0x34), W(0x84, 0x12), W(0x85, 0xCD), W(0x86, 0xAB)}},
        ThresholdCase{"full_range", 0, 65535, {W(0x83, 0x00), W(0x84, 0x00), W(0x85, 0xFF), W(0x86, 0xFF)}},
        ThresholdCase{"min_above_max_is_not_swapped", 500, 100,
                      {W(0x83, 0xF4), W(0x84, 0x01), W(0x85, 0x64), W(0x86, 0x00)}}),
    [](const ::testing::TestParamInfo<ThresholdCase> &info) { return info.param.name; });

TEST_F(SensorTest, read_id_makes_one_read_and_returns_the_byte_unmasked)
{
    fake_bus::set_register(0x12, 0x9B);
    EXPECT_EQ(Read_ID(), 0x9B);
    EXPECT_EQ(fake_bus::events(), Events{R(0xD2)});
}

TEST_F(SensorTest, read_id_yields_its_command_byte_when_no_device_answers)
{
    fake_bus::set_absent(true);
    EXPECT_EQ(Read_ID(), 0xD2);
}

struct ChannelCase {
    const char *name;
    uint8_t data[4];  // registers 0x14 to 0x17
    uint16_t channel_0;
    uint16_t channel_1;
};
void PrintTo(const ChannelCase &c, std::ostream *os) { *os << c.name; }

class ChannelTest : public SensorTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelTest, reads_four_single_bytes_low_byte_first)
{
    for (uint8_t i = 0; i < 4; ++i) {
        fake_bus::set_register(static_cast<uint8_t>(0x14 + i), GetParam().data[i]);
    }
    Read_Channel();
    EXPECT_EQ(Channel_0, GetParam().channel_0);
    EXPECT_EQ(Channel_1, GetParam().channel_1);
    const Events expected = {R(0xD4), R(0xD5), R(0xD6), R(0xD7)};
    EXPECT_EQ(fake_bus::events(), expected);
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelTest,
                         ::testing::Values(ChannelCase{"distinct_bytes", {0x34, 0x12, 0x78, 0x56}, 0x1234, 0x5678},
                                           ChannelCase{"all_ones", {0xFF, 0xFF, 0xFF, 0xFF}, 65535, 65535},
                                           ChannelCase{"all_zeros", {0, 0, 0, 0}, 0, 0}),
                         [](const ::testing::TestParamInfo<ChannelCase> &info) { return info.param.name; });

TEST_F(SensorTest, read_channel_sees_command_bytes_when_no_device_answers)
{
    fake_bus::set_absent(true);
    Read_Channel();
    EXPECT_EQ(Channel_0, 0xD5D4);  // 54740
    EXPECT_EQ(Channel_1, 0xD7D6);  // 55254
}

TEST_F(SensorTest, a_single_failed_read_replaces_only_its_own_byte)
{
    fake_bus::set_register(0x14, 0x34);
    fake_bus::set_register(0x15, 0x12);
    fake_bus::set_register(0x16, 0x78);
    fake_bus::set_register(0x17, 0x56);
    fake_bus::fail_reads_of(0xD5);
    Read_Channel();
    EXPECT_EQ(Channel_0, 0xD534);
    EXPECT_EQ(Channel_1, 0x5678);
}

struct RangeCase {
    const char *name;
    uint8_t range;
    uint16_t gain_index;  // for calculateLux
    uint16_t cycles;
    uint32_t integration_ms;
    Events writes;  // of Set_Range
};
void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

class RangeTest : public SensorTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, has_its_setting_and_programs_it_with_the_adc_restarted_last)
{
    const RangeCase &c = GetParam();
    EXPECT_EQ(Range_Gain(c.range), c.gain_index);
    EXPECT_EQ(Range_Cycles(c.range), c.cycles);
    EXPECT_EQ(Range_Integration_Ms(c.range), c.integration_ms);
    Set_Range(c.range);
    EXPECT_EQ(fake_bus::events(), c.writes);
}

// Gain first, then fewer cycles. The ADC stops before the gain and time
// change and starts after them, so its next integration is wholly at them.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    ::testing::Values(
        RangeCase{"gain_16x_148_cycles_as_init", 0, 2, 148, 400,
                  {W(0x80, 0x01), W(0x87, 0x02), W(0x81, 0x6C), W(0x80, 0x03)}},
        RangeCase{"gain_1x_148_cycles", 1, 0, 148, 400, {W(0x80, 0x01), W(0x87, 0x00), W(0x81, 0x6C), W(0x80, 0x03)}},
        // 64 cycles of 400/148 ms are 172.97 ms: the wait is rounded up.
        RangeCase{"gain_1x_64_cycles", 2, 0, 64, 173, {W(0x80, 0x01), W(0x87, 0x00), W(0x81, 0xC0), W(0x80, 0x03)}},
        RangeCase{"past_the_last_as_the_first", 3, 2, 148, 400,
                  {W(0x80, 0x01), W(0x87, 0x02), W(0x81, 0x6C), W(0x80, 0x03)}}),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return info.param.name; });

struct ChoiceCase {
    const char *name;
    uint8_t range;  // the one the counts were read at
    uint16_t channel_0;
    uint16_t channel_1;
    uint8_t next;
};
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

class ChoiceTest : public SensorTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceTest, follows_the_latest_counts_without_touching_the_bus)
{
    const ChoiceCase &c = GetParam();
    fake_bus::set_register(0x14, static_cast<uint8_t>(c.channel_0 & 0xFF));
    fake_bus::set_register(0x15, static_cast<uint8_t>(c.channel_0 >> 8));
    fake_bus::set_register(0x16, static_cast<uint8_t>(c.channel_1 & 0xFF));
    fake_bus::set_register(0x17, static_cast<uint8_t>(c.channel_1 >> 8));
    Read_Channel();
    const size_t transfers = fake_bus::events().size();
    EXPECT_EQ(Choose_Range(c.range), c.next);
    EXPECT_EQ(fake_bus::events().size(), transfers);
}

// Ranges 0 (16x, 148 cycles), 1 (1x, 148) and 2 (1x, 64). Full: at or above
// 64512 of the ceiling of 65535. Up: where both counts would stay under
// 32767 there, 16 times the count for 16x, 148/64 times for 148 cycles.
INSTANTIATE_TEST_SUITE_P(
    Choices, ChoiceTest,
    ::testing::Values(ChoiceCase{"darkness_stays_at_16x", 0, 0, 0, 0},
                      ChoiceCase{"16x_just_below_full_stays", 0, 64511, 0, 0},
                      ChoiceCase{"16x_channel_0_full_goes_to_the_least_sensitive", 0, 64512, 0, 2},
                      ChoiceCase{"16x_channel_1_full_goes_to_the_least_sensitive", 0, 1000, 64512, 2},
                      ChoiceCase{"16x_both_saturated", 0, 65535, 65535, 2},
                      ChoiceCase{"16x_no_device_answering_stays", 0, 0xD5D4, 0xD7D6, 0},
                      ChoiceCase{"1x_148_full_goes_to_64_cycles", 1, 64512, 100, 2},
                      ChoiceCase{"1x_148_fits_16x", 1, 2047, 0, 0},
                      ChoiceCase{"1x_148_just_too_much_for_16x", 1, 2048, 0, 1},
                      ChoiceCase{"1x_148_channel_1_too_much_for_16x", 1, 100, 2048, 1},
                      // 64512 at 16x is 4032 at 1x: a light that just filled
                      // 16x stays at 1x until it halves.
                      ChoiceCase{"1x_148_where_16x_filled_stays", 1, 4032, 0, 1},
                      ChoiceCase{"64_cycles_fits_16x_straight_away", 2, 885, 0, 0},
                      ChoiceCase{"64_cycles_fits_148_cycles", 2, 886, 0, 1},
                      ChoiceCase{"64_cycles_just_fits_148_cycles", 2, 14169, 3000, 1},
                      ChoiceCase{"64_cycles_just_too_much_for_148_cycles", 2, 14170, 3000, 2},
                      ChoiceCase{"64_cycles_full_has_nowhere_to_go", 2, 65535, 0, 2},
                      ChoiceCase{"not_a_range_goes_back_to_the_first", 7, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return info.param.name; });

}  // namespace
