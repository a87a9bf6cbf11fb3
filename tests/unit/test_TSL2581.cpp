// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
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

// The fake bus keeps one log for the whole program, so every suite here, parameterised ones
// included, derives from this fixture to start from a reset bus. A test class that skipped it
// could see transfers, register values or failures set up by the test before it.
class SensorTest : public ::testing::Test {
protected:
    // Runs before each test body, for each parameter too. The tests compare the whole log, so a
    // leftover event from an earlier test would fail them; a derived fixture that overrides this
    // must call it as well.
    void SetUp() override { fake_bus::reset(); }
};

// The ADC starts last, after every setting, so that its first integration
// runs wholly at them; the write that powers the sensor on also stops an
// ADC that an earlier run left on.
TEST_F(SensorTest, init_powers_on_waits_then_configures_and_starts_the_adc_last)
{
    // The pause function is passed in, so the wait is logged as a D event in its place among the
    // writes instead of being slept through.
    EXPECT_TRUE(Init_TSL2581(fake_bus::pause_ms));
    // A write goes to 0x80 plus the register address: 0x81 is register 0x01 and 0x87 is register
    // 0x07. CONTROL is register 0x00, first written 0x01 (power alone) and at the end 0x03 (power
    // and ADC enable).
    const Events expected = {W(0x80, 0x01), D(2000), W(0x81, 0x6C),
                             W(0x82, 0x18), W(0x87, 0x02), W(0x80, 0x03)};
    // Comparing the whole vector pins the order, the values and the absence of extra transfers.
    // Adding a setting to the init sequence means adding its write to this list.
    EXPECT_EQ(fake_bus::events(), expected);
}

// The first write doubles as the probe for a device: its failure ends the sequence.
TEST_F(SensorTest, init_stops_at_once_when_no_device_answers)
{
    fake_bus::set_absent(true);
    EXPECT_FALSE(Init_TSL2581(fake_bus::pause_ms));
    // The write that failed is itself in the log, because an event records the attempt and not its
    // success.
    EXPECT_EQ(fake_bus::events(), Events{W(0x80, 0x01)});  // and no 2000 ms wait
}

// A lost setting is reported, and nothing after it is sent: the ADC is
// never started on a setting that is not known.
TEST_F(SensorTest, init_stops_at_a_lost_setting)
{
    // Takes the command byte as sent, 0x87, whereas set_register takes the bare register address,
    // which would be 0x07.
    fake_bus::fail_writes_of(0x87);
    EXPECT_FALSE(Init_TSL2581(fake_bus::pause_ms));
    EXPECT_EQ(fake_bus::events().back(), W(0x87, 0x02));
    // The five are the power-on write, the 2000 ms wait and the writes to 0x81, 0x82 and 0x87. A
    // sixth would be the ADC start.
    EXPECT_EQ(fake_bus::events().size(), 5U);
}

TEST_F(SensorTest, reload_sends_the_special_command_then_rewrites_control)
{
    // The second write puts 0x03 in CONTROL, so power and ADC enable are both set when the call
    // returns.
    EXPECT_TRUE(Reload_register());
    const Events expected = {W(0xE1, 0x18), W(0x80, 0x03)};
    EXPECT_EQ(fake_bus::events(), expected);
}

// Each case carries its full expected log, so the test body holds no byte-splitting arithmetic
// that could repeat an error of the code under test.
struct ThresholdCase {
    const char *name;
    uint16_t min;
    uint16_t max;
    Events expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it a failing case would be printed as a dump of the object's raw bytes.
void PrintTo(const ThresholdCase &c, std::ostream *os) { *os << c.name; }

// SensorTest brings the bus reset, WithParamInterface brings GetParam(). The other parameterised
// fixtures below are built the same way.
class ThresholdTest : public SensorTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, writes_low_then_high_threshold_low_byte_first)
{
    EXPECT_TRUE(SET_Interrupt_Threshold(GetParam().min, GetParam().max));
    EXPECT_EQ(fake_bus::events(), GetParam().expected);
}

