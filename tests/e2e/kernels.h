// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The kernel versions the emulated Pi shows (PIEMU_KERNEL_VERSION), as a
// second parameter of the tables of the kernel's path: 6.1 (Debian 12),
// whose sysfs lists the adapters in /sys/class/i2c-adapter too, and 6.12
// (today's Raspberry Pi OS and Debian 13), which lists them only on the
// I2C bus.
#ifndef TESTS_E2E_KERNELS_H
#define TESTS_E2E_KERNELS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace e2e {

struct Kernel {
    const char *name;     // in the test's name
    const char *setting;  // for the emulator
};
inline void PrintTo(const Kernel &k, std::ostream *os) { *os << k.name; }

constexpr Kernel KERNELS[] = {{"linux_6_1", "PIEMU_KERNEL_VERSION=6.1"}, {"linux_6_12", "PIEMU_KERNEL_VERSION=6.12"}};

inline auto on_every_kernel() { return ::testing::ValuesIn(KERNELS); }

// A table's cases, each on every kernel.
template <typename Generator>
auto on_every_kernel(Generator cases)
{
    return ::testing::Combine(cases, on_every_kernel());
}

// The test's name: the case's, then the kernel's.
struct CaseOnKernelName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<Case, Kernel>> &info) const
    {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    }
    std::string operator()(const ::testing::TestParamInfo<Kernel> &info) const { return info.param.name; }
};

}  // namespace e2e

#endif
