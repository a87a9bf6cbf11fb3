// tsl2581: prints the TSL2581's ID, initialises it, then prints the
// illuminance in whole lux every 500 ms until SIGINT stops it.
#include "DEV_Config.h"
#include "TSL2581.h"

#include <bcm2835.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint8_t INIT_FAILED = 1;
constexpr uint8_t ID_MASK = 0xF0;  // part number; the revision is not shown
// Must match what Init_TSL2581 programs: gain 16x, 148 integration cycles.
constexpr uint16_t LUX_GAIN_INDEX = 2;
constexpr uint16_t LUX_INTEGRATION_CYCLES = 148;
constexpr unsigned int PASS_PAUSE_MS = 500;

// The handler only records the request; the main flow stops between steps,
// so no transfer or print is cut in half.
volatile sig_atomic_t stop_requested = 0;
// While set, the handler leaves the pause at once through pause_exit: a
// request that lands just before the sleep starts must not wait 500 ms.
volatile sig_atomic_t in_pause = 0;
sigjmp_buf pause_exit;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void Handler(int signo)
{
    (void)signo;
    stop_requested = 1;
    if (in_pause != 0) {
        // Only the pause is left this way: it holds no state of its own.
        siglongjmp(pause_exit, 1);  // NOLINT(cert-err52-cpp)
    }
}

[[noreturn]] void Stop()
{
    puts("\r\nHandler:Program stop\r");
    DEV_ModuleExit();
    exit(0);  // NOLINT(concurrency-mt-unsafe): one thread
}

void StopIfRequested()
{
    if (stop_requested != 0) {
        Stop();
    }
}

void Pause()
{
    if (sigsetjmp(pause_exit, 1) == 0) {  // NOLINT(cert-err52-cpp)
        in_pause = 1;
        if (stop_requested == 0) {
            bcm2835_delay(PASS_PAUSE_MS);
        }
    }
    in_pause = 0;
}

void InstallHandler()
{
    // Installed even when the parent left SIGINT ignored. SIGINT is blocked
    // while the handler runs, and it stays installed.
    struct sigaction action = {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
    // Each line reaches a pipe or file as soon as it is written, so a reader
    // sees every reading live and an end by another signal loses none.
    (void)setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    if (DEV_ModuleInit() == INIT_FAILED) {
        return INIT_FAILED;
    }
    InstallHandler();
    StopIfRequested();

    const uint8_t id = Read_ID();
    StopIfRequested();
    printf("READ ID = 0x%02X\n\t", id & ID_MASK);
    StopIfRequested();
    puts("---- i2c sensor init ----");
    StopIfRequested();
    Init_TSL2581();
    StopIfRequested();

    for (;;) {
        const int lux = static_cast<int>(calculateLux(LUX_GAIN_INDEX, LUX_INTEGRATION_CYCLES));
        StopIfRequested();
        printf("lux = %d \r\n", lux);
        StopIfRequested();
        Pause();
        StopIfRequested();
    }
}
