#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a fresh clone's scripts do. Two clean clones of the committed HEAD, in folders of
# different names and depths, each build the Debian package with scripts/package.sh: the two
# packages must be the same bytes, stamped with the commit's time. Then scripts/run.sh in one of
# them pins COM 1 and, run again without the pin, must take it back.
#   check_clones.sh <source dir>
# Uncommitted changes are not seen: this tests HEAD.
set -euo pipefail
src=$(cd "$1" && pwd)
if ! head=$(git -C "$src" rev-parse --verify -q HEAD); then
    echo "not a git checkout: skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one=$work/one/lumivane
two=$work/second-place/deeper/checkout
git clone -q --no-hardlinks "$src" "$one"
git clone -q --no-hardlinks "$src" "$two"
git -C "$one" checkout -q "$head"
git -C "$two" checkout -q "$head"

# The first builds in build/, so that run.sh below only recompiles what the pin changes.
unset SOURCE_DATE_EPOCH
bash "$one/scripts/package.sh" build >"$work/one.log" 2>&1 || { cat "$work/one.log"; exit 1; }
bash "$two/scripts/package.sh" >"$work/two.log" 2>&1 || { cat "$work/two.log"; exit 1; }
deb1=$(ls "$one"/build/*.deb)
deb2=$(ls "$two"/build-deb/*.deb)
if ! cmp -s "$deb1" "$deb2"; then
    echo "two builds of $head differ:"
    for d in "$deb1" "$deb2"; do
        mkdir -p "$d.x" && (cd "$d.x" && ar x "$d" && sha256sum ./*)
        dpkg-deb -c "$d" >"$d.list"
    done
    diff "$deb1.list" "$deb2.list" || true
    exit 1
fi
echo "two clones, one package: $(sha256sum <"$deb1" | cut -d' ' -f1)"
# The README's package block installs the file scripts/package.sh prints.
printed=$(tail -1 "$work/two.log")
grep -qF "sudo apt install ./$printed" "$src/README.md" ||
    { echo "the README does not install ./$printed, which scripts/package.sh made"; exit 1; }

# Every member and every file in it carries the commit's time.
commit_time=$(git -C "$src" log -1 --format=%ct "$head")
stamp=$(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M')
dpkg-deb -c "$deb1" >"$work/list"
if grep -v -F "$stamp" "$work/list"; then
    echo "these files are not stamped with the commit's time ($stamp)"
    exit 1
fi
ar tv "$deb1" >"$work/members"
grep -c "$(date -u -d "@$commit_time" '+%b %e %H:%M %Y')" "$work/members" | grep -qx 3 ||
    { cat "$work/members"; echo "the package's members are not stamped with the commit's time"; exit 1; }
echo "stamped with the commit's time, $stamp UTC"

# A pin holds for the run that gives it and goes with the next run that does not. No display
# plugin exists by that name, so the program stops right after the build.
pin=/dev/pinned-by-check-clones
# The program holds its devices as Qt strings: UTF-16 in the binary.
has_pin() {
    python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
            "$one/build/app/lumivane" "$pin"
}
export QT_QPA_PLATFORM=no-such-platform
bash "$one/scripts/run.sh" "-DLUMIVANE_COM1_DEVICE=$pin" >"$work/run1.log" 2>&1 || true
grep -q "^LUMIVANE_COM1_DEVICE:STRING=$pin$" "$one/build/CMakeCache.txt" &&
    has_pin ||
    { cat "$work/run1.log"; echo "run.sh did not pin COM 1"; exit 1; }
bash "$one/scripts/run.sh" >"$work/run2.log" 2>&1 || true
if grep -q "^LUMIVANE_COM1_DEVICE:STRING=$pin$" "$one/build/CMakeCache.txt" ||
   has_pin; then
    cat "$work/run2.log"
    echo "run.sh without the pin kept COM 1 pinned to $pin"
    exit 1
fi
echo "run.sh takes a pin back when it is not given again"
