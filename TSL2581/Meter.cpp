// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The pass. A reading is printed only when its four data reads went
// through inside the first integration after an ADC start, measured by two
// polls around its end, and CONTROL after them still shows POWER, ADC_EN
// and ADC_VALID (docs/program.md, "Why the window is sound").
#include "Meter.h"

#include "Messages.h"

#include "TSL2581.h"

#include <cstdint>

namespace {

// The pass cadence: one line every 500 ms.
constexpr uint32_t PASS_PAUSE_MS = 500;

// Where the meter looks for the end of an ADC start's first integration,
// in per mille of the integration time it expects: CONTROL is polled once
// before (ADC_VALID should be clear), then a little after (it should be
// set), every few ms until it is.
constexpr uint64_t PERMILLE = 1000;
constexpr uint64_t EARLY_PERMILLE = 800;
constexpr uint64_t LATE_PERMILLE = 1030;
constexpr uint64_t LATE_MARGIN_MS = 2;
constexpr uint32_t VALID_POLL_MS = 5;
// An integration that has not ended this long after its start (in per
// mille of nominal) never will: TIMING 0 (manual), or a stalled part. A
// part whose integrations take twice their nominal time still ends.
constexpr uint64_t STALL_PERMILLE = 2500;
// The integration times the meter expects stay within these.
constexpr uint64_t PERIOD_LEAST_PERMILLE = 250;
constexpr uint64_t PERIOD_MOST_PERMILLE = 2500;
constexpr uint64_t PERCENT_PER_PERMILLE = 10;
// Reads that would start with less than this left before the second
// integration can end are not made.
constexpr uint64_t READ_ROOM_MS = 10;
// A read that misses its integration is made again after a new restart, up
// to this many times in one pass.
constexpr unsigned WINDOW_TRIES = 3;

constexpr uint8_t NO_ID = 0x00;  // the ID line's byte when the read failed
constexpr uint8_t FIRST_RANGE = 0;

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

Meter::Meter(const Meter_Process &process) : process_(process) {}

uint8_t Meter::Identify()
{
    process_.enter_bus();
    id_read_ = Read_ID(&last_id_);
    process_.leave_bus();
    return id_read_ ? ID_Part(last_id_) : NO_ID;
}

void Meter::Report_Identity()
{
    if (!id_read_) {
        Enter(Sensor_Gone());
    } else if (!Is_TSL258x(last_id_)) {
        ever_answered_ = true;
        Enter(Foreign_Chip(last_id_));
    } else {
        ever_answered_ = true;
        Enter(Meter_State::uninitialised);
    }
}

// Every change of state goes through here: the handlers below return the
// state to go to, and say what the change means where it means something.
void Meter::Enter(Meter_State next) { state_ = next; }

Meter_State Meter::Sensor_Gone()
{
    if (state_ != Meter_State::gone) {
        process_.say(ever_answered_ ? Message::SENSOR_STOPPED_ANSWERING : Message::NOTHING_ANSWERS,
                     Message::WIRING_HINT);
    }
    return Meter_State::gone;
}

Meter_State Meter::Foreign_Chip(uint8_t id)
{
    process_.say(Message::FOREIGN_CHIP, ID_Part_Number(id));
    return Meter_State::foreign;
}

Meter_State Meter::Sensor_Answers()
{
    // It may have lost its power meanwhile: set up from scratch.
    if (state_ == Meter_State::gone) {
        process_.say("%s", ever_answered_ ? Message::SENSOR_ANSWERS_AGAIN : Message::SENSOR_ANSWERS);
    } else if (state_ == Meter_State::foreign) {
        process_.say(Message::SENSOR_NOW);
    }
    ever_answered_ = true;
    return Meter_State::uninitialised;
}

Meter_State Meter::Lost_Setting()
{
    process_.say(Message::LOST_SETTING);
    return Meter_State::uninitialised;
}

Meter_State Meter::Stalled(uint32_t ms)
{
    if (!stalled_said_) {
        process_.say(Message::STALLED, static_cast<unsigned>(ms));
        stalled_said_ = true;
    }
    return Meter_State::uninitialised;
}

// Gone or foreign: the ID alone, until a TSL2580 or TSL2581 answers.
Meter_State Meter::Check_Identity()
{
    uint8_t id = 0;
    process_.enter_bus();
    const bool read = Read_ID(&id);
    process_.leave_bus();
    if (!read) {
        return Sensor_Gone();
    }
    if (!Is_TSL258x(id)) {
        Meter_State next = Meter_State::foreign;
        if (state_ != Meter_State::foreign || ID_Part(id) != ID_Part(last_id_)) {
            ever_answered_ = true;
            next = Foreign_Chip(id);
        }
        last_id_ = id;
        return next;
    }
    last_id_ = id;
    return Sensor_Answers();
}

// A setting write was lost: the setting is not known either way, so the
// sensor is initialised again once it is seen to answer.
Meter_State Meter::Check_Presence()
{
    uint8_t control = 0;
    process_.enter_bus();
    const bool read = Read_Control(&control);
    process_.leave_bus();
    return read ? Meter_State::uninitialised : Sensor_Gone();
}

// A read was lost: the setting is read back before a count is trusted.
Meter_State Meter::Check_Setting()
{
    bool in_force = false;
    process_.enter_bus();
    const bool read = Read_Range_In_Force(range_, &in_force);
    process_.leave_bus();
    if (!read) {
        return Sensor_Gone();
    }
    return in_force ? Meter_State::stale : Lost_Setting();
}

// The initialisation, at the start and whenever the setting in force is
// not known: then the range starts again from the first.
Meter_State Meter::Initialise()
{
    range_ = FIRST_RANGE;
    const uint64_t called = process_.now_ms();
    process_.enter_bus();
    const bool written = Init_TSL2581(process_.pause_ms);
    const uint64_t returned = process_.now_ms();
    process_.leave_bus();
    if (!written) {
        return Meter_State::write_failed;
    }
    // The ADC start is Init_TSL2581's last write, after the power-on wait
    // it made through our pause (a stop that ends it early ends the pass).
    return Started(called + TSL2581_POWER_ON_WAIT_MS, returned);
}

Meter_State Meter::Started(uint64_t begin_ms, uint64_t end_ms)
{
    // The clock counts whole ms: the write may have ended up to 1 ms later.
    start_ = {begin_ms, end_ms + 1};
    return Meter_State::measuring;
}

// ADC off, then on: ADC_VALID clears, and a new integration starts at the
// setting in force.
Meter_State Meter::Restart()
{
    process_.enter_bus();
    bool written = Stop_ADC();
    const uint64_t before = process_.now_ms();
    written = written && Start_ADC();
    const uint64_t after = process_.now_ms();
    process_.leave_bus();
    return written ? Started(before, after) : Meter_State::write_failed;
}

// What a state does before a read, and the state it leads to: the table
// of the meter's recovery (docs/program.md, "One state").
Meter_State Meter::Step(Meter_State state)
{
    switch (state) {
    case Meter_State::gone:
    case Meter_State::foreign:
        return Check_Identity();
    case Meter_State::write_failed:
        return Check_Presence();
    case Meter_State::read_failed:
        return Check_Setting();
    case Meter_State::uninitialised:
        return Initialise();
    case Meter_State::stale:
        return Restart();
    case Meter_State::measuring:
        break;
    }
    return Meter_State::measuring;
}

// The states a pass ends in without a read: each waits for the next pass.
bool Meter::Waits(Meter_State state)
{
    return state == Meter_State::gone || state == Meter_State::foreign || state == Meter_State::write_failed ||
           state == Meter_State::read_failed;
}

// When, after an ADC start, the integration should have ended.
uint64_t Meter::Late_Ms() const { return Expected_Ms() * LATE_PERMILLE / PERMILLE + LATE_MARGIN_MS; }

// How long the meter expects one integration at the range to take.
uint64_t Meter::Expected_Ms() const
{
    const uint64_t expected = uint64_t{Range_Integration_Ms(range_)} * period_permille_ / PERMILLE;
    return expected > 0 ? expected : 1;
}

bool Meter::Pause_Until(uint64_t at_ms)
{
    const uint64_t now = process_.now_ms();
    if (at_ms > now) {
        process_.pause_ms(static_cast<uint32_t>(at_ms - now));
    }
    return !process_.stop_requested();
}

Meter::Poll Meter::Poll_Control()
{
    Poll poll = {false, 0, 0, 0};
    process_.enter_bus();
    poll.before_ms = process_.now_ms();
    poll.read = Read_Control(&poll.control);
    poll.after_ms = process_.now_ms() + 1;
    process_.leave_bus();
    return poll;
}

void Meter::Expect(uint64_t permille)
{
    permille = permille < PERIOD_LEAST_PERMILLE ? PERIOD_LEAST_PERMILLE : permille;
    period_permille_ = permille > PERIOD_MOST_PERMILLE ? PERIOD_MOST_PERMILLE : permille;
}

// An integration ended within `longest_ms` of its start, before the meter
// looked: from now on it expects half that.
void Meter::Expect_Shorter(uint64_t longest_ms)
{
    Expect(longest_ms * PERMILLE / Range_Integration_Ms(range_) / 2);
}

// What the polls found of the integration time: more than `shortest_ms`,
// at most `longest_ms`. Where the integration ended later than the meter
// expected (`later`), it expects the longest from now on; where it ended
// between the two polls, the expectation stands. Where even those bounds
// lie outside the data sheet's span, one line says so.
void Meter::Learn_Period(uint64_t shortest_ms, uint64_t longest_ms, bool later)
{
    const uint64_t nominal = Range_Integration_Ms(range_);
    const uint64_t shortest = shortest_ms * PERMILLE / nominal;
    const uint64_t longest = ceil_div(longest_ms * PERMILLE, nominal);
    if (later) {
        Expect(longest);
    }
    const uint64_t permille = (shortest + longest) / 2;
    if (!clock_said_ && (shortest > INTEGRATION_LONGEST_PERMILLE || longest < INTEGRATION_SHORTEST_PERMILLE)) {
        process_.say(Message::CLOCK_OFF,
                     static_cast<unsigned>((permille + PERCENT_PER_PERMILLE / 2) / PERCENT_PER_PERMILLE));
        clock_said_ = true;
    }
}

// A poll that failed, or found the setting gone, ends the read: *result
// says how.
bool Meter::Poll_Ends_Read(const Poll &poll, Read_Result *result)
{
    if (!poll.read) {
        *result = Read_Result::failed;
    } else if (Setting_Lost(poll.control)) {
        *result = Read_Result::lost;
    } else {
        return false;
    }
    return true;
}

// Finds where the first integration after the ADC start ends: CONTROL
// without ADC_VALID at 80 % of the expected time (a poll that begins at
// *not_yet_ms), then with it just after the expected end, or in the polls
// every few ms that follow (*valid, the poll that found it; *later when it
// took those polls).
Meter::Read_Result Meter::Find_End(uint64_t *not_yet_ms, Poll *valid, bool *later)
{
    Read_Result result = Read_Result::counts;
    if (!Pause_Until(start_.end_ms + Expected_Ms() * EARLY_PERMILLE / PERMILLE)) {
        return Read_Result::stopped;
    }
    Poll poll = Poll_Control();
    if (Poll_Ends_Read(poll, &result)) {
        return result;
    }
    if (Adc_Valid(poll.control)) {
        // Ended before the meter looked: the integrations are shorter than
        // it expects, and this one's bounds are not known.
        Expect_Shorter(poll.after_ms - start_.begin_ms);
        return Read_Result::early;
    }
    *not_yet_ms = poll.before_ms;
    if (!Pause_Until(start_.end_ms + Late_Ms())) {
        return Read_Result::stopped;
    }
    *later = false;
    const uint64_t give_up_ms = start_.end_ms + Range_Integration_Ms(range_) * STALL_PERMILLE / PERMILLE;
    for (;;) {
        poll = Poll_Control();
        if (Poll_Ends_Read(poll, &result)) {
            return result;
        }
        if (Adc_Valid(poll.control)) {
            *valid = poll;
            return Read_Result::counts;
        }
        *later = true;
        *not_yet_ms = poll.before_ms;
        if (poll.after_ms >= give_up_ms) {
            return Read_Result::unfinished;
        }
        process_.pause_ms(VALID_POLL_MS);
        if (process_.stop_requested()) {
            return Read_Result::stopped;
        }
    }
}

// The first integration after the ADC start, read between its end and the
// second's. A poll that finds no ADC_VALID shows that the first
// integration ends later (at E1 > a); the one that finds it, that it has
// ended (E1 <= v). With the start at s, E1 = s + P, so P > a - s and the
// second ends at s + 2P > 2a - s: reads that end by then, after v, are of
// the first integration on both channels, whatever the oscillator.
Meter::Read_Result Meter::Read_Once(Channel_Counts &counts)
{
    uint64_t not_yet_ms = 0;
    Poll valid = {false, 0, 0, 0};
    bool later = false;
    const Read_Result found = Find_End(&not_yet_ms, &valid, &later);
    if (found != Read_Result::counts) {
        return found;
    }
    // The sensor may start counting up to a cycle after the ADC_EN write.
    const uint64_t longest = valid.after_ms - start_.begin_ms;
    const uint64_t latest_start = start_.end_ms + ceil_div(longest, Range_Cycles(range_));
    const uint64_t second_end_after = 2 * not_yet_ms > latest_start ? 2 * not_yet_ms - latest_start : 0;

    uint8_t control = 0;
    process_.enter_bus();
    if (process_.now_ms() + READ_ROOM_MS > second_end_after) {
        // Woken too late for the reads to end in time: not even tried.
        process_.leave_bus();
        return Read_Result::late;
    }
    bool read = Read_Channel(&counts);
    const uint64_t last = process_.now_ms() + 1;
    read = read && Read_Control(&control);
    process_.leave_bus();
    Read_Result result = Read_Result::counts;
    if (Poll_Ends_Read({read, control, 0, 0}, &result)) {
        return result;
    }
    if (!Adc_Valid(control)) {
        // Restarted since the poll by someone else: the read back tells.
        return Read_Result::unfinished;
    }
    if (last > second_end_after) {
        return Read_Result::late;
    }
    Learn_Period(not_yet_ms > latest_start ? not_yet_ms - latest_start : 0, longest, later);
    return Read_Result::counts;
}

Meter::Read_Result Meter::Read_In_Window(Channel_Counts &counts)
{
    for (unsigned tries = 1;; ++tries) {
        const Read_Result result = Read_Once(counts);
        if ((result != Read_Result::late && result != Read_Result::early) || tries == WINDOW_TRIES) {
            return result;
        }
        Enter(Restart());
        if (state_ != Meter_State::measuring) {
            return process_.stop_requested() ? Read_Result::stopped : Read_Result::failed;
        }
    }
}

// What a read that gave no counts leads to, and what the pass came to.
Pass_Result Meter::Failed_Read(Read_Result result)
{
    switch (result) {
    case Read_Result::failed:
        if (state_ == Meter_State::measuring) {
            Enter(Meter_State::read_failed);
        }
        break;
    case Read_Result::lost:
        Enter(Lost_Setting());
        break;
    case Read_Result::unfinished:
        Enter(Unfinished());
        break;
    case Read_Result::early:
        Enter(Meter_State::stale);  // the integration time learnt meanwhile says when to look
        break;
    case Read_Result::late:
        if (!late_said_) {
            process_.say(Message::READ_LATE);
            late_said_ = true;
        }
        Enter(Meter_State::stale);
        break;
    case Read_Result::stopped:
        return {Pass_Outcome::stopped, 0};
    case Read_Result::counts:
        break;
    }
    return {process_.stop_requested() ? Pass_Outcome::stopped : Pass_Outcome::no_reading, 0};
}

// Converting, but no integration ended in the window: a sensor whose power
// was cut before the ADC restart (TIMING 0, manual, never ends) or one that
// stalled; the setting read back tells which.
Meter_State Meter::Unfinished()
{
    bool kept = false;
    process_.enter_bus();
    const bool read = Read_Range_Kept(range_, &kept);
    process_.leave_bus();
    if (!read) {
        return Meter_State::read_failed;
    }
    return kept ? Stalled(static_cast<uint32_t>(Range_Integration_Ms(range_) * STALL_PERMILLE / PERMILLE))
                : Lost_Setting();
}

// The counts ask for another range: the sensor moves to it and, once its
// integration there has ended, is read again, so that no line shows a full
// channel while a less sensitive range is left. *lux is the reading to
// print; the result, counts where there is one.
Meter::Read_Result Meter::Move_Range(uint8_t next, uint32_t *lux)
{
    const uint64_t called = process_.now_ms();
    process_.enter_bus();
    const bool moved = Set_Range(next);
    process_.leave_bus();
    const bool climbing = next < range_;
    range_ = next;
    if (!moved) {
        Enter(Meter_State::write_failed);
        return Read_Result::failed;
    }
    Enter(Started(called, process_.now_ms()));
    Channel_Counts again = {0, 0};
    const Read_Result result = Read_In_Window(again);
    if (result != Read_Result::counts) {
        return result;
    }
    // A light that rose in the meantime may fill the more sensitive range:
    // the reading before the move stands, and the next pass moves down.
    if (!(climbing && Choose_Range(range_, again) > range_)) {
        *lux = calculateLux(Range_Gain(range_), Range_Cycles(range_), again);
    }
    return Read_Result::counts;
}

Pass_Result Meter::Pass()
{
    // The steps before a read, each leading to the next state, until the
    // ADC has started (a read follows) or a state waits for the next pass.
    bool first = true;
    while (state_ != Meter_State::measuring && (first || !Waits(state_))) {
        Enter(Step(state_));
        first = false;
    }
    if (state_ != Meter_State::measuring) {
        return {process_.stop_requested() ? Pass_Outcome::stopped : Pass_Outcome::no_reading, 0};
    }

    Channel_Counts counts = {0, 0};
    Read_Result result = Read_In_Window(counts);
    if (result != Read_Result::counts) {
        return Failed_Read(result);
    }
    uint32_t lux = calculateLux(Range_Gain(range_), Range_Cycles(range_), counts);
    const uint8_t next = Choose_Range(range_, counts);
    if (next != range_) {
        result = Move_Range(next, &lux);
        if (result != Read_Result::counts) {
            return Failed_Read(result);
        }
    }
    stalled_said_ = false;
    late_said_ = false;
    Enter(Meter_State::stale);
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
    // Where an integration takes longer than the 500 ms, the rest is a
    // pause of 0 ms: the lines come further apart.
    const uint64_t lead = Late_Ms() + 1;
    process_.pause_ms(lead < PASS_PAUSE_MS ? static_cast<uint32_t>(PASS_PAUSE_MS - lead) : 0);
    if (!process_.stop_requested()) {
        Enter(Restart());
    }
}
