// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The kernel's I2C model: each board's adapters and their numbers, plain
// transfers with each driver's quirks and error codes and the time they
// take, the faults of the shared bus, and the SMBus transactions that the
// I2C core emulates over plain transfers (what i2c-tools use).
#include "kernel_i2c.h"

#include "trace.h"
#include "tsl2581_device.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using piemu::Board;
using piemu::I2cAdapter;

constexpr uint64_t US = 1000;
constexpr uint64_t MS = 1000 * US;
constexpr uint16_t SENSOR = 0x39;
// At 100 kHz a clock is 10 us: a one-byte message is start, address, byte, stop.
constexpr uint64_t ONE_BYTE_NS = uint64_t{2 + 9 + 9} * 10 * US;
constexpr uint64_t ADDRESS_ONLY_NS = uint64_t{2 + 9} * 10 * US;

class FakeClock : public piemu::BusClock {
public:
    uint64_t now_ns() override { return now; }
    void wait_until(uint64_t ns) override { now = ns > now ? ns : now; }
    uint64_t now = 0;
};

const char *faults_setting = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

const char *lookup_faults(const char *name)
{
    return std::string(name) == "PIEMU_FAULTS" ? faults_setting : nullptr;
}

// A board's kernel with the sensor behind the header's adapter, under
// PIEMU_FAULTS as given.
struct Kernel {
    explicit Kernel(Board board, const std::string &faults = "", bool header = true, unsigned bus = 1)
    {
        settings.header_i2c = header;
        settings.bus = bus;
        piemu::Settings parsed;
        std::string error;
        faults_setting = faults.c_str();
        EXPECT_TRUE(piemu::parse_settings(lookup_faults, parsed, error)) << error;
        plan = parsed.faults;
        device = std::make_unique<piemu::Tsl2581Device>(0x90, parsed.scenario);
        traffic = std::make_unique<piemu::I2cTraffic>(plan, 1);
        traffic->power(*device);
        bus_model = std::make_unique<piemu::EmulatedBus>(*traffic);
        bus_model->attach(SENSOR, *device);
        kernel = std::make_unique<piemu::KernelI2c>(board, settings, *bus_model, *traffic);
    }
    I2cAdapter &header() { return *kernel->adapter(settings.bus); }

    int write(std::vector<uint8_t> bytes, uint16_t address = SENSOR, I2cAdapter *adapter = nullptr)
    {
        i2c_msg m = {address, 0, static_cast<uint16_t>(bytes.size()), bytes.data()};
        return kernel->transfer(adapter != nullptr ? *adapter : header(), &m, 1, clock);
    }
    // The register read the program makes: the command byte, then one byte.
    int read_register(uint8_t command, uint8_t &value)
    {
        const int written = write({command});
        if (written < 0) {
            return written;
        }
        i2c_msg m = {SENSOR, I2C_M_RD, 1, &value};
        return kernel->transfer(header(), &m, 1, clock);
    }

    piemu::KernelSettings settings;
    piemu::FaultPlan plan;
    std::unique_ptr<piemu::Tsl2581Device> device;
    std::unique_ptr<piemu::I2cTraffic> traffic;
    std::unique_ptr<piemu::EmulatedBus> bus_model;
    std::unique_ptr<piemu::KernelI2c> kernel;
    FakeClock clock;
};

// ---- the adapters of each board --------------------------------------------

struct AdaptersCase {
    const char *name;
    Board board;
    bool header_i2c;
    unsigned bus;
    std::vector<std::string> adapters;  // "N name of_path", in the kernel's order
};
void PrintTo(const AdaptersCase &c, std::ostream *os) { *os << c.name; }

class Adapters : public ::testing::TestWithParam<AdaptersCase> {};

