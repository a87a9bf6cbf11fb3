// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The last reading as a file for node_exporter's textfile collector,
// replaced whole (a temporary file in the same folder, then rename), so
// that a scrape never sees half of one.
#ifndef EXPORT_TEXTFILE_H
#define EXPORT_TEXTFILE_H

#include "line.h"

#include <cstdint>
#include <string>

namespace tsl2581_export {

// The file's text for one reading: the illuminance (NaN while saturated:
// the sensor cannot say how much light there is), whether it is
// saturated, and when it was read.
std::string Metrics_Text(const Reading &reading);

class Textfile {
public:
    // At most one write a second.
    static constexpr int64_t MIN_INTERVAL_US = 1000000;

    explicit Textfile(std::string path);
    // Takes the reading; writes it now, or once a second has passed since
    // the last write (Tick). False, with errno, when a write failed.
    bool Take(const Reading &reading, int64_t now_us);
    bool Tick(int64_t now_us);
    // Writes a reading still waiting for its second (at the stop).
    bool Flush(int64_t now_us);
    const std::string &Path() const { return path_; }

private:
    bool Write(int64_t now_us);

    std::string path_;
    Reading last_{};
    bool pending_ = false;
    int64_t written_us_ = 0;
    bool ever_written_ = false;
};

}  // namespace tsl2581_export

#endif
