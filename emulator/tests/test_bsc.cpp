// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The BSC register model against a scripted bus: register reset values, the
// two transfer directions, how faults end a transfer, write-1-to-clear, the
// FIFO, and the wire time charged at the divider in force.
#include "bsc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using piemu::Bsc;
using piemu::Outcome;
using piemu::Transfer;
using namespace piemu;  // NOLINT(google-build-using-namespace): register names

constexpr uint8_t SENSOR = 0x39;
constexpr uint64_t NS_PER_CLOCK_AT_626 = uint64_t{626} * 4;  // 250 MHz core clock

class ScriptedBus : public I2cBus {
public:
    Outcome outcome = Outcome::ack;
    uint32_t limit_hz = UINT32_MAX;  // the slave's fastest SCL
    std::vector<uint8_t> to_send;
    std::vector<Transfer> finished_transfers;
    int starts = 0;

    Outcome start(uint8_t address, bool read, uint32_t length, uint64_t now_ns) override
    {
        (void)address;
        (void)read;
        (void)length;
        (void)now_ns;
        ++starts;
        return outcome;
    }
    uint8_t read_byte(uint8_t address, uint64_t now_ns) override
    {
        (void)address;
        (void)now_ns;
        const uint8_t byte = to_send.empty() ? 0xEE : to_send.front();
        if (!to_send.empty()) {
            to_send.erase(to_send.begin());
        }
        return byte;
    }
    void finished(const Transfer &transfer, uint64_t now_ns) override
    {
        (void)now_ns;
        finished_transfers.push_back(transfer);
    }
    uint32_t max_scl_hz(uint8_t address) const override
    {
        (void)address;
        return limit_hz;
    }
};

class BscTest : public ::testing::Test {
protected:
    ScriptedBus bus;
    Bsc bsc{bus};
    uint64_t now = 1000;

    void write(uint32_t offset, uint32_t value) { bsc.write(offset, value, now); }
    uint32_t read(uint32_t offset) { return bsc.read(offset, now); }

