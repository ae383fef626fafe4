#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build, cross-compiled on Debian 12 with mingw-w64 (POSIX threads).
#   scripts/windows.sh         Qt for Windows (cached), the program, build-windows/lumivane-*.zip
#   scripts/windows.sh test    that, then the Windows build's tests under Wine
# Run as root: it installs what it needs with apt. Qt SerialPort and Qt Svg come from
# ../shared/qt-src (LUMIVANE_QT_SRC to point elsewhere), qtbase from Debian's source package.
# The Qt build is kept in /var/cache/lumivane-windows (LUMIVANE_WINDOWS_CACHE) under a key made of
# the sources' checksums and the build options, and reused while they match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-build}
qt_src=${LUMIVANE_QT_SRC:-$root/../shared/qt-src}
cache=${LUMIVANE_WINDOWS_CACHE:-/var/cache/lumivane-windows}
jobs=${LUMIVANE_WINDOWS_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
out=$root/build-windows
triple=x86_64-w64-mingw32

source "$root/scripts/steps.sh"

[[ $(id -u) -eq 0 ]] || die "run this as root: it installs packages and keeps Qt in $cache"
case $mode in build | test) ;; *) die "usage: scripts/windows.sh [test]" ;; esac

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev cmake ninja-build zip unzip xz-utils dpkg-dev icoutils pkgconf
          qt6-base-dev qt6-base-dev-tools qt6-svg-dev)
if [[ $mode == test ]]; then
    packages+=(wine wine64 xvfb xauth openbox x11-utils xdotool wmctrl xclip python3 util-linux
               procps)
fi
bash "$root/scripts/setup.sh" build # the host's Qt, for its tools and the icon renderer
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    say "installing ${missing[*]}"
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

# --- Qt for Windows -----------------------------------------------------------------------------

# The host's own Qt tools (moc, rcc, uic) serve the cross build, so qtbase must be their version.
qt_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)

fetch_qtbase() {
    local dir=$cache/qtbase-src/$qt_version
    if [[ -f $dir/.complete ]]; then
        echo "$dir"
        return
    fi
    bash "$root/scripts/debian-source.sh" "$cache/apt" "qt6-base=$qt_version" "$dir" >&2
    touch "$dir/.complete"
    echo "$dir"
}

# What the program uses and no more: Core, Gui, Widgets with the Windows platform plugin, Test for
# the tests, then SerialPort and Svg. The Fusion style and PNG are built in; no image-format or
# style plugin is needed. OpenGL stays (loaded at run time only if asked for): the Windows
# platform plugin of 6.4 does not build without it. Debian's source has the tablet library removed; Direct2D stays on, the
# DirectWrite font database needs it.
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
toolchain() {
    cat <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
}
host_qt=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

build_qt() {
    (cd "$qt_src" && sha256sum --quiet -c SHA256SUMS) ||
        die "the Qt sources in $qt_src do not match their SHA256SUMS"
    local serialport svg base
    serialport=$qt_src/qtserialport-everywhere-src-$qt_upstream.tar.xz
    svg=$qt_src/qtsvg-everywhere-src-$qt_upstream.tar.xz
    [[ -f $serialport && -f $svg ]] || die "$qt_src lacks Qt SerialPort or Qt Svg $qt_upstream"
    base=$(fetch_qtbase)
    local key
    key=$( {
        sha256sum "$base"/*.dsc | cut -d' ' -f1
        sha256sum "$serialport" "$svg" | cut -d' ' -f1
        printf '%s\n' "${qt_options[@]}" "${host_qt[@]}"
        toolchain
        $triple-g++-posix --version | head -1
    } | sha256sum | cut -c1-16)
    qt_prefix=$cache/qt-$qt_upstream-$key
    if [[ -f $qt_prefix/.complete ]]; then
        say "Qt for Windows: reusing $qt_prefix"
        return
    fi
    say "Qt for Windows: building into $qt_prefix with $jobs jobs"
    local start=$SECONDS work=$cache/work-$key
    rm -rf "$qt_prefix" "$work"
    mkdir -p "$qt_prefix" "$work"
    toolchain >"$qt_prefix/mingw-toolchain.cmake"
    quietly "$work/qtbase.log" cmake -G Ninja -S "$(echo "$base"/qt6-base-*/)" -B "$work/qtbase" \
        -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/mingw-toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${host_qt[@]}" "${qt_options[@]}"
    quietly "$work/qtbase-build.log" cmake --build "$work/qtbase" --parallel "$jobs"
    cmake --install "$work/qtbase" >/dev/null
    local module tarball
    for tarball in "$serialport" "$svg"; do
        module=$(basename "$tarball" .tar.xz)
        tar -C "$work" -xf "$tarball"
        quietly "$work/$module.log" cmake -G Ninja -S "$work/$module" -B "$work/$module-build" \
            -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
            -DCMAKE_INSTALL_PREFIX="$qt_prefix" -DCMAKE_BUILD_TYPE=Release \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
        quietly "$work/$module-build.log" cmake --build "$work/$module-build" --parallel "$jobs"
        cmake --install "$work/$module-build" >/dev/null
    done
    rm -rf "$work"
    touch "$qt_prefix/.complete"
    say "Qt for Windows: built in $((SECONDS - start)) s"
}
qt_upstream=${qt_version%%+*}
build_qt

# --- The program ------------------------------------------------------------------------------

mingw_runtime=("$($triple-g++-posix -print-file-name=libstdc++-6.dll)"
               "$($triple-g++-posix -print-file-name=libgcc_s_seh-1.dll)"
               "$($triple-g++-posix -print-file-name=libwinpthread-1.dll)")
for dll in "${mingw_runtime[@]}"; do
    [[ -f $dll ]] || die "the mingw runtime has no $(basename "$dll")"
done
# Where the DLLs a Windows binary imports are found: Qt's and the compiler's.
dll_dirs=("$qt_prefix/bin" "$(dirname "$(realpath "${mingw_runtime[0]}")")"
          "$(dirname "$(realpath "${mingw_runtime[2]}")")")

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

cross_cmake=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake"
             -DCMAKE_BUILD_TYPE=Release -DLUMIVANE_WINDOWS_ICON="$out/icon/lumivane.ico")
