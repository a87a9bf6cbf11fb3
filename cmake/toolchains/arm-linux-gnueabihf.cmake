# Cross build for 32-bit Raspberry Pi OS (armhf: every Pi) on a Debian PC.
#   sudo dpkg --add-architecture armhf && sudo apt-get update
#   sudo apt-get install g++-arm-linux-gnueabihf libbcm2835-dev:armhf qemu-user
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(TSL2581_TRIPLET arm-linux-gnueabihf)
set(TSL2581_DEBIAN_ARCH armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TSL2581_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake")
