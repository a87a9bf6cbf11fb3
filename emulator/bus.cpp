// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "bus.h"

#include "trace.h"

#include <algorithm>

namespace piemu {
namespace {

bool listed(const std::vector<uint64_t> &list, uint64_t n)
{
    return std::find(list.begin(), list.end(), n) != list.end();
}

// xorshift64*: reproducible from PIEMU_SEED, and safe in a signal handler.
constexpr unsigned XORSHIFT_A = 12;
constexpr unsigned XORSHIFT_B = 25;
constexpr unsigned XORSHIFT_C = 27;
constexpr uint64_t XORSHIFT_MULTIPLIER = 0x2545F4914F6CDD1DULL;
constexpr unsigned RANDOM_BITS = 53;  // of a double's mantissa
constexpr unsigned ADDRESS_DIGITS = 2;

}  // namespace

const char *outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ack:
        return "ack";
    case Outcome::nack:
        return "nack";
    case Outcome::clock_timeout:
        return "clkt";
    case Outcome::no_data:
        return "nodata";
    case Outcome::hang:
        return "timeout";  // only the kernel's driver ends a transfer that hangs
    }
    return "?";
}

void I2cTraffic::power(I2cDevice &device)
{
    if (powered_count_ < MAX_POWERED) {
        powered_[powered_count_++] = &device;
    }
}

void I2cTraffic::power_cycle_all()
{
    for (size_t i = 0; i < powered_count_; ++i) {
        powered_[i]->power_cycle();
    }
}

double I2cTraffic::next_random()
{
    random_state_ ^= random_state_ >> XORSHIFT_A;
    random_state_ ^= random_state_ << XORSHIFT_B;
    random_state_ ^= random_state_ >> XORSHIFT_C;
    const uint64_t bits = (random_state_ * XORSHIFT_MULTIPLIER) >> (64 - RANDOM_BITS);
    return static_cast<double>(bits) / static_cast<double>(uint64_t{1} << RANDOM_BITS);
}

Outcome I2cTraffic::begin(uint8_t address, bool read, uint32_t length, uint64_t now_ns, bool answered)
{
    const uint64_t n = ++transfers_;
    // The rate draws on every transfer, so that the other faults do not
    // shift which transfers it hits.
    const bool unlucky = faults_.nack_rate > 0 && next_random() < faults_.nack_rate;
    // Drawn only where set, so that a nack rate alone hits what it always did.
    const bool cut = faults_.cut_rate > 0 && next_random() < faults_.cut_rate;
    if (listed(faults_.hang_at, n)) {
        // It never ends, so this is its only line: the program is inside it.
        TraceLine("hang")
            .dec("n", n)
            .hex("addr", address, ADDRESS_DIGITS)
            .text("dir", read ? "read" : "write")
            .dec("len", length)
            .millis("t", now_ns)
            .emit();
        return Outcome::hang;
    }
    if (cut || listed(faults_.power_cut_at, n)) {
        power_cycle_all();  // lost their power and have it back, unseen
        TraceLine("cut").dec("n", n).millis("t", now_ns).emit();
    }
    bool gone = false;
    for (const FaultPlan::Gone &g : faults_.gone) {
        gone = gone || (n >= g.first && n <= g.last);
        if (n == g.last + 1) {
            power_cycle_all();  // back, as after a power cut
        }
    }
    if (!answered || faults_.absent || gone || listed(faults_.nack_at, n) || unlucky) {
        return Outcome::nack;
    }
    if (listed(faults_.clock_timeout_at, n)) {
        return Outcome::clock_timeout;
    }
    if (read && listed(faults_.no_data_at, n)) {
        return Outcome::no_data;
    }
    return Outcome::ack;
}

uint64_t I2cTraffic::take_bus_ns()
{
    const uint64_t ns = bus_ns_;
    bus_ns_ = 0;
    return ns;
}

void EmulatedBus::attach(uint8_t address, I2cDevice &device, uint64_t from_ns)
{
    if (attached_count_ < MAX_ATTACHED) {
        attached_[attached_count_++] = Attached{address, &device, from_ns};
    }
}

I2cDevice *EmulatedBus::at(uint8_t address, uint64_t now_ns) const
{
    I2cDevice *found = nullptr;
    for (size_t i = 0; i < attached_count_; ++i) {
        if (attached_[i].address == address && attached_[i].from_ns <= now_ns) {
            found = attached_[i].device;  // the latest of those attached in time
        }
    }
    return found;
}

Outcome EmulatedBus::start(uint8_t address, bool read, uint32_t length, uint64_t now_ns)
{
    started_ns_ = now_ns;
    return traffic_.begin(address, read, length, now_ns, at(address, now_ns) != nullptr);
}

uint8_t EmulatedBus::read_byte(uint8_t address, uint64_t now_ns)
{
    I2cDevice *device = at(address, now_ns);
    return device != nullptr ? device->read(now_ns) : 0;  // only a device acknowledges
}

uint32_t EmulatedBus::max_scl_hz(uint8_t address) const
{
    const I2cDevice *device = at(address, started_ns_);
    return device != nullptr ? device->max_scl_hz() : UINT32_MAX;
}

void EmulatedBus::finished(const Transfer &transfer, uint64_t now_ns)
{
    I2cDevice *device = at(transfer.address, started_ns_);
    if (!transfer.read && transfer.outcome == Outcome::ack && device != nullptr) {
        device->write(transfer.bytes, transfer.count, now_ns);
    }
    traffic_.add_wire_ns(transfer.wire_ns);
    TraceLine line(transfer.read ? "read" : "write");
    line.dec("n", traffic_.transfers()).hex("addr", transfer.address, ADDRESS_DIGITS);
    if (transfer.adapter >= 0) {
        line.dec("adapter", static_cast<uint64_t>(transfer.adapter)).dec("hz", transfer.bus_hz);
        if (transfer.restart) {
            line.dec("restart", 1);
        }
    } else {
        line.dec("div", transfer.divider);
    }
    line.dec("len", transfer.length)
        .bytes("bytes", transfer.bytes, transfer.count)
        .text("result", outcome_name(transfer.outcome))
        .micros("bus_us", transfer.wire_ns)
        .millis("t", now_ns)
        .emit();
}

}  // namespace piemu
