// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int CHILD_EXEC_FAILED = 127;
constexpr size_t READ_CHUNK = 4096;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads what is available on fd into buffer; false at end of file.
bool drain(int fd, std::string &buffer)
{
    char chunk[READ_CHUNK];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

constexpr long END_POLL_NS = 5L * 1000 * 1000;

// Shrinks the pipe to one page and fills it but for `room` bytes; returns
// the filler's length. The page is one buffer of the pipe, into which the
// child's small writes merge until it is full: then a write blocks.
size_t leave_room(int write_end, size_t room)
{
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || fcntl(write_end, F_SETPIPE_SZ, static_cast<int>(page)) != page ||
        room >= static_cast<size_t>(page)) {
        throw std::runtime_error("cannot shrink the output pipe to one page");
    }
    const std::string filler(static_cast<size_t>(page) - room, '#');
    if (write(write_end, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        throw std::runtime_error("cannot fill the output pipe");
    }
    return filler.size();
}

}  // namespace

Process::Process(const ProcessOptions &options)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (options.out_room != 0) {
        filler_ = leave_room(out_pipe[1], options.out_room);
    }
    std::vector<std::string> env_strings = options.env;
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        signal(SIGINT, options.ignore_sigint ? SIG_IGN : SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        if (options.block_sigint) {
            sigaddset(&mask, SIGINT);
        }
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (const std::string &setting : env_strings) {
            const size_t eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> argv(options.args.size() + 1, nullptr);
        std::transform(options.args.begin(), options.args.end(), argv.begin(),
                       [](const std::string &arg) { return const_cast<char *>(arg.c_str()); });
        execv(argv[0], argv.data());
        _exit(CHILD_EXEC_FAILED);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

Process::~Process()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
    }
    if (err_fd_ >= 0) {
        close(err_fd_);
    }
}

void Process::send(int signo) const
{
    if (pid_ > 0) {
        kill(pid_, signo);
    }
}

// Reads from both pipes for at most timeout_s, or until both are closed.
void Process::pump(double timeout_s)
{
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const int timeout_ms = static_cast<int>(timeout_s * 1000);
    if (poll(fds, 2, timeout_ms) <= 0) {
        return;
    }
    if (fds[0].revents != 0 && !drain(out_fd_, out_)) {
        close(out_fd_);
        out_fd_ = -1;
    }
    const size_t dropped = std::min(filler_, out_.size());
    out_.erase(0, dropped);
    filler_ -= dropped;
    if (fds[1].revents != 0 && !drain(err_fd_, err_)) {
        close(err_fd_);
        err_fd_ = -1;
    }
}

bool Process::wait_for_output(const std::string &text, double timeout_s)
{
    const Clock::time_point start = Clock::now();
    while (out_.find(text) == std::string::npos) {
        const double left = timeout_s - seconds_since(start);
        if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0)) {
            return false;
        }
        pump(left);
    }
    return true;
}

bool Process::wait_for_end(double timeout_s) const
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            return true;
        }
        if (seconds_since(start) >= timeout_s) {
            return false;
        }
        const timespec pause = {0, END_POLL_NS};
        nanosleep(&pause, nullptr);
    }
}

ProcessResult Process::finish(double timeout_s)
{
    const Clock::time_point start = Clock::now();
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        const double left = timeout_s - seconds_since(start);
        if (left <= 0) {
            kill(pid_, SIGKILL);
            break;
        }
        pump(left);
    }
    // Drain what a killed child left in the pipes.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        pump(1.0);
    }
    ProcessResult result;
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    result.out = out_;
    result.err = err_;
    result.exited = WIFEXITED(wstatus);
    result.status = result.exited ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return result;
}

ProcessResult run(const ProcessOptions &options, double timeout_s)
{
    Process process(options);
    return process.finish(timeout_s);
}

}  // namespace test_support