// The threshold 500 is 0x01F4, so 0xF4 goes to 0x83 and 0x01 to 0x84; 100 is 0x0064, so 0x64 goes
// to 0x85 and 0x00 to 0x86. The lambda turns the case name into part of the test name, so names
// must be unique within a suite and hold only letters, digits and underscores.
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
    // The register address is 0x12, and a read of it is sent as 0xC0 plus the address, hence the
    // R(0xD2) expected below. The low half of 0x9B is not zero, so a result masked to the part
    // number would show.
    fake_bus::set_register(0x12, 0x9B);
    uint8_t id = 0;
    EXPECT_TRUE(Read_ID(&id));
    EXPECT_EQ(id, 0x9B);
    EXPECT_EQ(fake_bus::events(), Events{R(0xD2)});
}

TEST_F(SensorTest, read_id_says_when_no_device_answers)
{
    fake_bus::set_absent(true);
    // A marker value: finding it unchanged afterwards shows that a failed read does not write
    // through the pointer.
    uint8_t id = 0x55;
    EXPECT_FALSE(Read_ID(&id));
    EXPECT_EQ(id, 0x55);
}

// The bytes stand in register order, low byte before high byte for each channel, channel 0 first.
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
        // The sum of a uint8_t and an int literal is an int, so the cast makes the narrowing back
        // to a register address explicit.
        fake_bus::set_register(static_cast<uint8_t>(0x14 + i), GetParam().data[i]);
    }
    // No case expects a count of 1, so a count that Read_Channel leaves unwritten fails, even in
    // the all_zeros case.
    Channel_Counts counts = {1, 1};
    EXPECT_TRUE(Read_Channel(&counts));
    EXPECT_EQ(counts.Channel_0, GetParam().channel_0);
    EXPECT_EQ(counts.Channel_1, GetParam().channel_1);
    // Four events, one for each byte: 0xD4 to 0xD7 are the reads of registers 0x14 to 0x17. A
    // block read, or another order, would fail here.
    const Events expected = {R(0xD4), R(0xD5), R(0xD6), R(0xD7)};
    EXPECT_EQ(fake_bus::events(), expected);
}

// With distinct bytes a swap cannot hide: 0x34 and 0x12 give 0x1234, while the wrong byte order
// would give 0x3412 and swapped channels 0x5678.
INSTANTIATE_TEST_SUITE_P(Channels, ChannelTest,
                         ::testing::Values(ChannelCase{"distinct_bytes", {0x34, 0x12, 0x78, 0x56}, 0x1234, 0x5678},
                                           ChannelCase{"all_ones", {0xFF, 0xFF, 0xFF, 0xFF}, 65535, 65535},
                                           ChannelCase{"all_zeros", {0, 0, 0, 0}, 0, 0}),
                         [](const ::testing::TestParamInfo<ChannelCase> &info) { return info.param.name; });

// No count is made of a read that failed: the caller's counts stay as they
// were, and the reads stop at the first that failed.
TEST_F(SensorTest, read_channel_hands_on_nothing_when_no_device_answers)
{
    fake_bus::set_absent(true);
    Channel_Counts counts = {1234, 567};
    EXPECT_FALSE(Read_Channel(&counts));
    EXPECT_EQ(counts.Channel_0, 1234);
    EXPECT_EQ(counts.Channel_1, 567);
    EXPECT_EQ(fake_bus::events(), Events{R(0xD4)});
}

// The hardest case for an all-or-nothing result: the first three reads succeed and only the last,
// the high byte of channel 1, fails. Channel 0 is by then fully read as 0x1234, yet must not reach
// the caller, so both counts have to be stored after the fourth read.
TEST_F(SensorTest, a_single_failed_read_hands_on_neither_count)
{
    fake_bus::set_register(0x14, 0x34);
    fake_bus::set_register(0x15, 0x12);
    fake_bus::set_register(0x16, 0x78);
    fake_bus::set_register(0x17, 0x56);
    // Again the command byte: 0xD7 is the read of register 0x17.
    fake_bus::fail_reads_of(0xD7);
    Channel_Counts counts = {1, 2};
    EXPECT_FALSE(Read_Channel(&counts));
    EXPECT_EQ(counts.Channel_0, 1);
    EXPECT_EQ(counts.Channel_1, 2);
}

