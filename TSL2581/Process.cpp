// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The process around the meter: SIGINT and its handler, the two watchdogs,
// the output and its failures, and every way the program ends (the stop
// line, a failure's line). The meter reaches it through Meter_Process.
#include "Process.h"

#include "DEV_Config.h"
#include "Say.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr char STOP_LINE[] = "\r\nHandler:Program stop\r\n";
constexpr uint64_t MS_PER_S = 1000;
constexpr uint64_t NS_PER_MS = 1000000;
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
// ends the program, Ctrl-C or not: only the library's polling for a
// transfer's end can hold a step for ever, and the step's sleeps do not
// count (docs/program.md, "The stop").
constexpr time_t BUS_WATCHDOG_S = 2;
constexpr int WATCHDOG_SIGNAL = SIGALRM;
// Which of the two timers expired: the signal carries the number.
constexpr int STOP_TIMER = 1;
constexpr int BUS_TIMER = 2;

// The lines that a signal handler writes, whole. BUS_GIVEN_UP: the same as
// BUS_STOOD_STILL, where the library itself gave up on the transfer;
// STOP_LINE_LATE: standard output blocks (a full pipe, a stuck terminal),
// and the stop may not wait for it past its bound.
constexpr auto BUS_STOOD_STILL = Message_Line(Message::BUS_STOOD_STILL);
constexpr auto STOP_LINE_LOST = Message_Line(Message::STOP_LINE_LOST);
constexpr auto STOP_LINE_LATE = Message_Line(Message::STOP_LINE_LATE);
constexpr char DEV_NULL[] = "/dev/null";

// The handler only records the request; the main flow stops between steps,
// so no transfer or print is cut in half.
volatile sig_atomic_t stop_requested = 0;

// Set across each sensor step (ID read, initialisation, one pass's reads, a
// change of range), the only steps in which the bus can hold the main flow
// for ever: a transfer whose DONE never comes keeps the library polling.
// The bus timer acts only inside them; the stop timer wherever the main
// flow is held, a write that standard output does not take included.
// Standard output's buffer is empty inside them (see enter_bus), so the
// watchdog's stop loses and repeats no byte of it there.
volatile sig_atomic_t on_the_bus = 0;
timer_t stop_watchdog;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t have_stop_watchdog = 0;
timer_t bus_watchdog;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t have_bus_watchdog = 0;

// Who releases the bus: the main flow (release_bus, with both signals
// blocked) or the watchdog (from its handler), never both, and only once
// it is set up (DEV_Bus_Open: from the moment its pins are the program's,
// before DEV_ModuleInit prints its line).
volatile sig_atomic_t bus_released = 0;

// How far the main flow is with its own end, for a watchdog that finds it
// held past the stop's bound. The main flow writes the stop line only with
// both signals blocked, and sets END_STOPPED before it lets them through
// again: so the watchdog never finds that write half done, and the line is
// never written twice.
enum EndState : sig_atomic_t {
    END_LINE_PENDING,  // the stop line is not out: the watchdog writes it, if standard output takes it
    END_STOPPED,       // the stop line is out: only exit() is left
    END_FAILING,       // a failure's stop, with its own line on standard error: status 1
};
volatile sig_atomic_t end_state = END_LINE_PENDING;

// Every way the program ends: from the main flow, with the output flushed
// (exit), or from a signal handler, where only _exit may be called.
[[noreturn]] void end_program(int status)
{
    exit(status);  // NOLINT(concurrency-mt-unsafe): one thread
}
[[noreturn]] void end_from_signal(int status) { _exit(status); }

void on_sigint(int signo)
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
}

// All of `text` to `fd` with write(2), as a signal handler may; false when
// it could not be written.
bool write_all(int fd, const char *text, size_t length)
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

// Whether a write to `fd` can go on without blocking, as poll(2) says
// (async-signal-safe). One that would only fail (a reader gone, a closed
// or read-only descriptor) counts as taking it: the write then fails at once.
bool takes_without_blocking(int fd)
{
    pollfd ready = {fd, POLLOUT, 0};
    return poll(&ready, 1, 0) == 1 && ready.revents != 0;
}

// The bus released from the handler, if the main flow has not released it.
// The main flow releases it only with this signal blocked, so the two never
// overlap.
void release_bus_from_signal()
{
    if (bus_released == 0 && DEV_Bus_Open()) {
        bus_released = 1;
        DEV_ModuleExitFromSignal();
    }
}

