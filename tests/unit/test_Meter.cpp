// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// The meter against the emulator's sensor model (emulator/tsl2581_device.h)
// on a virtual clock, behind the fake bus:
// the healthy pass's accesses and times, then one table of faults (a cut
// at each access of a pass, the loss of each, gone and back, stale,
// clipping at every per-cycle limit, the per-channel latch under a light
// that changes, a foreign chip), each run for many passes. Every printed
// reading must be the light, within the lux formula's rounding, or 65535
// where the light is beyond the top.
#include "Meter.h"
#include "TSL2581.h"
#include "fake_sensor_bus.h"
#include "other_chip.h"
#include "said.h"
#include "tsl2581_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using fake_bus::Event;
using fake_bus::R;
using fake_bus::W;
using Events = std::vector<Event>;

// What shines on the sensor and how the sensor behaves.
struct Model {
    double lux = 100;
    double other_lux = -1;   // >= 0: the light switches to it and back every switch_ms
    double switch_ms = 130;
    double ir = 0.25;        // CH1 / CH0
    double oscillator = 1.0; // 0.85: an integration lasts 1 / 0.85 of nominal
    uint32_t cycle_limit = 1024;
    uint8_t id = 0x90;
    double access_ms = 0.05;  // what each access (two transfers) takes
};

// Faults by access number (from 1, every register read or write).
struct Faults {
    std::vector<uint64_t> cut_before;  // power lost and back just before the access
    std::vector<uint64_t> lost;        // the access fails (its repetition too)
    uint64_t gone_first = 0;           // none answers from here ...
    uint64_t gone_last = 0;            // ... to here, then it answers power-cycled
    uint64_t stall_from = 0;           // from here no integration ever ends
    uint64_t id_from = 0;              // from here another chip with new_id answers
    uint8_t new_id = 0x90;
};

piemu::LightScenario light_of(const Model &model)
{
    char text[128];
    if (model.other_lux < 0) {
        (void)snprintf(text, sizeof text, "level:%.17g,%.17g", model.lux, model.ir);
    } else {
        (void)snprintf(text, sizeof text, "switch:%.17g,%.17g,%.17g,%.17g", model.switch_ms, model.lux,
                       model.other_lux, model.ir);
    }
    piemu::LightScenario light;
    std::string error;
    EXPECT_TRUE(piemu::LightScenario::parse(text, light, error)) << error;
    return light;
}

piemu::SensorModel sensor_model_of(const Model &model)
{
    piemu::SensorModel sensor;
    sensor.oscillator = model.oscillator;
    sensor.counts_per_cycle = model.cycle_limit;
    return sensor;
}

// The emulator's TSL2581 (or another chip where the ID says so) behind the
// fake bus, on a virtual clock in ms: each access takes its time, the
// faults come by access number, and a reading can be judged by the light
// behind the data reads.
class Sensor : public fake_bus::Device {
public:
    Sensor(const Model &model, const Faults &faults)
        : model_(model), faults_(faults), sensor_(model.id, light_of(model), sensor_model_of(model)),
          later_sensor_(faults.new_id, light_of(model), sensor_model_of(model)), other_chip_(model.id),
          later_chip_(faults.new_id)
    {
    }

    double now = 0;         // ms
    uint64_t accesses = 0;  // so far
    std::vector<double> pauses;

    bool write(uint8_t command, uint8_t data) override
    {
        if (!begin()) {
            return false;
        }
        const uint8_t bytes[] = {command, data};
        chip().write(bytes, sizeof bytes, now_ns());
        return true;
    }

    bool read(uint8_t command, uint8_t *data) override
    {
        if (!begin()) {
            return false;
        }
        chip().write(&command, 1, now_ns());
        *data = chip().read(now_ns());
        return true;
    }