// The control byte is both what the fake register holds and what Read_Control must hand back
// unchanged.
struct ControlCase {
    const char *name;
    uint8_t control;
    bool valid;
};
void PrintTo(const ControlCase &c, std::ostream *os) { *os << c.name; }

class ControlTest : public SensorTest, public ::testing::WithParamInterface<ControlCase> {};

// Three bits must be set together: POWER, ADC_EN and ADC_VALID, a mask of 0x13. So 0x33 passes,
// the interrupt bit being ignored, while 0x11 lacks ADC_EN, 0x12 lacks POWER and 0x03 lacks
// ADC_VALID.
TEST_P(ControlTest, counts_are_valid_only_when_powered_converting_and_integrated)
{
    fake_bus::set_register(0x00, GetParam().control);
    uint8_t control = 0;
    EXPECT_TRUE(Read_Control(&control));
    EXPECT_EQ(control, GetParam().control);
    EXPECT_EQ(Adc_Valid(control), GetParam().valid);
    // Adc_Valid works on the byte already read, so the log holds the one read of CONTROL and
    // nothing more.
    EXPECT_EQ(fake_bus::events(), Events{R(0xC0)});
}

// CONTROL: ADC_INTR:5 | ADC_VALID:4 | ADC_EN:1 | POWER:0
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlTest,
    ::testing::Values(ControlCase{"integration_ended", 0x13, true},
                      ControlCase{"integration_ended_interrupt_asserted", 0x33, true},
                      ControlCase{"integration_running", 0x03, false},
                      ControlCase{"adc_off", 0x11, false},
                      ControlCase{"power_cycled", 0x00, false},
                      ControlCase{"valid_without_power", 0x12, false}),
    [](const ::testing::TestParamInfo<ControlCase> &info) { return info.param.name; });

// The ADC restart of every pass: off (ADC_VALID clears), then on.
TEST_F(SensorTest, the_adc_restart_is_two_control_writes)
{
    // The stop writes 0x01 and not 0x00: the ADC goes off while the power bit stays set.
    EXPECT_TRUE(Stop_ADC());
    EXPECT_TRUE(Start_ADC());
    // The parentheses around Events are needed: the preprocessor does not treat braces as
    // grouping, so the comma between the two events would split the macro's arguments. A list of
    // one event needs none, as its comma is inside W( ).
    EXPECT_EQ(fake_bus::events(), (Events{W(0x80, 0x01), W(0x80, 0x03)}));
}

struct LostCase {
    const char *name;
    uint8_t control;
    bool lost;
};
void PrintTo(const LostCase &c, std::ostream *os) { *os << c.name; }

class LostTest : public SensorTest, public ::testing::WithParamInterface<LostCase> {};

// Differs from Adc_Valid in leaving ADC_VALID out: 0x03, still integrating, is not lost although
// its counts are not yet valid, and 0x10, the valid bit alone, is lost. Both POWER and ADC_EN must
// be set for the setting to count as present.
TEST_P(LostTest, a_setting_is_lost_without_power_or_adc_enable)
{
    EXPECT_EQ(Setting_Lost(GetParam().control), GetParam().lost);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostTest,
    ::testing::Values(LostCase{"power_cycled", 0x00, true}, LostCase{"adc_off", 0x01, true},
                      LostCase{"adc_enable_without_power", 0x02, true}, LostCase{"converting", 0x03, false},
                      LostCase{"integrated", 0x13, false}, LostCase{"valid_bit_alone", 0x10, true}),
    [](const ::testing::TestParamInfo<LostCase> &info) { return info.param.name; });

