// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The PIEMU_* settings: defaults, every setting's effect, and a clear error
// naming the variable for values that are not understood.
#include "settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using piemu::Board;
using piemu::Settings;

std::map<std::string, std::string> environment;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

const char *lookup(const char *name)
{
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
}

bool parse(const std::map<std::string, std::string> &env, Settings &settings, std::string &error)
{
    environment = env;
    return piemu::parse_settings(lookup, settings, error);
}

TEST(Settings, defaults_are_a_root_pi3_with_a_tsl2581_at_100_lux)
{
    Settings s;
    std::string error;
    ASSERT_TRUE(parse({}, s, error)) << error;
    EXPECT_EQ(s.scenario_text, "level:100");
    EXPECT_EQ(s.sensor_id, 0x90);
    EXPECT_EQ(s.time_scale, 1.0);
    EXPECT_EQ(s.board, Board::pi3);
    EXPECT_FALSE(s.non_root);
    EXPECT_FALSE(s.faults.absent);
    EXPECT_TRUE(s.faults.gone.empty());
    // A sensor at power-on reset with a nominal oscillator.
    EXPECT_EQ(s.sensor.oscillator, 1.0);
    EXPECT_EQ(s.sensor.counts_per_cycle, 1024U);
    EXPECT_EQ(s.sensor.latch, piemu::Latch::channel);  // the worse case
    EXPECT_FALSE(s.sensor.left_on);
    EXPECT_TRUE(s.trace_path.empty());
    EXPECT_TRUE(s.lock_dir.empty());  // each run its own lock folder
    // The kernel leaves the I2C master to the library, as on every board
    // before: the program takes the library's path.
    // A kernel of today: no /sys/class/i2c-adapter.
    EXPECT_EQ(s.kernel.version, piemu::KernelVersion::linux_6_12);
    EXPECT_FALSE(s.kernel.header_i2c);
    EXPECT_EQ(s.kernel.bus, 1U);
    EXPECT_TRUE(s.kernel.i2c_dev);
    EXPECT_EQ(s.kernel.access, piemu::DeviceAccess::root_only);
    EXPECT_TRUE(s.kernel.driver.empty());
    EXPECT_EQ(s.kernel.bus_hz, 100000U);
    EXPECT_FALSE(s.kernel.strict_devmem);
}

