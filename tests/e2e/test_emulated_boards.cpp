// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The boards a user may hold. On each BCM2835-family board (Pi Zero, 1, 2, 3, 4)
// the program reads the device tree, the library maps the peripherals at
// the board's base (from soc/ranges), finds the I2C master at
// base + 0x804000, and the program runs to its readings. A Pi 5 whose
// kernel leaves its I2C off and a machine without a device tree are
// refused before anything is mapped, and scripts/run takes each board as
// the program does, on Linux 6.1 and on 6.12 (no /sys/class/i2c-adapter).
#include "emulated.h"
#include "kernels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::Kernel;
using e2e::TraceEvent;
using test_support::ProcessResult;

constexpr size_t PASSES = 2;
constexpr unsigned LEVEL_LUX = 100;
constexpr const char COMPATIBLE[] = "/proc/device-tree/compatible";

struct BoardCase {
    const char *board;   // PIEMU_BOARD
    const char *offset;  // where the library maps /dev/mem, as traced
    const char *size;
    std::string err;     // the line on the bus speed where it is not 399 kHz
};
void PrintTo(const BoardCase &c, std::ostream *os) { *os << c.board; }

class Board : public ::testing::TestWithParam<BoardCase> {};

TEST_P(Board, maps_the_peripherals_at_its_base_and_reads_the_sensor)
{
    const BoardCase &c = GetParam();
    EmulatedRun run({std::string("PIEMU_BOARD=") + c.board, "PIEMU_SCENARIO=level:" + std::to_string(LEVEL_LUX)});
    const ProcessResult result = e2e::run_passes(run, PASSES);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.substr(0, e2e::start_output(0x90).size()), e2e::start_output(0x90));

    // The device tree is read first, then the library looks up the base.
    std::vector<std::string> setup;
    std::vector<std::string> maps;
    size_t transfers = 0;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "devicetree" || e.name == "ranges" || e.name == "map") {
            setup.push_back(e.name);
        }
        if (e.name == "devicetree") {
            EXPECT_EQ(e["path"], COMPATIBLE);
        }
        if (e.name == "map") {
            maps.push_back(e["path"] + " " + e["offset"] + " " + e["size"]);
        }
        transfers += e.is_transfer() && e["addr"] == "0x39" ? 1 : 0;
    }
    EXPECT_EQ(setup, (std::vector<std::string>{"devicetree", "ranges", "map"}));
    EXPECT_EQ(maps, (std::vector<std::string>{std::string("/dev/mem ") + c.offset + " " + c.size}));
    // The ID read, five init writes, then at least eight transfers per pass
    // (twelve: the data reads, CONTROL and the ADC restart).
    EXPECT_GE(transfers, 2 + 5 + 8 * PASSES);
    // The light reaches the printed values: the I2C master was the real one.
    const std::vector<uint32_t> lux = e2e::lux_values(result.out);
    ASSERT_GE(lux.size(), PASSES);
    EXPECT_EQ(lux.back(), LEVEL_LUX);
}

INSTANTIATE_TEST_SUITE_P(Supported, Board,
                         ::testing::Values(BoardCase{"pi0", "0x20000000", "0x02000000", e2e::at_400_mhz()},
                                           BoardCase{"pi1", "0x20000000", "0x02000000", ""},
                                           BoardCase{"pi2", "0x3f000000", "0x01000000", ""},
                                           BoardCase{"pi3", "0x3f000000", "0x01000000", e2e::at_400_mhz()},
                                           BoardCase{"pi4", "0xfe000000", "0x01800000", e2e::at_500_mhz()}),
                         [](const ::testing::TestParamInfo<BoardCase> &info) { return std::string(info.param.board); });

struct RefusedCase {
    const char *board;  // PIEMU_BOARD
    std::string says;   // the one line on standard error
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.board; }

class RefusedBoard : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedBoard, prints_the_failure_line_and_exits_1_before_any_mapping)
{
    const RefusedCase &c = GetParam();
    EmulatedRun run({std::string("PIEMU_BOARD=") + c.board});
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "bcm2835 init failed  !!! \r\n");
    EXPECT_EQ(result.err, c.says + "\n");

    // The device tree was read (and on a Pi 5 the kernel's adapters looked
    // at), and the library never even looked for the peripherals: nothing
    // opened, nothing mapped, no register touched.
    std::vector<std::string> events;
    for (const TraceEvent &e : run.trace()) {
        if (e.name != "sysfs") {
            events.push_back(e.name);
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"start", "devicetree", "exit"}));
    const e2e::Trace trace = run.trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back()["mapped"], "0");
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedBoard,
    ::testing::Values(RefusedCase{"pi5", Said(Message::PI5_WITHOUT_KERNEL_I2C, "brcm,bcm2712")},
                      RefusedCase{"none", Said(Message::NO_DEVICE_TREE, "/proc/device-tree/compatible",
                                               "No such file or directory", Message::SUPPORTED_BOARDS)}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.board); });