struct IdCase {
    const char *name;
    uint8_t id;
    bool ours;
};
void PrintTo(const IdCase &c, std::ostream *os) { *os << c.name; }

class IdTest : public SensorTest, public ::testing::WithParamInterface<IdCase> {};

// Part number in bits 7:4; the revision does not matter.
TEST_P(IdTest, only_a_tsl2580_or_tsl2581_is_ours) { EXPECT_EQ(Is_TSL258x(GetParam().id), GetParam().ours); }

// Only the upper half of the byte decides: 0x95 gives 9 and 0x8F gives 8, both accepted. 0x7F and
// 0xA0 are the nearest values on either side of the accepted span 0x80 to 0x9F.
INSTANTIATE_TEST_SUITE_P(Ids, IdTest,
                         ::testing::Values(IdCase{"tsl2581", 0x90, true}, IdCase{"tsl2581_revision_5", 0x95, true},
                                           IdCase{"tsl2580", 0x80, true}, IdCase{"tsl2580_revision_f", 0x8F, true},
                                           IdCase{"tsl2561_like", 0x50, false}, IdCase{"apds9960_like", 0xAB, false},
                                           IdCase{"nothing", 0x00, false}, IdCase{"all_ones", 0xFF, false},
                                           IdCase{"part_a", 0xA0, false}, IdCase{"part_7", 0x7F, false}),
                         [](const ::testing::TestParamInfo<IdCase> &info) { return info.param.name; });

// The timing and analog bytes are what the fake sensor holds; range is the one the caller believes
// is set.
struct KeptCase {
    const char *name;
    uint8_t range;
    uint8_t timing;
    uint8_t analog;
    bool kept;
};
void PrintTo(const KeptCase &c, std::ostream *os) { *os << c.name; }

class KeptTest : public SensorTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptTest, reads_timing_and_gain_back)
{
    const KeptCase &c = GetParam();
    fake_bus::set_register(0x01, c.timing);
    fake_bus::set_register(0x07, c.analog);
    // Starts as the opposite of the expected answer, so a call that returns true without setting
    // it fails in every case.
    bool kept = !c.kept;
    // Two separate answers: the return value says whether the reads worked, and kept says whether
    // the registers match the range.
    EXPECT_TRUE(Read_Range_Kept(c.range, &kept));
    EXPECT_EQ(kept, c.kept);
    // CONTROL is not read, so this check does not depend on an integration having ended. Both
    // reads are expected even where the timing alone already settles the answer.
    EXPECT_EQ(fake_bus::events(), (Events{R(0xC1), R(0xC7)}));
}

// In gain_of_another_range the timing 0x6C fits range 1 but the gain byte 0x02 belongs to range 0;
// in timing_of_another_range the gain 0x00 fits but 0xB6 is the timing of range 2. Ranges share
// values pairwise, so neither register is enough to tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Kept, KeptTest,
    ::testing::Values(KeptCase{"first_range", 0, 0x6C, 0x02, true}, KeptCase{"least_sensitive", 2, 0xB6, 0x00, true},
                      KeptCase{"power_cycled_manual_timing", 0, 0x00, 0x00, false},
                      KeptCase{"gain_of_another_range", 1, 0x6C, 0x02, false},
                      KeptCase{"timing_of_another_range", 1, 0xB6, 0x00, false}),
    [](const ::testing::TestParamInfo<KeptCase> &info) { return info.param.name; });

// Adds the CONTROL byte to what KeptCase holds, because here the setting must also have been
// through a finished integration.
struct CheckCase {
    const char *name;
    uint8_t range;
    uint8_t control;
    uint8_t timing;
    uint8_t analog;
    bool in_force;
};
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class CheckTest : public SensorTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, reads_the_setting_back)
{
    const CheckCase &c = GetParam();
    fake_bus::set_register(0x00, c.control);
    fake_bus::set_register(0x01, c.timing);
    fake_bus::set_register(0x07, c.analog);
    bool in_force = !c.in_force;
    EXPECT_TRUE(Read_Range_In_Force(c.range, &in_force));
    EXPECT_EQ(in_force, c.in_force);
    // All three registers are read in every case, CONTROL first, even when CONTROL alone already
    // makes the answer false.
    EXPECT_EQ(fake_bus::events(), (Events{R(0xC0), R(0xC1), R(0xC7)}));
}

