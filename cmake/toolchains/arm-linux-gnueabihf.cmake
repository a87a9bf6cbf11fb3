# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# Cross build for 32-bit Raspberry Pi OS (armhf: Pi 2 or newer) on a Debian PC.
#   sudo dpkg --add-architecture armhf && sudo apt-get update
#   sudo apt-get install g++-arm-linux-gnueabihf qemu-user
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(TSL2581_TRIPLET arm-linux-gnueabihf)
set(TSL2581_DEBIAN_ARCH armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TSL2581_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake")
# GCC notes at every std::vector insert that GCC 7.1 changed how such an
# argument is passed on 32-bit ARM: noise here, where no such type crosses
# into code built by an older compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
