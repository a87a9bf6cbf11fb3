# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# Cross build for 64-bit Raspberry Pi OS (arm64: Pi 3, 4, 5) on a Debian PC.
#   sudo dpkg --add-architecture arm64 && sudo apt-get update
#   sudo apt-get install g++-aarch64-linux-gnu qemu-user
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(TSL2581_TRIPLET aarch64-linux-gnu)
set(TSL2581_DEBIAN_ARCH arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TSL2581_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake")