    // Whether the last data reads of both channels came from one
    // integration, and its light.
    bool one_integration() const
    {
        const piemu::Tsl2581Device::Latched &latched = tsl2581().latched();
        return latched.ch0_at_ns == latched.ch1_at_ns;
    }
    double light_read() const { return tsl2581().latched().ch0_lux; }

private:
    bool later() const { return faults_.id_from != 0 && accesses >= faults_.id_from; }
    piemu::I2cDevice &chip()
    {
        if (later()) {
            return Is_TSL258x(faults_.new_id) ? static_cast<piemu::I2cDevice &>(later_sensor_) : later_chip_;
        }
        return Is_TSL258x(model_.id) ? static_cast<piemu::I2cDevice &>(sensor_) : other_chip_;
    }
    const piemu::Tsl2581Device &tsl2581() const { return later() ? later_sensor_ : sensor_; }
    uint64_t now_ns() const { return static_cast<uint64_t>(std::llround(now * 1e6)); }

    void power_cycle()
    {
        for (piemu::I2cDevice *device : std::initializer_list<piemu::I2cDevice *>{&sensor_, &later_sensor_}) {
            device->power_cycle();
        }
    }

    bool begin()
    {
        ++accesses;
        now += model_.access_ms;
        if (faults_.stall_from != 0 && accesses == faults_.stall_from) {
            sensor_.stall();
        }
        if (std::find(faults_.cut_before.begin(), faults_.cut_before.end(), accesses) != faults_.cut_before.end()) {
            power_cycle();
        }
        if (faults_.gone_first != 0 && accesses >= faults_.gone_first && accesses <= faults_.gone_last) {
            if (accesses == faults_.gone_last) {
                power_cycle();
            }
            return false;
        }
        return std::find(faults_.lost.begin(), faults_.lost.end(), accesses) == faults_.lost.end();
    }

    Model model_;
    Faults faults_;
    piemu::Tsl2581Device sensor_;
    piemu::Tsl2581Device later_sensor_;
    piemu::OtherChip other_chip_;
    piemu::OtherChip later_chip_;
};

// The process interface, on the model's clock.
Sensor *sensor = nullptr;
std::vector<std::string> said;
bool stop = false;
// A pause (by its index from 0) that a busy machine ends late, and by how much.
size_t late_pause = SIZE_MAX;
double late_by_ms = 0;

void enter_bus() {}
void leave_bus() {}
void pause_ms(uint32_t ms)
{
    sensor->now += ms + (sensor->pauses.size() == late_pause ? late_by_ms : 0);
    sensor->pauses.push_back(ms);
}
bool stop_requested() { return stop; }
uint64_t now_ms() { return static_cast<uint64_t>(sensor->now); }
// NOLINTNEXTLINE(cert-dcl50-cpp): the meter's say is printf-style
void say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    said.push_back(Said_V(format, arguments) + "\n");  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(arguments);
}
constexpr Meter_Process PROCESS = {enter_bus, leave_bus, pause_ms, stop_requested, now_ms, say};

// What one run of passes printed.
struct Printed {
    size_t pass;
    double at_ms;
    uint32_t lux;
    double light;  // the light behind the last data reads
    bool one_integration;
};

class MeterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_bus::reset();
        said.clear();
        stop = false;
        late_pause = SIZE_MAX;
    }
    void TearDown() override
    {
        fake_bus::reset();
        sensor = nullptr;
    }

    // Identify, then `passes` passes with their rests.
    std::vector<Printed> run(Sensor &s, size_t passes, uint8_t *id_shown = nullptr)
    {
        sensor = &s;
        fake_bus::set_device(&s);
        Meter meter(PROCESS);
        const uint8_t id = meter.Identify();
        if (id_shown != nullptr) {
            *id_shown = id;
        }
        meter.Report_Identity();
        std::vector<Printed> printed;
        for (size_t pass = 0; pass < passes; ++pass) {
            const Pass_Result result = meter.Pass();
            if (result.outcome == Pass_Outcome::reading) {
                printed.push_back({pass, s.now, result.lux, s.light_read(), s.one_integration()});
            }
            pass_ends.push_back(s.accesses);
            meter.Rest();
        }
        return printed;
    }
    std::vector<uint64_t> pass_ends;  // the access count at each pass's end
};

// The lux formula's rounding at the coarsest scale (1x, 148 / 74 = 2
// scaled counts a count), the result's rounding, the 16-bit coefficients.
double tolerance(double lux) { return (0.130 + 0.240) * (1 + 2.0 / 2) + 0.5 + 1e-4 * lux; }

