# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# Cross build for 64-bit RISC-V Debian on a Debian PC (the full-system
# test's stand-in for a Pi 5's kernel and I2C driver, see docs/testing.md).
#   sudo apt-get install g++-riscv64-linux-gnu
# Debian 12 has no riscv64 packages: unpack Debian 13's libbcm2835-dev:riscv64
# yourself and name its folder.
#   cmake -S . -B build/riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/riscv64-linux-gnu.cmake \
#     -DTSL2581_BCM2835_ROOT=FOLDER -DTSL2581_BUILD_TESTS=OFF
set(TSL2581_TRIPLET riscv64-linux-gnu)
set(TSL2581_DEBIAN_ARCH riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(TSL2581_QEMU qemu-riscv64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake")
