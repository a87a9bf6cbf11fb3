// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The curve scenario: the illuminance between points, before the first and
// after the last, and the points it refuses.
#include "light.h"

#include <gtest/gtest.h>

#include <string>

namespace piemu {
namespace {

constexpr uint64_t NS_PER_S = 1000000000;

double lux_at(const LightScenario &scenario, double seconds)
{
    return scenario.at(static_cast<uint64_t>(seconds * NS_PER_S), 0).lux;
}

TEST(LightCurveTest, the_light_runs_straight_between_points_and_is_held_outside_them)
{
    LightScenario scenario;
    std::string error;
    ASSERT_TRUE(LightScenario::parse("curve:10/0,20/100,30/40", scenario, error)) << error;
    EXPECT_DOUBLE_EQ(lux_at(scenario, 0), 0);
    EXPECT_DOUBLE_EQ(lux_at(scenario, 15), 50);
    EXPECT_DOUBLE_EQ(lux_at(scenario, 20), 100);
    EXPECT_DOUBLE_EQ(lux_at(scenario, 25), 70);
    EXPECT_DOUBLE_EQ(lux_at(scenario, 3600), 40);
}

TEST(LightCurveTest, the_counts_follow_the_lux_equation_with_the_default_infrared_share)
{
    LightScenario scenario;
    std::string error;
    ASSERT_TRUE(LightScenario::parse("curve:0/70", scenario, error)) << error;
    const Light light = scenario.at(5 * NS_PER_S, 3);
    EXPECT_FALSE(light.raw);
    EXPECT_DOUBLE_EQ(light.ch0, 1000);  // 70 / (0.130 - 0.240 * 0.25)
    EXPECT_DOUBLE_EQ(light.ch1, 250);
}

TEST(LightCurveTest, a_switching_light_alternates_every_period)
{
    LightScenario light;
    std::string error;
    ASSERT_TRUE(LightScenario::parse("switch:130,50,200,0.1", light, error)) << error;
    constexpr uint64_t MS = 1000000;
    EXPECT_DOUBLE_EQ(light.at(0, 0).lux, 50);
    EXPECT_DOUBLE_EQ(light.at(130 * MS - 1, 0).lux, 50);
    EXPECT_DOUBLE_EQ(light.at(130 * MS, 0).lux, 200);
    EXPECT_DOUBLE_EQ(light.at(260 * MS, 0).lux, 50);
    EXPECT_DOUBLE_EQ(light.at(390 * MS + 5, 7).lux, 200);
    EXPECT_NEAR(light.at(0, 0).ch1 / light.at(0, 0).ch0, 0.1, 1e-12);
}

TEST(LightCurveTest, points_out_of_order_or_out_of_range_are_refused)
{
    for (const char *text : {"curve:", "curve:10/5,10/6", "curve:10/5,5/6", "curve:-1/5", "curve:1/-5",
                             "curve:1", "curve:1/2/3", "curve:a/1"}) {
        LightScenario scenario;
        std::string error;
        EXPECT_FALSE(LightScenario::parse(text, scenario, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace piemu
