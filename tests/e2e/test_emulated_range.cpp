// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The automatic range of the release binary on the emulated Pi: under
// lights from darkness to direct sun, with and without infrared, every
// reading is the light within the lux formula's own rounding, at the range
// the light asks for; where gain 16x and 148 cycles reach, the output and
// the bus are what they always were; 65535 only past the sensor's limit; a
// move waits one integration at the new range before it reads again; and a
// light that steps or sits on a boundary does not make the range flap.
#include "emulated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::PassReading;
using e2e::TraceEvent;

// Ranges as the sensor's registers show them: ANALOG (gain index) and
// TIMING (256 - cycles). The meter starts at gain 16x and 148 cycles.
struct Setting {
    uint8_t gain;
    uint8_t timing;
    bool operator==(const Setting &other) const { return gain == other.gain && timing == other.timing; }
};
constexpr Setting GAIN_1X_148 = {0, 0x6C};
constexpr Setting GAIN_1X_74 = {0, 0xB6};  // the least sensitive

std::string name_of(const Setting &s)
{
    return std::string(s.gain == 2 ? "16x" : "1x") + "/" + std::to_string(e2e::cycles_of(s.timing));
}

Setting setting_of(const PassReading &r) { return {r.gain, r.timing}; }

// How far a reading may be from the light behind it: the emulator rounds
// each count (half a raw count, s scaled counts each, s = 148 / (cycles *
// gain)), the program cuts each scaled count to a whole one (one more), both
// channels go through their coefficients (0.130 and 0.240 in the band of
// these lights), the result is rounded to whole lux, and the coefficients'
// 16-bit fractions are off by under 1e-4 of the value.
double tolerance(const PassReading &r)
{
    const double gain = r.gain == 2 ? 16 : 1;
    const double s = 148.0 / (e2e::cycles_of(r.timing) * gain);
    return (0.130 + 0.240) * (1 + s / 2) + 0.5 + 1e-4 * r.lux;
}

// Whether a channel is full at a setting: 65535, where the meter leaves the
// range (every range has 74 cycles or more, where no per-cycle limit holds
// a channel lower).
bool full(uint8_t timing, uint16_t ch0, uint16_t ch1)
{
    (void)timing;
    return std::max(ch0, ch1) == 0xFFFF;
}

// The sensor's top: a channel full at the least sensitive range.
bool beyond_the_top(const PassReading &r)
{
    return setting_of(r) == GAIN_1X_74 && full(r.timing, r.ch0, r.ch1);
}

// Counts a lux at a setting, to within a constant factor.
uint32_t sensitivity(uint8_t gain, uint8_t timing) { return (gain == 2 ? 16U : 1U) * e2e::cycles_of(timing); }

// Every printed reading against what the trace says of its pass: the exact
// value of its counts at the setting in force, the light within the
// formula's rounding, and 65535 only past the top. Every pass reads a
// measurement, the first included (it waits for ADC_VALID), and a pass
// that climbed to a range that the light, grown meanwhile, fills prints
// the read from before the move.
void expect_true_readings(const std::vector<uint32_t> &printed, const std::vector<PassReading> &passes)
{
    ASSERT_TRUE(printed.size() == passes.size() || printed.size() + 1 == passes.size())
        << printed.size() << " lines, " << passes.size() << " passes";
    for (size_t i = 0; i < printed.size(); ++i) {
        PassReading r = passes[i];
        const bool climbed = !r.before_move.empty() && sensitivity(r.gain, r.timing) >
                                                            sensitivity(r.before_move[0].gain, r.before_move[0].timing);
        if (climbed && full(r.timing, r.ch0, r.ch1)) {
            const PassReading::Read &before = r.before_move[0];
            r.gain = before.gain;
            r.timing = before.timing;
            r.ch0 = before.ch0;
            r.ch1 = before.ch1;
            r.lux = before.lux;
        }
        SCOPED_TRACE("pass " + std::to_string(i) + " at " + name_of(setting_of(r)) + ": " + std::to_string(r.ch0) +
                     "/" + std::to_string(r.ch1) + ", light " + std::to_string(r.lux));
        ASSERT_GE(r.lux, 0) << "counts with no light of this run behind them";
        EXPECT_EQ(printed[i], e2e::reference_lux(r.ch0, r.ch1, r.gain, e2e::cycles_of(r.timing)));
        if (beyond_the_top(r)) {
            EXPECT_EQ(printed[i], 0xFFFFU);
        } else {
            EXPECT_NE(printed[i], 0xFFFFU);
            EXPECT_NEAR(printed[i], r.lux, tolerance(r));
        }
    }
}

