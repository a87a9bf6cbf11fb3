// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The bus clock on each emulated board: the divider follows the core clock
// (the firmware's maximum through /dev/vcio, else the board's default) so
// that SCL stays within the sensor's 400 kHz; at 250 MHz it stays 626 and
// nothing is said, elsewhere one line on standard error gives the speed.
// The trace's bus times follow the core clock, and a sensor clocked above
// 400 kHz does not acknowledge.
#include "emulated.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::TraceEvent;
using test_support::ProcessResult;

constexpr size_t PASSES = 3;
constexpr unsigned LEVEL_LUX = 100;
// One pass: fourteen one-byte transfers of 20 clocks each (the two polls,
// the data reads and CONTROL), two two-byte writes of 29 (the ADC restart).
constexpr double PASS_CLOCKS = 14 * 20 + 2 * 29;

struct ClockCase {
    const char *name;
    std::vector<std::string> settings;
    double core_hz;       // the emulated board's
    unsigned divider;
    const char *mailbox;  // the firmware's answer as traced, or the open's error
    std::string says;     // all of standard error
};
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class BoardClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(BoardClock, sets_the_divider_within_400_khz_and_says_the_speed_where_it_is_not_399_khz)
{
    const ClockCase &c = GetParam();
    std::vector<std::string> settings = c.settings;
    settings.push_back("PIEMU_SCENARIO=level:" + std::to_string(LEVEL_LUX));
    EmulatedRun run(settings);
    const ProcessResult result = e2e::run_passes(run, PASSES);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.says);
    const std::vector<uint32_t> lux = e2e::lux_values(result.out);
    ASSERT_GE(lux.size(), PASSES);
    EXPECT_EQ(lux.back(), LEVEL_LUX);

    std::vector<std::string> dividers;
    std::string mailbox;
    size_t pauses = 0;
    double bus_us = 0;
    const std::string divider = std::to_string(c.divider);
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "div") {
            dividers.push_back(e["value"]);
            EXPECT_LE(e.number("scl_hz"), 400000);
        } else if (e.is_transfer()) {
            EXPECT_EQ(e["div"], divider) << "transfer " << e["n"];
            EXPECT_EQ(e["result"], "ack") << "transfer " << e["n"];
        } else if (e.name == "vcio-ioctl") {
            mailbox += e["tag"] + " " + e["clock"] + " " + e["rate"] + " " + e["result"];
        } else if (e.name == "vcio-open" && e["result"] != "ok") {
            mailbox += e["result"];
        }
        // The bus time of a pass at this divider and core clock: the sum of
        // the pause lines' from one rest to the next (the first pass's
        // holds the initialisation's too).
        if (e.name == "pause") {
            bus_us += e.number("bus_us");
        }
        if (e.is_rest()) {
            if (++pauses > 1) {
                EXPECT_NEAR(bus_us, PASS_CLOCKS * c.divider / c.core_hz * 1e6, 0.1) << "pass " << pauses;
            }
            bus_us = 0;
        }
    }
    // The baud rate's 2500 first, as on every board, then the divider.
    EXPECT_EQ(dividers, (std::vector<std::string>{"2500", divider}));
    EXPECT_EQ(mailbox, c.mailbox);
}

const char *const FIRMWARE = Message::CORE_CLOCK_FROM_FIRMWARE;
const char *const DEFAULT = Message::CORE_CLOCK_DEFAULT;

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardClock,
    ::testing::Values(
        ClockCase{"pi1", {"PIEMU_BOARD=pi1"}, 250e6, 626, "0x00030004 4 250000000 ok", ""},
        ClockCase{"pi2", {"PIEMU_BOARD=pi2"}, 250e6, 626, "0x00030004 4 250000000 ok", ""},
        ClockCase{"pi3", {"PIEMU_BOARD=pi3"}, 400e6, 1000, "0x00030004 4 400000000 ok",
                  Said_Bus_Speed(400, FIRMWARE, 1000)},
        ClockCase{"pi4", {"PIEMU_BOARD=pi4"}, 500e6, 1250, "0x00030004 4 500000000 ok",
                  Said_Bus_Speed(500, FIRMWARE, 1250)},
        ClockCase{"pi0", {"PIEMU_BOARD=pi0"}, 400e6, 1000, "0x00030004 4 400000000 ok",
                  Said_Bus_Speed(400, FIRMWARE, 1000)},
        // Debian's kernels have no /dev/vcio: the board's default by its model.
        ClockCase{"pi1_without_the_mailbox", {"PIEMU_BOARD=pi1", "PIEMU_VCIO=none"}, 250e6, 626, "ENOENT", ""},
        ClockCase{"pi0_without_the_mailbox", {"PIEMU_BOARD=pi0", "PIEMU_VCIO=none"}, 400e6, 1000, "ENOENT",
                  Said_Bus_Speed(400, DEFAULT, 1000)},
        ClockCase{"pi3_without_the_mailbox", {"PIEMU_BOARD=pi3", "PIEMU_VCIO=none"}, 400e6, 1000, "ENOENT",
                  Said_Bus_Speed(400, DEFAULT, 1000)},
        ClockCase{"pi4_with_a_mailbox_error", {"PIEMU_BOARD=pi4", "PIEMU_VCIO=error"}, 500e6, 1250,
                  "   error", Said_Bus_Speed(500, DEFAULT, 1250)},
        // core_freq=500 in config.txt: the firmware knows, the model does not.
        ClockCase{"pi2_overclocked", {"PIEMU_BOARD=pi2", "PIEMU_CORE_HZ=500000000"}, 500e6, 1250,
                  "0x00030004 4 500000000 ok", Said_Bus_Speed(500, FIRMWARE, 1250)}),
    [](const ::testing::TestParamInfo<ClockCase> &info) { return std::string(info.param.name); });

// A firmware that understates the clock: divider 626 at a Pi 3's 400 MHz
// clocks SCL at 639 kHz, and the sensor answers none of it.
TEST(TooFastABus, is_not_acknowledged_by_the_sensor)
{
    EmulatedRun run({e2e::SCALED_CLOCK, "PIEMU_BOARD=pi3", "PIEMU_VCIO=250000000"});
    test_support::Process process(run.options);
    ASSERT_TRUE(run.wait_for_events([](const TraceEvent &e) { return e.is_transfer(); }, 10, e2e::TIMEOUT_S));
    process.send(SIGINT);
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << result.err;
    size_t transfers = 0;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "div" && e["value"] == "626") {
            EXPECT_EQ(e["scl_hz"], "638977");
        }
        if (e.is_transfer()) {
            ++transfers;
            EXPECT_EQ(e["div"], "626");
            EXPECT_EQ(e["result"], "nack") << "transfer " << e["n"];
            // Start, address and stop only: 11 clocks at 1.565 us.
            EXPECT_NEAR(e.number("bus_us"), 11 * 626 / 400e6 * 1e6, 0.1);
        }
    }
    EXPECT_GE(transfers, 10U);
}

}  // namespace
