// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The exporter's files and errors: a whole write, an errno's text, a line
// on standard error.
#ifndef EXPORT_IO_H
#define EXPORT_IO_H

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tsl2581_export {

// Writes all of TEXT, through interrupted and short writes; false with
// errno.
inline bool Write_All(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Every line the exporter says: "tsl2581-export: ", the line, a newline.
inline void Say(const std::string &line) { (void)fprintf(stderr, "tsl2581-export: %s\n", line.c_str()); }

// An errno's text, safe beside libmosquitto's thread (strerror is not).
inline std::string Error_Text(int errnum) {
    char buffer[128];
    // GNU strerror_r: the text, in the buffer or a static one.
    return strerror_r(errnum, buffer, sizeof buffer);
}

}  // namespace tsl2581_export

#endif
