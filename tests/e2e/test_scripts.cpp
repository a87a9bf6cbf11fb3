// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// What the scripts show a newcomer: each step that installs or builds says
// so in a line on standard error and keeps its own output aside, shown only
// when it fails, and scripts/run's standard output is the program's bytes
// alone, under an emulated light that reads as a light from the start. On
// a Pi it runs the program through sudo only where the bus needs root, on
// Linux 6.1 and 6.12 alike.
#include "emulated.h"
#include "kernels.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using e2e::Kernel;
using test_support::ProcessResult;

// A first build of the program and the emulator, on two cores.
constexpr double BUILD_TIMEOUT_S = 300;
constexpr size_t PASSES = 3;
constexpr double POLL_S = 0.1;
constexpr int POLLS = 100;
// The light scripts/run sets starts in a lit room, and stays on the scale.
constexpr uint32_t ROOM_LUX = 100;
constexpr uint32_t SATURATED = 65535;

test_support::ProcessOptions bash(const std::string &script, std::vector<std::string> env = {})
{
    test_support::ProcessOptions options;
    options.args = {"/bin/bash", "-c", script, "bash", SCRIPTS_DIR};
    options.env = std::move(env);
    return options;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        found.push_back(line);
    }
    return found;
}

struct StepCase {
    const char *name;
    const char *command;  // after sourcing scripts/lib.sh
    int status;
    const char *err;  // all of standard error
};
void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

class QuietStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(QuietStep, keeps_its_output_off_standard_output_and_shows_it_only_on_failure)
{
    const StepCase &c = GetParam();
    const ProcessResult result = test_support::run(bash(std::string(". \"$1/lib.sh\"; ") + c.command), e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, QuietStep,
    ::testing::Values(StepCase{"succeeds", "quietly sh -c 'echo chatter; echo warning >&2'", 0, ""},
                      StepCase{"fails", "quietly sh -c 'echo chatter; echo error >&2; exit 3'", 3,
                               "failed with status 3: sh -c echo chatter; echo error >&2; exit 3\nchatter\nerror\n"}),
    [](const ::testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

TEST(BuildStep, says_what_it_builds_and_shows_cmakes_error_when_it_fails)
{
    const ProcessResult result = test_support::run(
        bash(". \"$1/lib.sh\"; top=$(mktemp -d); trap 'rm -rf \"$top\"' EXIT; "
             "build_in \"$top/build\" tsl2581,pi-emu -DCMAKE_TOOLCHAIN_FILE=/nonexistent.cmake"),
        e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> err = lines(result.err);
    ASSERT_GE(err.size(), 3U) << result.err;
    EXPECT_EQ(err[0].rfind("building /", 0), 0U) << err[0];
    EXPECT_NE(err[0].find("/build (tsl2581 pi-emu)"), std::string::npos) << err[0];
    EXPECT_EQ(err[1].rfind("failed with status 1: cmake -S ", 0), 0U) << err[1];
    EXPECT_NE(result.err.find("/nonexistent.cmake"), std::string::npos) << result.err;
}

// On this machine, as scripts/run sees it (on a Pi it would run the real
// program: the test is for the emulated path).
std::string board_kind()
{
    const ProcessResult result = test_support::run(bash(". \"$1/lib.sh\"; board_kind"), e2e::TIMEOUT_S);
    return result.out;
}

TEST(RunScript, prints_only_the_programs_bytes_under_a_light_that_reads_from_the_start)
{
    if (board_kind() != "other\n") {
        GTEST_SKIP() << "scripts/run runs the real program on this machine";
    }
    // Its own build folder, and the script's own light at twenty times
    // real speed.
    test_support::Process run(bash("exec \"$1/run\"", {std::string("TSL2581_RUN_BUILD=") + RUN_BUILD_DIR,
                                                      "PIEMU_SCENARIO=", "PIEMU_TIME_SCALE=0.05"}));
    bool read = run.wait_for_output(e2e::start_output(0x90), BUILD_TIMEOUT_S);
    // Pumps the output until the readings are there (the stop line never
    // comes before the SIGINT).
    for (int poll = 0; read && e2e::lux_values(run.out_so_far()).size() < PASSES; ++poll) {
        read = poll < POLLS && !run.wait_for_output(e2e::STOP_LINE, POLL_S);
    }
    run.send(SIGINT);
    const ProcessResult result = run.finish(e2e::TIMEOUT_S);
    ASSERT_TRUE(read) << result.err;
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;

    const std::vector<uint32_t> lux = e2e::lux_values(result.out);
    ASSERT_GE(lux.size(), PASSES) << result.out;
    EXPECT_EQ(result.out, e2e::start_output(0x90) + e2e::lux_lines(lux) + e2e::STOP_LINE);
    // From the first pass on (it waits for the first integration) a room's
    // light is there, and on the scale.
    for (size_t pass = 0; pass < lux.size(); ++pass) {
        EXPECT_GE(lux[pass], ROOM_LUX) << "pass " << pass;
        EXPECT_LT(lux[pass], SATURATED) << "pass " << pass;
    }
    // Standard error: a line a step, and no build output.
    const std::vector<std::string> err = lines(result.err);
    ASSERT_FALSE(err.empty());
    for (const std::string &line : err) {
        const bool step = line.rfind("installing with apt-get: ", 0) == 0 || line.rfind("building ", 0) == 0 ||
                          line.rfind(MESSAGE_PREFIX, 0) == 0;
        EXPECT_TRUE(step) << line;
    }
    EXPECT_NE(result.err.find("running on the emulated Pi"), std::string::npos) << result.err;
}

// Stand-ins for what scripts/run would build and run on a Pi: cmake that
// builds nothing, the program already in the build folder, and sudo, each
// saying in a line that it was called. Nothing is built, nothing runs as
// root.
struct StandIns {
    StandIns()
    {
        char pattern[] = "/tmp/tsl2581-run-XXXXXX";
        top = mkdtemp(pattern) != nullptr ? pattern : "";
        build = top + "/build";
        std::filesystem::create_directories(top + "/bin");
        std::filesystem::create_directories(build);
        script(top + "/bin/cmake", "exit 0");
        script(top + "/bin/sudo", "echo \"sudo $*\"");
        script(build + "/tsl2581", "echo \"tsl2581 $*\"");
    }
    ~StandIns() { std::filesystem::remove_all(top); }
    StandIns(const StandIns &) = delete;
    StandIns &operator=(const StandIns &) = delete;

    static void script(const std::string &path, const std::string &body)
    {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), S_IRWXU);
    }

    std::string top;
    std::string build;
};

struct RunCase {
    const char *name;
    const char *board;     // PIEMU_BOARD
    bool kernel_i2c;       // PIEMU_KERNEL_I2C
    const char *access;    // PIEMU_I2C_ACCESS
    bool root;
    bool sudo;             // the program through sudo
};
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class RunOnAPi : public ::testing::TestWithParam<std::tuple<RunCase, Kernel>> {};

TEST_P(RunOnAPi, runs_the_program_through_sudo_only_where_the_bus_needs_root)
{
    const auto &[c, kernel] = GetParam();
    const StandIns stand_ins;
    ASSERT_FALSE(stand_ins.top.empty());
    test_support::ProcessOptions options;
    options.args = {PI_EMU, "/bin/bash", "-c", "exec \"$1/run\" --flag", "bash", SCRIPTS_DIR};
    // bash is this machine's program, whatever the build under test. The
    // header's adapter is not i2c-1, so the script must find it.
    options.env = {std::string("PIEMU_LIBRARY=") + PIEMU_LIBRARY_FILE,
                   std::string("PIEMU_BOARD=") + c.board,
                   std::string("PIEMU_KERNEL_I2C=") + (c.kernel_i2c ? "1" : "0"),
                   std::string("PIEMU_I2C_ACCESS=") + c.access,
                   "PIEMU_I2C_BUS=2",
                   std::string("PIEMU_NON_ROOT=") + (c.root ? "0" : "1"),
                   kernel.setting,
                   "TSL2581_RUN_BUILD=" + stand_ins.build,
                   "PATH=" + stand_ins.top + "/bin:" + std::getenv("PATH")};
    const ProcessResult result = test_support::run(options, e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string program = stand_ins.build + "/tsl2581";
    EXPECT_EQ(result.out, c.sudo ? "sudo " + program + " --flag\n" : "tsl2581 --flag\n");
    EXPECT_EQ(result.err, "building " + stand_ins.build + " (tsl2581)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, RunOnAPi,
    e2e::on_every_kernel(::testing::Values(RunCase{"root_on_the_library_path", "pi3", false, "root", true, false},
                                           RunCase{"user_on_the_library_path", "pi3", false, "root", false, true},
                                           RunCase{"user_on_a_root_only_kernel_bus", "pi4", true, "root", false, true},
                                           RunCase{"user_in_the_kernel_bus_group", "pi4", true, "group", false, false},
                                           RunCase{"pi5_user_in_the_kernel_bus_group", "pi5", true, "group", false,
                                                   false},
                                           RunCase{"pi5_user_on_a_root_only_kernel_bus", "pi5", true, "root", false,
                                                   true})),
    e2e::CaseOnKernelName());

}  // namespace
