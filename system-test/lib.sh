# shellcheck shell=bash disable=SC2034 # the settings are for the scripts that source this
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# Shared settings and helpers of the full-system test. Source it after
# scripts/lib.sh; do not run it.

# Downloads and the QEMU builds live outside the tree, so that every checkout
# and every `rm -rf build` keeps them. Removing the folder fetches and builds
# everything anew.
SYSTEM_CACHE=${TSL2581_SYSTEM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tsl2581-system}
# The Debian archive this machine's apt uses (TSL2581_DEBIAN_MIRROR names another).
DEBIAN_MIRROR=$(debian_mirror)
DEBIAN_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
# QEMU and its build tool come from Debian 13; the guest's busybox and the
# bcm2835 library from Debian 12, the system the program is built for.
QEMU_SUITE=trixie
GUEST_SUITE=bookworm
# The guests' kernels, by version, and the Debian release each comes
# from: Debian 12's 6.1, which still has /sys/class/i2c-adapter, and
# Debian 13's 6.12, which has not (as today's Raspberry Pi OS). Every guest
# has the same busybox and program: the kernel is all that differs.
declare -A KERNEL_SUITE=([6.1]=bookworm [6.12]=trixie)

# kernel_dir VERSION ARCH: where system-test/fetch-guest keeps that kernel,
# its device trees and modules. Beside guest/ARCH (busybox and the bcm2835
# library), not in it: a checkout from before the kernel versions keeps
# Debian 12's kernel in guest/ARCH and fetches it anew there when it
# misses a file, so the two share the cache without undoing each other.
kernel_dir() {
    printf '%s\n' "$SYSTEM_CACHE/guest/linux-$1/$2"
}
SYSTEM_TEST=$TOP/system-test
export SYSTEM_CACHE