TEST(Settings, every_setting_takes_effect)
{
    Settings s;
    std::string error;
    ASSERT_TRUE(parse({{"PIEMU_SCENARIO", "counts:1/2"},
                       {"PIEMU_SENSOR_ID", "0x9B"},
                       {"PIEMU_TIME_SCALE", "0.05"},
                       {"PIEMU_FAULTS", "nack:3,nack:9,clkt:5,nodata:7,hang:12,gone:20-30,cut:33,nack-rate:0.25,cut-rate:0.001,absent"},
                       {"PIEMU_OSCILLATOR", "0.85"},
                       {"PIEMU_LATCH", "pair"},
                       {"PIEMU_CYCLE_LIMIT", "1020"},
                       {"PIEMU_SENSOR_LEFT_ON", "24500/3000,2,0x6c"},
                       {"PIEMU_SEED", "42"},
                       {"PIEMU_NON_ROOT", "1"},
                       {"PIEMU_BOARD", "pi4"},
                       {"PIEMU_TRACE", "/tmp/x"},
                       {"PIEMU_LOCK_DIR", "/tmp/locks"},
                       {"PIEMU_KERNEL_VERSION", "6.1"},
                       {"PIEMU_KERNEL_I2C", "1"},
                       {"PIEMU_I2C_BUS", "3"},
                       {"PIEMU_I2C_DEV", "0"},
                       {"PIEMU_I2C_ACCESS", "group"},
                       {"PIEMU_I2C_DRIVER", "tsl2583"},
                       {"PIEMU_I2C_HZ", "400000"},
                       {"PIEMU_STRICT_DEVMEM", "1"}},
                      s, error))
        << error;
    EXPECT_EQ(s.scenario_text, "counts:1/2");
    EXPECT_EQ(s.sensor_id, 0x9B);
    EXPECT_EQ(s.time_scale, 0.05);
    EXPECT_EQ(s.faults.nack_at, (std::vector<uint64_t>{3, 9}));
    EXPECT_EQ(s.faults.clock_timeout_at, (std::vector<uint64_t>{5}));
    EXPECT_EQ(s.faults.no_data_at, (std::vector<uint64_t>{7}));
    EXPECT_EQ(s.faults.hang_at, (std::vector<uint64_t>{12}));
    ASSERT_EQ(s.faults.gone.size(), 1U);
    EXPECT_EQ(s.faults.gone[0].first, 20U);
    EXPECT_EQ(s.faults.gone[0].last, 30U);
    EXPECT_EQ(s.faults.power_cut_at, (std::vector<uint64_t>{33}));
    EXPECT_EQ(s.faults.nack_rate, 0.25);
    EXPECT_EQ(s.faults.cut_rate, 0.001);
    EXPECT_EQ(s.sensor.latch, piemu::Latch::pair);
    EXPECT_EQ(s.sensor.oscillator, 0.85);
    EXPECT_EQ(s.sensor.counts_per_cycle, 1020U);
    EXPECT_TRUE(s.sensor.left_on);
    EXPECT_EQ(s.sensor.left_counts.ch0, 24500);
    EXPECT_EQ(s.sensor.left_counts.ch1, 3000);
    EXPECT_EQ(s.sensor.left_gain, 2);
    EXPECT_EQ(s.sensor.left_timing, 0x6C);
    EXPECT_TRUE(s.faults.absent);
    EXPECT_EQ(s.seed, 42U);
    EXPECT_TRUE(s.non_root);
    EXPECT_EQ(s.board, Board::pi4);
    EXPECT_EQ(s.trace_path, "/tmp/x");
    EXPECT_EQ(s.lock_dir, "/tmp/locks");
    EXPECT_EQ(s.kernel.version, piemu::KernelVersion::linux_6_1);
    EXPECT_TRUE(s.kernel.header_i2c);
    EXPECT_EQ(s.kernel.bus, 3U);
    EXPECT_FALSE(s.kernel.i2c_dev);
    EXPECT_EQ(s.kernel.access, piemu::DeviceAccess::group);
    EXPECT_EQ(s.kernel.driver, "tsl2583");
    EXPECT_EQ(s.kernel.bus_hz, 400000U);
    EXPECT_TRUE(s.kernel.strict_devmem);
}

TEST(Settings, board_layouts_are_the_ranges_files_of_the_boards)
{
    EXPECT_EQ(piemu::board_layout(Board::pi1).ranges_cells[1], 0x20000000U);
    EXPECT_EQ(piemu::board_layout(Board::pi2).ranges_cells[1], 0x3F000000U);
    EXPECT_EQ(piemu::board_layout(Board::pi3).ranges_cells[1], 0x3F000000U);
    // The Pi 4's parent address has two cells: 0, then the base.
    EXPECT_EQ(piemu::board_layout(Board::pi4).ranges_cells[1], 0U);
    EXPECT_EQ(piemu::board_layout(Board::pi4).ranges_cells[2], 0xFE000000U);
    EXPECT_EQ(piemu::board_layout(Board::pi4).ranges_cells[3], 0x01800000U);
    EXPECT_EQ(piemu::board_layout(Board::pi5).cell_count, 0U);
    EXPECT_EQ(piemu::board_layout(Board::none).cell_count, 0U);
}

struct BoardCase {
    const char *name;  // PIEMU_BOARD
    Board board;
    const char *soc;   // the last string of its compatible list; "" for none
};
void PrintTo(const BoardCase &c, std::ostream *os) { *os << c.name; }

