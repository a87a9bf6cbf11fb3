# shellcheck shell=sh
# The Pi 5 run's part of the guest's init: system-test/make-initramfs puts
# it in the riscv64 guest as /board.sh, and system-test/init sources it
# after its own functions, which these replace. The machine is QEMU's
# tt-atlantis with a device tree that says it is a Pi 5
# (system-test/pi5-dtb); Debian 13's kernel there.
#
# Set on the kernel command line besides init's own:
#   TSL2581_STAND_IN  the write that fills the stand-in's registers: its
#                 bytes, separated by commas (the register's number first)

# i2c_adapter: BUS = the number of the kernel's adapter of the header's
# controller, RP1's i2c@74000 on a Pi 5, found by its device tree node as
# the program finds it: under /sys/bus/i2c/devices, where Linux 6.12 lists
# the adapters (it has no /sys/class/i2c-adapter), beside the clients
# (N-00aa) that have no of_node there; false while there is none.
i2c_adapter() {
    for adapter in /sys/bus/i2c/devices/i2c-*; do
        case $(readlink "$adapter/of_node") in
        */devicetree/base/*/rp1/i2c@74000)
            BUS=${adapter##*/i2c-}
            return 0
            ;;
        esac
    done
    return 1
}

# load_i2c_driver: the platform part of Linux's DesignWare driver (the
# core is built into Debian 13's riscv64 kernel) and i2c-dev, then wait for
# the device node of the adapter.
load_i2c_driver() {
    insmod /modules/i2c-designware-platform.ko || report "error: insmod i2c-designware-platform failed"
    insmod /modules/i2c-dev.ko || report "error: insmod i2c-dev failed"
    now_ms
    deadline=$((NOW + ADAPTER_TIMEOUT_S * 1000))
    until i2c_adapter && [ -c "/dev/i2c-$BUS" ]; do
        now_ms
        if [ "$NOW" -ge "$deadline" ]; then
            report "error: no /dev/i2c-N for rp1/i2c@74000 after ${ADAPTER_TIMEOUT_S}s"
            return 1
        fi
        sleep "$POLL_S"
    done
    report "i2c adapter $BUS $(cat "/sys/bus/i2c/devices/i2c-$BUS/name")"
}

# prepare_bus: the stand-in's registers filled, through i2c-dev, before the
# program starts: the first transfer on the bus.
prepare_bus() {
    [ "$TSL2581_BUS" = sensor ] || return 0
    [ -n "$BUS" ] || return 0
    # shellcheck disable=SC2046 # one argument per byte
    i2ctransfer -y "$BUS" "w$(echo "$TSL2581_STAND_IN" | tr ',' '\n' | grep -c .)@${TSL2581_SENSOR%,*}" \
        $(echo "$TSL2581_STAND_IN" | tr ',' ' ') || report "error: the stand-in's registers were not filled"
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
