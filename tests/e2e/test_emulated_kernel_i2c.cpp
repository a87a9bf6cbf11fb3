// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The release binary on the emulated kernel's I2C bus. On each board whose
// kernel drives the header's controller the program finds that adapter
// among the others by its device tree node (whatever its number), talks
// through /dev/i2c-N and never opens /dev/mem or /dev/gpiomem nor touches
// the I2C master's registers; each register read is one I2C_RDWR, its
// command byte and, after a repeated start, its byte, made once more whole
// when either fails; the same light gives byte for byte the same output
// and the same transfers, numbered alike, as on the library's path, and so
// do a NACK, an empty bus and a hung transfer. Each case in which neither path
// can work is refused with the failure line, one line on standard error
// and status 1; a user who is not root but may open the device needs no
// root; SIGINT stops the program on this path as on the other. Each of them
// on Linux 6.1, which lists the adapters in /sys/class/i2c-adapter too, and
// on 6.12, which has no such class: on today's kernels a Pi 1 to 4 whose
// kernel drives the header's I2C never gets /dev/mem, and a Pi 5 is not
// refused.
#include "emulated.h"
#include "kernels.h"

#include <gtest/gtest.h>

#include <linux/i2c.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::Kernel;
using e2e::Trace;
using e2e::TraceEvent;
using test_support::ProcessResult;

constexpr size_t PASSES = 4;
// A pause lasts 100 ms: the SIGINT after a pass's pause line lands in it.
// The tests here hold both paths to the same transfers, which a read made
// again in a later window (a busy machine) changes: at 0.2 a pass's reads
// keep some 20 ms of real time before their window closes, as elsewhere.
constexpr double SCALE = 0.2;
constexpr const char FAILURE_LINE[] = "bcm2835 init failed  !!! \r\n";
constexpr const char SCENARIO[] = "PIEMU_SCENARIO=counts:4660/1234,30189/3019,1000/100,65535/2000";
// The driver's timeout that ends a transfer that never completes.
constexpr double TIMEOUT_MS = 1000;

using e2e::kernel_line;

// The transfers as both paths must make them: address, length, bytes, result.
std::vector<std::string> transfers(const Trace &trace)
{
    std::vector<std::string> found;
    for (const TraceEvent &e : trace) {
        if (e.is_transfer()) {
            found.push_back(e.name + " " + e["addr"] + " " + e["len"] + " " + e["bytes"] + " " + e["result"]);
        }
    }
    return found;
}

// What the kernel's path must never do: the library's devices, mappings
// and register accesses; nor ask the firmware for the core clock, which
// only the library's divider follows.
void expect_no_library(const Trace &trace)
{
    for (const TraceEvent &e : trace) {
        EXPECT_NE(e.name, "vcio-open");
        EXPECT_NE(e.name, "open") << e["path"];
        EXPECT_NE(e.name, "map") << e["path"];
        EXPECT_NE(e.name, "map-refused");
        EXPECT_NE(e.name, "ranges");
        EXPECT_NE(e.name, "addr") << "a BSC register was written";
        EXPECT_NE(e.name, "div") << "a BSC register was written";
        EXPECT_NE(e.name, "bsc-refused");
        EXPECT_NE(e.name, "gpio");
    }
}

struct Ran {
    ProcessResult result;
    Trace trace;
};

Ran run_board(std::vector<std::string> settings, const Kernel &kernel)
{
    settings.emplace_back(kernel.setting);
    EmulatedRun run(settings, SCALE);
    Ran r{e2e::run_passes(run, PASSES), {}};
    r.trace = run.trace();
    return r;
}

// The output through its n-th lux line, then what follows its last one.
std::string through_pass(const std::string &out, size_t n)
{
    const std::string prefix = "lux = ";
    size_t end = 0;
    for (size_t at = out.find(prefix); at != std::string::npos && n > 0; at = out.find(prefix, at + 1), --n) {
        end = out.find('\n', at) + 1;
    }
    const size_t last = out.rfind(prefix);
    return out.substr(0, end) + (last == std::string::npos ? "" : out.substr(out.find('\n', last) + 1));
}

