// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Signals to the release binary on the emulated Pi: SIGINT in the init wait,
// in the pause, in a range move's wait, twice, or with SIGINT ignored by the
// parent, always ends in one stop line, status 0 and a release; so does
// SIGINT while a transfer hangs for ever (a range move's writes among
// them), within the stop's bound; SIGTERM and a SIGALRM from
// outside end it by the signal with every line printed before it; SIGINT
// at random moments of a run; the watchdog racing the program's own stop;
// SIGINT blocked by the parent; and a standard output that blocks, where
// SIGINT ends it all the same, the bus released, within the stop's bound.
#include "emulated.h"

#include <bcm2835.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::Trace;
using e2e::TraceEvent;
using test_support::Process;
using test_support::ProcessResult;

// A quarter of real time: the 500 ms pause lasts 125 ms, long enough to
// land a signal inside it on a loaded machine.
constexpr double SCALE = 0.25;
constexpr auto INTO_THE_WAIT = std::chrono::milliseconds(50);

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Emulated milliseconds from the last pause before the release to the release.
double stop_delay_ms(const Trace &trace)
{
    double paused = -1;
    double released = -1;
    for (const TraceEvent &e : trace) {
        if (e.name == "pause") {
            paused = e.number("t");
        }
        if (e.name == "unmap") {
            released = e.number("t");
        }
    }
    return released < 0 || paused < 0 ? -1 : released - paused;
}

// Everything the program wrote before its stop line (which is last).
std::string before_stop_line(const ProcessResult &result)
{
    return result.out.substr(0, result.out.size() - (sizeof e2e::STOP_LINE - 1));
}

// The stop sequence, as every orderly end must show it: by the main flow
// (the process then exits normally, the trace's last line) or by the
// watchdog (it ends with _exit, which leaves no exit line).
void expect_orderly_stop(const ProcessResult &result, const Trace &trace)
{
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(count_of(result.out, e2e::STOP_LINE), 1U) << result.out;
    const size_t stop = result.out.rfind(e2e::STOP_LINE);
    EXPECT_EQ(stop + sizeof e2e::STOP_LINE - 1, result.out.size()) << "the stop line is not last";
    ASSERT_GE(trace.size(), 3U);
    const size_t release = trace.back().name == "exit" ? trace.size() - 2 : trace.size() - 1;
    EXPECT_EQ(trace[release].name, "unmap");
    EXPECT_EQ(trace[release]["path"], "/dev/mem");
    EXPECT_EQ(trace[release - 1]["pin2"], "input");
    EXPECT_EQ(trace[release - 1]["pin3"], "input");
}

struct SigintCase {
    const char *name;
    bool in_init_wait;      // else in the second 500 ms pause
    int signals;            // sent back to back
    bool ignored_by_parent;
    size_t lux_lines;
    double pause_ms;        // the pause the signal lands in
    bool blocked_by_parent = false;  // SIGINT in the mask the child inherits
};
void PrintTo(const SigintCase &c, std::ostream *os) { *os << c.name; }

class Sigint : public ::testing::TestWithParam<SigintCase> {};

TEST_P(Sigint, stops_at_once_with_one_stop_line_and_status_0)
{
    const SigintCase &c = GetParam();
    EmulatedRun run({e2e::SCALED_CLOCK}, SCALE);
    run.options.ignore_sigint = c.ignored_by_parent;
    run.options.block_sigint = c.blocked_by_parent;
    Process process(run.options);
    if (c.in_init_wait) {
        ASSERT_TRUE(run.wait_for_events([](const TraceEvent &e) { return e.is_pause(2000); }, 1, e2e::TIMEOUT_S));
        // The trace line comes just before the sleep: let the program get
        // into it (the first sleep of a run takes a while to reach under
        // qemu-user), well before the 500 ms it lasts at this scale are over.
        std::this_thread::sleep_for(INTO_THE_WAIT);
    } else {
        ASSERT_TRUE(run.wait_for_passes(2, e2e::TIMEOUT_S));
    }
    for (int i = 0; i < c.signals; ++i) {
        process.send(SIGINT);
    }
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    const Trace trace = run.trace();

    expect_orderly_stop(result, trace);
    EXPECT_EQ(e2e::lux_values(result.out).size(), c.lux_lines) << result.out;
    // The stop does not wait for the rest of the pause (generous for loaded machines).
    const double delay = stop_delay_ms(trace);
    EXPECT_GE(delay, 0);
    EXPECT_LT(delay, c.pause_ms * 0.8);
}

