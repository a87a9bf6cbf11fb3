# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# Shared part of the cross toolchains: Debian's cross compilers for
# TSL2581_TRIPLET, the target's bcm2835 library from Debian's
# libbcm2835-dev of the target architecture, unpacked into a folder (see
# below), and qemu-user to run the target's test programs on the build
# machine. The including file sets TSL2581_TRIPLET, TSL2581_DEBIAN_ARCH,
# CMAKE_SYSTEM_PROCESSOR and TSL2581_QEMU before including this one.

set(CMAKE_SYSTEM_NAME Linux)

# CMake reads this file again for each of its compiler checks, in a
# scratch project of its own: the library matters only to the real one.
get_property(_tsl2581_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)

find_program(TSL2581_CROSS_CXX "${TSL2581_TRIPLET}-g++")
if(NOT TSL2581_CROSS_CXX)
  message(FATAL_ERROR
    "Cross building for ${TSL2581_DEBIAN_ARCH} needs ${TSL2581_TRIPLET}-g++: "
    "sudo apt-get install g++-${TSL2581_TRIPLET}")
endif()

# The target's libbcm2835-dev is unpacked rather than installed: from
# Debian 13 on, the package of one architecture cannot be installed beside
# another architecture's (the PC's own included). TSL2581_BCM2835_ROOT is
# the folder it is unpacked into (by default bcm2835-<arch> in the build
# tree); a folder that does not exist yet is filled at the first configure
# with apt-get download and dpkg-deb -x, which needs the architecture known
# to apt (dpkg --add-architecture, apt-get update). A folder that exists is
# taken as it is: an unpacked package, or / for a multiarch install of the
# package (libbcm2835-dev:<arch>, which Debian 12 allows).
set(TSL2581_BCM2835_ROOT "${CMAKE_BINARY_DIR}/bcm2835-${TSL2581_DEBIAN_ARCH}" CACHE PATH
  "Folder holding the target's libbcm2835-dev unpacked (usr/include, usr/lib/<triplet>)")
get_filename_component(_tsl2581_bcm2835_root "${TSL2581_BCM2835_ROOT}" ABSOLUTE)
string(REGEX REPLACE "/$" "" _tsl2581_bcm2835_usr "${_tsl2581_bcm2835_root}")
string(APPEND _tsl2581_bcm2835_usr /usr)
set(_tsl2581_bcm2835_library "${_tsl2581_bcm2835_usr}/lib/${TSL2581_TRIPLET}/libbcm2835.a")
if(NOT _tsl2581_in_try_compile AND NOT EXISTS "${_tsl2581_bcm2835_root}")
  set(_tsl2581_package "libbcm2835-dev:${TSL2581_DEBIAN_ARCH}")
  message(STATUS "Unpacking ${_tsl2581_package} into ${_tsl2581_bcm2835_root}")
  # Into a scratch folder first, so that a failed attempt leaves no folder
  # that the next configure would take as it is.
  set(_tsl2581_scratch "${_tsl2581_bcm2835_root}.download")
  file(REMOVE_RECURSE "${_tsl2581_scratch}")
  file(MAKE_DIRECTORY "${_tsl2581_scratch}")
  execute_process(COMMAND apt-get download "${_tsl2581_package}"
    WORKING_DIRECTORY "${_tsl2581_scratch}"
    RESULT_VARIABLE _tsl2581_result OUTPUT_QUIET ERROR_VARIABLE _tsl2581_error)
  file(GLOB _tsl2581_deb "${_tsl2581_scratch}/*.deb")
  if(_tsl2581_result EQUAL 0 AND _tsl2581_deb)
    execute_process(COMMAND dpkg-deb -x "${_tsl2581_deb}" "${_tsl2581_scratch}/root"
      RESULT_VARIABLE _tsl2581_result ERROR_VARIABLE _tsl2581_error)
  else()
    set(_tsl2581_result 1)
  endif()
  if(NOT _tsl2581_result EQUAL 0)
    file(REMOVE_RECURSE "${_tsl2581_scratch}")
    message(FATAL_ERROR
      "Cannot fetch ${_tsl2581_package}: ${_tsl2581_error}"
      "It needs the architecture known to apt: sudo dpkg --add-architecture "
      "${TSL2581_DEBIAN_ARCH} && sudo apt-get update. Or unpack the package "
      "yourself and set TSL2581_BCM2835_ROOT to that folder.")
  endif()
  file(RENAME "${_tsl2581_scratch}/root" "${_tsl2581_bcm2835_root}")
  file(REMOVE_RECURSE "${_tsl2581_scratch}")
endif()
if(NOT _tsl2581_in_try_compile AND NOT EXISTS "${_tsl2581_bcm2835_library}")
  message(FATAL_ERROR
    "${_tsl2581_bcm2835_root} holds no usr/lib/${TSL2581_TRIPLET}/libbcm2835.a: remove it to have "
    "libbcm2835-dev:${TSL2581_DEBIAN_ARCH} unpacked there, or set TSL2581_BCM2835_ROOT")
endif()

set(CMAKE_C_COMPILER "${TSL2581_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${TSL2581_TRIPLET}-g++")
# CMake would ask the compiler; set it so that every find below knows the
# multiarch directory before the first compiler check.
set(CMAKE_LIBRARY_ARCHITECTURE "${TSL2581_TRIPLET}")

# The cross C library and libstdc++ live in /usr/<triplet>; the bcm2835
# library and its header in the unpacked package, which come before the
# build machine's own /usr/include.
set(CMAKE_FIND_ROOT_PATH "/usr/${TSL2581_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_LIBRARY_PATH "${_tsl2581_bcm2835_usr}/lib/${TSL2581_TRIPLET}")
set(CMAKE_INCLUDE_PATH "${_tsl2581_bcm2835_usr}/include")

# A library of the build machine must never stand in for the target's: the
# directories without an architecture in their name hold the build machine's
# (an upstream install of the bcm2835 library goes to /usr/local/lib), and
# every other multiarch directory belongs to another architecture, such as
# the x86-64 /usr/lib/x86_64-linux-gnu/libbcm2835.a.
set(CMAKE_IGNORE_PATH
  /lib /lib32 /lib64 /usr/lib /usr/lib32 /usr/lib64 /usr/local/lib /usr/local/lib64)
file(GLOB _tsl2581_multiarch_dirs LIST_DIRECTORIES true
  /lib/*-linux-gnu* /usr/lib/*-linux-gnu* /usr/local/lib/*-linux-gnu*)
foreach(_dir IN LISTS _tsl2581_multiarch_dirs)
  if(IS_DIRECTORY "${_dir}" AND NOT _dir MATCHES "/${TSL2581_TRIPLET}$")
    list(APPEND CMAKE_IGNORE_PATH "${_dir}")
  endif()
endforeach()

# Test programs (and GoogleTest's test discovery) run under qemu-user with
# the cross C library as the root for the dynamic loader. Only the tests
# need it: a build with -DTSL2581_BUILD_TESTS=OFF does without.
find_program(TSL2581_QEMU_PROGRAM "${TSL2581_QEMU}")
if(TSL2581_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TSL2581_QEMU_PROGRAM};-L;/usr/${TSL2581_TRIPLET}")
elseif(TSL2581_BUILD_TESTS OR NOT DEFINED TSL2581_BUILD_TESTS)
  message(WARNING "${TSL2581_QEMU} not found: the tests cannot run (sudo apt-get install qemu-user)")
endif()