build_program() {
    say "lumivane.exe"
    quietly "$out/program-configure.log" \
        cmake -S "$root" -B "$out/program" "${cross_cmake[@]}" -DBUILD_TESTING=OFF
    quietly "$out/program-build.log" cmake --build "$out/program" --parallel "$jobs"
}

# The DLLs `binary` imports that are not Windows' own, found in dll_dirs, and theirs in turn.
dependencies() {
    local -A seen=()
    local queue=("$@") file name dir
    while [[ ${#queue[@]} -gt 0 ]]; do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        while read -r name; do
            [[ -n ${seen[${name,,}]:-} ]] && continue
            for dir in "${dll_dirs[@]}"; do
                if [[ -f $dir/$name ]]; then
                    seen[${name,,}]=1
                    echo "$dir/$name"
                    queue+=("$dir/$name")
                    break
                fi
            done
        done < <($triple-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
    done
}

# One folder with everything lumivane.exe needs beside it, zipped.
pack() {
    local version name stage
    version=$(sed -n 's/^project(lumivane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
    name=lumivane-$version-windows-x86_64
    stage=$out/$name
    rm -rf "$stage" "$out/$name.zip"
    mkdir -p "$stage/platforms"
    # Qt puts the executables of a Windows build at the top of the build tree.
    cp "$out/program/lumivane.exe" "$stage/"
    cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
    dependencies "$stage/lumivane.exe" "$stage/platforms/qwindows.dll" |
        sort -u | xargs -r cp -t "$stage/"
    $triple-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll
    if [[ -f $root/LICENSE ]]; then
        cp "$root/LICENSE" "$stage/LICENSE.txt"
    else
        echo "windows.sh: no LICENSE in the project: the zip goes without it" >&2
    fi
    cp "$root/scripts/windows-README.txt" "$stage/README.txt"
    sed -i "s/@VERSION@/$version/; s/\$/\r/" "$stage/README.txt"
    # The same sources give the same zip: fixed times, sorted names, no extra attributes.
    local stamp
    stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
    find "$stage" -exec touch -h -d "@$stamp" {} +
    (cd "$out" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -q -X -D "$name.zip" -@)
    zip_file=$out/$name.zip
    say "$zip_file:"
    (cd "$out" && unzip -Z1 "$name.zip" | sed 's/^/   /')
}

# --- Tests under Wine --------------------------------------------------------------------------

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

run_tests() {
    say "tests for Windows"
    local wine_path="" dir
    for dir in "${dll_dirs[@]}"; do
        wine_path+="${wine_path:+;}$(windows_path "$dir")"
    done
    # The end-to-end tests run the program from the zip, freshly unpacked.
    local unpacked=$out/unpacked
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    unzip -q "$zip_file" -d "$unpacked"
    local app
    app=$(echo "$unpacked"/*/lumivane.exe)
    quietly "$out/tests-configure.log" \
        cmake -S "$root" -B "$out/tests" "${cross_cmake[@]}" -DBUILD_TESTING=ON \
        -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DLUMIVANE_WINE_DLL_PATH="$wine_path" \
        -DLUMIVANE_WINE_APP="$app"
    quietly "$out/tests-build.log" cmake --build "$out/tests" --parallel "$jobs"
    WINEPREFIX=$out/wine-prefix "$root/tests/windows/wine-sandbox.sh" \
        ctest --test-dir "$out/tests" --output-on-failure
}

mkdir -p "$out"
start=$SECONDS
make_icon
build_program
pack
say "built in $((SECONDS - start)) s after Qt"
if [[ $mode == test ]]; then
    run_tests
fi
