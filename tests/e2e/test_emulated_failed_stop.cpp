// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The stops that are failures, on the emulated Pi: standard output that
// fails (a reader gone, a full disk, a descriptor left closed) and a bus
// step that never ends without a Ctrl-C. Each one ends the program with the
// bus released, one line on standard error and status 1, so that a
// service manager starts it again; SIGPIPE does not kill it first, and no
// line ever reaches the bus device.
#include "emulated.h"
#include "sweep.h"

#include <bcm2835.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::FaultKind;
using e2e::Trace;
using e2e::TraceEvent;
using test_support::ProcessResult;

// A Pi 2 (250 MHz, no line on the bus speed) and its kernel's bus.
constexpr const char BOARD[] = "PIEMU_BOARD=pi2";
using e2e::kernel_line;

struct OutputCase {
    const char *name;
    bool kernel;            // on the kernel's path, else the library's
    const char *redirect;   // the shell's part: how standard output fails
    const char *out;        // what reaches the reader
    const char *why;        // the error the line names
};
void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

class LostOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(LostOutput, stops_with_the_bus_released_one_line_and_status_1)
{
    const OutputCase &c = GetParam();
    EmulatedRun run({BOARD, std::string("PIEMU_KERNEL_I2C=") + (c.kernel ? "1" : "0")});
    test_support::ProcessOptions options = run.options;
    // pipefail: the status is the program's, and 141 if SIGPIPE killed it.
    options.args = {"/bin/bash", "-c", std::string("set -o pipefail; ") + c.redirect, "bash"};
    options.args.insert(options.args.end(), run.options.args.begin(), run.options.args.end());
    const ProcessResult result = test_support::run(options, e2e::TIMEOUT_S);

    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, c.out);
    const std::string line = Said(Message::OUTPUT_LOST, c.why) + "\n";
    EXPECT_EQ(result.err, (c.kernel ? kernel_line() : "") + line);
    const Trace trace = run.trace();
    e2e::expect_released_last(trace, c.kernel, true);
    // The bus device is above descriptors 0 to 2, and only register
    // accesses (one or two bytes) ever reached it.
    for (const TraceEvent &e : trace) {
        if (e.name == "open" || e.name == "i2c-open") {
            EXPECT_GT(e.number("fd"), 2) << e["path"];
        }
        if (e.is_transfer()) {
            EXPECT_LE(e.number("len"), 2) << "transfer " << e["n"];
        }
    }
}

constexpr const char FIRST_THREE_LINES[] = "bcm2835 init success !!! \r\nREAD ID = 0x90\n\t---- i2c sensor init ----\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, LostOutput,
    ::testing::Values(
        // The reader goes after three lines: the first lux line meets EPIPE.
        OutputCase{"reader_gone", false, "\"$@\" | head -n 3", FIRST_THREE_LINES, "Broken pipe"},
        OutputCase{"reader_gone_on_the_kernels_bus", true, "\"$@\" | head -n 3", FIRST_THREE_LINES, "Broken pipe"},
        OutputCase{"disk_full", false, "exec \"$@\" >/dev/full", "", "No space left on device"},
        OutputCase{"disk_full_on_the_kernels_bus", true, "exec \"$@\" >/dev/full", "", "No space left on device"},
        // Closed at the start: the bus device must not become descriptor 1.
        OutputCase{"closed_at_the_start", false, "exec \"$@\" >&-", "", "Bad file descriptor"},
        OutputCase{"closed_at_the_start_on_the_kernels_bus", true, "exec \"$@\" >&-", "", "Bad file descriptor"}),
    [](const ::testing::TestParamInfo<OutputCase> &info) { return std::string(info.param.name); });

// A transfer that never ends (TA set, DONE never coming) and no Ctrl-C: the
// library polls for ever, and the watchdog ends the program after 2 s of
// it, with what was printed so far, no stop line, and status 1.
struct HangCase {
    const char *name;
    e2e::PlacedFault hang;  // hang (a write) or hang_read, on an access by its name
    bool id_printed;        // the start lines, then whole lux lines
    bool hung_write;    // a write transfer, not a read
};
void PrintTo(const HangCase &c, std::ostream *os) { *os << c.name; }

