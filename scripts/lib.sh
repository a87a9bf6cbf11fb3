# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# Shared helpers for the scripts in this folder. Source it; do not run it.

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export TOP

say() { printf '%s\n' "$*" >&2; }

# quietly CMD...: runs CMD with its standard output and error kept aside,
# so that apt's and the build's chatter stays off the caller's standard
# output; shows them on standard error only when CMD fails, and returns
# CMD's status. The caller says first, in a line, what the step does.
quietly() {
    local log status=0
    log=$(mktemp "${TMPDIR:-/tmp}/tsl2581-step.XXXXXX")
    "$@" >"$log" 2>&1 </dev/null || status=$?
    if [ "$status" -ne 0 ]; then
        say "failed with status $status: $*"
        cat "$log" >&2
    fi
    rm -f "$log"
    return "$status"
}

# as_root CMD...: runs CMD directly as root, through sudo otherwise.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        say "error: '$*' needs root and sudo is not installed"
        return 1
    fi
}

# ensure_packages PKG...: installs with apt-get those of PKG that are missing.
# Safe to run again: nothing is installed twice and apt-get runs only when
# something is missing.
_apt_updated=
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "installing with apt-get: ${missing[*]}"
    if [ -z "$_apt_updated" ]; then
        quietly as_root apt-get -o DPkg::Lock::Timeout=600 update
        _apt_updated=1
    fi
    # Another apt or dpkg at work (an unattended upgrade, a second script)
    # holds the lock for a while: wait for it rather than fail.
    quietly as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
        --no-install-recommends "${missing[@]}"
}

# ensure_architectures ARCH...: lets apt fetch and install packages of each
# ARCH (multiarch, e.g. libc6:arm64). Safe to run again; after adding one it
# fetches the package lists anew.
ensure_architectures() {
    local arch added=
    for arch in "$@"; do
        [ "$arch" = "$(dpkg --print-architecture)" ] && continue
        # Read whole first: under pipefail, grep -q leaving early could make
        # dpkg's write fail and a known architecture look new.
        grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)" && continue
        say "adding architecture: $arch"
        as_root dpkg --add-architecture "$arch"
        added=1
    done
    if [ -n "$added" ]; then
        quietly as_root apt-get update
        _apt_updated=1
    fi
}

# The packages the program's build needs, and those every build with the
# tests needs.
PROGRAM_PACKAGES=(cmake make g++ libbcm2835-dev)
# tsl2581-export's: libmosquitto and sd-journal, found with pkg-config.
EXPORT_PACKAGES=(libmosquitto-dev libsystemd-dev pkgconf)
BUILD_PACKAGES=("${PROGRAM_PACKAGES[@]}" "${EXPORT_PACKAGES[@]}" googletest libbenchmark-dev)
# What the end-to-end suite runs beside the program: Debian's i2c-tools,
# unmodified, on the emulated kernel's I2C bus; and beside tsl2581-export a
# real MQTT broker and node_exporter, each an instance of the tests' own
# (installing them also starts the system's on 1883 and 9100 where systemd
# runs; the tests never use those), with Python for the tests themselves.
E2E_PACKAGES=(i2c-tools mosquitto mosquitto-clients prometheus-node-exporter python3 openssl)
# What each of the other stages needs besides: the ARM builds and their
# tests (scripts/test-arm, with each target's cross_packages), the package
# builds (scripts/package, with the foreign ones' cross_packages: the
# Build-Depends of debian/control, build-essential, which
# dpkg-buildpackage takes for granted, as Debian's builders have it, and
# lintian), the package checks (scripts/test-package), the service test
# (scripts/test-service) and the static analysis. scripts/test installs
# them all in one apt-get call.
ARM_TEST_PACKAGES=(qemu-user file)
PACKAGE_BUILD_PACKAGES=(build-essential debhelper dpkg-dev cmake make g++ libbcm2835-dev "${EXPORT_PACKAGES[@]}" googletest
    i2c-tools lintian)
