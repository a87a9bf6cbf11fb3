// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// The pass. A reading is printed only when its four data reads and the
// CONTROL read after them went through, CONTROL still shows POWER, ADC_EN
// and ADC_VALID, and the data reads fell inside one integration: after the
// ADC restart at r, the first integration has surely ended at r + 1.15 T
// (plus a cycle), the second cannot end before r + 1.7 T, so four reads
// between those times are of the first one, whichever channel the sensor
// latches (docs/program.md, "The pass").
#include "Meter.h"

#include "TSL2581.h"

#include <cstdint>
#include <cstdio>

namespace {

// The pass cadence: one line every 500 ms.
constexpr uint32_t PASS_PAUSE_MS = 500;

// The sensor's oscillator is within ±15 % of nominal: an integration lasts
// 85 % to 115 % of its nominal time.
constexpr uint64_t PERCENT = 100;
constexpr uint64_t PERIOD_LONGEST_PERCENT = 115;
constexpr uint64_t PERIOD_SHORTEST_PERCENT = 85;
constexpr uint64_t NOMINAL_CYCLES = 148;
constexpr uint64_t US_PER_MS = 1000;
constexpr uint64_t PERIOD_DIVISOR = NOMINAL_CYCLES * PERCENT * US_PER_MS;
// The reads are planned at the pass pause where that leaves them this much
// of the window, else at the window's start: a busy machine only ever
// makes them later. Reads that would start with less than this left are
// not made at all.
constexpr uint64_t READ_ROOM_MS = 50;
// A read that misses its window is made again after a new restart, up to
// this many times in one pass.
constexpr unsigned WINDOW_TRIES = 3;

// After a setting is written: one nominal integration, then CONTROL every
// few milliseconds until ADC_VALID, for an oscillator that runs slow, up to
// twice the nominal time.
constexpr uint32_t VALID_POLL_MS = 5;
constexpr uint32_t VALID_TIMEOUT_FACTOR = 2;

constexpr uint8_t ID_SHOWN_MASK = 0xF0;  // the part number; the revision is not shown
constexpr uint8_t NO_ID = 0x00;          // the ID line's byte when the read failed
constexpr unsigned PART_SHIFT = 4;
constexpr uint8_t FIRST_RANGE = 0;
constexpr size_t LINE_SIZE = 512;

constexpr char WIRING_HINT[] =
    "check the sensor's wiring (VIN to 3.3 V, GND to ground, SDA to GPIO 2 = pin 3, SCL to GPIO 3 = pin 5); "
    "with the kernel's I2C on, i2cdetect -y N (N of /dev/i2c-N, 1 on Raspberry Pi OS) shows 39 where it "
    "answers. Waiting for it";
constexpr char LOST_SETTING[] =
    "tsl2581: the sensor lost its setting (its power was cut?): initialising it again\n";
constexpr char READ_LATE[] =
    "tsl2581: the sensor's counts could not be read within one integration 3 times in a row (the machine is "
    "too busy?): no reading this pass, trying again\n";

// The latest end of the first integration after an ADC start, from the
// start's end: the longest period and a cycle's margin for where the
// sensor starts counting.
uint64_t first_end_latest_ms(uint16_t cycles)
{
    const uint64_t numerator = (uint64_t{cycles} + 1) * PERIOD_LONGEST_PERCENT * TSL2581_NOMINAL_148_CYCLES_US;
    return (numerator + PERIOD_DIVISOR - 1) / PERIOD_DIVISOR;
}

// The earliest end of the second integration, from the start's beginning:
// two of the shortest periods.
uint64_t second_end_earliest_ms(uint16_t cycles)
{
    return 2 * uint64_t{cycles} * PERIOD_SHORTEST_PERCENT * TSL2581_NOMINAL_148_CYCLES_US / PERIOD_DIVISOR;
}

// How long after a restart the meter reads: the pass pause where it fits
// (148 cycles: the window is about 465 to 680 ms), else the window's start
// (74 cycles: about 235 to 340 ms).
uint32_t read_wait_ms(uint16_t cycles)
{
    const uint64_t open = first_end_latest_ms(cycles) + 1;  // the start's end is known to a ms
    const uint64_t close = second_end_earliest_ms(cycles);
    const bool pause_fits = PASS_PAUSE_MS >= open && PASS_PAUSE_MS + READ_ROOM_MS <= close;
    return static_cast<uint32_t>(pause_fits ? PASS_PAUSE_MS : open);
}

}  // namespace

