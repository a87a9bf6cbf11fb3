// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Failures on the emulated Pi: a user who is not root, faults on the bus and
// in the sensor (the program goes on, and prints only readings that are the
// light), and the cases in which the emulator must refuse to start.
#include "emulated.h"
#include "said.h"
#include "sweep.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::FaultKind;
using e2e::Trace;
using e2e::TraceEvent;
using test_support::ProcessResult;

constexpr int REFUSED = 125;
constexpr size_t PASSES = 10;

TEST(NonRoot, exits_1_with_only_the_failure_line_and_never_touches_the_bus)
{
    EmulatedRun run({"PIEMU_NON_ROOT=1"});
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "bcm2835 init failed  !!! \r\n");
    std::vector<std::string> events;
    for (const TraceEvent &e : run.trace()) {
        EXPECT_FALSE(e.is_transfer());
        if (e.name == "open" || e.name == "unmap") {
            events.push_back(e.name + " " + e["path"]);
        }
    }
    // Only the GPIO block was mapped, and it was released.
    EXPECT_EQ(events, (std::vector<std::string>{"open /dev/gpiomem", "unmap /dev/gpiomem"}));
}

// ---- Faults on the bus and in the sensor, on both bus paths ---------------
//
// The property of every case: each printed line is a lux line of the exact
// format, and its value is the light within the lux formula's rounding, or
// 65535 where the light is beyond the sensor's top; a lost reading is a
// missing line, never a wrong number; and the meter reads again within 3
// passes of the fault.
//
// Each fault is placed on an access by its name, as the fault explorer
// names it (sweep.h), in a run of the same light without faults: "the
// TIMING write of the initialisation in pass 0". A failed access is made
// once more at once, and takes the next transfer numbers.

enum class Path { library, kernel };
void PrintTo(Path path, std::ostream *os) { *os << (path == Path::library ? "library" : "kernel"); }

struct FaultCase {
    const char *name;
    std::vector<std::string> settings;  // PIEMU_* besides the light
    double lux;                         // level:LUX,IR
    double ir;
    std::vector<e2e::PlacedFault> faults;
    uint8_t id;                      // the ID line's byte
    std::vector<std::string> says;   // the program's stderr lines, by their start; {"*"}: not checked
    uint32_t cycle_limit = 1024;     // the sensor's counts a cycle (PIEMU_CYCLE_LIMIT)
};

struct PathFault {
    Path path;
    FaultCase c;
};
void PrintTo(const PathFault &p, std::ostream *os)
{
    PrintTo(p.path, os);
    *os << '_' << p.c.name;
}

class Fault : public ::testing::TestWithParam<PathFault> {};

// Whether a steady light is beyond the top: a channel full (65535) at 1x
// and 74 cycles, the least sensitive range, where every per-cycle limit
// from 900 up lets it reach 65535.
bool beyond_the_top(const FaultCase &c)
{
    const double ch0 = c.lux / (0.130 - 0.240 * c.ir) * 74 / 148;
    const double ceiling = std::min(65535.0, 74.0 * c.cycle_limit);
    const double held = std::min(std::round(std::max(ch0, ch0 * c.ir)), ceiling);
    return held >= 65535;
}