PACKAGE_CHECK_PACKAGES=(man-db groff-base systemd qemu-user file licensecheck xz-utils)
SERVICE_PACKAGES=(debootstrap debian-archive-keyring systemd-container)
LINT_PACKAGES=(clang-tidy cppcheck)
# cross_packages ARCH: for a cross build for ARCH, the cross compiler and
# the C and C++ runtimes dpkg-shlibdeps reads (multiarch libc6:arm64, ...),
# one a line.
cross_packages() {
    printf '%s\n' "g++-${TRIPLET[$1]}" "libc6:$1" "libgcc-s1:$1" "libstdc++6:$1"
}

cpu_count() { nproc 2>/dev/null || echo 2; }

# e2e_jobs: how many end-to-end tests ctest runs at once: two a core. Most
# run on the emulator's own clock and take the processor time they need;
# the few on scaled real time (signals, a blocked reader) wait most of
# theirs, and fill the cores that the others leave.
e2e_jobs() { echo $(($(cpu_count) * 2)); }

# skip_reasons DIR: one line for each test that ctest's last run in DIR
# skipped, with the reason the test gave ("skipped: NAME: REASON"), read
# from DIR/Testing/Temporary/LastTest.log, where GoogleTest's "Skipped"
# line is followed by the test's message.
skip_reasons() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -f "$log" ] || return 0
    awk '
        /^[0-9]+\/[0-9]+ Test: / { name = $3 }
        reason { print "skipped: " name ": " $0; reason = 0; next }
        /: Skipped$/ { reason = 1 }
    ' "$log"
}

# cache_dir NAME: a folder of the user's cache for NAME, outside the tree
# ($XDG_CACHE_HOME, ~/.cache otherwise), made when missing. What is kept
# there only saves work: an empty one gives the same results, slower.
cache_dir() {
    local dir=${XDG_CACHE_HOME:-$HOME/.cache}/$1
    mkdir -p "$dir"
    echo "$dir"
}

# use_ccache: every build configured from now on by this shell and what it
# starts (the scripts, the Debian package builds: CMake reads these
# variables at a build's first configure) compiles through ccache, when it
# is installed, with one cache for all of them in ~/.cache/tsl2581-ccache
# (CCACHE_DIR names another). CCACHE_BASEDIR makes the paths below the top
# relative, so that a clone elsewhere finds the same entries, and
# CCACHE_NOHASHDIR leaves the build's folder out of the key of a build
# with debug information too (the sanitizer build's; the Debian package
# builds map theirs to "." with -ffile-prefix-map): an object taken from
# another clone's build names that clone's folder in its debug
# information (as a debugger or a sanitizer report shows it). A compiler
# cache returns a compiler's output only for the same input and options:
# the builds and their warnings are the compiler's own.
use_ccache() {
    command -v ccache >/dev/null 2>&1 || return 0
    CCACHE_DIR=${CCACHE_DIR:-$(cache_dir tsl2581-ccache)}
    CCACHE_BASEDIR=$TOP CCACHE_NOHASHDIR=1
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
}

# Debian architectures that are cross-built, and the GNU triplet that names
# each one's toolchain file (cmake/toolchains/<triplet>.cmake).
declare -A TRIPLET=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)

# cross_args ARCH: the CMake arguments of a cross build for ARCH, one a
# line: its toolchain file, and the folder below build/ that every build
# for ARCH takes the target's bcm2835 library from (the toolchain file
# unpacks Debian's libbcm2835-dev:ARCH there at the first configure).
# Without tsl2581-export, whose libraries the toolchain file does not
# unpack: the package's cross builds build it (scripts/package).
cross_args() {
    printf '%s\n' "-DCMAKE_TOOLCHAIN_FILE=$TOP/cmake/toolchains/${TRIPLET[$1]}.cmake" \
        "-DTSL2581_BCM2835_ROOT=$TOP/build/bcm2835-$1" -DTSL2581_BUILD_EXPORT=OFF
}

