// Failures on the emulated Pi: a user who is not root, faults on the bus
// (the program goes on, and every value is what the bytes that arrived make
// of it), and the cases in which the emulator must refuse to start.
#include "emulated.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::Trace;
using e2e::TraceEvent;
using test_support::ProcessResult;

constexpr int REFUSED = 125;
constexpr size_t PASSES = 4;

TEST(NonRoot, exits_1_with_only_the_failure_line_and_never_touches_the_bus)
{
    EmulatedRun run({"PIEMU_NON_ROOT=1"});
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "bcm2835 init failed  !!! \r\n");
    std::vector<std::string> events;
    for (const TraceEvent &e : run.trace()) {
        EXPECT_FALSE(e.is_transfer());
        if (e.name == "open" || e.name == "unmap") {
            events.push_back(e.name + " " + e["path"]);
        }
    }
    // Only the GPIO block was mapped, and it was released.
    EXPECT_EQ(events, (std::vector<std::string>{"open /dev/gpiomem", "unmap /dev/gpiomem"}));
}

struct FaultCase {
    const char *name;
    const char *faults;
    const char *id_digits;  // as printed, when the case decides it
};

class BusFault : public ::testing::TestWithParam<FaultCase> {};

// Transfers are numbered from 1: the ID command write and read (1, 2), the
// five init writes (3 to 7), then eight per pass (8 to 15, 16 to 23, ...).
TEST_P(BusFault, program_goes_on_and_prints_what_the_bytes_that_arrived_make)
{
    EmulatedRun run({"PIEMU_SCENARIO=counts:4660/1234,30189/3019,1000/100", std::string("PIEMU_FAULTS=") +
                                                                                 GetParam().faults});
    const ProcessResult result = e2e::run_passes(run, PASSES);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    // The ID line from the byte the ID read yielded, and as the case says.
    const Trace trace = run.trace();
    Trace id_read;
    for (const TraceEvent &e : trace) {
        if (e.is_transfer() && id_read.size() < 2) {
            id_read.push_back(e);
        }
    }
    ASSERT_EQ(id_read.size(), 2U);
    const std::string start = e2e::start_output(e2e::read_value(id_read, 0));
    EXPECT_EQ(result.out.substr(0, start.size()), start);
    if (GetParam().id_digits != nullptr) {
        EXPECT_NE(start.find(std::string("0x") + GetParam().id_digits), std::string::npos) << start;
    }

    // Each lux line from the bytes each register read yielded.
    const std::vector<Trace> passes = e2e::passes(trace);
    const std::vector<uint32_t> printed = e2e::lux_values(result.out);
    ASSERT_GE(printed.size(), PASSES);
    ASSERT_EQ(passes.size(), printed.size());
    for (size_t i = 0; i < passes.size(); ++i) {
        const auto ch0 = static_cast<uint16_t>(e2e::read_value(passes[i], 1) << 8 | e2e::read_value(passes[i], 0));
        const auto ch1 = static_cast<uint16_t>(e2e::read_value(passes[i], 3) << 8 | e2e::read_value(passes[i], 2));
        EXPECT_EQ(printed[i], e2e::reference_lux(ch0, ch1)) << "pass " << i << ": " << ch0 << "/" << ch1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BusFault,
    ::testing::Values(FaultCase{"nack_on_the_id_read", "nack:2", "D0"},
                      // The read still comes, from the register the sensor last pointed at.
                      FaultCase{"nack_on_the_id_command_write_reads_control", "nack:1", "00"},
                      FaultCase{"nack_on_an_init_write", "nack:4", "90"},
                      FaultCase{"no_byte_for_channel_0_high", "nodata:11", "90"},
                      FaultCase{"clock_stretch_timeout_on_channel_1_low", "clkt:21", "90"},
                      FaultCase{"nack_on_a_command_write", "nack:16", "90"},
                      FaultCase{"nack_at_a_rate", "nack-rate:0.3", nullptr}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST(BusFault, lost_timing_write_leaves_the_sensor_without_conversions)
{
    // Without its integration time (TIMING stays 0, manual) the sensor
    // never converts: lux 0 for ever, and the program goes on.
    EmulatedRun run({"PIEMU_SCENARIO=level:200", "PIEMU_FAULTS=nack:4"});
    const ProcessResult result = e2e::run_passes(run, PASSES);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(e2e::lux_values(result.out), std::vector<uint32_t>(e2e::lux_values(result.out).size(), 0));
    EXPECT_GE(e2e::lux_values(result.out).size(), PASSES);
}

struct RefusalCase {
    const char *name;
    const char *says;  // part of the message on standard error
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    // The command that cannot work, and the environment it gets.
    test_support::ProcessOptions options_for(const std::string &name, const std::string &directory)
    {
        test_support::ProcessOptions options;
        options.args = {PI_EMU, e2e::product_binary()};
        if (name == "static_program") {
            options.args = {PI_EMU, STATIC_PROGRAM};
        } else if (name == "setuid_program") {
            const std::string copy = directory + "/tsl2581";
            std::ifstream in(e2e::product_binary(), std::ios::binary);
            std::ofstream(copy, std::ios::binary) << in.rdbuf();
            chmod(copy.c_str(), S_IRWXU | S_ISUID);
            options.args = {PI_EMU, copy};
        } else if (name == "another_library_interposes_first") {
            // Without the wrapper, in the wrong order.
            options.args = {TSL2581_BINARY};
            options.env = {std::string("LD_PRELOAD=") + OPEN_FIRST_LIBRARY + ":" + PIEMU_LIBRARY_FILE};
        } else if (name == "setting_not_understood") {
            options.env = {"PIEMU_BOARD=pi6"};
        } else if (name == "missing_emulator_library") {
            options.env = {"PIEMU_LIBRARY=" + directory + "/none.so"};
        } else if (name == "emulator_library_for_another_processor") {
            // An arm64 shared object's ELF header is all it takes to tell.
            const std::string library = directory + "/tsl2581";
            unsigned char header[64] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
            header[16] = 3;     // ET_DYN
            header[18] = 0xB7;  // EM_AARCH64
            std::ofstream(library, std::ios::binary).write(reinterpret_cast<const char *>(header), sizeof header);
            options.args = {PI_EMU, TSL2581_BINARY};
            options.env = {"PIEMU_LIBRARY=" + library};
        } else if (name == "emulator_library_not_a_shared_library") {
            // The loader would skip it and run the program unemulated.
            options.args = {PI_EMU, TSL2581_BINARY};
            options.env = {std::string("PIEMU_LIBRARY=") + TSL2581_BINARY};
        }
        return options;
    }
};

TEST_P(Refusal, says_why_and_exits_125_before_the_program_runs)
{
    EmulatedRun run({});
    const ProcessResult result = test_support::run(options_for(GetParam().name, run.directory), e2e::TIMEOUT_S);
    unlink((run.directory + "/tsl2581").c_str());
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, REFUSED);
    EXPECT_EQ(result.out, "");  // the program printed nothing: it never ran its main
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal,
                         ::testing::Values(RefusalCase{"static_program", "statically linked"},
                                           RefusalCase{"setuid_program", "setuid"},
                                           RefusalCase{"another_library_interposes_first", "not to the emulator"},
                                           RefusalCase{"setting_not_understood", "PIEMU_BOARD"},
                                           RefusalCase{"missing_emulator_library", "cannot find the emulator library"},
                                           RefusalCase{"emulator_library_for_another_processor", "another processor"},
                                           RefusalCase{"emulator_library_not_a_shared_library", "not a shared library"}),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// An access the register model cannot take stops the program on the spot.
class UnemulatedAccess : public ::testing::TestWithParam<const char *> {};

TEST_P(UnemulatedAccess, aborts_with_a_message)
{
    test_support::ProcessOptions options;
    // No core file from the abort: the shell sets the limit and becomes the program.
    options.args = {"/bin/sh", "-c", std::string("ulimit -c 0; exec \"$0\" \"$@\""), PI_EMU, BAD_ACCESS_PROGRAM,
                    GetParam()};
    // The probe is built for this machine, whatever emulator library the suite is given.
    options.env = {std::string("PIEMU_LIBRARY=") + PIEMU_LIBRARY_FILE};
    const ProcessResult result = test_support::run(options, e2e::TIMEOUT_S);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_EQ(result.out, "");  // no value was made up
    EXPECT_NE(result.err.find("cannot emulate this access to the I2C master"), std::string::npos) << result.err;
}

// While the kernel's driver owns BSC1, a program that drives its registers
// anyway (as the library would behind the kernel's back) is stopped at its
// first access, with a message and the emulator's status.
TEST(KernelOwnsTheI2cMaster, an_access_to_its_registers_stops_the_program)
{
    EmulatedRun run({"PIEMU_KERNEL_I2C=1"});
    run.options.args = {PI_EMU, BAD_ACCESS_PROGRAM, "0"};
    // The probe is built for this machine, whatever emulator library the suite is given.
    run.options.env.push_back(std::string("PIEMU_LIBRARY=") + PIEMU_LIBRARY_FILE);
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, REFUSED);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pi-emu: the program accessed the I2C master's registers, which the kernel's I2C driver "
                          "owns (PIEMU_KERNEL_I2C=1): stopped\n");
    std::vector<std::string> events;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "map" || e.name == "bsc-refused" || e.is_transfer()) {
            events.push_back(e.name);
        }
    }
    // The mapping is there to see; the first register access is the last thing.
    EXPECT_EQ(events, (std::vector<std::string>{"map", "bsc-refused"}));
}

// Inside a register, and past the last register in the same page.
INSTANTIATE_TEST_SUITE_P(Offsets, UnemulatedAccess, ::testing::Values("1", "0x40"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("offset_") + info.param;
                         });

}  // namespace
