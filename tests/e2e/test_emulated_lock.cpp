// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// One meter per sensor, on the emulated Pi: a second meter on the same lock
// folder (PIEMU_LOCK_DIR) is refused as every set-up failure is, touching
// nothing, while the first goes on; a lock file left by a dead meter does
// not block; the file holds the holder's pid; where the file cannot be
// used the program does not start; and runs side by side, each in a lock
// folder of its own, are not second meters.
#include "emulated.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::Trace;
using e2e::TraceEvent;
using test_support::Process;
using test_support::ProcessResult;

constexpr const char FAILURE_LINE[] = "bcm2835 init failed  !!! \r\n";
constexpr uint32_t LUX = 100;  // level:100, the default light
constexpr mode_t LOCK_MODE = 0660;

// A folder that runs share for their lock file, removed with what is in it.
class LockFolder {
public:
    LockFolder()
    {
        char pattern[] = "/tmp/tsl2581-lock-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~LockFolder()
    {
        (void)unlink(file().c_str());
        (void)rmdir(file().c_str());
        (void)rmdir(path.c_str());
    }
    LockFolder(const LockFolder &) = delete;
    LockFolder &operator=(const LockFolder &) = delete;

    std::string file() const { return path + "/tsl2581.lock"; }
    std::string setting() const { return "PIEMU_LOCK_DIR=" + path; }
    std::string text() const
    {
        std::ifstream in(file());
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string path;
};

std::string pid_line(pid_t pid) { return std::to_string(pid) + "\n"; }

struct PathCase {
    const char *name;
    bool kernel;
};
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> settings(const PathCase &c, const LockFolder &folder)
{
    // A Pi 2: no line on the bus speed.
    // Scaled real time: two meters, one beside the other.
    return {e2e::SCALED_CLOCK, "PIEMU_BOARD=pi2", std::string("PIEMU_KERNEL_I2C=") + (c.kernel ? "1" : "0"),
            folder.setting()};
}

// Nothing of the bus: no device opened, no pin or register touched, no
// transfer; only the device tree, sysfs's list of adapters and the lock
// file are read.
void expect_untouched(const Trace &trace)
{
    for (const TraceEvent &e : trace) {
        EXPECT_FALSE(e.is_transfer()) << "transfer " << e["n"];
        for (const char *touch : {"open", "map", "gpio", "i2c-open", "vcio-open", "addr", "div", "hang"}) {
            EXPECT_NE(e.name, touch);
        }
    }
}

// The first meter's run, from its passes: the start, lux lines of the
// light, the stop line, status 0.
void expect_whole_run(const ProcessResult &result)
{
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<uint32_t> values = e2e::lux_values(result.out);
    EXPECT_EQ(result.out, e2e::start_output(0x90) + e2e::lux_lines(values) + e2e::STOP_LINE);
    for (const uint32_t value : values) {
        EXPECT_EQ(value, LUX);
    }
}

class SecondMeter : public ::testing::TestWithParam<PathCase> {};

TEST_P(SecondMeter, is_refused_touching_nothing_while_the_first_goes_on)
{
    const PathCase &c = GetParam();
    LockFolder folder;
    EmulatedRun first(settings(c, folder));
    Process meter(first.options);
    ASSERT_TRUE(first.wait_for_passes(2, e2e::TIMEOUT_S));
    // pi-emu runs the program in its own place: the child's pid is the meter's.
    EXPECT_EQ(folder.text(), pid_line(meter.pid()));
    struct stat file = {};
    ASSERT_EQ(stat(folder.file().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, LOCK_MODE);

    EmulatedRun second(settings(c, folder));
    const ProcessResult refused = test_support::run(second.options, e2e::TIMEOUT_S);
    ASSERT_TRUE(refused.exited) << "signal " << refused.signal;
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, FAILURE_LINE);
    EXPECT_EQ(refused.err, Said(Message::IN_USE_BY_PID, static_cast<long>(meter.pid()), "/run/lock/tsl2581.lock") + "\n");
    const Trace second_trace = second.trace();
    expect_untouched(second_trace);
    // Opened without O_CREAT, since it is there (a file of another user's
    // would be refused to O_CREAT in the sticky /run/lock), and left as it was.
    size_t opens = 0;
    for (const TraceEvent &e : second_trace) {
        if (e.name == "lock-open") {
            ++opens;
            EXPECT_EQ(e["create"], "no");
            EXPECT_EQ(e["result"], "ok");
        }
    }
    EXPECT_EQ(opens, 1U);
    EXPECT_EQ(folder.text(), pid_line(meter.pid()));

    // The first meter reads on, unharmed, and stops as always.
    size_t passes = 0;
    for (const TraceEvent &e : first.trace()) {
        passes += e.is_rest() ? 1 : 0;
    }
    ASSERT_TRUE(first.wait_for_passes(passes + 2, e2e::TIMEOUT_S));
    meter.send(SIGINT);
    const ProcessResult result = meter.finish(e2e::TIMEOUT_S);
    expect_whole_run(result);
    EXPECT_EQ(result.err, c.kernel ? e2e::kernel_line() : "");
    EXPECT_GE(e2e::lux_values(result.out).size(), passes + 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, SecondMeter, ::testing::Values(PathCase{"library", false}, PathCase{"kernel", true}),
                         [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// The kernel drops a flock when its holder ends, however it ends: the file
// it leaves, with its pid or anything else in it, does not block the next
// meter, which puts its own pid in place of what was there.
struct StaleCase {
    const char *name;
    bool killed_holder;       // a meter that held it and was killed (SIGKILL)
    const char *left_text;    // else a file left with this text
};
void PrintTo(const StaleCase &c, std::ostream *os) { *os << c.name; }

class StaleLock : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleLock, does_not_block_and_gets_the_new_holders_pid)
{
    const StaleCase &c = GetParam();
    LockFolder folder;
    if (c.killed_holder) {
        EmulatedRun dead({e2e::SCALED_CLOCK, folder.setting()});
        Process holder(dead.options);
        ASSERT_TRUE(dead.wait_for_passes(1, e2e::TIMEOUT_S));
        holder.send(SIGKILL);
        const ProcessResult killed = holder.finish(e2e::TIMEOUT_S);
        ASSERT_EQ(killed.signal, SIGKILL);
        ASSERT_FALSE(folder.text().empty());
    } else {
        std::ofstream(folder.file()) << c.left_text;
        ASSERT_EQ(chmod(folder.file().c_str(), LOCK_MODE), 0);
    }

    EmulatedRun run({e2e::SCALED_CLOCK, "PIEMU_BOARD=pi2", folder.setting()});
    Process meter(run.options);
    ASSERT_TRUE(run.wait_for_passes(2, e2e::TIMEOUT_S));
    EXPECT_EQ(folder.text(), pid_line(meter.pid()));
    meter.send(SIGINT);
    const ProcessResult result = meter.finish(e2e::TIMEOUT_S);
    expect_whole_run(result);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Leftovers, StaleLock,
                         ::testing::Values(StaleCase{"of_a_killed_meter", true, ""},
                                           StaleCase{"with_a_long_dead_pid", false, "4000000000000\n"},
                                           StaleCase{"empty", false, ""},
                                           StaleCase{"with_text_longer_than_a_pid", false,
                                                     "this is not a pid, and longer than one\nsecond line\n"}),
                         [](const ::testing::TestParamInfo<StaleCase> &info) { return std::string(info.param.name); });

// A build from source, without the package's file: the first run makes it,
// for root and the group as the package does, whatever the umask (a unit's
// UMask=0077 among them); it opens without O_CREAT first.
TEST(LockFile, is_made_where_missing_with_the_groups_mode_under_umask_0077)
{
    LockFolder folder;
    EmulatedRun run({e2e::SCALED_CLOCK, "PIEMU_BOARD=pi2", folder.setting()});
    const mode_t before = umask(0077);
    Process meter(run.options);
    umask(before);
    ASSERT_TRUE(run.wait_for_passes(1, e2e::TIMEOUT_S));
    struct stat file = {};
    ASSERT_EQ(stat(folder.file().c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, LOCK_MODE);
    EXPECT_EQ(folder.text(), pid_line(meter.pid()));
    meter.send(SIGINT);
    expect_whole_run(meter.finish(e2e::TIMEOUT_S));
    std::vector<std::string> opens;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "lock-open") {
            opens.push_back(e["create"] + " " + e["result"]);
        }
    }
    EXPECT_EQ(opens, (std::vector<std::string>{"no ENOENT", "yes ok"}));
}

// A lock that cannot be had for another reason than a second meter: the
// program does not start (without the lock it might be one), with the
// set-up failure line, one line on standard error and status 1, and
// touches nothing.
struct UnusableCase {
    const char *name;
    void (*make)(const LockFolder &folder);
    const char *verb;  // what the line says it cannot do with the file
    const char *why;
};
void PrintTo(const UnusableCase &c, std::ostream *os) { *os << c.name; }

class UnusableLock : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableLock, refuses_to_start_touching_nothing)
{
    const UnusableCase &c = GetParam();
    LockFolder folder;
    c.make(folder);
    EmulatedRun run({e2e::SCALED_CLOCK, "PIEMU_BOARD=pi2", folder.setting()});
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, FAILURE_LINE);
    EXPECT_EQ(result.err, Said(Message::LOCK_REFUSED, c.verb, "/run/lock/tsl2581.lock", c.why, "") + "\n");
    expect_untouched(run.trace());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableLock,
    ::testing::Values(
        UnusableCase{"folder_missing", [](const LockFolder &folder) { ASSERT_EQ(rmdir(folder.path.c_str()), 0); },
                     "open", "No such file or directory"},
        UnusableCase{"a_folder_in_its_place",
                     [](const LockFolder &folder) { ASSERT_EQ(mkdir(folder.file().c_str(), 0755), 0); },
                     "open", "Is a directory"},
        UnusableCase{"a_symbolic_link",
                     [](const LockFolder &folder) { ASSERT_EQ(symlink("/tmp/elsewhere", folder.file().c_str()), 0); },
                     "open", "Too many levels of symbolic links"},
        UnusableCase{"a_fifo", [](const LockFolder &folder) { ASSERT_EQ(mkfifo(folder.file().c_str(), 0660), 0); },
                     "use", "not a regular file"}),
    [](const ::testing::TestParamInfo<UnusableCase> &info) { return std::string(info.param.name); });

// Without PIEMU_LOCK_DIR each run has a lock folder of its own: two at once
// (as ctest runs the tests in parallel) both read.
TEST(PrivateLockFolders, let_runs_side_by_side_both_read)
{
    EmulatedRun one({e2e::SCALED_CLOCK, "PIEMU_BOARD=pi2"});
    EmulatedRun two({e2e::SCALED_CLOCK, "PIEMU_BOARD=pi2"});
    Process first(one.options);
    Process second(two.options);
    ASSERT_TRUE(one.wait_for_passes(2, e2e::TIMEOUT_S));
    ASSERT_TRUE(two.wait_for_passes(2, e2e::TIMEOUT_S));
    first.send(SIGINT);
    second.send(SIGINT);
    for (Process *process : {&first, &second}) {
        const ProcessResult result = process->finish(e2e::TIMEOUT_S);
        expect_whole_run(result);
        EXPECT_EQ(result.err, "");
    }
    for (const EmulatedRun *run : {&one, &two}) {
        for (const TraceEvent &e : run->trace()) {
            if (e.name == "lock-open") {
                EXPECT_EQ(e["dir"], "private");
            }
        }
    }
}

}  // namespace
