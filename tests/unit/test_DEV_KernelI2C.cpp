// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The kernel's bus: finding the adapter of the header's controller by its
// device tree node, opening its i2c-dev device for 0x39, what each failure
// says, and the transfers, against a stand-in for sysfs and /dev/i2c-N.
#include "said.h"
#include "DEV_KernelI2C.h"
#include "fake_i2c_dev.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// of_node links as Linux writes them: relative, from the adapter's own
// directory under the platform device. The adapters are listed under
// /sys/bus/i2c/devices beside the clients, as on every kernel; the
// stand-in has no /sys/class/i2c-adapter, as Linux 6.12 and later.
constexpr char BSC1_LINK[] = "../../../../firmware/devicetree/base/soc/i2c@7e804000";
constexpr char BSC0_LINK[] = "../../../../firmware/devicetree/base/soc/i2c@7e205000";
constexpr char DDC_LINK[] = "../../../../firmware/devicetree/base/soc/i2c@7ef04500";
constexpr char RP1_I2C1_LINK[] = "../../../../../../firmware/devicetree/base/axi/pcie@1000120000/rp1/i2c@74000";
constexpr char RP1_I2C0_LINK[] = "../../../../../../firmware/devicetree/base/axi/pcie@1000120000/rp1/i2c@70000";
// A client described in the device tree: a node under its controller's.
constexpr char CLIENT_LINK[] = "../../../../../firmware/devicetree/base/soc/i2c@7e804000/eeprom@50";

constexpr unsigned long BCM2835 = fake_i2c_dev::I2C_FUNCTIONALITY_BCM2835;

class KernelBusTest : public ::testing::Test {
protected:
    void SetUp() override { fake_i2c_dev::reset(); }
    void TearDown() override { KernelI2C_Close(); }
};

struct FindCase {
    const char *name;
    HeaderController controller;
    std::vector<std::pair<std::string, std::string>> entries;  // under /sys/bus/i2c/devices
    int32_t expected;
};
void PrintTo(const FindCase &c, std::ostream *os) { *os << c.name; }

class FindTest : public KernelBusTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTest, finds_the_adapter_by_its_controller_not_by_its_number)
{
    const FindCase &c = GetParam();
    fake_i2c_dev::settings().entries = c.entries;
    int32_t adapter = 0;
    EXPECT_TRUE(KernelI2C_FindAdapter(c.controller, &adapter));
    EXPECT_EQ(adapter, c.expected);
    EXPECT_TRUE(fake_i2c_dev::streams_closed());
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, FindTest,
    ::testing::Values(
        FindCase{"raspberry_pi_os_bus_1", HeaderController::BSC1, {{"i2c-1", BSC1_LINK}}, 1},
        // The clients beside the adapters: none is taken for one, not even
        // one whose node is the controller's (a stale or odd tree).
        FindCase{"beside_its_clients", HeaderController::BSC1,
                 {{"1-0050", CLIENT_LINK}, {"0-0039", BSC1_LINK}, {"i2c-ELAN0000:00", BSC1_LINK}, {"i2c-1", BSC1_LINK}},
                 1},
        FindCase{"clients_only", HeaderController::BSC1, {{"1-0050", CLIENT_LINK}, {"1-0039", BSC1_LINK}},
                 KERNEL_I2C_NO_ADAPTER},
        // Debian's device trees have no aliases: the number is the probe order.
        FindCase{"beside_other_controllers", HeaderController::BSC1,
                 {{"i2c-0", BSC0_LINK}, {"i2c-2", DDC_LINK}, {"i2c-3", BSC1_LINK}}, 3},
        FindCase{"large_number", HeaderController::BSC1, {{"i2c-20", DDC_LINK}, {"i2c-22", BSC1_LINK}}, 22},
        FindCase{"other_controllers_only", HeaderController::BSC1, {{"i2c-0", BSC0_LINK}, {"i2c-2", DDC_LINK}},
                 KERNEL_I2C_NO_ADAPTER},
        FindCase{"no_adapters", HeaderController::BSC1, {}, KERNEL_I2C_NO_ADAPTER},
        // Muxed buses and USB bridges have no device tree node.
        FindCase{"adapter_without_a_node", HeaderController::BSC1, {{"i2c-4", ""}, {"i2c-1", BSC1_LINK}}, 1},
        // Only a whole node counts, and only a well-formed entry name.
        FindCase{"node_under_the_controller", HeaderController::BSC1, {{"i2c-5", std::string(BSC1_LINK) + "/mux"}},
                 KERNEL_I2C_NO_ADAPTER},
        FindCase{"node_elsewhere_with_the_same_name", HeaderController::BSC1,
                 {{"i2c-6", "../../../../firmware/devicetree/base/other/i2c@7e804000"}}, KERNEL_I2C_NO_ADAPTER},
        FindCase{"link_outside_the_device_tree", HeaderController::BSC1, {{"i2c-7", "../../soc/i2c@7e804000"}},
                 KERNEL_I2C_NO_ADAPTER},
        FindCase{"entry_that_is_no_adapter_number", HeaderController::BSC1,
                 {{"i2c-1x", BSC1_LINK}, {"i2c-", BSC1_LINK}, {"i2c--1", BSC1_LINK}, {"i2c-99999999", BSC1_LINK}},
                 KERNEL_I2C_NO_ADAPTER},
        FindCase{"pi5_rp1_i2c1", HeaderController::RP1_I2C1, {{"i2c-11", RP1_I2C0_LINK}, {"i2c-1", RP1_I2C1_LINK}},
                 1},
        FindCase{"pi5_ignores_bsc1s_node", HeaderController::RP1_I2C1, {{"i2c-1", BSC1_LINK}},
                 KERNEL_I2C_NO_ADAPTER},
        FindCase{"pi1_to_4_ignore_rp1", HeaderController::BSC1, {{"i2c-1", RP1_I2C1_LINK}}, KERNEL_I2C_NO_ADAPTER}),
    [](const ::testing::TestParamInfo<FindCase> &info) { return info.param.name; });