// After each move the sensor is read again only once an integration at
// the new range has ended (400 ms for 148 cycles, 200 ms for 74, at the
// nominal oscillator), once per pass at most.
void expect_one_integration_per_move(const std::vector<PassReading> &passes)
{
    for (size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i));
        ASSERT_LE(passes[i].waits.size(), 1U);
        for (const PassReading::Wait &w : passes[i].waits) {
            EXPECT_GE(w.ms, std::ceil(e2e::cycles_of(w.timing) * 400.0 / 148));
            // The last pass's wait may have been ended by the stop.
            if (i + 1 < passes.size()) {
                EXPECT_GE(w.to_read_ms, w.ms);
            }
        }
    }
}

// The ranges the meter moved to, in order.
std::vector<std::string> moves(const std::vector<PassReading> &passes)
{
    std::vector<std::string> to;
    for (const PassReading &r : passes) {
        for (const PassReading::Wait &w : r.waits) {
            to.push_back(name_of({w.gain, w.timing}));
        }
    }
    return to;
}

// The moves a steady light makes the meter take.
enum class Moves { none, down, down_and_back_to_148 };

std::vector<std::string> moves_of(Moves m)
{
    switch (m) {
    case Moves::down:
        return {"1x/74"};
    case Moves::down_and_back_to_148:
        return {"1x/74", "1x/148"};
    case Moves::none:
        break;
    }
    return {};
}

struct LightCase {
    const char *name;
    double lux;
    double ir;  // infrared share CH1/CH0
    Moves moves;
};
void PrintTo(const LightCase &c, std::ostream *os) { *os << c.name; }

class Light : public ::testing::TestWithParam<LightCase> {};

constexpr size_t PASSES = 6;

TEST_P(Light, is_read_true_at_the_range_it_asks_for)
{
    const LightCase &c = GetParam();
    EmulatedRun run({"PIEMU_SCENARIO=level:" + std::to_string(c.lux) + "," + std::to_string(c.ir)});
    const test_support::ProcessResult result = e2e::run_passes(run, PASSES);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    const std::vector<PassReading> passes = e2e::pass_readings(run.trace());
    const std::vector<uint32_t> printed = e2e::lux_values(result.out);
    ASSERT_GE(printed.size(), PASSES);

    expect_true_readings(printed, passes);
    expect_one_integration_per_move(passes);
    EXPECT_EQ(moves(passes), moves_of(c.moves));
    if (c.moves == Moves::none) {
        // Where 16x and 148 cycles reach, the output is as it always was,
        // byte for byte, and no write after the set-up but the ADC restart
        // of each pass (CONTROL off, then on).
        std::vector<uint32_t> expected;
        expected.reserve(passes.size());
        for (size_t i = 0; i < printed.size() && i < passes.size(); ++i) {
            expected.push_back(e2e::reference_lux(passes[i].ch0, passes[i].ch1));
        }
        EXPECT_EQ(result.out, e2e::start_output(0x90) + e2e::lux_lines(expected) + e2e::STOP_LINE);
        std::vector<std::string> writes;
        for (const TraceEvent &e : run.trace()) {
            if (e.name == "write" && e["len"] == "2") {
                writes.push_back(e["bytes"]);
            }
        }
        ASSERT_GE(writes.size(), 5U + 2 * (printed.size() - 1));
        EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 5),
                  (std::vector<std::string>{"80:01", "81:6c", "82:18", "87:02", "80:03"}));  // the initialisation's
        for (size_t i = 5; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i], (i - 5) % 2 == 0 ? "80:01" : "80:03") << "write " << i;
        }
    }
}

constexpr Moves NONE = Moves::none;
constexpr Moves DOWN = Moves::down;
constexpr Moves DOWN_AND_BACK_TO_148 = Moves::down_and_back_to_148;