INSTANTIATE_TEST_SUITE_P(Moments, Sigint,
                         ::testing::Values(SigintCase{"in_the_init_wait", true, 1, false, 0, 2000},
                                           SigintCase{"in_the_pause", false, 1, false, 2, 500},
                                           SigintCase{"twice_in_quick_succession", false, 2, false, 2, 500},
                                           SigintCase{"ignored_by_the_parent", false, 1, true, 2, 500},
                                           SigintCase{"blocked_by_the_parent", false, 1, false, 2, 500, true}),
                         [](const ::testing::TestParamInfo<SigintCase> &info) { return std::string(info.param.name); });

// The index of the first pause after the second range move's first
// setting write (its TIMING: the initialisation's is the first), or the
// trace's size.
size_t second_move_wait(const Trace &trace)
{
    size_t timing_writes = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        const TraceEvent &e = trace[i];
        if (e.name == "write" && e["bytes"].rfind("81:", 0) == 0) {
            ++timing_writes;
        } else if (e.name == "pause" && timing_writes >= 3) {
            return i;
        }
    }
    return trace.size();
}

// The wait for a new range's first integration ends at a SIGINT as the
// pause does, and the pass it interrupts prints nothing.
TEST(SigintInTheRangeWait, stops_at_once_with_the_lines_before_it)
{
    // 1000 lux: after the initialisation's wait for ADC_VALID, the first
    // pass moves to 1x and 74 cycles, the second to 1x and 148 cycles,
    // whose wait for its integration's end (its first pause, some 320 ms)
    // the signal lands in.
    EmulatedRun run({e2e::SCALED_CLOCK, "PIEMU_SCENARIO=level:1000"}, SCALE);
    Process process(run.options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(e2e::TIMEOUT_S);
    for (Trace so_far = run.trace(); second_move_wait(so_far) == so_far.size(); so_far = run.trace()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no second move";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    process.send(SIGINT);
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    const Trace trace = run.trace();

    expect_orderly_stop(result, trace);
    EXPECT_EQ(e2e::lux_values(result.out).size(), 1U) << result.out;
    const size_t wait = second_move_wait(trace);
    ASSERT_LT(wait, trace.size()) << "no second move";
    const double delay = stop_delay_ms(trace);
    EXPECT_GE(delay, 0);
    EXPECT_LT(delay, trace[wait].number("ms") * 0.8);
    // Nothing was read after the wait.
    for (size_t i = wait; i < trace.size(); ++i) {
        EXPECT_FALSE(trace[i].is_transfer()) << "transfer " << trace[i]["n"];
    }
}

// SIGALRM drives the program's own watchdog; one from outside, with no stop
// requested, must still end the program like any other signal.
class OtherSignal : public ::testing::TestWithParam<int> {};

TEST_P(OtherSignal, kills_without_stop_line_and_loses_no_printed_line)
{
    EmulatedRun run({e2e::SCALED_CLOCK});
    Process process(run.options);
    ASSERT_TRUE(run.wait_for_passes(3, e2e::TIMEOUT_S));
    process.send(GetParam());
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    const Trace trace = run.trace();

    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, GetParam());
    EXPECT_EQ(result.out.find("Handler:Program stop"), std::string::npos);
    // Each rest follows a printed lux line: all of them reached the pipe.
    size_t pauses = 0;
    for (const TraceEvent &e : trace) {
        pauses += e.is_rest() ? 1 : 0;
        EXPECT_NE(e.name, "unmap") << "released without a stop";
    }
    const size_t lines = e2e::lux_values(result.out).size();
    EXPECT_GE(lines, pauses);
    EXPECT_LE(lines, pauses + 1);
    EXPECT_EQ(result.out.substr(result.out.size() - 3), " \r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, OtherSignal, ::testing::Values(SIGTERM, SIGALRM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGALRM");
                         });