// Only the adapters' own nodes are read: a client's never.
TEST_F(KernelBusTest, reads_the_of_node_of_adapters_alone)
{
    fake_i2c_dev::settings().entries = {{"1-0050", CLIENT_LINK}, {"i2c-0", BSC0_LINK}, {"i2c-ELAN0000:00", ""},
                                        {"0-0039", BSC1_LINK}, {"i2c-1", BSC1_LINK}};
    int32_t adapter = 0;
    EXPECT_TRUE(KernelI2C_FindAdapter(HeaderController::BSC1, &adapter));
    EXPECT_EQ(adapter, 1);
    EXPECT_EQ(fake_i2c_dev::calls(), (Calls{"of_node of i2c-0", "of_node of i2c-1"}));
}

TEST_F(KernelBusTest, no_i2c_in_the_kernel_means_no_adapter)
{
    fake_i2c_dev::settings().bus_exists = false;
    CaptureStderr();
    int32_t adapter = 0;
    EXPECT_TRUE(KernelI2C_FindAdapter(HeaderController::BSC1, &adapter));
    EXPECT_EQ(adapter, KERNEL_I2C_NO_ADAPTER);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(KernelBusTest, an_unreadable_adapter_list_is_a_failure_not_an_absence)
{
    fake_i2c_dev::settings().list_error = EACCES;
    CaptureStderr();
    int32_t adapter = 0;
    EXPECT_FALSE(KernelI2C_FindAdapter(HeaderController::BSC1, &adapter));
    EXPECT_EQ(GetCapturedStderr(),
              Said(Message::NO_ADAPTER_LIST, "/sys/bus/i2c/devices", "Permission denied") + "\n");
    EXPECT_TRUE(fake_i2c_dev::streams_closed());
}

TEST_F(KernelBusTest, open_addresses_the_sensor_without_forcing_and_says_which_bus)
{
    CaptureStderr();
    EXPECT_TRUE(KernelI2C_Open(3));
    EXPECT_EQ(GetCapturedStderr(), Said(Message::ON_KERNEL_BUS, "/dev/i2c-3") + "\n");
    EXPECT_EQ(fake_i2c_dev::calls(), (Calls{"open /dev/i2c-3 rdwr cloexec", "slave 0x39", "funcs"}));
}

struct OpenFailure {
    const char *name;
    int open_error;
    int slave_error;
    std::string bound_driver;
    int functionality_error;
    unsigned long functionality;
    std::string says;  // the whole line on standard error
    Calls calls;
};
void PrintTo(const OpenFailure &c, std::ostream *os) { *os << c.name; }

class OpenFailureTest : public KernelBusTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, says_what_is_missing_and_what_to_do)
{
    const OpenFailure &c = GetParam();
    fake_i2c_dev::settings().open_error = c.open_error;
    fake_i2c_dev::settings().slave_error = c.slave_error;
    fake_i2c_dev::settings().bound_driver = c.bound_driver;
    fake_i2c_dev::settings().functionality_error = c.functionality_error;
    fake_i2c_dev::settings().functionality = c.functionality;
    CaptureStderr();
    EXPECT_FALSE(KernelI2C_Open(1));
    EXPECT_EQ(GetCapturedStderr(), c.says + "\n");
    EXPECT_EQ(fake_i2c_dev::calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"i2c_dev_not_loaded", ENOENT, 0, "", 0, BCM2835,
                    Said(Message::NO_I2C_DEV, 1, "/dev/i2c-1"),
                    {"open /dev/i2c-1 rdwr cloexec"}},
        OpenFailure{"no_access", EACCES, 0, "", 0, BCM2835,
                    Said(Message::I2C_DEV_DENIED, "/dev/i2c-1", "Permission denied", "/dev/i2c-1"),
                    {"open /dev/i2c-1 rdwr cloexec"}},
        OpenFailure{"other_open_error", EIO, 0, "", 0, BCM2835, Said(Message::I2C_DEV_FAILED, "/dev/i2c-1", "Input/output error"),
                    {"open /dev/i2c-1 rdwr cloexec"}},
        // The address is never forced from under a kernel driver.
        OpenFailure{"driver_bound_at_0x39", 0, EBUSY, "../../../../../../bus/i2c/drivers/tsl2583", 0, BCM2835,
                    Said(Message::ADDRESS_TAKEN, "the kernel's driver \"tsl2583\"", 0x39, "/dev/i2c-1", 0x39, 1),
                    {"open /dev/i2c-1 rdwr cloexec", "slave 0x39", "driver of 1-0039/driver", "close"}},
        OpenFailure{"bound_driver_unknown", 0, EBUSY, "", 0, BCM2835,
                    Said(Message::ADDRESS_TAKEN, "a kernel driver", 0x39, "/dev/i2c-1", 0x39, 1),
                    {"open /dev/i2c-1 rdwr cloexec", "slave 0x39", "driver of 1-0039/driver", "close"}},
        OpenFailure{"other_address_error", 0, EINVAL, "", 0, BCM2835,
                    Said(Message::ADDRESS_FAILED, 0x39, "/dev/i2c-1", "Invalid argument"),
                    {"open /dev/i2c-1 rdwr cloexec", "slave 0x39", "close"}},
        // A register read is one I2C_RDWR of two messages: an adapter that
        // cannot make it would fail every read.
        OpenFailure{"functionality_unknown", 0, 0, "", ENOTTY, BCM2835,
                    Said(Message::NO_FUNCTIONS, "/dev/i2c-1", "Inappropriate ioctl for device"),
                    {"open /dev/i2c-1 rdwr cloexec", "slave 0x39", "funcs", "close"}},
        OpenFailure{"smbus_only_adapter", 0, 0, "", 0, I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA,
                    Said(Message::NO_PLAIN_I2C, "/dev/i2c-1"),
                    {"open /dev/i2c-1 rdwr cloexec", "slave 0x39", "funcs", "close"}}),
    [](const ::testing::TestParamInfo<OpenFailure> &info) { return info.param.name; });

