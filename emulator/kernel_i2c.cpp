// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "kernel_i2c.h"

#include "tsl2581_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace piemu {
namespace {

constexpr uint64_t NS_PER_S = 1000000000;
constexpr uint64_t NS_PER_MS = 1000000;
// i2c-bcm2835 sets the BSC's clock-stretch timeout to SMBus's 35 ms.
constexpr uint64_t BCM2835_STRETCH_LIMIT_NS = 35 * NS_PER_MS;
constexpr unsigned BITS_PER_BYTE = 8;
constexpr uint16_t BYTE_MASK = 0xFF;

// The drivers, in the order of I2cDriver. Their I2C_FUNCS are the drivers'
// own: i2c-bcm2835 and i2c-brcmstb leave SMBus to the core's emulation;
// the DesignWare driver lists what it takes, without the quick command
// (its zero-length quirk rules it out).
const I2cDriverFacts DRIVERS[] = {
    {"i2c-bcm2835", I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_PROTOCOL_MANGLING, true, false, false,
     BCM2835_STRETCH_LIMIT_NS},
    {"i2c_designware",
     I2C_FUNC_10BIT_ADDR | I2C_FUNC_I2C | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
         I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK,
     false, true, true, 0},
    {"brcmstb-i2c", I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_NOSTART | I2C_FUNC_PROTOCOL_MANGLING, false, false,
     false, 0},
};
static_assert(std::size(DRIVERS) == static_cast<size_t>(I2cDriver::brcmstb) + 1, "one row per driver, in order");

constexpr size_t OTHERS_MAX = 3;

// Each board's I2C controllers as Linux's device trees have them: the
// header's (BSC1; RP1's i2c1 on a Pi 5), then the others that the kernel
// drives on every board: BSC0 and BSC2 on a Pi 1 to 3, BSC0 and the two
// HDMI DDC buses on a Pi 4, RP1's i2c6 and the two HDMI DDC buses on a
// Pi 5. Nothing answers at 0x39 on those. RP1's devices sit below its PCIe
// device.
struct BoardControllers {
    ControllerFacts header;
    ControllerFacts others[OTHERS_MAX];
    size_t other_count;
};

const BoardControllers BOARDS[] = {
    // pi1: peripherals at 0x20000000
    {{"/soc/i2c@7e804000", "/sys/devices/platform/soc/20804000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835},
     {{"/soc/i2c@7e205000", "/sys/devices/platform/soc/20205000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835},
      {"/soc/i2c@7e805000", "/sys/devices/platform/soc/20805000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835}},
     2},
    // pi2: 0x3F000000
    {{"/soc/i2c@7e804000", "/sys/devices/platform/soc/3f804000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835},
     {{"/soc/i2c@7e205000", "/sys/devices/platform/soc/3f205000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835},
      {"/soc/i2c@7e805000", "/sys/devices/platform/soc/3f805000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835}},
     2},
    // pi3: 0x3F000000
    {{"/soc/i2c@7e804000", "/sys/devices/platform/soc/3f804000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835},
     {{"/soc/i2c@7e205000", "/sys/devices/platform/soc/3f205000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835},
      {"/soc/i2c@7e805000", "/sys/devices/platform/soc/3f805000.i2c", {"brcm,bcm2835-i2c"}, I2cDriver::bcm2835}},
     2},
    // pi4: 0xFE000000
    {{"/soc/i2c@7e804000", "/sys/devices/platform/soc/fe804000.i2c", {"brcm,bcm2711-i2c", "brcm,bcm2835-i2c"},
      I2cDriver::bcm2835},
     {{"/soc/i2c@7e205000", "/sys/devices/platform/soc/fe205000.i2c", {"brcm,bcm2711-i2c", "brcm,bcm2835-i2c"},
       I2cDriver::bcm2835},
      {"/soc/i2c@7ef04500", "/sys/devices/platform/soc/fef04500.i2c", {"brcm,brcmstb-i2c"}, I2cDriver::brcmstb},
      {"/soc/i2c@7ef09500", "/sys/devices/platform/soc/fef09500.i2c", {"brcm,brcmstb-i2c"}, I2cDriver::brcmstb}},
     3},
    // pi5
    {{"/axi/pcie@1000120000/rp1/i2c@74000",
      "/sys/devices/platform/axi/1000120000.pcie/pci0000:00/0000:00:00.0/0000:01:00.0/1f00074000.i2c",
      {"snps,designware-i2c"}, I2cDriver::designware},
     {{"/axi/pcie@1000120000/rp1/i2c@88000",
       "/sys/devices/platform/axi/1000120000.pcie/pci0000:00/0000:00:00.0/0000:01:00.0/1f00088000.i2c",
       {"snps,designware-i2c"}, I2cDriver::designware},
      {"/soc@107c000000/i2c@7d508200", "/sys/devices/platform/soc@107c000000/107d508200.i2c", {"brcm,brcmstb-i2c"},
       I2cDriver::brcmstb},
      {"/soc@107c000000/i2c@7d508280", "/sys/devices/platform/soc@107c000000/107d508280.i2c", {"brcm,brcmstb-i2c"},
       I2cDriver::brcmstb}},
     3},
};
// A Pi Zero's BCM2835 is a Pi 1's: the same controllers at the same addresses.
static_assert(std::size(BOARDS) == static_cast<size_t>(Board::pi0), "one row per SoC layout, in the boards' order");

const char *last_part(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

// The name each driver gives its adapter.
std::string adapter_name(const ControllerFacts &controller)
{
    switch (controller.driver) {
    case I2cDriver::bcm2835:
        return std::string("bcm2835 (") + last_part(controller.of_path) + ")";
    case I2cDriver::designware:
        return "Synopsys DesignWare I2C adapter";
    case I2cDriver::brcmstb:
        return last_part(controller.platform_dir);
    }
    return "";
}

uint64_t wire_ns(uint32_t clocks, uint32_t bus_hz) { return uint64_t{clocks} * NS_PER_S / bus_hz; }

}  // namespace

const I2cDriverFacts &driver_facts(I2cDriver driver) { return DRIVERS[static_cast<size_t>(driver)]; }

KernelI2c::KernelI2c(Board board, const KernelSettings &settings, EmulatedBus &header_bus, I2cTraffic &traffic)
{
    if (board == Board::none) {
        return;
    }
    const BoardControllers &controllers = BOARDS[static_cast<size_t>(board == Board::pi0 ? Board::pi1 : board)];
    auto add = [this, &settings](const ControllerFacts &controller, unsigned nr, bool header, EmulatedBus &bus) {
        adapters_.push_back(I2cAdapter{nr, &controller, &driver_facts(controller.driver), header, &bus,
                                       adapter_name(controller), settings.bus_hz, I2C_ADAPTER_TIMEOUT_NS});
    };
    // The header's number is the one set (an alias, as Raspberry Pi OS has
    // it); the others take the lowest numbers left, in probe order.
    unsigned next = 0;
    for (size_t i = 0; i < controllers.other_count; ++i) {
        if (next == settings.bus) {
            ++next;
        }
        other_buses_.emplace_back(traffic);
        add(controllers.others[i], next++, false, other_buses_.back());
    }
    // A Pi 5 without the kernel's I2C has no bus the program can use.
    if (settings.header_i2c) {
        add(controllers.header, settings.bus, true, header_bus);
        driver_ = settings.driver;
    }
}

I2cAdapter *KernelI2c::adapter(unsigned nr)
{
    const auto found = std::find_if(adapters_.begin(), adapters_.end(), [nr](const I2cAdapter &a) { return a.nr == nr; });
    return found == adapters_.end() ? nullptr : &*found;
}

const I2cAdapter *KernelI2c::header() const
{
    const auto found = std::find_if(adapters_.begin(), adapters_.end(), [](const I2cAdapter &a) { return a.header; });
    return found == adapters_.end() ? nullptr : &*found;
}

const char *KernelI2c::bound_driver(const I2cAdapter &adapter, uint16_t address) const
{
    return adapter.header && address == TSL2581_ADDRESS && !driver_.empty() ? driver_.c_str() : nullptr;
}

int KernelI2c::transfer(I2cAdapter &adapter, i2c_msg *messages, size_t count, BusClock &clock)
{
    if (messages == nullptr || count == 0) {
        return -EINVAL;
    }
    const I2cDriverFacts &driver = *adapter.driver;
    const auto supported = static_cast<uint16_t>(I2C_M_RD | (driver.receive_length ? I2C_M_RECV_LEN : 0));
    for (size_t i = 0; i < count; ++i) {
        const i2c_msg &m = messages[i];
        // Ten-bit addresses and the protocol's variants are not modelled.
        if ((m.flags & ~supported) != 0) {
            return -EOPNOTSUPP;
        }
        if (m.addr > I2C_ADDRESS_MAX) {
            return -EINVAL;
        }
        // The core's check of the adapter's quirks, then the driver's own.
        if (driver.no_zero_length && m.len == 0) {
            return -EOPNOTSUPP;
        }
        if (driver.read_last_only && (m.flags & I2C_M_RD) != 0 && i + 1 < count) {
            return -EOPNOTSUPP;
        }
    }
    // The adapter's lock, held for the whole transfer as the I2C core holds
    // it: another client's messages come before or after, never between.
    const std::lock_guard<std::mutex> held(lock_);
    for (size_t i = 0; i < count; ++i) {
        const int result = message(adapter, messages[i], i > 0, clock);
        if (result < 0) {
            return result;  // a stop after the failed message: the rest never start
        }
    }
    return static_cast<int>(count);
}

// One message: a start (or, after the first, a repeated start), the
// address, its bytes.
int KernelI2c::message(I2cAdapter &adapter, i2c_msg &m, bool restart, BusClock &clock)
{
    const bool read = (m.flags & I2C_M_RD) != 0;
    const uint64_t start = clock.now_ns();
    Transfer t;
    t.address = static_cast<uint8_t>(m.addr);
    t.read = read;
    t.length = m.len;
    t.adapter = static_cast<int>(adapter.nr);
    t.bus_hz = adapter.bus_hz;
    t.restart = restart;
    EmulatedBus &bus = *adapter.bus;
    Outcome outcome = bus.start(t.address, read, m.len, start);
    if (outcome == Outcome::no_data && !read) {
        outcome = Outcome::ack;  // only a read can lose its bytes this way
    }
    if (outcome != Outcome::hang && adapter.bus_hz > bus.max_scl_hz(t.address)) {
        outcome = Outcome::nack;  // the slave cannot follow the clock
    }
    t.outcome = outcome;

    const uint32_t address_clocks = I2C_CLOCKS_START_STOP + I2C_CLOCKS_PER_BYTE;
    int result = 0;
    uint32_t moved = 0;
    switch (outcome) {
    case Outcome::ack:
        if (read) {
            // The bytes come as the clock runs; the driver sleeps until the end.
            const bool counted = (m.flags & I2C_M_RECV_LEN) != 0;
            uint32_t length = m.len;
            for (uint32_t i = 0; i < length; ++i) {
                const uint8_t byte = bus.read_byte(t.address, start);
                m.buf[i] = byte;
                if (i < BSC_RECORDED_BYTES) {
                    t.bytes[i] = byte;
                }
                ++moved;
                if (counted && i == 0) {
                    // SMBus block read: the first byte counts the others.
                    if (byte == 0 || byte > I2C_SMBUS_BLOCK_MAX) {
                        result = -EPROTO;
                        break;
                    }
                    length = 1U + byte;
                }
            }
            if (result == 0) {
                m.len = static_cast<uint16_t>(length);
            }
            t.length = moved;
        } else {
            moved = m.len;
        }
        t.wire_ns = wire_ns(address_clocks + I2C_CLOCKS_PER_BYTE * moved, adapter.bus_hz);
        break;
    case Outcome::no_data:
        t.wire_ns = wire_ns(address_clocks + I2C_CLOCKS_PER_BYTE * m.len, adapter.bus_hz);
        result = -EIO;  // i2c-bcm2835: the transfer is done with bytes still due
        break;
    case Outcome::nack:
        t.wire_ns = wire_ns(address_clocks, adapter.bus_hz);
        result = -EREMOTEIO;
        break;
    case Outcome::clock_timeout:
        if (adapter.driver->stretch_limit_ns != 0) {
            t.wire_ns = wire_ns(address_clocks, adapter.bus_hz) + adapter.driver->stretch_limit_ns;
            result = -EIO;
        } else {
            t.wire_ns = adapter.timeout_ns;
            result = -ETIMEDOUT;
        }
        break;
    case Outcome::hang:
        // The driver gives up at the adapter's timeout; the bus was held till then.
        t.wire_ns = adapter.timeout_ns;
        result = -ETIMEDOUT;
        break;
    }
    if (!read) {
        // What the slave got, or for a failed write what the master offered.
        t.count = std::min<size_t>(m.len, BSC_RECORDED_BYTES);
        std::copy(m.buf, m.buf + t.count, t.bytes);
    } else {
        t.count = std::min<size_t>(outcome == Outcome::ack ? moved : 0, BSC_RECORDED_BYTES);
    }
    clock.wait_until(start + t.wire_ns);
    bus.finished(t, clock.now_ns());
    return result;
}

int KernelI2c::smbus(I2cAdapter &adapter, uint16_t address, uint8_t read_write, uint8_t command, uint32_t size,
                     i2c_smbus_data *data, BusClock &clock)
{
    // i2c-dev's checks of the request.
    const bool known = size == I2C_SMBUS_QUICK || size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA ||
                       size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_DATA ||
                       size == I2C_SMBUS_I2C_BLOCK_BROKEN || size == I2C_SMBUS_I2C_BLOCK_DATA ||
                       size == I2C_SMBUS_BLOCK_PROC_CALL;
    if (!known || (read_write != I2C_SMBUS_READ && read_write != I2C_SMBUS_WRITE)) {
        return -EINVAL;
    }
    const bool uses_data = !(size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && read_write == I2C_SMBUS_WRITE));
    if (uses_data && data == nullptr) {
        return -EINVAL;
    }
    // i2c-dev works on its own copy: in as the request needs, out only
    // after success, and only as much as the size holds.
    const size_t data_size = size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA ? sizeof data->byte
                             : size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL ? sizeof data->word
                                                                                          : sizeof data->block;
    i2c_smbus_data copy = {};
    if (uses_data && (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL ||
                      size == I2C_SMBUS_I2C_BLOCK_DATA || read_write == I2C_SMBUS_WRITE)) {
        std::memcpy(&copy, data, data_size);
    }
    const bool copy_out = uses_data && (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL ||
                                        read_write == I2C_SMBUS_READ);
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read_write == I2C_SMBUS_READ) {
            copy.block[0] = I2C_SMBUS_BLOCK_MAX;
        }
    }

    // The core's emulation over plain transfers: a command byte (and data)
    // written, then for a read the answer after a repeated start.
    uint8_t out[I2C_SMBUS_BLOCK_MAX + 3] = {command};
    uint8_t in[I2C_SMBUS_BLOCK_MAX + 2] = {};
    i2c_msg messages[2] = {{address, 0, 1, out}, {address, I2C_M_RD, 0, in}};
    size_t count = read_write == I2C_SMBUS_READ ? 2 : 1;
    switch (size) {
    case I2C_SMBUS_QUICK:
        // The read/write bit is the data: an address and nothing more.
        messages[0].len = 0;
        messages[0].flags = read_write == I2C_SMBUS_READ ? I2C_M_RD : 0;
        count = 1;
        break;
    case I2C_SMBUS_BYTE:
        if (read_write == I2C_SMBUS_READ) {
            messages[0].flags = I2C_M_RD;
            count = 1;
        }
        break;
    case I2C_SMBUS_BYTE_DATA:
        if (read_write == I2C_SMBUS_READ) {
            messages[1].len = 1;
        } else {
            messages[0].len = 2;
            out[1] = copy.byte;
        }
        break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
        if (size == I2C_SMBUS_PROC_CALL || read_write == I2C_SMBUS_WRITE) {
            messages[0].len = 3;
            out[1] = static_cast<uint8_t>(copy.word & BYTE_MASK);
            out[2] = static_cast<uint8_t>(copy.word >> BITS_PER_BYTE);
        }
        if (size == I2C_SMBUS_PROC_CALL || read_write == I2C_SMBUS_READ) {
            messages[1].len = 2;
            count = 2;
        }
        break;
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
        if (size == I2C_SMBUS_BLOCK_PROC_CALL || read_write == I2C_SMBUS_WRITE) {
            if (copy.block[0] > I2C_SMBUS_BLOCK_MAX) {
                return -EINVAL;
            }
            messages[0].len = static_cast<uint16_t>(copy.block[0] + 2);
            std::memcpy(out + 1, copy.block, copy.block[0] + 1U);
        }
        if (size == I2C_SMBUS_BLOCK_PROC_CALL || read_write == I2C_SMBUS_READ) {
            // The driver reads the count byte, then as many as it says.
            messages[1].flags |= I2C_M_RECV_LEN;
            messages[1].len = 1;
            count = 2;
        }
        break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
        if (copy.block[0] > I2C_SMBUS_BLOCK_MAX) {
            return -EINVAL;
        }
        if (read_write == I2C_SMBUS_READ) {
            messages[1].len = copy.block[0];
        } else {
            messages[0].len = static_cast<uint16_t>(copy.block[0] + 1);
            std::memcpy(out + 1, copy.block + 1, copy.block[0]);
        }
        break;
    default:
        return -EOPNOTSUPP;
    }
    const int status = transfer(adapter, messages, count, clock);
    if (status < 0) {
        return status;
    }
    if (status != static_cast<int>(count)) {
        return -EIO;
    }
    if (read_write == I2C_SMBUS_READ || size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL) {
        switch (size) {
        case I2C_SMBUS_BYTE:
            copy.byte = out[0];
            break;
        case I2C_SMBUS_BYTE_DATA:
            copy.byte = in[0];
            break;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            copy.word = static_cast<uint16_t>(in[0] | (in[1] << BITS_PER_BYTE));
            break;
        case I2C_SMBUS_I2C_BLOCK_DATA:
            std::memcpy(copy.block + 1, in, copy.block[0]);
            break;
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_BLOCK_PROC_CALL:
            std::memcpy(copy.block, in, in[0] + 1U);
            break;
        default:
            break;
        }
    }
    if (copy_out) {
        std::memcpy(data, &copy, data_size);
    }
    return 0;
}

}  // namespace piemu
