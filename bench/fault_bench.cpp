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
//   (goal: at most 3 for one lost transfer);
// - BM_UnseenCuts/PATH: 3 % of transfers lost and, before 1 in 1,000
//   transfers, the sensor's power cut and back (unseen: every transfer goes
//   through, every register reads 0 after it), under a light that switches
//   between 50 and 200 lux every 130 ms with the per-channel latch: the
//   share of passes that print (goal: at least 0.90), the readings that are
//   not the light (off both lights by more than the formula's rounding, or
//   65535 below the top; goal: none), and the most passes from a
//   re-initialisation to the next reading (goal: at most 3).
//
// PATH 0 is the library's bus (BSC1), 1 the kernel's (i2c-dev).
//
//   build/release/bench/pi-emu-fault-bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
// 1000 lux fills 16x: the first pass moves to 1x and 74 cycles, the second
// back to 1x and 148 cycles, so that the lost transfers include the moves.
constexpr const char LIGHT[] = "PIEMU_SCENARIO=level:1000,0.1";
constexpr const char KERNEL_PATH[] = "PIEMU_KERNEL_I2C=1";
// A light that changes between and during integrations: a reading of two
// integrations would show as neither 50 nor 200.
constexpr const char SWITCHING_LIGHT[] = "PIEMU_SCENARIO=switch:130,50,200,0.1";
constexpr double SWITCH_LOW_LUX = 50;
constexpr double SWITCH_HIGH_LUX = 200;
constexpr double LOST_SHARE = 0.03;
constexpr double CUT_SHARE = 0.001;
constexpr size_t RATE_PASSES = 400;
constexpr size_t CUT_PASSES = 1500;
// The start (19 transfers), two passes with a move each (about 30 each) and
// some passes after them.
constexpr uint64_t LAST_LOST_TRANSFER = 90;
constexpr size_t RECOVERY_PASSES = 8;
constexpr auto POLL = std::chrono::milliseconds(2);
constexpr auto RUN_TIMEOUT = std::chrono::seconds(120);

struct Run {
    size_t passes = 0;  // rests: every pass ends in one
    size_t lines = 0;   // lux lines printed
    std::vector<uint32_t> values;  // their lux
    // The passes from each initialisation after the first (its 2000 ms
    // wait) to the next line, 0 where that pass printed.
    std::vector<size_t> recoveries;
};

// The pause after each pass: 500 ms at 148 cycles, 265 ms (before the ADC
// restart) at 74.
bool is_rest(const std::string &line)
{
    return line.rfind("pause ms=500.000 ", 0) == 0 || line.rfind("pause ms=265.000 ", 0) == 0;
}

// The lines that a file has gained since `offset`, whole lines only.
std::vector<std::string> new_lines(const std::string &path, std::streamoff &offset)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    file.seekg(offset);
    for (std::string line; std::getline(file, line);) {
        if (file.eof()) {
            break;  // no newline yet: next time
        }
        lines.push_back(line);
        offset = file.tellg();
    }
    return lines;
}

std::string temp_file(const char *what)
{
    std::string name = std::string("/tmp/pi-emu-fault-bench-") + what + "-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
        close(fd);
    }
    return name;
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
    std::streamoff trace_at = 0;
    std::streamoff out_at = 0;
    size_t inits = 0;
    bool recovering = false;
    size_t init_pass = 0;
    // The output first, then the trace: a pass's line comes before its
    // rest, so a line read in the same poll as the rest after it counts
    // for its own pass.
    auto take = [&]() {
        for (const std::string &line : new_lines(out, out_at)) {
            if (line.rfind("lux = ", 0) == 0) {
                ++run.lines;
                run.values.push_back(static_cast<uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 10)));
                if (recovering) {
                    run.recoveries.push_back(run.passes - init_pass);
                    recovering = false;
                }
            }
        }
        for (const std::string &line : new_lines(trace, trace_at)) {
            if (is_rest(line)) {
                ++run.passes;
            } else if (line.rfind("pause ms=2000.000 ", 0) == 0 && ++inits > 1) {
                recovering = true;
                init_pass = run.passes;
            }
        }
    };
    while (run.passes < passes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(POLL);
        take();
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    take();
    unlink(trace.c_str());
    unlink(out.c_str());
    return run;
}

std::vector<std::string> settings_for(bool kernel, const std::string &faults, const char *light = LIGHT)
{
    std::vector<std::string> settings = {TIME_SCALE, light, "PIEMU_FAULTS=" + faults, "PIEMU_SEED=1"};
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

// The lux formula's rounding at 16x (both coefficients, the emulator's
// half count and the program's cut of a scaled count, the result's
// rounding).
double tolerance(double lux) { return (0.130 + 0.240) * (1 + 1.0 / 16 / 2) + 0.5 + 1e-4 * lux; }

void BM_UnseenCuts(benchmark::State &state)
{
    const bool kernel = state.range(0) != 0;
    Run run;
    while (state.KeepRunning()) {
        run = run_program(settings_for(kernel,
                                       "nack-rate:" + std::to_string(LOST_SHARE) +
                                           ",cut-rate:" + std::to_string(CUT_SHARE),
                                       SWITCHING_LIGHT),
                          CUT_PASSES);
    }
    size_t wrong = 0;
    for (const uint32_t lux : run.values) {
        const bool low = std::abs(lux - SWITCH_LOW_LUX) <= tolerance(SWITCH_LOW_LUX);
        const bool high = std::abs(lux - SWITCH_HIGH_LUX) <= tolerance(SWITCH_HIGH_LUX);
        wrong += low || high ? 0 : 1;
    }
    const size_t slowest =
        run.recoveries.empty() ? 0 : *std::max_element(run.recoveries.begin(), run.recoveries.end());
    state.counters["passes"] = static_cast<double>(run.passes);
    state.counters["printed_share"] =
        run.passes == 0 ? 0 : static_cast<double>(std::min(run.lines, run.passes)) / static_cast<double>(run.passes);
    state.counters["printed_goal_at_least"] = 0.90;
    state.counters["wrong_readings"] = static_cast<double>(wrong);
    state.counters["reinitialisations"] = static_cast<double>(run.recoveries.size());
    state.counters["most_passes_to_recover"] = static_cast<double>(slowest);
    state.counters["recover_goal_at_most"] = 3;
}

}  // namespace

BENCHMARK(BM_UnseenCuts)->ArgName("kernel")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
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
