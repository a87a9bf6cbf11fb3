// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// The meter: what the program knows of the sensor, one explicit state, and
// the pass that turns the sensor's counts into a reading only when they are
// the light. It waits, checks and recovers; the process around it (signals,
// the watchdog, standard output, the loop) reaches it through Meter_Process,
// so that the unit tests drive it with a virtual clock against a fake bus.
#ifndef TSL2581_METER_H
#define TSL2581_METER_H

#include "TSL2581.h"

#include <cstdint>

// What the meter needs of the process, passed in by main.
struct Meter_Process {
    // Around every bus step (main's watchdog); either may end the process
    // (a stop that was requested, a bus that stood still).
    void (*enter_bus)();
    void (*leave_bus)();
    // Sleeps `ms`, or less when a stop is requested meanwhile.
    Pause_Ms pause_ms;
    bool (*stop_requested)();
    // CLOCK_MONOTONIC in whole ms.
    uint64_t (*now_ms)();
    // One line on standard error from a text of Messages.h (Say_Line).
    void (*say)(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

// Where the meter stands with the sensor. Each pass acts on it and moves it
// on; nothing else about the sensor is remembered but the range, the
// integration window and which lines were said.
enum class Meter_State : uint8_t {
    gone,           // nothing answers at 0x39: the ID is read each pass
    foreign,        // another chip answers: only its ID is read, each pass
    write_failed,   // a setting write was lost: is the sensor there at all?
    read_failed,    // a read was lost: is the setting still in force?
    uninitialised,  // the setting is not known: initialise it
    stale,          // the setting is in force; the ADC is restarted before a read
    measuring,      // the ADC started at a known time: its first integration is read
};

// What a pass came to.
enum class Pass_Outcome : uint8_t {
    reading,     // `lux` is the light: print it
    no_reading,  // nothing to print this pass (what happened was said)
    stopped,     // a stop was requested during a wait
};

struct Pass_Result {
    Pass_Outcome outcome;
    uint32_t lux;
};

class Meter {
public:
    explicit Meter(const Meter_Process &process);

    // Reads the ID at the start: the byte for the ID line, masked to the
    // part number, 0x00 when the read failed. Says nothing yet (main prints
    // the ID line first: then Report_Identity).
    uint8_t Identify();
    // The stderr line about the ID just read, if any: nothing answers, or a
    // chip other than a TSL2580 or TSL2581.
    void Report_Identity();

    // One pass: whatever the state asks, then a reading when the sensor
    // gives one that is the light.
    Pass_Result Pass();
    // Between one pass's line and the next pass: the 500 ms pause, with the
    // ADC restart inside it when the meter is measuring.
    void Rest();

    Meter_State State() const { return state_; }
    uint8_t Range() const { return range_; }

private:
    // When the ADC last started: not before `begin_ms`, not after `end_ms`.
    struct Start {
        uint64_t begin_ms;
        uint64_t end_ms;
    };
    // CONTROL as one poll found it, and when: read after `before_ms`,
    // before `after_ms`.
    struct Poll {
        bool read;
        uint8_t control;
        uint64_t before_ms;
        uint64_t after_ms;
    };
    enum class Read_Result : uint8_t { counts, lost, unfinished, failed, early, late, stopped };

    void Enter(Meter_State next);
    Meter_State Step(Meter_State state);
    static bool Waits(Meter_State state);
    Meter_State Check_Identity();
    Meter_State Check_Presence();
    Meter_State Check_Setting();
    Meter_State Initialise();
    Meter_State Started(uint64_t begin_ms, uint64_t end_ms);
    Meter_State Restart();
    uint64_t Expected_Ms() const;
    Poll Poll_Control();
    static bool Poll_Ends_Read(const Poll &poll, Read_Result *result);
    Read_Result Find_End(uint64_t *not_yet_ms, Poll *valid, bool *later);
    Read_Result Read_Once(Channel_Counts &counts);
    Read_Result Read_In_Window(Channel_Counts &counts);
    void Expect(uint64_t permille);
    void Expect_Shorter(uint64_t longest_ms);
    void Learn_Period(uint64_t shortest_ms, uint64_t longest_ms, bool later);
    uint64_t Late_Ms() const;
    bool Pause_Until(uint64_t at_ms);
    Pass_Result Failed_Read(Read_Result result);
    Meter_State Unfinished();
    Read_Result Move_Range(uint8_t next, uint32_t *lux);
    Meter_State Sensor_Gone();
    Meter_State Sensor_Answers();
    Meter_State Lost_Setting();
    Meter_State Stalled(uint32_t ms);
    Meter_State Foreign_Chip(uint8_t id);

    Meter_Process process_;
    Meter_State state_ = Meter_State::uninitialised;
    uint8_t range_ = 0;
    Start start_ = {0, 0};
    // The sensor's integration time as the meter has found it, in per
    // mille of nominal: where it looks for an integration's end.
    uint64_t period_permille_ = 1000;
    uint8_t last_id_ = 0;
    bool id_read_ = false;
    bool ever_answered_ = false;
    bool stalled_said_ = false;
    bool late_said_ = false;
    bool clock_said_ = false;
};

#endif
