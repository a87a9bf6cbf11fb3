// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The meter's lines from the journal namespace that its units write to
// (LogNamespace=tsl2581), from its end on, with the time of each entry.
#ifndef EXPORT_JOURNAL_H
#define EXPORT_JOURNAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sd_journal;

namespace tsl2581_export {

constexpr char JOURNAL_NAMESPACE[] = "tsl2581";

class Journal {
public:
    using Entry_Handler = std::function<void(std::string_view message, int64_t time_us)>;

    Journal() = default;
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Opens the namespace and goes to its end. False with a message.
    bool Open(const std::string &name, std::string &error);
    // The descriptor to wait on, and the events to wait for.
    int Fd() const;
    int Events() const;
    // Gives each new entry's message. False with a message.
    bool Read(const Entry_Handler &on_entry, std::string &error);

private:
    sd_journal *journal_ = nullptr;
};

}  // namespace tsl2581_export

#endif
