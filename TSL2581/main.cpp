// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// tsl2581: prints the TSL2581's ID, initialises it, then prints the
// illuminance in whole lux every 500 ms until SIGINT stops it, moving the
// sensor to a less sensitive range when the light fills it and back when
// the light falls.
#include "DEV_Config.h"
#include "TSL2581.h"

#include <bcm2835.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr uint8_t INIT_FAILED = 1;
constexpr uint8_t ID_MASK = 0xF0;  // part number; the revision is not shown
// What Init_TSL2581 programs: gain 16x, 148 integration cycles.
constexpr uint8_t FIRST_RANGE = 0;
constexpr unsigned int PASS_PAUSE_MS = 500;

constexpr char STOP_LINE[] = "\r\nHandler:Program stop\r\n";
constexpr int STOP_STATUS = 0;
// The readings could not be delivered, or the bus stood still: a failure,
// which a service manager answers with a restart.
constexpr int FAILED_STATUS = 1;

// How long the first SIGINT waits for the main flow before the watchdog
// stops the program itself. What is left of a sensor step after a request
// takes about a millisecond on the Pi (a few transfers, 0.4 ms on the wire
// for a whole pass; the init wait ends at the signal), so only a transfer
// that never ends is cut. The stop comes at most this long after Ctrl-C.
constexpr long STOP_WATCHDOG_NS = 200L * 1000 * 1000;
// How much processor time one sensor step may take before the watchdog
// ends the program, Ctrl-C or not. It is counted in processor time, so the
// step's deliberate waits (the init's 2000 ms, a new range's integration),
// which sleep, do not count, and neither does a busy machine's queue; what
// does is the library's polling for a transfer's end, which on the
// library's path is the only thing that can hold a step for ever (a whole
// pass takes well under a millisecond of it). On the kernel's path the
// driver ends every transfer within its own timeout, asleep.
constexpr time_t BUS_WATCHDOG_S = 2;
constexpr int WATCHDOG_SIGNAL = SIGALRM;
// Which of the two timers expired: the signal carries the number.
constexpr int STOP_TIMER = 1;
constexpr int BUS_TIMER = 2;

constexpr char BUS_STOOD_STILL[] =
    "tsl2581: a transfer on the I2C bus did not end within 2 s: stopped, the bus released\n";
// The same, where the library itself gave up on the transfer.
constexpr char BUS_GIVEN_UP[] =
    "tsl2581: a transfer on the I2C bus did not end (the bcm2835 library gave up on it): stopped, the bus "
    "released\n";
constexpr char STOP_LINE_LOST[] = "tsl2581: cannot write the stop line to standard output\n";
constexpr char DEV_NULL[] = "/dev/null";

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
timer_t stop_watchdog;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t have_stop_watchdog = 0;
timer_t bus_watchdog;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t have_bus_watchdog = 0;

void Handler(int signo)
{
    (void)signo;
    if (stop_requested == 0) {
        stop_requested = 1;
        DEV_Stop_Transfers();
        // Armed by the first request alone, so that more Ctrl-Cs cannot put
        // the stop off.
        if (have_stop_watchdog != 0) {
            const itimerspec once = {{0, 0}, {0, STOP_WATCHDOG_NS}};
            (void)timer_settime(stop_watchdog, 0, &once, nullptr);
        }
    }
    if (in_pause != 0) {
        // Only the pause is left this way: it holds no state of its own.
        siglongjmp(pause_exit, 1);  // NOLINT(cert-err52-cpp)
    }
}

