// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Bus set-up, release and transfer framing, against a stand-in for the
// library's I2C calls and for the board's device tree.
#include "said.h"
#include "DEV_Config.h"
#include "DEV_KernelI2C.h"
#include "fake_bcm2835_i2c.h"
#include "fake_device_tree.h"
#include "fake_kernel_i2c.h"
#include "fake_lock.h"
#include "fake_mailbox.h"

#include <bcm2835.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using namespace std::string_literals;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_i2c::reset();
        fake_device_tree::reset();
        fake_kernel_i2c::reset();
        fake_mailbox::reset();
        fake_lock::reset();
    }
};

// The transfers and the release on the library's path: set up as on a Pi
// (the stand-in device tree's default), its lines and calls left out.
class LibraryBusTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        CaptureStdout();
        ASSERT_EQ(DEV_ModuleInit(), 0);
        (void)GetCapturedStdout();
        fake_i2c::reset();
    }
};

// A Pi 2: its 250 MHz core clock is the library's, and the divider 626.
TEST_F(BusTest, init_sets_up_the_master_for_0x39_with_divider_626_last)
{
    fake_device_tree::set_compatible("raspberrypi,2-model-b\0brcm,bcm2836\0"s);
    CaptureStdout();
    EXPECT_EQ(DEV_ModuleInit(), 0);
    EXPECT_EQ(GetCapturedStdout(), "bcm2835 init success !!! \r\n");
    const Calls expected = {"init", "i2c_begin", "setSlaveAddress 0x39", "set_baudrate 100000",
                            "setClockDivider 626"};
    EXPECT_EQ(fake_i2c::calls(), expected);
}

TEST_F(BusTest, init_failure_prints_the_failure_line_and_touches_no_i2c)
{
    fake_i2c::settings().init_result = 0;
    CaptureStdout();
    EXPECT_EQ(DEV_ModuleInit(), 1);
    EXPECT_EQ(GetCapturedStdout(), "bcm2835 init failed  !!! \r\n");
    EXPECT_EQ(fake_i2c::calls(), Calls{"init"});
}

// Not root: the library maps only the GPIO block and the I2C master is out
// of reach. The set-up must fail instead of leaving an unusable bus.
TEST_F(BusTest, init_without_i2c_master_releases_the_library_and_fails)
{
    fake_i2c::settings().begin_result = 0;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(DEV_ModuleInit(), 1);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout(), "bcm2835 init failed  !!! \r\n");
    EXPECT_NE(err.find("root"), std::string::npos) << err;
    EXPECT_EQ(fake_i2c::calls(), (Calls{"init", "i2c_begin", "close"}));
}

// The board check reads /proc/device-tree/compatible: NUL-terminated
// strings, the board first, then its SoC.
struct BoardCase {
    const char *name;
    std::string compatible;
    int open_error;    // errno of the open, 0 when it opens
    bool read_error;   // it opens but cannot be read
    bool supported;
    std::string says;  // on standard error: when refused, part of it; else all of it
};

// Without the firmware's mailbox, the board's default core clock.
std::string default_400_mhz() { return Said_Bus_Speed(400, Message::CORE_CLOCK_DEFAULT, 1000); }
std::string default_500_mhz() { return Said_Bus_Speed(500, Message::CORE_CLOCK_DEFAULT, 1250); }
void PrintTo(const BoardCase &c, std::ostream *os) { *os << c.name; }

constexpr size_t COMPATIBLE_BOUND = 256;  // how much of the file is read

class BoardTest : public BusTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(BoardTest, init_goes_on_only_on_a_board_the_library_drives)
{
    const BoardCase &c = GetParam();
    if (c.open_error != 0) {
        fake_device_tree::set_open_error(c.open_error);
    } else if (c.read_error) {
        fake_device_tree::set_read_error();
    } else {
        fake_device_tree::set_compatible(c.compatible);
    }
    CaptureStdout();
    CaptureStderr();
    const uint8_t result = DEV_ModuleInit();
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(fake_device_tree::opens(), 1);

