// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// pi-emu-fault-sweep: the whole fault sweep, on the emulator's own clock.
// For every scenario (tests/e2e/sweep.h) and both bus paths, a clean run
// names every register access; then every fault kind is placed on every
// access, one run each; then RANDOM_PAIRS runs with two faults drawn at
// random. Every run is held to the property (no printed reading that is
// not the light, a reading again within 3 passes, a clean end); the table
// gives the runs, the wrong readings, the worst recovery and the time, and
// every run that broke the property is named by what its fault hit.
//
//   build/release/bench/pi-emu-fault-sweep [PAIRS [SCENARIO]]
#include "sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Access;
using e2e::FaultKind;

constexpr size_t RANDOM_PAIRS = 10000;
constexpr FaultKind KINDS[] = {FaultKind::cut,    FaultKind::nack,    FaultKind::nack_twice, FaultKind::nodata,
                               FaultKind::gone_1, FaultKind::gone_10, FaultKind::gone_100,   FaultKind::hang};

// One run to make: a scenario on a path with up to two faults.
struct Job {
    size_t scenario;
    bool kernel;
    std::vector<std::pair<FaultKind, Access>> faults;
};

struct Tally {
    size_t runs = 0;
    size_t failed_runs = 0;
    size_t wrong_readings = 0;
    size_t worst_recovery = 0;
    double seconds = 0;
};

std::string describe(const Job &job, const std::vector<e2e::Scenario> &scenarios)
{
    std::string text = scenarios[job.scenario].name + (job.kernel ? ", kernel: " : ", library: ");
    for (size_t i = 0; i < job.faults.size(); ++i) {
        text += (i > 0 ? " and " : "") + std::string(e2e::kind_name(job.faults[i].first)) + " " +
                job.faults[i].second.name() + " (" + e2e::fault_setting(job.faults[i].first, job.faults[i].second) +
                ")";
    }
    return text;
}

}  // namespace

int main(int argc, char *argv[])
{
    const size_t pairs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : RANDOM_PAIRS;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::vector<e2e::Scenario> scenarios = e2e::scenarios();

    // The clean runs: what every fault is placed on.
    std::vector<std::vector<Access>> named(scenarios.size() * 2);
    std::vector<size_t> first_reading(scenarios.size() * 2);
    std::vector<Job> singles;
    for (size_t s = 0; s < scenarios.size(); ++s) {
        if (!only.empty() && scenarios[s].name != only) {
            continue;
        }
        for (const bool kernel : {false, true}) {
            const e2e::Outcome clean = e2e::explore(scenarios[s], kernel, "", 0, 0, false);
            if (!clean.wrong.empty()) {
                std::printf("the clean run of %s (%s) breaks the property: %s\n", scenarios[s].name.c_str(),
                            kernel ? "kernel" : "library", clean.wrong.front().c_str());
                return 1;
            }
            const size_t slot = s * 2 + (kernel ? 1 : 0);
            named[slot] = e2e::accesses(clean.trace);
            first_reading[slot] = e2e::first_reading_pass(clean.trace);
            for (const Access &a : named[slot]) {
                for (const FaultKind kind : KINDS) {
                    if (!e2e::fault_setting(kind, a).empty()) {
                        singles.push_back({s, kernel, {{kind, a}}});
                    }
                }
            }
        }
    }
    // Pairs: two faults of one run, drawn from the same clean run.
    std::vector<Job> jobs = singles;
    std::mt19937_64 random(20270103);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same pairs on every run
    for (size_t i = 0; i < pairs && !singles.empty(); ++i) {
        const Job &a = singles[random() % singles.size()];
        const std::vector<Access> &pool = named[a.scenario * 2 + (a.kernel ? 1 : 0)];
        const FaultKind kind = KINDS[random() % (sizeof KINDS / sizeof KINDS[0])];
        const Access &b = pool[random() % pool.size()];
        if (e2e::fault_setting(kind, b).empty() || b.first == a.faults[0].second.first) {
            continue;
        }
        Job pair = a;
        pair.faults.emplace_back(kind, b);
        jobs.push_back(pair);
    }

    Tally singles_tally;
    Tally pairs_tally;
    std::mutex lock;
    std::atomic<size_t> next{0};
    std::vector<std::string> broken;
    const auto started = std::chrono::steady_clock::now();
    auto work = [&]() {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            const Job &job = jobs[i];
            std::string faults;
            uint64_t last = 0;
            bool hang = false;
            for (const auto &[kind, access] : job.faults) {
                faults += (faults.empty() ? "" : ",") + e2e::fault_setting(kind, access);
                last = std::max(last, e2e::fault_last(kind, access));
                hang = hang || kind == FaultKind::hang;
            }
            const size_t slot = job.scenario * 2 + (job.kernel ? 1 : 0);
            const auto t0 = std::chrono::steady_clock::now();
            const e2e::Outcome o =
                e2e::explore(scenarios[job.scenario], job.kernel, faults, last, first_reading[slot], hang,
                             job.faults.size());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const auto wrong = static_cast<size_t>(std::count_if(
                o.wrong.begin(), o.wrong.end(), [](const std::string &w) { return w.rfind("lux = ", 0) == 0; }));
            const std::lock_guard<std::mutex> held(lock);
            Tally &t = job.faults.size() == 1 ? singles_tally : pairs_tally;
            ++t.runs;
            t.seconds += seconds;
            t.wrong_readings += wrong;
            t.worst_recovery = std::max(t.worst_recovery, o.worst_recovery);
            if (!o.wrong.empty()) {
                ++t.failed_runs;
                broken.push_back(describe(job, scenarios) + ": " + o.wrong.front());
            }
        }
    };
    std::vector<std::thread> workers;
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    workers.reserve(cores);
    for (unsigned i = 0; i < cores; ++i) {
        workers.emplace_back(work);
    }
    for (std::thread &w : workers) {
        w.join();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("| sweep | runs | runs that broke the property | wrong readings | worst recovery (passes) | run time (s, summed) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| every fault at every access | %zu | %zu | %zu | %zu | %.0f |\n", singles_tally.runs,
                singles_tally.failed_runs, singles_tally.wrong_readings, singles_tally.worst_recovery,
                singles_tally.seconds);
    std::printf("| random pairs of faults | %zu | %zu | %zu | %zu | %.0f |\n", pairs_tally.runs, pairs_tally.failed_runs,
                pairs_tally.wrong_readings, pairs_tally.worst_recovery, pairs_tally.seconds);
    std::printf("\n%zu runs in %.0f s on %u threads\n", jobs.size(), wall, cores);
    std::sort(broken.begin(), broken.end());
    for (const std::string &b : broken) {
        std::printf("- %s\n", b.c_str());
    }
    return broken.empty() ? 0 : 1;
}