// The rounding of one reading: the emulator's half count and the program's
// cut of each scaled count, through both coefficients, at the coarsest
// range (1x, 74 cycles: 2 scaled counts a count), the result's rounding
// and the coefficients' 16-bit fractions.
double tolerance(double lux) { return (0.130 + 0.240) * (1 + 2.0 / 2) + 0.5 + 1e-4 * lux; }

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!Is_Said(line, Message::ON_KERNEL_BUS)) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_P(Fault, every_reading_is_the_light_and_the_meter_reads_again_within_3_passes)
{
    const Path path = GetParam().path;
    const FaultCase &c = GetParam().c;
    std::vector<std::string> settings = c.settings;
    settings.push_back("PIEMU_SCENARIO=level:" + std::to_string(c.lux) + "," + std::to_string(c.ir));
    settings.push_back("PIEMU_CYCLE_LIMIT=" + std::to_string(c.cycle_limit));
    if (path == Path::kernel) {
        settings.emplace_back("PIEMU_KERNEL_I2C=1");
    }
    const e2e::Placement placed = e2e::place_faults(c.faults, settings, PASSES);
    if (!placed.setting.empty()) {
        settings.push_back("PIEMU_FAULTS=" + placed.setting);
    }
    EmulatedRun run(settings);
    const ProcessResult result = e2e::run_passes(run, PASSES);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);

    // Only whole lux lines between the start and the stop line.
    const std::vector<uint32_t> printed = e2e::lux_values(result.out);
    EXPECT_EQ(result.out, e2e::start_output(c.id) + e2e::lux_lines(printed) + e2e::STOP_LINE);
    for (size_t i = 0; i < printed.size(); ++i) {
        if (beyond_the_top(c)) {
            EXPECT_EQ(printed[i], 0xFFFFU) << "line " << i;
        } else {
            EXPECT_NEAR(printed[i], c.lux, tolerance(c.lux)) << "line " << i;
        }
    }

    // The passes, split at their rests, and those that a fault
    // touched; every other pass prints, but for at most 3 after the fault.
    const Trace trace = run.trace();
    size_t passes = 0;
    size_t touched = 0;
    bool touches = false;
    for (const TraceEvent &e : trace) {
        if (e.is_transfer() && placed.first != 0) {
            const auto n = static_cast<uint64_t>(e.number("n"));
            touches = touches || (n >= placed.first && n <= placed.last);
        } else if (e.is_rest()) {
            ++passes;
            touched += touches ? 1 : 0;
            touches = false;
        }
    }
    ASSERT_GE(passes, PASSES);
    EXPECT_GE(printed.size() + touched + 3, passes) << touched << " passes met the fault";
    EXPECT_LE(printed.size(), passes + 1);
    // And it reads at the end.
    EXPECT_GE(printed.size(), 1U);

    if (c.says.size() != 1 || c.says[0] != "*") {
        std::vector<std::string> err = lines_of(result.err);
        // The library's path on the emulated Pi 3 first names its bus speed
        // (400 kHz at its 400 MHz core clock); what is checked is what
        // follows.
        if (!err.empty() && Is_Said(err.front(), Message::BUS_SPEED)) {
            err.erase(err.begin());
        }
        ASSERT_EQ(err.size(), c.says.size()) << result.err;
        for (size_t i = 0; i < err.size(); ++i) {
            EXPECT_EQ(err[i].rfind(c.says[i], 0), 0U) << err[i];
        }
    }
}

