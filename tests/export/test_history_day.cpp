// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The history after an emulated day: the release binary on the emulated
// Pi's own clock, through a day of light (night, dawn, daylight, direct
// sun beyond the sensor's top, dusk), each printed reading taken at the
// emulated moment the trace gives it, into the CSV history.
#include "history.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tsl2581_export {
namespace {

constexpr int64_t US_PER_MS = 1000;
constexpr int64_t MIDNIGHT_S = 1799020800;  // 2027-01-04T00:00:00Z
constexpr int64_t DAY_MS = 24LL * 60 * 60 * 1000;
constexpr int MINUTES = 24 * 60;
// The light, in lux at emulated seconds: night until 6:00, dawn to 8:00,
// daylight rising to 11:00, direct sun (past the top, some 9,200 lux with
// a quarter infrared) until 13:00, an afternoon that falls to 18:00, dusk
// until 20:00, night.
constexpr char DAY[] =
    "curve:0/0,21600/0,25200/50,28800/2000,39600/8000,39601/90000,46800/90000,46801/8000,64800/1000,"
    "72000/0,86400/0";
constexpr int SUN_FROM_MINUTE = 11 * 60;
constexpr int SUN_TO_MINUTE = 13 * 60;
constexpr char END_LINE[] = "end of the day";
constexpr char OUTPUT_PREFIX[] = "output lux=";

std::vector<std::string> Split(const std::string &line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator)) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == separator) {
        fields.emplace_back();
    }
    return fields;
}

TEST(HistoryDay, a_day_of_the_meters_readings_is_a_line_a_minute_with_the_sun_counted_as_saturated)
{
    char folder[] = "/tmp/tsl2581-day-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string trace = dir + "/trace";
    const std::string csv = dir + "/history.csv";
    ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);

    History history(csv, History::DEFAULT_MAX_BYTES);
    ASSERT_TRUE(history.Open());
    uint64_t readings = 0;
    bool taken = true;
    // The trace through a pipe (a day's is some 400 MB): its "output" lines,
    // one a printed reading, with the emulated millisecond it was printed at.
    // Held open for reading and writing, so that the emulator's processes
    // may open and close it as they like; an end line, written once the
    // meter has ended, comes after all of theirs.
    const int fifo = open(trace.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    std::thread reader([&] {
        std::string pending;
        char chunk[1 << 16];
        for (;;) {
            const ssize_t n = read(fifo, chunk, sizeof chunk);
            if (n <= 0) {
                return;
            }
            pending.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = pending.substr(start, end - start);
                if (line == END_LINE) {
                    return;
                }
                if (line.rfind(OUTPUT_PREFIX, 0) != 0) {
                    continue;
                }
                char *after = nullptr;
                const unsigned long lux = strtoul(line.c_str() + sizeof OUTPUT_PREFIX - 1, &after, 10);
                const size_t at = line.find(" t=");
                const double at_ms = at == std::string::npos ? -1 : strtod(line.c_str() + at + 3, nullptr);
                if (after == nullptr || *after != ' ' || at_ms < 0) {
                    taken = false;
                    continue;
                }
                Reading reading;
                reading.lux = static_cast<uint32_t>(lux);
                reading.saturated = lux == SATURATED_LUX;
                reading.time_us = MIDNIGHT_S * US_PER_MS * 1000 + static_cast<int64_t>(at_ms * US_PER_MS);
                taken = history.Take(reading) && taken;
                ++readings;
            }
            pending.erase(0, start);
        }
    });
    test_support::ProcessOptions options;
    options.args = {PI_EMU, TSL2581_BINARY};
    options.env = {"PIEMU_CLOCK=own", "PIEMU_KERNEL_I2C=1", "PIEMU_TRACE=" + trace, std::string("PIEMU_SCENARIO=") + DAY,
                   "PIEMU_SIGINT_AT=" + std::to_string(DAY_MS)};
    const test_support::ProcessResult meter = test_support::run(options, 300);
    const std::string end = std::string(END_LINE) + "\n";
    EXPECT_EQ(write(fifo, end.data(), end.size()), static_cast<ssize_t>(end.size()));
    reader.join();
    (void)close(fifo);
    ASSERT_TRUE(meter.exited && meter.status == 0) << meter.err;
    ASSERT_TRUE(taken);
    ASSERT_TRUE(history.Close());

    std::ifstream file(csv);
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line + "\n", HISTORY_HEADER);
    int minute = 0;
    uint64_t counted = 0;
    while (std::getline(file, line)) {
        const std::vector<std::string> f = Split(line, ',');
        ASSERT_EQ(f.size(), 6U) << line;
        char time[32];
        const time_t start = static_cast<time_t>(MIDNIGHT_S + int64_t{minute} * 60);
        struct tm utc {};
        (void)gmtime_r(&start, &utc);
        (void)strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
        ASSERT_EQ(f[0], time) << "minute " << minute;
        const int count = std::stoi(f[4]);
        const int saturated = std::stoi(f[5]);
        counted += static_cast<uint64_t>(count + saturated);
        if (minute > 0 && minute < MINUTES - 1) {
            // A reading every 500 ms, and the little more that a pass takes.
            EXPECT_GE(count + saturated, 115) << line;
            EXPECT_LE(count + saturated, 121) << line;
        }
        if (minute > SUN_FROM_MINUTE && minute < SUN_TO_MINUTE) {
            EXPECT_EQ(line.substr(20), ",,,,0," + f[5]) << "direct sun, beyond the top, is no lux: " << line;
        } else if (minute < 6 * 60 || minute >= 20 * 60) {
            EXPECT_EQ(line.substr(20), ",0,0.0,0," + f[4] + ",0") << "night: " << line;
        } else if (minute < SUN_FROM_MINUTE - 1 || minute > SUN_TO_MINUTE) {
            EXPECT_EQ(saturated, 0) << line;
            EXPECT_LE(std::stoi(f[1]), std::stoi(f[3])) << line;
        }
        ++minute;
    }
    EXPECT_EQ(minute, MINUTES);
    EXPECT_EQ(counted, readings);
    const auto bytes = std::filesystem::file_size(csv);
    EXPECT_GT(bytes, 50000U);
    EXPECT_LT(bytes, 70000U);
    std::cout << "a day: " << readings << " readings, " << minute << " lines, " << bytes << " bytes\n";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tsl2581_export