// The transfers without the ADC restarts of reads not made: a meter woken
// too late for its window (a busy machine) restarts the ADC (CONTROL =
// POWER, then POWER | ADC_EN) and reads in the next window, where a pass
// on time reads at once. Every other restart follows a pass's data reads
// and its CONTROL confirmation.
std::vector<std::string> without_restarts_for_late_reads(const std::vector<std::string> &all)
{
    const std::string adc_off = "write 0x39 2 80:01 ack";
    const std::string adc_on = "write 0x39 2 80:03 ack";
    const auto is = [&all](size_t i, const std::string &start) { return all[i].rfind(start, 0) == 0; };
    std::vector<std::string> kept;
    for (size_t i = 0; i < all.size(); ++i) {
        const bool restart = i + 1 < all.size() && all[i] == adc_off && all[i + 1] == adc_on;
        const bool after_a_pass = i >= 4 && is(i - 4, "write 0x39 1 d7 ack") && is(i - 3, "read 0x39 1 ") &&
                                  is(i - 2, "write 0x39 1 c0 ack") && is(i - 1, "read 0x39 1 ");
        if (restart && !after_a_pass) {
            ++i;
            continue;
        }
        kept.push_back(all[i]);
    }
    return kept;
}

// Both runs give the same output and transfers through the passes both
// made: on a busy machine the SIGINT after the last pause waited for may
// land a pass or more later in one of them, and either may restart its ADC
// for a read that came too late for its window.
void expect_same_passes(const Ran &kernel, const Ran &library)
{
    const size_t passes =
        std::min(e2e::lux_values(kernel.result.out).size(), e2e::lux_values(library.result.out).size());
    EXPECT_GE(passes, PASSES);
    EXPECT_EQ(through_pass(kernel.result.out, passes), through_pass(library.result.out, passes));
    std::vector<std::string> kernel_transfers = without_restarts_for_late_reads(transfers(kernel.trace));
    std::vector<std::string> library_transfers = without_restarts_for_late_reads(transfers(library.trace));
    const size_t common = std::min(kernel_transfers.size(), library_transfers.size());
    kernel_transfers.resize(common);
    library_transfers.resize(common);
    size_t first = 0;
    while (first < common && kernel_transfers[first] == library_transfers[first]) {
        ++first;
    }
    std::string around;
    for (size_t i = first < 6 ? 0 : first - 6; i < common && i < first + 14; ++i) {
        around += std::to_string(i + 1) + ": " + kernel_transfers[i] + " | " + library_transfers[i] + "\n";
    }
    EXPECT_EQ(first, common) << "the kernel's and the library's transfers first differ at transfer " << first + 1
                             << " (kernel | library):\n"
                             << around;
}

struct PathCase {
    const char *name;
    const char *board;          // on the kernel's path
    unsigned bus;               // the header adapter's number there
    const char *library_board;  // the same light on the library's path
    std::string library_err;    // the library path's line on its bus speed, if any
};
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class KernelPath : public ::testing::TestWithParam<std::tuple<PathCase, Kernel>> {};

TEST_P(KernelPath, gives_the_library_paths_output_and_transfers_through_i2c_dev_alone)
{
    const auto &[c, version] = GetParam();
    const std::string bus = std::to_string(c.bus);
    const Ran library = run_board({std::string("PIEMU_BOARD=") + c.library_board, SCENARIO}, version);
    const Ran kernel = run_board({std::string("PIEMU_BOARD=") + c.board, SCENARIO, "PIEMU_KERNEL_I2C=1",
                                  "PIEMU_I2C_BUS=" + bus},
                                 version);
    ASSERT_TRUE(library.result.exited && kernel.result.exited) << kernel.result.err;
    EXPECT_EQ(library.result.status, 0);
    EXPECT_EQ(kernel.result.status, 0);
    EXPECT_EQ(library.result.err, c.library_err);
    EXPECT_EQ(kernel.result.err, kernel_line(c.bus));
    expect_same_passes(kernel, library);

    expect_no_library(kernel.trace);
    std::vector<std::string> device;
    // Each register read is one I2C_RDWR: its command byte's write, then
    // the read after a repeated start; each write a plain one of its own.
    std::vector<std::string> shapes;
    const TraceEvent *last_transfer = nullptr;
    size_t reads = 0;
    for (const TraceEvent &e : kernel.trace) {
        if (e.is_transfer()) {
            EXPECT_EQ(e["adapter"], bus) << "transfer " << e["n"];
            EXPECT_EQ(e["hz"], "100000") << "transfer " << e["n"];
            if (e.name == "read") {
                ++reads;
                EXPECT_EQ(e["restart"], "1") << "transfer " << e["n"];
                ASSERT_NE(last_transfer, nullptr);
                EXPECT_EQ(last_transfer->name + " " + last_transfer->operator[]("len"), "write 1")
                    << "transfer " << e["n"];
                EXPECT_EQ(last_transfer->number("n") + 1, e.number("n"));
            } else {
                EXPECT_EQ(e["restart"], "") << "transfer " << e["n"];
            }
            last_transfer = &e;
        }
        if (e.name == "i2c-open") {
            device.push_back("open " + e["path"] + " " + e["result"]);
        } else if (e.name == "i2c-ioctl" && e["request"] == "I2C_RDWR") {
            shapes.push_back(e["messages"] + " " + e["result"]);
        } else if (e.name == "i2c-ioctl") {
            device.push_back(e["request"] + " " + e["arg"] + " " + e["result"]);
            if (e["request"] == "I2C_FUNCS") {
                EXPECT_NE(std::stoul(e["funcs"], nullptr, 16) & I2C_FUNC_I2C, 0U) << "plain transfers";
            }
        } else if (e.name == "i2c-close") {
            device.push_back("close");
        }
    }
    // One device, the sensor's address set without force, the adapter's
    // plain transfers asked for, closed at the stop.
    EXPECT_EQ(device, (std::vector<std::string>{"open /dev/i2c-" + bus + " ok", "I2C_SLAVE 0x39 ok",
                                                "I2C_FUNCS  ok", "close"}));
    EXPECT_GT(reads, 0U);
    EXPECT_EQ(shapes, std::vector<std::string>(reads, "2 ok"));
    ASSERT_GE(kernel.trace.size(), 2U);
    EXPECT_EQ(kernel.trace[kernel.trace.size() - 2].name, "i2c-close");
    EXPECT_EQ(kernel.trace.back().name, "exit");
}

