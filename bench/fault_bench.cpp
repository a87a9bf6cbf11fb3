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
// - BM_UnseenCuts/PATH/MOVING/OSCILLATOR: 3 % of transfers lost and,
//   before 1 in 1,000 transfers, the sensor's power cut and back (unseen:
//   every transfer goes through, every register reads 0 after it), under a
//   light that switches between 50 and 200 lux every 130 ms (MOVING 0), or
//   one that moves the range down and back up every 4 s (MOVING 1), with
//   the per-channel latch, at oscillators of 0.5 to 2 times the nominal
//   rate: the share of passes that print (goal: at least 0.90), the
//   readings that are not the light (off it by more than the formula's
//   rounding; goal: none), and the most passes from a re-initialisation
//   to the next reading (goal: at most 3).
//
// PATH 0 is the library's bus (BSC1), 1 the kernel's (i2c-dev).
//
//   build/release/bench/pi-emu-fault-bench [--benchmark_filter=...]
#include "emulated.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr const char OWN_CLOCK[] = "PIEMU_CLOCK=own";
// 1000 lux fills 16x: the first pass moves to 1x and 74 cycles, the second
// back to 1x and 148 cycles, so that the lost transfers include the moves.
constexpr const char LIGHT[] = "PIEMU_SCENARIO=level:1000,0.1";
constexpr const char KERNEL_PATH[] = "PIEMU_KERNEL_I2C=1";
// A light that changes between and during integrations: a reading of two
// integrations would show as neither 50 nor 200.
constexpr const char SWITCHING_LIGHT[] = "PIEMU_SCENARIO=switch:130,50,200,0.1";
constexpr double SWITCH_LOW_LUX = 50;
constexpr double SWITCH_HIGH_LUX = 200;
// A light that moves the range down and back up: 100 lux (16x) and 3000
// lux (1x, 74 cycles) for 4 s each, again and again, each sloping by a
// tenth, so that a reading of another moment than its own shows.
constexpr double MOVING_PERIOD_S = 8;
constexpr double LOST_SHARE = 0.03;
constexpr double CUT_SHARE = 0.001;
constexpr size_t RATE_PASSES = 400;
constexpr size_t CUT_PASSES = 1500;
// The start (21 transfers), two passes with a move each (about 40 each)
// and some passes after them.
constexpr uint64_t LAST_LOST_TRANSFER = 110;
constexpr size_t RECOVERY_PASSES = 8;
// The emulated time of `passes` passes, with room for re-initialisations.
double stop_ms(size_t passes) { return 2600 + 510.0 * static_cast<double>(passes); }

struct Run {
    size_t passes = 0;  // rests: every pass ends in one
    size_t lines = 0;   // lux lines printed
    std::vector<uint32_t> values;  // their lux
    std::vector<double> lights;    // the light behind each (the pass's last read), -1: none
    // The passes from each initialisation after the first (its 2000 ms
    // wait) to the next line, 0 where that pass printed.
    std::vector<size_t> recoveries;
};

std::string moving_light(double until_ms)
{
    std::string curve = "PIEMU_SCENARIO=curve:";
    const auto periods = static_cast<int>(until_ms / 1000 / MOVING_PERIOD_S) + 1;
    for (int period = 0; period <= periods; ++period) {
        const double t = period * MOVING_PERIOD_S;
        const auto point = [&curve](double at, int lux) {
            curve += std::to_string(at) + "/" + std::to_string(lux) + ",";
        };
        point(t, 100);
        point(t + 3.999, 110);
        point(t + 4, 3000);
        point(t + 7.999, 3300);
    }
    curve.pop_back();
    return curve;
}

// Runs pi-emu tsl2581 on the emulator's own clock for `passes` passes'
// time, then reads its trace.
Run run_program(std::vector<std::string> settings, size_t passes)
{
    settings.emplace_back(OWN_CLOCK);
    settings.push_back(e2e::sigint_at(stop_ms(passes)));
    e2e::EmulatedRun emulated(settings);
    (void)e2e::run_to_end(emulated);
    Run run;
    size_t inits = 0;
    bool recovering = false;
    size_t init_pass = 0;
    double light = -1;
    for (const e2e::TraceEvent &e : emulated.trace()) {
        if (e.is_rest()) {
            ++run.passes;
        } else if (e.is_pause(2000) && ++inits > 1) {
            recovering = true;
            init_pass = run.passes;
        } else if (e.name == "light") {
            light = e["mlux"].empty() ? -1 : e.number("mlux") / 1000;
        } else if (e.name == "output") {
            ++run.lines;
            run.values.push_back(static_cast<uint32_t>(e.number("lux")));
            run.lights.push_back(light);
            if (recovering) {
                run.recoveries.push_back(run.passes - init_pass);
                recovering = false;
            }
        }
    }
    return run;
}

std::vector<std::string> settings_for(bool kernel, const std::string &faults, const char *light = LIGHT)
{
    std::vector<std::string> settings = {light, "PIEMU_FAULTS=" + faults, "PIEMU_SEED=1"};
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

// The lux formula's rounding at the coarsest range (1x, 74 cycles), the
// emulator's half count, the result's rounding.
double tolerance(double lux) { return (0.130 + 0.240) * (1 + 2.0 / 2) + 0.5 + 1e-4 * lux; }

// The oscillators of BM_UnseenCuts, in hundredths of the nominal rate:
// integrations of 2, 1/0.85, 1, 1/1.15 and 0.5 times their nominal time.
std::string oscillator(int64_t hundredths)
{
    return "PIEMU_OSCILLATOR=" + std::to_string(static_cast<double>(hundredths) / 100);
}

void BM_UnseenCuts(benchmark::State &state)
{
    const bool kernel = state.range(0) != 0;
    const bool moving = state.range(1) != 0;
    Run run;
    while (state.KeepRunning()) {
        const std::string moving_scenario = moving_light(stop_ms(CUT_PASSES));
        std::vector<std::string> settings = settings_for(
            kernel, "nack-rate:" + std::to_string(LOST_SHARE) + ",cut-rate:" + std::to_string(CUT_SHARE),
            moving ? moving_scenario.c_str() : SWITCHING_LIGHT);
        settings.push_back(oscillator(state.range(2)));
        run = run_program(settings, CUT_PASSES);
    }
    // A reading is wrong where it is off the light behind its counts (the
    // switching light: off both of its lights) by more than the rounding.
    size_t wrong = 0;
    for (size_t i = 0; i < run.values.size(); ++i) {
        const double lux = run.values[i];
        bool right = false;
        if (moving) {
            right = run.lights[i] >= 0 && std::abs(lux - run.lights[i]) <= tolerance(run.lights[i]);
        } else {
            right = std::abs(lux - SWITCH_LOW_LUX) <= tolerance(SWITCH_LOW_LUX) ||
                    std::abs(lux - SWITCH_HIGH_LUX) <= tolerance(SWITCH_HIGH_LUX);
        }
        wrong += right ? 0 : 1;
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

BENCHMARK(BM_UnseenCuts)
    ->ArgNames({"kernel", "moving", "oscillator"})
    ->ArgsProduct({{0, 1}, {0, 1}, {50, 85, 100, 115, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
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

