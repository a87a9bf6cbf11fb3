// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The CSV history: a line for each minute that had readings, what it
// says of them, a saturated reading never counted as lux, a cut line
// removed, rotation at its size.
#include "history.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tsl2581_export {
namespace {

constexpr int64_t US_PER_S = 1000000;
constexpr int64_t MIDNIGHT_S = 1799020800;  // 2027-01-04T00:00:00Z

Reading At(double seconds, uint32_t lux)
{
    Reading reading;
    reading.lux = lux;
    reading.saturated = lux == SATURATED_LUX;
    reading.time_us = MIDNIGHT_S * US_PER_S + static_cast<int64_t>(seconds * US_PER_S);
    return reading;
}

std::string Read(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tsl2581-history-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        path_ = dir_ + "/history.csv";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
    std::string path_;
};

TEST(HistoryLine, gives_least_mean_greatest_and_counts_of_a_minute)
{
    Minute minute;
    minute.start_s = MIDNIGHT_S + 60;
    for (const uint32_t lux : {10U, 11U, 13U}) {
        minute.Add(At(61, lux));
    }
    minute.Add(At(62, SATURATED_LUX));
    EXPECT_EQ(History_Line(minute), "2027-01-04T00:01:00Z,10,11.3,13,3,1\n");
}

TEST(HistoryLine, leaves_the_lux_empty_for_a_minute_of_saturated_readings_only)
{
    Minute minute;
    minute.start_s = MIDNIGHT_S;
    minute.Add(At(1, SATURATED_LUX));
    minute.Add(At(2, SATURATED_LUX));
    EXPECT_EQ(History_Line(minute), "2027-01-04T00:00:00Z,,,,0,2\n");
}

TEST_F(HistoryTest, writes_a_minute_when_the_next_begins_or_its_time_has_passed)
{
    History history(path_, History::DEFAULT_MAX_BYTES);
    ASSERT_TRUE(history.Open());
    ASSERT_TRUE(history.Take(At(0.5, 4)));
    ASSERT_TRUE(history.Take(At(59.5, 6)));
    ASSERT_TRUE(history.Take(At(60.0, 100)));  // the next minute: the first is written
    EXPECT_EQ(Read(path_), std::string(HISTORY_HEADER) + "2027-01-04T00:00:00Z,4,5.0,6,2,0\n");
    ASSERT_TRUE(history.Tick(At(120.5, 0).time_us));  // within the grace: not yet
    EXPECT_EQ(Read(path_), std::string(HISTORY_HEADER) + "2027-01-04T00:00:00Z,4,5.0,6,2,0\n");
    ASSERT_TRUE(history.Tick(At(121.0, 0).time_us));
    ASSERT_TRUE(history.Close());
    EXPECT_EQ(Read(path_), std::string(HISTORY_HEADER) +
                               "2027-01-04T00:00:00Z,4,5.0,6,2,0\n"
                               "2027-01-04T00:01:00Z,100,100.0,100,1,0\n");
}

TEST_F(HistoryTest, removes_a_line_that_a_power_cut_left_half_written_and_keeps_the_rest)
{
    {
        std::ofstream file(path_);
        file << HISTORY_HEADER << "2027-01-04T00:00:00Z,4,5.0,6,2,0\n2027-01-04T00:01:00Z,10";
    }
    History history(path_, History::DEFAULT_MAX_BYTES);
    ASSERT_TRUE(history.Open());
    ASSERT_TRUE(history.Take(At(180, 7)));
    ASSERT_TRUE(history.Close());
    EXPECT_EQ(Read(path_), std::string(HISTORY_HEADER) +
                               "2027-01-04T00:00:00Z,4,5.0,6,2,0\n"
                               "2027-01-04T00:03:00Z,7,7.0,7,1,0\n");
}

TEST_F(HistoryTest, rotates_at_its_size_keeping_one_older_file)
{
    const std::string line = "2027-01-04T00:00:00Z,1,1.0,1,1,0\n";
    const uint64_t max = sizeof HISTORY_HEADER - 1 + 3 * line.size();
    History history(path_, max);
    ASSERT_TRUE(history.Open());
    for (int minute = 0; minute < 5; ++minute) {
        ASSERT_TRUE(history.Take(At(minute * 60, 1)));
    }
    ASSERT_TRUE(history.Close());
    const std::string older = Read(path_ + ".1");
    const std::string newer = Read(path_);
    EXPECT_EQ(older.rfind(HISTORY_HEADER, 0), 0U);
    EXPECT_EQ(newer.rfind(HISTORY_HEADER, 0), 0U);
    EXPECT_LE(older.size(), max);
    EXPECT_NE(older.find("00:02:00Z"), std::string::npos);
    EXPECT_NE(newer.find("00:03:00Z"), std::string::npos);
    EXPECT_NE(newer.find("00:04:00Z"), std::string::npos);
}

}  // namespace
}  // namespace tsl2581_export