std::vector<FaultCase> fault_cases()
{
    const std::string GONE = Said(Message::SENSOR_STOPPED_ANSWERING, Message::WIRING_HINT);
    const std::string NOTHING = Said(Message::NOTHING_ANSWERS, Message::WIRING_HINT);
    const std::string BACK = Said(Message::SENSOR_ANSWERS_AGAIN);
    const std::string FIRST_ANSWER = Said(Message::SENSOR_ANSWERS);
    const std::string LOST = Said(Message::LOST_SETTING);
    // 300 lux with a tenth of infrared stays at 16x; 1000 lux moves the
    // range in the first pass (16x is full).
    const char *const ID = "the ID read of the identification in pass 0";
    const char *const INIT_POWER_ON = "the CONTROL write (ADC off) of the initialisation in pass 0";
    const char *const INIT_TIMING = "the TIMING write of the initialisation in pass 0";
    const char *const INIT_GAIN = "the ANALOG write of the initialisation in pass 0";
    const char *const INIT_ADC_ON = "the CONTROL write (ADC on) of the initialisation in pass 0";
    const char *const FIRST_POLL = "the CONTROL read (poll) of the initialisation in pass 0";
    const char *const FIRST_DATA0HIGH = "the DATA0HIGH read of the initialisation in pass 0";
    const char *const FIRST_DATA1LOW = "the DATA1LOW read of the initialisation in pass 0";
    const char *const FIRST_CONFIRMATION = "the CONTROL read (confirmation) of the initialisation in pass 0";
    const char *const RESTART_ADC_OFF = "the CONTROL write (ADC off) of the ADC restart in pass 1";
    const char *const RESTART_ADC_ON = "the CONTROL write (ADC on) of the ADC restart in pass 1";
    const char *const RESTART_EARLY_POLL = "the CONTROL read (early poll) of the ADC restart in pass 1";
    const char *const RESTART_CONFIRMATION = "the CONTROL read (confirmation) of the ADC restart in pass 1";
    const char *const LATER_DATA0HIGH = "the DATA0HIGH read of the ADC restart in pass 5";
    const char *const MOVE_GAIN = "the ANALOG write of the range move to 1x 74 cycles in pass 0";
    const char *const MOVE_ADC_ON = "the CONTROL write (ADC on) of the range move to 1x 74 cycles in pass 0";
    const char *const MOVE_POLL = "the CONTROL read (poll) of the range move to 1x 74 cycles in pass 0";
    const char *const MOVE_DATA0LOW = "the DATA0LOW read of the range move to 1x 74 cycles in pass 0";
    const char *const MOVE_DATA0HIGH = "the DATA0HIGH read of the range move to 1x 74 cycles in pass 0";
    using K = FaultKind;
    return {
        {"none", {}, 300, 0.1, {}, 0x90, {}},
        {"id_read_lost_once", {}, 300, 0.1, {{K::nack, ID}}, 0x90, {}},
        // Command and its repetition lost: no ID; the sensor is found at the first pass.
        {"id_read_lost_twice", {}, 300, 0.1, {{K::nack_twice, ID}}, 0x00, {NOTHING, FIRST_ANSWER}},
        {"power_on_write_lost_twice", {}, 300, 0.1, {{K::nack_twice, INIT_POWER_ON}}, 0x90, {}},
        {"timing_write_lost_once", {}, 300, 0.1, {{K::nack, INIT_TIMING}}, 0x90, {}},
        {"timing_write_lost_twice", {}, 300, 0.1, {{K::nack_twice, INIT_TIMING}}, 0x90, {}},
        {"gain_write_lost_twice", {}, 300, 0.1, {{K::nack_twice, INIT_GAIN}}, 0x90, {}},
        {"adc_start_lost_twice", {}, 300, 0.1, {{K::nack_twice, INIT_ADC_ON}}, 0x90, {}},
        {"adc_valid_read_without_data_twice", {}, 300, 0.1, {{K::nodata_twice, FIRST_POLL}}, 0x90, {}},
        {"channel_0_high_without_data", {}, 300, 0.1, {{K::nodata, FIRST_DATA0HIGH}}, 0x90, {}},
        {"channel_0_high_without_data_twice", {}, 300, 0.1, {{K::nodata_twice, FIRST_DATA0HIGH}}, 0x90, {}},
        {"channel_1_low_clock_stretch_timeout_twice", {}, 300, 0.1, {{K::clock_timeout_twice, FIRST_DATA1LOW}}, 0x90,
         {}},
        {"confirmation_lost_twice", {}, 300, 0.1, {{K::nack_twice, FIRST_CONFIRMATION}}, 0x90, {}},
        // The ADC restart's first write (ADC off) lost: the setting is not
        // known, the sensor is initialised again.
        {"command_write_lost_twice", {}, 300, 0.1, {{K::nack_twice, RESTART_ADC_OFF}}, 0x90, {}},
        {"restart_adc_on_lost_twice", {}, 300, 0.1, {{K::nack_twice, RESTART_ADC_ON}}, 0x90, {}},
        {"range_change_adc_start_lost_once", {}, 1000, 0.1, {{K::nack, MOVE_ADC_ON}}, 0x90, {}},
        // The range change's last write lost: the ADC would stay off.
        {"range_change_adc_start_lost_twice", {}, 1000, 0.1, {{K::nack_twice, MOVE_ADC_ON}}, 0x90, {}},
        {"range_change_gain_lost_twice", {}, 1000, 0.1, {{K::nack_twice, MOVE_GAIN}}, 0x90, {}},
        {"read_after_the_move_lost_twice", {}, 1000, 0.1, {{K::nack_twice, MOVE_DATA0LOW}}, 0x90, {}},
        // Gone for a while, back power-cycled.
        {"sensor_gone_and_back", {}, 300, 0.1, {{K::gone_10, FIRST_DATA0HIGH}}, 0x90, {GONE, BACK}},
        {"sensor_gone_and_back_after_a_move", {}, 1000, 0.1, {{K::gone_10, MOVE_DATA0LOW}}, 0x90, {GONE, BACK}},
        // A power blip inside one transfer: its repetition meets a sensor
        // with every register 0, which the confirmation finds.
        {"sensor_power_cycled_in_one_transfer", {}, 300, 0.1, {{K::gone_1, FIRST_DATA0HIGH}}, 0x90, {LOST}},
        // A power cut within the pause, after the ADC restart: no transfer
        // fails, the counts read 0, CONTROL too.
        {"power_cut_between_passes", {}, 300, 0.1, {{K::cut, RESTART_EARLY_POLL}}, 0x90, {LOST}},
        {"power_cut_between_passes_in_darkness", {}, 0, 0.1, {{K::cut, RESTART_EARLY_POLL}}, 0x90, {LOST}},
        // Before the ADC restart: it starts a manual integration (TIMING 0),
        // which never ends; the setting read back tells.
        {"power_cut_before_the_restart", {}, 300, 0.1, {{K::cut, RESTART_ADC_OFF}}, 0x90, {LOST}},
        {"power_cut_before_the_confirmation", {}, 300, 0.1, {{K::cut, RESTART_CONFIRMATION}}, 0x90, {LOST}},
        // The reproductions: a cut inside the first pass's data
        // reads at 100 lux (once "lux = 186"), one at the range change's
        // ADC_VALID poll at 1000 lux (once "lux = 0").
        {"cut_in_the_first_reads_at_100_lux", {}, 100, 0.25, {{K::cut, FIRST_DATA0HIGH}}, 0x90, {LOST}},
        {"cut_at_the_range_change_at_1000_lux", {}, 1000, 0.25, {{K::cut, MOVE_POLL}}, 0x90, {LOST}},
        {"cut_in_the_reads_after_the_move", {}, 1000, 0.25, {{K::cut, MOVE_DATA0HIGH}}, 0x90, {LOST}},
        {"two_cuts_two_lines", {}, 300, 0.1, {{K::cut, FIRST_DATA0HIGH}, {K::cut, LATER_DATA0HIGH}}, 0x90,
         {LOST, LOST}},
        {"no_sensor_at_the_start", {}, 300, 0.1, {{K::gone_10, ID}}, 0x00, {NOTHING, FIRST_ANSWER}},
        {"lost_transfers_at_3_percent", {"PIEMU_FAULTS=nack-rate:0.03", "PIEMU_SEED=7"}, 1000, 0.1, {}, 0x90, {"*"}},
        // An earlier run left the sensor converting at 16x with its counts
        // (199 lux's): never read as this run's.
        {"sensor_left_on_with_old_counts", {"PIEMU_SENSOR_LEFT_ON=24500/2450,2,0x6c"}, 300, 0.1, {}, 0x90, {}},
        {"sensor_left_on_at_another_range", {"PIEMU_SENSOR_LEFT_ON=998/100,0,0xc0"}, 300, 0.1, {}, 0x90, {}},
        // ±15 %: a read after a move never mixes two settings.
        {"slow_oscillator", {"PIEMU_OSCILLATOR=0.85"}, 100, 0.1, {}, 0x90, {}},
        {"slow_oscillator_moving", {"PIEMU_OSCILLATOR=0.85"}, 1000, 0.1, {}, 0x90, {}},
        {"fast_oscillator_moving", {"PIEMU_OSCILLATOR=1.15"}, 1000, 0.1, {}, 0x90, {}},
        // Full means full, and a light below the top is itself, whatever
        // the part's per-cycle limit (900 to 1024).
        {"clipping_at_1020_a_cycle_beyond_the_top", {}, 30000, 0.1, {}, 0x90, {}, 1020},
        {"clipping_at_1020_a_cycle_both_channels", {}, 100000, 0.3, {}, 0x90, {}, 1020},
        {"clipping_at_1020_a_cycle_below_the_top", {}, 16900, 0.0, {}, 0x90, {}, 1020},
        // The issue's: once "lux = 0" on every pass.
        {"clipping_at_1007_a_cycle_at_30000_lux", {}, 30000, 0.25, {}, 0x90, {}, 1007},
        {"clipping_at_1007_a_cycle_with_infrared_below_the_top", {}, 13800, 0.1, {}, 0x90, {}, 1007},
        {"clipping_at_900_a_cycle_below_the_top", {}, 16900, 0.0, {}, 0x90, {}, 900},
        {"clipping_at_900_a_cycle_beyond_the_top", {}, 17100, 0.0, {}, 0x90, {}, 900},
    };
}