// Whether a steady light is beyond the top: channel 0 (or 1) full at 1x
// and 74 cycles.
bool beyond_the_top(double lux, double ir)
{
    const double ch0 = lux / (0.130 - 0.240 * ir) * 74 / 148;
    return std::round(ch0) >= 65535;
}

TEST_F(MeterTest, a_healthy_pass_is_nine_accesses_sixteen_transfers_and_keeps_500_ms)
{
    Sensor s(Model{}, Faults{});
    const std::vector<Printed> printed = run(s, 4);
    ASSERT_EQ(printed.size(), 4U);
    // The ID, the initialisation (5 writes around its 2000 ms, the
    // process's pause), CONTROL before the integration's end and after it,
    // the first read (4 data reads and CONTROL); then per pass the ADC
    // restart (2 writes), the two polls, 4 data reads and CONTROL.
    const Events &events = fake_bus::events();
    const Events pass = {W(0x80, 0x01), W(0x80, 0x03), R(0xC0), R(0xC0), R(0xD4),
                         R(0xD5),       R(0xD6),       R(0xD7), R(0xC0)};
    ASSERT_EQ(events.size(), 1 + 5 + 2 + 5 + 3 * pass.size() + 2);
    EXPECT_EQ(s.pauses.front(), 2000);
    for (size_t i = 0; i < 3; ++i) {
        const Events got(events.begin() + 13 + static_cast<long>(i * pass.size()),
                         events.begin() + 13 + static_cast<long>((i + 1) * pass.size()));
        EXPECT_EQ(got, pass) << "pass " << i + 1;
    }
    // From the second pass: the rest, the restart as late as the read
    // after it allows, then 80 % of an integration (the first poll, no
    // ADC_VALID yet) and 103 % and 2 ms (the second: it has ended).
    const std::vector<double> tail(s.pauses.begin() + 3, s.pauses.begin() + 9);
    EXPECT_EQ(tail, (std::vector<double>{85, 321, 94, 85, 321, 94}));
    for (size_t i = 1; i < printed.size(); ++i) {
        EXPECT_NEAR(printed[i].at_ms - printed[i - 1].at_ms, 500, 1) << "line " << i;
    }
    EXPECT_TRUE(said.empty());
    for (const Printed &p : printed) {
        EXPECT_EQ(p.lux, 100U);
    }
}

TEST_F(MeterTest, the_least_sensitive_range_restarts_inside_the_pause)
{
    Model model;
    model.lux = 8000;
    Sensor s(model, Faults{});
    const std::vector<Printed> printed = run(s, 6);
    ASSERT_EQ(printed.size(), 6U);
    for (const Printed &p : printed) {
        EXPECT_NEAR(p.lux, 8000, tolerance(8000));
    }
    // From the second pass: 291 ms, the restart, 161 ms, a poll, 48 ms, the
    // reads: 500 ms a line.
    const std::vector<double> tail(s.pauses.end() - 7, s.pauses.end() - 1);
    EXPECT_EQ(tail, (std::vector<double>{291, 161, 48, 291, 161, 48}));
}

// A wait between the polls that ends 300 ms late leaves too little before
// the second integration can end: the reads are not made, the ADC is
// restarted, and the read made after the new integration's end: a late
// line, not a lost one.
TEST_F(MeterTest, a_read_woken_too_late_is_made_again_in_the_same_pass)
{
    Model model;
    model.lux = 300;
    model.ir = 0.1;
    Sensor s(model, Faults{});
    late_pause = 8;  // the third pass's wait between its polls (the init's wait is the first)
    late_by_ms = 300;
    const std::vector<Printed> printed = run(s, 5);
    ASSERT_EQ(printed.size(), 5U);
    for (const Printed &p : printed) {
        EXPECT_NEAR(p.lux, 300, tolerance(300));
    }
    EXPECT_TRUE(said.empty());
    // The retry's accesses: the two polls, then the restart, no data read
    // before it.
    const Events &events = fake_bus::events();
    const Events late = {W(0x80, 0x01), W(0x80, 0x03), R(0xC0), R(0xC0), W(0x80, 0x01), W(0x80, 0x03), R(0xC0)};
    const long third = 13 + 9;  // the ID, the initialisation, the first and second passes
    ASSERT_GT(events.size(), third + late.size());
    EXPECT_EQ(Events(events.begin() + third, events.begin() + third + static_cast<long>(late.size())), late);
}