    if (c.supported) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "bcm2835 init success !!! \r\n");
        // Nothing but the bus speed, where the board's clock makes it other than 399 kHz.
        EXPECT_EQ(err, c.says);
        EXPECT_FALSE(fake_i2c::calls().empty());
        return;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "bcm2835 init failed  !!! \r\n");
    // The library is never called: nothing is mapped.
    EXPECT_EQ(fake_i2c::calls(), Calls{});
    // One line, what was found and why.
    EXPECT_EQ(err.rfind(MESSAGE_PREFIX, 0), 0U) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardTest,
    ::testing::Values(
        BoardCase{"pi1", "raspberrypi,model-b\0brcm,bcm2835\0"s, 0, false, true, ""},
        BoardCase{"pi2", "raspberrypi,2-model-b\0brcm,bcm2836\0"s, 0, false, true, ""},
        BoardCase{"pi3", "raspberrypi,3-model-b\0brcm,bcm2837\0"s, 0, false, true, default_400_mhz()},
        BoardCase{"pi4", "raspberrypi,4-model-b\0brcm,bcm2711\0"s, 0, false, true, default_500_mhz()},
        BoardCase{"pi4_older_kernel", "raspberrypi,4-model-b\0brcm,bcm2838\0"s, 0, false, true, default_500_mhz()},
        BoardCase{"no_final_nul", "raspberrypi,4-model-b\0brcm,bcm2711"s, 0, false, true, default_500_mhz()},
        BoardCase{"long_file_named_early", "brcm,bcm2835\0"s + std::string(4096, 'x'), 0, false, true, ""},
        // Without the kernel's I2C a Pi 5 has no bus the program may use.
        BoardCase{"pi5_with_the_kernels_i2c_off", "raspberrypi,5-model-b\0brcm,bcm2712\0"s, 0, false, false,
                  "Raspberry Pi 5 (brcm,bcm2712), whose header I2C only the kernel can drive, and the kernel's I2C "
                  "is off: enable it (dtparam=i2c_arm=on"},
        BoardCase{"other_board", "pine64,rock64\0rockchip,rk3328\0"s, 0, false, false,
                  "the device tree names \"pine64,rock64 rockchip,rk3328\": this program works only on a Raspberry "
                  "Pi"},
        // Only whole strings count.
        BoardCase{"names_that_only_contain_a_soc", "brcm,bcm28350\0xbrcm,bcm2711\0brcm,bcm2835-x\0"s, 0,
                  false, false, "names \"brcm,bcm28350 xbrcm,bcm2711 brcm,bcm2835-x\""},
        BoardCase{"empty", "", 0, false, false, "the device tree names \"\""},
        BoardCase{"unprintable_bytes_on_one_line", "bad\nboard\0\x1b[2J\0"s, 0, false, false,
                  "names \"bad?board ?[2J\""},
        // A name cut at the end of what is read does not count as the shorter
        // one: the padding ends where "brcm,bcm28350" becomes "brcm,bcm2835".
        BoardCase{"name_cut_at_the_bound", std::string(COMPATIBLE_BOUND - 13, 'x') + "\0brcm,bcm28350\0"s, 0, false, false,
                  "names \"xxxx"},
        BoardCase{"no_device_tree", "", ENOENT, false, false,
                  "cannot read the device tree (/proc/device-tree/compatible: No such file or directory)"},
        BoardCase{"not_allowed", "", EACCES, false, false,
                  "cannot read the device tree (/proc/device-tree/compatible: Permission denied)"},
        BoardCase{"read_fails", "", 0, true, false,
                  "cannot read the device tree (/proc/device-tree/compatible: Is a directory)"}),
    [](const ::testing::TestParamInfo<BoardCase> &info) { return info.param.name; });

// The divider keeps SCL within the sensor's 400 kHz at the core clock's
// maximum: the firmware's, where the mailbox answers, else the board's
// default. A 250 MHz core clock keeps the library's 626.
struct DividerCase {
    const char *name;
    std::string compatible;
    fake_mailbox::Answer answer;
    uint32_t firmware_hz;
    const char *divider;  // as the fake library logs it
    std::string says;     // all of standard error
};
void PrintTo(const DividerCase &c, std::ostream *os) { *os << c.name; }

class DividerTest : public BusTest, public ::testing::WithParamInterface<DividerCase> {};