// A transfer that never ends (TA set, DONE never coming) holds the main flow
// in the library's polling loop, where it never looks at the stop request.
// The stop must come all the same: within 0.2 s of the first SIGINT, with
// the bytes printed so far, the stop line once and last, GPIO 2 and 3
// inputs, the library's mapping released and status 0.
struct HangCase {
    const char *name;
    int hung_transfer;        // PIEMU_FAULTS=hang:N
    bool sigint_in_init_wait;  // else once the transfer hangs
    bool sigint_again;         // SIGINT again every few milliseconds until the end
    bool id_printed;
    size_t lux_lines;
    const char *later_counts = "";  // pairs after the first, which repeats
};
void PrintTo(const HangCase &c, std::ostream *os) { *os << c.name; }

class Hang : public ::testing::TestWithParam<HangCase> {};

TEST_P(Hang, sigint_stops_within_the_bound)
{
    // The bound is 0.2 s; the rest is room for a loaded machine and for
    // qemu-user. Without the stop from the watchdog the program never ends.
    constexpr auto DEADLINE = std::chrono::seconds(3);
    constexpr auto POLL = std::chrono::milliseconds(20);
    constexpr uint16_t CH0 = 1000;
    constexpr uint16_t CH1 = 100;
    const HangCase &c = GetParam();
    EmulatedRun run({e2e::SCALED_CLOCK, "PIEMU_FAULTS=hang:" + std::to_string(c.hung_transfer),
                     "PIEMU_SCENARIO=counts:" + std::to_string(CH0) + "/" + std::to_string(CH1) + c.later_counts},
                    SCALE);
    Process process(run.options);
    if (c.sigint_in_init_wait) {
        ASSERT_TRUE(run.wait_for_events([](const TraceEvent &e) { return e.is_pause(2000); }, 1, e2e::TIMEOUT_S));
        std::this_thread::sleep_for(INTO_THE_WAIT);
    } else {
        ASSERT_TRUE(run.wait_for_events([](const TraceEvent &e) { return e.name == "hang"; }, 1, e2e::TIMEOUT_S));
    }

    const auto first = std::chrono::steady_clock::now();
    bool released = false;
    for (int sent = 0; !released && std::chrono::steady_clock::now() - first < DEADLINE; ++sent) {
        if (sent == 0 || c.sigint_again) {
            process.send(SIGINT);
        }
        std::this_thread::sleep_for(POLL);
        for (const TraceEvent &e : run.trace()) {
            released = released || e.name == "unmap";
        }
    }
    EXPECT_TRUE(released) << "no stop within the deadline";
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    const Trace trace = run.trace();

    // From version 1.73 on (Debian 13's 1.75) the library gives up on a
    // write itself, some 0.4 s after it started: when that comes before
    // the watchdog, the main flow stops, on the request (the stop line,
    // status 0) or, when the SIGINT came later still, as on a stuck master
    // (status 1, no stop line, the line that says so).
    bool hung_write = false;
    for (const TraceEvent &e : trace) {
        hung_write = hung_write || (e.name == "hang" && e["dir"] == "write");
    }
    if (hung_write && BCM2835_VERSION >= e2e::LIBRARY_TIMEOUT_VERSION && !trace.empty() && trace.back().name == "exit") {
        ASSERT_TRUE(result.exited) << "signal " << result.signal;
        if (result.status == 0) {
            expect_orderly_stop(result, trace);
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out.find(e2e::STOP_LINE), std::string::npos);
            EXPECT_NE(result.err.find("the bcm2835 library gave up on it"), std::string::npos) << result.err;
        }
        return;
    }

    expect_orderly_stop(result, trace);
    const std::string printed = c.id_printed ? e2e::start_output(0x90) : std::string(e2e::SUCCESS_LINE);
    const std::vector<uint32_t> values(c.lux_lines, e2e::reference_lux(CH0, CH1));
    EXPECT_EQ(result.out, printed + e2e::lux_lines(values) + e2e::STOP_LINE);
    // The watchdog's stop: no normal exit, and the hung transfer, the last
    // one started, never ended.
    EXPECT_NE(trace.back().name, "exit");
    bool hung = false;
    for (const TraceEvent &e : trace) {
        hung = hung || (e.name == "hang" && e.number("n") == c.hung_transfer);
        if (e.is_transfer()) {
            EXPECT_LT(e.number("n"), c.hung_transfer);
        }
    }
    EXPECT_TRUE(hung);
}