// The stop after a Ctrl-C, wherever the main flow is held: in a transfer
// that never ends, or in a write that standard output does not take. The
// bus first, then the stop line, only where standard output takes it now.
[[noreturn]] void stop_from_signal()
{
    release_bus_from_signal();
    if (end_state == END_FAILING) {
        end_from_signal(FAILED_STATUS);  // its line is on standard error, or on its way
    }
    if (takes_without_blocking(STDOUT_FILENO)) {
        if (write_all(STDOUT_FILENO, STOP_LINE, sizeof STOP_LINE - 1)) {
            end_from_signal(STOP_STATUS);
        }
        (void)write_all(STDERR_FILENO, STOP_LINE_LOST.text, STOP_LINE_LOST.length);
        end_from_signal(FAILED_STATUS);
    }
    if (takes_without_blocking(STDERR_FILENO)) {
        (void)write_all(STDERR_FILENO, STOP_LINE_LATE.text, STOP_LINE_LATE.length);
    }
    end_from_signal(FAILED_STATUS);
}

// Async-signal-safe calls only: the main flow may be anywhere in the library.
// The signature is sigaction's, so info stays a pointer to non-const.
// cppcheck-suppress constParameterCallback
void on_watchdog(int signo, siginfo_t *info, void *context)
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
    if (info->si_value.sival_int == BUS_TIMER && stop_requested == 0) {
        if (on_the_bus == 0) {
            return;  // the step ended in time, or the main flow is on its own stop
        }
        // No stop line: the program did not stop on request.
        (void)write_all(STDERR_FILENO, BUS_STOOD_STILL.text, BUS_STOOD_STILL.length);
        release_bus_from_signal();
        end_from_signal(FAILED_STATUS);
    }
    if (end_state == END_STOPPED) {
        return;  // every byte is out: the main flow's exit() is all that is left
    }
    stop_from_signal();
}

// Holds SIGINT and the watchdog's signal back from the main flow's steps
// that the watchdog must not find half done; they are delivered after it.
void hold_signals(sigset_t &before)
{
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, WATCHDOG_SIGNAL);
    (void)pthread_sigmask(SIG_BLOCK, &both, &before);
}

void let_signals_through(const sigset_t &before) { (void)pthread_sigmask(SIG_SETMASK, &before, nullptr); }

// The main flow's release: the watchdog cannot release the bus a second
// time in the middle of it.
void release_bus()
{
    sigset_t before;
    hold_signals(before);
    if (bus_released == 0 && DEV_Bus_Open()) {
        DEV_ModuleExit();
        bus_released = 1;
    }
    let_signals_through(before);
}

// Standard output failed (a reader gone, a full disk, an I/O error): the
// readings from here on would be lost, so the program stops as at Ctrl-C,
// without the stop line, which could not be written either.
[[noreturn]] void stop_on_lost_output(int error)
{
    on_the_bus = 0;  // from here the watchdog leaves the stop to this one
    end_state = END_FAILING;
    release_bus();  // first: standard error may block as well
    const char *why = strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
    Say_Line(Message::OUTPUT_LOST, why);
    // Whatever is still buffered is lost with the output; exit's attempt to
    // write it fails as the print did (SIGPIPE is ignored).
    end_program(FAILED_STATUS);
}

// After each print: a failed write shows in its result or, for one that
// line buffering makes later, in the stream's error flag.
void check_output(int printed)
{
    if (printed < 0 || ferror(stdout) != 0) {
        stop_on_lost_output(errno != 0 ? errno : EIO);
    }
}

// The bus is released before the stop line is written: a standard output
// that blocks can hold the line, never the bus. The line is written once
// poll says that standard output takes it, with the signals held back for
// that short write alone; while it waits, the watchdog armed by the Ctrl-C
// ends the program at the stop's bound.
[[noreturn]] void stop_program()
{
    on_the_bus = 0;  // from here the watchdog leaves the bus timer's stop to this one
    release_bus();
    sigset_t before;
    for (;;) {
        pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
        (void)poll(&ready, 1, -1);  // a signal that ends it early: asked again below
        hold_signals(before);
        if (takes_without_blocking(STDOUT_FILENO)) {
            break;
        }
        let_signals_through(before);
    }
    const bool written = fputs(STOP_LINE, stdout) >= 0 && fflush(stdout) == 0;
    const int error = errno;
    end_state = written ? END_STOPPED : END_FAILING;
    let_signals_through(before);
    if (!written) {
        stop_on_lost_output(error != 0 ? error : EIO);
    }
    end_program(STOP_STATUS);
}

void stop_if_requested()
{
    if (stop_requested != 0) {
        stop_program();
    }
}

void arm_bus_watchdog(time_t seconds)
{
    if (have_bus_watchdog != 0) {
        const itimerspec once = {{0, 0}, {seconds, 0}};
        (void)timer_settime(bus_watchdog, 0, &once, nullptr);
    }
}

// Around each sensor step. The request is tested after the mark is set: one
// that came before it stops here, and one that comes after finds the mark.
void enter_bus()
{
    // Every line before a step ends in a newline, so this writes nothing;
    // it makes sure the watchdog has nothing buffered to lose.
    if (fflush(stdout) != 0) {
        stop_on_lost_output(errno != 0 ? errno : EIO);
    }
    arm_bus_watchdog(BUS_WATCHDOG_S);
    on_the_bus = 1;
    stop_if_requested();
}