TEST_P(Adapters, are_the_boards_controllers_numbered_around_the_headers)
{
    const AdaptersCase &c = GetParam();
    Kernel k(c.board, "", c.header_i2c, c.bus);
    std::vector<std::string> found;
    for (const I2cAdapter &a : k.kernel->adapters()) {
        found.push_back(std::to_string(a.nr) + " " + a.name + " " + a.controller->of_path);
    }
    EXPECT_EQ(found, c.adapters);
    const I2cAdapter *header = k.kernel->header();
    EXPECT_EQ(header != nullptr, c.header_i2c && c.board != Board::none);
    if (header != nullptr) {
        EXPECT_EQ(header->nr, c.bus);
        EXPECT_EQ(header, &k.kernel->adapters().back()) << "the header's adapter comes last";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Adapters,
    ::testing::Values(
        AdaptersCase{"pi3_bus_1",
                     Board::pi3,
                     true,
                     1,
                     {"0 bcm2835 (i2c@7e205000) /soc/i2c@7e205000", "2 bcm2835 (i2c@7e805000) /soc/i2c@7e805000",
                      "1 bcm2835 (i2c@7e804000) /soc/i2c@7e804000"}},
        // Another number for the header: the others fill the numbers below it.
        AdaptersCase{"pi3_bus_3",
                     Board::pi3,
                     true,
                     3,
                     {"0 bcm2835 (i2c@7e205000) /soc/i2c@7e205000", "1 bcm2835 (i2c@7e805000) /soc/i2c@7e805000",
                      "3 bcm2835 (i2c@7e804000) /soc/i2c@7e804000"}},
        // Without the kernel's I2C its number stays free.
        AdaptersCase{"pi1_off",
                     Board::pi1,
                     false,
                     1,
                     {"0 bcm2835 (i2c@7e205000) /soc/i2c@7e205000", "2 bcm2835 (i2c@7e805000) /soc/i2c@7e805000"}},
        AdaptersCase{"pi4_bus_0",
                     Board::pi4,
                     true,
                     0,
                     {"1 bcm2835 (i2c@7e205000) /soc/i2c@7e205000", "2 fef04500.i2c /soc/i2c@7ef04500",
                      "3 fef09500.i2c /soc/i2c@7ef09500", "0 bcm2835 (i2c@7e804000) /soc/i2c@7e804000"}},
        // Two adapters of the same name: only the device tree node tells the header's.
        AdaptersCase{"pi5_bus_1",
                     Board::pi5,
                     true,
                     1,
                     {"0 Synopsys DesignWare I2C adapter /axi/pcie@1000120000/rp1/i2c@88000",
                      "2 107d508200.i2c /soc@107c000000/i2c@7d508200", "3 107d508280.i2c /soc@107c000000/i2c@7d508280",
                      "1 Synopsys DesignWare I2C adapter /axi/pcie@1000120000/rp1/i2c@74000"}},
        AdaptersCase{"pi5_off",
                     Board::pi5,
                     false,
                     1,
                     {"0 Synopsys DesignWare I2C adapter /axi/pcie@1000120000/rp1/i2c@88000",
                      "2 107d508200.i2c /soc@107c000000/i2c@7d508200",
                      "3 107d508280.i2c /soc@107c000000/i2c@7d508280"}},
        AdaptersCase{"none", Board::none, true, 1, {}}),
    [](const ::testing::TestParamInfo<AdaptersCase> &info) { return std::string(info.param.name); });

TEST(Adapters, report_their_drivers_functions_and_take_the_bus_clock)
{
    Kernel pi3(Board::pi3);
    Kernel pi5(Board::pi5);
    // i2c-bcm2835 leaves every SMBus command to the core's emulation, the
    // quick command included; the DesignWare driver cannot send it.
    EXPECT_EQ(pi3.header().driver->functionality, I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_PROTOCOL_MANGLING);
    EXPECT_EQ(pi5.header().driver->functionality & I2C_FUNC_SMBUS_QUICK, 0U);
    EXPECT_NE(pi5.header().driver->functionality & I2C_FUNC_SMBUS_BYTE_DATA, 0U);
    EXPECT_STREQ(pi3.header().driver->name, "i2c-bcm2835");
    EXPECT_STREQ(pi5.header().driver->name, "i2c_designware");
    EXPECT_EQ(pi3.header().bus_hz, 100000U);
    EXPECT_EQ(pi3.header().timeout_ns, 1000 * MS);
}

TEST(Adapters, only_the_header_bus_has_the_bound_driver_and_only_at_0x39)
{
    Kernel k(Board::pi3);
    k.settings.driver = "tsl2583";
    k.kernel = std::make_unique<piemu::KernelI2c>(Board::pi3, k.settings, *k.bus_model, *k.traffic);
    EXPECT_STREQ(k.kernel->bound_driver(k.header(), SENSOR), "tsl2583");
    EXPECT_EQ(k.kernel->bound_driver(k.header(), 0x38), nullptr);
    EXPECT_EQ(k.kernel->bound_driver(*k.kernel->adapter(0), SENSOR), nullptr);
}

// ---- plain transfers ------------------------------------------------------

TEST(Transfer, register_write_and_read_reach_the_sensor_and_take_their_wire_time)
{
    Kernel k(Board::pi3);
    EXPECT_EQ(k.write({0x80, 0x03}), 1);
    EXPECT_EQ(k.device->reg(piemu::TSL_CONTROL), 0x03);
    EXPECT_EQ(k.clock.now, uint64_t{2 + 9 * 3} * 10 * US);
    uint8_t id = 0;
    EXPECT_EQ(k.read_register(0xD2, id), 1);
    EXPECT_EQ(id, 0x90);
    EXPECT_EQ(k.traffic->transfers(), 3U);
    EXPECT_EQ(k.traffic->take_bus_ns(), uint64_t{2 + 9 * 3} * 10 * US + 2 * ONE_BYTE_NS);
}

TEST(Transfer, write_then_read_with_a_repeated_start_is_one_transfer_of_two_messages)
{
    Kernel k(Board::pi3);
    uint8_t command = 0xD2;
    uint8_t id = 0;
    i2c_msg messages[] = {{SENSOR, 0, 1, &command}, {SENSOR, I2C_M_RD, 1, &id}};
    EXPECT_EQ(k.kernel->transfer(k.header(), messages, 2, k.clock), 2);
    EXPECT_EQ(id, 0x90);
    EXPECT_EQ(k.traffic->transfers(), 2U);  // each message counts as a transfer of the bus
}

// The trace of a transfer of two messages: each message a numbered transfer
// of the bus, the second marked as begun with a repeated start; a NACK of
// the first ends the transaction, and the read is never made, nor traced.
TEST(Transfer, the_trace_numbers_each_message_and_marks_the_repeated_start)
{
    char path[] = "/tmp/piemu-kernel-i2c-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    (void)close(fd);
    ASSERT_TRUE(piemu::trace_open(path));
    Kernel k(Board::pi3, "nack:3");
    uint8_t command = 0xD2;
    uint8_t id = 0;
    i2c_msg messages[] = {{SENSOR, 0, 1, &command}, {SENSOR, I2C_M_RD, 1, &id}};
    EXPECT_EQ(k.kernel->transfer(k.header(), messages, 2, k.clock), 2);
    EXPECT_EQ(k.kernel->transfer(k.header(), messages, 2, k.clock), -EREMOTEIO);
    EXPECT_EQ(k.kernel->transfer(k.header(), messages, 2, k.clock), 2);
    std::ifstream trace(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(trace, line);) {
        lines.push_back(line.substr(0, line.find(" bus_us=")));
    }
    (void)unlink(path);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "write n=1 addr=0x39 adapter=1 hz=100000 len=1 bytes=d2 result=ack",
                         "read n=2 addr=0x39 adapter=1 hz=100000 restart=1 len=1 bytes=90 result=ack",
                         "write n=3 addr=0x39 adapter=1 hz=100000 len=1 bytes=d2 result=nack",
                         "write n=4 addr=0x39 adapter=1 hz=100000 len=1 bytes=d2 result=ack",
                         "read n=5 addr=0x39 adapter=1 hz=100000 restart=1 len=1 bytes=90 result=ack",
                     }));
}

