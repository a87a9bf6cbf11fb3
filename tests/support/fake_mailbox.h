// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// A test-only stand-in for the firmware's mailbox, /dev/vcio: the unit test
// of the bus module is linked with --wrap=open (open64, ioctl,
// __ioctl_time64, close), and /dev/vcio opens as the test sets here and
// answers its property requests. Any other file is opened as usual.
#ifndef TESTS_SUPPORT_FAKE_MAILBOX_H
#define TESTS_SUPPORT_FAKE_MAILBOX_H

#include <cstdint>
#include <string>
#include <vector>

namespace fake_mailbox {

enum class Answer {
    absent,      // no /dev/vcio: ENOENT
    rate,        // the request is answered with `rate_hz`
    failed,      // the ioctl fails (EIO)
    error_code,  // the firmware's code says it could not parse the request
    no_response, // the tag comes back without its response bit
};

struct Settings {
    Answer answer = Answer::absent;
    uint32_t rate_hz = 0;
};

// No mailbox; call it before each test.
void reset();
Settings &settings();
// What happened to the device: "open rdwr cloexec", "property tag=0x00030004
// clock=4", "close".
const std::vector<std::string> &calls();

}  // namespace fake_mailbox

#endif