INSTANTIATE_TEST_SUITE_P(Boards, KernelPath,
                         e2e::on_every_kernel(::testing::Values(PathCase{"pi1", "pi1", 1, "pi1", ""},
                                                                PathCase{"pi2", "pi2", 1, "pi2", ""},
                                                                // Numbers other than 1: found by the node, not assumed.
                                                                PathCase{"pi3_bus_3", "pi3", 3, "pi3", e2e::at_400_mhz()},
                                                                PathCase{"pi4_bus_0", "pi4", 0, "pi4", e2e::at_500_mhz()},
                                                                // No library path on a Pi 5: the same light as a Pi 4's.
                                                                PathCase{"pi5", "pi5", 1, "pi4", e2e::at_500_mhz()})),
                         e2e::CaseOnKernelName());

// Today's Raspberry Pi OS and Debian 13 run Linux 6.12, the emulator's
// default kernel, which has no /sys/class/i2c-adapter. With the header's
// I2C enabled, a Pi 1 to 4 still takes the kernel's path and never opens
// /dev/mem behind its driver's back, and a Pi 5 is not refused: the
// adapter is found on the I2C bus, where every kernel lists it.
class TodaysKernel : public ::testing::TestWithParam<const char *> {};

TEST_P(TodaysKernel, finds_the_header_bus_without_the_adapter_class)
{
    EmulatedRun run({std::string("PIEMU_BOARD=") + GetParam(), SCENARIO, "PIEMU_KERNEL_I2C=1"}, SCALE);
    const ProcessResult result = e2e::run_passes(run, 2);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, kernel_line(1));
    EXPECT_EQ(result.out.substr(0, e2e::start_output(0x90).size()), e2e::start_output(0x90));
    EXPECT_GE(e2e::lux_values(result.out).size(), 2U);
    const Trace trace = run.trace();
    expect_no_library(trace);
    std::string version;
    std::vector<std::string> listed;
    for (const TraceEvent &e : trace) {
        if (e.name == "kernel") {
            version = e["version"];
        } else if (e.name == "sysfs" && e["call"] == "opendir") {
            listed.push_back(e["path"] + " " + e["result"]);
        }
        EXPECT_EQ(e["path"].find("/sys/class/i2c-adapter"), std::string::npos) << e.name;
    }
    EXPECT_EQ(version, "6.12");
    EXPECT_EQ(listed, (std::vector<std::string>{"/sys/bus/i2c/devices ok"}));
}