class OpenBusTest : public KernelBusTest {
protected:
    void SetUp() override
    {
        KernelBusTest::SetUp();
        CaptureStderr();
        ASSERT_TRUE(KernelI2C_Open(1));
        (void)GetCapturedStderr();
        fake_i2c_dev::reset();
    }
};

// A write is one plain write(): the command byte and the data, one message
// start to stop. A register read is one I2C_RDWR: the command byte written
// to 0x39 (no flags), then after a repeated start one byte read (I2C_M_RD
// alone: no I2C_M_NOSTART, no I2C_M_STOP between them).
TEST_F(OpenBusTest, a_write_is_one_message_and_a_read_one_transaction_of_two)
{
    fake_i2c_dev::settings().read_byte = 0x49;
    const uint8_t command[2] = {0x81, 0x6C};
    uint8_t byte = 0;
    EXPECT_TRUE(KernelI2C_Write(command, 2));
    EXPECT_TRUE(KernelI2C_ReadRegister(0xD4, &byte));
    EXPECT_EQ(byte, 0x49);
    KernelI2C_Close();
    KernelI2C_Close();  // once only
    EXPECT_EQ(fake_i2c_dev::calls(), (Calls{"write 81 6c", "rdwr 0x39 w d4, 0x39 r 1", "close"}));
}

