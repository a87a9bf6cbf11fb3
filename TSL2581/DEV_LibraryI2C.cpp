// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "DEV_LibraryI2C.h"
#include "Say.h"
#include "DEV_Config.h"

#include <bcm2835.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {


// The baud rate is set first, as the library's own examples do; the divider
// that follows replaces its divider of 2500 (100 kHz) before any transfer.
constexpr uint32_t I2C_BAUDRATE_HZ = 100000;

// BSC1's clock is the VPU's core clock divided by DIV (lowest bit ignored),
// and the core clock differs by board. The divider is the smallest even one
// that keeps SCL within the sensor's fast mode at the core clock's maximum
// (it drops towards core_freq_min when idle, which only slows the bus).
constexpr uint32_t SENSOR_MAX_SCL_HZ = 400000;  // TSL2581: I2C fast mode
constexpr uint32_t DIVIDER_MIN = 2;
constexpr uint32_t DIVIDER_MAX = 0xFFFE;  // DIV is 16 bits, its lowest ignored
constexpr uint16_t divider_for(uint32_t core_hz)
{
    uint32_t divider = core_hz / SENSOR_MAX_SCL_HZ + (core_hz % SENSOR_MAX_SCL_HZ != 0 ? 1 : 0);
    divider += divider & 1U;
    return static_cast<uint16_t>(std::min(std::max(divider, DIVIDER_MIN), DIVIDER_MAX));
}
constexpr uint32_t MHZ = 1000000;
constexpr uint32_t KHZ = 1000;
// The library's own divider for its 250 MHz: about 399.4 kHz, the bus speed
// that goes unmentioned.
constexpr uint32_t LIBRARY_CORE_HZ = 250 * MHZ;
static_assert(divider_for(LIBRARY_CORE_HZ) == BCM2835_I2C_CLOCK_DIVIDER_626, "a 250 MHz core keeps the divider 626");
constexpr uint32_t USUAL_SCL_KHZ = LIBRARY_CORE_HZ / BCM2835_I2C_CLOCK_DIVIDER_626 / KHZ;  // 399

// The firmware's mailbox (Raspberry Pi's kernels; Debian's have no
// /dev/vcio): one property request, GET_MAX_CLOCK_RATE for the CORE clock,
// answered in place. Every field is a 32-bit word: the buffer's size in
// bytes, the request code, then the tag (id, value size, request/response
// indicator, value: clock id and rate), then the end tag.
constexpr char MAILBOX_DEVICE[] = "/dev/vcio";
constexpr unsigned VCIO_MAGIC = 100;
constexpr unsigned long IOCTL_MBOX_PROPERTY = _IOWR(VCIO_MAGIC, 0, char *);
constexpr uint32_t MBOX_REQUEST = 0x00000000;
constexpr uint32_t MBOX_SUCCESS = 0x80000000;
constexpr uint32_t TAG_GET_MAX_CLOCK_RATE = 0x00030004;
constexpr uint32_t TAG_RESPONSE = 0x80000000;
constexpr uint32_t TAG_END = 0;
constexpr uint32_t CLOCK_ID_CORE = 4;
constexpr uint32_t CLOCK_VALUE_BYTES = 8;  // clock id, rate
enum MailboxWord : size_t { BUFFER_SIZE, CODE, TAG, VALUE_SIZE, INDICATOR, CLOCK_ID, RATE, END, WORDS };
// An answer outside this range is not a core clock: the board's default stands.
constexpr uint32_t CORE_HZ_MIN = 50 * MHZ;
constexpr uint32_t CORE_HZ_MAX = 2000 * MHZ;

constexpr uint32_t WRITE_LENGTH = 2;  // command byte + data byte
constexpr uint32_t READ_LENGTH = 1;   // one register, one byte

// From version 1.73 on, the library gives up on a write whose DONE never
// comes, with this reason code (BCM2835_I2C_REASON_ERROR_TIMEOUT, a name
// that older headers lack), where older versions poll for ever. Either way
// the I2C master is stuck: no later transfer would fare better.
constexpr uint8_t I2C_REASON_ERROR_TIMEOUT = 0x08;

// GPFSEL0 holds the function of GPIO 0 to 9, three bits each; SDA1 and SCL1
// are GPIO 2 and 3.
constexpr uint32_t GPFSEL0_INDEX = BCM2835_GPFSEL0 / sizeof(uint32_t);
constexpr unsigned FSEL_BITS = 3;
constexpr unsigned SDA1_SHIFT = RPI_V2_GPIO_P1_03 * FSEL_BITS;
constexpr unsigned SCL1_SHIFT = RPI_V2_GPIO_P1_05 * FSEL_BITS;
constexpr uint32_t I2C_PINS_FSEL_MASK =
    (uint32_t{BCM2835_GPIO_FSEL_MASK} << SDA1_SHIFT) | (uint32_t{BCM2835_GPIO_FSEL_MASK} << SCL1_SHIFT);
constexpr uint32_t I2C_PINS_INPUT =
    (uint32_t{BCM2835_GPIO_FSEL_INPT} << SDA1_SHIFT) | (uint32_t{BCM2835_GPIO_FSEL_INPT} << SCL1_SHIFT);