Meter::Meter(const Meter_Process &process) : process_(process) {}

uint8_t Meter::Identify()
{
    process_.enter_bus();
    id_read_ = Read_ID(&last_id_);
    process_.leave_bus();
    return id_read_ ? last_id_ & ID_SHOWN_MASK : NO_ID;
}

void Meter::Report_Identity()
{
    if (!id_read_) {
        Sensor_Gone();
    } else if (!Is_TSL258x(last_id_)) {
        ever_answered_ = true;
        Foreign_Chip(last_id_);
    } else {
        ever_answered_ = true;
        state_ = Meter_State::uninitialised;
    }
}

void Meter::Sensor_Gone()
{
    if (state_ != Meter_State::gone) {
        char line[LINE_SIZE];
        (void)snprintf(line, sizeof line, "tsl2581: %s at I2C address 0x39: %s\n",
                       ever_answered_ ? "the sensor stopped answering" : "nothing answers", WIRING_HINT);
        process_.say(line);
        state_ = Meter_State::gone;
    }
}

void Meter::Foreign_Chip(uint8_t id)
{
    char line[LINE_SIZE];
    (void)snprintf(line, sizeof line,
                   "tsl2581: a chip other than a TSL2580 or TSL2581 answers at I2C address 0x39 (part number "
                   "0x%X): left alone, its ID read again each pass until a TSL2580 or TSL2581 answers\n",
                   static_cast<unsigned>(id >> PART_SHIFT));
    process_.say(line);
    state_ = Meter_State::foreign;
}

void Meter::Sensor_Answers()
{
    // It may have lost its power meanwhile: set up from scratch.
    if (state_ == Meter_State::gone) {
        char line[LINE_SIZE];
        (void)snprintf(line, sizeof line, "tsl2581: the sensor answers at I2C address 0x39%s: initialising it\n",
                       ever_answered_ ? " again" : "");
        process_.say(line);
    } else if (state_ == Meter_State::foreign) {
        process_.say("tsl2581: a TSL2580 or TSL2581 answers at I2C address 0x39 now: initialising it\n");
    }
    ever_answered_ = true;
    state_ = Meter_State::uninitialised;
}

void Meter::Lost_Setting()
{
    process_.say(LOST_SETTING);
    state_ = Meter_State::uninitialised;
}

void Meter::Stalled(uint32_t ms)
{
    if (!stalled_said_) {
        char line[LINE_SIZE];
        (void)snprintf(line, sizeof line,
                       "tsl2581: the sensor did not finish an integration within %u ms: initialising it again\n",
                       static_cast<unsigned>(ms));
        process_.say(line);
        stalled_said_ = true;
    }
    state_ = Meter_State::uninitialised;
}

// Gone or foreign: the ID alone, until a TSL2580 or TSL2581 answers.
bool Meter::Check_Identity()
{
    uint8_t id = 0;
    process_.enter_bus();
    const bool read = Read_ID(&id);
    process_.leave_bus();
    if (!read) {
        Sensor_Gone();
        return false;
    }
    if (!Is_TSL258x(id)) {
        if (state_ != Meter_State::foreign || (id & ID_SHOWN_MASK) != (last_id_ & ID_SHOWN_MASK)) {
            ever_answered_ = true;
            Foreign_Chip(id);
        }
        last_id_ = id;
        return false;
    }
    last_id_ = id;
    Sensor_Answers();
    return true;
}

// A setting write was lost: the setting is not known either way, so the
// sensor is initialised again once it is seen to answer.
bool Meter::Check_Presence()
{
    uint8_t control = 0;
    process_.enter_bus();
    const bool read = Read_Control(&control);
    process_.leave_bus();
    if (!read) {
        Sensor_Gone();
        return false;
    }
    state_ = Meter_State::uninitialised;
    return true;
}

// A read was lost: the setting is read back before a count is trusted.
bool Meter::Check_Setting()
{
    bool in_force = false;
    process_.enter_bus();
    const bool read = Check_Range(range_, &in_force);
    process_.leave_bus();
    if (!read) {
        Sensor_Gone();
        return false;
    }
    if (!in_force) {
        Lost_Setting();
    } else {
        state_ = Meter_State::stale;
    }
    return true;
}