TEST_F(MeterTest, a_stop_during_a_pause_ends_the_pass_with_nothing_printed)
{
    Sensor s(Model{}, Faults{});
    sensor = &s;
    fake_bus::set_device(&s);
    Meter meter(PROCESS);
    (void)meter.Identify();
    meter.Report_Identity();
    stop = true;
    const Pass_Result result = meter.Pass();
    EXPECT_EQ(result.outcome, Pass_Outcome::stopped);
}

// ---- One table of faults ----------------------------------------------------

struct FaultCase {
    std::string name;
    Model model;
    Faults faults;
    std::vector<std::string> says;  // the stderr lines in order, by their start
    bool recovers = true;  // readings again within 3 passes of the last fault; false: none after it
    uint64_t last_fault = 0;  // the access of the last fault (0: from the faults)
    bool writes = true;       // false: nothing is ever written to the chip
    size_t passes = 24;
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class Fault : public MeterTest, public ::testing::WithParamInterface<FaultCase> {};

uint64_t last_fault_of(const FaultCase &c)
{
    uint64_t last = c.last_fault;
    for (const uint64_t n : c.faults.cut_before) {
        last = std::max(last, n);
    }
    for (const uint64_t n : c.faults.lost) {
        last = std::max(last, n);
    }
    return std::max({last, c.faults.gone_last, c.faults.stall_from, c.faults.id_from});
}

TEST_P(Fault, every_reading_is_the_light_and_the_meter_reads_again_within_3_passes)
{
    const FaultCase &c = GetParam();
    Sensor s(c.model, c.faults);
    const std::vector<Printed> printed = run(s, c.passes);

    for (const Printed &p : printed) {
        SCOPED_TRACE("pass " + std::to_string(p.pass));
        EXPECT_TRUE(p.one_integration);
        if (beyond_the_top(p.light, c.model.ir)) {
            EXPECT_EQ(p.lux, 65535U);
        } else {
            EXPECT_NEAR(p.lux, p.light, tolerance(p.light));
        }
    }
    ASSERT_EQ(said.size(), c.says.size()) << (said.empty() ? "" : said.front());
    for (size_t i = 0; i < said.size(); ++i) {
        EXPECT_EQ(said[i].rfind(c.says[i], 0), 0U) << said[i];
    }
    // The pass that met the last fault, then every pass from 3 after it.
    const uint64_t last = last_fault_of(c);
    size_t fault_pass = 0;
    while (fault_pass < pass_ends.size() && pass_ends[fault_pass] < last) {
        ++fault_pass;
    }
    std::set<size_t> printing;
    for (const Printed &p : printed) {
        printing.insert(p.pass);
    }
    for (size_t pass = fault_pass + (c.recovers ? 3 : 1); pass < c.passes; ++pass) {
        EXPECT_EQ(printing.count(pass), c.recovers ? 1U : 0U) << "pass " << pass;
    }
    if (!c.writes) {
        for (const Event &e : fake_bus::events()) {
            EXPECT_NE(e.kind, Event::Write) << e;
        }
    }
}

// Accesses of the first pass: the ID (1), the initialisation (2 to 6), the
// two polls of CONTROL (7, 8), the data reads (9 to 12) and CONTROL (13).
// Every pass after: the restart (2), the two polls, the data reads (4),
// CONTROL: the third pass's are 23 to 31.
constexpr uint64_t THIRD_PASS = 23;
constexpr uint64_t PASS_ACCESSES = 9;
uint64_t CLIMB = 0;  // found by climb_writes() below
const char *const ACCESS_NAMES[] = {"adc_off",  "adc_on",    "early_poll", "poll",   "data0low",
                                    "data0high", "data1low", "data1high",  "control"};
// The lines by their start (Messages.h).
const char *const LOST = Message::LOST_SETTING;
const char *const STALLED = Message::STALLED;
const char *const GONE = Message::SENSOR_STOPPED_ANSWERING;
const char *const BACK = Message::SENSOR_ANSWERS_AGAIN;
const char *const NOTHING = Message::NOTHING_ANSWERS;
const char *const FIRST_TIME = Message::SENSOR_ANSWERS;
const char *const CLOCK_OFF = Message::CLOCK_OFF;
const char *const OURS_NOW = Message::SENSOR_NOW;
const char *const READ_LATE = Message::READ_LATE;

// The access of the first climb's first write (ADC off, then TIMING 0x6C
// and ANALOG 16x) under 1000 lux that falls to 100 at 3 s, in a run
// without faults.
uint64_t climb_access()
{
    Model model;
    model.lux = 1000;
    model.other_lux = 100;
    model.switch_ms = 3000;
    Sensor s(model, Faults{});
    sensor = &s;
    fake_bus::reset();
    fake_bus::set_device(&s);
    Meter meter(PROCESS);
    (void)meter.Identify();
    meter.Report_Identity();
    for (int pass = 0; pass < 12; ++pass) {
        (void)meter.Pass();
        meter.Rest();
    }
    const Events &events = fake_bus::events();
    uint64_t access = 0;
    uint64_t found = 0;
    for (size_t i = 0; i + 2 < events.size() && found == 0; ++i) {
        access += events[i].kind == Event::Delay ? 0 : 1;
        if (events[i] == W(0x80, 0x01) && events[i + 1] == W(0x81, 0x6C) && events[i + 2] == W(0x87, 0x02)) {
            found = access;
        }
    }
    fake_bus::reset();  // after the scan: it clears the log that `events` refers to
    sensor = nullptr;
    said.clear();
    return found;
}

std::vector<FaultCase> fault_cases()
{
    std::vector<FaultCase> cases;
    CLIMB = climb_access();
    // A power cut before each access of a pass: whatever it cuts, the
    // confirmation (or the read back after it) tells, and nothing is printed.
    for (uint64_t i = 0; i < PASS_ACCESSES; ++i) {
        FaultCase c;
        c.name = std::string("cut_before_") + ACCESS_NAMES[i];
        c.faults.cut_before = {THIRD_PASS + i};
        c.says = {Said_Start(LOST)};
        cases.push_back(c);
    }
    // The loss of each access (both tries): a lost restart write leaves the
    // setting unknown (initialised again, no line), a lost read is read back.
    for (uint64_t i = 0; i < PASS_ACCESSES; ++i) {
        FaultCase c;
        c.name = std::string("lost_") + ACCESS_NAMES[i];
        c.faults.lost = {THIRD_PASS + i};
        cases.push_back(c);
    }
    {
        FaultCase c;
        // 16x fills: the first pass moves to 1x 74 cycles, its four writes
        // 14 to 17; a cut after them, before the first poll (18).
        c.name = "cut_at_a_range_change";
        c.model.lux = 1000;
        c.faults.cut_before = {18};
        c.says = {Said_Start(LOST)};
        cases.push_back(c);
    }
    {
        FaultCase c;
        c.name = "cut_before_the_read_after_a_range_change";
        c.model.lux = 1000;
        c.faults.cut_before = {20};  // the first data read after the polls
        c.says = {Said_Start(LOST)};
        cases.push_back(c);
    }
    // A power cut before each write of the climb back to 16x: none leaves
    // the sensor converting at another setting than the meter's (TIMING
    // is written first, and TIMING 0 never ends an integration). 1000 lux
    // moves to 1x 74 cycles, then to 1x 148; 100 lux from pass 6 on climbs
    // to 16x, its writes from access `CLIMB`.
    for (uint64_t i = 0; i < 4; ++i) {
        FaultCase c;
        static const char *const WRITES[] = {"adc_off", "timing", "gain", "adc_on"};
        c.name = std::string("cut_before_the_climbs_") + WRITES[i];
        c.model.lux = 1000;
        c.model.other_lux = 100;
        c.model.switch_ms = 3000;  // 1000 lux to 3 s, then 100 lux to 6 s, and so on
        c.faults.cut_before = {CLIMB + i};
        if (i >= 2) {
            c.says = {Said_Start(LOST)};  // TIMING back at 0; before it, only the ADC-off write is undone
        }
        cases.push_back(c);
    }
    {
        FaultCase c;
        c.name = "two_cuts_two_lines";
        c.faults.cut_before = {THIRD_PASS + 3, THIRD_PASS + 60};
        c.says = {Said_Start(LOST), Said_Start(LOST)};
        cases.push_back(c);
    }
    {
        FaultCase c;
        c.name = "gone_and_back";
        c.faults.gone_first = THIRD_PASS;
        c.faults.gone_last = THIRD_PASS + 12;
        c.says = {Said_Start(GONE), Said_Start(BACK)};
        cases.push_back(c);
    }
    {
        FaultCase c;
        c.name = "nothing_answers_at_first";
        c.faults.gone_first = 1;
        c.faults.gone_last = 6;
        c.says = {Said_Start(NOTHING), Said_Start(FIRST_TIME)};
        cases.push_back(c);
    }
    {
        // No integration ends any more: the counts stay those of the last,
        // which ADC_VALID (cleared by the restart) no longer vouches for.
        FaultCase c;
        c.name = "stale";
        c.faults.stall_from = THIRD_PASS + 2;
        c.says = {Said_Start(STALLED)};
        c.recovers = false;
        cases.push_back(c);
    }
    // Clipping: a light just below the top prints itself, one beyond it
    // 65535, whatever the part's per-cycle limit from 900 to 1024.
    for (const uint32_t limit : {900U, 950U, 1007U, 1024U}) {
        for (const double lux : {16900.0, 17100.0, 30000.0}) {
            FaultCase c;
            c.name = "clipping_" + std::to_string(static_cast<int>(lux)) + "_lux_limit_" + std::to_string(limit);
            c.model.lux = lux;
            c.model.ir = 0;
            c.model.cycle_limit = limit;
            cases.push_back(c);
        }
        FaultCase c;
        c.name = "clipping_13800_lux_infrared_tenth_limit_" + std::to_string(limit);
        c.model.lux = 13800;
        c.model.ir = 0.1;
        c.model.cycle_limit = limit;
        cases.push_back(c);
    }
    // The per-channel latch under a light that switches between 50 and 200
    // lux (and 5000 and 20000), at every oscillator the sensor may have,
    // in both ranges that the lights reach. Each access takes 4 ms, as on
    // the emulated Pi, so that an integration often ends between two
    // channels' reads where the meter does not keep to its window.
    for (const double oscillator : {0.5, 0.87, 1.0, 1.15, 2.0}) {
        for (const double low : {50.0, 5000.0}) {
            for (const double every : {130.0, 199.0, 401.0}) {
                FaultCase c;
                c.name = "latch_" + std::to_string(static_cast<int>(low)) + "_lux_every_" +
                         std::to_string(static_cast<int>(every)) + "_ms_oscillator_" +
                         std::to_string(std::lround(oscillator * 100));
                c.model.lux = low;
                c.model.other_lux = low * 4;
                c.model.switch_ms = every;
                c.model.oscillator = oscillator;
                c.model.ir = 0.1;
                c.model.access_ms = 4;
                c.passes = 80;
                if (oscillator < 0.85 || oscillator > 1.15) {
                    c.says = {Said_Start(CLOCK_OFF)};  // and it reads as ever
                }
                cases.push_back(c);
            }
        }
    }
    {
        FaultCase c;
        c.name = "foreign_chip_left_alone";
        c.model.id = 0x50;
        c.says = {Said(Message::FOREIGN_CHIP, 0x5U)};
        c.recovers = false;
        c.writes = false;
        cases.push_back(c);
    }
    {
        FaultCase c;
        c.name = "foreign_chip_then_a_tsl2581";
        c.model.id = 0x50;
        c.faults.id_from = 10;
        c.faults.new_id = 0x91;
        c.says = {Said(Message::FOREIGN_CHIP, 0x5U), Said_Start(OURS_NOW)};
        cases.push_back(c);
    }
    {
        // Each access takes 40 ms: four data reads cannot fit in the
        // 74-cycle window (about 105 ms), so that range never prints, with
        // one line; the 148-cycle one (about 215 ms) still does.
        FaultCase c;
        c.name = "too_slow_for_the_short_window";
        c.model.lux = 8000;
        c.model.access_ms = 40;
        c.says = {Said_Start(READ_LATE)};
        c.recovers = false;
        c.last_fault = 1;
        cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, Fault, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

}  // namespace
