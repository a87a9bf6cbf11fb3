// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "lock.h"

#include "emulator.h"
#include "trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace piemu {
namespace {

constexpr char LOCK_PATH[] = "/run/lock/tsl2581.lock";
constexpr char LOCK_NAME[] = "tsl2581.lock";
constexpr char DEFAULT_TMPDIR[] = "/tmp";
constexpr char PRIVATE_TEMPLATE[] = "/pi-emu-lock-XXXXXX";

// The process's own folder holds nothing at its start, and only the
// process's own descriptor reaches what it creates there: so the file is
// made nameless at once (created, then unlinked), which leaves nothing
// behind however the process ends, not even after _exit or SIGKILL.
int private_open(int flags, mode_t mode)
{
    if ((flags & O_CREAT) == 0) {
        errno = ENOENT;
        return -1;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read at the program's set-up, one thread
    const char *tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : DEFAULT_TMPDIR) + PRIVATE_TEMPLATE;
    const int fd = mkostemp(name.data(), flags & O_CLOEXEC);
    if (fd < 0) {
        return fd;
    }
    (void)unlink(name.c_str());
    // As open() would create it: the mode less the umask.
    const mode_t mask = umask(0);
    (void)umask(mask);
    (void)fchmod(fd, mode & ~mask);
    return fd;
}

}  // namespace

bool is_lock_path(const char *path) { return path != nullptr && std::strcmp(path, LOCK_PATH) == 0; }

int lock_open(const char *path, int flags, mode_t mode)
{
    (void)path;
    const std::string &shared = emu->settings.lock_dir;
    int fd = -1;
    if (shared.empty()) {
        fd = private_open(flags, mode);
    } else {
        fd = real_calls().open((shared + "/" + LOCK_NAME).c_str(), flags, mode);
    }
    const int error = errno;
    TraceLine line("lock-open");
    line.text("dir", shared.empty() ? "private" : shared.c_str()).text("create", (flags & O_CREAT) != 0 ? "yes" : "no");
    if (fd >= 0) {
        line.dec("fd", static_cast<uint64_t>(fd));
    }
    line.text("result", fd >= 0 ? "ok" : errno_name(error)).millis("t", emulated_ns()).emit();
    errno = error;
    return fd;
}

}  // namespace piemu
