#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project needs and are not there yet.
#   scripts/setup.sh build        what building and running the program takes
#   scripts/setup.sh package      that, and what building the Debian package takes
#   scripts/setup.sh core         what building, the unit tests and the end-to-end cases on
#                                 openbox and sway take (the run on the next Debian release)
#   scripts/setup.sh test         all of that, and what the tests and benchmarks take
#   scripts/setup.sh list WHAT    prints the packages WHAT takes, one a line; installs nothing
set -euo pipefail
source "$(dirname "$0")/steps.sh"

# KDE's Plasma surface on Wayland takes Qt's Wayland client, its scanner, KDE's protocol files
# and Qt's platform interface for a window's wl_surface. Debian 12's CMake files for Qt's Wayland
# client name its plugins, which come with qt6-wayland: without it, CMake stops.
build=(g++ make cmake pkgconf qt6-base-dev qt6-serialport-dev qt6-svg-dev libxcb1-dev
       qt6-wayland-dev qt6-wayland-dev-tools plasma-wayland-protocols qt6-base-private-dev
       qt6-wayland qt6-qpa-plugins fonts-liberation2 fonts-dejavu-core)
# The unit tests, and the end-to-end cases on openbox and on sway.
core=(python3 xvfb xauth xdotool x11-utils openbox wmctrl procps util-linux dbus-daemon sway
      xwayland qt6-wayland wtype x11-xserver-utils strace)
# The rest of the suite: the other desktops, the accessibility tree, the screen's contrast,
# the serial drivers in virtual machines. KWin draws its windows' frames as Plasma does only
# with the Breeze decoration; KWin 6 without one has Qt draw them itself.
test=(dpkg-dev file desktop-file-utils appstream xfwm4 i3-wm python3-pyatspi at-spi2-core qt6ct
      x11-apps gnome-shell libglib2.0-bin kwin-wayland kwin-x11 kwin-style-breeze orca
      qemu-system-x86 debootstrap)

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
    core) wanted+=("${core[@]}") ;;
    test) wanted+=("${package[@]}" "${core[@]}" "${test[@]}" "${lint[@]}") ;;
    *) echo "usage: scripts/setup.sh [list] build|package|core|test" >&2; exit 2 ;;
esac
if $list; then
    printf '%s\n' "${wanted[@]}" | sort -u
    exit 0
fi

install_missing "${wanted[@]}"