// Transfers: 1 and 2 the ID read; 3 the power-on, then the 2000 ms wait,
// 4 to 7 the rest of the set-up, 8 to 11 the two polls of CONTROL, 12 to
// 21 the first pass's data reads and CONTROL; then sixteen per pass, from
// 22: the ADC restart (2), the two polls (4), the data reads (8), CONTROL
// (2). The third pass's DATA0HIGH read is 47. A full channel in the second
// pass moves the range with four writes, from 38 (its gain: 40).
INSTANTIATE_TEST_SUITE_P(Transfers, Hang,
                         ::testing::Values(HangCase{"in_the_id_read", 2, false, false, false, 0},
                                           HangCase{"in_the_power_on", 3, false, false, true, 0},
                                           HangCase{"in_the_set_up_after_a_sigint_in_the_init_wait", 4, true, false,
                                                    true, 0},
                                           HangCase{"in_the_third_pass", 47, false, false, true, 2},
                                           HangCase{"with_sigint_again_and_again", 47, false, true, true, 2},
                                           HangCase{"in_a_range_move", 40, false, false, true, 1,
                                                    ",65535/7"}),
                         [](const ::testing::TestParamInfo<HangCase> &info) { return std::string(info.param.name); });

TEST(SigintAtRandomMoments, always_ends_in_one_stop_line_status_0_and_released_pins)
{
    // Fast: the init wait is 40 ms and the pause 10 ms.
    constexpr int RUNS = 25;
    constexpr int LATEST_MS = 120;
    std::mt19937 random(20251220);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same moments on every run
    std::uniform_int_distribution<int> delay_ms(0, LATEST_MS);
    for (int i = 0; i < RUNS; ++i) {
        const int delay = delay_ms(random);
        SCOPED_TRACE("run " + std::to_string(i) + ", SIGINT " + std::to_string(delay) + " ms after the ID line");
        EmulatedRun run({e2e::SCALED_CLOCK}, 0.02);
        Process process(run.options);
        // The handler is installed before the ID line is printed.
        ASSERT_TRUE(process.wait_for_output("READ ID", e2e::TIMEOUT_S));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        process.send(SIGINT);
        const ProcessResult result = process.finish(e2e::TIMEOUT_S);
        expect_orderly_stop(result, run.trace());
        // Whatever came before the stop line is whole lines of the run. A
        // SIGINT right after the ID line may stop the program before the
        // init line (the window is wider on a slower CPU, as under qemu).
        const std::string before = before_stop_line(result);
        const std::string start = e2e::start_output(0x90);
        const std::string id_part = start.substr(0, start.size() - (sizeof e2e::INIT_LINE - 1));
        if (before == id_part) {
            continue;
        }
        EXPECT_EQ(before.substr(0, start.size()), start);
        EXPECT_EQ(before, start + e2e::lux_lines(e2e::lux_values(before)));
    }
}

