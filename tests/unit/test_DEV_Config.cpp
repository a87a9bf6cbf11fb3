// Bus set-up, release and transfer framing, against a stand-in for the
// library's I2C calls and for the board's device tree.
#include "DEV_Config.h"
#include "fake_bcm2835_i2c.h"
#include "fake_device_tree.h"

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
    }
};

TEST_F(BusTest, init_sets_up_the_master_for_0x39_with_divider_626_last)
{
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
    const char *says;  // on standard error, when refused
};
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
        EXPECT_EQ(err, "");
        EXPECT_FALSE(fake_i2c::calls().empty());
        return;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "bcm2835 init failed  !!! \r\n");
    // The library is never called: nothing is mapped.
    EXPECT_EQ(fake_i2c::calls(), Calls{});
    // One line, what was found and why.
    EXPECT_EQ(err.rfind("tsl2581: ", 0), 0U) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardTest,
    ::testing::Values(
        BoardCase{"pi1", "raspberrypi,model-b\0brcm,bcm2835\0"s, 0, false, true, ""},
        BoardCase{"pi2", "raspberrypi,2-model-b\0brcm,bcm2836\0"s, 0, false, true, ""},
        BoardCase{"pi3", "raspberrypi,3-model-b\0brcm,bcm2837\0"s, 0, false, true, ""},
        BoardCase{"pi4", "raspberrypi,4-model-b\0brcm,bcm2711\0"s, 0, false, true, ""},
        BoardCase{"pi4_older_kernel", "raspberrypi,4-model-b\0brcm,bcm2838\0"s, 0, false, true, ""},
        BoardCase{"no_final_nul", "raspberrypi,4-model-b\0brcm,bcm2711"s, 0, false, true, ""},
        BoardCase{"long_file_named_early", "brcm,bcm2835\0"s + std::string(4096, 'x'), 0, false, true, ""},
        BoardCase{"pi5", "raspberrypi,5-model-b\0brcm,bcm2712\0"s, 0, false, false,
                  "Raspberry Pi 5 (brcm,bcm2712): its I2C is on the RP1 chip, which this program cannot drive"},
        BoardCase{"other_board", "pine64,rock64\0rockchip,rk3328\0"s, 0, false, false,
                  "the device tree names \"pine64,rock64 rockchip,rk3328\": this program drives only"},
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

TEST_F(BusTest, exit_releases_the_pins_then_the_library_silently)
{
    CaptureStdout();
    DEV_ModuleExit();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(fake_i2c::calls(), (Calls{"i2c_end", "close"}));
}

// The stop that cannot wait for the library: GPIO 2 and 3 back to inputs by
// a register write that keeps the other pins' functions, then the mapping
// gone, with no library call and no output.
TEST_F(BusTest, exit_from_a_signal_handler_frees_the_i2c_pins_and_unmaps_the_peripherals)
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

TEST_F(BusTest, write_is_one_transfer_of_command_and_data)
{
    bcm2835_IIC_Write(0x80, 0x01);
    EXPECT_EQ(fake_i2c::calls(), Calls{"write 80 01"});
}

TEST_F(BusTest, write_error_is_not_retried)
{
    fake_i2c::settings().write_reason = BCM2835_I2C_REASON_ERROR_NACK;
    bcm2835_IIC_Write(0x87, 0x02);
    EXPECT_EQ(fake_i2c::calls(), Calls{"write 87 02"});
}

struct ReadCase {
    const char *name;
    uint8_t command;
    uint8_t write_reason;
    bool delivers;
    uint8_t read_reason;
    uint8_t expected;
};
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class ReadTest : public BusTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, writes_the_command_alone_then_reads_one_byte)
{
    const ReadCase &c = GetParam();
    fake_i2c::settings().write_reason = c.write_reason;
    fake_i2c::settings().read_delivers = c.delivers;
    fake_i2c::settings().read_byte = 0x9B;
    fake_i2c::settings().read_reason = c.read_reason;

    EXPECT_EQ(bcm2835_IIC_Read(c.command), c.expected);

    char write_call[16];
    snprintf(write_call, sizeof write_call, "write %02X", static_cast<unsigned>(c.command));
    EXPECT_EQ(fake_i2c::calls(), (Calls{write_call, "read 1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadTest,
    ::testing::Values(ReadCase{"device_answers", 0xD2, BCM2835_I2C_REASON_OK, true, BCM2835_I2C_REASON_OK, 0x9B},
                      ReadCase{"no_byte_yields_command_D2", 0xD2, BCM2835_I2C_REASON_ERROR_NACK, false,
                               BCM2835_I2C_REASON_ERROR_NACK, 0xD2},
                      ReadCase{"no_byte_yields_command_D4", 0xD4, BCM2835_I2C_REASON_ERROR_NACK, false,
                               BCM2835_I2C_REASON_ERROR_NACK, 0xD4},
                      ReadCase{"timeout_yields_command", 0xD7, BCM2835_I2C_REASON_OK, false,
                               BCM2835_I2C_REASON_ERROR_CLKT, 0xD7},
                      // A lost command byte does not stop the read transfer.
                      ReadCase{"write_nack_still_reads", 0xD5, BCM2835_I2C_REASON_ERROR_NACK, true,
                               BCM2835_I2C_REASON_OK, 0x9B}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

}  // namespace
