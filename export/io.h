// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The exporter's files and errors: a whole write, an errno's text.
#ifndef EXPORT_IO_H
#define EXPORT_IO_H

#include <unistd.h>

#include <cerrno>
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

// An errno's text, safe beside libmosquitto's thread (strerror is not).
inline std::string Error_Text(int errnum) {
    char buffer[128];
    // GNU strerror_r: the text, in the buffer or a static one.
    return strerror_r(errnum, buffer, sizeof buffer);
}

}  // namespace tsl2581_export

#endif
