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

}  // namespace