// A NACK (EREMOTEIO), the driver's timeout (ETIMEDOUT) or a bus error (EIO),
// at the command's message (the read is then not made) or at the read's:
// the read says it failed, the caller's byte stays, whatever the buffer got,
// and nothing is retried at this level (DEV_Config makes the access again).
struct ReadFailure {
    const char *name;
    int error;
    size_t failing_message;  // 0 the command's, 1 the read's
};
void PrintTo(const ReadFailure &c, std::ostream *os) { *os << c.name; }

class ReadFailureTest : public OpenBusTest, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(ReadFailureTest, says_so_and_leaves_the_callers_byte)
{
    const ReadFailure &c = GetParam();
    fake_i2c_dev::settings().read_byte = 0x49;
    fake_i2c_dev::settings().rdwr_error = c.error;
    fake_i2c_dev::settings().failing_message = c.failing_message;
    uint8_t byte = 0xD4;
    errno = 0;
    EXPECT_FALSE(KernelI2C_ReadRegister(0xD6, &byte));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(byte, 0xD4);
    EXPECT_EQ(fake_i2c_dev::calls(), Calls{"rdwr 0x39 w d6, 0x39 r 1"});
}

INSTANTIATE_TEST_SUITE_P(Errors, ReadFailureTest,
                         ::testing::Values(ReadFailure{"command_not_acknowledged", EREMOTEIO, 0},
                                           ReadFailure{"command_timed_out", ETIMEDOUT, 0},
                                           ReadFailure{"read_not_acknowledged", EREMOTEIO, 1},
                                           ReadFailure{"read_timed_out", ETIMEDOUT, 1},
                                           ReadFailure{"read_without_its_byte", EIO, 1}),
                         [](const ::testing::TestParamInfo<ReadFailure> &info) { return info.param.name; });

// A driver that reports fewer messages done than asked has not read the
// byte: that is a failure too.
TEST_F(OpenBusTest, a_transaction_cut_short_is_a_failure)
{
    fake_i2c_dev::settings().read_byte = 0x49;
    fake_i2c_dev::settings().rdwr_done = 1;
    uint8_t byte = 0xD4;
    EXPECT_FALSE(KernelI2C_ReadRegister(0xD6, &byte));
    EXPECT_EQ(byte, 0xD4);
}

TEST_F(OpenBusTest, a_failed_write_says_so)
{
    for (const int error : {EREMOTEIO, ETIMEDOUT, EIO}) {
        fake_i2c_dev::settings().transfer_error = error;
        const uint8_t command[2] = {0x81, 0x6C};
        errno = 0;
        EXPECT_FALSE(KernelI2C_Write(command, 2)) << error;
        EXPECT_EQ(errno, error);
    }
    EXPECT_EQ(fake_i2c_dev::calls(), (Calls{"write 81 6c", "write 81 6c", "write 81 6c"}));
}

}  // namespace
