// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// pi-emu-bench: runs the release binary on the emulated Pi and prints one
// table: the time from SIGINT to exit (requests at random moments of the
// 500 ms pause), the CPU time and bus time of one reading pass, the peak
// resident memory, and, apart from those, what the emulator itself costs
// per trapped register access, so that its share of the CPU time is plain.
//
//   pi-emu-bench [REQUESTS]        (default 50)
//
// The probe: pi-emu-bench --probe, run under pi-emu, times the library's own
// register accessor on the trapped BSC1 page and on ordinary memory.
#include "emulated.h"

#include <bcm2835.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A command of one thread, whose table goes to standard output as best it can.
// NOLINTBEGIN(concurrency-mt-unsafe,cert-err33-c)

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DEFAULT_REQUESTS = 50;
// SIGINT requests run at a tenth of real time (a 50 ms pause) to keep the
// benchmark short; the way out of the pause does not depend on its length.
constexpr const char LATENCY_SCALE[] = "0.1";
constexpr double LATENCY_PAUSE_S = 0.05;
// CPU and bus time at real time: the library busy-waits for each transfer
// as on the board, and that is part of a pass's cost.
constexpr int FEW_PASSES = 2;
constexpr int MANY_PASSES = 12;
constexpr int PROBE_ACCESSES = 20000;
constexpr uint32_t BSC_DIV_WORD = BCM2835_BSC_DIV / 4;
constexpr double US_PER_S = 1e6;
constexpr double NS_PER_S = 1e9;
constexpr double KIB_PER_MIB = 1024;
constexpr auto POLL = std::chrono::microseconds(500);

struct Child {
    pid_t pid = -1;
    std::string trace;
};

struct Ended {
    double cpu_s = 0;
    long max_rss_kib = 0;
    Clock::time_point at;
};

std::string temp_trace()
{
    char name[] = "/tmp/pi-emu-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
        close(fd);
    }
    return name;
}

Child start(const char *scale, const std::vector<std::string> &args = {TSL2581_BINARY})
{
    Child child;
    child.trace = temp_trace();
    child.pid = fork();
    if (child.pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        setenv("PIEMU_TRACE", child.trace.c_str(), 1);
        setenv("PIEMU_TIME_SCALE", scale, 1);
        std::vector<char *> argv{const_cast<char *>(PI_EMU)};
        std::transform(args.begin(), args.end(), std::back_inserter(argv),
                       [](const std::string &arg) { return const_cast<char *>(arg.c_str()); });
        argv.push_back(nullptr);
        execv(PI_EMU, argv.data());
        _exit(127);
    }
    return child;
}

Ended wait_for(const Child &child)
{
    int status = 0;
    rusage usage = {};
    wait4(child.pid, &status, 0, &usage);
    Ended ended;
    ended.at = Clock::now();
    ended.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / US_PER_S;
    ended.max_rss_kib = usage.ru_maxrss;
    return ended;
}

// One figure of each pass of a trace: a field of its pause lines, summed
// from one rest to the next (a pass's rest may be split around the ADC
// restart; e2e::read_trace marks the rests).
std::vector<double> per_pass(const std::string &trace, const std::string &key)
{
    std::vector<double> values;
    double sum = 0;
    for (const e2e::TraceEvent &event : e2e::read_trace(trace)) {
        if (event.name != "pause") {
            continue;
        }
        sum += event.number(key);
        if (event.is_rest()) {
            values.push_back(sum);
            sum = 0;
        }
    }
    return values;
}

