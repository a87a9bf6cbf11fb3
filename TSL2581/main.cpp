// tsl2581: prints the TSL2581's ID, initialises it, then prints the
// illuminance in whole lux every 500 ms until SIGINT stops it, moving the
// sensor to a less sensitive range when the light fills it and back when
// the light falls.
#include "DEV_Config.h"
#include "TSL2581.h"

#include <bcm2835.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr uint8_t INIT_FAILED = 1;
constexpr uint8_t ID_MASK = 0xF0;  // part number; the revision is not shown
// What Init_TSL2581 programs: gain 16x, 148 integration cycles.
constexpr uint8_t FIRST_RANGE = 0;
constexpr unsigned int PASS_PAUSE_MS = 500;

constexpr char STOP_LINE[] = "\r\nHandler:Program stop\r\n";
constexpr int STOP_STATUS = 0;

// How long the first SIGINT waits for the main flow before the watchdog
// stops the program itself. What is left of a sensor step after a request
// takes about a millisecond on the Pi (a few transfers, 0.4 ms on the wire
// for a whole pass; the init wait ends at the signal), so only a transfer
// that never ends is cut. The stop comes at most this long after Ctrl-C.
constexpr long WATCHDOG_NS = 200L * 1000 * 1000;
constexpr int WATCHDOG_SIGNAL = SIGALRM;

// The handler only records the request; the main flow stops between steps,
// so no transfer or print is cut in half.
volatile sig_atomic_t stop_requested = 0;
// While set, the handler leaves the pause at once through pause_exit: a
// request that lands just before the sleep starts must not wait 500 ms.
volatile sig_atomic_t in_pause = 0;
sigjmp_buf pause_exit;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Set across each sensor step (ID read, initialisation, one pass's reads, a
// change of range), the only steps in which the bus can hold the main flow
// for ever: a transfer whose DONE never comes keeps the library polling.
// Outside them the main flow is at most one print away from its own stop,
// which needs no bus. Standard output's buffer is empty inside them (see
// EnterBus), so the watchdog's stop loses and repeats no byte of it.
volatile sig_atomic_t on_the_bus = 0;
timer_t watchdog;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t have_watchdog = 0;

void Handler(int signo)
{
    (void)signo;
    if (stop_requested == 0) {
        stop_requested = 1;
        DEV_Stop_Transfers();
        // Armed by the first request alone, so that more Ctrl-Cs cannot put
        // the stop off.
        if (have_watchdog != 0) {
            const itimerspec once = {{0, 0}, {0, WATCHDOG_NS}};
            (void)timer_settime(watchdog, 0, &once, nullptr);
        }
    }
    if (in_pause != 0) {
        // Only the pause is left this way: it holds no state of its own.
        siglongjmp(pause_exit, 1);  // NOLINT(cert-err52-cpp)
    }
}

// Async-signal-safe calls only: the main flow may be anywhere in the library.
void Watchdog(int signo)
{
    if (stop_requested == 0) {
        // Not the program's timer: a SIGALRM from outside ends the program
        // by its default action, as every other signal does.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        (void)sigaction(signo, &fallback, nullptr);
        (void)raise(signo);
        return;
    }
    if (on_the_bus == 0) {
        return;  // the main flow stops by itself
    }
    const char *rest = STOP_LINE;
    size_t left = sizeof STOP_LINE - 1;
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, rest, left);
        if (n <= 0) {
            break;  // nobody can read it: the release still follows
        }
        rest += n;
        left -= static_cast<size_t>(n);
    }
    DEV_ModuleExitFromSignal();
    _exit(STOP_STATUS);
}

[[noreturn]] void Stop()
{
    on_the_bus = 0;  // from here the watchdog leaves the stop to this one
    (void)fputs(STOP_LINE, stdout);
    DEV_ModuleExit();
    exit(STOP_STATUS);  // NOLINT(concurrency-mt-unsafe): one thread
}

void StopIfRequested()
{
    if (stop_requested != 0) {
        Stop();
    }
}

// Around each sensor step. The request is tested after the mark is set: one
// that came before it stops here, and one that comes after finds the mark.
void EnterBus()
{
    // Every line before a step ends in a newline, so this writes nothing;
    // it makes sure the watchdog has nothing buffered to lose.
    (void)fflush(stdout);
    on_the_bus = 1;
    StopIfRequested();
}

void LeaveBus()
{
    on_the_bus = 0;
    StopIfRequested();
}

// The pause after each line, and the wait for a new range's first
// integration: a request during either ends it at once.
void Pause(unsigned int ms)
{
    if (sigsetjmp(pause_exit, 1) == 0) {  // NOLINT(cert-err52-cpp)
        in_pause = 1;
        if (stop_requested == 0) {
            bcm2835_delay(ms);
        }
    }
    in_pause = 0;
}

