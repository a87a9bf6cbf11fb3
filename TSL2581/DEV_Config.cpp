// Bus access for the TSL2581 on the Raspberry Pi's BSC1 I2C master
// (GPIO 2 = SDA, GPIO 3 = SCL, header pins 3 and 5), slave address 0x39.
#include "DEV_Config.h"

#include <bcm2835.h>
#include <sys/mman.h>

#include <cstdio>

namespace {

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

}  // namespace

uint8_t DEV_ModuleInit(void)
{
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