std::vector<PathFault> path_faults()
{
    std::vector<PathFault> all;
    for (const Path path : {Path::library, Path::kernel}) {
        for (const FaultCase &c : fault_cases()) {
            all.push_back({path, c});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(ByBusPath, Fault, ::testing::ValuesIn(path_faults()),
                         [](const ::testing::TestParamInfo<PathFault> &info) {
                             return std::string(info.param.path == Path::library ? "library_" : "kernel_") +
                                    info.param.c.name;
                         });

// Sensors whose oscillators run at half and at twice their nominal rate,
// far outside the data sheet's ±15 %: the meter finds where each
// integration ends, so every reading is still the light; one line says
// that the clock is off, and the readings of the slow one, whose
// integrations (800 ms) no longer fit in a pass, come further apart.
struct ClockCase {
    const char *oscillator;
    const char *percent;  // how the line's percentage starts
    double least_apart_ms;
};
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.oscillator; }
class OscillatorOutsideItsDataSheet : public ::testing::TestWithParam<ClockCase> {};

TEST_P(OscillatorOutsideItsDataSheet, prints_only_the_light_and_says_so_once)
{
    const ClockCase &c = GetParam();
    EmulatedRun run({std::string("PIEMU_OSCILLATOR=") + c.oscillator, e2e::sigint_at(12000)});
    const ProcessResult result = e2e::run_to_end(run);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    const std::vector<uint32_t> printed = e2e::lux_values(result.out);
    EXPECT_EQ(result.out, e2e::start_output(0x90) + e2e::lux_lines(printed) + e2e::STOP_LINE);
    EXPECT_GE(printed.size(), 8U);
    for (const uint32_t lux : printed) {
        EXPECT_NEAR(lux, 100, tolerance(100));
    }
    std::vector<std::string> err = lines_of(result.err);
    if (!err.empty() && Is_Said(err.front(), Message::BUS_SPEED)) {
        err.erase(err.begin());
    }
    ASSERT_EQ(err.size(), 1U) << result.err;
    EXPECT_EQ(err[0].rfind(Said_Start(Message::CLOCK_OFF) + c.percent, 0), 0U) << err[0];
    std::vector<double> lines_at;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "output") {
            lines_at.push_back(e.number("t"));
        }
    }
    for (size_t i = 2; i < lines_at.size(); ++i) {
        EXPECT_GE(lines_at[i] - lines_at[i - 1], c.least_apart_ms) << "line " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, OscillatorOutsideItsDataSheet,
    ::testing::Values(ClockCase{"0.5", "19", 800}, ClockCase{"2", "5", 499}),
    [](const ::testing::TestParamInfo<ClockCase> &info) {
        return std::string(info.param.oscillator[0] == '0' ? "half_speed" : "twice_the_speed");
    });

// ---- A chip other than a TSL2580 or TSL2581 at 0x39 ------------------------
//
// A TSL2561 (part number 0x5) or an APDS-9960 answers at the same address,
// and its registers mean other things: the ID line shows what was read, one
// line on standard error says so, and nothing is ever written to it; its
// ID is read again each pass; Ctrl-C stops the program as always.
class ForeignChip : public ::testing::TestWithParam<Path> {};

TEST_P(ForeignChip, is_named_and_left_alone)
{
    std::vector<std::string> settings = {"PIEMU_SENSOR_ID=0x53"};
    if (GetParam() == Path::kernel) {
        settings.emplace_back("PIEMU_KERNEL_I2C=1");
    }
    EmulatedRun run(settings);
    const ProcessResult result = e2e::run_passes(run, 4);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, e2e::start_output(0x50) + e2e::STOP_LINE);
    std::vector<std::string> err = lines_of(result.err);
    if (!err.empty() && Is_Said(err.front(), Message::BUS_SPEED)) {
        err.erase(err.begin());
    }
    EXPECT_EQ(err, (std::vector<std::string>{Said(Message::FOREIGN_CHIP, 0x5U)}));
    // Only ID reads: the command write (one byte, 0xd2) and the read, again
    // and again, one pair a pass.
    size_t reads = 0;
    size_t rests = 0;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "write") {
            EXPECT_EQ(e["bytes"], "d2");
        } else if (e.name == "read") {
            ++reads;
        }
        rests += e.is_rest() ? 1 : 0;
    }
    EXPECT_GE(reads, rests);
    EXPECT_LE(reads, rests + 2);
}

