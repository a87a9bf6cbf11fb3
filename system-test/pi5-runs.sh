# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# The Pi 5 runs of scripts/test-system, which sources this after
# scripts/lib.sh and system-test/lib.sh; do not run it. Each boots QEMU's
# tt-atlantis with Debian 13's riscv64 kernel and a device tree that says
# it is a Pi 5 (system-test/pi5.sh), and the program, cross-built for
# riscv64, must take the kernel's I2C through Linux's DesignWare driver.

# The runs: what is at 0x39 besides the machine's own device at 0x48, what
# the guest's init waits for before SIGINT, and what system-test/check
# expects. Always the kernel's I2C, /dev/mem as Debian's kernel boots
# (strict): a Pi 5's header I2C is the kernel's alone.
PI5_RUNS=(
    "sensor polls sensor"
    "none setup empty"
)
# Set by pi5_prepare: why the runs are skipped, when they are.
pi5_skipped=

# pi5_run_name ENTRY: the run's folder in build/system/runs/, as
# run_name names the others' (MACHINE-KERNEL-QEMU-RUN-DEVMEM)
pi5_run_name() {
    local bus wait_for expect
    read -r bus wait_for expect <<<"$1"
    printf '%s-%s-debian-kernel-%s-strict\n' "$PI5_MACHINE" "$PI5_KERNEL" "$expect"
}

# pi5_prepare: QEMU and the guest (system-test/pi5-fetch), the release
# binary cross-built for riscv64 and the guest's root file system, in
# build/system/riscv64. Where no QEMU with the machine can be had, sets
# pi5_skipped to the reason instead.
pi5_prepare() {
    local status=0 log dir=$TOP/build/system/riscv64
    ensure_packages g++-riscv64-linux-gnu
    log=$(mktemp "${TMPDIR:-/tmp}/tsl2581-pi5.XXXXXX")
    # Its progress is shown; why it skips, only once, among the checks.
    "$TOP/system-test/pi5-fetch" 2> >(tee "$log" | grep -v '^Pi 5 run skipped: ' >&2) || status=$?
    wait   # for tee
    if [ "$status" -eq 2 ]; then
        pi5_skipped=$(sed -n 's/^Pi 5 run skipped: //p' "$log" | tail -n 1)
        rm -f "$log"
        return 0
    fi
    rm -f "$log"
    [ "$status" -eq 0 ] || return "$status"
    configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTSL2581_BUILD_TESTS=OFF -DTSL2581_BUILD_EXPORT=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/toolchains/riscv64-linux-gnu.cmake" \
        -DTSL2581_BCM2835_ROOT="$SYSTEM_CACHE/guest/riscv64/bcm2835" -UBCM2835_LIBRARY -UBCM2835_INCLUDE_DIR >/dev/null
    "$TOP/system-test/make-initramfs" riscv64 "$PI5_KERNEL" "$dir/tsl2581" "$dir/initramfs.cpio" \
        "$TOP/system-test/pi5-board.sh"
}

# pi5_boots RUNS_DIR: every Pi 5 run at once, into RUNS_DIR
pi5_boots() {
    local entry bus wait_for expect
    [ -z "$pi5_skipped" ] || return 0
    for entry in "${PI5_RUNS[@]}"; do
        read -r bus wait_for expect <<<"$entry"
        "$TOP/system-test/boot" "$PI5_QEMU_DIR/qemu-system-riscv64" "$PI5_MACHINE" "$PI5_KERNEL" \
            "$TOP/build/system/riscv64/initramfs.cpio" "$wait_for" "$bus" kernel strict \
            "$1/$(pi5_run_name "$entry")" &
    done
    wait
}

# pi5_checks RUNS_DIR: system-test/check on each run, counted in passed
# and failed; skipped counts them when they could not run, which one line
# says.
pi5_checks() {
    local entry bus wait_for expect name
    if [ -n "$pi5_skipped" ]; then
        say "skip  the ${#PI5_RUNS[@]} Pi 5 runs ($PI5_MACHINE): $pi5_skipped"
        skipped=$((skipped + ${#PI5_RUNS[@]}))
        return 0
    fi
    for entry in "${PI5_RUNS[@]}"; do
        read -r bus wait_for expect <<<"$entry"
        name=$(pi5_run_name "$entry")
        if "$TOP/system-test/check" "$1/$name" "$PI5_MACHINE" "$PI5_KERNEL" "$expect" kernel strict; then
            say "ok    $name"
            passed=$((passed + 1))
        else
            say "FAIL  $name (logs in ${1#"$TOP"/}/$name)"
            failed=$((failed + 1))
        fi
    done
}