class BoardName : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardName, selects_the_board_and_its_device_tree)
{
    const BoardCase &c = GetParam();
    Settings s;
    std::string error;
    ASSERT_TRUE(parse({{"PIEMU_BOARD", c.name}}, s, error)) << error;
    EXPECT_EQ(s.board, c.board);
    const piemu::BoardLayout &layout = piemu::board_layout(c.board);
    EXPECT_STREQ(layout.name, c.name);
    // Device tree strings end in a NUL, as the kernel shows them.
    const std::string soc = c.soc[0] == '\0' ? "" : std::string(c.soc) + '\0';
    ASSERT_GE(layout.compatible.size(), soc.size());
    EXPECT_EQ(layout.compatible.substr(layout.compatible.size() - soc.size()), soc);
    EXPECT_EQ(layout.model.empty(), soc.empty());
    if (!layout.model.empty()) {
        EXPECT_EQ(layout.model.find("Raspberry Pi"), 0U);
        EXPECT_EQ(layout.model.back(), '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardName,
                         ::testing::Values(BoardCase{"pi0", Board::pi0, "brcm,bcm2835"},
                                           BoardCase{"pi1", Board::pi1, "brcm,bcm2835"},
                                           BoardCase{"pi2", Board::pi2, "brcm,bcm2836"},
                                           BoardCase{"pi3", Board::pi3, "brcm,bcm2837"},
                                           BoardCase{"pi4", Board::pi4, "brcm,bcm2711"},
                                           BoardCase{"pi5", Board::pi5, "brcm,bcm2712"},
                                           BoardCase{"none", Board::none, ""}),
                         [](const ::testing::TestParamInfo<BoardCase> &info) { return std::string(info.param.name); });

// Each board's core clock (config.txt's core_freq), which PIEMU_CORE_HZ
// replaces, and the mailbox's answer for it (PIEMU_VCIO).
struct ClockCase {
    const char *name;
    std::map<std::string, std::string> env;
    uint32_t core_hz;
    piemu::MailboxAnswer answer;
    uint32_t rate_hz;
};
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class Clock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clock, sets_the_core_clock_and_the_mailbox_answer)
{
    const ClockCase &c = GetParam();
    Settings s;
    std::string error;
    ASSERT_TRUE(parse(c.env, s, error)) << error;
    EXPECT_EQ(s.core_hz, c.core_hz);
    EXPECT_EQ(s.mailbox.answer, c.answer);
    EXPECT_EQ(s.mailbox.rate_hz, c.rate_hz);
}

using piemu::MailboxAnswer;
INSTANTIATE_TEST_SUITE_P(
    Boards, Clock,
    ::testing::Values(ClockCase{"pi3_by_default", {}, 400000000, MailboxAnswer::core_clock, 0},
                      ClockCase{"pi0", {{"PIEMU_BOARD", "pi0"}}, 400000000, MailboxAnswer::core_clock, 0},
                      ClockCase{"pi1", {{"PIEMU_BOARD", "pi1"}}, 250000000, MailboxAnswer::core_clock, 0},
                      ClockCase{"pi2", {{"PIEMU_BOARD", "pi2"}}, 250000000, MailboxAnswer::core_clock, 0},
                      ClockCase{"pi4", {{"PIEMU_BOARD", "pi4"}}, 500000000, MailboxAnswer::core_clock, 0},
                      ClockCase{"overclocked",
                                {{"PIEMU_BOARD", "pi2"}, {"PIEMU_CORE_HZ", "500000000"}},
                                500000000,
                                MailboxAnswer::core_clock,
                                0},
                      ClockCase{"mailbox_rate", {{"PIEMU_VCIO", "250000000"}}, 400000000, MailboxAnswer::rate,
                                250000000},
                      ClockCase{"mailbox_error", {{"PIEMU_VCIO", "error"}}, 400000000, MailboxAnswer::error, 0},
                      ClockCase{"no_mailbox", {{"PIEMU_VCIO", "none"}}, 400000000, MailboxAnswer::absent, 0},
                      ClockCase{"mailbox_core", {{"PIEMU_VCIO", "core"}}, 400000000, MailboxAnswer::core_clock, 0}),
    [](const ::testing::TestParamInfo<ClockCase> &info) { return std::string(info.param.name); });

struct BadCase {
    const char *variable;
    const char *value;
};
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.variable << '=' << c.value; }