INSTANTIATE_TEST_SUITE_P(ByBusPath, ForeignChip, ::testing::Values(Path::library, Path::kernel),
                         [](const ::testing::TestParamInfo<Path> &info) {
                             return std::string(info.param == Path::library ? "library" : "kernel");
                         });

// ---- A light that changes, under the per-channel latch ---------------------
//
// The emulated sensor latches each channel's high byte by its own low
// byte's read only (PIEMU_LATCH=channel, the default), and its data
// registers follow the latest integration at once: the two channels of one
// pass can be of two integrations. Under a light that switches between 50
// and 200 lux (and, at 1x and 74 cycles, 3000 and 12000) faster than the
// integrations, every reading must be the light of one integration: near
// 50 or near 200, never a mix such as 234 or 12.
struct SwitchCase {
    const char *name;
    double low;
    double every_ms;
    const char *oscillator;
};
void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }

class SwitchingLight : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchingLight, every_reading_is_of_one_integration)
{
    const SwitchCase &c = GetParam();
    EmulatedRun run({"PIEMU_SCENARIO=switch:" + std::to_string(c.every_ms) + "," + std::to_string(c.low) + "," +
                         std::to_string(4 * c.low) + ",0.1",
                     std::string("PIEMU_OSCILLATOR=") + c.oscillator});
    const ProcessResult result = e2e::run_passes(run, 30);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    const std::vector<uint32_t> printed = e2e::lux_values(result.out);
    EXPECT_EQ(result.out, e2e::start_output(0x90) + e2e::lux_lines(printed) + e2e::STOP_LINE);
    ASSERT_GE(printed.size(), 20U);
    const std::vector<e2e::PassReading> passes = e2e::pass_readings(run.trace());
    for (size_t i = 0; i < printed.size(); ++i) {
        const double near_low = std::abs(printed[i] - c.low);
        const double near_high = std::abs(printed[i] - 4 * c.low);
        EXPECT_TRUE(near_low <= tolerance(c.low) || near_high <= tolerance(4 * c.low)) << "line " << i << ": "
                                                                                       << printed[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Lights, SwitchingLight,
                         ::testing::Values(SwitchCase{"at_16x_every_130_ms", 50, 130, "1"},
                                           SwitchCase{"at_16x_every_199_ms_slow_oscillator", 50, 199, "0.87"},
                                           SwitchCase{"at_16x_every_130_ms_fast_oscillator", 50, 130, "1.15"},
                                           SwitchCase{"at_1x_74_cycles_every_90_ms", 3000, 90, "1"},
                                           SwitchCase{"at_1x_74_cycles_every_90_ms_fast_oscillator", 3000, 90, "1.15"}),
                         [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.name); });

struct RefusalCase {
    const char *name;
    const char *says;  // part of the message on standard error
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    // The command that cannot work, and the environment it gets.
    test_support::ProcessOptions options_for(const std::string &name, const std::string &directory)
    {
        test_support::ProcessOptions options;
        options.args = {PI_EMU, e2e::product_binary()};
        if (name == "static_program") {
            options.args = {PI_EMU, STATIC_PROGRAM};
        } else if (name == "setuid_program") {
            const std::string copy = directory + "/tsl2581";
            std::ifstream in(e2e::product_binary(), std::ios::binary);
            std::ofstream(copy, std::ios::binary) << in.rdbuf();
            chmod(copy.c_str(), S_IRWXU | S_ISUID);
            options.args = {PI_EMU, copy};
        } else if (name == "another_library_interposes_first") {
            // Without the wrapper, in the wrong order.
            options.args = {TSL2581_BINARY};
            options.env = {std::string("LD_PRELOAD=") + OPEN_FIRST_LIBRARY + ":" + PIEMU_LIBRARY_FILE};
        } else if (name == "setting_not_understood") {
            options.env = {"PIEMU_BOARD=pi6"};
        } else if (name == "missing_emulator_library") {
            options.env = {"PIEMU_LIBRARY=" + directory + "/none.so"};
        } else if (name == "emulator_library_for_another_processor") {
            // An arm64 shared object's ELF header is all it takes to tell.
            const std::string library = directory + "/tsl2581";
            unsigned char header[64] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
            header[16] = 3;     // ET_DYN
            header[18] = 0xB7;  // EM_AARCH64
            std::ofstream(library, std::ios::binary).write(reinterpret_cast<const char *>(header), sizeof header);
            options.args = {PI_EMU, TSL2581_BINARY};
            options.env = {"PIEMU_LIBRARY=" + library};
        } else if (name == "emulator_library_not_a_shared_library") {
            // The loader would skip it and run the program unemulated.
            options.args = {PI_EMU, TSL2581_BINARY};
            options.env = {std::string("PIEMU_LIBRARY=") + TSL2581_BINARY};
        }
        return options;
    }
};

TEST_P(Refusal, says_why_and_exits_125_before_the_program_runs)
{
    EmulatedRun run({});
    const ProcessResult result = test_support::run(options_for(GetParam().name, run.directory), e2e::TIMEOUT_S);
    unlink((run.directory + "/tsl2581").c_str());
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, REFUSED);
    EXPECT_EQ(result.out, "");  // the program printed nothing: it never ran its main
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal,
                         ::testing::Values(RefusalCase{"static_program", "statically linked"},
                                           RefusalCase{"setuid_program", "setuid"},
                                           RefusalCase{"another_library_interposes_first", "not to the emulator"},
                                           RefusalCase{"setting_not_understood", "PIEMU_BOARD"},
                                           RefusalCase{"missing_emulator_library", "cannot find the emulator library"},
                                           RefusalCase{"emulator_library_for_another_processor", "another processor"},
                                           RefusalCase{"emulator_library_not_a_shared_library", "not a shared library"}),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// An access the register model cannot take stops the program on the spot.
class UnemulatedAccess : public ::testing::TestWithParam<const char *> {};

TEST_P(UnemulatedAccess, aborts_with_a_message)
{
    test_support::ProcessOptions options;
    // No core file from the abort: the shell sets the limit and becomes the program.
    options.args = {"/bin/sh", "-c", std::string("ulimit -c 0; exec \"$0\" \"$@\""), PI_EMU, BAD_ACCESS_PROGRAM,
                    GetParam()};
    // The probe is built for this machine, whatever emulator library the suite is given.
    options.env = {std::string("PIEMU_LIBRARY=") + PIEMU_LIBRARY_FILE};
    const ProcessResult result = test_support::run(options, e2e::TIMEOUT_S);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_EQ(result.out, "");  // no value was made up
    EXPECT_NE(result.err.find("cannot emulate this access to the I2C master"), std::string::npos) << result.err;
}

// While the kernel's driver owns BSC1, a program that drives its registers
// anyway (as the library would behind the kernel's back) is stopped at its
// first access, with a message and the emulator's status.
TEST(KernelOwnsTheI2cMaster, an_access_to_its_registers_stops_the_program)
{
    EmulatedRun run({"PIEMU_KERNEL_I2C=1"});
    run.options.args = {PI_EMU, BAD_ACCESS_PROGRAM, "0"};
    // The probe is built for this machine, whatever emulator library the suite is given.
    run.options.env.push_back(std::string("PIEMU_LIBRARY=") + PIEMU_LIBRARY_FILE);
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, REFUSED);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pi-emu: the program accessed the I2C master's registers, which the kernel's I2C driver "
                          "owns (PIEMU_KERNEL_I2C=1): stopped\n");
    std::vector<std::string> events;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "map" || e.name == "bsc-refused" || e.is_transfer()) {
            events.push_back(e.name);
        }
    }
    // The mapping is there to see; the first register access is the last thing.
    EXPECT_EQ(events, (std::vector<std::string>{"map", "bsc-refused"}));
}

// Inside a register, and past the last register in the same page.
INSTANTIATE_TEST_SUITE_P(Offsets, UnemulatedAccess, ::testing::Values("1", "0x40"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("offset_") + info.param;
                         });

}  // namespace