// Switches, without infrared (with a quarter): 16x is full from 532 lux
// (287); 1x and 148 cycles is taken from 74 cycles up to 4,260 lux (2,294);
// the top is 17,039 lux (9,175).
INSTANTIATE_TEST_SUITE_P(
    Lights, Light,
    ::testing::Values(LightCase{"darkness", 0, 0, NONE},
                      LightCase{"a_few_lux", 3, 0, NONE},
                      LightCase{"indoor", 300, 0, NONE},
                      LightCase{"indoor_with_infrared", 200, 0.25, NONE},
                      LightCase{"just_below_16x_full", 531, 0, NONE},
                      LightCase{"just_above_16x_full", 534, 0, DOWN_AND_BACK_TO_148},
                      LightCase{"just_below_16x_full_with_infrared", 285.5, 0.25, NONE},
                      LightCase{"just_above_16x_full_with_infrared", 288, 0.25, DOWN_AND_BACK_TO_148},
                      LightCase{"office_window", 1500, 0.1, DOWN_AND_BACK_TO_148},
                      LightCase{"just_below_148_cycles_fitting", 4250, 0, DOWN_AND_BACK_TO_148},
                      LightCase{"just_above_148_cycles_fitting", 4270, 0, DOWN},
                      LightCase{"just_below_148_cycles_fitting_with_infrared", 2285, 0.25, DOWN_AND_BACK_TO_148},
                      LightCase{"just_above_148_cycles_fitting_with_infrared", 2300, 0.25, DOWN},
                      LightCase{"bright_daylight", 10000, 0, DOWN},
                      LightCase{"bright_daylight_with_infrared", 5000, 0.25, DOWN},
                      LightCase{"just_below_the_top", 17030, 0, DOWN},
                      LightCase{"just_above_the_top", 17050, 0, DOWN},
                      LightCase{"just_below_the_top_with_infrared", 9170, 0.25, DOWN},
                      LightCase{"just_above_the_top_with_infrared", 9180, 0.25, DOWN},
                      LightCase{"direct_sun", 100000, 0, DOWN},
                      LightCase{"direct_sun_with_infrared", 100000, 0.25, DOWN}),
    [](const ::testing::TestParamInfo<LightCase> &info) { return std::string(info.param.name); });

constexpr double CURVE_SPARE_MS = 1000;

// Runs a curve scenario (infrared share 0.25) until the light of emulated
// second `until` has been read, and checks every reading.
std::vector<PassReading> run_curve(const std::string &curve, double until)
{
    // On the emulator's own clock, stopped a pass after the light of
    // second `until` can have been read.
    EmulatedRun run({"PIEMU_SCENARIO=curve:" + curve, e2e::sigint_at(until * 1000 + CURVE_SPARE_MS)});
    const test_support::ProcessResult result = e2e::run_to_end(run);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<PassReading> passes = e2e::pass_readings(run.trace());
    expect_true_readings(e2e::lux_values(result.out), passes);
    expect_one_integration_per_move(passes);
    double last_light = 0;
    for (const TraceEvent &e : run.trace()) {
        last_light = e.name == "light" ? e.number("at") / 1000 : last_light;
    }
    EXPECT_GE(last_light, until);
    return passes;
}

TEST(LightThatChanges, steps_bright_dim_bright_with_one_move_each_way)
{
    // 10,000 lux for 4 s, 100 lux for 4 s, 10,000 lux again: down to 74
    // cycles, straight back to 16x, down again.
    const std::vector<PassReading> passes = run_curve("0/10000,4/10000,4.001/100,8/100,8.001/10000", 11);
    EXPECT_EQ(moves(passes), (std::vector<std::string>{"1x/74", "16x/148", "1x/74"}));
    EXPECT_EQ(setting_of(passes.back()), GAIN_1X_74);
}

TEST(LightThatChanges, sitting_on_a_boundary_moves_once_and_stays)
{
    // 282 to 291 lux and back every 0.7 s (a period that the passes do not
    // keep step with), around where 16x fills (287 lux at this infrared
    // share): one move down, over 1x and 74 cycles to 1x and 148, and no
    // move back while the light stays above half.
    std::string curve;
    for (int step = 0; step <= 20; ++step) {
        curve += (curve.empty() ? "" : ",") + std::to_string(step * 0.7) + "/" + (step % 2 == 0 ? "282" : "291");
    }
    const std::vector<PassReading> passes = run_curve(curve, 14);
    EXPECT_EQ(moves(passes), moves_of(DOWN_AND_BACK_TO_148));
    EXPECT_EQ(setting_of(passes.back()), GAIN_1X_148);
    // The light went on crossing the boundary after the move.
    double least = 1e9;
    double most = 0;
    for (const PassReading &r : passes) {
        if (setting_of(r) == GAIN_1X_148) {
            least = std::min(least, r.lux);
            most = std::max(most, r.lux);
        }
    }
    EXPECT_LT(least, 286.5);
    EXPECT_GT(most, 288);
}

}  // namespace
