// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// One meter per sensor. Two meters on one sensor fail no transfer and still
// print wrong numbers: one's initialisation or range change alters the gain
// under the other. So each run takes an exclusive flock on one file before
// it touches a pin or a transfer, on either bus path, and a second run is
// refused.
#include "DEV_Lock.h"
#include "Say.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The packaging's tmpfiles.d entry makes it (root, group i2c, 0660), so
// that the service as root or as a dynamic user in the group, a user in
// the group and root through sudo all open one file.
constexpr char LOCK_PATH[] = "/run/lock/tsl2581.lock";
// Only where no package made it (a build from source): the group's and
// root's, as the packaged one. The service's UMask=0077 would take the
// group's bits from an open()'s mode, so they are set with fchmod.
constexpr mode_t LOCK_MODE = 0660;
constexpr char LOCK_GROUP[] = "i2c";
// Opened without O_CREAT first: in the sticky /run/lock, fs.protected_regular
// refuses an O_CREAT open of a file that another user owns, whatever its mode.
constexpr int OPEN_FLAGS = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr int CREATE_FLAGS = OPEN_FLAGS | O_CREAT | O_EXCL;
// Another run may create it between our two opens: then it is opened again.
constexpr unsigned OPEN_TRIES = 3;

// The packaging's units; /proc/PID/cgroup names the unit a process runs in.
constexpr const char *SERVICE_UNITS[] = {"tsl2581.service", "tsl2581-kernel.service"};
constexpr char CGROUP_FORMAT[] = "/proc/%ld/cgroup";
constexpr size_t CGROUP_MAX = 4096;  // a process's cgroup file is a line or a few
constexpr size_t PID_TEXT_MAX = 24;  // the digits of any pid_t and a newline
constexpr size_t PATH_TEXT_MAX = 32;

// One line on standard error: the lock cannot be used, so the program does
// not start (a meter without the lock could be a second one).
bool refuse(const char *what, const char *why, bool access_hint)
{
    Say_Line(Message::LOCK_REFUSED, what, LOCK_PATH, why, access_hint ? Message::LOCK_ACCESS_HINT : "");
    return false;
}

bool refuse(const char *what, int error)
{
    const char *why = strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
    return refuse(what, why, error == EACCES || error == EPERM);
}

// Where no package made the file: made now, the group's as the package's.
int create_lock_file()
{
    const int fd = open(LOCK_PATH, CREATE_FLAGS, LOCK_MODE);
    if (fd < 0) {
        return fd;
    }
    // Best effort: root, or a member of the group, may hand it to the group;
    // anyone else keeps it as their own, which still locks their runs.
    std::array<char, 1024> buffer{};
    group entry = {};
    group *found = nullptr;
    const bool grouped = getgrnam_r(LOCK_GROUP, &entry, buffer.data(), buffer.size(), &found) == 0 &&
                         found != nullptr && fchown(fd, static_cast<uid_t>(-1), found->gr_gid) == 0;
    (void)grouped;  // where it could not, the file stays the creator's group's
    (void)fchmod(fd, LOCK_MODE);
    return fd;
}

int open_lock_file()
{
    for (unsigned attempt = 0; attempt < OPEN_TRIES; ++attempt) {
        const int fd = open(LOCK_PATH, OPEN_FLAGS);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        const int created = create_lock_file();
        if (created >= 0 || errno != EEXIST) {
            return created;
        }
    }
    return -1;
}

// The meter's unit that the process runs in, as its /proc/PID/cgroup says.
const char *service_of(pid_t pid)
{
    char path[PATH_TEXT_MAX] = {};
    (void)snprintf(path, sizeof path, CGROUP_FORMAT, static_cast<long>(pid));
    const int proc = open(path, O_RDONLY | O_CLOEXEC);
    if (proc < 0) {
        return nullptr;
    }
    char cgroup[CGROUP_MAX] = {};
    const ssize_t n = read(proc, cgroup, sizeof cgroup - 1);
    (void)close(proc);
    return n > 0 ? DEV_Lock_Service_Of(cgroup, static_cast<size_t>(n)) : nullptr;
}

// Who holds the lock, as the file and /proc say, into one line.
void say_holder(int fd)
{
    char text[PID_TEXT_MAX] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    const pid_t pid = got > 0 ? DEV_Lock_Pid_Of(text, static_cast<size_t>(got)) : 0;
    const char *service = pid > 0 ? service_of(pid) : nullptr;
    if (service != nullptr) {
        Say_Line(Message::IN_USE_BY_SERVICE, service, static_cast<long>(pid), LOCK_PATH);
    } else if (pid > 0) {
        Say_Line(Message::IN_USE_BY_PID, static_cast<long>(pid), LOCK_PATH);
    } else {
        // It has the lock and has not written its pid yet.
        Say_Line(Message::IN_USE, LOCK_PATH);
    }
}

}  // namespace

bool DEV_Lock_Take(void)
{
    const int fd = open_lock_file();
    if (fd < 0) {
        return refuse("open", errno);
    }
    struct stat file = {};
    if (fstat(fd, &file) != 0) {
        const int error = errno;
        (void)close(fd);
        return refuse("use", error);
    }
    if (!S_ISREG(file.st_mode)) {
        // Not what the package or a run makes: someone else's.
        (void)close(fd);
        return refuse("use", "not a regular file", false);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            // The holder's file is left exactly as it is.
            say_holder(fd);
            (void)close(fd);
            return false;
        }
        (void)close(fd);
        return refuse("lock", error);
    }
    // Held from here: a dead holder's pid, if any, gives way to ours.
    char text[PID_TEXT_MAX] = {};
    const int length = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(length), 0) != length) {
        const int error = errno != 0 ? errno : EIO;
        (void)close(fd);
        return refuse("write its pid into", error);
    }
    // The descriptor stays open (not inherited across exec) until the
    // process ends, and the lock with it.
    return true;
}

const char *DEV_Lock_Service_Of(const char *cgroup, size_t length)
{
    // Lines "ID:CONTROLLERS:PATH", cgroup v2's "0::/system.slice/NAME.service";
    // the unit is one of the path's parts (a service may nest cgroups below).
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && cgroup[end] != '\n' && cgroup[end] != '\0') {
            ++end;
        }
        size_t colons = 0;
        size_t part = at;
        while (part < end && colons < 2) {
            colons += cgroup[part++] == ':' ? 1U : 0U;
        }
        while (colons == 2 && part < end) {
            size_t stop = part;
            while (stop < end && cgroup[stop] != '/') {
                ++stop;
            }
            for (const char *unit : SERVICE_UNITS) {
                const size_t size = strlen(unit);
                if (stop - part == size && strncmp(cgroup + part, unit, size) == 0) {
                    return unit;
                }
            }
            part = stop + 1;
        }
        if (end < length && cgroup[end] == '\0') {
            break;
        }
        at = end + 1;
    }
    return nullptr;
}

pid_t DEV_Lock_Pid_Of(const char *text, size_t length)
{
    uint32_t pid = 0;
    const std::from_chars_result parsed = std::from_chars(text, text + length, pid);
    if (parsed.ec != std::errc() || pid > INT32_MAX) {
        return 0;
    }
    const char *after = parsed.ptr;
    const bool ended = after == text + length || *after == '\n' || *after == '\0';
    return ended ? static_cast<pid_t>(pid) : 0;
}
