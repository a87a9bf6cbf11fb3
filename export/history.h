// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// A history on the card: one CSV line a minute (UTC), appended, with the
// minute's least, mean and greatest reading, how many readings gave a
// number and how many were saturated. The file is rotated at a size of
// its own (one older generation kept, PATH.1).
#ifndef EXPORT_HISTORY_H
#define EXPORT_HISTORY_H

#include "line.h"

#include <cstdint>
#include <string>

namespace tsl2581_export {

constexpr char HISTORY_HEADER[] = "time,min_lux,mean_lux,max_lux,count,saturated\n";

// One minute's readings.
struct Minute {
    int64_t start_s = -1;  // the minute's first second since the epoch; -1: none yet
    uint32_t min = 0;
    uint32_t max = 0;
    uint64_t sum = 0;
    uint32_t count = 0;      // readings that gave a number
    uint32_t saturated = 0;  // readings that were saturated

    void Add(const Reading &reading);
};

// The line for a minute: "2027-01-04T10:31:00Z,12,13.4,15,120,0". A minute
// of saturated readings only has no least, mean or greatest: "...,,,,0,120".
std::string History_Line(const Minute &minute);

class History {
public:
    // About a year of lines, then rotated.
    static constexpr uint64_t DEFAULT_MAX_BYTES = 25ULL * 1000 * 1000;

    History(std::string path, uint64_t max_bytes);
    ~History();
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // Opens the file to append (a header where it is new or empty; a last
    // line that a power cut cut short is removed). False, with errno.
    bool Open();
    // A reading in a later minute writes the minute before it.
    bool Take(const Reading &reading);
    // Writes the minute once it has ended (a second's grace for a reading
    // on its way).
    bool Tick(int64_t now_us);
    // Writes what there is of the current minute and syncs the file.
    bool Close();
    const std::string &Path() const { return path_; }

private:
    bool Write_Minute();
    bool Rotate();

    std::string path_;
    uint64_t max_bytes_;
    int fd_ = -1;
    uint64_t size_ = 0;
    Minute minute_{};
};

}  // namespace tsl2581_export

#endif