// The initialisation, at the start and whenever the setting in force is
// not known: then the range starts again from the first.
bool Meter::Initialise()
{
    range_ = FIRST_RANGE;
    const uint64_t called = process_.now_ms();
    process_.enter_bus();
    const bool written = Init_TSL2581();
    process_.leave_bus();
    if (!written) {
        state_ = Meter_State::write_failed;
        return false;
    }
    // The ADC start is Init_TSL2581's last write, after its power-on wait.
    return Wait_Valid(called + TSL2581_POWER_ON_WAIT_MS);
}

// Waits until the integration that the ADC start at `started_ms` (or
// later) began has ended; then the counts may be read at once, until the
// second integration can end.
bool Meter::Wait_Valid(uint64_t started_ms)
{
    const uint32_t nominal = Range_Integration_Ms(range_);
    const uint32_t timeout = VALID_TIMEOUT_FACTOR * nominal;
    uint32_t waited = nominal;
    process_.pause_ms(nominal);
    for (;;) {
        if (process_.stop_requested()) {
            return false;
        }
        uint8_t control = 0;
        process_.enter_bus();
        const bool read = Read_Control(&control);
        process_.leave_bus();
        if (!read) {
            state_ = Meter_State::write_failed;
            return false;
        }
        if (Setting_Lost(control)) {
            Lost_Setting();
            return false;
        }
        if (Adc_Valid(control)) {
            const uint64_t now = process_.now_ms();
            window_ = {now, started_ms + second_end_earliest_ms(Range_Cycles(range_)), now};
            state_ = Meter_State::measuring;
            return true;
        }
        if (waited >= timeout) {
            Stalled(timeout);
            return false;
        }
        process_.pause_ms(VALID_POLL_MS);
        waited += VALID_POLL_MS;
    }
}

// ADC off, then on: ADC_VALID clears, and a new integration starts at the
// setting in force, whose window follows from the two times.
bool Meter::Restart()
{
    process_.enter_bus();
    bool written = Stop_ADC();
    const uint64_t before = process_.now_ms();
    written = written && Start_ADC();
    const uint64_t after = process_.now_ms();
    process_.leave_bus();
    if (!written) {
        state_ = Meter_State::write_failed;
        return false;
    }
    const uint16_t cycles = Range_Cycles(range_);
    const uint64_t open = after + 1 + first_end_latest_ms(cycles);
    const uint64_t planned = after + read_wait_ms(cycles);
    window_ = {open, before + second_end_earliest_ms(cycles), planned > open ? planned : open};
    state_ = Meter_State::measuring;
    return true;
}

bool Meter::Pause_Until(uint64_t at_ms)
{
    const uint64_t now = process_.now_ms();
    if (at_ms > now) {
        process_.pause_ms(static_cast<uint32_t>(at_ms - now));
    }
    return !process_.stop_requested();
}

// A restart in a pass that has printed nothing yet (a read made again, a
// setting read back): the read comes as soon as the window opens, which
// leaves it the most room; only the pause after a line keeps the cadence.
bool Meter::Restart_And_Wait()
{
    if (!Restart()) {
        return false;
    }
    process_.pause_ms(static_cast<uint32_t>(first_end_latest_ms(Range_Cycles(range_)) + 1));
    window_.read_at_ms = window_.open_ms;
    return Pause_Until(window_.open_ms);
}

// The four data reads, then CONTROL, which must still show the setting and
// an integration ended, and the times they fell at.
Meter::Read_Result Meter::Read_Once(Channel_Counts &counts)
{
    uint8_t control = 0;
    process_.enter_bus();
    const uint64_t first = process_.now_ms();
    if (first + READ_ROOM_MS > window_.close_ms) {
        // Woken too late for the reads to end in time: not even tried.
        process_.leave_bus();
        return Read_Result::late;
    }
    bool read = Read_Channel(&counts);
    const uint64_t last = process_.now_ms();
    read = read && Read_Control(&control);
    process_.leave_bus();
    if (!read) {
        return Read_Result::failed;
    }
    if (Setting_Lost(control)) {
        return Read_Result::lost;
    }
    if (!Adc_Valid(control)) {
        return Read_Result::unfinished;
    }
    // The last read's end is known to a ms: it may be up to 1 ms later.
    if (first < window_.open_ms || last + 1 > window_.close_ms) {
        return Read_Result::late;
    }
    return Read_Result::counts;
}

Meter::Read_Result Meter::Read_In_Window(Channel_Counts &counts)
{
    for (unsigned tries = 1;; ++tries) {
        const Read_Result result = Read_Once(counts);
        if (result != Read_Result::late || tries == WINDOW_TRIES) {
            return result;
        }
        if (!Restart_And_Wait()) {
            return process_.stop_requested() ? Read_Result::stopped : Read_Result::failed;
        }
    }
}