TEST_P(DividerTest, follows_the_core_clock)
{
    const DividerCase &c = GetParam();
    fake_device_tree::set_compatible(c.compatible);
    fake_mailbox::settings().answer = c.answer;
    fake_mailbox::settings().rate_hz = c.firmware_hz;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(DEV_ModuleInit(), 0);
    EXPECT_EQ(GetCapturedStderr(), c.says);
    EXPECT_EQ(GetCapturedStdout(), "bcm2835 init success !!! \r\n");
    // The same library calls on every board; only the divider differs.
    const Calls expected = {"init", "i2c_begin", "setSlaveAddress 0x39", "set_baudrate 100000",
                            std::string("setClockDivider ") + c.divider};
    EXPECT_EQ(fake_i2c::calls(), expected);
    // One request, for the CORE clock's maximum, and the device closed again.
    Calls mailbox = {"open rdwr cloexec"};
    if (c.answer != fake_mailbox::Answer::absent) {
        mailbox.insert(mailbox.end(), {"property size=32 tag=0x00030004 clock=4", "close"});
    }
    EXPECT_EQ(fake_mailbox::calls(), mailbox);
}

using fake_mailbox::Answer;
// Compatible lists, NUL-terminated strings each.
constexpr char PI1_LIST[] = "raspberrypi,model-b\0brcm,bcm2835";
constexpr char ZERO_LIST[] = "raspberrypi,model-zero\0brcm,bcm2835";
constexpr char ZERO_W_LIST[] = "raspberrypi,model-zero-w\0brcm,bcm2835";
constexpr char ZERO_2_W_LIST[] = "raspberrypi,model-zero-2-w\0brcm,bcm2837";
constexpr char PI3_LIST[] = "raspberrypi,3-model-b\0brcm,bcm2837";
constexpr char PI4_LIST[] = "raspberrypi,4-model-b\0brcm,bcm2711";
// The array's bytes, its final NUL included.
template <size_t N>
std::string strings(const char (&list)[N])
{
    return std::string(list, N);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, DividerTest,
    ::testing::Values(
        DividerCase{"pi1_by_default", strings(PI1_LIST), Answer::absent, 0, "626", ""},
        DividerCase{"zero_by_default", strings(ZERO_LIST), Answer::absent, 0, "1000", default_400_mhz()},
        DividerCase{"zero_w_by_default", strings(ZERO_W_LIST), Answer::absent, 0, "1000", default_400_mhz()},
        DividerCase{"zero_2_w_by_default", strings(ZERO_2_W_LIST), Answer::absent, 0, "1000", default_400_mhz()},
        DividerCase{"pi3_by_default", strings(PI3_LIST), Answer::absent, 0, "1000", default_400_mhz()},
        DividerCase{"pi4_by_default", strings(PI4_LIST), Answer::absent, 0, "1250", default_500_mhz()},
        DividerCase{"pi1_from_the_firmware", strings(PI1_LIST), Answer::rate, 250000000, "626", ""},
        DividerCase{"pi3_from_the_firmware", strings(PI3_LIST), Answer::rate, 400000000, "1000",
                    Said_Bus_Speed(400, Message::CORE_CLOCK_FROM_FIRMWARE, 1000)},
        // core_freq set in config.txt: the firmware's word beats the board's default.
        DividerCase{"pi3_underclocked", strings(PI3_LIST), Answer::rate, 250000000, "626", ""},
        DividerCase{"pi1_overclocked", strings(PI1_LIST), Answer::rate, 500000000, "1250",
                    Said_Bus_Speed(500, Message::CORE_CLOCK_FROM_FIRMWARE, 1250)},
        // 550 MHz (a Pi 4 driving 4k60): 1375 rounds up to 1376, 399.7 kHz.
        DividerCase{"pi4_at_550_mhz", strings(PI4_LIST), Answer::rate, 550000000, "1376", ""},
        // An odd quotient rounds up to the next even divider: the BSC ignores the lowest bit.
        DividerCase{"odd_quotient", strings(PI1_LIST), Answer::rate, 333000000, "834", ""},
        DividerCase{"uneven_clock", strings(PI1_LIST), Answer::rate, 300000000, "750",
                    Said_Bus_Speed(300, Message::CORE_CLOCK_FROM_FIRMWARE, 750)},
        // A mailbox that does not answer, or answers nonsense, leaves the board's default.
        DividerCase{"mailbox_fails", strings(PI4_LIST), Answer::failed, 0, "1250", default_500_mhz()},
        DividerCase{"firmware_error", strings(PI4_LIST), Answer::error_code, 0, "1250", default_500_mhz()},
        DividerCase{"tag_not_answered", strings(PI4_LIST), Answer::no_response, 0, "1250", default_500_mhz()},
        DividerCase{"rate_0", strings(PI3_LIST), Answer::rate, 0, "1000", default_400_mhz()}),
    [](const ::testing::TestParamInfo<DividerCase> &info) { return info.param.name; });