INSTANTIATE_TEST_SUITE_P(Boards, TodaysKernel, ::testing::Values("pi1", "pi2", "pi3", "pi4", "pi5"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

struct RefusalCase {
    const char *name;
    std::vector<std::string> settings;
    std::string says;   // standard error, whole
    bool kernel_path;   // refused on the kernel's path: nothing of the library's touched
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<std::tuple<RefusalCase, Kernel>> {};

TEST_P(Refused, prints_the_failure_line_one_line_on_standard_error_and_exits_1)
{
    const auto &[c, kernel] = GetParam();
    std::vector<std::string> settings = c.settings;
    settings.emplace_back(kernel.setting);
    EmulatedRun run(settings, SCALE);
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, FAILURE_LINE);
    EXPECT_EQ(result.err, c.says + "\n");
    const Trace trace = run.trace();
    EXPECT_TRUE(transfers(trace).empty());
    if (c.kernel_path) {
        expect_no_library(trace);
    }
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back()["mapped"], "0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    e2e::on_every_kernel(::testing::Values(
        RefusalCase{"pi5_with_its_i2c_off",
                    {"PIEMU_BOARD=pi5"},
                    Said(Message::PI5_WITHOUT_KERNEL_I2C, "brcm,bcm2712"),
                    true},
        RefusalCase{"i2c_dev_not_loaded",
                    {"PIEMU_KERNEL_I2C=1", "PIEMU_I2C_DEV=0"},
                    Said(Message::NO_I2C_DEV, 1, "/dev/i2c-1"),
                    true},
        RefusalCase{"pi5_i2c_dev_not_loaded",
                    {"PIEMU_BOARD=pi5", "PIEMU_KERNEL_I2C=1", "PIEMU_I2C_DEV=0", "PIEMU_I2C_BUS=4"},
                    Said(Message::NO_I2C_DEV, 4, "/dev/i2c-4"),
                    true},
        // Debian's crw------- root root, for a user who is not root.
        RefusalCase{"no_access_as_non_root",
                    {"PIEMU_KERNEL_I2C=1", "PIEMU_NON_ROOT=1"},
                    Said(Message::I2C_DEV_DENIED, "/dev/i2c-1", "Permission denied", "/dev/i2c-1"),
                    true},
        RefusalCase{"a_driver_bound_at_0x39",
                    {"PIEMU_BOARD=pi4", "PIEMU_KERNEL_I2C=1", "PIEMU_I2C_DRIVER=tsl2583"},
                    Said(Message::ADDRESS_TAKEN, "the kernel's driver \"tsl2583\"", 0x39, "/dev/i2c-1", 0x39, 1),
                    true},
        // The library says why first, then the program what to do.
        RefusalCase{"strict_devmem_on_the_library_path",
                    {"PIEMU_STRICT_DEVMEM=1"},
                    "bcm2835_init: gpio mmap failed: Operation not permitted\n" + Said(Message::DEVMEM_REFUSED),
                    false})),
    e2e::CaseOnKernelName());

TEST(Refused, strict_devmem_fails_the_mapping_and_never_forces_the_address)
{
    EmulatedRun run({"PIEMU_STRICT_DEVMEM=1"}, SCALE);
    const ProcessResult result = test_support::run(run.options, e2e::TIMEOUT_S);
    EXPECT_EQ(result.status, 1);
    std::vector<std::string> steps;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "open" || e.name == "map" || e.name == "map-refused") {
            steps.push_back(e.name + " " + e["path"]);
        }
        EXPECT_NE(e["request"], "I2C_SLAVE_FORCE");
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"open /dev/mem", "map-refused /dev/mem"}));
}

class KernelPathUser : public ::testing::TestWithParam<Kernel> {};

TEST_P(KernelPathUser, not_root_but_in_the_devices_group_needs_no_root)
{
    const Ran r = run_board({SCENARIO, "PIEMU_KERNEL_I2C=1", "PIEMU_NON_ROOT=1", "PIEMU_I2C_ACCESS=group"}, GetParam());
    ASSERT_TRUE(r.result.exited) << r.result.err;
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err, kernel_line(1));
    EXPECT_EQ(r.result.out.substr(0, e2e::start_output(0x90).size()), e2e::start_output(0x90));
    EXPECT_GE(e2e::lux_values(r.result.out).size(), PASSES);
    expect_no_library(r.trace);
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace.front()["user"], "non-root");
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelPathUser, e2e::on_every_kernel(), e2e::CaseOnKernelName());

