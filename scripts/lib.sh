# Shared helpers for the scripts in this folder. Source it; do not run it.

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export TOP

say() { printf '%s\n' "$*" >&2; }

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
    say "installing: ${missing[*]}"
    if [ -z "$_apt_updated" ]; then
        as_root apt-get update -qq
        _apt_updated=1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ensure_architectures ARCH...: lets dpkg install packages of each ARCH
# (multiarch, e.g. libbcm2835-dev:arm64). Safe to run again; after adding
# one, the next ensure_packages fetches the package lists anew.
ensure_architectures() {
    local arch
    for arch in "$@"; do
        [ "$arch" = "$(dpkg --print-architecture)" ] && continue
        dpkg --print-foreign-architectures | grep -qx "$arch" && continue
        say "adding architecture: $arch"
        as_root dpkg --add-architecture "$arch"
        _apt_updated=
    done
}

# The packages every build needs.
BUILD_PACKAGES=(cmake make g++ libbcm2835-dev googletest)

jobs() { nproc 2>/dev/null || echo 2; }

# configure_and_build DIR CMAKE_ARGS...: an out-of-tree build below build/.
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$TOP" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" --parallel "$(jobs)"
}

# is_raspberry_pi: true on a board with the BCM2835 family's peripherals.
is_raspberry_pi() {
    [ -r /proc/device-tree/model ] && grep -qa 'Raspberry Pi' /proc/device-tree/model
}