// ---- The pass -------------------------------------------------------------
//
// A reading is printed only when every transfer of its pass went through and
// the sensor said that its counts are of the setting in force (ADC_VALID
// after that setting's ADC start). A failed transfer is made once more at
// once by the bus module; a pass in which a transfer still failed prints no
// line, and the next pass reads the setting back before it trusts a count,
// or initialises the sensor again when a setting may be lost.

// What the meter knows of the sensor.
struct Meter {
    uint8_t range = FIRST_RANGE;
    bool configured = false;  // the range's setting written, and its integration seen to end
    bool suspect = false;     // a transfer failed: read the setting back first
    bool answering = true;    // false from the stderr line that says it is gone
    bool ever_answered = false;
    bool stalled_said = false;  // the line about an integration that does not end
};

// The ID line's byte when the ID read fails: no TSL258x has part number 0.
constexpr uint8_t NO_ID = 0x00;

// After a setting is written: one nominal integration, then CONTROL every
// few milliseconds until ADC_VALID, for an oscillator that runs slow (the
// sensor's is ±15 %), up to twice the nominal time.
constexpr unsigned int VALID_POLL_MS = 5;
constexpr uint32_t VALID_TIMEOUT_FACTOR = 2;

constexpr char WIRING_HINT[] =
    "check the sensor's wiring (VIN to 3.3 V, GND to ground, SDA to GPIO 2 = pin 3, SCL to GPIO 3 = pin 5); "
    "with the kernel's I2C on, i2cdetect -y N (N of /dev/i2c-N, 1 on Raspberry Pi OS) shows 39 where it "
    "answers. Waiting for it";

void SensorGone(Meter &m)
{
    if (m.answering) {
        (void)fprintf(stderr, "tsl2581: %s at I2C address 0x39: %s\n",
                      m.ever_answered ? "the sensor stopped answering" : "nothing answers", WIRING_HINT);
        m.answering = false;
    }
    m.configured = false;
}

void SensorAnswers(Meter &m)
{
    if (!m.answering) {
        // It may have lost its power meanwhile: set up from scratch.
        (void)fprintf(stderr, "tsl2581: the sensor answers at I2C address 0x39%s: initialising it\n",
                      m.ever_answered ? " again" : "");
        m.answering = true;
        m.configured = false;
    }
    m.ever_answered = true;
}

bool Failed(Meter &m)
{
    m.suspect = true;
    return false;
}

// Waits until the integration that the setting just written started has
// ended. False when a read failed or ADC_VALID did not come in time (then
// the setting is not trusted).
bool WaitValid(Meter &m)
{
    const uint32_t nominal = Range_Integration_Ms(m.range);
    const uint32_t timeout = VALID_TIMEOUT_FACTOR * nominal;
    uint32_t waited = nominal;
    Pause(nominal);
    for (;;) {
        StopIfRequested();
        uint8_t control = 0;
        EnterBus();
        const bool read = Read_Control(&control);
        LeaveBus();
        if (!read) {
            m.configured = false;
            return Failed(m);
        }
        if (Adc_Valid(control)) {
            return true;
        }
        if (waited >= timeout) {
            if (!m.stalled_said) {
                (void)fprintf(stderr,
                              "tsl2581: the sensor did not finish an integration within %u ms: initialising it "
                              "again\n",
                              static_cast<unsigned>(timeout));
                m.stalled_said = true;
            }
            m.configured = false;
            return false;
        }
        Pause(VALID_POLL_MS);
        waited += VALID_POLL_MS;
    }
}

// The initialisation, at the start and whenever the setting in force is
// not known: then the range starts again from the first.
bool Initialise(Meter &m)
{
    m.range = FIRST_RANGE;
    EnterBus();
    const bool written = Init_TSL2581();
    LeaveBus();
    if (!written) {
        m.configured = false;
        return Failed(m);
    }
    if (!WaitValid(m)) {
        return false;
    }
    m.configured = true;
    return true;
}

// Reads the setting back: a sensor that does not answer is gone; one that
// lost its setting (a power cycle) or never got it is initialised again.
bool CheckSensor(Meter &m)
{
    bool in_force = false;
    EnterBus();
    const bool read = Check_Range(m.range, &in_force);
    LeaveBus();
    if (!read) {
        SensorGone(m);
        return false;
    }
    SensorAnswers(m);
    m.suspect = false;
    if (!in_force) {
        m.configured = false;
    }
    return true;
}

