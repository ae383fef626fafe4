#!/usr/bin/env bash
# Installs the Debian packages the project needs and are not there yet.
#   scripts/setup.sh build   what building and running the program takes
#   scripts/setup.sh test    that, and what the tests, benchmarks and packaging take
set -euo pipefail

build=(g++ make cmake pkgconf qt6-base-dev qt6-serialport-dev qt6-svg-dev libxcb1-dev
       qt6-qpa-plugins fonts-liberation2 fonts-dejavu-core)
test=(python3 xvfb xauth xdotool x11-utils openbox wmctrl procps util-linux dpkg-dev file
      desktop-file-utils appstream
      xfwm4 i3-wm dbus-daemon sway xwayland qt6-wayland wtype x11-xserver-utils
      python3-pyatspi at-spi2-core qt6ct x11-apps strace)

wanted=("${build[@]}")
if [[ "${1:-build}" == test ]]; then
    wanted+=("${test[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

install=(apt-get install -y -qq --no-install-recommends "${missing[@]}")
as_root=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "No sudo to install ${missing[*]}; run this as root, then try again:" \
             "su -c 'apt-get update && ${install[*]}'" >&2
        exit 1
    fi
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"
