// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "bsc.h"

namespace piemu {
namespace {

// Bits of C that hold their value; ST and CLEAR are one-shot and read as 0.
constexpr uint32_t C_STORED = BSC_C_I2CEN | BSC_C_INTR | BSC_C_INTT | BSC_C_INTD | BSC_C_READ;
constexpr uint32_t S_WRITE_1_TO_CLEAR = BSC_S_DONE | BSC_S_ERR | BSC_S_CLKT;
constexpr uint32_t ADDRESS_MASK = 0x7F;
constexpr uint32_t SIXTEEN_BITS = 0xFFFF;
constexpr uint8_t BYTE_MASK = 0xFF;
// TXW and RXR switch at a FIFO three quarters full.
constexpr size_t FIFO_THREE_QUARTERS = BSC_FIFO_SIZE * 3 / 4;

// The lowest bit of DIV is ignored; 0 stands for 32768.
constexpr uint32_t DIV_IGNORED_BIT = 1;
constexpr uint32_t DIV_ZERO_MEANS = 32768;
constexpr uint64_t NS_PER_S = 1000000000;

// Core clocks per SCL period.
uint32_t divisor(uint32_t div)
{
    const uint32_t core_clocks_per_scl = div & ~DIV_IGNORED_BIT;
    return core_clocks_per_scl == 0 ? DIV_ZERO_MEANS : core_clocks_per_scl;
}

}  // namespace

uint32_t Bsc::scl_hz() const { return core_hz_ / divisor(div_); }

uint64_t Bsc::wire_ns(uint32_t clocks) const
{
    return uint64_t{clocks} * divisor(div_) * NS_PER_S / core_hz_;
}

void Bsc::push(uint8_t byte)
{
    if (fifo_count_ < BSC_FIFO_SIZE) {
        fifo_[(fifo_head_ + fifo_count_) % BSC_FIFO_SIZE] = byte;
        ++fifo_count_;
    }
}

uint8_t Bsc::pop()
{
    if (fifo_count_ == 0) {
        return 0;
    }
    const uint8_t byte = fifo_[fifo_head_];
    fifo_head_ = (fifo_head_ + 1) % BSC_FIFO_SIZE;
    --fifo_count_;
    return byte;
}

uint32_t Bsc::status() const
{
    uint32_t s = sticky_;
    if (active_) {
        s |= BSC_S_TA;
        if (!transfer_.read && fifo_count_ < FIFO_THREE_QUARTERS) {
            s |= BSC_S_TXW;
        }
        if (transfer_.read && fifo_count_ >= FIFO_THREE_QUARTERS) {
            s |= BSC_S_RXR;
        }
    }
    if (fifo_count_ < BSC_FIFO_SIZE) {
        s |= BSC_S_TXD;
    }
    if (fifo_count_ > 0) {
        s |= BSC_S_RXD;
    }
    if (fifo_count_ == 0) {
        s |= BSC_S_TXE;
    }
    if (fifo_count_ == BSC_FIFO_SIZE) {
        s |= BSC_S_RXF;
    }
    return s;
}

void Bsc::start(uint64_t now_ns)
{
    transfer_ = Transfer{};
    transfer_.address = static_cast<uint8_t>(a_);
    transfer_.read = (c_ & BSC_C_READ) != 0;
    transfer_.length = dlen_;
    transfer_.divider = div_;
    Outcome outcome = bus_.start(transfer_.address, transfer_.read, transfer_.length, now_ns);
    if (outcome == Outcome::no_data && !transfer_.read) {
        outcome = Outcome::ack;  // only a read can lose its bytes this way
    }
    if (outcome != Outcome::hang && scl_hz() > bus_.max_scl_hz(transfer_.address)) {
        outcome = Outcome::nack;  // the slave cannot follow the clock
    }
    transfer_.outcome = outcome;

    uint32_t clocks = I2C_CLOCKS_START_STOP + I2C_CLOCKS_PER_BYTE;  // start, address, stop
    switch (outcome) {
    case Outcome::ack:
    case Outcome::no_data:
        clocks += I2C_CLOCKS_PER_BYTE * transfer_.length;
        break;
    case Outcome::clock_timeout:
        clocks += clkt_;  // CLKT counts SCL clocks of stretching
        break;
    case Outcome::nack:
    case Outcome::hang:
        break;
    }
    transfer_.wire_ns = wire_ns(clocks);
    done_at_ns_ = now_ns + transfer_.wire_ns;
    moved_ = 0;
    active_ = true;
    advance(now_ns);
}

void Bsc::advance(uint64_t now_ns)
{
    if (!active_ || transfer_.outcome == Outcome::hang) {
        return;
    }
    if (transfer_.outcome == Outcome::ack) {
        if (transfer_.read) {
            while (moved_ < transfer_.length && fifo_count_ < BSC_FIFO_SIZE) {
                const uint8_t byte = bus_.read_byte(transfer_.address, now_ns);
                push(byte);
                if (moved_ < BSC_RECORDED_BYTES) {
                    transfer_.bytes[moved_] = byte;
                }
                ++moved_;
            }
        } else {
            while (moved_ < transfer_.length && fifo_count_ > 0) {
                const uint8_t byte = pop();
                if (moved_ < BSC_RECORDED_BYTES) {
                    transfer_.bytes[moved_] = byte;
                }
                ++moved_;
            }
        }
    }
    const bool all_moved = transfer_.outcome != Outcome::ack || moved_ == transfer_.length;
    if (all_moved && now_ns >= done_at_ns_) {
        finish(now_ns);
    }
}

void Bsc::finish(uint64_t now_ns)
{
    active_ = false;
    sticky_ |= BSC_S_DONE;
    if (transfer_.outcome == Outcome::nack) {
        sticky_ |= BSC_S_ERR;
    }
    if (transfer_.outcome == Outcome::clock_timeout) {
        sticky_ |= BSC_S_CLKT;
    }
    transfer_.count = moved_ < BSC_RECORDED_BYTES ? moved_ : BSC_RECORDED_BYTES;
    if (!transfer_.read && transfer_.outcome != Outcome::ack) {
        // Nothing reached the slave; the record shows what the master offered.
        transfer_.count = 0;
        while (transfer_.count < fifo_count_ && transfer_.count < transfer_.length &&
               transfer_.count < BSC_RECORDED_BYTES) {
            transfer_.bytes[transfer_.count] = fifo_[(fifo_head_ + transfer_.count) % BSC_FIFO_SIZE];
            ++transfer_.count;
        }
    }
    bus_.finished(transfer_, now_ns);
}

uint32_t Bsc::read(uint32_t offset, uint64_t now_ns)
{
    advance(now_ns);
    switch (offset) {
    case BSC_C:
        return c_;
    case BSC_S:
        return status();
    case BSC_DLEN:
        // While a transfer runs or after it, the bytes still to move.
        if (active_ || (sticky_ & BSC_S_DONE) != 0) {
            return transfer_.length - moved_;
        }
        return dlen_;
    case BSC_A:
        return a_;
    case BSC_FIFO: {
        const uint8_t byte = pop();
        advance(now_ns);  // room for the next byte of a read
        return byte;
    }
    case BSC_DIV:
        return div_;
    case BSC_DEL:
        return del_;
    case BSC_CLKT:
        return clkt_;
    default:
        return 0;
    }
}

void Bsc::write(uint32_t offset, uint32_t value, uint64_t now_ns)
{
    advance(now_ns);
    switch (offset) {
    case BSC_C:
        if ((value & BSC_C_CLEAR) != 0) {
            fifo_head_ = 0;
            fifo_count_ = 0;
        }
        c_ = value & C_STORED;
        if ((value & BSC_C_ST) != 0 && (value & BSC_C_I2CEN) != 0 && !active_) {
            start(now_ns);
        }
        break;
    case BSC_S:
        sticky_ &= ~(value & S_WRITE_1_TO_CLEAR);
        break;
    case BSC_DLEN:
        dlen_ = value & SIXTEEN_BITS;
        break;
    case BSC_A:
        a_ = value & ADDRESS_MASK;
        break;
    case BSC_FIFO:
        if (!(active_ && transfer_.read)) {
            push(static_cast<uint8_t>(value & BYTE_MASK));
            advance(now_ns);
        }
        break;
    case BSC_DIV:
        div_ = value & SIXTEEN_BITS;
        break;
    case BSC_DEL:
        del_ = value;
        break;
    case BSC_CLKT:
        clkt_ = value & SIXTEEN_BITS;
        break;
    default:
        break;
    }
}

}  // namespace piemu
