// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The TSL2581 model through its command-byte protocol: the ID register, the
// register file, and counts that follow power, ADC enable, gain and
// integration time under a light scenario.
#include "tsl2581_device.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using piemu::CountPair;
using piemu::LightScenario;
using piemu::SensorModel;
using piemu::Tsl2581Device;

constexpr uint64_t MS = 1000000;
constexpr uint64_t INTEGRATION_148 = 400 * MS;

LightScenario scenario(const std::string &text)
{
    LightScenario light;
    std::string error;
    EXPECT_TRUE(LightScenario::parse(text, light, error)) << error;
    return light;
}

class Sensor {
public:
    explicit Sensor(const std::string &light, uint8_t id = 0x90, const SensorModel &model = SensorModel{})
        : device_(id, scenario(light), model)
    {
    }
    Tsl2581Device &device() { return device_; }
    bool valid() { return (read(0xC0) & 0x10) != 0; }

    void write(uint8_t command, uint8_t data)
    {
        const uint8_t bytes[] = {command, data};
        device_.write(bytes, sizeof bytes, now);
    }
    // A register read as the program makes it: the command byte alone, then one byte.
    uint8_t read(uint8_t command)
    {
        device_.write(&command, 1, now);
        return device_.read(now);
    }
    CountPair channels()
    {
        const uint8_t low0 = read(0xD4);
        const uint8_t high0 = read(0xD5);
        const uint8_t low1 = read(0xD6);
        const uint8_t high1 = read(0xD7);
        return {static_cast<uint16_t>(high0 << 8 | low0), static_cast<uint16_t>(high1 << 8 | low1)};
    }
    // The program's initialisation, without its 2000 ms pause.
    void initialise(uint8_t gain = 0x02, uint8_t timing = 0x6C)
    {
        write(0x80, 0x01);
        write(0x81, timing);
        write(0x80, 0x03);
        write(0x82, 0x18);
        write(0x87, gain);
    }
    const Tsl2581Device &device() const { return device_; }

    uint64_t now = 0;

private:
    Tsl2581Device device_;
};

TEST(Tsl2581Device, id_register_answers_the_id_and_ignores_writes)
{
    Sensor sensor("level:100", 0x9B);
    EXPECT_EQ(sensor.read(0xD2), 0x9B);
    sensor.write(0x92, 0x00);
    EXPECT_EQ(sensor.read(0xD2), 0x9B);
}

TEST(Tsl2581Device, initialisation_leaves_the_programmed_settings)
{
    Sensor sensor("level:100");
    sensor.initialise();
    EXPECT_EQ(sensor.device().reg(0x00) & 0x03, 0x03);
    EXPECT_EQ(sensor.device().reg(0x01), 0x6C);
    EXPECT_EQ(sensor.device().reg(0x02), 0x18);
    EXPECT_EQ(sensor.device().reg(0x07), 0x02);
}

TEST(Tsl2581Device, special_function_takes_no_data_byte)
{
    Sensor sensor("level:100");
    sensor.write(0x81, 0x6C);
    sensor.write(0xE1, 0x18);  // interrupt clear, with the byte the program sends after it
    EXPECT_EQ(sensor.device().reg(0x01), 0x6C);
}

TEST(Tsl2581Device, data_registers_read_0_until_powered_enabled_and_integrated)
{
    Sensor sensor("level:100");
    sensor.now = 10 * INTEGRATION_148;
    EXPECT_EQ(sensor.channels().ch0, 0);  // never powered

    sensor.write(0x80, 0x01);
    sensor.now += 10 * INTEGRATION_148;
    EXPECT_EQ(sensor.channels().ch0, 0);  // powered, ADC off

    sensor.initialise();
    sensor.now += INTEGRATION_148 - 1;
    EXPECT_EQ(sensor.channels().ch0, 0);  // first integration not finished
    sensor.now += 1;
    EXPECT_GT(sensor.channels().ch0, 0);

    sensor.write(0x80, 0x00);
    EXPECT_EQ(sensor.channels().ch0, 0);  // powered down
}

struct CountCase {
    const char *name;
    const char *light;
    uint8_t gain;
    uint8_t timing;
    CountPair expected;
};
void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class Counts : public ::testing::TestWithParam<CountCase> {};

TEST_P(Counts, follow_gain_and_integration_time)
{
    const CountCase &c = GetParam();
    Sensor sensor(c.light);
    sensor.initialise(c.gain, c.timing);
    sensor.now = 10 * INTEGRATION_148;  // long enough for any timing here
    const CountPair counts = sensor.channels();
    EXPECT_EQ(counts.ch0, c.expected.ch0);
    EXPECT_EQ(counts.ch1, c.expected.ch1);
}