// scripts/run decides by scripts/lib.sh's board_kind, on the emulated
// board's device tree (which every program under pi-emu reads).
struct ScriptCase {
    const char *board;  // PIEMU_BOARD
    const char *kind;   // what board_kind says
};
void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.board; }

class ScriptBoard : public ::testing::TestWithParam<ScriptCase> {};

test_support::ProcessOptions bash_on(const char *board, const std::string &script)
{
    test_support::ProcessOptions options;
    options.args = {PI_EMU, "/bin/bash", "-c", script, "bash", SCRIPTS_DIR};
    // bash is this machine's program, whatever the build under test.
    options.env = {std::string("PIEMU_BOARD=") + board, std::string("PIEMU_LIBRARY=") + PIEMU_LIBRARY_FILE};
    return options;
}

TEST_P(ScriptBoard, board_kind_agrees_with_the_program)
{
    const ScriptCase &c = GetParam();
    const ProcessResult result = test_support::run(bash_on(c.board, ". \"$1/lib.sh\"; board_kind"), e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(c.kind) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Boards, ScriptBoard,
                         ::testing::Values(ScriptCase{"pi0", "pi"}, ScriptCase{"pi1", "pi"}, ScriptCase{"pi2", "pi"},
                                           ScriptCase{"pi3", "pi"}, ScriptCase{"pi4", "pi"},
                                           ScriptCase{"pi5", "pi5"}, ScriptCase{"none", "other"}),
                         [](const ::testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.board); });

// The script finds the header's adapter as the program does: by its
// controller, not by its number, and not among the clients beside it.
class ScriptAdapter : public ::testing::TestWithParam<Kernel> {};

TEST_P(ScriptAdapter, is_the_header_controllers_whatever_its_number)
{
    for (const char *board : {"pi1", "pi4", "pi5"}) {
        for (const bool kernel_i2c : {false, true}) {
            test_support::ProcessOptions options =
                bash_on(board, ". \"$1/lib.sh\"; echo \"[$(header_adapter \"$(board_kind)\")]\"");
            options.env.insert(options.env.end(),
                               {std::string("PIEMU_KERNEL_I2C=") + (kernel_i2c ? "1" : "0"), "PIEMU_I2C_BUS=2",
                                "PIEMU_I2C_DRIVER=tsl2583", GetParam().setting});
            const ProcessResult result = test_support::run(options, e2e::TIMEOUT_S);
            ASSERT_TRUE(result.exited) << result.err;
            EXPECT_EQ(result.out, kernel_i2c ? "[2]\n" : "[]\n") << board << " " << result.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ScriptAdapter, e2e::on_every_kernel(), e2e::CaseOnKernelName());

// scripts/run asks for sudo only where the bus needs root: the library's
// /dev/mem. On the kernel's bus the device's group is enough, and a Pi 5
// without the kernel's bus has nothing root could open.
struct SudoCase {
    const char *name;
    const char *board;     // PIEMU_BOARD
    bool kernel_i2c;       // PIEMU_KERNEL_I2C
    const char *access;    // PIEMU_I2C_ACCESS
    bool root;
    const char *decision;  // what scripts/run does
};
void PrintTo(const SudoCase &c, std::ostream *os) { *os << c.name; }

class ScriptSudo : public ::testing::TestWithParam<std::tuple<SudoCase, Kernel>> {};

TEST_P(ScriptSudo, asks_for_sudo_only_where_the_bus_needs_root)
{
    const auto &[c, kernel] = GetParam();
    test_support::ProcessOptions options =
        bash_on(c.board, ". \"$1/lib.sh\"; needs_sudo \"$(board_kind)\" && echo sudo || echo direct");
    // The header's adapter is not i2c-1 here, so the script must find it.
    options.env.insert(options.env.end(), {std::string("PIEMU_KERNEL_I2C=") + (c.kernel_i2c ? "1" : "0"),
                                           std::string("PIEMU_I2C_ACCESS=") + c.access, "PIEMU_I2C_BUS=2",
                                           std::string("PIEMU_NON_ROOT=") + (c.root ? "0" : "1"), kernel.setting});
    const ProcessResult result = test_support::run(options, e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.out, std::string(c.decision) + "\n") << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, ScriptSudo,
    e2e::on_every_kernel(::testing::Values(SudoCase{"root_on_the_library_path", "pi3", false, "root", true, "direct"},
                      SudoCase{"user_on_the_library_path", "pi3", false, "root", false, "sudo"},
                      SudoCase{"user_on_a_root_only_kernel_bus", "pi4", true, "root", false, "sudo"},
                      SudoCase{"user_in_the_kernel_bus_group", "pi4", true, "group", false, "direct"},
                      SudoCase{"pi5_user_in_the_kernel_bus_group", "pi5", true, "group", false, "direct"},
                      SudoCase{"pi5_user_on_a_root_only_kernel_bus", "pi5", true, "root", false, "sudo"},
                      SudoCase{"pi5_without_the_kernel_bus", "pi5", false, "root", false, "direct"})),
    e2e::CaseOnKernelName());

}  // namespace