// The firmware's maximum core clock, or 0 where the mailbox cannot say.
uint32_t firmware_core_hz()
{
    const int mailbox = open(MAILBOX_DEVICE, O_RDWR | O_CLOEXEC);
    if (mailbox < 0) {
        return 0;
    }
    alignas(16) uint32_t message[WORDS] = {};
    message[BUFFER_SIZE] = sizeof message;
    message[CODE] = MBOX_REQUEST;
    message[TAG] = TAG_GET_MAX_CLOCK_RATE;
    message[VALUE_SIZE] = CLOCK_VALUE_BYTES;
    message[CLOCK_ID] = CLOCK_ID_CORE;
    message[END] = TAG_END;
    const int result = ioctl(mailbox, IOCTL_MBOX_PROPERTY, message);
    (void)close(mailbox);
    const bool answered = result >= 0 && message[CODE] == MBOX_SUCCESS && (message[INDICATOR] & TAG_RESPONSE) != 0 &&
                          message[CLOCK_ID] == CLOCK_ID_CORE;
    return answered && message[RATE] >= CORE_HZ_MIN && message[RATE] <= CORE_HZ_MAX ? message[RATE] : 0;
}

// The divider for the board's core clock: the firmware's maximum where the
// mailbox tells it, else the board's default. One line on standard error
// says the bus speed where it is not the usual 399 kHz.
uint16_t bus_divider(uint32_t default_core_hz)
{
    const uint32_t firmware_hz = firmware_core_hz();
    const uint32_t core_hz = firmware_hz != 0 ? firmware_hz : default_core_hz;
    const uint16_t divider = divider_for(core_hz);
    const uint32_t scl_khz = core_hz / divider / KHZ;
    if (scl_khz != USUAL_SCL_KHZ) {
        Say_Line(Message::BUS_SPEED, scl_khz, core_hz / MHZ,
                 firmware_hz != 0 ? Message::CORE_CLOCK_FROM_FIRMWARE : Message::CORE_CLOCK_DEFAULT,
                 static_cast<unsigned>(divider));
    }
    return divider;
}

Library_Transfer result_of(uint8_t reason)
{
    if (reason == I2C_REASON_ERROR_TIMEOUT) {
        return Library_Transfer::stuck;
    }
    return reason == BCM2835_I2C_REASON_OK ? Library_Transfer::done : Library_Transfer::failed;
}

}  // namespace

bool LibraryI2C_Open(uint32_t default_core_hz, void (*pins_taken)(void))
{
    if (bcm2835_init() == 0) {
        // The library has already said why on standard error. EPERM has
        // three causes, none of which the program can tell apart from here.
        if (errno == EPERM) {
            Say_Line(Message::DEVMEM_REFUSED);
        }
        return false;
    }
    // For any user but root the library maps only /dev/gpiomem: the I2C
    // master stays unmapped and every transfer would fault.
    if (bcm2835_i2c_begin() == 0) {
        Say_Line(Message::DEVMEM_NEEDS_ROOT);
        bcm2835_close();
        return false;
    }
    pins_taken();
    bcm2835_i2c_setSlaveAddress(TSL2581_I2C_ADDRESS);
    bcm2835_i2c_set_baudrate(I2C_BAUDRATE_HZ);
    bcm2835_i2c_setClockDivider(bus_divider(default_core_hz));
    return true;
}

Library_Transfer LibraryI2C_Write(const uint8_t *bytes, uint32_t length)
{
    char Buf[WRITE_LENGTH] = {};
    const uint32_t sent = std::min(length, WRITE_LENGTH);
    std::copy(bytes, bytes + sent, Buf);
    return result_of(bcm2835_i2c_write(Buf, sent));
}

Library_Transfer LibraryI2C_ReadRegister(uint8_t command, uint8_t *value)
{
    const uint8_t Command[READ_LENGTH] = {command};
    const Library_Transfer written = LibraryI2C_Write(Command, READ_LENGTH);
    if (written != Library_Transfer::done) {
        return written;
    }
    char Buf[READ_LENGTH] = {};
    const Library_Transfer read = result_of(bcm2835_i2c_read(Buf, READ_LENGTH));
    if (read == Library_Transfer::done) {
        *value = static_cast<uint8_t>(Buf[0]);
    }
    return read;
}

void LibraryI2C_Close(void)
{
    // Pins back to inputs first, while the GPIO block is still mapped.
    bcm2835_i2c_end();
    bcm2835_close();
}

void LibraryI2C_CloseFromSignal(void)
{
    // What bcm2835_i2c_end and bcm2835_close do, without calling into the
    // library, which may be in the middle of a transfer: the two pins back
    // to inputs, leaving the other eight pins of the register as they are,
    // then the library's one mapping of the peripherals. The barriers are
    // the library's own between accesses to two peripherals (the BSC was
    // the last one touched).
    volatile uint32_t *const gpfsel0 = bcm2835_gpio + GPFSEL0_INDEX;
    __sync_synchronize();
    *gpfsel0 = (*gpfsel0 & ~I2C_PINS_FSEL_MASK) | I2C_PINS_INPUT;
    __sync_synchronize();
    (void)munmap(bcm2835_peripherals, bcm2835_peripherals_size);
}