class HangWithoutSigint : public ::testing::TestWithParam<HangCase> {};

TEST_P(HangWithoutSigint, ends_after_about_2_s_with_the_bus_released_and_status_1)
{
    const HangCase &c = GetParam();
    // Scaled real time: the watchdog's 2 s are measured.
    const std::vector<std::string> settings = {e2e::SCALED_CLOCK, BOARD, "PIEMU_SCENARIO=counts:1000/100"};
    std::vector<std::string> with_hang = settings;
    with_hang.push_back("PIEMU_FAULTS=" + e2e::place_faults({c.hang}, settings, 3).setting);
    EmulatedRun run(with_hang);
    test_support::Process process(run.options);
    ASSERT_TRUE(run.wait_for_events([](const TraceEvent &e) { return e.name == "hang"; }, 1, e2e::TIMEOUT_S));
    const auto hung = std::chrono::steady_clock::now();
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    const double after_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - hung).count();

    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    if (c.id_printed) {
        const std::string start = e2e::start_output(0x90);
        EXPECT_EQ(result.out.substr(0, start.size()), start);
        EXPECT_EQ(result.out, start + e2e::lux_lines(e2e::lux_values(result.out)));
    } else {
        EXPECT_EQ(result.out, e2e::SUCCESS_LINE);
    }
    // The library gives up on a write itself from version 1.73 on (Debian
    // 13's 1.75), after some 0.4 s, and the main flow stops; on a read, and
    // before 1.73 (Debian 12's 1.71), it polls until the watchdog ends it.
    const bool library_gives_up = c.hung_write && BCM2835_VERSION >= e2e::LIBRARY_TIMEOUT_VERSION;
    if (library_gives_up) {
        EXPECT_EQ(result.err, Said(Message::BUS_GIVEN_UP) + "\n");
    } else {
        EXPECT_EQ(result.err, Said(Message::BUS_STOOD_STILL) + "\n");
    }
    // 2 s of polling, counted from the step's start, a little before the
    // hang; a loaded machine gives the polling less of the processor.
    if (!library_gives_up) {
        EXPECT_GT(after_s, 1.5);
    }
    EXPECT_LT(after_s, 12);
    e2e::expect_released_last(run.trace(), false, library_gives_up);
}

// Transfers: 1 and 2 the ID read; 3 the power-on, then the 2000 ms wait,
// 4 to 7 the rest of the set-up, 8 and 9 the ADC_VALID poll, 10 to 19 the
// first pass; then twelve per pass, from 20 (29: the second pass's last
// data read).
INSTANTIATE_TEST_SUITE_P(
    Transfers, HangWithoutSigint,
    ::testing::Values(
        HangCase{"in_the_id_read", {FaultKind::hang_read, "the ID read of the identification in pass 0"}, false, false},
        HangCase{"after_the_init_wait", {FaultKind::hang, "the TIMING write of the initialisation in pass 0"}, true, true},
        HangCase{"in_a_pass", {FaultKind::hang_read, "the DATA0LOW read of the ADC restart in pass 1"}, true, false}),
    [](const ::testing::TestParamInfo<HangCase> &info) { return std::string(info.param.name); });

// At real time the init's 2000 ms wait sits inside a bus step: the
// watchdog counts the step's processor time, not its waits, so a healthy
// run is never stopped by it.
TEST(BusWatchdog, leaves_the_init_wait_and_the_pauses_alone)
{
    EmulatedRun run({BOARD}, 1.0);
    const ProcessResult result = e2e::run_passes(run, 2);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.substr(result.out.size() - (sizeof e2e::STOP_LINE - 1)), e2e::STOP_LINE);
    EXPECT_GE(e2e::lux_values(result.out).size(), 2U);
}

}  // namespace