// Most rows spoil one thing. An analog byte of 0xF0 still matches range 1, whose gain byte is
// 0x00, since its upper bits are ignored. In not_yet_integrated the timing and gain are right, but
// CONTROL 0x03 has no ADC_VALID, so the setting is not in force yet.
INSTANTIATE_TEST_SUITE_P(
    Checks, CheckTest,
    ::testing::Values(CheckCase{"init_setting", 0, 0x13, 0x6C, 0x02, true},
                      CheckCase{"least_sensitive", 2, 0x13, 0xB6, 0x00, true},
                      CheckCase{"reserved_analog_bits_ignored", 1, 0x13, 0x6C, 0xF0, true},
                      CheckCase{"gain_lost", 0, 0x13, 0x6C, 0x00, false},
                      CheckCase{"timing_lost", 2, 0x13, 0x00, 0x00, false},
                      CheckCase{"power_cycled", 0, 0x00, 0x00, 0x00, false},
                      CheckCase{"not_yet_integrated", 0, 0x03, 0x6C, 0x02, false}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return info.param.name; });

// A dead bus shows in the return value, which keeps it apart from a setting that was read and
// found wrong: that returns true with in_force false.
TEST_F(SensorTest, check_says_when_no_device_answers)
{
    fake_bus::set_absent(true);
    bool in_force = true;
    EXPECT_FALSE(Read_Range_In_Force(0, &in_force));
}

// One row ties together what the rest of the program is told about a range and the register writes
// that produce it, so the two cannot drift apart unnoticed.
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
    // The cycle count and the TIMING byte in the same row belong together: 0x6C is 108, which is
    // 256 - 148, and 0xB6 is 182, which is 256 - 74.
    EXPECT_EQ(Range_Cycles(c.range), c.cycles);
    EXPECT_EQ(Range_Integration_Ms(c.range), c.integration_ms);
    EXPECT_TRUE(Set_Range(c.range));
    // The log is compared whole, so this also shows that the three getters above made no transfer
    // of their own.
    EXPECT_EQ(fake_bus::events(), c.writes);
}

// Time first, then the gain. The ADC stops before they change and starts
// after them, so its next integration is wholly at them; a power cut after
// the TIMING write leaves TIMING 0, whose integration never ends, so no
// cut leaves the sensor converting at a setting it was not given.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    ::testing::Values(
        RangeCase{"gain_16x_148_cycles_as_init", 0, 2, 148, 400,
                  {W(0x80, 0x01), W(0x81, 0x6C), W(0x87, 0x02), W(0x80, 0x03)}},
        RangeCase{"gain_1x_148_cycles", 1, 0, 148, 400, {W(0x80, 0x01), W(0x81, 0x6C), W(0x87, 0x00), W(0x80, 0x03)}},
        // 74 cycles of 400/148 ms are exactly 200 ms.
        RangeCase{"gain_1x_74_cycles", 2, 0, 74, 200, {W(0x80, 0x01), W(0x81, 0xB6), W(0x87, 0x00), W(0x80, 0x03)}},
        RangeCase{"past_the_last_as_the_first", 3, 2, 148, 400,
                  {W(0x80, 0x01), W(0x81, 0x6C), W(0x87, 0x02), W(0x80, 0x03)}}),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return info.param.name; });

