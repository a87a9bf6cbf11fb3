// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// What the release binary puts on the emulated bus, from the emulator's
// trace: the ID read first, the init writes in order around the 2000 ms
// pause, then per pass the ADC restart, CONTROL before the integration's
// end and after it, four single-byte data register reads and CONTROL to
// confirm them, divider 626 (on a Pi 2,
// whose 250 MHz core clock the library counts with) and address 0x39 at
// every transfer, the I2C pins while running and after the stop, and the
// library's release with nothing sent after it.
#include "emulated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::Trace;
using e2e::TraceEvent;

constexpr size_t PASSES = 5;
constexpr double STOP_AT_MS = 5250;

// "write 80:01", "read 1", "pause 2000": the shape of the traffic.
std::string step(const TraceEvent &e)
{
    if (e.name == "write") {
        return "write " + e["bytes"];
    }
    if (e.name == "read") {
        return "read " + e["len"];
    }
    if (e.name == "pause") {
        return "pause " + std::to_string(static_cast<int>(e.number("ms")));
    }
    return e.name;
}

class Bus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // On the emulator's own clock, so that the traffic is the same on
        // every machine; the SIGINT lands in the sixth pass's wait for
        // its integration.
        run = new EmulatedRun({"PIEMU_BOARD=pi2", e2e::OWN_CLOCK, e2e::sigint_at(STOP_AT_MS)});
        result = new test_support::ProcessResult(e2e::run_to_end(*run));
        trace = new Trace(run->trace());
    }
    static void TearDownTestSuite()
    {
        delete trace;
        delete result;
        delete run;
    }
    static EmulatedRun *run;
    static test_support::ProcessResult *result;
    static Trace *trace;
};
EmulatedRun *Bus::run = nullptr;
test_support::ProcessResult *Bus::result = nullptr;
Trace *Bus::trace = nullptr;

// The ADC starts last, and the first reading looks at CONTROL before its
// integration can end (80 % of it: no ADC_VALID yet) and after (120 %: it
// has ended), which bounds the end from both sides.
TEST_F(Bus, id_read_comes_first_then_the_init_writes_around_the_2000_ms_pause_then_adc_valid)
{
    ASSERT_EQ(result->status, 0) << result->err;
    std::vector<std::string> start;
    for (const TraceEvent &e : *trace) {
        if (e.is_transfer() || e.name == "pause") {
            if (step(e) == "write d4") {
                break;
            }
            start.push_back(step(e));
        }
    }
    const std::vector<std::string> expected = {"write d2",    "read 1",      "write 80:01", "pause 2000",
                                               "write 81:6c", "write 82:18", "write 87:02", "write 80:03",
                                               "pause 321",   "write c0",    "read 1",      "pause 94",
                                               "write c0",    "read 1"};
    EXPECT_EQ(start, expected);
}

TEST_F(Bus, every_pass_is_the_adc_restart_two_polls_four_data_reads_and_control)
{
    const std::vector<Trace> all = e2e::passes(*trace);
    ASSERT_GE(all.size(), PASSES);
    for (size_t i = 0; i < all.size(); ++i) {
        std::vector<std::string> steps;
        for (const TraceEvent &e : all[i]) {
            steps.push_back(step(e));
        }
        // ADC off and on (the pass's integration starts here), CONTROL
        // before its end and after it, the four data registers and CONTROL
        // to confirm them: 16 transfers. The first pass's integration is
        // the initialisation's; the last was stopped in its wait.
        std::vector<std::string> expected = {"write 80:01", "write 80:03", "write c0", "read 1", "write c0", "read 1",
                                             "write d4",    "read 1",      "write d5", "read 1", "write d6", "read 1",
                                             "write d7",    "read 1",      "write c0", "read 1"};
        if (i == 0) {
            expected.erase(expected.begin(), expected.begin() + 6);
        }
        if (i + 1 == all.size()) {
            expected.resize(std::min(expected.size(), steps.size()));
        }
        EXPECT_EQ(steps, expected) << "pass " << i;
    }
}

TEST_F(Bus, every_transfer_goes_to_0x39_at_divider_626_with_the_pins_in_alt0)
{
    std::string pins;
    std::vector<std::string> dividers;
    size_t transfers = 0;
    for (const TraceEvent &e : *trace) {
        if (e.name == "gpio") {
            pins = e["pin2"] + "/" + e["pin3"];
        } else if (e.name == "div") {
            dividers.push_back(e["value"]);
        } else if (e.is_transfer()) {
            ++transfers;
            EXPECT_EQ(e["addr"], "0x39") << "transfer " << e["n"];
            EXPECT_EQ(e["div"], "626") << "transfer " << e["n"];
            EXPECT_EQ(e["result"], "ack") << "transfer " << e["n"];
            EXPECT_EQ(pins, "alt0/alt0") << "transfer " << e["n"];
        }
    }
    EXPECT_GE(transfers, 7 + 8 * PASSES);
    // The baud rate's 2500 is replaced before any transfer.
    EXPECT_EQ(dividers, (std::vector<std::string>{"2500", "626"}));
}

TEST_F(Bus, each_pass_takes_about_0_85_ms_of_bus_time_at_divider_626)
{
    // Fourteen transfers of one byte and two of two: (14 * 20 + 2 * 29)
    // clocks * 626 / 250 MHz. A pause line carries the bus time since the
    // pause before it: a pass's is the sum from one rest to the next, the
    // first pass's with the initialisation's.
    size_t rests = 0;
    double bus_us = 0;
    for (const TraceEvent &e : *trace) {
        if (e.name == "pause") {
            bus_us += e.number("bus_us");
        }
        if (e.is_rest()) {
            if (++rests > 1) {
                EXPECT_NEAR(bus_us, 846.4, 0.1) << "pass " << rests;
            }
            bus_us = 0;
        }
    }
    EXPECT_GE(rests, PASSES);
}

TEST_F(Bus, stop_sends_nothing_and_releases_the_pins_and_the_library)
{
    // From the last transfer on: the pins back to inputs, the unmap, the end.
    size_t last_transfer = 0;
    for (size_t i = 0; i < trace->size(); ++i) {
        if ((*trace)[i].is_transfer()) {
            last_transfer = i;
        }
    }
    std::vector<std::string> tail;
    for (size_t i = last_transfer + 1; i < trace->size(); ++i) {
        const TraceEvent &e = (*trace)[i];
        tail.push_back(e.name == "gpio" ? "gpio " + e["pin2"] + "/" + e["pin3"] : e.name);
    }
    // A stop that came during the pause leaves its pause line before the release.
    if (!tail.empty() && tail.front() == "pause") {
        tail.erase(tail.begin());
    }
    const std::vector<std::string> expected = {"gpio input/input", "unmap", "exit"};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(trace->back()["mapped"], "0");
}

}  // namespace
