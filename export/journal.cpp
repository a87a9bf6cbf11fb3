// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
#include "journal.h"

#include <systemd/sd-journal.h>

#include <cstring>

#include "io.h"

namespace tsl2581_export {

namespace {

constexpr char MESSAGE_FIELD[] = "MESSAGE=";

std::string Why(const char *what, int rc) { return std::string(what) + ": " + Error_Text(-rc); }

}  // namespace

Journal::~Journal() {
    if (journal_ != nullptr) {
        sd_journal_close(journal_);
    }
}

bool Journal::Open(const std::string &name, std::string &error) {
    int rc = sd_journal_open_namespace(&journal_, name.c_str(), 0);
    if (rc < 0) {
        error = Why(("cannot open the journal namespace " + name).c_str(), rc);
        return false;
    }
    rc = sd_journal_seek_tail(journal_);
    // The tail is the place after the last entry: one step back and the
    // next read gives what comes after it.
    if (rc >= 0) {
        rc = sd_journal_previous(journal_);
    }
    if (rc < 0) {
        error = Why(("cannot go to the end of the journal namespace " + name).c_str(), rc);
        return false;
    }
    return true;
}

int Journal::Fd() const { return sd_journal_get_fd(journal_); }
int Journal::Events() const { return sd_journal_get_events(journal_); }

bool Journal::Read(const Entry_Handler &on_entry, std::string &error) {
    const int change = sd_journal_process(journal_);
    if (change < 0) {
        error = Why("cannot follow the journal", change);
        return false;
    }
    for (;;) {
        const int rc = sd_journal_next(journal_);
        if (rc < 0) {
            error = Why("cannot read the journal", rc);
            return false;
        }
        if (rc == 0) {
            return true;
        }
        const void *data = nullptr;
        size_t length = 0;
        uint64_t time_us = 0;
        if (sd_journal_get_data(journal_, "MESSAGE", &data, &length) < 0) {
            continue;
        }
        if (sd_journal_get_realtime_usec(journal_, &time_us) < 0) {
            continue;
        }
        std::string_view message(static_cast<const char *>(data), length);
        message.remove_prefix(sizeof MESSAGE_FIELD - 1);
        on_entry(message, static_cast<int64_t>(time_us));
    }
}

}  // namespace tsl2581_export
