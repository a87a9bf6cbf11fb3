// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Clients we did not write on the emulated kernel's bus: Debian's i2c-tools,
// unmodified, see it as they see a real one. i2cdetect finds the sensor at
// 0x39 on the header's adapter and nothing on the board's other adapters,
// shows a driver's claim as UU, and on a Pi 5 (whose DesignWare driver
// cannot send the quick command) finds it by reading; i2cget reads the ID
// register with the SMBus byte-data read the I2C core emulates, i2ctransfer
// with a write and a read joined by a repeated start; i2cdetect -l lists the
// adapters. All of it on Linux 6.1 and 6.12 alike: i2c-tools 4.3 finds the
// adapters through /sys/class/i2c-dev, which both have, and never reads
// /sys/class/i2c-adapter, which 6.12 lacks.
#include "emulated.h"
#include "kernels.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::Kernel;
using e2e::TraceEvent;
using test_support::ProcessResult;

constexpr const char TOOLS[] = "/usr/sbin/";
constexpr unsigned FIRST_PROBED = 0x08;  // without -a, as i2c-tools 4 scans
constexpr unsigned LAST_PROBED = 0x77;
constexpr unsigned ROW = 16;
constexpr unsigned ADDRESSES = 128;

// i2cdetect's table: every address it probes shows "--", or what `at`
// says of it ("39", "UU", or "   " for one it skips).
std::string table(std::string (*at)(unsigned address))
{
    std::string text = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    for (unsigned row = 0; row < ADDRESSES; row += ROW) {
        char label[8];
        (void)std::snprintf(label, sizeof label, "%02x: ", row);
        text += label;
        for (unsigned a = row; a < row + ROW; ++a) {
            text += a < FIRST_PROBED || a > LAST_PROBED ? "   " : at(a);
        }
        text += "\n";
    }
    return text;
}

std::string sensor_found(unsigned a) { return a == 0x39 ? "39 " : "-- "; }
std::string nothing_found(unsigned /*a*/) { return "-- "; }
std::string sensor_claimed(unsigned a) { return a == 0x39 ? "UU " : "-- "; }
// Without the quick command i2cdetect probes only where it would read anyway.
std::string read_addresses_only(unsigned a)
{
    return (a >= 0x30 && a <= 0x37) || (a >= 0x50 && a <= 0x5F) ? "-- " : "   ";
}

struct ToolCase {
    const char *name;
    std::vector<std::string> settings;
    std::vector<std::string> command;  // the tool, then its arguments
    std::string out;
    std::string err;
    // i2cdetect -l looks in /proc/mounts for the machine's sysfs before it
    // reads the adapters (which the emulator answers): in a chroot without
    // /sys mounted it finds none and lists nothing.
    bool needs_sysfs = false;
};
void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.name; }

// Whether this machine has sysfs mounted at /sys, as /proc/mounts says to
// a tool that looks.
bool sysfs_mounted()
{
    struct statfs fs = {};
    return statfs("/sys", &fs) == 0 && fs.f_type == SYSFS_MAGIC;
}

class I2cTools : public ::testing::TestWithParam<std::tuple<ToolCase, Kernel>> {};

