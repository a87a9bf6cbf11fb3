# shellcheck shell=bash disable=SC2034 # the settings are for the scripts that source this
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
# EEPROM (at24c-eeprom is not built for riscv), but it has the DS1338
# real-time clock, whose 64 bytes of registers take the pointer from the
# low six bits of a write's first byte: the sensor's command bytes 0xD2
# (ID) and 0xD4..0xD7 (the channels) point at 0x12 and 0x14..0x17, its
# battery-backed RAM, which the guest's init fills with the sensor's
# values before the program starts (one write transfer, the first on the
# bus). The program's set-up writes (0x80..0x87) land in the clock's
# registers 0..7 and change none of those bytes.
PI5_STAND_IN=ds1338
PI5_STAND_IN_RAM=0x12      # the ID's byte; the channels follow from 0x14
# The machine's own device tree puts QEMU's TMP105 at 0x48 on that same
# controller's bus: it is the run's other device (OTHER_DEVICE).

# pi5_stand_in_fill: the write that fills the stand-in's registers, its
# bytes separated by commas: the ID's register, then what the sensor's
# stand-in answers from the ID's command byte 0xD2 to channel 1's 0xD7.
pi5_stand_in_fill() {
    local fill command
    fill=$(printf '0x%02x' "$PI5_STAND_IN_RAM")
    for ((command = SENSOR_ID_COMMAND; command <= SENSOR_ID_COMMAND + 5; command++)); do
        fill+=$(printf ',0x%02x' "$(sensor_byte "$command")")
    done
    printf '%s\n' "$fill"
}
