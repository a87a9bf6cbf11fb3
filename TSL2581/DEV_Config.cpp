// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Bus access for the TSL2581 on the Raspberry Pi header's I2C bus (GPIO 2 =
// SDA, GPIO 3 = SCL, header pins 3 and 5), slave address 0x39: through the
// bcm2835 library and the SoC's BSC1 I2C master, or, where the kernel's own
// I2C driver holds the header's controller, through that driver.
#include "DEV_Config.h"
#include "DEV_KernelI2C.h"
#include "DEV_Lock.h"

#include <bcm2835.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The board's device tree: NUL-terminated strings, the board first, then
// its SoC. The library finds the peripherals only on the SoCs below; on
// any other machine it would fall back to the Pi 1's addresses and map
// whatever lies there, so nothing is mapped unless one of them is named.
constexpr char DEVICE_TREE_COMPATIBLE[] = "/proc/device-tree/compatible";
constexpr const char *SUPPORTED_SOCS[] = {
    "brcm,bcm2835",  // Pi 1, Zero, Zero W, CM1
    "brcm,bcm2836",  // Pi 2
    "brcm,bcm2837",  // Pi 3, 3+, Zero 2 W, CM3
    "brcm,bcm2711",  // Pi 4, 400, CM4
    "brcm,bcm2838",  // the Pi 4 in some older kernels
};
// Pi 5, 500, CM5: the header's I2C is on the RP1 chip, behind PCIe, out of
// the library's reach: only the kernel's driver can drive it.
constexpr char PI5_SOC[] = "brcm,bcm2712";
// A real list is some 40 bytes; what lies beyond this bound is not read.
constexpr size_t COMPATIBLE_MAX = 256;
constexpr char SUPPORTED_BOARDS[] =
    "this program works only on a Raspberry Pi: BCM2835, BCM2836, BCM2837, BCM2711 or BCM2712 (Pi 1 to 5, Zero)";

constexpr uint8_t TSL2581_I2C_ADDRESS = 0x39;  // 7-bit, ADDR SEL pin floating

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

// The core clock's default by board (Raspberry Pi's config.txt table,
// core_freq), first match in this order: the board's own compatible string,
// then its SoC's. A Pi Zero is a BCM2835 as a Pi 1 is, at a faster clock.
struct CoreClock {
    const char *compatible;
    // cppcheck-suppress unusedStructMember ; read through find_if's result
    uint32_t hz;
};
constexpr CoreClock DEFAULT_CORE_CLOCKS[] = {
    {"raspberrypi,model-zero", 400 * MHZ},
    {"raspberrypi,model-zero-w", 400 * MHZ},
    {"brcm,bcm2835", 250 * MHZ},  // Pi 1, CM1
    {"brcm,bcm2836", 250 * MHZ},  // Pi 2
    {"brcm,bcm2837", 400 * MHZ},  // Pi 3, 3+, Zero 2 W, CM3
    {"brcm,bcm2711", 500 * MHZ},  // Pi 4, 400, CM4
    {"brcm,bcm2838", 500 * MHZ},
};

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

constexpr uint8_t INIT_OK = 0;
constexpr uint8_t INIT_FAILED = 1;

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

// Whether the list (NUL-terminated strings in `length` bytes) holds `name`.
bool names(const char *list, size_t length, const char *name)
{
    for (size_t at = 0; at < length; at += strlen(list + at) + 1) {
        if (strcmp(list + at, name) == 0) {
            return true;
        }
    }
    return false;
}

// The boards, by what drives the header's I2C.
enum class Board : uint8_t {
    Unsupported,  // not a Raspberry Pi: nothing may be touched
    Bcm283x,      // Pi 1 to 4: BSC1, through the library or the kernel's driver
    Bcm2712,      // Pi 5: RP1's I2C1, through the kernel's driver only
};