void wait_for_passes(const Child &child, size_t passes)
{
    while (per_pass(child.trace, "ms").size() < passes) {
        std::this_thread::sleep_for(POLL);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs the program for `passes` passes at real time and stops it.
Ended run_passes(int passes, std::vector<double> &bus_us, std::vector<double> &accesses)
{
    const Child child = start("1");
    wait_for_passes(child, static_cast<size_t>(passes));
    kill(child.pid, SIGINT);
    const Ended ended = wait_for(child);
    bus_us = per_pass(child.trace, "bus_us");
    accesses = per_pass(child.trace, "accesses");
    unlink(child.trace.c_str());
    return ended;
}

// --probe: the emulator's cost per trapped register access, against the
// same accessor on ordinary memory. Run under pi-emu.
int probe()
{
    if (bcm2835_init() == 0 || bcm2835_i2c_begin() == 0) {
        std::fprintf(stderr, "pi-emu-bench --probe: run it under pi-emu\n");
        return 1;
    }
    // CPU time, as the pass figures are.
    auto cpu_ns = [] {
        timespec now = {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * NS_PER_S + static_cast<double>(now.tv_nsec);
    };
    auto time_reads = [&cpu_ns](volatile uint32_t *address) {
        const double begin = cpu_ns();
        uint32_t sink = 0;
        for (int i = 0; i < PROBE_ACCESSES; ++i) {
            sink ^= bcm2835_peri_read(address);
        }
        const double ns = cpu_ns() - begin;
        return sink == 1 ? 0 : ns / PROBE_ACCESSES;  // sink keeps the reads
    };
    const double trapped = time_reads(bcm2835_bsc1 + BSC_DIV_WORD);
    const double plain = time_reads(bcm2835_gpio);
    bcm2835_close();
    std::printf("%.1f %.1f\n", trapped, plain);
    return 0;
}

void row(const char *what, const std::string &value) { std::printf("| %-52s | %18s |\n", what, value.c_str()); }

std::string format(const char *unit, double value, int decimals = 2)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

}  // namespace

// cppcheck-suppress constParameter ; the signature of main
int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) {
        return probe();
    }
    const long requests = argc > 1 ? std::strtol(argv[1], nullptr, 10) : DEFAULT_REQUESTS;
    if (requests <= 0) {
        std::fprintf(stderr, "usage: pi-emu-bench [REQUESTS]\n");
        return 2;
    }

    // SIGINT at a random moment of the second pause, one run per request.
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(0, LATENCY_PAUSE_S * 0.9);
    std::vector<double> latency_ms;
    for (long i = 0; i < requests; ++i) {
        const Child child = start(LATENCY_SCALE);
        wait_for_passes(child, 2);
        std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
        const Clock::time_point sent = Clock::now();
        kill(child.pid, SIGINT);
        const Ended ended = wait_for(child);
        latency_ms.push_back(std::chrono::duration<double, std::milli>(ended.at - sent).count());
        unlink(child.trace.c_str());
    }

    // CPU per pass: the difference of a long and a short run, so that the
    // start-up and its 2000 ms wait drop out.
    std::vector<double> bus_us;
    std::vector<double> accesses;
    const Ended few = run_passes(FEW_PASSES, bus_us, accesses);
    const Ended many = run_passes(MANY_PASSES, bus_us, accesses);
    const double cpu_per_pass_ms = (many.cpu_s - few.cpu_s) / (MANY_PASSES - FEW_PASSES) * 1e3;
    // The first pass also counts the start: the ID read and the initialisation.
    if (!bus_us.empty()) {
        bus_us.erase(bus_us.begin());
        accesses.erase(accesses.begin());
    }

    // The emulator's own cost per access, measured apart.
    double trapped_ns = 0;
    double plain_ns = 0;
    {
        int pipe_fds[2];
        if (pipe(pipe_fds) == 0) {
            // This program itself, under pi-emu.
            char self[PATH_MAX] = {};
            const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
            const pid_t pid = length > 0 ? fork() : -1;
            if (pid == 0) {
                dup2(pipe_fds[1], STDOUT_FILENO);
                execl(PI_EMU, PI_EMU, self, "--probe", nullptr);
                _exit(127);
            }
            close(pipe_fds[1]);
            char text[128] = {};
            const ssize_t n = read(pipe_fds[0], text, sizeof text - 1);
            close(pipe_fds[0]);
            waitpid(pid, nullptr, 0);
            if (n > 0) {
                std::istringstream(text) >> trapped_ns >> plain_ns;
            }
        }
    }
    const double accesses_per_pass = median(accesses);
    const double emulator_ms = accesses_per_pass * (trapped_ns - plain_ns) / 1e6;

    std::printf("| %-52s | %18s |\n", "tsl2581 on the emulated Pi", "");
    std::printf("|%s|%s|\n", std::string(54, '-').c_str(), std::string(20, '-').c_str());
    row(("SIGINT to exit, median of " + std::to_string(requests)).c_str(),
        format("ms", median(latency_ms)));
    row("SIGINT to exit, max", format("ms", *std::max_element(latency_ms.begin(), latency_ms.end())));
    row("CPU time per pass, whole process", format("ms", cpu_per_pass_ms, 3));
    row("  of it the emulator (accesses x cost, below)", format("ms", emulator_ms, 3));
    row("  of it the program and the library", format("ms", cpu_per_pass_ms - emulator_ms, 3));
    row("bus time per pass (a Pi 3: divider 1000)", format("us", median(bus_us), 1));
    row("peak resident memory", format("MiB", static_cast<double>(many.max_rss_kib) / KIB_PER_MIB));
    row("emulator: trapped register accesses per pass", format("", accesses_per_pass, 0));
    row("emulator: cost of one trapped access", format("us", trapped_ns / 1e3, 2));
    row("  the same accessor on ordinary memory", format("us", plain_ns / 1e3, 3));
    return 0;
}

// NOLINTEND(concurrency-mt-unsafe,cert-err33-c)
