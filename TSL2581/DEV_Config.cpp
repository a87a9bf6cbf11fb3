// Bus access for the TSL2581 on the Raspberry Pi's BSC1 I2C master
// (GPIO 2 = SDA, GPIO 3 = SCL, header pins 3 and 5), slave address 0x39.
#include "DEV_Config.h"

#include <bcm2835.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
// Pi 5, 500, CM5: the header's I2C is on the RP1 chip, behind PCIe.
constexpr char PI5_SOC[] = "brcm,bcm2712";
// A real list is some 40 bytes; what lies beyond this bound is not read.
constexpr size_t COMPATIBLE_MAX = 256;
constexpr char SUPPORTED_BOARDS[] =
    "this program drives only the I2C master of a BCM2835, BCM2836, BCM2837 or BCM2711 (Raspberry Pi 1 to 4, Zero)";

constexpr uint8_t TSL2581_I2C_ADDRESS = 0x39;  // 7-bit, ADDR SEL pin floating

// The baud rate is set first, as the library's own examples do; the divider
// that follows replaces its divider of 2500 (100 kHz) before any transfer.
constexpr uint32_t I2C_BAUDRATE_HZ = 100000;
// 250 MHz core clock / 626 = about 399.4 kHz, the sensor's fast mode.
constexpr uint16_t I2C_CLOCK_DIVIDER = BCM2835_I2C_CLOCK_DIVIDER_626;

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

// True on a board whose I2C master the library drives; otherwise one line
// on standard error says what was found and why the program stops.
bool board_supported()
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
        return false;
    }
    if (std::any_of(std::begin(SUPPORTED_SOCS), std::end(SUPPORTED_SOCS),
                    [&list, length](const char *soc) { return names(list, length, soc); })) {
        return true;
    }
    if (names(list, length, PI5_SOC)) {
        (void)fprintf(stderr,
                      "tsl2581: this is a Raspberry Pi 5 (%s): its I2C is on the RP1 chip, which this program "
                      "cannot drive\n",
                      PI5_SOC);
        return false;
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
    return false;
}

}  // namespace

uint8_t DEV_ModuleInit(void)
{
    if (!board_supported()) {
        // Nothing is mapped: the library is never asked to look.
        puts("bcm2835 init failed  !!! \r");
        return INIT_FAILED;
    }
    if (bcm2835_init() == 0) {
        // The library has already said why on standard error.
        puts("bcm2835 init failed  !!! \r");
        return INIT_FAILED;
    }
    // For any user but root the library maps only /dev/gpiomem: the I2C
    // master stays unmapped and every transfer would fault.
    if (bcm2835_i2c_begin() == 0) {
        (void)fputs("tsl2581: the I2C master is reachable only through /dev/mem: run as root\n", stderr);
        bcm2835_close();
        puts("bcm2835 init failed  !!! \r");
        return INIT_FAILED;
    }
    bcm2835_i2c_setSlaveAddress(TSL2581_I2C_ADDRESS);
    bcm2835_i2c_set_baudrate(I2C_BAUDRATE_HZ);
    bcm2835_i2c_setClockDivider(I2C_CLOCK_DIVIDER);
    puts("bcm2835 init success !!! \r");
    return INIT_OK;
}

void DEV_ModuleExit(void)
{
    // Pins back to inputs first, while the GPIO block is still mapped.
    bcm2835_i2c_end();
    bcm2835_close();
}

void DEV_ModuleExitFromSignal(void)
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

// The library's reason codes are not inspected: a lost write is not retried,
// and a lost read shows up as its own command byte.
void bcm2835_IIC_Write(uint8_t add_, uint8_t data_)
{
    const char Buf[WRITE_LENGTH] = {static_cast<char>(add_), static_cast<char>(data_)};
    bcm2835_i2c_write(Buf, WRITE_LENGTH);
}

uint8_t bcm2835_IIC_Read(uint8_t add_)
{
    // The read stores only the bytes that arrive, so a transfer that gets
    // none leaves the command byte in the buffer.
    char Buf[READ_LENGTH] = {static_cast<char>(add_)};
    bcm2835_i2c_write(Buf, READ_LENGTH);
    bcm2835_i2c_read(Buf, READ_LENGTH);
    return static_cast<uint8_t>(Buf[0]);
}