// The board's default core clock by its compatible strings.
uint32_t default_core_hz(const char *list, size_t length)
{
    const auto *const found = std::find_if(std::begin(DEFAULT_CORE_CLOCKS), std::end(DEFAULT_CORE_CLOCKS),
                                           [list, length](const CoreClock &c) { return names(list, length, c.compatible); });
    return found != std::end(DEFAULT_CORE_CLOCKS) ? found->hz : LIBRARY_CORE_HZ;
}

// Which board this is, and its default core clock; on any other machine
// one line on standard error says what was found and why the program stops.
Board board_kind(uint32_t &core_hz)
{
    char list[COMPATIBLE_MAX + 1] = {};  // the last byte stays NUL
    size_t length = 0;
    int error = 0;
    FILE *file = fopen(DEVICE_TREE_COMPATIBLE, "rb");
    if (file == nullptr) {
        error = errno;
    } else {
        length = fread(list, 1, COMPATIBLE_MAX, file);
        if (ferror(file) != 0) {
            error = errno != 0 ? errno : EIO;
        }
        if (length == COMPATIBLE_MAX && fgetc(file) != EOF) {
            // Longer than any real list: the string cut at the bound is dropped.
            while (length > 0 && list[length - 1] != '\0') {
                --length;
            }
        }
        (void)fclose(file);
    }
    if (error != 0) {
        const char *why = strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
        (void)fprintf(stderr, "tsl2581: cannot read the device tree (%s: %s): %s\n", DEVICE_TREE_COMPATIBLE, why,
                      SUPPORTED_BOARDS);
        return Board::Unsupported;
    }
    if (std::any_of(std::begin(SUPPORTED_SOCS), std::end(SUPPORTED_SOCS),
                    [&list, length](const char *soc) { return names(list, length, soc); })) {
        core_hz = default_core_hz(list, length);
        return Board::Bcm283x;
    }
    if (names(list, length, PI5_SOC)) {
        return Board::Bcm2712;
    }
    // What was found, on one line: blanks between the strings, '?' for
    // anything unprintable.
    while (length > 0 && list[length - 1] == '\0') {
        --length;
    }
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(list[i]);
        list[i] = c == '\0' ? ' ' : (isprint(c) != 0 ? list[i] : '?');
    }
    (void)fprintf(stderr, "tsl2581: the device tree names \"%.*s\": %s\n", static_cast<int>(length), list,
                  SUPPORTED_BOARDS);
    return Board::Unsupported;
}

// The path every transfer takes, chosen once at set-up.
enum class BusPath : uint8_t { None, Library, Kernel };
BusPath bus_path = BusPath::None;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// Set by DEV_Stop_Transfers, from the SIGINT handler, until the next set-up.
volatile sig_atomic_t transfers_stopped = 0;
// Set when the library gave up on a transfer that never ended, until the
// next set-up.
bool bus_stood_still = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

uint8_t init_failed()
{
    puts("bcm2835 init failed  !!! \r");
    return INIT_FAILED;
}

uint8_t init_succeeded(BusPath path)
{
    bus_path = path;
    transfers_stopped = 0;
    bus_stood_still = false;
    puts("bcm2835 init success !!! \r");
    return INIT_OK;
}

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
        (void)fprintf(stderr, "tsl2581: the I2C bus runs at %u kHz (core clock %u MHz, %s; divider %u)\n", scl_khz,
                      core_hz / MHZ, firmware_hz != 0 ? "the firmware's maximum" : "this board's default",
                      static_cast<unsigned>(divider));
    }
    return divider;
}