// 100 lux at an infrared share of 0.25: CH0 = 100 / (0.130 - 0.240 * 0.25)
// = 1428.57 and CH1 = 357.14 at 1x and 148 cycles.
INSTANTIATE_TEST_SUITE_P(
    Settings, Counts,
    ::testing::Values(CountCase{"gain_1x", "level:100", 0, 0x6C, {1429, 357}},
                      CountCase{"gain_8x", "level:100", 1, 0x6C, {11429, 2857}},
                      CountCase{"gain_16x", "level:100", 2, 0x6C, {22857, 5714}},
                      CountCase{"gain_111x_saturates_ch0", "level:100", 3, 0x6C, {65535, 41071}},
                      CountCase{"cycles_37", "level:100", 0, 0xDB, {357, 89}},
                      CountCase{"one_cycle_holds_at_1024", "level:100000", 2, 0xFF, {1024, 1024}},
                      CountCase{"cycles_63_hold_at_64512", "level:100000", 0, 0xC1, {64512, 64512}},
                      CountCase{"cycles_64_hold_at_65535", "level:100000", 0, 0xC0, {65535, 65535}},
                      CountCase{"full_sun_saturates", "level:100000", 2, 0x6C, {65535, 65535}},
                      CountCase{"darkness", "level:0", 2, 0x6C, {0, 0}},
                      CountCase{"no_infrared", "level:100,0", 2, 0x6C, {12308, 0}}),
    [](const ::testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

// A pair for each integration the sensor completes, however often it is
// read meanwhile; the last one repeats.
TEST(Tsl2581Device, counts_scenario_gives_one_pair_per_integration_and_repeats_the_last)
{
    Sensor sensor("counts:100/20,65535/7,0/48");
    sensor.initialise();
    std::vector<uint16_t> ch0;
    std::vector<uint16_t> ch1;
    for (uint64_t ended = 1; ended <= 4; ++ended) {
        sensor.now = ended * INTEGRATION_148 + MS;
        const CountPair counts = sensor.channels();
        EXPECT_EQ(sensor.channels().ch0, counts.ch0) << "read again in the same integration";
        ch0.push_back(counts.ch0);
        ch1.push_back(counts.ch1);
    }
    EXPECT_EQ(ch0, (std::vector<uint16_t>{100, 65535, 0, 0}));
    EXPECT_EQ(ch1, (std::vector<uint16_t>{20, 7, 48, 48}));
}

// 100 lux at an infrared share of 0.25 (see above): 22857 at 16x and 148
// cycles, 1429 at 1x, 618 at 1x and 64 cycles (about 173 ms).
struct ChangeCase {
    const char *name;
    std::vector<std::pair<uint8_t, uint8_t>> writes;  // at one moment
    uint64_t integration_ns;                          // at the new setting
    uint16_t new_ch0;
};
void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

class SettingChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SettingChange, holds_the_old_counts_until_a_whole_integration_at_the_new_setting)
{
    const ChangeCase &c = GetParam();
    Sensor sensor("level:100");
    sensor.initialise();
    sensor.now = INTEGRATION_148 + MS;
    ASSERT_EQ(sensor.channels().ch0, 22857);
    for (const auto &write : c.writes) {
        sensor.write(write.first, write.second);
    }
    EXPECT_EQ(sensor.channels().ch0, 22857);  // right after the change
    sensor.now += c.integration_ns - 1;
    EXPECT_EQ(sensor.channels().ch0, 22857);  // the first integration at it not yet done
    sensor.now += 1;
    EXPECT_EQ(sensor.channels().ch0, c.new_ch0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SettingChange,
    ::testing::Values(ChangeCase{"gain", {{0x87, 0x00}}, INTEGRATION_148, 1429},
                      ChangeCase{"integration_time", {{0x81, 0xC0}}, 172972972, 9884},
                      // The program's move: ADC off, gain, time, ADC on.
                      ChangeCase{"adc_restarted_around_gain_and_time",
                                 {{0x80, 0x01}, {0x87, 0x00}, {0x81, 0xC0}, {0x80, 0x03}},
                                 172972972,
                                 618}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

TEST(Tsl2581Device, adc_off_keeps_the_counts_and_power_off_clears_them)
{
    Sensor sensor("level:100");
    sensor.initialise();
    sensor.now = INTEGRATION_148;
    ASSERT_EQ(sensor.channels().ch0, 22857);
    sensor.write(0x80, 0x01);
    sensor.now += 10 * INTEGRATION_148;
    EXPECT_EQ(sensor.channels().ch0, 22857);
    EXPECT_EQ(sensor.device().reg(0x00) & 0x10, 0);  // no longer a valid conversion
    sensor.write(0x80, 0x00);
    EXPECT_EQ(sensor.channels().ch0, 0);
}

// After a change of setting the next integration brings the next pair, read
// as it is at any setting; one that a restart cut short brings none.
TEST(Tsl2581Device, counts_scenario_gives_the_next_pair_after_a_change_of_setting)
{
    Sensor sensor("counts:100/20,65535/7,0/48");
    sensor.initialise();
    sensor.now = INTEGRATION_148 + MS;
    EXPECT_EQ(sensor.channels().ch0, 100);
    sensor.now += INTEGRATION_148 / 2;  // halfway through the second integration
    sensor.write(0x80, 0x01);
    EXPECT_EQ(sensor.channels().ch0, 100);  // ADC off: held
    sensor.write(0x87, 0x00);
    sensor.write(0x81, 0xC0);
    sensor.write(0x80, 0x03);
    sensor.now += 172972972;  // one integration at 64 cycles
    EXPECT_EQ(sensor.channels().ch0, 65535);
    sensor.now += 172972972;
    EXPECT_EQ(sensor.channels().ch0, 0);
}

// Under the per-channel latch (the default) the data registers follow the
// latest integration at once, and a channel's low byte read latches its
// own high byte only: an integration that ends between the two channels'
// reads puts two integrations in one pair. The pair latch ties them.
struct LatchCase {
    const char *name;
    piemu::Latch latch;
    uint16_t ch1;  // after an integration ended between the channels
};
void PrintTo(const LatchCase &c, std::ostream *os) { *os << c.name; }

class Latching : public ::testing::TestWithParam<LatchCase> {};

TEST_P(Latching, ties_the_channels_as_set)
{
    SensorModel model;
    model.latch = GetParam().latch;
    // 50 lux for 400 ms, then 200 lux, and again: the light of an
    // integration is the light at its end, so the first (ending at 400 ms)
    // sees 200 lux, the second (800 ms) 50 (infrared share 0.1).
    Sensor sensor("switch:400,50,200,0.1", 0x90, model);
    sensor.initialise();
    sensor.now = 2 * INTEGRATION_148 - MS;  // the first integration's counts
    const uint8_t low0 = sensor.read(0xD4);
    const uint8_t high0 = sensor.read(0xD5);
    sensor.now = 2 * INTEGRATION_148 + MS;  // the second has ended
    const uint8_t low1 = sensor.read(0xD6);
    const uint8_t high1 = sensor.read(0xD7);
    EXPECT_EQ(high0 << 8 | low0, 30189);  // 200 lux at 16x
    EXPECT_EQ(high1 << 8 | low1, GetParam().ch1);
}

INSTANTIATE_TEST_SUITE_P(Latches, Latching,
                         ::testing::Values(LatchCase{"channel", piemu::Latch::channel, 755},  // 50 lux's
                                           LatchCase{"pair", piemu::Latch::pair, 3019}),       // 200 lux's
                         [](const ::testing::TestParamInfo<LatchCase> &info) { return std::string(info.param.name); });

// After a power cut TIMING reads 0, manual integration: an ADC started
// then never finishes an integration by itself.
TEST(Tsl2581Device, after_a_power_cut_no_integration_ever_ends)
{
    Sensor sensor("level:100");
    sensor.initialise();
    sensor.now = INTEGRATION_148 + MS;
    ASSERT_TRUE(sensor.valid());
    sensor.device().power_cycle();
    sensor.write(0x80, 0x01);
    sensor.write(0x80, 0x03);
    sensor.now += 100 * INTEGRATION_148;
    EXPECT_FALSE(sensor.valid());
    EXPECT_EQ(sensor.channels().ch0, 0);
}

TEST(Tsl2581Device, ramp_rises_from_darkness_and_falls_back)
{
    // 10 s up to 1000 lux, 10 s down, with no infrared: 0.130 CH0 = lux.
    LightScenario ramp = scenario("ramp:10,1000,0");
    const double per_lux = 1 / 0.130;
    EXPECT_NEAR(ramp.at(0, 0).ch0, 0, 1e-6);
    EXPECT_NEAR(ramp.at(5000 * MS, 0).ch0, 500 * per_lux, 1e-3);
    EXPECT_NEAR(ramp.at(10000 * MS, 0).ch0, 1000 * per_lux, 1e-3);
    EXPECT_NEAR(ramp.at(15000 * MS, 0).ch0, 500 * per_lux, 1e-3);
    EXPECT_NEAR(ramp.at(20000 * MS, 0).ch0, 0, 1e-6);
}

}  // namespace

namespace {

// ADC_VALID: set once an integration has ended since ADC_EN was set,
// cleared with ADC_EN.
TEST(Tsl2581Device, adc_valid_comes_one_integration_after_the_adc_starts)
{
    Sensor sensor("level:100");
    sensor.initialise();
    EXPECT_EQ(sensor.read(0xC0), 0x03);
    sensor.now = INTEGRATION_148 - 1;
    EXPECT_FALSE(sensor.valid());
    sensor.now = INTEGRATION_148;
    EXPECT_EQ(sensor.read(0xC0), 0x13);
    sensor.write(0x80, 0x01);
    EXPECT_FALSE(sensor.valid());  // ADC off
    sensor.write(0x80, 0x03);
    sensor.now += INTEGRATION_148 - 1;
    EXPECT_FALSE(sensor.valid());
    sensor.now += 1;
    EXPECT_TRUE(sensor.valid());
}

// The bit does not tell of a change made while the ADC runs: a program that
// changes the gain without stopping the ADC cannot wait for it.
TEST(Tsl2581Device, a_change_while_the_adc_runs_leaves_adc_valid_set)
{
    Sensor sensor("level:100");
    sensor.initialise();
    sensor.now = INTEGRATION_148;
    ASSERT_TRUE(sensor.valid());
    sensor.write(0x87, 0x00);
    EXPECT_TRUE(sensor.valid());
    EXPECT_EQ(sensor.channels().ch0, 22857);  // still the old gain's counts
}

TEST(Tsl2581Device, a_slow_oscillator_makes_the_integration_longer_and_keeps_the_counts)
{
    SensorModel model;
    model.oscillator = 0.85;  // 400 ms take 470.6 ms
    Sensor sensor("level:100", 0x90, model);
    sensor.initialise();
    sensor.now = 470 * MS;
    EXPECT_FALSE(sensor.valid());
    EXPECT_EQ(sensor.channels().ch0, 0);
    sensor.now = 471 * MS;
    EXPECT_TRUE(sensor.valid());
    EXPECT_EQ(sensor.channels().ch0, 22857);
}

TEST(Tsl2581Device, the_per_cycle_limit_holds_each_channel)
{
    SensorModel model;
    model.counts_per_cycle = 1020;
    Sensor sensor("level:100000", 0x90, model);
    sensor.initialise(0, 0xC0);  // 1x, 64 cycles
    sensor.now = 10 * INTEGRATION_148;
    EXPECT_EQ(sensor.channels().ch0, 65280);
    EXPECT_EQ(sensor.channels().ch1, 65280);
}

// An earlier run left the sensor on: its counts are there and valid at
// once, and stay in the data registers until a new integration ends.
TEST(Tsl2581Device, a_sensor_left_on_shows_the_earlier_runs_counts_until_it_integrates_again)
{
    SensorModel model;
    model.left_on = true;
    model.left_counts = {24500, 3000};
    Sensor sensor("level:100", 0x90, model);
    EXPECT_EQ(sensor.read(0xC0), 0x13);
    EXPECT_EQ(sensor.read(0xC1), 0xC0);
    EXPECT_EQ(sensor.channels().ch0, 24500);
    sensor.write(0x80, 0x01);  // the program's initialisation stops the ADC
    sensor.write(0x81, 0x6C);
    sensor.write(0x87, 0x02);
    sensor.write(0x80, 0x03);
    EXPECT_FALSE(sensor.valid());
    EXPECT_EQ(sensor.channels().ch0, 24500);
    sensor.now += INTEGRATION_148;
    EXPECT_TRUE(sensor.valid());
    EXPECT_EQ(sensor.channels().ch0, 22857);
}

TEST(Tsl2581Device, a_power_cycle_clears_every_register_but_the_id)
{
    Sensor sensor("level:100", 0x9B);
    sensor.initialise();
    sensor.now = INTEGRATION_148;
    ASSERT_EQ(sensor.channels().ch0, 22857);
    sensor.device().power_cycle();
    EXPECT_EQ(sensor.read(0xC0), 0x00);
    EXPECT_EQ(sensor.read(0xC1), 0x00);
    EXPECT_EQ(sensor.read(0xC7), 0x00);
    EXPECT_EQ(sensor.read(0xD2), 0x9B);
    sensor.now += 10 * INTEGRATION_148;
    EXPECT_EQ(sensor.channels().ch0, 0);
}

}  // namespace
