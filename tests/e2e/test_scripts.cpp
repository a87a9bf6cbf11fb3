// What the scripts show a newcomer: each step that installs or builds says
// so in a line on standard error and keeps its own output aside, shown only
// when it fails, and scripts/run's standard output is the program's bytes
// alone, under an emulated light that reads as a light from the start.
#include "emulated.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
                          line.rfind("tsl2581: ", 0) == 0;
        EXPECT_TRUE(step) << line;
    }
    EXPECT_NE(result.err.find("running on the emulated Pi"), std::string::npos) << result.err;
}

}  // namespace