// The watchdog racing the main flow's own stop. Right after the SIGINT the
// process is frozen (SIGSTOP) at a random moment and thawed (SIGCONT) once
// the watchdog's 0.2 s are over, so that its SIGALRM lands wherever the
// main flow was: in the rest of a pass (the watchdog stops it), on its way
// to its own stop or inside it (the watchdog must leave it alone), or after
// the end. Whichever stops the program, the stop is the same.
TEST(SigintRacingTheWatchdog, always_ends_in_one_stop_line_status_0_and_released_pins)
{
    constexpr int RUNS = 20;
    constexpr int LATEST_FREEZE_US = 1500;
    constexpr auto PAST_THE_WATCHDOG = std::chrono::milliseconds(300);
    std::mt19937 random(20251221);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same moments on every run
    std::uniform_int_distribution<int> freeze_us(0, LATEST_FREEZE_US);
    for (int i = 0; i < RUNS; ++i) {
        const int freeze = freeze_us(random);
        SCOPED_TRACE("run " + std::to_string(i) + ", frozen " + std::to_string(freeze) + " us after the SIGINT");
        // On the emulator's own clock the pauses take no real time: nearly
        // all the time the program is inside a pass, where the SIGINT and
        // the freeze land, and the watchdog's 0.2 s are real time as ever.
        EmulatedRun run({e2e::OWN_CLOCK});
        Process process(run.options);
        ASSERT_TRUE(run.wait_for_passes(3, e2e::TIMEOUT_S));
        process.send(SIGINT);
        std::this_thread::sleep_for(std::chrono::microseconds(freeze));
        process.send(SIGSTOP);
        std::this_thread::sleep_for(PAST_THE_WATCHDOG);
        process.send(SIGCONT);
        const ProcessResult result = process.finish(e2e::TIMEOUT_S);
        expect_orderly_stop(result, run.trace());
        const std::string before = before_stop_line(result);
        EXPECT_EQ(before, e2e::start_output(0x90) + e2e::lux_lines(e2e::lux_values(before)));
    }
}

// Standard output that blocks: a pipe that takes the start and two lux
// lines, then nothing, since nobody reads it. The third line's write
// blocks; a Ctrl-C must still end the program, the bus released first.
constexpr uint32_t LUX = 100;  // level:100, the default light

std::string blocked_output()
{
    return e2e::start_output(0x90) + e2e::lux_lines({LUX, LUX});
}

// The emulated sensor's data reads ("light" events) so far. A read the
// meter finds too late for its integration's window (a busy machine) is
// made again in the same pass, so a pass has one to WINDOW_TRIES of them.
constexpr size_t WINDOW_TRIES = 3;
size_t data_reads(const Trace &trace)
{
    size_t reads = 0;
    for (const TraceEvent &e : trace) {
        reads += e.name == "light" ? 1 : 0;
    }
    return reads;
}

// The rest after a pass's line.
bool rest(const TraceEvent &e) { return e.is_rest(); }