// BSC1 through the bcm2835 library, on a Pi 1 to 4 whose kernel leaves it
// alone.
uint8_t init_library(uint32_t default_core_hz)
{
    if (bcm2835_init() == 0) {
        // The library has already said why on standard error. EPERM has
        // three causes, none of which the program can tell apart from here.
        if (errno == EPERM) {
            (void)fputs("tsl2581: the kernel does not let /dev/mem map the peripherals, for one of three causes: "
                        "it is built with CONFIG_IO_STRICT_DEVMEM (as Debian's kernels are) and booted without "
                        "iomem=relaxed; the program lacks the capability CAP_SYS_RAWIO (in a container, or a service "
                        "that drops it); or the kernel is locked down (lockdown=, Secure Boot). Enable the kernel's I2C "
                        "driver (dtparam=i2c_arm=on), which the program then uses and which needs none of these\n",
                        stderr);
        }
        return init_failed();
    }
    // For any user but root the library maps only /dev/gpiomem: the I2C
    // master stays unmapped and every transfer would fault.
    if (bcm2835_i2c_begin() == 0) {
        (void)fputs("tsl2581: the I2C master is reachable only through /dev/mem: run as root, or enable the "
                    "kernel's I2C driver (dtparam=i2c_arm=on), which needs no root\n",
                    stderr);
        bcm2835_close();
        return init_failed();
    }
    // The pins are the bus's from here: a stop from now on releases them.
    bus_path = BusPath::Library;
    bcm2835_i2c_setSlaveAddress(TSL2581_I2C_ADDRESS);
    bcm2835_i2c_set_baudrate(I2C_BAUDRATE_HZ);
    bcm2835_i2c_setClockDivider(bus_divider(default_core_hz));
    return init_succeeded(BusPath::Library);
}

}  // namespace

uint8_t DEV_ModuleInit(void)
{
    uint32_t default_core_hz = LIBRARY_CORE_HZ;
    const Board board = board_kind(default_core_hz);
    if (board == Board::Unsupported) {
        // Nothing is mapped: the library is never asked to look.
        return init_failed();
    }
    // Where the kernel's driver holds the header's controller, its registers
    // and pins are the driver's: the library would change them under it
    // (and on a Pi 5 cannot reach them at all). So the kernel's adapter is
    // looked for first, and once it is found the library is never tried,
    // not even when the adapter cannot be used.
    const int32_t adapter =
        KernelI2C_FindAdapter(board == Board::Bcm2712 ? HeaderController::RP1_I2C1 : HeaderController::BSC1);
    if (adapter == KERNEL_I2C_LOOKUP_FAILED) {
        return init_failed();
    }
    const bool kernel = adapter != KERNEL_I2C_NO_ADAPTER;
    if (!kernel && board == Board::Bcm2712) {
        (void)fprintf(stderr,
                      "tsl2581: this is a Raspberry Pi 5 (%s), whose header I2C only the kernel can drive, and the "
                      "kernel's I2C is off: enable it (dtparam=i2c_arm=on in /boot/firmware/config.txt, or sudo "
                      "raspi-config, Interface Options, I2C) and reboot\n",
                      PI5_SOC);
        return init_failed();
    }
    // One meter per sensor: the path is chosen, and nothing of the bus is
    // opened yet.
    if (!DEV_Lock_Take()) {
        return init_failed();
    }
    if (kernel) {
        return KernelI2C_Open(adapter) == 0 ? init_succeeded(BusPath::Kernel) : init_failed();
    }
    return init_library(default_core_hz);
}

void DEV_ModuleExit(void)
{
    if (bus_path == BusPath::Kernel) {
        KernelI2C_Close();
    } else {
        // Pins back to inputs first, while the GPIO block is still mapped.
        bcm2835_i2c_end();
        bcm2835_close();
    }
    bus_path = BusPath::None;
    bus_stood_still = false;
}

