// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
//
// What the refusal of a second meter reads: the holder's pid from the lock
// file, and from its /proc/PID/cgroup whether it is the meter's service.
// Taking the lock itself is tested end to end, on the emulator's own lock
// folder (test_emulated_lock).
#include "DEV_Lock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

// One /proc/PID/cgroup text and the unit expected from it; a null service is a real expectation,
// that no unit is found.
struct CgroupCase {
    const char *name;
    std::string text;
    const char *service;  // nullptr: not the meter's service
};
// GoogleTest finds this overload by argument-dependent lookup, so a failure shows the case's name
// and not the bytes of the struct.
void PrintTo(const CgroupCase &c, std::ostream *os) { *os << c.name; }

class CgroupTest : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupTest, names_the_meters_unit_only)
{
    const CgroupCase &c = GetParam();
    // The length goes along with the pointer, so the end of the text is given by its size; the
    // case without a newline ends right after the unit's name.
    const char *found = DEV_Lock_Service_Of(c.text.data(), c.text.size());
    if (c.service == nullptr) {
        // The message is streamed only when the check fails, and then found is not null.
        EXPECT_EQ(found, nullptr) << found;
    } else {
        // ASSERT ends the test here on null, so the comparison below always has a string.
        ASSERT_NE(found, nullptr);
        // Compared by content up to the NUL: for a path ending in tsl2581.service/meter the result
        // must stop before "/meter", so it cannot be a bare pointer into the text.
        EXPECT_STREQ(found, c.service);
    }
}

// The unit must be a whole component of the path, which starts after the line's second colon. In
// "3:tsl2581.service:/" the path is just "/", so nothing is found; "tsl2581.service.d" and
// "old-tsl2581.service" contain the name but are longer components.
INSTANTIATE_TEST_SUITE_P(
    Cgroup, CgroupTest,
    ::testing::Values(
        CgroupCase{"v2_service", "0::/system.slice/tsl2581.service\n", "tsl2581.service"},
        CgroupCase{"v2_kernel_service", "0::/system.slice/tsl2581-kernel.service\n", "tsl2581-kernel.service"},
        CgroupCase{"v2_without_newline", "0::/system.slice/tsl2581.service", "tsl2581.service"},
        CgroupCase{"v2_nested_below_the_service", "0::/system.slice/tsl2581.service/meter\n", "tsl2581.service"},
        CgroupCase{"v1_hierarchies", "12:pids:/system.slice/tsl2581.service\n1:name=systemd:/system.slice/"
                                     "tsl2581.service\n0::/system.slice/tsl2581.service\n",
                   "tsl2581.service"},
        CgroupCase{"user_session", "0::/user.slice/user-1000.slice/session-3.scope\n", nullptr},
        CgroupCase{"another_service", "0::/system.slice/ssh.service\n", nullptr},
        CgroupCase{"a_name_that_only_starts_alike", "0::/system.slice/tsl2581.service.d\n", nullptr},
        CgroupCase{"a_name_that_only_ends_alike", "0::/system.slice/old-tsl2581.service\n", nullptr},
        CgroupCase{"a_template_instance", "0::/system.slice/system-tsl2581.slice/tsl2581@1.service\n", nullptr},
        CgroupCase{"in_the_controller_field_only", "3:tsl2581.service:/\n", nullptr},
        CgroupCase{"a_user_manager_unit", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                          "tsl2581.service\n",
                   "tsl2581.service"},
        CgroupCase{"empty", "", nullptr}),
    [](const ::testing::TestParamInfo<CgroupCase> &info) { return info.param.name; });

// One lock file content and the pid expected from it; 0 can stand for none because no process that
// could hold the lock has it.
struct PidCase {
    const char *name;
    std::string text;
    pid_t pid;  // 0: none
};
void PrintTo(const PidCase &c, std::ostream *os) { *os << c.name; }

class PidTest : public ::testing::TestWithParam<PidCase> {};

TEST_P(PidTest, reads_the_holders_line)
{
    const PidCase &c = GetParam();
    EXPECT_EQ(DEV_Lock_Pid_Of(c.text.data(), c.text.size()), c.pid);
}

// A number counts only if nothing but a newline, a NUL or the end follows: "12ab" gives 0, not 12.
// 99999999999 is above 2147483647, the most a 32-bit pid_t holds, and must give 0, not a wrapped
// value. The s suffix keeps the NUL in the string, five bytes for "4321\0"; without it the text
// would end at the 1 and the case would test nothing new.
INSTANTIATE_TEST_SUITE_P(Pid, PidTest,
                         ::testing::Values(PidCase{"as_written", "1234\n", 1234}, PidCase{"without_newline", "77", 77},
                                           PidCase{"empty_just_locked", "", 0}, PidCase{"a_word", "pid\n", 0},
                                           PidCase{"digits_then_junk", "12ab\n", 0},
                                           PidCase{"beyond_any_pid", "99999999999\n", 0},
                                           PidCase{"a_nul_after_it", "4321\0"s, 4321}),
                         [](const ::testing::TestParamInfo<PidCase> &info) { return info.param.name; });

}  // namespace