TEST_F(LibraryBusTest, exit_releases_the_pins_then_the_library_silently)
{
    CaptureStdout();
    DEV_ModuleExit();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(fake_i2c::calls(), (Calls{"i2c_end", "close"}));
}

// The stop that cannot wait for the library: GPIO 2 and 3 back to inputs by
// a register write that keeps the other pins' functions, then the mapping
// gone, with no library call and no output.
TEST_F(LibraryBusTest, exit_from_a_signal_handler_frees_the_i2c_pins_and_unmaps_the_peripherals)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    bcm2835_peripherals = static_cast<uint32_t *>(mapped);
    bcm2835_peripherals_size = page;
    // GPFSEL0 as bcm2835_i2c_begin leaves it, with GPIO 4 an output and
    // GPIO 9 in ALT5 beside the two ALT0 pins.
    volatile uint32_t gpio_block[4] = {(2U << 27) | (1U << 12) | (4U << 9) | (4U << 6), 0xFFFFFFFF};
    bcm2835_gpio = gpio_block;

    CaptureStdout();
    DEV_ModuleExitFromSignal();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(gpio_block[0], (2U << 27) | (1U << 12));
    EXPECT_EQ(gpio_block[1], 0xFFFFFFFF);
    EXPECT_TRUE(fake_i2c::calls().empty());
    // mincore fails with ENOMEM on a page that is no longer mapped.
    unsigned char resident = 0;
    EXPECT_EQ(mincore(mapped, page, &resident), -1);
    EXPECT_EQ(errno, ENOMEM);
    bcm2835_gpio = nullptr;
    bcm2835_peripherals = nullptr;
}

TEST_F(LibraryBusTest, write_is_one_transfer_of_command_and_data)
{
    EXPECT_TRUE(bcm2835_IIC_Write(0x80, 0x01));
    EXPECT_EQ(fake_i2c::calls(), Calls{"write 80 01"});
}

struct WriteCase {
    const char *name;
    uint8_t reason;
    uint32_t failing;  // writes that fail before they go through
    bool went_through;
    size_t transfers;
};
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class WriteTest : public LibraryBusTest, public ::testing::WithParamInterface<WriteCase> {};