// The failed gain write is the last event: there is no W(0x80, 0x03) after it. The first write has
// already turned the ADC off, so it is not restarted with the new timing and an unknown gain.
TEST_F(SensorTest, set_range_stops_at_a_lost_write_before_the_adc_starts)
{
    fake_bus::fail_writes_of(0x87);
    EXPECT_FALSE(Set_Range(2));
    EXPECT_EQ(fake_bus::events(), (Events{W(0x80, 0x01), W(0x81, 0xB6), W(0x87, 0x00)}));
}

struct ChoiceCase {
    const char *name;
    uint8_t range;  // the one the counts were read at
    uint16_t channel_0;
    uint16_t channel_1;
    uint8_t next;
};
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

class ChoiceTest : public SensorTest, public ::testing::WithParamInterface<ChoiceCase> {};

// The choice is a pure function of the range and the two counts. Programming the chosen range is
// left to Set_Range, so the empty log is part of the contract.
TEST_P(ChoiceTest, follows_the_counts_without_touching_the_bus)
{
    const ChoiceCase &c = GetParam();
    // The limits follow from scaling the count. From range 1, 2047 x 16 = 32752 is under 32767 and
    // moves up, while 2048 x 16 = 32768 stays. From range 2 to range 0 the factor is 16 x 2: 1023
    // gives 32736 and jumps straight there, 1024 gives 32768 and gets only range 1, where it would
    // read about 2048.
    EXPECT_EQ(Choose_Range(c.range, Channel_Counts{c.channel_0, c.channel_1}), c.next);
    EXPECT_EQ(fake_bus::events(), Events{});
}

// Ranges 0 (16x, 148 cycles), 1 (1x, 148) and 2 (1x, 74). Full: 65535, the
// one ceiling. Up: where both counts would stay under 32767 there, 16 times
// the count for 16x, twice for 148 cycles.
INSTANTIATE_TEST_SUITE_P(
    Choices, ChoiceTest,
    ::testing::Values(ChoiceCase{"darkness_stays_at_16x", 0, 0, 0, 0},
                      ChoiceCase{"16x_just_below_full_stays", 0, 65534, 0, 0},
                      ChoiceCase{"16x_channel_0_full_goes_to_the_least_sensitive", 0, 65535, 0, 2},
                      ChoiceCase{"16x_channel_1_full_goes_to_the_least_sensitive", 0, 1000, 65535, 2},
                      ChoiceCase{"16x_both_saturated", 0, 65535, 65535, 2},
                      // No range clips below 65535: a high count is the light.
                      ChoiceCase{"16x_channel_1_below_65535_is_a_count", 0, 1000, 65280, 0},
                      ChoiceCase{"1x_148_full_goes_to_74_cycles", 1, 65535, 100, 2},
                      ChoiceCase{"1x_148_fits_16x", 1, 2047, 0, 0},
                      ChoiceCase{"1x_148_just_too_much_for_16x", 1, 2048, 0, 1},
                      ChoiceCase{"1x_148_channel_1_too_much_for_16x", 1, 100, 2048, 1},
                      // 65535 at 16x is 4095 at 1x: a light that just filled
                      // 16x stays at 1x until it halves.
                      ChoiceCase{"1x_148_where_16x_filled_stays", 1, 4095, 0, 1},
                      ChoiceCase{"74_cycles_fits_16x_straight_away", 2, 1023, 0, 0},
                      ChoiceCase{"74_cycles_fits_148_cycles", 2, 1024, 0, 1},
                      ChoiceCase{"74_cycles_just_fits_148_cycles", 2, 16383, 3000, 1},
                      ChoiceCase{"74_cycles_just_too_much_for_148_cycles", 2, 16384, 3000, 2},
                      ChoiceCase{"74_cycles_full_has_nowhere_to_go", 2, 65535, 0, 2},
                      // 900 a cycle or more reach 65535 first at 74 cycles: a
                      // count just below it is the light, not a clip.
                      ChoiceCase{"74_cycles_just_below_65535_stays", 2, 65280, 0, 2},
                      ChoiceCase{"not_a_range_goes_back_to_the_first", 7, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return info.param.name; });

}  // namespace