    // What the library does for a write of `bytes` to the sensor.
    void start_write(const std::vector<uint8_t> &bytes)
    {
        write(BSC_A, SENSOR);
        write(BSC_C, BSC_C_I2CEN | BSC_C_CLEAR);
        write(BSC_S, BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
        write(BSC_DLEN, static_cast<uint32_t>(bytes.size()));
        for (const uint8_t byte : bytes) {
            write(BSC_FIFO, byte);
        }
        write(BSC_C, BSC_C_I2CEN | BSC_C_ST);
    }
    void start_read(uint32_t length)
    {
        write(BSC_A, SENSOR);
        write(BSC_C, BSC_C_I2CEN | BSC_C_CLEAR);
        write(BSC_S, BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
        write(BSC_DLEN, length);
        write(BSC_C, BSC_C_I2CEN | BSC_C_ST | BSC_C_READ);
    }
};

TEST_F(BscTest, registers_hold_their_reset_values)
{
    EXPECT_EQ(read(BSC_C), 0U);
    EXPECT_EQ(read(BSC_S), BSC_S_TXD | BSC_S_TXE);
    EXPECT_EQ(read(BSC_DIV), 0x5DCU);
    EXPECT_EQ(read(BSC_DEL), 0x00300030U);
    EXPECT_EQ(read(BSC_CLKT), 0x40U);
}

TEST_F(BscTest, start_and_clear_are_one_shot_and_read_back_0)
{
    write(BSC_C, BSC_C_I2CEN | BSC_C_CLEAR | BSC_C_ST | BSC_C_READ);
    EXPECT_EQ(read(BSC_C), BSC_C_I2CEN | BSC_C_READ);
}

TEST_F(BscTest, write_transfer_stays_active_for_its_wire_time_then_delivers_its_bytes)
{
    write(BSC_DIV, 626);
    start_write({0x80, 0x01});
    EXPECT_EQ(read(BSC_S) & (BSC_S_TA | BSC_S_DONE), BSC_S_TA);
    EXPECT_TRUE(bus.finished_transfers.empty());

    // Start, address, two bytes, stop: 2 + 9 + 18 clocks.
    const uint64_t wire = 29 * NS_PER_CLOCK_AT_626;
    now += wire - 1;
    EXPECT_EQ(read(BSC_S) & BSC_S_DONE, 0U);
    now += 1;
    EXPECT_EQ(read(BSC_S) & (BSC_S_TA | BSC_S_DONE | BSC_S_ERR), BSC_S_DONE);

    ASSERT_EQ(bus.finished_transfers.size(), 1U);
    const Transfer &t = bus.finished_transfers[0];
    EXPECT_EQ(t.address, SENSOR);
    EXPECT_FALSE(t.read);
    EXPECT_EQ(std::vector<uint8_t>(t.bytes, t.bytes + t.count), (std::vector<uint8_t>{0x80, 0x01}));
    EXPECT_EQ(t.divider, 626U);
    EXPECT_EQ(t.wire_ns, wire);
}

TEST_F(BscTest, read_transfer_fills_the_fifo_and_counts_dlen_down)
{
    bus.to_send = {0x12, 0x34};
    start_read(2);
    EXPECT_EQ(read(BSC_DLEN), 0U);  // both bytes already in the FIFO
    EXPECT_NE(read(BSC_S) & BSC_S_RXD, 0U);
    EXPECT_EQ(read(BSC_FIFO), 0x12U);
    EXPECT_EQ(read(BSC_FIFO), 0x34U);
    EXPECT_EQ(read(BSC_S) & BSC_S_RXD, 0U);
    now += 1000000;
    EXPECT_EQ(read(BSC_S) & (BSC_S_TA | BSC_S_DONE), BSC_S_DONE);
}

struct FaultCase {
    const char *name;
    Outcome outcome;
    uint32_t status;  // DONE, ERR and CLKT at the end
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class BscFault : public BscTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BscFault, read_ends_done_with_its_flags_and_no_byte)
{
    bus.outcome = GetParam().outcome;
    bus.to_send = {0x55};
    start_read(1);
    now += 10000000;
    const uint32_t s = read(BSC_S);
    EXPECT_EQ(s & (BSC_S_TA | BSC_S_DONE | BSC_S_ERR | BSC_S_CLKT), GetParam().status);
    EXPECT_EQ(s & BSC_S_RXD, 0U);
    EXPECT_EQ(read(BSC_DLEN), 1U);  // the byte never moved
    ASSERT_EQ(bus.finished_transfers.size(), 1U);
    EXPECT_EQ(bus.finished_transfers[0].count, 0U);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, BscFault,
                         ::testing::Values(FaultCase{"nack", Outcome::nack, BSC_S_DONE | BSC_S_ERR},
                                           FaultCase{"clock_timeout", Outcome::clock_timeout, BSC_S_DONE | BSC_S_CLKT},
                                           FaultCase{"no_data", Outcome::no_data, BSC_S_DONE}),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST_F(BscTest, done_err_and_clkt_clear_only_when_written_with_1)
{
    bus.outcome = Outcome::nack;
    start_write({0xD2});
    now += 10000000;
    ASSERT_EQ(read(BSC_S) & (BSC_S_DONE | BSC_S_ERR), BSC_S_DONE | BSC_S_ERR);
    write(BSC_S, BSC_S_TA | BSC_S_RXD);  // read-only bits: nothing happens
    EXPECT_EQ(read(BSC_S) & (BSC_S_DONE | BSC_S_ERR), BSC_S_DONE | BSC_S_ERR);
    write(BSC_S, BSC_S_ERR);
    EXPECT_EQ(read(BSC_S) & (BSC_S_DONE | BSC_S_ERR), BSC_S_DONE);
    write(BSC_S, BSC_S_DONE);
    EXPECT_EQ(read(BSC_S) & BSC_S_DONE, 0U);
}

// A transfer that never ends: the library's polling loop sees TA and no DONE
// for ever, whatever it writes, and no byte moves in either direction.
TEST_F(BscTest, hung_transfer_stays_active_for_ever_and_moves_no_byte)
{
    bus.outcome = Outcome::hang;
    bus.to_send = {0x55};
    start_read(1);
    now += 10000000000;  // 10 s, many times any wire time
    EXPECT_EQ(read(BSC_S) & (BSC_S_TA | BSC_S_DONE | BSC_S_ERR | BSC_S_CLKT | BSC_S_RXD), BSC_S_TA);
    EXPECT_EQ(read(BSC_DLEN), 1U);
    write(BSC_C, BSC_C_I2CEN | BSC_C_ST | BSC_C_READ);  // a second start is ignored
    write(BSC_S, BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
    now += 10000000000;
    EXPECT_EQ(read(BSC_S) & (BSC_S_TA | BSC_S_DONE), BSC_S_TA);
    EXPECT_EQ(bus.starts, 1);
    EXPECT_TRUE(bus.finished_transfers.empty());
}

TEST_F(BscTest, clear_empties_the_fifo_before_a_start_written_with_it)
{
    write(BSC_FIFO, 0xAA);
    write(BSC_DLEN, 1);
    write(BSC_C, BSC_C_I2CEN | BSC_C_CLEAR | BSC_C_ST);
    now += 10000000;
    // The stale byte is gone: the transfer waits for a byte that never comes.
    EXPECT_NE(read(BSC_S) & BSC_S_TA, 0U);
    write(BSC_FIFO, 0xBB);
    ASSERT_EQ(bus.finished_transfers.size(), 1U);
    EXPECT_EQ(bus.finished_transfers[0].bytes[0], 0xBB);
}

TEST_F(BscTest, fifo_holds_16_bytes)
{
    for (uint32_t i = 0; i < 20; ++i) {
        write(BSC_FIFO, i);
    }
    EXPECT_EQ(read(BSC_S) & (BSC_S_RXF | BSC_S_TXD | BSC_S_TXE), BSC_S_RXF);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(read(BSC_FIFO), i);
    }
    EXPECT_EQ(read(BSC_S) & BSC_S_TXE, BSC_S_TXE);
}

struct WireCase {
    uint32_t divider;
    uint64_t ns_per_clock;
};
void PrintTo(const WireCase &c, std::ostream *os) { *os << "div_" << c.divider; }

class BscWireTime : public BscTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(BscWireTime, one_byte_costs_20_clocks_at_the_divider_in_force)
{
    write(BSC_DIV, GetParam().divider);
    start_write({0xD4});
    now += 100000000;
    read(BSC_S);
    ASSERT_EQ(bus.finished_transfers.size(), 1U);
    EXPECT_EQ(bus.finished_transfers[0].wire_ns, 20 * GetParam().ns_per_clock);
}

// The lowest bit of DIV is ignored; 0 stands for 32768.
INSTANTIATE_TEST_SUITE_P(Dividers, BscWireTime,
                         ::testing::Values(WireCase{626, uint64_t{626} * 4}, WireCase{2500, uint64_t{2500} * 4},
                                           WireCase{627, uint64_t{626} * 4}, WireCase{0, uint64_t{32768} * 4}),
                         [](const ::testing::TestParamInfo<WireCase> &info) {
                             return "div_" + std::to_string(info.param.divider);
                         });

}  // namespace

namespace {

// SCL is the core clock over the divider: the same divider takes less time
// on a board whose core clock is faster, and a slave that cannot follow
// the clock does not acknowledge.
struct ClockCase {
    const char *name;
    uint32_t core_hz;
    uint32_t divider;
    uint32_t scl_hz;
    bool acknowledged;  // by a slave of at most 400 kHz
};
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class BscCoreClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(BscCoreClock, sets_scl_the_wire_time_and_whether_a_400_khz_slave_answers)
{
    const ClockCase &c = GetParam();
    ScriptedBus bus;
    bus.limit_hz = 400000;
    Bsc bsc(bus, c.core_hz);
    uint64_t now = 1000;
    bsc.write(BSC_DIV, c.divider, now);
    EXPECT_EQ(bsc.scl_hz(), c.scl_hz);
    bsc.write(BSC_A, SENSOR, now);
    bsc.write(BSC_DLEN, 1, now);
    bsc.write(BSC_FIFO, 0xD4, now);
    bsc.write(BSC_C, BSC_C_I2CEN | BSC_C_ST, now);
    now += 100000000;
    EXPECT_EQ(bsc.read(BSC_S, now) & (BSC_S_DONE | BSC_S_ERR), c.acknowledged ? BSC_S_DONE : BSC_S_DONE | BSC_S_ERR);
    ASSERT_EQ(bus.finished_transfers.size(), 1U);
    const Transfer &t = bus.finished_transfers[0];
    EXPECT_EQ(t.outcome, c.acknowledged ? Outcome::ack : Outcome::nack);
    // 20 clocks for start, address, one byte and stop; 11 when the address is refused.
    const uint64_t clocks = c.acknowledged ? 20 : 11;
    EXPECT_EQ(t.wire_ns, clocks * (c.divider & ~1U) * 1000000000ULL / c.core_hz);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BscCoreClock,
    ::testing::Values(ClockCase{"pi1_at_626", 250000000, 626, 399361, true},
                      ClockCase{"pi3_at_626_is_too_fast", 400000000, 626, 638977, false},
                      ClockCase{"pi3_at_1000", 400000000, 1000, 400000, true},
                      ClockCase{"pi4_at_626_is_too_fast", 500000000, 626, 798722, false},
                      ClockCase{"pi4_at_1250", 500000000, 1250, 400000, true},
                      ClockCase{"pi4_at_1248_is_just_too_fast", 500000000, 1248, 400641, false}),
    [](const ::testing::TestParamInfo<ClockCase> &info) { return std::string(info.param.name); });

}  // namespace
