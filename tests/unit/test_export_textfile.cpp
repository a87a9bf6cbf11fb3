// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The Prometheus textfile: what it says of a reading and of saturation,
// replaced whole, at most once a second.
#include "textfile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tsl2581_export {
namespace {

constexpr int64_t US_PER_S = 1000000;

std::string Read(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Reading Make(uint32_t lux, int64_t time_us)
{
    Reading reading;
    reading.lux = lux;
    reading.saturated = lux == SATURATED_LUX;
    reading.time_us = time_us;
    return reading;
}

TEST(MetricsText, says_nan_lux_and_saturated_for_more_light_than_the_sensor_shows)
{
    const std::string text = Metrics_Text(Make(SATURATED_LUX, 1799020800123456));
    EXPECT_NE(text.find("\ntsl2581_illuminance_lux NaN\n"), std::string::npos);
    EXPECT_NE(text.find("\ntsl2581_saturated 1\n"), std::string::npos);
    EXPECT_NE(text.find("\ntsl2581_last_reading_timestamp_seconds 1799020800.123\n"), std::string::npos);
    EXPECT_EQ(text.find("65535"), std::string::npos);
}

TEST(TextfileTest, replaces_the_file_at_most_once_a_second_and_leaves_no_temporary_file)
{
    char name[] = "/tmp/tsl2581-textfile-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    Textfile textfile(dir + "/tsl2581.prom");
    ASSERT_TRUE(textfile.Take(Make(10, 0), 0));
    ASSERT_TRUE(textfile.Take(Make(20, 1), US_PER_S / 2));  // too soon: waits
    EXPECT_NE(Read(dir + "/tsl2581.prom").find("\ntsl2581_illuminance_lux 10\n"), std::string::npos);
    ASSERT_TRUE(textfile.Tick(US_PER_S));
    EXPECT_NE(Read(dir + "/tsl2581.prom").find("\ntsl2581_illuminance_lux 20\n"), std::string::npos);
    DIR *listing = opendir(dir.c_str());
    ASSERT_NE(listing, nullptr);
    int files = 0;
    while (const dirent *entry = readdir(listing)) {
        const std::string file = entry->d_name;
        if (file != "." && file != "..") {
            ++files;
        }
    }
    (void)closedir(listing);
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tsl2581_export