TEST_P(I2cTools, see_the_emulated_kernels_bus_as_a_real_one)
{
    const auto &[c, kernel] = GetParam();
    if (c.needs_sysfs && !sysfs_mounted()) {
        GTEST_SKIP() << "no sysfs mounted at /sys (a chroot?): " << c.command.front()
                     << " -l finds the adapters only through the machine's own sysfs";
    }
    const std::string tool = TOOLS + c.command.front();
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool << " is missing: sudo apt-get install i2c-tools";
    std::vector<std::string> settings = c.settings;
    settings.emplace_back(kernel.setting);
    EmulatedRun run(settings);
    run.options.args = {PI_EMU, tool};
    run.options.args.insert(run.options.args.end(), c.command.begin() + 1, c.command.end());
    // The tools are this machine's programs, whatever the build under test.
    run.options.env.push_back(std::string("PIEMU_LIBRARY=") + PIEMU_LIBRARY_FILE);
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

// The header's adapter as i2c-3 on a Pi 3, and as i2c-1 on a Pi 5.
std::vector<std::string> pi3_bus_3() { return {"PIEMU_BOARD=pi3", "PIEMU_KERNEL_I2C=1", "PIEMU_I2C_BUS=3"}; }
std::vector<std::string> pi5() { return {"PIEMU_BOARD=pi5", "PIEMU_KERNEL_I2C=1"}; }

// i2cdetect -l's lines: the adapter, its type, name and kind, tab-separated
// and padded as i2c-tools prints them.
constexpr const char PI3_ADAPTERS[] = "i2c-0\ti2c       \tbcm2835 (i2c@7e205000)          \tI2C adapter\n"
                                      "i2c-1\ti2c       \tbcm2835 (i2c@7e805000)          \tI2C adapter\n"
                                      "i2c-3\ti2c       \tbcm2835 (i2c@7e804000)          \tI2C adapter\n";

INSTANTIATE_TEST_SUITE_P(
    Commands, I2cTools,
    e2e::on_every_kernel(::testing::Values(
        ToolCase{"i2cdetect_lists_the_adapters", pi3_bus_3(), {"i2cdetect", "-l"}, PI3_ADAPTERS, "", true},
        ToolCase{"i2cdetect_on_the_header_bus", pi3_bus_3(), {"i2cdetect", "-y", "3"}, table(sensor_found), ""},
        // i2c-1 is BSC2 here: a board's other adapters have nothing at 0x39.
        ToolCase{"i2cdetect_on_another_bus", pi3_bus_3(), {"i2cdetect", "-y", "1"}, table(nothing_found), ""},
        ToolCase{"i2cdetect_on_the_first_bus", pi3_bus_3(), {"i2cdetect", "-y", "0"}, table(nothing_found), ""},
        ToolCase{"i2cdetect_with_a_driver_bound",
                 {"PIEMU_BOARD=pi4", "PIEMU_KERNEL_I2C=1", "PIEMU_I2C_DRIVER=tsl2583"},
                 {"i2cdetect", "-y", "1"},
                 table(sensor_claimed),
                 ""},
        ToolCase{"i2cdetect_on_a_pi5",
                 pi5(),
                 {"i2cdetect", "-y", "1"},
                 table(read_addresses_only),
                 "Warning: Can't use SMBus Quick Write command, will skip some addresses\n"},
        ToolCase{"i2cdetect_reading_on_a_pi5", pi5(), {"i2cdetect", "-r", "-y", "1"}, table(sensor_found), ""},
        // 0x92: the byte protocol's command for the ID register.
        ToolCase{"i2cget_reads_the_id", pi3_bus_3(), {"i2cget", "-y", "3", "0x39", "0x92"}, "0x90\n", ""},
        ToolCase{"i2cget_on_a_pi5", pi5(), {"i2cget", "-y", "1", "0x39", "0x92"}, "0x90\n", ""},
        // 0xD2: the block protocol's, as the program sends it.
        ToolCase{"i2ctransfer_reads_the_id", pi3_bus_3(), {"i2ctransfer", "-y", "3", "w1@0x39", "0xd2", "r1"}, "0x90\n",
                 ""},
        ToolCase{"i2ctransfer_on_a_pi5", pi5(), {"i2ctransfer", "-y", "1", "w1@0x39", "0xd2", "r1"}, "0x90\n", ""})),
    e2e::CaseOnKernelName());

// What i2cget and i2ctransfer put on the bus: the command byte written, the
// ID read after a repeated start (the trace's restart=1: one transaction,
// as the program's own register reads), on the header's adapter at its
// clock.
class I2cToolsTraffic : public ::testing::TestWithParam<Kernel> {};

TEST_P(I2cToolsTraffic, i2cget_and_i2ctransfer_write_the_command_then_read_one_byte)
{
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"i2cget", "-y", "3", "0x39", "0x92"},
          std::vector<std::string>{"i2ctransfer", "-y", "3", "w1@0x39", "0x92", "r1"}}) {
        std::vector<std::string> settings = pi3_bus_3();
        settings.emplace_back(GetParam().setting);
        EmulatedRun run(settings);
        run.options.args = {PI_EMU, TOOLS + command.front()};
        run.options.args.insert(run.options.args.end(), command.begin() + 1, command.end());
        run.options.env.push_back(std::string("PIEMU_LIBRARY=") + PIEMU_LIBRARY_FILE);
        const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> steps;
        for (const TraceEvent &e : run.trace()) {
            if (e.is_transfer()) {
                steps.push_back(e.name + " " + e["bytes"] + " " + e["result"] + " i2c-" + e["adapter"] + " " +
                                e["hz"] + (e["restart"].empty() ? "" : " restart"));
            }
        }
        EXPECT_EQ(steps,
                  (std::vector<std::string>{"write 92 ack i2c-3 100000", "read 90 ack i2c-3 100000 restart"}))
            << command.front();
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, I2cToolsTraffic, e2e::on_every_kernel(), e2e::CaseOnKernelName());

}  // namespace