// All of `text` to `fd` with write(2), as a signal handler may; false when
// it could not be written.
bool WriteAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n <= 0) {
            return false;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Async-signal-safe calls only: the main flow may be anywhere in the library.
// The signature is sigaction's, so info stays a pointer to non-const.
// cppcheck-suppress constParameterCallback
void Watchdog(int signo, siginfo_t *info, void *context)
{
    (void)context;
    if (info == nullptr || info->si_code != SI_TIMER) {
        // Not one of the program's timers: a SIGALRM from outside ends the
        // program by its default action, as every other signal does.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        (void)sigaction(signo, &fallback, nullptr);
        (void)raise(signo);
        return;
    }
    if (on_the_bus == 0) {
        return;  // the main flow stops by itself, or left the step in time
    }
    int status = STOP_STATUS;
    if (info->si_value.sival_int == BUS_TIMER && stop_requested == 0) {
        // No stop line: the program did not stop on request.
        (void)WriteAll(STDERR_FILENO, BUS_STOOD_STILL, sizeof BUS_STOOD_STILL - 1);
        status = FAILED_STATUS;
    } else if (!WriteAll(STDOUT_FILENO, STOP_LINE, sizeof STOP_LINE - 1)) {
        // Nobody can read it: the release still follows.
        (void)WriteAll(STDERR_FILENO, STOP_LINE_LOST, sizeof STOP_LINE_LOST - 1);
        status = FAILED_STATUS;
    }
    DEV_ModuleExitFromSignal();
    _exit(status);
}

// Standard output failed (a reader gone, a full disk, an I/O error): the
// readings from here on would be lost, so the program stops as at Ctrl-C,
// without the stop line, which could not be written either.
[[noreturn]] void StopOnLostOutput(int error)
{
    on_the_bus = 0;  // from here the watchdog leaves the stop to this one
    const char *why = strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
    (void)fprintf(stderr, "tsl2581: cannot write to standard output (%s): stopped, the bus released\n", why);
    DEV_ModuleExit();
    // Whatever is still buffered is lost with the output; exit's attempt to
    // write it fails as the print did (SIGPIPE is ignored).
    exit(FAILED_STATUS);  // NOLINT(concurrency-mt-unsafe): one thread
}

// After each print: a failed write shows in its result or, for one that
// line buffering makes later, in the stream's error flag.
void CheckOutput(int printed)
{
    if (printed < 0 || ferror(stdout) != 0) {
        StopOnLostOutput(errno != 0 ? errno : EIO);
    }
}

[[noreturn]] void Stop()
{
    on_the_bus = 0;  // from here the watchdog leaves the stop to this one
    if (fputs(STOP_LINE, stdout) < 0 || fflush(stdout) != 0) {
        StopOnLostOutput(errno != 0 ? errno : EIO);
    }
    DEV_ModuleExit();
    exit(STOP_STATUS);  // NOLINT(concurrency-mt-unsafe): one thread
}

void StopIfRequested()
{
    if (stop_requested != 0) {
        Stop();
    }
}

void ArmBusWatchdog(time_t seconds)
{
    if (have_bus_watchdog != 0) {
        const itimerspec once = {{0, 0}, {seconds, 0}};
        (void)timer_settime(bus_watchdog, 0, &once, nullptr);
    }
}

// Around each sensor step. The request is tested after the mark is set: one
// that came before it stops here, and one that comes after finds the mark.
void EnterBus()
{
    // Every line before a step ends in a newline, so this writes nothing;
    // it makes sure the watchdog has nothing buffered to lose.
    if (fflush(stdout) != 0) {
        StopOnLostOutput(errno != 0 ? errno : EIO);
    }
    ArmBusWatchdog(BUS_WATCHDOG_S);
    on_the_bus = 1;
    StopIfRequested();
}

// A stuck I2C master that the library has given up on ends the program as
// the watchdog does when the library polls for ever: no transfer would go
// through, and a service manager's restart is the way out. A Ctrl-C that
// came first is a stop on request.
void StopIfStoodStill()
{
    if (DEV_Bus_Stood_Still() && stop_requested == 0) {
        (void)fputs(BUS_GIVEN_UP, stderr);
        DEV_ModuleExit();
        exit(FAILED_STATUS);  // NOLINT(concurrency-mt-unsafe): one thread
    }
}

void LeaveBus()
{
    on_the_bus = 0;
    ArmBusWatchdog(0);  // disarmed
    StopIfStoodStill();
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

// A timer that raises WATCHDOG_SIGNAL with `which`; false when the system
// has none left (the stop then waits for the main flow, as it would
// without the watchdog).
bool CreateTimer(clockid_t clock, int which, timer_t &timer)
{
    sigevent expiry = {};
    expiry.sigev_notify = SIGEV_SIGNAL;
    expiry.sigev_signo = WATCHDOG_SIGNAL;
    expiry.sigev_value.sival_int = which;
    return timer_create(clock, &expiry, &timer) == 0;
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
    action.sa_flags = SA_RESTART | SA_SIGINFO;

    action.sa_sigaction = Watchdog;
    sigaction(WATCHDOG_SIGNAL, &action, nullptr);
    have_stop_watchdog = CreateTimer(CLOCK_MONOTONIC, STOP_TIMER, stop_watchdog) ? 1 : 0;
    have_bus_watchdog = CreateTimer(CLOCK_PROCESS_CPUTIME_ID, BUS_TIMER, bus_watchdog) ? 1 : 0;
    // The signal mask is inherited: the parent's must not hold the timer back.
    sigset_t timer_signal;
    sigemptyset(&timer_signal);
    sigaddset(&timer_signal, WATCHDOG_SIGNAL);
    pthread_sigmask(SIG_UNBLOCK, &timer_signal, nullptr);

    // Installed even when the parent left SIGINT ignored, and it stays.
    action.sa_flags = SA_RESTART;
    action.sa_handler = Handler;
    sigaction(SIGINT, &action, nullptr);
}

// Descriptors 0, 1 and 2 taken before anything is opened, so that no
// device the program opens becomes standard output (on the kernel's path
// every line would be written to the sensor). One that the parent left
// closed becomes /dev/null, read-only: a write to it fails with EBADF as
// on a closed descriptor, so a closed standard output still stops the
// program instead of taking its readings without a word. False when even
// that failed.
bool TakeStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        const int opened = open(DEV_NULL, O_RDONLY);  // the lowest free number: this one
        if (opened != fd) {
            if (opened >= 0) {
                (void)close(opened);
            }
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
    if (!TakeStandardDescriptors()) {
        return INIT_FAILED;
    }
    // A reader that goes away must not end the program before it releases
    // the bus: the write fails with EPIPE instead, and the program stops.
    (void)signal(SIGPIPE, SIG_IGN);
    // Each line reaches a pipe or file as soon as it is written, so a reader
    // sees every reading live and an end by another signal loses none.
    (void)setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    if (DEV_ModuleInit() == INIT_FAILED) {
        return INIT_FAILED;
    }
    CheckOutput(0);  // the set-up line, which DEV_ModuleInit printed
    InstallHandlers();

    Meter meter;
    uint8_t id = NO_ID;
    EnterBus();
    const bool identified = Read_ID(&id);
    LeaveBus();
    CheckOutput(printf("READ ID = 0x%02X\n\t", identified ? id & ID_MASK : NO_ID));
    if (identified) {
        SensorAnswers(meter);
    } else {
        SensorGone(meter);
    }
    StopIfRequested();
    CheckOutput(puts("---- i2c sensor init ----"));
    StopIfRequested();
    if (meter.answering) {
        (void)Initialise(meter);
    }

    for (;;) {
        uint32_t lux = 0;
        if (Measure(meter, lux)) {
            CheckOutput(printf("lux = %d \r\n", static_cast<int>(lux)));
        }
        StopIfRequested();
        Pause(PASS_PAUSE_MS);
        StopIfRequested();
    }
}
