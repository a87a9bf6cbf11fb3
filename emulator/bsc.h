// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Register model of the BCM2835's BSC (I2C master), as the BCM2835 ARM
// Peripherals datasheet describes it: C, S, DLEN, A, FIFO, DIV, DEL, CLKT and
// one 16-byte FIFO shared by both directions. Each transfer is charged its
// wire time at the divider in force and the board's core clock (SCL = core
// clock / DIV): TA stays set and DONE clear until that time has passed on
// the clock the caller passes in. A slave that cannot follow SCL that fast
// does not acknowledge.
//
// Everything here runs inside the SIGSEGV handler: no allocation, no locks.
#ifndef EMULATOR_BSC_H
#define EMULATOR_BSC_H

#include <cstddef>
#include <cstdint>

namespace piemu {

// Register offsets from the BSC base.
constexpr uint32_t BSC_C = 0x00;
constexpr uint32_t BSC_S = 0x04;
constexpr uint32_t BSC_DLEN = 0x08;
constexpr uint32_t BSC_A = 0x0C;
constexpr uint32_t BSC_FIFO = 0x10;
constexpr uint32_t BSC_DIV = 0x14;
constexpr uint32_t BSC_DEL = 0x18;
constexpr uint32_t BSC_CLKT = 0x1C;
constexpr uint32_t BSC_REGISTER_SPAN = 0x20;

// C: I2CEN:15 | INTR:10 | INTT:9 | INTD:8 | ST:7 | CLEAR:5-4 | READ:0
constexpr uint32_t BSC_C_I2CEN = 1U << 15;
constexpr uint32_t BSC_C_INTR = 1U << 10;
constexpr uint32_t BSC_C_INTT = 1U << 9;
constexpr uint32_t BSC_C_INTD = 1U << 8;
constexpr uint32_t BSC_C_ST = 1U << 7;
constexpr uint32_t BSC_C_CLEAR = 3U << 4;
constexpr uint32_t BSC_C_READ = 1U << 0;

// S: CLKT:9 | ERR:8 | RXF:7 | TXE:6 | RXD:5 | TXD:4 | RXR:3 | TXW:2 | DONE:1 | TA:0
constexpr uint32_t BSC_S_CLKT = 1U << 9;
constexpr uint32_t BSC_S_ERR = 1U << 8;
constexpr uint32_t BSC_S_RXF = 1U << 7;
constexpr uint32_t BSC_S_TXE = 1U << 6;
constexpr uint32_t BSC_S_RXD = 1U << 5;
constexpr uint32_t BSC_S_TXD = 1U << 4;
constexpr uint32_t BSC_S_RXR = 1U << 3;
constexpr uint32_t BSC_S_TXW = 1U << 2;
constexpr uint32_t BSC_S_DONE = 1U << 1;
constexpr uint32_t BSC_S_TA = 1U << 0;

constexpr uint32_t BSC_DIV_RESET = 0x5DC;
constexpr uint32_t BSC_DEL_RESET = 0x00300030;
constexpr uint32_t BSC_CLKT_RESET = 0x40;
constexpr size_t BSC_FIFO_SIZE = 16;
// The core clock the library counts with (DIVIDER_626 is "399.361 kHz"):
// a Pi 1's and a Pi 2's. Other boards' VPUs run faster (see settings.h).
constexpr uint32_t BSC_CORE_CLOCK_HZ = 250000000;

// On the wire, whoever drives the bus: 8 data bits and the acknowledge per
// byte, the address byte included; start and stop take about one clock each.
constexpr uint32_t I2C_CLOCKS_PER_BYTE = 9;
constexpr uint32_t I2C_CLOCKS_START_STOP = 2;

// The longest transfer the model records in full for the trace.
constexpr size_t BSC_RECORDED_BYTES = 64;

// How a transfer ended on the wire.
enum class Outcome {
    ack,            // every byte acknowledged
    nack,           // the address (or a byte) was not acknowledged: ERR
    clock_timeout,  // the slave held SCL too long: CLKT
    no_data,        // a read that delivers no byte, with neither ERR nor CLKT
    hang,           // never: TA stays set, DONE never comes and no byte moves,
                    // as with a wedged controller or a slave that holds the
                    // bus while the clock-stretch timeout is off
};

struct Transfer {
    uint8_t address = 0;
    bool read = false;
    uint32_t length = 0;
    uint32_t divider = 0;
    Outcome outcome = Outcome::ack;
    uint8_t bytes[BSC_RECORDED_BYTES] = {};
    // Bytes moved (and recorded, up to the array's size); for a write that
    // was not acknowledged, the bytes offered, of which the slave got none.
    size_t count = 0;
    uint64_t wire_ns = 0;      // time on the wire at the divider in force
    // Set when the kernel's driver made the transfer (i2c-dev): its
    // adapter's number and bus clock, which the trace shows instead of
    // the divider.
    int adapter = -1;
    uint32_t bus_hz = 0;
    // A message after the first of one i2c_transfer(): it began with a
    // repeated start, the transaction's STOP still to come.
    bool restart = false;
};

// The slaves on the bus, and the faults on it.
class I2cBus {
public:
    virtual ~I2cBus() = default;
    // Address phase of a new transfer: decides how it will end.
    virtual Outcome start(uint8_t address, bool read, uint32_t length, uint64_t now_ns) = 0;
    // The byte a slave sends at this point of an acknowledged read.
    virtual uint8_t read_byte(uint8_t address, uint64_t now_ns) = 0;
    // A completed transfer (never one that hangs); for an acknowledged write
    // its bytes go to the slave here.
    virtual void finished(const Transfer &transfer, uint64_t now_ns) = 0;
    // The fastest SCL at which the slave at `address` acknowledges; a
    // transfer clocked faster is not acknowledged. No limit by default.
    virtual uint32_t max_scl_hz(uint8_t address) const
    {
        (void)address;
        return UINT32_MAX;
    }
};

class Bsc {
public:
    explicit Bsc(I2cBus &bus, uint32_t core_hz = BSC_CORE_CLOCK_HZ) : bus_(bus), core_hz_(core_hz) {}

