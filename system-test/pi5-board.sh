# shellcheck shell=sh disable=SC2034 # the settings are for system-test/init, which sources this
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# The Pi 5 run's part of the guest's init: system-test/make-initramfs puts
# it in the riscv64 guest as /board.sh, and system-test/init sources it
# after its own settings and functions, which these replace. The machine
# is QEMU's tt-atlantis with a device tree that says it is a Pi 5
# (system-test/pi5-dtb); Debian 13's kernel there.
#
# Set on the kernel command line besides init's own:
#   TSL2581_STAND_IN  the writes that fill the stand-in's registers,
#                 separated by semicolons: each its bytes, separated by
#                 commas (the register's number first)

# The header's controller: RP1's i2c@74000 on a Pi 5, found by its device
# tree node as the program finds it, and the platform part of Linux's
# DesignWare driver (the core is built into Debian 13's riscv64 kernel)
# with i2c-dev.
I2C_NODE='*/devicetree/base/*/rp1/i2c@74000'
I2C_NODE_NAME=rp1/i2c@74000
I2C_MODULES="i2c-designware-platform i2c-dev"

# prepare_bus: the stand-in's registers filled, through i2c-dev, before the
# program starts: the first transfers on the bus, one per write.
prepare_bus() {
    [ "$TSL2581_BUS" = sensor ] || return 0
    [ -n "$BUS" ] || return 0
    for write in $(echo "$TSL2581_STAND_IN" | tr ';' ' '); do
        # shellcheck disable=SC2046 # one argument per byte
        i2ctransfer -y "$BUS" "w$(echo "$write" | tr ',' '\n' | grep -c .)@${TSL2581_SENSOR%,*}" \
            $(echo "$write" | tr ',' ' ') || report "error: the stand-in's registers were not filled ($write)"
    done
}

# No BCM2835 GPIO here: the pins are not the program's to set on a Pi 5
# either (RP1's own GPIO block, which the kernel owns).
devmem_or_denied() {
    echo none
}

# The machine has no power-off device (OpenSBI finds none to offer
# Linux): poweroff only halts it, and system-test/boot ends QEMU once the
# report is complete. No watchdog driver to load for it either.
load_power_driver() {
    :
}
power_off() {
    poweroff -f
}