void DEV_ModuleExitFromSignal(void)
{
    if (bus_path == BusPath::Kernel) {
        KernelI2C_Close();
        return;
    }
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

// A register write is one transfer of the command byte and the data byte on
// both paths. A register read differs: on the kernel's path it is one
// transaction, the command byte, a repeated start and the byte, so that no
// other client of the kernel's bus (i2cget, a second program) can land
// between the two and move the sensor's register pointer; on the library's
// path a one-byte write of the command byte, then a separate one-byte read,
// a stop between them: no kernel client can use BSC1 while its driver is
// unbound, and the lock keeps a second meter off (a program that drives
// BSC1 itself through /dev/mem still could). Every transfer's result is
// taken: the library's reason code, or the kernel's count (its errno says
// why). A failed access is made once more at once: a lost transfer on a
// noisy bus costs one more, and a sensor that is gone costs two.

namespace {

constexpr unsigned ACCESS_TRIES = 2;

// From version 1.73 on, the library gives up on a write whose DONE never
// comes, with this reason code (BCM2835_I2C_REASON_ERROR_TIMEOUT, a name
// that older headers lack), where older versions poll for ever. Either way
// the I2C master is stuck: no later transfer would fare better.
constexpr uint8_t I2C_REASON_ERROR_TIMEOUT = 0x08;

uint32_t transfer_failures = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

bool counted(bool went_through)
{
    if (!went_through) {
        ++transfer_failures;
    }
    return went_through;
}

// Whether a transfer may start: on the kernel's path not after the stop
// was asked for, since there it could hold the stop for a driver timeout.
bool may_start()
{
    return !bus_stood_still && (bus_path != BusPath::Kernel || transfers_stopped == 0);
}

// The library's reason code: whether the transfer went through.
bool library_result(uint8_t reason)
{
    if (reason == I2C_REASON_ERROR_TIMEOUT) {
        bus_stood_still = true;
    }
    return counted(reason == BCM2835_I2C_REASON_OK);
}

bool write_transfer(const uint8_t *bytes, uint32_t length)
{
    if (!may_start()) {
        return false;
    }
    if (bus_path == BusPath::Kernel) {
        return counted(KernelI2C_Write(bytes, length));
    }
    char Buf[WRITE_LENGTH] = {};
    std::copy(bytes, bytes + length, Buf);
    return library_result(bcm2835_i2c_write(Buf, length));
}

// The library's read transfer of one byte, after its command's write.
bool read_transfer(uint8_t *byte)
{
    if (!may_start()) {
        return false;
    }
    char Buf[READ_LENGTH] = {};
    if (!library_result(bcm2835_i2c_read(Buf, READ_LENGTH))) {
        return false;
    }
    *byte = static_cast<uint8_t>(Buf[0]);
    return true;
}

// One register read: on the kernel's path one transaction, counted as one
// failure when either of its messages fails (as on the library's path,
// where a read follows only a command that went through).
bool read_access(uint8_t command, uint8_t *byte)
{
    if (bus_path == BusPath::Kernel) {
        return may_start() && counted(KernelI2C_ReadRegister(command, byte));
    }
    const uint8_t Buf[READ_LENGTH] = {command};
    return write_transfer(Buf, READ_LENGTH) && read_transfer(byte);
}

}  // namespace

bool bcm2835_IIC_Write(uint8_t add_, uint8_t data_)
{
    const uint8_t Buf[WRITE_LENGTH] = {add_, data_};
    for (unsigned attempt = 0; attempt < ACCESS_TRIES; ++attempt) {
        if (write_transfer(Buf, WRITE_LENGTH)) {
            return true;
        }
    }
    return false;
}

bool bcm2835_IIC_Read(uint8_t add_, uint8_t *data_)
{
    // Without its command byte the read would fetch whatever register the
    // sensor points at, so a read follows only a command that went through,
    // and a read that failed is made again with its command.
    for (unsigned attempt = 0; attempt < ACCESS_TRIES; ++attempt) {
        uint8_t byte = 0;
        if (read_access(add_, &byte)) {
            *data_ = byte;
            return true;
        }
    }
    return false;
}

uint32_t DEV_Transfer_Failures(void) { return transfer_failures; }

void DEV_Stop_Transfers(void) { transfers_stopped = 1; }

bool DEV_Bus_Stood_Still(void) { return bus_stood_still; }

bool DEV_Bus_Open(void) { return bus_path != BusPath::None; }
