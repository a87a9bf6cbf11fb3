// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// Runs a program as a child process and collects what it writes, so that
// end-to-end tests can assert on exact bytes, exit status and signals.
#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
    std::string out;   // everything written to standard output
    std::string err;   // everything written to standard error
    bool exited = false;   // ended by exit or return from main
    int status = -1;       // exit status when exited
    int signal = 0;        // terminating signal when not exited
};

struct ProcessOptions {
    std::vector<std::string> args;  // argv[0] is the program path
    std::vector<std::string> env;   // NAME=value added to the inherited environment
    bool ignore_sigint = false;     // start the child with SIGINT ignored
    bool block_sigint = false;      // start the child with SIGINT blocked (its mask survives exec)
    // Where set, standard output's pipe holds one page and takes only this
    // many bytes of the child's before a write blocks (until it is read);
    // the filler that takes the rest is not part of `out`.
    size_t out_room = 0;
};

// A running child whose standard output and error go to pipes.
class Process {
public:
    explicit Process(const ProcessOptions &options);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    void send(int signo) const;
    // Reads standard output until it contains `text` or the timeout (in
    // seconds) passes; true when found.
    bool wait_for_output(const std::string &text, double timeout_s);
    // Waits up to the timeout for the child to end, reading none of its
    // output (so that a full pipe stays full); true when it has ended. The
    // child stays for finish() to collect.
    bool wait_for_end(double timeout_s) const;
    // Waits for the end (killing the child with SIGKILL after the timeout)
    // and returns everything it wrote.
    ProcessResult finish(double timeout_s);
    const std::string &out_so_far() const { return out_; }

private:
    void pump(double timeout_s);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    size_t filler_ = 0;  // bytes of out_room's filler still to drop from out_
};

// Runs to the end with the given timeout in seconds.
ProcessResult run(const ProcessOptions &options, double timeout_s);

}  // namespace test_support

#endif
