#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project needs and are not there yet.
#   scripts/setup.sh build        what building and running the program takes
#   scripts/setup.sh package      that, and what building the Debian package takes
#   scripts/setup.sh test         all of that, and what the tests and benchmarks take
#   scripts/setup.sh list WHAT    prints the packages WHAT takes, one a line; installs nothing
set -euo pipefail

build=(g++ make cmake pkgconf qt6-base-dev qt6-serialport-dev qt6-svg-dev libxcb1-dev
       qt6-qpa-plugins fonts-liberation2 fonts-dejavu-core)
test=(python3 xvfb xauth xdotool x11-utils openbox wmctrl procps util-linux dpkg-dev file
      desktop-file-utils appstream
      xfwm4 i3-wm dbus-daemon sway xwayland qt6-wayland wtype x11-xserver-utils
      python3-pyatspi at-spi2-core qt6ct x11-apps strace
      gnome-shell libglib2.0-bin kwin-wayland kwin-x11 orca)

# CPack's DEB generator reads the program's libraries with `file` and dpkg-shlibdeps.
package=(dpkg-dev file)
# The packaging test checks the .deb as Debian's archive would.
lint=(lintian)

verb=${1:-build}
list=false
if [[ $verb == list ]]; then
    list=true
    verb=${2:-build}
fi
wanted=("${build[@]}")
case $verb in
    build) ;;
    package) wanted+=("${package[@]}") ;;
    test) wanted+=("${package[@]}" "${test[@]}" "${lint[@]}") ;;
    *) echo "usage: scripts/setup.sh [list] build|package|test" >&2; exit 2 ;;
esac
if $list; then
    printf '%s\n' "${wanted[@]}" | sort -u
    exit 0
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
