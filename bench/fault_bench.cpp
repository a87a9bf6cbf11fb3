// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// pi-emu-fault-bench: how the release binary on the emulated Pi reads
// through lost transfers, as Google Benchmark counters (each benchmark runs
// the program itself, one iteration):
//
// - BM_ShareOfPassesPrinted/PATH: at 3 % of transfers lost at random, the
//   share of the passes that print a reading (goal: at least 0.95);
// - BM_PassesToRecover/PATH/LOST: for each transfer of the start, of a pass
//   that moves the range twice and of the passes after it, a run that loses
//   that transfer (LOST 1) or it and its repetition (LOST 2); the counters
//   are the most and the mean of the passes without a reading after it
//   (goal: at most 3 for one lost transfer).
//
// PATH 0 is the library's bus (BSC1), 1 the kernel's (i2c-dev).
//
//   build/release/bench/pi-emu-fault-bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A command of one thread.
// NOLINTBEGIN(concurrency-mt-unsafe,cert-err33-c)

namespace {

// Passes run at a twentieth of real time: what is measured is counted, not
// timed.
constexpr const char TIME_SCALE[] = "PIEMU_TIME_SCALE=0.05";
// 1000 lux fills 16x: the first pass moves to 1x and 64 cycles, the second
// back to 1x and 148 cycles, so that the lost transfers include the moves.
constexpr const char LIGHT[] = "PIEMU_SCENARIO=level:1000,0.1";
constexpr const char KERNEL_PATH[] = "PIEMU_KERNEL_I2C=1";
constexpr double LOST_SHARE = 0.03;
constexpr size_t RATE_PASSES = 400;
// The start (11 transfers), two passes with a move each (about 24 each) and
// some passes after them.
constexpr uint64_t LAST_LOST_TRANSFER = 90;
constexpr size_t RECOVERY_PASSES = 8;
constexpr auto POLL = std::chrono::milliseconds(2);
constexpr auto RUN_TIMEOUT = std::chrono::seconds(120);

struct Run {
    size_t passes = 0;  // 500 ms pauses: every pass ends in one
    size_t lines = 0;   // lux lines printed
};

std::string temp_file(const char *what)
{
    std::string name = std::string("/tmp/pi-emu-fault-bench-") + what + "-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
        close(fd);
    }
    return name;
}

size_t count_lines_starting(const std::string &path, const std::string &start)
{
    std::ifstream file(path);
    size_t count = 0;
    for (std::string line; std::getline(file, line);) {
        count += line.rfind(start, 0) == 0 ? 1 : 0;
    }
    return count;
}

// Runs pi-emu tsl2581 with the settings until `passes` passes have ended,
// then stops it with SIGINT.
Run run_program(const std::vector<std::string> &settings, size_t passes)
{
    const std::string trace = temp_file("trace");
    const std::string out = temp_file("out");
    const pid_t pid = fork();
    if (pid == 0) {
        const int file = open(out.c_str(), O_WRONLY | O_TRUNC);
        const int null = open("/dev/null", O_WRONLY);
        if (file < 0 || null < 0 || dup2(file, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
            _exit(127);
        }
        setenv("PIEMU_TRACE", trace.c_str(), 1);
        for (const std::string &setting : settings) {
            putenv(const_cast<char *>(setting.c_str()));
        }
        execl(PI_EMU, PI_EMU, TSL2581_BINARY, static_cast<char *>(nullptr));
        _exit(127);
    }
    Run run;
    const auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
    while (count_lines_starting(trace, "pause ms=500.000") < passes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(POLL);
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    run.passes = count_lines_starting(trace, "pause ms=500.000");
    run.lines = count_lines_starting(out, "lux = ");
    unlink(trace.c_str());
    unlink(out.c_str());
    return run;
}

std::vector<std::string> settings_for(bool kernel, const std::string &faults)
{
    std::vector<std::string> settings = {TIME_SCALE, LIGHT, "PIEMU_FAULTS=" + faults, "PIEMU_SEED=1"};
    if (kernel) {
        settings.emplace_back(KERNEL_PATH);
    }
    return settings;
}

void BM_ShareOfPassesPrinted(benchmark::State &state)
{
    const bool kernel = state.range(0) != 0;
    Run run;
    while (state.KeepRunning()) {
        run = run_program(settings_for(kernel, "nack-rate:" + std::to_string(LOST_SHARE)), RATE_PASSES);
    }
    state.counters["passes"] = static_cast<double>(run.passes);
    state.counters["printed_share"] =
        run.passes == 0 ? 0 : static_cast<double>(std::min(run.lines, run.passes)) / static_cast<double>(run.passes);
    state.counters["goal_at_least"] = 0.95;
}

void BM_PassesToRecover(benchmark::State &state)
{
    const bool kernel = state.range(0) != 0;
    const bool both_tries = state.range(1) == 2;
    size_t most = 0;
    size_t total = 0;
    uint64_t worst_transfer = 0;
    while (state.KeepRunning()) {
        for (uint64_t n = 1; n <= LAST_LOST_TRANSFER; ++n) {
            std::string faults = "nack:" + std::to_string(n);
            if (both_tries) {
                faults += ",nack:" + std::to_string(n + 1);
            }
            const Run run = run_program(settings_for(kernel, faults), RECOVERY_PASSES);
            // Every pass prints on a healthy bus: the passes without a line
            // are those the loss cost.
            const size_t silent = run.passes > run.lines ? run.passes - run.lines : 0;
            total += silent;
            if (silent > most) {
                most = silent;
                worst_transfer = n;
            }
        }
    }
    state.counters["most_passes_to_recover"] = static_cast<double>(most);
    state.counters["mean_passes_to_recover"] = static_cast<double>(total) / LAST_LOST_TRANSFER;
    state.counters["worst_transfer"] = static_cast<double>(worst_transfer);
    state.counters["goal_at_most"] = 3;
}

}  // namespace

BENCHMARK(BM_ShareOfPassesPrinted)->ArgName("kernel")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PassesToRecover)
    ->ArgNames({"kernel", "lost"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

// NOLINTEND(concurrency-mt-unsafe,cert-err33-c)
