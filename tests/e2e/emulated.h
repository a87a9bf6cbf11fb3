// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Running the release binary on the emulated Pi, and reading what it did:
// the trace the emulator writes, the lux lines, and the reference lux
// arithmetic that the printed values must follow.
#ifndef TESTS_E2E_EMULATED_H
#define TESTS_E2E_EMULATED_H

#include "process.h"
#include "said.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// The first version of the bcm2835 library (BCM2835_VERSION) that gives up
// on a write whose end never comes, after some 0.4 s, where older ones
// poll for ever: 1.73.
constexpr int LIBRARY_TIMEOUT_VERSION = 10073;

constexpr const char SUCCESS_LINE[] = "bcm2835 init success !!! \r\n";
constexpr const char INIT_LINE[] = "---- i2c sensor init ----\n";
constexpr const char STOP_LINE[] = "\r\nHandler:Program stop\r\n";
// The kernel path's line on its bus, /dev/i2c-BUS.
inline std::string kernel_line(unsigned bus = 1)
{
    return Said(Message::ON_KERNEL_BUS, ("/dev/i2c-" + std::to_string(bus)).c_str()) + "\n";
}
// On the emulated Pi 3 and Pi 4, whose mailbox gives 400 and 500 MHz.
inline std::string at_400_mhz() { return Said_Bus_Speed(400, Message::CORE_CLOCK_FROM_FIRMWARE, 1000); }
inline std::string at_500_mhz() { return Said_Bus_Speed(500, Message::CORE_CLOCK_FROM_FIRMWARE, 1250); }
constexpr double TIMEOUT_S = 30;

// One trace line: "EVENT key=value ...".
struct TraceEvent {
    std::string name;
    std::map<std::string, std::string> fields;

    std::string operator[](const std::string &key) const;
    double number(const std::string &key) const;  // a decimal field
    bool is_transfer() const { return name == "read" || name == "write"; }
    bool is_pause(double ms) const { return name == "pause" && number("ms") == ms; }
    // The pause that follows each pass (its line, if any), as
    // EmulatedRun::trace marks it: a pass that read nothing rests 500 ms,
    // one that read rests until the ADC restart that comes as late in the
    // 500 ms as the next read allows.
    bool is_rest() const { return fields.count("rest") != 0; }
};
using Trace = std::vector<TraceEvent>;

// A trace file as it stands, each pass's rest marked (is_rest).
Trace read_trace(const std::string &path);

// The release binary under test: this build's own, or the one named by
// TSL2581_E2E_BINARY, such as an arm64 or armhf cross build's, which pi-emu
// runs under qemu-user.
std::string product_binary();

// A private directory with the trace file, removed at the end.
class EmulatedRun {
public:
    // PIEMU_* settings as NAME=value; the trace is added. A run is on the
    // emulator's own clock unless the settings say PIEMU_CLOCK=scaled:
    // that is for the tests that need real time (a signal that the test
    // sends, a reader that blocks, a stop's bound in real milliseconds),
    // at the time scale given. 0.2 runs the emulated Pi five times faster
    // than a real one while a pass's reads keep some 20 ms of real time.
    explicit EmulatedRun(std::vector<std::string> settings, double time_scale = 0.2);
    ~EmulatedRun();
    EmulatedRun(const EmulatedRun &) = delete;
    EmulatedRun &operator=(const EmulatedRun &) = delete;

    test_support::ProcessOptions options;  // pi-emu tsl2581, with the settings
    bool own_clock = true;
    bool sigint_set = false;  // PIEMU_SIGINT_AT given
    std::string trace_path;
    std::string directory;

    Trace trace() const;
    // Polls the trace until `count` events match, or the timeout (seconds).
    bool wait_for_events(bool (*match)(const TraceEvent &), size_t count, double timeout_s) const;
    bool wait_for_passes(size_t count, double timeout_s) const;
};

// Starts the program, lets it print `passes` lux lines, stops it with
// SIGINT: on the own clock, at an emulated time (given, or one by which
// the passes have surely come) and to the end; otherwise sent once the
// trace shows the passes.
test_support::ProcessResult run_passes(EmulatedRun &run, size_t passes);

// The emulator's own clock: a run is the same trace, byte for byte, on any
// machine and under any load, and takes the processor time it needs
// rather than its emulated time. Its SIGINT comes at an emulated time.
constexpr const char OWN_CLOCK[] = "PIEMU_CLOCK=own";
// The bus released last, with no transfer after it: on the kernel's path
// the device closed, on the library's GPIO 2 and 3 inputs and the mapping
// gone; then a normal exit where `exited` (the main flow's stop), else
// _exit from a signal handler (no exit line).
void expect_released_last(const Trace &trace, bool kernel, bool exited);

// Real time, scaled: for the tests that send signals or block a reader.
constexpr const char SCALED_CLOCK[] = "PIEMU_CLOCK=scaled";
std::string sigint_at(double ms);
// Runs the program to its end (on the own clock, a SIGINT at a time ends it).
test_support::ProcessResult run_to_end(EmulatedRun &run);

// The values of the lux lines in the output.
std::vector<uint32_t> lux_values(const std::string &out);
// The lux lines' text for these values.
std::string lux_lines(const std::vector<uint32_t> &values);
// The start of the output for an ID register value.
std::string start_output(uint8_t id);

// The lux the program must print for raw counts read at a gain index and
// a number of integration cycles; by default gain 16x and 148 cycles.
uint32_t reference_lux(uint16_t ch0, uint16_t ch1, uint8_t gain_index = 2, uint16_t cycles = 148);

// Integration cycles for a TIMING register value.
constexpr uint16_t cycles_of(uint8_t timing) { return static_cast<uint16_t>(256 - timing); }

// What the trace says of each pass that printed a lux line: the sensor's
// setting at the pass's last channel read, the one printed, that read's
// counts and the light behind them, and the pass's range moves.
struct PassReading {
    uint8_t gain = 0;    // ANALOG value
    uint8_t timing = 0;  // TIMING value
    uint16_t ch0 = 0;
    uint16_t ch1 = 0;
    double lux = -1;  // the light set for those counts; -1: nothing converted yet
    // The first read of a pass that changed the range (then the fields
    // above are the second's), at the setting in force before the move.
    struct Read {
        uint8_t gain;
        uint8_t timing;
        uint16_t ch0;
        uint16_t ch1;
        double lux;
    };
    std::vector<Read> before_move;
    struct Wait {
        double ms;           // the pauses the program asked for, from the move to its read
        double to_read_ms;   // from the move's first setting write to the next channel read
        uint8_t gain;        // the setting it waits for
        uint8_t timing;
    };
    std::vector<Wait> waits;  // pauses other than the 500 ms one
};
// One per pass, each ended by its 500 ms pause, and the last pass, which
// the stop may have cut short after its read (before its line or after
// it): a run's passes are its lines, or one more.
std::vector<PassReading> pass_readings(const Trace &trace);

// The transfers of each reading pass, split at the 500 ms pauses.
std::vector<Trace> passes(const Trace &trace);
// The byte a register read of a pass yields: the byte delivered, else the
// command byte that stays in the buffer.
uint8_t read_value(const Trace &pass, size_t read_index);

}  // namespace e2e

#endif