# our_sources: our own C++ sources, relative to the top: the product, the
# exporter, their tests and test support, the emulator and the benchmark.
# Listed from the folders themselves, so that a copy without git (a source
# archive) works.
our_sources() {
    (cd "$TOP" && find TSL2581 export tests emulator bench -name '*.cpp' -type f | LC_ALL=C sort)
}

# cppcheck_ours ARGS...: cppcheck with the options every run on our code
# shares. cppcheck 2.11 and newer (Debian 13's) follow only some of the
# branches unless told to follow them all, as the older ones always do.
cppcheck_ours() {
    local level=()
    cppcheck --check-level=exhaustive --version >/dev/null 2>&1 && level=(--check-level=exhaustive)
    cppcheck --enable=warning,style,performance,portability --std=c++17 --error-exitcode=1 \
        --inline-suppr --quiet "${level[@]}" "$@"
}

# build_in DIR TARGETS CMAKE_ARGS...: configures the out-of-tree build DIR
# (below build/) and builds TARGETS in it (a comma-separated list, or
# "all"), saying so in a line; CMake's and the compiler's output is shown
# only when the step fails.
build_in() {
    local dir=$1 names=() options=(--parallel "$(cpu_count)")
    [ "$2" = all ] || IFS=, read -r -a names <<<"$2"
    shift 2
    [ ${#names[@]} -eq 0 ] || options+=(--target "${names[@]}")
    say "building ${dir#"$TOP"/}${names[*]:+ (${names[*]})}"
    quietly cmake -S "$TOP" -B "$dir" "$@"
    quietly cmake --build "$dir" "${options[@]}"
}

# configure_and_build DIR CMAKE_ARGS...: builds everything in DIR.
configure_and_build() {
    local dir=$1
    shift
    build_in "$dir" all "$@"
}

# The builds with the tests that the scripts share, one per architecture:
# build/release for this machine's own (TSL2581_HOST_BUILD names another),
# build/<arch> for a cross-built one. Every script configures them alike,
# so that each one reuses what another has built.
test_build_dir() {
    if [ "$1" = "$(dpkg --print-architecture)" ]; then
        echo "${TSL2581_HOST_BUILD:-$TOP/build/release}"
    else
        echo "$TOP/build/$1"
    fi
}

# build_tests ARCH [TARGET...]: configures ARCH's build with the tests and
# builds TARGET... in it, or everything.
build_tests() {
    local arch=$1 dir args=(-DCMAKE_BUILD_TYPE=Release -DTSL2581_BUILD_TESTS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
    local what=all
    shift
    dir=$(test_build_dir "$arch")
    [ "$arch" = "$(dpkg --print-architecture)" ] || mapfile -t -O ${#args[@]} args < <(cross_args "$arch")
    [ $# -eq 0 ] || what=$(IFS=,; echo "$*")
    build_in "$dir" "$what" "${args[@]}"
}

# board_kind: what the program makes of this machine, by the same check
# of /proc/device-tree/compatible: "pi" on a Raspberry Pi 1 to 4 or Zero
# (BCM2835, BCM2836, BCM2837, BCM2711: BSC1 drives the header's I2C),
# "pi5" on a Raspberry Pi 5 (BCM2712: RP1's I2C, only through the kernel),
# "other" on any other machine and without a device tree.
SUPPORTED_SOCS=("brcm,bcm2835" "brcm,bcm2836" "brcm,bcm2837" "brcm,bcm2711" "brcm,bcm2838")
board_kind() {
    local names soc
    # The strings one a line; no more than the program reads.
    names=$(head -c 256 /proc/device-tree/compatible 2>/dev/null | tr '\0' '\n') || names=
    for soc in "${SUPPORTED_SOCS[@]}"; do
        if grep -qxF "$soc" <<<"$names"; then
            echo pi
            return
        fi
    done
    if grep -qxF brcm,bcm2712 <<<"$names"; then
        echo pi5
    else
        echo other
    fi
}

# header_adapter BOARD: the number N of the kernel's I2C adapter (i2c-N) of
# the header's controller on a board of that kind, found as the program
# finds it (by the device tree node its of_node links to, among the
# adapters i2c-N on the I2C bus: Linux 6.12 has no /sys/class/i2c-adapter);
# nothing when the kernel does not drive that controller.
header_adapter() {
    local adapter link node
    for adapter in /sys/bus/i2c/devices/i2c-*; do
        # Not the clients beside the adapters (ACPI's i2c-NAME:NN on a PC).
        case ${adapter##*/i2c-} in '' | *[!0-9]*) continue ;; esac
        link=$(readlink "$adapter/of_node" 2>/dev/null) || continue
        node=${link#*devicetree/base}
        [ "$node" != "$link" ] || continue
        case $1:$node in
        pi:/soc/i2c@7e804000 | pi5:*/rp1/i2c@74000)
            echo "${adapter##*/i2c-}"
            return
            ;;
        esac
    done
}

# needs_sudo BOARD: true when this user must run the program through sudo
# on a board of that kind. Root needs none; on the kernel's bus the
# device's owner and group need none; a Pi 5 without the kernel's bus has
# nothing that root could open either (the program says what to enable).
# Only the bcm2835 library's /dev/mem needs root.
needs_sudo() {
    local adapter
    [ "$(id -u)" -ne 0 ] || return 1
    adapter=$(header_adapter "$1")
    if [ -n "$adapter" ]; then
        # Opened for reading, so that nothing is made where it is missing;
        # the device's owner and group may read and write it alike.
        ! { : <"/dev/i2c-$adapter"; } 2>/dev/null
        return
    fi
    [ "$1" != pi5 ]
}

# debian_mirror [SUITE]: the Debian archive that this machine's apt takes
# its release from (or SUITE), as a URI (TSL2581_DEBIAN_MIRROR names
# another). Read from
# the sources apt reads, where apt-config says they are: the one-line
# entries of sources.list and sources.list.d/*.list ("deb [options] URI
# SUITE COMPONENT..."), and the deb822 stanzas of sources.list.d/*.sources
# (Types:, URIs:, Suites:, Enabled:). The first "deb" entry for this
# machine's own suite (e.g. bookworm, not bookworm-security) is the one.
# Fails, saying so, when there is none.
debian_mirror() {
    local suite list parts file found
    if [ -n "${TSL2581_DEBIAN_MIRROR:-}" ]; then
        echo "$TSL2581_DEBIAN_MIRROR"
        return
    fi
    # shellcheck source=/dev/null
    suite=${1:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
    eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
    found=$(
        for file in "$list" "$parts"*.list "$parts"*.sources; do
            [ -f "$file" ] || continue
            case $file in
            *.sources) awk -v suite="$suite" '
                # One stanza after the other, blank lines between them;
                # continuation lines of a field start with a blank.
                function flush() {
                    if (types ~ /(^| )deb( |$)/ && enabled !~ /^(no|false|0)$/ && (" " suites " ") ~ (" " suite " "))
                        { split(uris, u, " "); print u[1] }
                    types = uris = suites = enabled = ""
                }
                /^#/ { next }
                /^[ \t]*$/ { flush(); next }
                /^[ \t]/ { if (field == "uris") uris = uris " " $0; else if (field == "suites") suites = suites " " $0; next }
                {
                    field = tolower(substr($0, 1, index($0, ":") - 1)); value = substr($0, index($0, ":") + 1)
                    gsub(/^[ \t]+|[ \t]+$/, "", value)
                    if (field == "types") types = value; else if (field == "uris") uris = value
                    else if (field == "suites") suites = value; else if (field == "enabled") enabled = tolower(value)
                }
                END { flush() }' "$file" ;;
            *) sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }' ;;
            esac
        done | head -1
    )
    if [ -z "$found" ]; then
        say "error: no Debian archive for '$suite' in apt's sources ($list, $parts): set TSL2581_DEBIAN_MIRROR"
        return 1
    fi
    echo "${found%/}"
}

# The Debian package's version of these sources. At an upstream release's
# annotated tag (v1.0.0) it is the changelog's (1.0.0-1). Anywhere else it
# is a snapshot of the commit checked out: the changelog's upstream version
# with the commit's date (UTC) and hash, the same for every build of that
# commit: 1.0.0~git20270101.0123abc-1 before the release's tag, which sorts
# before 1.0.0-1, and 1.0.0+git20270101.0123abc-1 after it, which sorts
# after. Uncommitted changes outside debian/
# add ".dirty" (git add -A would take them in; the hash is still HEAD's).
# Without git (a tree unpacked from a source package) it is the
# changelog's top version.
debian_version() {
    local changelog upstream revision date hash dirty=
    changelog=$(dpkg-parsechangelog -l "$TOP/debian/changelog" -S Version)
    upstream=${changelog%-*} revision=${changelog##*-}
    if ! git -C "$TOP" rev-parse --verify -q HEAD >/dev/null 2>&1; then
        echo "$changelog"
        return
    fi
    if [ "$(git -C "$TOP" describe --exact-match --match "v$upstream" HEAD 2>/dev/null)" = "v$upstream" ] &&
        [ "$(git -C "$TOP" cat-file -t "v$upstream")" = tag ]; then
        echo "$changelog"
        return
    fi
    date=$(TZ=UTC0 git -C "$TOP" show -s --date=format-local:%Y%m%d --format=%cd HEAD)
    hash=$(git -C "$TOP" rev-parse --short=7 HEAD)
    [ -z "$(git -C "$TOP" status --porcelain --untracked-files=normal -- . ':!debian' ':!build')" ] || dirty=.dirty
    # After the release's tag (an ancestor of HEAD), a snapshot follows the
    # release; before it, it leads to it.
    local after='~'
    if git -C "$TOP" rev-parse -q --verify "refs/tags/v$upstream" >/dev/null &&
        git -C "$TOP" merge-base --is-ancestor "v$upstream" HEAD; then
        after=+
    fi
    echo "$upstream${after}git$date.$hash$dirty-$revision"
}

# debian_source DIR [ARCH]: makes the Debian source package (format
# "3.0 (quilt)") of these sources in DIR, as debian_version names it:
# tsl2581_VERSION.dsc, the upstream tarball tsl2581_UPSTREAM.orig.tar.xz
# and tsl2581_VERSION.debian.tar.xz, with the tree it was made from in
# DIR/tsl2581-UPSTREAM. The upstream tarball is `git archive
# --prefix=tsl2581-UPSTREAM/` of the release tag or HEAD (of the working
# tree where it is dirty), without debian/ (.gitattributes: export-ignore);
# debian/ is this tree's, with a changelog entry for a snapshot's version.
# In a tree without git the tarball holds every file but build/ and
# debian/. With ARCH, the tree's debian/control also lists ARCH: a local
# build for the project's own tests (amd64, under the emulator), never a
# package to hand on. Prints the .dsc's path.
debian_source() {
    local dir=$1 extra_arch=${2:-} version upstream tree orig treeish index
    version=$(debian_version)
    upstream=${version%-*}
    tree=$dir/tsl2581-$upstream
    orig=$dir/tsl2581_$upstream.orig.tar.xz
    rm -rf "$dir"
    mkdir -p "$dir"
    if git -C "$TOP" rev-parse --verify -q HEAD >/dev/null 2>&1; then
        treeish=HEAD
        if [ "$version" = "$(dpkg-parsechangelog -l "$TOP/debian/changelog" -S Version)" ]; then
            treeish=v$upstream
        elif [[ "$upstream" == *.dirty ]]; then
            # The working tree as `git add -A` would commit it, in an index
            # of its own: the repository's index stays as it is.
            index=$(mktemp "${TMPDIR:-/tmp}/tsl2581-index.XXXXXX")
            cp "$(git -C "$TOP" rev-parse --git-path index)" "$index"
            GIT_INDEX_FILE=$index git -C "$TOP" add -A
            treeish=$(GIT_INDEX_FILE=$index git -C "$TOP" write-tree)
            rm -f "$index"
        fi
        # The date of every file in the tarball is the commit's (the tree's
        # for a dirty one: git archive takes the current time there).
        git -C "$TOP" archive --format=tar --prefix="tsl2581-$upstream/" "$treeish" | xz -6 >"$orig"
    else
        (cd "$TOP" && tar --exclude=./build --exclude=./debian --transform="s|^\.|tsl2581-$upstream|" \
            --sort=name --owner=0 --group=0 --numeric-owner -cf - .) | xz -6 >"$orig"
    fi
    tar -xf "$orig" -C "$dir"
    cp -a "$TOP/debian" "$tree/"
    if [ "$version" != "$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)" ]; then
        snapshot_entry "$tree/debian/changelog" "$version"
    fi
    if [ -n "$extra_arch" ]; then
        sed -i "s/^Architecture: \(.*\)$/Architecture: \1 $extra_arch/" "$tree/debian/control"
    fi
    say "making the source package $version in ${dir#"$TOP"/}${extra_arch:+ (with $extra_arch, for local use)}"
    (cd "$dir" && quietly dpkg-source -b "tsl2581-$upstream")
    echo "$dir/tsl2581_$version.dsc"
}

# The lintian tags that only the uploader's steps clear (docs/packaging.md,
# "The uploader's steps"): the ITP bug's number, which the changelog's
# "(Closes: #NNNNNN)" stands for until there is one.
UPLOADER_TAGS=(wrong-bug-number-in-closes initial-upload-closes-no-bugs)
LINTIAN_CMD=(lintian)

# lintian_clean ARG...: lintian ARG... (its tags on standard output; the
# command LINTIAN_CMD, lintian by default, e.g. one in another tree), and
# fails where it shows an error or a warning but those of UPLOADER_TAGS,
# and one more: a lintian older than the package's Standards-Version
# (Debian 12's knows 4.6.2) warns of it as newer than it knows
# (newer-standards-version), which only a newer lintian can clear.
lintian_clean() {
    local output status=0 allowed
    output=$("${LINTIAN_CMD[@]}" --fail-on none "$@" 2>&1 | grep -v '^running with root privileges is not recommended!$') ||
        status=$?
    [ -z "$output" ] || printf '%s\n' "$output"
    # grep -v's status 1 is an empty output; lintian's own failure is 2.
    [ "$status" -le 1 ] || return "$status"
    allowed=$(IFS='|'; echo "${UPLOADER_TAGS[*]}|newer-standards-version")
    ! grep -E '^[EW]: ' <<<"$output" | grep -vE "^[EW]: [^ ]+( source)?: ($allowed)( |$)" >/dev/null
}

# snapshot_entry CHANGELOG VERSION: a changelog entry on top for a
# snapshot, dated as the commit (so that its build is reproducible), by the
# changelog's own maintainer, for the top entry's distribution (UNRELEASED
# would be an error to lintian on the .changes: no upload it is).
snapshot_entry() {
    local changelog=$1 version=$2 maintainer date entry distribution
    maintainer=$(dpkg-parsechangelog -l "$changelog" -S Maintainer)
    distribution=$(dpkg-parsechangelog -l "$changelog" -S Distribution)
    date=$(git -C "$TOP" show -s --format=%cD HEAD 2>/dev/null || date -R)
    entry=$(mktemp "${TMPDIR:-/tmp}/tsl2581-changelog.XXXXXX")
    {
        printf 'tsl2581 (%s) %s; urgency=medium\n\n' "$version" "$distribution"
        printf '  * Snapshot of commit %s, built for the project'"'"'s own checks.\n\n' \
            "$(git -C "$TOP" rev-parse --short=7 HEAD 2>/dev/null)"
        printf ' -- %s  %s\n\n' "$maintainer" "$date"
        cat "$changelog"
    } >"$entry"
    mv "$entry" "$changelog"
}
