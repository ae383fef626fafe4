#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build, cross-compiled on Debian 12 with mingw-w64 (POSIX threads).
#   scripts/windows.sh         Qt for Windows (cached), the program, build-windows/lumivane-*.zip
#   scripts/windows.sh test    that, then the Windows build's tests under Wine 10
# Run as root: it installs what it needs with apt. Qt for Windows is built from Debian's source
# packages qt6-base, qt6-serialport and qt6-svg, fetched with apt and checked against their .dsc.
# The Qt build is kept in /var/cache/lumivane-windows (LUMIVANE_WINDOWS_CACHE) under a key made of
# the sources' checksums and the build options, and reused while they match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-build}
cache=${LUMIVANE_WINDOWS_CACHE:-/var/cache/lumivane-windows}
jobs=${LUMIVANE_WINDOWS_JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))}
out=$root/build-windows
triple=x86_64-w64-mingw32

source "$root/scripts/steps.sh"

[[ $(id -u) -eq 0 ]] || die "run this as root: it installs packages and keeps Qt in $cache"
case $mode in build | test) ;; *) die "usage: scripts/windows.sh [test]" ;; esac

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev cmake ninja-build unzip xz-utils dpkg-dev icoutils pkgconf
          qt6-base-dev qt6-base-dev-tools qt6-svg-dev)
if [[ $mode == test ]]; then
    packages+=(debootstrap util-linux) # Wine 10 and the desktop come in a tree of their own
fi
bash "$root/scripts/setup.sh" build # the host's Qt, for its tools and the icon renderer
install_missing "${packages[@]}"

# --- Qt for Windows -----------------------------------------------------------------------------

# Qt for Windows is built from Debian's own source packages, of the versions the host's Qt has:
# the host's tools (moc, rcc, uic) serve the cross build, so they must match.
source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
qt_sources=("qt6-base=$(source_version qt6-base-dev-tools)"
            "qt6-serialport=$(source_version libqt6serialport6)"
            "qt6-svg=$(source_version qt6-svg-dev)")
# Where an archive lacks a module's source package: Qt's own release archives of the modules
# (qtserialport-everywhere-src-6.4.2.tar.xz, ...), checked against the SHA256SUMS beside them.
module_archives=${LUMIVANE_QT_ARCHIVES:-}

# Fetches PACKAGE=VERSION once into the cache. Prints the source tree, and records in the
# tree's .origin what it is built from (for the zip's notices).
fetch_source() {
    local dir=$cache/src/${1/=/-}
    if [[ ! -f $dir/.origin ]]; then
        say "fetching Debian's source package $1"
        mkdir -p "$cache"
        if bash "$root/scripts/debian-source.sh" "$cache/apt" "$1" "$dir" >"$cache/fetch.log" 2>&1
        then
            (cd "$dir" && sha256sum ./*.dsc) |
                (read -r sum dsc && echo "${1/=/ }: Debian's source package, ${dsc#./} SHA-256 $sum") \
                    >"$dir/.origin"
        else
            from_archive "$1" "$dir"
        fi
    fi
    local tree
    tree=$(echo "$dir"/*/)
    echo "${tree%/}"
}