// A stuck I2C master that the library has given up on ends the program as
// the watchdog does when the library polls for ever: no transfer would go
// through, and a service manager's restart is the way out. A Ctrl-C that
// came first is a stop on request.
void stop_if_stood_still()
{
    if (DEV_Bus_Stood_Still() && stop_requested == 0) {
        end_state = END_FAILING;
        release_bus();
        Say_Line(Message::BUS_GIVEN_UP);
        end_program(FAILED_STATUS);
    }
}

void leave_bus()
{
    on_the_bus = 0;
    arm_bus_watchdog(0);  // disarmed
    stop_if_stood_still();
    stop_if_requested();
}

// The pause after each line, and the waits for an integration's end: a
// request during either ends it at once. SIGINT is held back from the
// test of the flag to the wait, which lets it through atomically (ppoll):
// a request that lands just before the wait ends it, not 500 ms later.
void pause_ms(uint32_t ms)
{
    sigset_t sigint;
    sigset_t before;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    (void)pthread_sigmask(SIG_BLOCK, &sigint, &before);
    if (stop_requested == 0) {
        sigset_t during = before;
        sigdelset(&during, SIGINT);
        const timespec wait = {static_cast<time_t>(ms / MS_PER_S), static_cast<long>(ms % MS_PER_S * NS_PER_MS)};
        (void)ppoll(nullptr, 0, &wait, &during);  // 0 at its end, -1 (EINTR) at a signal
    }
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// ---- The pass -------------------------------------------------------------
//
// The meter (Meter) takes the pass, its waits, checks and recovery; it
// reaches the process through these.

bool stop_was_requested() { return stop_requested != 0; }

uint64_t now_ms()
{
    timespec now = {};
    // Cannot fail: the clock exists on every Linux and now is writable.
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * MS_PER_S + static_cast<uint64_t>(now.tv_nsec) / NS_PER_MS;
}

constexpr Meter_Process PROCESS = {enter_bus, leave_bus, pause_ms, stop_was_requested, now_ms, Say_Line};

// A timer that raises WATCHDOG_SIGNAL with `which`; false when the system
// has none left (the stop then waits for the main flow, as it would
// without the watchdog).
bool create_timer(clockid_t clock, int which, timer_t &timer)
{
    sigevent expiry = {};
    expiry.sigev_notify = SIGEV_SIGNAL;
    expiry.sigev_signo = WATCHDOG_SIGNAL;
    expiry.sigev_value.sival_int = which;
    return timer_create(clock, &expiry, &timer) == 0;
}

void install_handlers()
{
    // Neither handler runs inside the other. SA_RESTART: a write to a slow
    // standard output that a signal interrupts goes on instead of losing
    // its line (a sleep ends early all the same).
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, WATCHDOG_SIGNAL);
    action.sa_flags = SA_RESTART | SA_SIGINFO;

    action.sa_sigaction = on_watchdog;
    sigaction(WATCHDOG_SIGNAL, &action, nullptr);
    have_stop_watchdog = create_timer(CLOCK_MONOTONIC, STOP_TIMER, stop_watchdog) ? 1 : 0;
    have_bus_watchdog = create_timer(CLOCK_PROCESS_CPUTIME_ID, BUS_TIMER, bus_watchdog) ? 1 : 0;
    // Installed even when the parent left SIGINT ignored, and it stays.
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_sigint;
    sigaction(SIGINT, &action, nullptr);

    // The signal mask survives exec: a parent's that blocks either signal
    // must not make Ctrl-C useless or hold the timers back. A Ctrl-C that
    // came while it was blocked is delivered here, to the handler.
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGINT);
    sigaddset(&ours, WATCHDOG_SIGNAL);
    pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
}

// Descriptors 0, 1 and 2 taken before anything is opened, so that no
// device the program opens becomes standard output (on the kernel's path
// every line would be written to the sensor). One that the parent left
// closed becomes /dev/null, read-only: a write to it fails with EBADF as
// on a closed descriptor, so a closed standard output still stops the
// program instead of taking its readings without a word. False when even
// that failed.
bool take_standard_descriptors()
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

bool Process_Start()
{
    // First of all: a Ctrl-C from here on stops the program as it should,
    // however far the set-up has gone (a set-up line that blocks included).
    install_handlers();
    if (!take_standard_descriptors()) {
        return false;
    }
    // A reader that goes away must not end the program before it releases
    // the bus: the write fails with EPIPE instead, and the program stops.
    (void)signal(SIGPIPE, SIG_IGN);
    // Each line reaches a pipe or file as soon as it is written, so a reader
    // sees every reading live and an end by another signal loses none.
    (void)setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

void Process_Printed(int printed) { check_output(printed); }

void Process_Stop_If_Requested() { stop_if_requested(); }

const Meter_Process &Process_For_Meter() { return PROCESS; }