// A sensor whose power dropped and came back between two passes reads 0 on
// both channels, as darkness does; only CONTROL tells them apart (after a
// power-on the ADC is off). Read only for counts of 0, so that a lit
// pass keeps its eight transfers.
bool StillConverting(Meter &m)
{
    uint8_t control = 0;
    EnterBus();
    const bool read = Read_Control(&control);
    LeaveBus();
    if (!read) {
        return Failed(m);
    }
    if (!Adc_Valid(control)) {
        m.configured = false;
        return false;
    }
    return true;
}

bool ReadCounts(Channel_Counts &counts)
{
    EnterBus();
    const bool read = Read_Channel(&counts);
    LeaveBus();
    return read;
}

// One pass's reading, into `lux`; false when the pass prints nothing. When
// the counts ask for another range the sensor moves to it and, once its
// integration there has ended, is read again, so that no line shows a full
// channel while a less sensitive range is left.
bool Measure(Meter &m, uint32_t &lux)
{
    const uint32_t failures = DEV_Transfer_Failures();
    if ((m.suspect || !m.answering) && !CheckSensor(m)) {
        return false;
    }
    if (!m.configured && !Initialise(m)) {
        return false;
    }
    Channel_Counts counts = {0, 0};
    if (!ReadCounts(counts)) {
        return Failed(m);
    }
    if (counts.Channel_0 == 0 && counts.Channel_1 == 0 && !StillConverting(m)) {
        return false;
    }
    lux = calculateLux(Range_Gain(m.range), Range_Cycles(m.range), counts);
    const uint8_t next = Choose_Range(m.range, counts);
    if (next != m.range) {
        EnterBus();
        const bool moved = Set_Range(next);
        LeaveBus();
        const bool climbing = next < m.range;
        m.range = next;
        if (!moved) {
            m.configured = false;
            return Failed(m);
        }
        if (!WaitValid(m)) {
            return false;
        }
        Channel_Counts again = {0, 0};
        if (!ReadCounts(again)) {
            return Failed(m);
        }
        // A light that rose in the meantime may fill the more sensitive
        // range: the reading before the move stands, and the next pass
        // moves down.
        if (!(climbing && Choose_Range(m.range, again) > m.range)) {
            lux = calculateLux(Range_Gain(m.range), Range_Cycles(m.range), again);
        }
    }
    // A transfer that had to be made again may have met a sensor that lost
    // its power in between: its setting is read back before the counts
    // are trusted.
    if (DEV_Transfer_Failures() != failures) {
        if (!CheckSensor(m)) {
            return false;
        }
        if (!m.configured) {
            return Failed(m);
        }
    }
    m.stalled_said = false;
    return true;
}

void InstallHandlers()
{
    // Neither handler runs inside the other. SA_RESTART: a write to a slow
    // standard output that a signal interrupts goes on instead of losing
    // its line (a sleep ends early all the same).
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, WATCHDOG_SIGNAL);
    action.sa_flags = SA_RESTART;

    action.sa_handler = Watchdog;
    sigaction(WATCHDOG_SIGNAL, &action, nullptr);
    sigevent expiry = {};
    expiry.sigev_notify = SIGEV_SIGNAL;
    expiry.sigev_signo = WATCHDOG_SIGNAL;
    // Without a timer (the system has none left) the stop waits for the
    // main flow, as it would without the watchdog.
    have_watchdog = timer_create(CLOCK_MONOTONIC, &expiry, &watchdog) == 0 ? 1 : 0;
    // The signal mask is inherited: the parent's must not hold the timer back.
    sigset_t timer_signal;
    sigemptyset(&timer_signal);
    sigaddset(&timer_signal, WATCHDOG_SIGNAL);
    pthread_sigmask(SIG_UNBLOCK, &timer_signal, nullptr);

    // Installed even when the parent left SIGINT ignored, and it stays.
    action.sa_handler = Handler;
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
    InstallHandlers();

    Meter meter;
    uint8_t id = NO_ID;
    EnterBus();
    const bool identified = Read_ID(&id);
    LeaveBus();
    printf("READ ID = 0x%02X\n\t", identified ? id & ID_MASK : NO_ID);
    if (identified) {
        SensorAnswers(meter);
    } else {
        SensorGone(meter);
    }
    StopIfRequested();
    puts("---- i2c sensor init ----");
    StopIfRequested();
    if (meter.answering) {
        (void)Initialise(meter);
    }

    for (;;) {
        uint32_t lux = 0;
        if (Measure(meter, lux)) {
            printf("lux = %d \r\n", static_cast<int>(lux));
        }
        StopIfRequested();
        Pause(PASS_PAUSE_MS);
        StopIfRequested();
    }
}
