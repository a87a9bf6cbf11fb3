# Shared part of the cross toolchains: Debian's cross compilers for
# TSL2581_TRIPLET, the target's libraries from Debian's multiarch packages
# (libbcm2835-dev:<arch> puts libbcm2835.a in /usr/lib/<triplet>), and
# qemu-user to run the target's test programs on the build machine.
# The including file sets TSL2581_TRIPLET, TSL2581_DEBIAN_ARCH,
# CMAKE_SYSTEM_PROCESSOR and TSL2581_QEMU before including this one.

set(CMAKE_SYSTEM_NAME Linux)

# The two things a first cross build usually lacks, with the way to get them.
find_program(TSL2581_CROSS_CXX "${TSL2581_TRIPLET}-g++")
if(NOT TSL2581_CROSS_CXX OR NOT EXISTS "/usr/lib/${TSL2581_TRIPLET}/libbcm2835.a")
  message(FATAL_ERROR
    "Cross building for ${TSL2581_DEBIAN_ARCH} needs ${TSL2581_TRIPLET}-g++ and "
    "/usr/lib/${TSL2581_TRIPLET}/libbcm2835.a: "
    "sudo dpkg --add-architecture ${TSL2581_DEBIAN_ARCH} && sudo apt-get update && "
    "sudo apt-get install g++-${TSL2581_TRIPLET} libbcm2835-dev:${TSL2581_DEBIAN_ARCH}")
endif()

set(CMAKE_C_COMPILER "${TSL2581_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${TSL2581_TRIPLET}-g++")
# CMake would ask the compiler; set it so that every find below knows the
# multiarch directory before the first compiler check.
set(CMAKE_LIBRARY_ARCHITECTURE "${TSL2581_TRIPLET}")

# The cross C library and libstdc++ live in /usr/<triplet>; the multiarch
# packages in /usr/lib/<triplet>. Headers such as bcm2835.h are shared by
# all architectures in /usr/include.
set(CMAKE_FIND_ROOT_PATH "/usr/${TSL2581_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_LIBRARY_PATH "/usr/lib/${TSL2581_TRIPLET}")
set(CMAKE_INCLUDE_PATH "/usr/include")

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
