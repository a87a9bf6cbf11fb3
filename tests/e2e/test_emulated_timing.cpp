// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Timing of the release binary on the emulated Pi, on the emulator's clock
// (real time divided by the time scale): the first reading follows the
// 2000 ms init wait and one integration (400 ms, until ADC_VALID) with no
// 500 ms pause before it, and the passes are 500 ms apart. Lower bounds are exact; upper bounds leave room for a
// loaded machine.
#include "emulated.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::TraceEvent;

constexpr double SCALE = 0.2;
constexpr double SLACK_MS = 400;  // 80 ms of real time at this scale

TEST(Timing, first_reading_follows_the_init_wait_and_one_integration_and_passes_are_500_ms_apart)
{
    EmulatedRun run({}, SCALE);
    const test_support::ProcessResult result = e2e::run_passes(run, 4);
    ASSERT_EQ(result.status, 0) << result.err;

    double init_pause = -1;   // the 2000 ms pause starts
    double last_init = -1;    // the ADC start ends the initialisation
    std::vector<double> pass_starts;
    size_t pauses_before_first_pass = 0;
    for (const TraceEvent &e : run.trace()) {
        if (e.is_pause(2000)) {
            init_pause = e.number("t");
        } else if (e.name == "write" && e["bytes"] == "80:03" && pass_starts.empty()) {
            last_init = e.number("t");
        } else if (e.name == "write" && e["bytes"] == "d4") {
            pass_starts.push_back(e.number("t"));
        } else if (e.is_rest() && pass_starts.empty()) {
            ++pauses_before_first_pass;
        }
    }
    ASSERT_GE(init_pause, 0);
    ASSERT_GE(pass_starts.size(), 4U);
    EXPECT_GE(pass_starts[0] - init_pause, 2000 + 400);
    EXPECT_LT(pass_starts[0] - init_pause, 2000 + 400 + SLACK_MS);
    EXPECT_EQ(pauses_before_first_pass, 0U);
    EXPECT_GE(pass_starts[0] - last_init, 400);  // the first integration
    EXPECT_LT(pass_starts[0] - last_init, 400 + SLACK_MS);
    for (size_t i = 1; i < pass_starts.size(); ++i) {
        // The meter's clock counts whole milliseconds.
        EXPECT_GE(pass_starts[i] - pass_starts[i - 1], 499) << "pass " << i;
        EXPECT_LT(pass_starts[i] - pass_starts[i - 1], 500 + SLACK_MS) << "pass " << i;
    }
}

}  // namespace