Pass_Result Meter::Failed_Read(Read_Result result)
{
    switch (result) {
    case Read_Result::failed:
        if (state_ == Meter_State::measuring) {
            state_ = Meter_State::read_failed;
        }
        break;
    case Read_Result::lost:
        Lost_Setting();
        break;
    case Read_Result::unfinished: {
        // Converting, but no integration ended in the window: a sensor whose
        // power was cut before the ADC restart (TIMING 0, manual, never
        // ends) or one that stalled; the setting read back tells which.
        bool kept = false;
        process_.enter_bus();
        const bool read = Read_Range_Setting(range_, &kept);
        process_.leave_bus();
        if (!read) {
            state_ = Meter_State::read_failed;
        } else if (!kept) {
            Lost_Setting();
        } else {
            Stalled(static_cast<uint32_t>(first_end_latest_ms(Range_Cycles(range_)) + 1));
        }
        break;
    }
    case Read_Result::late:
        if (!late_said_) {
            process_.say(READ_LATE);
            late_said_ = true;
        }
        state_ = Meter_State::stale;
        break;
    case Read_Result::stopped:
        return {Pass_Outcome::stopped, 0};
    case Read_Result::counts:
        break;
    }
    return {process_.stop_requested() ? Pass_Outcome::stopped : Pass_Outcome::no_reading, 0};
}

Pass_Result Meter::Pass()
{
    const Pass_Result nothing = {Pass_Outcome::no_reading, 0};
    const Pass_Result stopped = {Pass_Outcome::stopped, 0};
    bool ready = true;
    if (state_ == Meter_State::gone || state_ == Meter_State::foreign) {
        ready = Check_Identity();
    } else if (state_ == Meter_State::write_failed) {
        ready = Check_Presence();
    } else if (state_ == Meter_State::read_failed) {
        ready = Check_Setting();
    }
    if (ready && state_ == Meter_State::uninitialised) {
        ready = Initialise();
    }
    if (ready && state_ == Meter_State::stale) {
        ready = Restart_And_Wait();
    }
    if (!ready || state_ != Meter_State::measuring || !Pause_Until(window_.read_at_ms)) {
        return process_.stop_requested() ? stopped : nothing;
    }

    Channel_Counts counts = {0, 0};
    Read_Result result = Read_In_Window(counts);
    if (result != Read_Result::counts) {
        return Failed_Read(result);
    }
    uint32_t lux = calculateLux(Range_Gain(range_), Range_Cycles(range_), counts);
    const uint8_t next = Choose_Range(range_, counts);
    if (next != range_) {
        // The counts ask for another range: the sensor moves to it and,
        // once its integration there has ended, is read again, so that no
        // line shows a full channel while a less sensitive range is left.
        const uint64_t called = process_.now_ms();
        process_.enter_bus();
        const bool moved = Set_Range(next);
        process_.leave_bus();
        const bool climbing = next < range_;
        range_ = next;
        if (!moved) {
            state_ = Meter_State::write_failed;
            return process_.stop_requested() ? stopped : nothing;
        }
        if (!Wait_Valid(called)) {
            return process_.stop_requested() ? stopped : nothing;
        }
        Channel_Counts again = {0, 0};
        result = Read_In_Window(again);
        if (result != Read_Result::counts) {
            return Failed_Read(result);
        }
        // A light that rose in the meantime may fill the more sensitive
        // range: the reading before the move stands, and the next pass
        // moves down.
        if (!(climbing && Choose_Range(range_, again) > range_)) {
            lux = calculateLux(Range_Gain(range_), Range_Cycles(range_), again);
        }
    }
    stalled_said_ = false;
    late_said_ = false;
    state_ = Meter_State::stale;
    return {Pass_Outcome::reading, lux};
}

void Meter::Rest()
{
    if (state_ != Meter_State::stale) {
        process_.pause_ms(PASS_PAUSE_MS);
        return;
    }
    // The restart comes as late in the pause as the read after it allows,
    // so that the lines keep their 500 ms.
    const uint32_t wait = read_wait_ms(Range_Cycles(range_));
    if (wait < PASS_PAUSE_MS) {
        process_.pause_ms(PASS_PAUSE_MS - wait);
    }
    if (!process_.stop_requested() && Restart()) {
        process_.pause_ms(wait);
        (void)Pause_Until(window_.read_at_ms);
    }
}