// A failed write is sent once more at once, and no more.
TEST_P(WriteTest, takes_the_reason_code_and_sends_a_failed_write_once_more)
{
    const WriteCase &c = GetParam();
    fake_i2c::settings().write_reason = c.reason;
    fake_i2c::settings().failing_writes = c.failing;
    const uint32_t failures = DEV_Transfer_Failures();
    EXPECT_EQ(bcm2835_IIC_Write(0x87, 0x02), c.went_through);
    EXPECT_EQ(fake_i2c::calls(), Calls(c.transfers, "write 87 02"));
    EXPECT_EQ(DEV_Transfer_Failures() - failures, c.transfers - (c.went_through ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteTest,
    ::testing::Values(WriteCase{"nack_then_ack", BCM2835_I2C_REASON_ERROR_NACK, 1, true, 2},
                      WriteCase{"nack_twice", BCM2835_I2C_REASON_ERROR_NACK, 2, false, 2},
                      WriteCase{"clock_stretch_timeout_twice", BCM2835_I2C_REASON_ERROR_CLKT, 5, false, 2},
                      WriteCase{"bytes_left_over_then_ack", BCM2835_I2C_REASON_ERROR_DATA, 1, true, 2}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

// The library's own timeout (version 1.73 on, reason code 0x08) on a write
// whose end never comes: the master is stuck, so the write is not sent
// again and no transfer starts after it.
TEST_F(LibraryBusTest, a_write_the_library_gave_up_on_stops_every_transfer)
{
    constexpr uint8_t LIBRARY_TIMEOUT = 0x08;
    fake_i2c::settings().write_reason = LIBRARY_TIMEOUT;
    fake_i2c::settings().failing_writes = 1;
    EXPECT_FALSE(DEV_Bus_Stood_Still());
    EXPECT_FALSE(bcm2835_IIC_Write(0x87, 0x02));
    EXPECT_TRUE(DEV_Bus_Stood_Still());
    uint8_t byte = 0;
    EXPECT_FALSE(bcm2835_IIC_Read(0xD2, &byte));
    EXPECT_EQ(fake_i2c::calls(), Calls{"write 87 02"});
    DEV_ModuleExit();  // and the release clears it for the next set-up
    EXPECT_FALSE(DEV_Bus_Stood_Still());
}

struct ReadCase {
    const char *name;
    uint8_t command;
    uint8_t write_reason;
    uint32_t failing_writes;
    bool delivers;  // whether a failing read still delivers a byte
    uint8_t read_reason;
    uint32_t failing_reads;
    bool went_through;  // 0x9B read, else the caller's byte kept
    std::vector<const char *> calls;  // "W" the command's write, "R" the read
};
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class ReadTest : public LibraryBusTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, writes_the_command_alone_then_reads_one_byte_and_makes_both_again_once)
{
    const ReadCase &c = GetParam();
    fake_i2c::settings().write_reason = c.write_reason;
    fake_i2c::settings().failing_writes = c.failing_writes;
    fake_i2c::settings().read_delivers = c.delivers;
    fake_i2c::settings().read_byte = 0x9B;
    fake_i2c::settings().read_reason = c.read_reason;
    fake_i2c::settings().failing_reads = c.failing_reads;

    uint8_t byte = 0x55;
    EXPECT_EQ(bcm2835_IIC_Read(c.command, &byte), c.went_through);
    EXPECT_EQ(byte, c.went_through ? 0x9B : 0x55);  // a byte from a failed read is not handed on

    char write_call[16];
    snprintf(write_call, sizeof write_call, "write %02X", static_cast<unsigned>(c.command));
    Calls expected;
    for (const char *call : c.calls) {
        expected.emplace_back(call[0] == 'W' ? write_call : "read 1");
    }
    EXPECT_EQ(fake_i2c::calls(), expected);
}

constexpr uint8_t OK = BCM2835_I2C_REASON_OK;
constexpr uint8_t NACK = BCM2835_I2C_REASON_ERROR_NACK;
constexpr uint8_t CLKT = BCM2835_I2C_REASON_ERROR_CLKT;
constexpr uint32_t ALL = UINT32_MAX;

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadTest,
    ::testing::Values(ReadCase{"device_answers", 0xD2, OK, 0, true, OK, 0, true, {"W", "R"}},
                      // Without its command the read would fetch another register.
                      ReadCase{"no_device_makes_the_command_twice_and_no_read", 0xD2, NACK, ALL, false, NACK, ALL,
                               false, {"W", "W"}},
                      ReadCase{"command_lost_once", 0xD4, NACK, 1, true, OK, 0, true, {"W", "W", "R"}},
                      ReadCase{"read_lost_once_is_made_again_with_its_command", 0xD5, OK, 0, false, NACK, 1, true,
                               {"W", "R", "W", "R"}},
                      // A read that ends in a timeout is lost even if a byte came.
                      ReadCase{"timeout_twice_hands_on_nothing", 0xD7, OK, 0, true, CLKT, ALL, false,
                               {"W", "R", "W", "R"}}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

// Debian's kernels refuse root the mapping of the peripherals that their
// drivers claim (CONFIG_IO_STRICT_DEVMEM); the library's mmap fails with
// EPERM, and the user is told the two ways out.
TEST_F(BusTest, init_on_a_strict_dev_mem_says_what_to_do)
{
    fake_i2c::settings().init_result = 0;
    fake_i2c::settings().init_errno = EPERM;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(DEV_ModuleInit(), 1);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout(), "bcm2835 init failed  !!! \r\n");
    EXPECT_NE(err.find("iomem=relaxed"), std::string::npos) << err;
    EXPECT_NE(err.find("dtparam=i2c_arm=on"), std::string::npos) << err;
    EXPECT_EQ(fake_i2c::calls(), Calls{"init"});
}

// Where the kernel's driver holds the header's controller, the program
// takes the kernel's bus, and the library is never called: not to map, not
// to set a pin, not even when the kernel's bus then cannot be used.
struct KernelCase {
    const char *name;
    std::string compatible;
    const char *looks_for;  // the controller, as the stand-in logs it
    bool opens;             // whether the kernel's device opens
};
void PrintTo(const KernelCase &c, std::ostream *os) { *os << c.name; }

class KernelPathTest : public BusTest, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(KernelPathTest, init_takes_the_kernels_adapter_and_never_the_library)
{
    const KernelCase &c = GetParam();
    fake_device_tree::set_compatible(c.compatible);
    fake_kernel_i2c::settings().adapter = 3;
    fake_kernel_i2c::settings().opens = c.opens;
    CaptureStdout();
    const uint8_t result = DEV_ModuleInit();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(fake_kernel_i2c::calls(), (Calls{c.looks_for, "open 3"}));
    EXPECT_EQ(fake_i2c::calls(), Calls{});
    if (c.opens) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "bcm2835 init success !!! \r\n");
        DEV_ModuleExit();
        EXPECT_EQ(fake_kernel_i2c::calls().back(), "close");
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, "bcm2835 init failed  !!! \r\n");
    }
    EXPECT_EQ(fake_i2c::calls(), Calls{});
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, KernelPathTest,
    ::testing::Values(KernelCase{"pi3", "raspberrypi,3-model-b\0brcm,bcm2837\0"s, "find bsc1", true},
                      KernelCase{"pi4", "raspberrypi,4-model-b\0brcm,bcm2711\0"s, "find bsc1", true},
                      KernelCase{"pi5", "raspberrypi,5-model-b\0brcm,bcm2712\0"s, "find rp1", true},
                      KernelCase{"pi3_device_unusable", "raspberrypi,3-model-b\0brcm,bcm2837\0"s, "find bsc1", false},
                      KernelCase{"pi5_device_unusable", "raspberrypi,5-model-b\0brcm,bcm2712\0"s, "find rp1", false}),
    [](const ::testing::TestParamInfo<KernelCase> &info) { return info.param.name; });

