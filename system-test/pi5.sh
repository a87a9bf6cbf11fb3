# shellcheck shell=bash disable=SC2034 # the settings are for the scripts that source this
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# Settings of the Pi 5 run of the full-system test (system-test/lib.sh
# sources this; do not run it). No QEMU machine models the Pi 5's RP1, but
# QEMU's Tenstorrent Atlantis RISC-V machine (tt-atlantis) has five
# Synopsys DesignWare I2C controllers, the kind RP1 has, modelled by
# QEMU's designware-i2c: with Debian 13's riscv64 kernel and a device tree
# that says it is a Pi 5 (system-test/pi5-dtb), the program meets Linux's
# own DesignWare driver there, as on a Pi 5.

PI5_MACHINE=tt-atlantis
# QEMU 11.1 or newer, the first with the machine: Debian's build of it in
# trixie-backports, run unpacked with Debian 13's runtime libraries beside
# it (system-test/pi5-fetch). The guest's kernel (Linux 6.12, kept as
# the other guests' kernels are: kernel_dir) and busybox are Debian 13's,
# whose kernel has the DesignWare core built in.
PI5_QEMU_SUITES="trixie trixie-backports"
PI5_QEMU_PACKAGE=qemu-system-riscv
PI5_QEMU_FROM=trixie-backports
PI5_KERNEL=6.12
PI5_GUEST_SUITE=${KERNEL_SUITE[$PI5_KERNEL]}
# Folders in the cache: QEMU with its runtime, and the private apt
# configuration (its own, so that another script fetching from trixie at
# the same time keeps its lists).
PI5_QEMU_DIR=$SYSTEM_CACHE/pi5-qemu
PI5_APT=pi5

MACHINE_ARCH["$PI5_MACHINE"]=riscv64
MACHINE_DTB["$PI5_MACHINE"]=pi5.dtb
MACHINE_SAYS["$PI5_MACHINE"]='riscv64 Tenstorrent Atlantis RISC-V Machine'

# The name Linux's driver gives the adapter of the header's controller
# (system-test/pi5-board.sh names its node, which ends in /rp1/i2c@74000
# as on a Pi 5), and the name of its platform driver in sysfs.
PI5_ADAPTER_NAME='Synopsys DesignWare I2C adapter'
MACHINE_I2C_DRIVER["$PI5_MACHINE"]=i2c_designware
# The kernel's modules the guest loads: the DesignWare driver's platform
# part (its core is built in) and i2c-dev. Debian 13 ships them
# xz-compressed; the cache keeps them unpacked, as busybox's insmod wants.
PI5_MODULES="drivers/i2c/busses/i2c-designware-platform.ko drivers/i2c/i2c-dev.ko"

# The stand-in for the sensor. Debian's qemu-system-riscv has no I2C
# EEPROM (at24c-eeprom is not built for riscv); its I2C devices are the
# DS1338 clock, i2c-ddc (a display's EDID, which ignores writes),
# i2c-echo and the TMP105 (-device help). The DS1338 would hold the ID
# and the channels in its RAM, but the sensor's CONTROL (command byte
# 0xC0) points at its seconds register, which the program's own CONTROL
# writes set to 1 and 3 and which then counts seconds: ADC_VALID (bit 4)
# would not come within the program's wait, and it would read no count.
# So the stand-in is QEMU's TMP105, whose pointer is the low two bits of
# a write's first byte, and whose four registers give every byte the
# program reads:
#   0xC0 CONTROL, 0xD4 channel 0 low   register 0, the temperature: its
#        first byte the whole degrees, which QEMU takes through the
#        device's "temperature" property (in m°C, set through QEMU's
#        monitor before the CPUs start, since a reset zeroes it)
#   0xD5 channel 0 high   register 1, the configuration: the byte the
#        program writes to TIMING (0x81 0x6C, 148 cycles)
#   0xD2 ID, 0xD6 channel 1 low   register 2, T_LOW's first byte
#   0xD7 channel 1 high   register 3, T_HIGH's first byte
# T_LOW and T_HIGH change only on a write of both their bytes, so the
# program's one-byte writes of INTERRUPT (0x82) and ANALOG (0x87) leave
# them, and its writes of CONTROL (0x80) go to the read-only
# temperature. The guest's init fills the two limits before the program
# starts (two write transfers, the first on the bus).
PI5_STAND_IN=tmp105
PI5_STAND_IN_TIMING=0x6C             # 256 - 148 cycles: what the program writes to TIMING
PI5_SENSOR_CONTROL=$SENSOR_CONTROL   # 19 degrees C: POWER, ADC_EN and ADC_VALID
PI5_SENSOR_CH0=$(((PI5_STAND_IN_TIMING << 8) | PI5_SENSOR_CONTROL))   # 0x6C13, 27667 counts
PI5_SENSOR_CH1=$(((0x0B << 8) | SENSOR_ID))                          # 0x0B9A, 2970 counts
# At gain 16x and 148 cycles: 27667 / 16 = 1729 and 2970 / 16 = 185, ratio
# 185 / 1729 = 0.107 (the band up to 0.30), 0.130 * 1729 - 0.240 * 185 =
# 180.4, which the fixed-point computation gives as 180. Neither channel
# is near full (64512 counts at 148 cycles), so the range stays.
PI5_SENSOR_LUX=180
# The stand-in's temperature in m°C: CONTROL as whole degrees.
PI5_STAND_IN_TEMPERATURE=$((PI5_SENSOR_CONTROL * 1000))
# The machine's own device tree puts QEMU's TMP105 at 0x48 on that same
# controller's bus: it is the run's other device (OTHER_DEVICE).

# pi5_stand_in_fill: the writes that fill the stand-in's limits, separated
# by semicolons, each its bytes separated by commas (the register first):
# T_LOW with the ID, T_HIGH with channel 1's high byte, each with a low
# byte of 0.
pi5_stand_in_fill() {
    printf '0x02,0x%02x,0x00;0x03,0x%02x,0x00\n' "$SENSOR_ID" $((PI5_SENSOR_CH1 >> 8))
}

# pi5_stand_in_settings: the monitor's commands before the CPUs start, one
# a line: the temperature of the stand-in (-device id=sensor) set, and
# read back for settings.log.
pi5_stand_in_settings() {
    printf '%s\n' "qom-set /machine/peripheral/sensor temperature $PI5_STAND_IN_TEMPERATURE" \
        "qom-get /machine/peripheral/sensor temperature"
}