struct FaultCase {
    const char *name;
    const char *faults;
    bool reads;  // whether the meter reads the light all the same
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class BothPathsFault : public ::testing::TestWithParam<std::tuple<FaultCase, Kernel>> {};

// Transfers count from 1: the ID command write and read (1, 2), the five
// init writes (3 to 7), the read of CONTROL that finds ADC_VALID (8, 9),
// the first pass's data reads and CONTROL (10 to 19), then twelve per pass
// (the ADC restart, the data reads, CONTROL); a failed one is made again
// at once.
TEST_P(BothPathsFault, gives_the_same_output_on_both_paths)
{
    const auto &[c, version] = GetParam();
    const std::string faults = std::string("PIEMU_FAULTS=") + c.faults;
    const Ran library = run_board({SCENARIO, faults}, version);
    const Ran kernel = run_board({SCENARIO, faults, "PIEMU_KERNEL_I2C=1"}, version);
    EXPECT_EQ(library.result.status, 0);
    EXPECT_EQ(kernel.result.status, 0);
    if (c.reads) {
        expect_same_passes(kernel, library);
    } else {
        EXPECT_EQ(kernel.result.out, e2e::start_output(0x00) + e2e::STOP_LINE);
        EXPECT_EQ(library.result.out, kernel.result.out);
        EXPECT_NE(kernel.result.err.find("nothing answers at I2C address 0x39"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BothPathsFault,
                         e2e::on_every_kernel(::testing::Values(FaultCase{"nack_on_the_id_read", "nack:2", true},
                                                                FaultCase{"nack_on_a_command_write", "nack:16", true},
                                                                FaultCase{"nack_on_an_init_write", "nack:4", true},
                                                                // The command byte's NACK ends the
                                                                // transaction: its read is never made.
                                                                FaultCase{"nack_on_the_id_command", "nack:1", true},
                                                                FaultCase{"no_byte_in_a_channel_read", "nodata:11", true},
                                                                FaultCase{"empty_bus", "absent", false})),
                         e2e::CaseOnKernelName());

// A failed register read on the kernel's bus is made once more, whole: a
// NACK of the command byte ends its transaction before the read (which is
// never made), a NACK of the read fails the transaction after its command;
// either way the next I2C_RDWR sends the command byte again, and the
// transfers keep the numbers they have on the library's bus.
struct RetryCase {
    const char *name;
    const char *faults;
    std::vector<std::string> first;  // the first transfers: n, name, bytes, result, restart
    std::vector<std::string> transactions;  // the first I2C_RDWRs' results
};
void PrintTo(const RetryCase &c, std::ostream *os) { *os << c.name; }

class KernelRetry : public ::testing::TestWithParam<std::tuple<RetryCase, Kernel>> {};

TEST_P(KernelRetry, a_failed_read_is_one_more_transaction_from_its_command_byte)
{
    const auto &[c, version] = GetParam();
    const Ran kernel = run_board({SCENARIO, std::string("PIEMU_FAULTS=") + c.faults, "PIEMU_KERNEL_I2C=1"}, version);
    EXPECT_EQ(kernel.result.status, 0);
    EXPECT_EQ(kernel.result.out.substr(0, e2e::start_output(0x90).size()), e2e::start_output(0x90));
    std::vector<std::string> first;
    std::vector<std::string> transactions;
    for (const TraceEvent &e : kernel.trace) {
        if (e.is_transfer() && first.size() < c.first.size()) {
            first.push_back(e["n"] + " " + e.name + " " + e["bytes"] + " " + e["result"] +
                            (e["restart"].empty() ? "" : " restart"));
        } else if (e.name == "i2c-ioctl" && e["request"] == "I2C_RDWR" && transactions.size() < c.transactions.size()) {
            transactions.push_back(e["messages"] + " " + e["result"]);
        }
    }
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(transactions, c.transactions);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KernelRetry,
    e2e::on_every_kernel(::testing::Values(
        RetryCase{"command_byte_not_acknowledged",
                  "nack:1",
                  {"1 write d2 nack", "2 write d2 ack", "3 read 90 ack restart"},
                  {"2 EREMOTEIO", "2 ok"}},
        RetryCase{"read_not_acknowledged",
                  "nack:2",
                  {"1 write d2 ack", "2 read - nack restart", "3 write d2 ack", "4 read 90 ack restart"},
                  {"2 EREMOTEIO", "2 ok"}},
        RetryCase{"read_without_its_byte",
                  "nodata:2",
                  {"1 write d2 ack", "2 read - nodata restart", "3 write d2 ack", "4 read 90 ack restart"},
                  {"2 EIO", "2 ok"}})),
    e2e::CaseOnKernelName());

struct HangCase {
    const char *name;
    int hung_transfer;
    const char *output;  // before the stop line, on both paths
};
void PrintTo(const HangCase &c, std::ostream *os) { *os << c.name; }

class BothPathsHang : public ::testing::TestWithParam<std::tuple<HangCase, Kernel>> {};

// SIGINT while a transfer never completes: the library's path abandons it
// (the watchdog); on the kernel's the call returns at the driver's timeout,
// with the signal held until then, and the program stops right after,
// without starting another.
TEST_P(BothPathsHang, sigint_stops_with_the_stop_line_within_the_paths_bound)
{
    const auto &[c, version] = GetParam();
    std::string outputs[2];
    for (const bool kernel : {false, true}) {
        EmulatedRun run({e2e::SCALED_CLOCK, SCENARIO, "PIEMU_FAULTS=hang:" + std::to_string(c.hung_transfer),
                         std::string("PIEMU_KERNEL_I2C=") + (kernel ? "1" : "0"), version.setting},
                        SCALE);
        test_support::Process process(run.options);
        ASSERT_TRUE(run.wait_for_events([](const TraceEvent &e) { return e.name == "hang"; }, 1, e2e::TIMEOUT_S));
        process.send(SIGINT);
        const ProcessResult result = process.finish(e2e::TIMEOUT_S);
        ASSERT_TRUE(result.exited) << "signal " << result.signal;
        EXPECT_EQ(result.status, 0);
        ASSERT_GE(result.out.size(), sizeof e2e::STOP_LINE - 1);
        EXPECT_EQ(result.out.substr(result.out.size() - (sizeof e2e::STOP_LINE - 1)), e2e::STOP_LINE);
        outputs[kernel ? 1 : 0] = result.out;
        if (!kernel) {
            continue;
        }
        const Trace trace = run.trace();
        expect_no_library(trace);
        double hung_at = -1;
        double timed_out_at = -1;
        double closed_at = -1;
        size_t after_the_timeout = 0;
        for (const TraceEvent &e : trace) {
            if (e.name == "hang") {
                hung_at = e.number("t");
            } else if (e.is_transfer() && e["result"] == "timeout") {
                timed_out_at = e.number("t");
            } else if (e.is_transfer() && timed_out_at >= 0) {
                ++after_the_timeout;
            } else if (e.name == "i2c-close") {
                closed_at = e.number("t");
            }
        }
        // The driver's timeout ended the transfer; no transfer started
        // after the SIGINT, not even the failed one's repetition, so the
        // stop came right after it: within one driver timeout.
        EXPECT_GE(timed_out_at - hung_at, TIMEOUT_MS * 0.99);
        EXPECT_GE(closed_at, timed_out_at);
        EXPECT_EQ(after_the_timeout, 0U);
        EXPECT_LT(closed_at - hung_at, 1.5 * TIMEOUT_MS);
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[0], std::string(c.output) + e2e::STOP_LINE);
}

INSTANTIATE_TEST_SUITE_P(Moments, BothPathsHang,
                         e2e::on_every_kernel(::testing::Values(
                             HangCase{"the_id_read", 2, "bcm2835 init success !!! \r\n"},
                             HangCase{"the_first_pass", 9,
                                      "bcm2835 init success !!! \r\nREAD ID = 0x90\n\t---- i2c sensor init ----\n"})),
                         e2e::CaseOnKernelName());

class KernelPathStop : public ::testing::TestWithParam<Kernel> {};

TEST_P(KernelPathStop, sigint_in_the_pause_stops_at_once_and_closes_the_device)
{
    // The SIGINT comes in the rest after the second line (at 2.92 s).
    EmulatedRun run({"PIEMU_BOARD=pi5", "PIEMU_KERNEL_I2C=1", GetParam().setting, e2e::sigint_at(2950)});
    const ProcessResult result = e2e::run_to_end(run);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    // Two readings, then the stop: none after it.
    const std::vector<uint32_t> lux = e2e::lux_values(result.out);
    EXPECT_EQ(result.out, e2e::start_output(0x90) + e2e::lux_lines(lux) + e2e::STOP_LINE);
    EXPECT_EQ(lux.size(), 2U);
    // Nothing on the bus after the rest; then the device's close and the end.
    const Trace trace = run.trace();
    std::vector<std::string> tail;
    for (auto e = trace.rbegin(); e != trace.rend() && !e->is_transfer(); ++e) {
        tail.insert(tail.begin(), e->name);
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"i2c-ioctl", "output", "pause", "i2c-close", "exit"}));
    EXPECT_TRUE(trace[trace.size() - 3].is_rest());
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelPathStop, e2e::on_every_kernel(), e2e::CaseOnKernelName());

}  // namespace