TEST_F(BusTest, init_fails_when_the_kernels_adapters_cannot_be_read)
{
    fake_kernel_i2c::settings().lookup_fails = true;
    CaptureStdout();
    EXPECT_EQ(DEV_ModuleInit(), 1);
    EXPECT_EQ(GetCapturedStdout(), "bcm2835 init failed  !!! \r\n");
    EXPECT_EQ(fake_i2c::calls(), Calls{});
}

// On the kernel's bus a write is framed as on the library's, one write of
// command and data; a read is one transaction of the command and its byte,
// which is made again whole when it fails, and hands on nothing then.
class KernelTransferTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        fake_kernel_i2c::settings().adapter = 1;
        CaptureStdout();
        ASSERT_EQ(DEV_ModuleInit(), 0);
        (void)GetCapturedStdout();
        fake_kernel_i2c::reset();
    }
    void TearDown() override { DEV_ModuleExit(); }
};

TEST_F(KernelTransferTest, write_is_one_transfer_of_command_and_data)
{
    EXPECT_TRUE(bcm2835_IIC_Write(0x81, 0x6C));
    EXPECT_EQ(fake_kernel_i2c::calls(), Calls{"write 81 6c"});
    EXPECT_EQ(fake_i2c::calls(), Calls{});
}

TEST_F(KernelTransferTest, failed_write_is_sent_once_more)
{
    fake_kernel_i2c::settings().write_ok = false;
    EXPECT_FALSE(bcm2835_IIC_Write(0x81, 0x6C));
    EXPECT_EQ(fake_kernel_i2c::calls(), (Calls{"write 81 6c", "write 81 6c"}));
}

TEST_F(KernelTransferTest, read_is_one_transaction_of_the_command_and_its_byte)
{
    fake_kernel_i2c::settings().read_byte = 0x9B;
    uint8_t byte = 0;
    EXPECT_TRUE(bcm2835_IIC_Read(0xD2, &byte));
    EXPECT_EQ(byte, 0x9B);
    EXPECT_EQ(fake_kernel_i2c::calls(), Calls{"read register d2"});
    EXPECT_EQ(fake_i2c::calls(), Calls{});
}