    static bool is_register(uint32_t offset) { return offset < BSC_REGISTER_SPAN && offset % 4 == 0; }
    uint32_t read(uint32_t offset, uint64_t now_ns);
    void write(uint32_t offset, uint32_t value, uint64_t now_ns);

    uint32_t divider() const { return div_; }
    uint8_t slave_address() const { return static_cast<uint8_t>(a_); }
    bool active() const { return active_; }
    // When the transfer in progress ends on the wire: 0 when none is, or
    // when it never ends (a hang).
    uint64_t busy_until() const { return active_ && transfer_.outcome != Outcome::hang ? done_at_ns_ : 0; }
    // SCL at the divider in force.
    uint32_t scl_hz() const;

private:
    void start(uint64_t now_ns);
    void advance(uint64_t now_ns);
    void finish(uint64_t now_ns);
    uint32_t status() const;
    void push(uint8_t byte);
    uint8_t pop();
    uint64_t wire_ns(uint32_t clocks) const;

    I2cBus &bus_;
    uint32_t core_hz_;
    uint32_t c_ = 0;
    uint32_t sticky_ = 0;  // DONE, ERR and CLKT until written with 1
    uint32_t dlen_ = 0;
    uint32_t a_ = 0;
    uint32_t div_ = BSC_DIV_RESET;
    uint32_t del_ = BSC_DEL_RESET;
    uint32_t clkt_ = BSC_CLKT_RESET;

    uint8_t fifo_[BSC_FIFO_SIZE] = {};
    size_t fifo_head_ = 0;
    size_t fifo_count_ = 0;

    bool active_ = false;
    Transfer transfer_;
    uint32_t moved_ = 0;  // bytes of the transfer moved so far
    uint64_t done_at_ns_ = 0;
};

}  // namespace piemu

#endif
