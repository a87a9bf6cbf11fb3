// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The fault explorer's fast part, on the emulator's own clock: every power
// cut and every lost access (both tries) of every range move the meter
// makes, on both bus paths, each held to the property (sweep.h). The whole
// sweep, every fault at every transfer of every scenario, is
// bench/fault_sweep.cpp.
#include "sweep.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace {

using e2e::Access;
using e2e::FaultKind;

struct SweepCase {
    bool kernel;
    FaultKind kind;
};
void PrintTo(const SweepCase &c, std::ostream *os)
{
    *os << (c.kernel ? "kernel " : "library ") << e2e::kind_name(c.kind);
}

class RangeMoves : public ::testing::TestWithParam<SweepCase> {};

TEST_P(RangeMoves, no_fault_at_any_of_their_accesses_prints_a_number_that_is_not_the_light)
{
    const SweepCase &c = GetParam();
    const e2e::Scenario scenario = e2e::scenarios().front();
    ASSERT_EQ(scenario.name, "range_moves");
    const e2e::Outcome clean = e2e::explore(scenario, c.kernel, "", 0, 0, false);
    ASSERT_TRUE(clean.wrong.empty()) << clean.wrong.front();
    const size_t first = e2e::first_reading_pass(clean.trace);
    const std::vector<Access> all = e2e::accesses(clean.trace);
    size_t moves = 0;
    size_t runs = 0;
    std::set<std::string> steps;
    for (const Access &a : all) {
        if (a.step.rfind("range move", 0) != 0) {
            continue;
        }
        steps.insert(a.step);
        moves += a.role == "write" && a.reg == 0x00 && a.value == 0x01 ? 1 : 0;
        const e2e::Outcome o =
            e2e::explore(scenario, c.kernel, e2e::fault_setting(c.kind, a), e2e::fault_last(c.kind, a), first, false);
        ++runs;
        for (const std::string &w : o.wrong) {
            ADD_FAILURE() << e2e::kind_name(c.kind) << " " << a.name() << " (transfer " << a.first << "): " << w;
        }
    }
    // Every move the meter makes: to 1x 74 from both, to 1x 148 and to 16x
    // 148 from their neighbours.
    EXPECT_EQ(steps, (std::set<std::string>{"range move to 16x 148 cycles", "range move to 1x 148 cycles",
                                            "range move to 1x 74 cycles"}));
    EXPECT_GE(moves, 6U);
    EXPECT_GT(runs, 6 * 4U);
}

INSTANTIATE_TEST_SUITE_P(Faults, RangeMoves,
                         ::testing::Values(SweepCase{false, FaultKind::cut}, SweepCase{false, FaultKind::nack_twice},
                                           SweepCase{true, FaultKind::cut}, SweepCase{true, FaultKind::nack_twice}),
                         [](const ::testing::TestParamInfo<SweepCase> &info) {
                             return std::string(info.param.kernel ? "kernel_" : "library_") +
                                    (info.param.kind == FaultKind::cut ? "cut" : "lost");
                         });

}  // namespace