# private_apt SUITES ARCHITECTURES [deb-src] [NAME]: an apt configuration
# of our own, in the cache, that lists the packages of SUITES (separated by
# blanks, e.g. "trixie trixie-backports") for the ARCHITECTURES (comma
# separated) and, with deb-src, their source packages. NAME (by default
# SUITES) names its folder: two scripts that fetch from the same suite at
# the same time each keep their own. The machine's own
# sources, package lists and dpkg state stay untouched: nothing is
# installed through it, packages are only downloaded. Fetches the lists
# anew each time: it is used only when something is not in the cache yet,
# and an old list may name a package the mirror no longer has. Prints the
# file to put in APT_CONFIG; drop_private_apt NAME removes it all again.
private_apt() {
    local suites=$1 architectures=$2 sources=${3:-} name=${4:-$1} suite arch apt_architectures='"amd64";'
    local dir="$SYSTEM_CACHE/apt/$name"
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/sources.list.d" "$dir/preferences.d"
    : >>"$dir/status"
    : >"$dir/sources.list"
    for suite in $suites; do
        echo "deb [arch=$architectures signed-by=$DEBIAN_KEYRING] $DEBIAN_MIRROR $suite main" >>"$dir/sources.list"
        if [ "$sources" = deb-src ]; then
            echo "deb-src [signed-by=$DEBIAN_KEYRING] $DEBIAN_MIRROR $suite main" >>"$dir/sources.list"
        fi
    done
    for arch in ${architectures//,/ }; do
        [ "$arch" = amd64 ] || apt_architectures+=" \"$arch\";"
    done
    cat >"$dir/apt.conf" <<EOF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::Etc::Preferences "$dir/preferences";
Dir::Etc::PreferencesParts "$dir/preferences.d";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
Dir::Cache::archives "$dir/archives";
APT::Architecture "amd64";
APT::Architectures { $apt_architectures };
Acquire::Languages "none";
EOF
    # apt downloads as the unprivileged _apt user, which may not enter a
    # home folder; these files are ours to fetch.
    if [ "$(id -u)" -eq 0 ]; then
        echo 'APT::Sandbox::User "root";' >>"$dir/apt.conf"
    fi
    say "fetching Debian $suites's package lists (private apt configuration in $dir)"
    APT_CONFIG="$dir/apt.conf" apt-get update -qq >&2
    printf '%s\n' "$dir/apt.conf"
}

drop_private_apt() {
    rm -rf "${SYSTEM_CACHE:?}/apt/$1"
}

# The emulated boards (QEMU machines, each with its default memory): the
# guest's architecture, the SoC's peripheral base, the board's device tree,
# and what the guest says of itself (uname -m, then the device tree's model).
declare -A MACHINE_ARCH=([raspi2b]=armhf [raspi3b]=arm64 [raspi4b]=arm64)
declare -A MACHINE_PERI=([raspi2b]=0x3f000000 [raspi3b]=0x3f000000 [raspi4b]=0xfe000000)
declare -A MACHINE_DTB=([raspi2b]=bcm2836-rpi-2-b.dtb [raspi3b]=bcm2837-rpi-3-b.dtb
    [raspi4b]=bcm2711-rpi-4-b.dtb)
declare -A MACHINE_SAYS=([raspi2b]='armv7l Raspberry Pi 2 Model B'
    [raspi3b]='aarch64 Raspberry Pi 3 Model B' [raspi4b]='aarch64 Raspberry Pi 4 Model B')
# The library's path sets BSC1's divider by the core clock, which Debian's
# kernels cannot tell (no /dev/vcio): the board's default, 250 MHz on a
# Pi 2, 400 MHz on a Pi 3, 500 MHz on a Pi 4; the divider the smallest even
# one that keeps SCL within 400 kHz, and the bus speed it gives.
declare -A MACHINE_CORE_MHZ=([raspi2b]=250 [raspi3b]=400 [raspi4b]=500)
declare -A MACHINE_DIVIDER=([raspi2b]=626 [raspi3b]=1000 [raspi4b]=1250)
declare -A MACHINE_SCL_KHZ=([raspi2b]=399 [raspi3b]=400 [raspi4b]=400)
# The kernel's driver of the header's I2C controller (BSC1 on a Pi 1 to
# 4), the name of its platform driver in sysfs.
declare -A MACHINE_I2C_DRIVER=([raspi2b]=i2c-bcm2835 [raspi3b]=i2c-bcm2835 [raspi4b]=i2c-bcm2835)

# The stand-in for the sensor: an I2C EEPROM at 0x39 with one-byte
# addresses. A write transfer's first byte sets its address pointer and
# later bytes are stored; a read returns the byte at the pointer. The
# program's command bytes are those addresses: 0xD2 reads the ID register,
# 0xD4..0xD7 the two channels, low byte first.
SENSOR_ADDRESS=0x39
SENSOR_ID=0x9A              # a TSL2581 (0x9_), revision 0xA: shown as 0x90
SENSOR_CH0=0x3A5C           # 14940 counts, visible and infrared
SENSOR_CH1=0x0B17           # 2839 counts, infrared
# At gain 16x and 148 cycles: 14940 / 16 = 933 and 2839 / 16 = 177 (the
# scaled counts, cut to whole numbers), ratio 177 / 933 = 0.19 (the band
# up to 0.30), 0.130 * 933 - 0.240 * 177 = 78.8, which the fixed-point
# computation gives as 79.
SENSOR_LUX=79

# CONTROL as the sensor shows it once its first integration has ended:
# powered, ADC on, ADC_VALID, which the program waits for after its
# initialisation. Its command byte is 0xC0.
SENSOR_CONTROL=0x13

# The command byte of the ID register (CMD | 0x12): what a client that
# addresses the sensor sends first.
SENSOR_ID_COMMAND=0xd2

# The other device on the bus, which the program must leave alone: QEMU's
# TMP105 temperature sensor at its usual address. Its T_HIGH register (3)
# holds 80 degrees C (0x5000) after reset: a one-byte read gives 0x50.
OTHER_DEVICE=tmp105
OTHER_ADDRESS=0x48
OTHER_REGISTER=0x03
OTHER_VALUE=0x50

# sensor_byte COMMAND: what the stand-in answers to a read after the
# command byte COMMAND: the sensor's CONTROL, ID and channels at their command
# bytes, and every other byte different from its own address.
sensor_byte() {
    case $(($1)) in
    $((0xC0))) echo $((SENSOR_CONTROL)) ;;
    $((0xD2))) echo $((SENSOR_ID)) ;;
    $((0xD4))) echo $((SENSOR_CH0 & 0xFF)) ;;
    $((0xD5))) echo $((SENSOR_CH0 >> 8)) ;;
    $((0xD6))) echo $((SENSOR_CH1 & 0xFF)) ;;
    $((0xD7))) echo $((SENSOR_CH1 >> 8)) ;;
    *) echo $(($1 ^ 0xA5)) ;;
    esac
}

# write_sensor_image FILE: the EEPROM's backing file. QEMU sees a raw file
# in whole 512-byte sectors and wants the EEPROM as large as its file, so
# the EEPROM has 512 bytes; with one-byte addresses its pointer keeps the
# lowest bit of the pointer before as its ninth bit, and lands in either
# half. The 256 bytes of the register file are therefore in both halves.
# Every other byte differs from its own address, so that a read of the
# wrong register shows, and so does a read that no device answers (the
# program then keeps the command byte).
write_sensor_image() {
    local file=$1 address
    : >"$file.half"
    for ((address = 0; address < 256; address++)); do
        # shellcheck disable=SC2059 # the format is the byte
        printf "\\x$(printf '%02x' "$(sensor_byte "$address")")" >>"$file.half"
    done
    cat "$file.half" "$file.half" >"$file"
    rm -f "$file.half"
}

# shellcheck source=system-test/pi5.sh
. "$SYSTEM_TEST/pi5.sh"
