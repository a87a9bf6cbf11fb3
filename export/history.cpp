// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// No fsync a line: ext4 commits its journal every 5 s, so a power cut
// costs the last minute's line at most, and the card sees one small write
// a minute either way (docs/export.md, "The history").
#include "history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <utility>

#include "io.h"

namespace tsl2581_export {

namespace {

constexpr int64_t S_PER_MINUTE = 60;
constexpr int64_t US_PER_S = 1000000;
constexpr int64_t GRACE_US = US_PER_S;
constexpr mode_t FILE_MODE = 0644;

int64_t Floor_Div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

void Minute::Add(const Reading &reading) {
    if (reading.saturated) {
        ++saturated;
        return;
    }
    if (count == 0 || reading.lux < min) {
        min = reading.lux;
    }
    if (count == 0 || reading.lux > max) {
        max = reading.lux;
    }
    sum += reading.lux;
    ++count;
}

std::string History_Line(const Minute &minute) {
    const time_t start = static_cast<time_t>(minute.start_s);
    struct tm utc {};
    (void)gmtime_r(&start, &utc);
    char line[128];
    char time[32];
    (void)strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (minute.count == 0) {
        (void)snprintf(line, sizeof line, "%s,,,,0,%" PRIu32 "\n", time, minute.saturated);
    } else {
        // The mean to a tenth of a lux, rounded half up, in whole numbers.
        const uint64_t tenths = (minute.sum * 20 + minute.count) / (2ULL * minute.count);
        (void)snprintf(line, sizeof line,
                       "%s,%" PRIu32 ",%" PRIu64 ".%" PRIu64 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 "\n", time, minute.min,
                       tenths / 10, tenths % 10, minute.max, minute.count, minute.saturated);
    }
    return line;
}

History::History(std::string path, uint64_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {}

History::~History() {
    if (fd_ >= 0) {
        (void)close(fd_);
    }
}

bool History::Open() {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, FILE_MODE);
    if (fd_ < 0) {
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // A line cut short (a power cut in the middle of its write): back to
    // the end of the last whole line.
    uint64_t end = size_;
    char c = '\n';
    while (end > 0 && pread(fd_, &c, 1, static_cast<off_t>(end - 1)) == 1 && c != '\n') {
        --end;
    }
    if (end != size_) {
        if (ftruncate(fd_, static_cast<off_t>(end)) != 0) {
            return false;
        }
        size_ = end;
    }
    if (size_ == 0) {
        if (!Write_All(fd_, HISTORY_HEADER)) {
            return false;
        }
        size_ = sizeof HISTORY_HEADER - 1;
    }
    return true;
}

bool History::Take(const Reading &reading) {
    const int64_t start = Floor_Div(reading.time_us, US_PER_S * S_PER_MINUTE) * S_PER_MINUTE;
    bool ok = true;
    if (minute_.start_s >= 0 && start != minute_.start_s) {
        ok = Write_Minute();
    }
    if (minute_.start_s != start) {
        minute_ = Minute{};
        minute_.start_s = start;
    }
    minute_.Add(reading);
    return ok;
}

bool History::Tick(int64_t now_us) {
    if (minute_.start_s < 0 || now_us < (minute_.start_s + S_PER_MINUTE) * US_PER_S + GRACE_US) {
        return true;
    }
    return Write_Minute();
}

bool History::Write_Minute() {
    const std::string line = History_Line(minute_);
    minute_ = Minute{};
    // A file that could not be opened again after a rotation is tried
    // again with each minute.
    if (fd_ < 0 && !Open()) {
        return false;
    }
    if (size_ + line.size() > max_bytes_ && !Rotate()) {
        return false;
    }
    if (!Write_All(fd_, line)) {
        return false;
    }
    size_ += line.size();
    return true;
}

bool History::Rotate() {
    if (fsync(fd_) != 0 || rename(path_.c_str(), (path_ + ".1").c_str()) != 0) {
        return false;
    }
    (void)close(fd_);
    fd_ = -1;
    return Open();
}

bool History::Close() {
    bool ok = minute_.start_s < 0 || Write_Minute();
    if (fd_ >= 0) {
        ok = fsync(fd_) == 0 && ok;
        ok = close(fd_) == 0 && ok;
        fd_ = -1;
    }
    return ok;
}

}  // namespace tsl2581_export