TEST_F(KernelTransferTest, failed_read_is_made_again_and_hands_on_nothing)
{
    fake_kernel_i2c::settings().read_ok = false;
    uint8_t byte = 0x55;
    const uint32_t failures = DEV_Transfer_Failures();
    EXPECT_FALSE(bcm2835_IIC_Read(0xD4, &byte));
    // One failed transfer a try, as on the library's path.
    EXPECT_EQ(DEV_Transfer_Failures() - failures, 2U);
    EXPECT_EQ(byte, 0x55);
    EXPECT_EQ(fake_kernel_i2c::calls(), (Calls{"read register d4", "read register d4"}));
}

// Once the stop is asked for, no transfer starts on the kernel's bus: each
// could hold the stop for the driver's timeout.
TEST_F(KernelTransferTest, after_the_stop_no_transfer_starts)
{
    DEV_Stop_Transfers();
    uint8_t byte = 0x55;
    EXPECT_FALSE(bcm2835_IIC_Write(0x81, 0x6C));
    EXPECT_FALSE(bcm2835_IIC_Read(0xD4, &byte));
    EXPECT_EQ(fake_kernel_i2c::calls(), Calls{});
}

TEST_F(KernelTransferTest, exit_from_a_signal_handler_closes_the_device_only)
{
    DEV_ModuleExitFromSignal();
    EXPECT_EQ(fake_kernel_i2c::calls(), Calls{"close"});
    EXPECT_EQ(fake_i2c::calls(), Calls{});
}

}  // namespace

namespace {

// A second meter: refused with the set-up's failure line once the path is
// chosen, before anything of the bus is opened or mapped, on either path.
struct LockCase {
    const char *name;
    int32_t adapter;  // the kernel's adapter, or -1: the library's path
};
void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class LockTest : public BusTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockTest, a_lock_held_by_another_meter_fails_the_set_up_before_the_bus)
{
    fake_kernel_i2c::settings().adapter = GetParam().adapter;
    fake_lock::set_held_by_another(true);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(DEV_ModuleInit(), 1);
    EXPECT_EQ(GetCapturedStderr(),
              Said(Message::IN_USE_BY_PID, 42L, "/run/lock/tsl2581.lock") + "\n");
    EXPECT_EQ(GetCapturedStdout(), "bcm2835 init failed  !!! \r\n");
    EXPECT_EQ(fake_lock::takes(), 1U);
    EXPECT_EQ(fake_i2c::calls(), Calls{});
    EXPECT_EQ(fake_kernel_i2c::calls(), Calls{"find bsc1"});  // sysfs read only
    EXPECT_EQ(fake_mailbox::calls(), Calls{});
}

INSTANTIATE_TEST_SUITE_P(Lock, LockTest,
                         ::testing::Values(LockCase{"library", KERNEL_I2C_NO_ADAPTER}, LockCase{"kernel", 3}),
                         [](const ::testing::TestParamInfo<LockCase> &info) { return info.param.name; });

TEST_F(BusTest, the_lock_is_taken_once_on_a_board_and_never_where_no_bus_can_be_used)
{
    CaptureStdout();
    EXPECT_EQ(DEV_ModuleInit(), 0);
    EXPECT_EQ(fake_lock::takes(), 1U);
    DEV_ModuleExit();
    (void)GetCapturedStdout();
    // Another machine; a Pi 5 whose kernel's I2C is off; adapters that
    // cannot be listed: each fails before the lock.
    struct Elsewhere {
        std::string compatible;
        bool lookup_fails;
    };
    const Elsewhere cases[] = {{"qemu,virt\0"s, false},
                               {"raspberrypi,5-model-b\0brcm,bcm2712\0"s, false},
                               {"raspberrypi,4-model-b\0brcm,bcm2711\0"s, true}};
    for (const Elsewhere &c : cases) {
        SCOPED_TRACE(c.compatible);
        fake_lock::reset();
        fake_device_tree::set_compatible(c.compatible);
        fake_kernel_i2c::settings().adapter = KERNEL_I2C_NO_ADAPTER;
        fake_kernel_i2c::settings().lookup_fails = c.lookup_fails;
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(DEV_ModuleInit(), 1);
        (void)GetCapturedStderr();
        EXPECT_EQ(GetCapturedStdout(), "bcm2835 init failed  !!! \r\n");
        EXPECT_EQ(fake_lock::takes(), 0U);
    }
}

}  // namespace