# The release archive for PACKAGE=VERSION's module from $module_archives, unpacked into DEST.
from_archive() {
    local missing module=${1%%=*} version=${1#*=}
    missing=$(sed -n 's/^E: Failed to fetch .*\/\([^/ ]*\) .*/\1/p' "$cache/fetch.log" | sort -u)
    missing=${missing:-the package itself}
    local archive=$module_archives/qt${module#qt6-}-everywhere-src-${version%%[-+]*}.tar.xz
    if [[ -z $module_archives || ! -f $archive ]]; then
        die "Debian's source package $1 is missing from the archive this machine reaches" \
            "(apt could not fetch:" $missing"; log: $cache/fetch.log). Point LUMIVANE_QT_ARCHIVES" \
            "to a folder with Qt's own $(basename "$archive") and its SHA256SUMS to build from that."
    fi
    (cd "$module_archives" && sha256sum --quiet -c --ignore-missing SHA256SUMS &&
        grep -q " $(basename "$archive")\$" SHA256SUMS) ||
        die "$archive does not match $module_archives/SHA256SUMS"
    rm -rf "$2"
    mkdir -p "$2"
    tar -C "$2" -xf "$archive"
    echo "${1/=/ }: not to be had from Debian's archive; Qt's own $(basename "$archive")" \
        "SHA-256 $(sha256sum "$archive" | cut -d' ' -f1) instead" >"$2/.origin"
}

# What the program uses and no more: Core, Gui, Widgets with the Windows platform plugin, Test for
# the tests, then SerialPort and Svg. The Fusion style and PNG are built in; no image-format or
# style plugin is needed. OpenGL stays (loaded at run time only if asked for): the Windows
# platform plugin of 6.4 does not build without it. Debian's source has the tablet library
# removed; Direct2D stays on, the DirectWrite font database needs it.
qt_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
            -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
            -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
            -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF
            -DFEATURE_pkg_config=OFF -DFEATURE_gif=OFF -DFEATURE_jpeg=OFF -DFEATURE_ico=OFF
            -DFEATURE_style_windowsvista=OFF
            -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
            -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
            -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
            -DFEATURE_direct2d=ON -DFEATURE_testlib=ON -DFEATURE_widgets=ON)
host_qt=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
toolchain=$root/cmake/mingw-w64.cmake

# Qt into a prefix named by its options and qtbase's source, then each module into it, each
# kept while its source stays the same.
build_qt() {
    local base
    base=$(fetch_source "${qt_sources[0]}")
    qt_trees=("$base")
    local key
    key=$( {
        cat "$base/../.origin"
        printf '%s\n' "${qt_options[@]}" "${host_qt[@]}"
        grep -v '^#' "$toolchain"
        $triple-g++-posix --version | head -1
    } | sha256sum | cut -c1-16)
    qt_prefix=$cache/qt-$qt_upstream-$key
    local start=$SECONDS work=$cache/work-$key
    if [[ ! -f $qt_prefix/.complete ]]; then
        say "Qt for Windows: building qtbase into $qt_prefix with $jobs jobs"
        rm -rf "$qt_prefix" "$work"
        mkdir -p "$qt_prefix" "$work"
        # Qt's own toolchain file loads this one by its path: it stays with the build.
        cp "$toolchain" "$qt_prefix/mingw-w64.cmake"
        quietly "$work/qtbase.log" cmake -G Ninja -S "$base" -B "$work/qtbase" \
            -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/mingw-w64.cmake" \
            -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${host_qt[@]}" "${qt_options[@]}"
        quietly "$work/qtbase-build.log" cmake --build "$work/qtbase" --parallel "$jobs"
        cmake --install "$work/qtbase" >/dev/null
        cp "$base/../.origin" "$qt_prefix/.origin-qt6-base"
        touch "$qt_prefix/.complete"
        say "Qt for Windows: qtbase built in $((SECONDS - start)) s"
    fi
    local package module src
    for package in "${qt_sources[@]:1}"; do
        module=${package%%=*}
        src=$(fetch_source "$package")
        qt_trees+=("$src")
        if cmp -s "$src/../.origin" "$qt_prefix/.origin-$module"; then
            continue
        fi
        say "Qt for Windows: building $module"
        rm -rf "$work/$module"
        mkdir -p "$work"
        quietly "$work/$module.log" cmake -G Ninja -S "$src" -B "$work/$module" \
            -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
            -DCMAKE_INSTALL_PREFIX="$qt_prefix" -DCMAKE_BUILD_TYPE=Release \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
        quietly "$work/$module-build.log" cmake --build "$work/$module" --parallel "$jobs"
        cmake --install "$work/$module" >/dev/null
        cp "$src/../.origin" "$qt_prefix/.origin-$module"
    done
    rm -rf "$work"
    say "Qt for Windows: ready in $((SECONDS - start)) s"
}
qt_upstream=$(source_version qt6-base-dev-tools)
qt_upstream=${qt_upstream%%+*}
build_qt

# --- The program ------------------------------------------------------------------------------

# Where the DLLs a Windows binary imports are found: Qt's and the compiler's.
dll_dirs=("$qt_prefix/bin")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
    dll=$($triple-g++-posix -print-file-name=$dll)
    [[ -f $dll ]] || die "the mingw runtime has no $(basename "$dll")"
    dll_dirs+=("$(dirname "$(realpath "$dll")")")
done

# The icon is drawn from the artwork by the project's own renderer, a host tool: built here for
# Linux, its PNGs packed into the .ico the executable's resources carry.
make_icon() {
    local host=$out/host icons=$out/icon
    quietly "$out/host-configure.log" cmake -G Ninja -S "$root" -B "$host" -DBUILD_TESTING=OFF
    quietly "$out/host-build.log" cmake --build "$host" --target lumivane-rendericon
    rm -rf "$icons"
    mkdir -p "$icons"
    local size pngs=()
    for size in 16 24 32 48 64 256; do
        "$host/lumivane-rendericon" "$root/data/lumivane.svg" "$size" "$icons/$size.png"
        pngs+=("$icons/$size.png")
    done
    # Windows wants the large size as PNG inside the icon, the small ones as bitmaps.
    icotool -c -o "$icons/lumivane.ico" "${pngs[@]:0:5}" -r "${pngs[5]}"
}

joined() { local IFS=';'; echo "$*"; }
cross_cmake=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake"
             -DCMAKE_BUILD_TYPE=Release -DLUMIVANE_WINDOWS_ICON="$out/icon/lumivane.ico"
             -DLUMIVANE_QT_SOURCE_TREES="$(joined "${qt_trees[@]}")"
             -DLUMIVANE_DLL_DIRS="$(joined "${dll_dirs[@]}")"
             -DLUMIVANE_GCC_ORIGIN="$(source_version gcc-mingw-w64-x86-64-posix-runtime)"
             -DLUMIVANE_MINGW_ORIGIN="$(source_version mingw-w64-x86-64-dev)")

