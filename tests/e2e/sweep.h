// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The fault explorer: a clean run's trace names every register access of
// the program by what it is ("the TIMING write of the range move to 16x
// 148 cycles in pass 9"); a fault is then placed on an access by its name,
// never by a transfer number picked by hand, and every run with a fault is
// held to one property: no printed reading that is not the light, a
// reading again within 3 passes, and a clean end.
#ifndef TESTS_E2E_SWEEP_H
#define TESTS_E2E_SWEEP_H

#include "emulated.h"

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// One register access of the program, as a trace shows it.
struct Access {
    uint64_t first = 0;     // its first transfer's number (the command byte)
    bool write = false;     // a register write (one transfer); else a read (two)
    uint8_t reg = 0;        // the register's address
    uint8_t value = 0;      // the byte written
    std::string step;       // what it belongs to: "initialisation", "ADC restart", "range move to 1x 74 cycles", ...
    std::string role;       // within the step: "early poll", "poll", "confirmation", "data", "read back", "write"
    size_t pass = 0;        // the rests before it

    std::string name() const;  // "the TIMING write of the range move to 16x 148 cycles in pass 9"
};
std::vector<Access> accesses(const Trace &trace);

// The faults the explorer places, each on one access.
enum class FaultKind {
    cut,          // the sensor's power cut and back, unseen, just before the access
    nack,         // its first transfer not acknowledged (the retry goes through)
    nack_twice,   // its first transfer and the retry's: the access is lost
    nodata,       // a read whose byte does not come (the retry goes through)
    gone_1,       // the sensor answers none of the transfers from the access's first on: 1, 10, 100
    gone_10,
    gone_100,
    hang,         // the access's first transfer never ends
    // Beyond the explorer's sweep, for the hand-written cases: a read's
    // byte that does not come, or a clock-stretch timeout of its read
    // transfer, both tries.
    nodata_twice,
    clock_timeout_twice,
    hang_read,  // a read's read transfer never ends (its command went through)
};
const char *kind_name(FaultKind kind);
// PIEMU_FAULTS's value for the fault on the access; empty where it does not
// apply (nodata on a write).
std::string fault_setting(FaultKind kind, const Access &access);
// The last transfer the fault touches.
uint64_t fault_last(FaultKind kind, const Access &access);

// A fault on one access, by the access's name ("the TIMING write of the
// initialisation in pass 0").
struct PlacedFault {
    FaultKind kind;
    const char *access;
};
// PIEMU_FAULTS for the faults, each placed on its access in a run of
// `passes` passes with the same settings and no faults (on the own clock),
// and the transfers they touch, from first to last (0: none). A name
// that no access has fails the test.
struct Placement {
    std::string setting;
    uint64_t first = 0;
    uint64_t last = 0;
};
Placement place_faults(const std::vector<PlacedFault> &faults, const std::vector<std::string> &settings,
                       size_t passes);

// A light and a sensor to explore: the settings of a run (besides the
// clock, the stop and the faults) and the emulated time to stop it at.
struct Scenario {
    std::string name;
    std::vector<std::string> settings;
    double stop_ms;
    double ir;  // the light's infrared share, for the sensor's top
};
// The scenarios that together visit every state of the meter and every
// range move it makes.
std::vector<Scenario> scenarios();

// One run on the emulator's own clock, its results and its verdict.
struct Outcome {
    test_support::ProcessResult result;
    Trace trace;
    std::vector<std::string> wrong;  // what broke the property, one line each
    size_t readings = 0;
    size_t worst_recovery = 0;  // passes without a reading after the fault's pass
};
// Runs the scenario with the faults (PIEMU_FAULTS, or empty) on one path
// and checks the property. `last_transfer` is the fault's last transfer
// (0: none), whose pass the recovery counts from, but not before
// `first_reading_pass`, where the clean run printed first; `hang` whether
// the fault is a transfer that never ends. The recovery may take 3 passes
// for each of the `fault_count` faults: a second may strike while the
// meter recovers from the first.
Outcome explore(const Scenario &scenario, bool kernel, const std::string &faults, uint64_t last_transfer,
                size_t first_reading_pass, bool hang, size_t fault_count = 1);
// The pass of the clean run's first lux line.
size_t first_reading_pass(const Trace &trace);

}  // namespace e2e

#endif
