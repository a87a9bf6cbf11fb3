// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
#include "textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "io.h"

namespace tsl2581_export {

namespace {

constexpr int64_t US_PER_S = 1000000;
constexpr mode_t FILE_MODE = 0644;  // node_exporter runs as a user of its own

}  // namespace

std::string Metrics_Text(const Reading &reading) {
    char time[32];
    (void)snprintf(time, sizeof time, "%" PRId64 ".%03" PRId64, reading.time_us / US_PER_S,
                   (reading.time_us % US_PER_S) / 1000);
    std::string text =
        "# HELP tsl2581_illuminance_lux Illuminance of the last reading, in lux (NaN while the sensor is "
        "saturated).\n"
        "# TYPE tsl2581_illuminance_lux gauge\n"
        "tsl2581_illuminance_lux ";
    text += reading.saturated ? "NaN" : std::to_string(reading.lux);
    text +=
        "\n# HELP tsl2581_saturated 1 when the last reading was more light than the sensor can show.\n"
        "# TYPE tsl2581_saturated gauge\n"
        "tsl2581_saturated ";
    text += reading.saturated ? "1" : "0";
    text +=
        "\n# HELP tsl2581_last_reading_timestamp_seconds When the last reading was made, in seconds since "
        "the epoch.\n"
        "# TYPE tsl2581_last_reading_timestamp_seconds gauge\n"
        "tsl2581_last_reading_timestamp_seconds ";
    text += time;
    text += '\n';
    return text;
}

Textfile::Textfile(std::string path) : path_(std::move(path)) {}

bool Textfile::Take(const Reading &reading, int64_t now_us) {
    last_ = reading;
    pending_ = true;
    return Tick(now_us);
}

bool Textfile::Tick(int64_t now_us) {
    if (!pending_ || (ever_written_ && now_us - written_us_ < MIN_INTERVAL_US)) {
        return true;
    }
    return Write(now_us);
}

bool Textfile::Flush(int64_t now_us) { return !pending_ || Write(now_us); }

bool Textfile::Write(int64_t now_us) {
    // A name node_exporter skips (it reads only *.prom), in the same folder,
    // so that the rename replaces the file in one step.
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    const std::string temporary = dir + "." + name + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
        return false;
    }
    const bool written = Write_All(fd, Metrics_Text(last_));
    const int saved = errno;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path_.c_str()) != 0) {
        const int why = written ? errno : saved;
        (void)unlink(temporary.c_str());
        errno = why;
        return false;
    }
    pending_ = false;
    ever_written_ = true;
    written_us_ = now_us;
    return true;
}

}  // namespace tsl2581_export