class BadSetting : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSetting, is_refused_with_the_variable_named)
{
    Settings s;
    std::string error;
    EXPECT_FALSE(parse({{GetParam().variable, GetParam().value}}, s, error));
    EXPECT_NE(error.find(GetParam().variable), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Values, BadSetting,
                         ::testing::Values(BadCase{"PIEMU_SCENARIO", "sunny"},
                                           BadCase{"PIEMU_SCENARIO", "level:-1"},
                                           BadCase{"PIEMU_SCENARIO", "level:100,0.5"},
                                           BadCase{"PIEMU_SCENARIO", "ramp:0"},
                                           BadCase{"PIEMU_SCENARIO", "counts:"},
                                           BadCase{"PIEMU_SCENARIO", "counts:70000/1"},
                                           BadCase{"PIEMU_SENSOR_ID", "256"},
                                           BadCase{"PIEMU_SENSOR_ID", "x"},
                                           BadCase{"PIEMU_TIME_SCALE", "0"},
                                           BadCase{"PIEMU_TIME_SCALE", "fast"},
                                           BadCase{"PIEMU_FAULTS", "nack:0"},
                                           BadCase{"PIEMU_FAULTS", "nack-rate:2"},
                                           BadCase{"PIEMU_FAULTS", "cut-rate:-0.1"},
                                           BadCase{"PIEMU_LATCH", "both"},
                                           BadCase{"PIEMU_SCENARIO", "switch:0,50,200"},
                                           BadCase{"PIEMU_SCENARIO", "switch:100,50"},
                                           BadCase{"PIEMU_FAULTS", "hang"},
                                           BadCase{"PIEMU_FAULTS", "flaky"},
                                           BadCase{"PIEMU_FAULTS", "gone:5"},
                                           BadCase{"PIEMU_FAULTS", "gone:9-5"},
                                           BadCase{"PIEMU_OSCILLATOR", "0.1"},
                                           BadCase{"PIEMU_CYCLE_LIMIT", "0"},
                                           BadCase{"PIEMU_SENSOR_LEFT_ON", "1000"},
                                           BadCase{"PIEMU_SENSOR_LEFT_ON", "1000/10,256"},
                                           BadCase{"PIEMU_SEED", "-3"},
                                           BadCase{"PIEMU_NON_ROOT", "yes"},
                                           BadCase{"PIEMU_BOARD", "pi6"},
                                           BadCase{"PIEMU_LOCK_DIR", ""},
                                           BadCase{"PIEMU_KERNEL_VERSION", "6.6"},
                                           BadCase{"PIEMU_KERNEL_VERSION", "6.12.1"},
                                           BadCase{"PIEMU_KERNEL_I2C", "on"},
                                           BadCase{"PIEMU_I2C_BUS", "256"},
                                           BadCase{"PIEMU_I2C_BUS", "-1"},
                                           BadCase{"PIEMU_I2C_DEV", "2"},
                                           BadCase{"PIEMU_I2C_ACCESS", "everyone"},
                                           BadCase{"PIEMU_I2C_DRIVER", "tsl 2583"},
                                           BadCase{"PIEMU_I2C_DRIVER", "../x"},
                                           BadCase{"PIEMU_I2C_HZ", "999"},
                                           BadCase{"PIEMU_STRICT_DEVMEM", "yes"},
                                           BadCase{"PIEMU_CORE_HZ", "999999"},
                                           BadCase{"PIEMU_CORE_HZ", "fast"},
                                           BadCase{"PIEMU_VCIO", "maybe"},
                                           BadCase{"PIEMU_VCIO", "-1"}),
                         [](const ::testing::TestParamInfo<BadCase> &info) {
                             return std::string(info.param.variable).substr(6) + "_" + std::to_string(info.index);
                         });

}  // namespace
