// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The release binary with the real bcm2835 library, on this machine, which
// is no Raspberry Pi and has no /dev/mem: the program must refuse it, say
// why, and exit 1.
#include "process.h"
#include "said.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using test_support::ProcessOptions;
using test_support::ProcessResult;

constexpr double TIMEOUT_S = 30;

bool has_peripheral_device()
{
    return access("/dev/mem", F_OK) == 0 || access("/dev/gpiomem", F_OK) == 0;
}

class NoDevMem : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    void SetUp() override
    {
        // Never let the product near a real peripheral device.
        if (has_peripheral_device()) {
            GTEST_SKIP() << "this machine has /dev/mem or /dev/gpiomem";
        }
    }
};

TEST_P(NoDevMem, prints_only_the_failure_line_and_exits_1)
{
    ProcessOptions options;
    options.args = {TSL2581_BINARY};
    for (const std::string &arg : GetParam()) {
        options.args.push_back(arg);
    }
    const ProcessResult result = test_support::run(options, TIMEOUT_S);

    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "bcm2835 init failed  !!! \r\n");
    // One line on standard error. Without a device tree (a PC) the board
    // check stops it before the library is called.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    const bool device_tree = access("/proc/device-tree/compatible", F_OK) == 0;
    EXPECT_NE(result.err.find(device_tree ? MESSAGE_PREFIX : Said_Start(Message::NO_DEVICE_TREE)), std::string::npos)
        << result.err;
}

// Command-line arguments are ignored.
INSTANTIATE_TEST_SUITE_P(Arguments, NoDevMem,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"-x", "", "many words here"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>> &info) {
                             return "args_" + std::to_string(info.param.size());
                         });

}  // namespace