# The programs, and the zip CPack makes of what they install.
build_zip() {
    say "lumivane.exe, lumivane-cli.exe and the zip"
    quietly "$out/program-configure.log" \
        cmake --fresh -S "$root" -B "$out/program" "${cross_cmake[@]}" -DBUILD_TESTING=OFF
    quietly "$out/program-build.log" cmake --build "$out/program" --parallel "$jobs"
    rm -f "$out"/lumivane-*.zip
    quietly "$out/package.log" cpack --config "$out/program/CPackConfig.cmake" -B "$out"
    zip_file=$(echo "$out"/lumivane-*.zip)
    say "$zip_file:"
    unzip -Z1 "$zip_file" | sed 's/^/   /' >&2
}

# --- Tests under Wine --------------------------------------------------------------------------

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The Windows build's tests, under Wine 10 in a Debian 13 tree of its own (scripts/wine-tree.sh),
# in the sandbox of tests/windows/wine-sandbox.sh.
run_tests() {
    local tree
    tree=$(bash "$root/scripts/wine-tree.sh")
    say "tests for Windows, under $(chroot "$tree" dpkg-query -W -f='Wine ${Version}' wine)"
    local wine_path="" dir
    for dir in "${dll_dirs[@]}"; do
        wine_path+="${wine_path:+;}$(windows_path "$dir")"
    done
    # The end-to-end tests run the programs from the zip, freshly unpacked.
    local unpacked=$out/unpacked
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    unzip -q "$zip_file" -d "$unpacked"
    # Wine's pseudo-terminals get the modem lines a real port has (tests/windows/ptymodem.c).
    cc -shared -fPIC -O2 -Wall -Wextra -o "$out/ptymodem.so" "$root/tests/windows/ptymodem.c" -ldl
    quietly "$out/tests-configure.log" \
        cmake --fresh -S "$root" -B "$out/tests" "${cross_cmake[@]}" -DBUILD_TESTING=ON \
        -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DLUMIVANE_WINE_DLL_PATH="$wine_path" \
        -DLUMIVANE_WINE_APP="$(echo "$unpacked"/*/lumivane.exe)" \
        -DLUMIVANE_PTY_MODEM="$out/ptymodem.so" -DPython3_EXECUTABLE=/usr/bin/python3
    quietly "$out/tests-build.log" cmake --build "$out/tests" --parallel "$jobs"
    # The tree sees this machine's devices, this project, Qt and the DLLs' folders at the same
    # paths; the sandbox then hides the serial devices.
    unshare --mount sh -c '
        tree=$1 root=$2 out=$3
        shift 3
        mount --make-rprivate /
        mount --bind "$tree" "$tree" # a mount of its own: the sandbox makes its mounts private
        mount --rbind /dev "$tree/dev"
        for dir in "$root" "$@"; do
            mkdir -p "$tree$dir"
            mount --bind "$dir" "$tree$dir"
        done
        exec chroot "$tree" env WINEPREFIX="$out/wine-prefix" \
            sh "$root/tests/windows/wine-sandbox.sh" ctest --test-dir "$out/tests" --output-on-failure
        ' sh "$tree" "$root" "$out" "$qt_prefix" "${dll_dirs[@]}"
    # Every X server of the run has ended, and taken its socket with it.
    local left
    left=$(ls -A "$tree/tmp/.X11-unix" 2>/dev/null || true)
    [[ -z $left ]] || die "the tests left X sockets behind in $tree/tmp/.X11-unix: $left"
}

mkdir -p "$out"
start=$SECONDS
make_icon
build_zip
say "built in $((SECONDS - start)) s after Qt"
if [[ $mode == test ]]; then
    start=$SECONDS
    run_tests
    say "tested in $((SECONDS - start)) s"
fi
