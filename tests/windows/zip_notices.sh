#!/bin/sh
# SPDX-License-Identifier: MIT
# What the unpacked zip owes the work of others it ships: every DLL in it named in NOTICES.txt,
# every licence text NOTICES.txt names there, and the exact sources of Qt's DLLs told.
#   zip_notices.sh PATH/lumivane.exe
dir=$(dirname "$1")
notices=$dir/NOTICES.txt
failed=0
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}
[ -f "$notices" ] || { echo "FAIL: no NOTICES.txt in $dir"; exit 1; }
for dll in "$dir"/*.dll "$dir"/platforms/*.dll; do
    name=${dll#"$dir"/}
    name=$(printf '%s' "$name" | sed 's|/|\\|')
    grep -qF "$name" "$notices" || fail "NOTICES.txt does not name $name"
done
texts=$(grep -o 'licenses\\[A-Za-z0-9*.-]*[A-Za-z0-9*]' "$notices" | sort -u)
[ -n "$texts" ] || fail "NOTICES.txt names no licence text"
for text in $texts; do
    # shellcheck disable=SC2086 # a name with * stands for the files it matches
    ls "$dir"/licenses/${text#licenses\\} >/dev/null 2>&1 || fail "$text is not in the zip"
done
for part in LGPL-3.0 GPL-3.0 FreeType HarfBuzz PCRE2 zlib libpng GCC-runtime mingw-w64; do
    ls "$dir"/licenses/"$part"* >/dev/null 2>&1 || fail "no licence text of $part"
done
for package in qt6-base qt6-serialport qt6-svg; do
    grep -Eq "^ *- $package [0-9][^ ]*: .*SHA-256 [0-9a-f]{64}" "$notices" ||
        fail "NOTICES.txt does not say where $package's exact source is"
done
[ "$failed" = 0 ] && echo "the zip names and carries every licence it owes"
exit "$failed"