// Waits until the third pass has read, from the trace alone (reading the
// output would make room in the pipe): the two rests after the first two
// lines, then a data read. Its line's write is the one that blocks. The
// data reads counted at the second rest come back.
size_t wait_for_the_third_pass(const EmulatedRun &run)
{
    EXPECT_TRUE(run.wait_for_events(rest, 2, e2e::TIMEOUT_S)) << "no second line";
    const Trace at_rest = run.trace();
    size_t rests = 0;
    size_t reads = 0;
    for (const TraceEvent &e : at_rest) {
        rests += rest(e) ? 1 : 0;
        reads += rests < 2 && e.name == "light" ? 1 : 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(e2e::TIMEOUT_S);
    while (data_reads(run.trace()) == reads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(data_reads(run.trace()), reads) << "no third pass";
    return reads;
}

struct PathCase {
    const char *name;
    bool kernel;
};
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> path_settings(const PathCase &c)
{
    // A Pi 2: no line on the bus speed.
    return {e2e::SCALED_CLOCK, "PIEMU_BOARD=pi2", std::string("PIEMU_KERNEL_I2C=") + (c.kernel ? "1" : "0")};
}

class BlockedOutput : public ::testing::TestWithParam<PathCase> {};

// Nobody reads: the stop line cannot be written within the bound, so the
// program ends without it, with status 1 and one line on standard error.
// Whether the Ctrl-C lands in the rest of the third pass (the main flow's
// stop then waits for standard output) or in the blocked write of its line
// (the watchdog stops it), the end is the same.
TEST_P(BlockedOutput, sigint_ends_it_with_the_bus_released_without_the_stop_line_and_status_1)
{
    const PathCase &c = GetParam();
    EmulatedRun run(path_settings(c));
    run.options.out_room = blocked_output().size();
    Process process(run.options);
    const size_t reads = wait_for_the_third_pass(run);
    process.send(SIGINT);
    // The bound is 0.2 s; the rest is room for a loaded machine. Before,
    // the program never ended here.
    EXPECT_TRUE(process.wait_for_end(e2e::TIMEOUT_S)) << "no end without a reader";
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    const Trace trace = run.trace();

    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, blocked_output());
    EXPECT_EQ(result.err, (c.kernel ? e2e::kernel_line() : "") + Said(Message::STOP_LINE_LATE) + "\n");
    e2e::expect_released_last(trace, c.kernel, false);
    EXPECT_LE(data_reads(trace), reads + WINDOW_TRIES) << "a pass after the blocked line";
}

// A reader that resumes: the blocked line goes out, the meter goes on where
// it stood, and the Ctrl-C after that is an ordinary stop; no line is lost
// or doubled.
TEST_P(BlockedOutput, a_reader_that_resumes_gets_every_line_once_and_the_stop_line)
{
    const PathCase &c = GetParam();
    // Long enough that a meter that were not held would read again meanwhile.
    constexpr auto HELD = std::chrono::milliseconds(200);
    EmulatedRun run(path_settings(c));
    run.options.out_room = blocked_output().size();
    Process process(run.options);
    const size_t reads = wait_for_the_third_pass(run);
    std::this_thread::sleep_for(HELD);
    ASSERT_LE(data_reads(run.trace()), reads + WINDOW_TRIES) << "standard output did not block";
    const std::string four_lines = e2e::start_output(0x90) + e2e::lux_lines({LUX, LUX, LUX, LUX});
    ASSERT_TRUE(process.wait_for_output(four_lines, e2e::TIMEOUT_S)) << process.out_so_far();
    process.send(SIGINT);
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    const Trace trace = run.trace();

    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, c.kernel ? e2e::kernel_line() : "");
    const std::string before = before_stop_line(result);
    EXPECT_EQ(result.out, e2e::start_output(0x90) + e2e::lux_lines(e2e::lux_values(before)) + e2e::STOP_LINE);
    for (const uint32_t value : e2e::lux_values(before)) {
        EXPECT_EQ(value, LUX);
    }
    EXPECT_GE(e2e::lux_values(before).size(), 4U);
    e2e::expect_released_last(trace, c.kernel, true);
}

// Standard output that takes nothing at all: the set-up line's own write
// blocks, inside the set-up, where on the library's path GPIO 2 and 3 are
// already the bus's. A Ctrl-C ends the program all the same, within the
// stop's bound, the bus released; the stop line cannot be written, so the
// status is 1.
TEST_P(BlockedOutput, sigint_while_the_set_up_line_blocks_releases_the_bus)
{
    const PathCase &c = GetParam();
    EmulatedRun run(path_settings(c));
    run.options.out_room = 1;  // less than any line
    Process process(run.options);
    // The set-up's last step before its line: the divider's second write
    // (the library's), or the device's I2C_SLAVE (the kernel's).
    if (c.kernel) {
        ASSERT_TRUE(run.wait_for_events([](const TraceEvent &e) { return e.name == "i2c-ioctl"; }, 1, e2e::TIMEOUT_S));
    } else {
        ASSERT_TRUE(run.wait_for_events([](const TraceEvent &e) { return e.name == "div"; }, 2, e2e::TIMEOUT_S));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    process.send(SIGINT);
    EXPECT_TRUE(process.wait_for_end(e2e::TIMEOUT_S)) << "no end while the set-up line blocks";
    const ProcessResult result = process.finish(e2e::TIMEOUT_S);
    const Trace trace = run.trace();

    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, (c.kernel ? e2e::kernel_line() : "") + Said(Message::STOP_LINE_LATE) + "\n");
    e2e::expect_released_last(trace, c.kernel, false);
    for (const TraceEvent &e : trace) {
        EXPECT_FALSE(e.is_transfer()) << "transfer " << e["n"];
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockedOutput, ::testing::Values(PathCase{"library", false}, PathCase{"kernel", true}),
                         [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

}  // namespace