// Two clients on one adapter, as the meter and i2cget on the same bus: one
// reads CONTROL as one transaction of its command and its byte, the other
// moves the sensor's register pointer to the ID register with a command
// byte of its own, then reads it. The pointer moves only between the
// first one's transactions, so its read always gets CONTROL, never the ID.
TEST(Transfer, another_clients_transfers_land_only_between_transactions)
{
#ifdef PIEMU_TESTS_UNDER_QEMU_USER
    GTEST_SKIP() << "a second thread does not run under this qemu-user; the native build runs this test";
#endif
    Kernel k(Board::pi3);
    ASSERT_EQ(k.write({0x80, 0x03}), 1);  // CONTROL: POWER and ADC_EN
    constexpr int READS = 2000;
    int wrong = 0;
    // As many of the other client's register reads, each yielding the
    // processor after it: the two clients take turns at the adapter's lock
    // however the threads are scheduled (qemu-user runs them on one host
    // thread each, and an unfair lock would let one spin for ever), and
    // the test ends by itself.
    std::thread other([&k] {
        for (int i = 0; i < READS; ++i) {
            uint8_t command = 0x92;  // the byte protocol's command of the ID register
            uint8_t id = 0;
            i2c_msg pointer = {SENSOR, 0, 1, &command};
            i2c_msg read = {SENSOR, I2C_M_RD, 1, &id};
            (void)k.kernel->transfer(k.header(), &pointer, 1, k.clock);
            (void)k.kernel->transfer(k.header(), &read, 1, k.clock);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < READS; ++i) {
        uint8_t command = 0xC0;
        uint8_t control = 0;
        i2c_msg messages[] = {{SENSOR, 0, 1, &command}, {SENSOR, I2C_M_RD, 1, &control}};
        EXPECT_EQ(k.kernel->transfer(k.header(), messages, 2, k.clock), 2);
        wrong += (control & 0x03) != 0x03 ? 1 : 0;
        std::this_thread::yield();
    }
    other.join();
    EXPECT_EQ(wrong, 0) << "reads that got another register";
}

struct FaultCase {
    const char *name;
    Board board;
    const char *faults;
    int error;         // what the read of the ID register ends with
    uint64_t wait_ns;  // the time the failed message took
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class TransferFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TransferFault, ends_with_the_drivers_error_after_its_time_and_leaves_the_buffer)
{
    const FaultCase &c = GetParam();
    Kernel k(c.board, c.faults);
    uint8_t value = 0xD2;  // what the program's buffer holds: the command byte
    const uint64_t before = std::string(c.faults) == "nodata:2" ? ONE_BYTE_NS : 0;
    EXPECT_EQ(k.read_register(0xD2, value), -c.error);
    EXPECT_EQ(value, 0xD2);
    EXPECT_EQ(k.clock.now - before, c.wait_ns);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransferFault,
    ::testing::Values(FaultCase{"bcm2835_nack", Board::pi3, "nack:1", EREMOTEIO, ADDRESS_ONLY_NS},
                      FaultCase{"bcm2835_empty_bus", Board::pi3, "absent", EREMOTEIO, ADDRESS_ONLY_NS},
                      // The BSC's clock-stretch timeout, which i2c-bcm2835 sets to 35 ms.
                      FaultCase{"bcm2835_clock_stretch", Board::pi3, "clkt:1", EIO, ADDRESS_ONLY_NS + 35 * MS},
                      FaultCase{"bcm2835_no_data", Board::pi3, "nodata:2", EIO, ONE_BYTE_NS},
                      FaultCase{"bcm2835_hang", Board::pi4, "hang:1", ETIMEDOUT, 1000 * MS},
                      FaultCase{"designware_nack", Board::pi5, "nack:1", EREMOTEIO, ADDRESS_ONLY_NS},
                      // No stretch limit: the controller waits until the adapter's timeout.
                      FaultCase{"designware_clock_stretch", Board::pi5, "clkt:1", ETIMEDOUT, 1000 * MS},
                      FaultCase{"designware_hang", Board::pi5, "hang:1", ETIMEDOUT, 1000 * MS}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST(Transfer, a_hang_ends_at_the_adapters_timeout_as_set)
{
    Kernel k(Board::pi3, "hang:1");
    k.header().timeout_ns = 50 * MS;
    EXPECT_EQ(k.write({0x80, 0x03}), -ETIMEDOUT);
    EXPECT_EQ(k.clock.now, 50 * MS);
    EXPECT_EQ(k.write({0x80, 0x03}), 1) << "the next transfer works again";
}

TEST(Transfer, a_failed_message_stops_the_transfer_and_the_numbering_is_the_buses)
{
    Kernel k(Board::pi3, "nack:2");
    EXPECT_EQ(k.write({0x80, 0x01}), 1);
    uint8_t commands[] = {0x81, 0x6C};
    uint8_t control = 0;
    i2c_msg messages[] = {{SENSOR, 0, 2, commands}, {SENSOR, I2C_M_RD, 1, &control}};
    EXPECT_EQ(k.kernel->transfer(k.header(), messages, 2, k.clock), -EREMOTEIO);
    EXPECT_EQ(k.traffic->transfers(), 2U) << "the read never started";
    EXPECT_EQ(k.device->reg(piemu::TSL_TIMING), 0) << "nothing reached the sensor";
}

TEST(Transfer, other_adapters_have_nothing_on_them)
{
    Kernel k(Board::pi3);
    EXPECT_EQ(k.write({0xD2}, SENSOR, k.kernel->adapter(0)), -EREMOTEIO);
    EXPECT_EQ(k.write({0xD2}, SENSOR, k.kernel->adapter(2)), -EREMOTEIO);
}

struct RefusedCase {
    const char *name;
    Board board;
    std::vector<i2c_msg> messages;  // buffers filled in by the test
    int error;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedTransfer : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTransfer, fails_before_anything_reaches_the_bus)
{
    const RefusedCase &c = GetParam();
    Kernel k(c.board);
    std::vector<i2c_msg> messages = c.messages;
    std::vector<uint8_t> buffer(4, 0xD2);
    for (i2c_msg &m : messages) {
        m.buf = buffer.data();
    }
    EXPECT_EQ(k.kernel->transfer(k.header(), messages.empty() ? nullptr : messages.data(), messages.size(), k.clock),
              -c.error);
    EXPECT_EQ(k.traffic->transfers(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTransfer,
    ::testing::Values(
        RefusedCase{"no_message", Board::pi3, {}, EINVAL},
        // i2c-bcm2835 reads only in the last message.
        RefusedCase{"bcm2835_read_before_write", Board::pi3, {{SENSOR, I2C_M_RD, 1, nullptr}, {SENSOR, 0, 1, nullptr}},
                    EOPNOTSUPP},
        // The DesignWare controller cannot send an address alone.
        RefusedCase{"designware_zero_length", Board::pi5, {{SENSOR, 0, 0, nullptr}}, EOPNOTSUPP},
        RefusedCase{"ten_bit_address", Board::pi5, {{0x139, I2C_M_TEN, 1, nullptr}}, EOPNOTSUPP},
        RefusedCase{"address_past_seven_bits", Board::pi3, {{0x80, 0, 1, nullptr}}, EINVAL}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST(Transfer, bcm2835_sends_an_address_alone_and_the_sensor_acknowledges_it)
{
    Kernel k(Board::pi3);
    uint8_t unused = 0;
    i2c_msg quick = {SENSOR, 0, 0, &unused};
    EXPECT_EQ(k.kernel->transfer(k.header(), &quick, 1, k.clock), 1);
    quick.addr = 0x40;
    EXPECT_EQ(k.kernel->transfer(k.header(), &quick, 1, k.clock), -EREMOTEIO);
}

// ---- SMBus over plain transfers -------------------------------------------

struct SmbusCase {
    const char *name;
    Board board;
    uint16_t address;
    uint8_t read_write;
    uint8_t command;
    uint32_t size;
    std::vector<uint8_t> data_in;   // the data's first bytes before the call
    int result;
    std::vector<uint8_t> data_out;  // after it
};
void PrintTo(const SmbusCase &c, std::ostream *os) { *os << c.name; }

class Smbus : public ::testing::TestWithParam<SmbusCase> {};

TEST_P(Smbus, is_emulated_as_the_i2c_core_does_it)
{
    const SmbusCase &c = GetParam();
    Kernel k(c.board);
    EXPECT_EQ(k.write({0x80, 0x03}), 1);  // power on: CONTROL reads 0x03
    i2c_smbus_data data = {};
    std::fill(std::begin(data.block), std::end(data.block), 0xEE);
    std::copy(c.data_in.begin(), c.data_in.end(), data.block);
    EXPECT_EQ(k.kernel->smbus(k.header(), c.address, c.read_write, c.command, c.size, &data, k.clock), c.result);
    EXPECT_EQ(std::vector<uint8_t>(data.block, data.block + c.data_out.size()), c.data_out);
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, Smbus,
    ::testing::Values(
        SmbusCase{"quick_write_found", Board::pi3, SENSOR, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, {}, 0, {0xEE}},
        SmbusCase{"quick_write_nobody", Board::pi3, 0x48, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, {}, -EREMOTEIO, {0xEE}},
        SmbusCase{"quick_on_designware", Board::pi5, SENSOR, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, {}, -EOPNOTSUPP, {}},
        // i2cget's default: the command byte 0x92 (byte protocol, the ID register).
        SmbusCase{"byte_data_read_of_the_id", Board::pi3, SENSOR, I2C_SMBUS_READ, 0x92, I2C_SMBUS_BYTE_DATA, {}, 0,
                  {0x90, 0xEE}},
        SmbusCase{"byte_data_read_on_designware", Board::pi5, SENSOR, I2C_SMBUS_READ, 0x92, I2C_SMBUS_BYTE_DATA, {}, 0,
                  {0x90}},
        // The word protocol from CONTROL: CONTROL, then TIMING.
        SmbusCase{"word_data_read", Board::pi3, SENSOR, I2C_SMBUS_READ, 0xA0, I2C_SMBUS_WORD_DATA, {}, 0,
                  {0x03, 0x00, 0xEE}},
        // A read with no command byte reads where the last command pointed.
        SmbusCase{"byte_read", Board::pi3, SENSOR, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, {}, 0, {0x03}},
        SmbusCase{"i2c_block_read", Board::pi3, SENSOR, I2C_SMBUS_READ, 0xD2, I2C_SMBUS_I2C_BLOCK_DATA, {1}, 0,
                  {1, 0x90, 0xEE}},
        SmbusCase{"block_read_needs_receive_length", Board::pi3, SENSOR, I2C_SMBUS_READ, 0xD2, I2C_SMBUS_BLOCK_DATA,
                  {}, -EOPNOTSUPP, {0xEE}},
        // A failed read leaves the caller's data as it was.
        SmbusCase{"failed_read_keeps_the_data", Board::pi3, 0x48, I2C_SMBUS_READ, 0x92, I2C_SMBUS_BYTE_DATA, {0x5A},
                  -EREMOTEIO, {0x5A}},
        SmbusCase{"unknown_size", Board::pi3, SENSOR, I2C_SMBUS_READ, 0x92, 99, {}, -EINVAL, {0xEE}},
        SmbusCase{"unknown_direction", Board::pi3, SENSOR, 5, 0x92, I2C_SMBUS_BYTE_DATA, {}, -EINVAL, {0xEE}},
        SmbusCase{"block_too_long", Board::pi3, SENSOR, I2C_SMBUS_READ, 0xD2, I2C_SMBUS_I2C_BLOCK_DATA, {33},
                  -EINVAL, {33}}),
    [](const ::testing::TestParamInfo<SmbusCase> &info) { return std::string(info.param.name); });

TEST(Smbus, byte_data_write_is_one_message_of_command_and_data)
{
    Kernel k(Board::pi3);
    i2c_smbus_data data = {};
    data.byte = 0x6C;
    EXPECT_EQ(k.kernel->smbus(k.header(), SENSOR, I2C_SMBUS_WRITE, 0x81, I2C_SMBUS_BYTE_DATA, &data, k.clock), 0);
    EXPECT_EQ(k.device->reg(piemu::TSL_TIMING), 0x6C);
    EXPECT_EQ(k.traffic->transfers(), 1U);
}

TEST(Smbus, a_request_that_uses_data_needs_it)
{
    Kernel k(Board::pi3);
    EXPECT_EQ(k.kernel->smbus(k.header(), SENSOR, I2C_SMBUS_READ, 0x92, I2C_SMBUS_BYTE_DATA, nullptr, k.clock),
              -EINVAL);
    // Writing the command alone uses none.
    EXPECT_EQ(k.kernel->smbus(k.header(), SENSOR, I2C_SMBUS_WRITE, 0x92, I2C_SMBUS_BYTE, nullptr, k.clock), 0);
}

}  // namespace
