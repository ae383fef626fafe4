#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a staging folder, validates what landed there, builds the Debian
# package, reads its dependencies, checks it with lintian and checks the program is hardened.
#   check_package.sh <build dir> <source dir>
set -euo pipefail
# What is packed gets the modes a package has, whatever the user's umask (0002 on many logins),
# as scripts/package.sh does.
umask 022
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=org.example.Lumivane
stage=$work/stage

cmake --install "$build" --prefix "$stage/usr" >/dev/null
for f in bin/lumivane share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg share/man/man1/lumivane.1.gz \
         share/doc/lumivane/copyright share/doc/lumivane/changelog.gz; do
    test -f "$stage/usr/$f" || { echo "missing: $f"; exit 1; }
done
for size in 16 22 24 32 48 64 128 256; do
    png=$stage/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    file "$png" | grep -q "PNG image data, $size x $size" || { echo "bad icon: $png"; exit 1; }
done
desktop-file-validate "$stage/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$stage/usr/share/metainfo/$id.metainfo.xml"
zcat "$stage/usr/share/man/man1/lumivane.1.gz" >"$work/man"
grep -q '^\.TH LUMIVANE 1' "$work/man" || { echo "bad man page"; exit 1; }
# The licence is named the same in LICENSE, the AppStream metadata and the copyright file.
head -1 "$src/LICENSE" | grep -qx 'MIT License' || { echo "LICENSE is not the MIT licence"; exit 1; }
grep -q '<project_license>MIT</project_license>' "$stage/usr/share/metainfo/$id.metainfo.xml" ||
    { echo "the AppStream project_license is not MIT"; exit 1; }
# DEP-5 calls this MIT variant Expat.
grep -q '^License: Expat$' "$stage/usr/share/doc/lumivane/copyright" ||
    { echo "the copyright file does not give the Expat (MIT) licence"; exit 1; }
gzip -t "$stage/usr/share/doc/lumivane/changelog.gz"
echo "installed files are valid"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
# KDE's protocol needs Qt's Wayland client.
for pkg in libqt6serialport6 libqt6widgets6 libqt6gui6 libqt6core6 libqt6svg6 qt6-qpa-plugins \
           libqt6waylandclient6; do
    grep -qF "$pkg" <<<"$depends" || { echo "the package does not depend on $pkg"; exit 1; }
done
# Debian 12's package installs on Debian 13 as it is: no tie to one Qt version.
! grep -qF "abi (=" <<<"$depends" || { echo "the package is tied to one Qt version"; exit 1; }
dpkg-deb -f "$deb" Recommends | grep -qw qt6-wayland ||
    { echo "the package does not recommend qt6-wayland"; exit 1; }
dpkg-deb -c "$deb" >"$work/contents"
grep -q "\./usr/bin/lumivane$" "$work/contents" || { echo "no program in the package"; exit 1; }
echo "package is sound"

# As Debian's archive checks it: no error, no warning (the one note that cannot be helped is
# overridden in data/lintian-overrides, with its reason).
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
echo "lintian: no errors, no warnings"

# Hardening, read from the packaged (stripped) program.
dpkg-deb -x "$deb" "$work/deb"
program=$work/deb/usr/bin/lumivane
fail() { echo "not hardened: $1"; exit 1; }
# (Read into files first: grep -q would close the pipe early, and pipefail would count it.)
readelf -hdlW "$program" >"$work/elf"
readelf --dyn-syms -W "$program" >"$work/syms"
grep -q 'Type:[[:space:]]*DYN' "$work/elf" || fail "not position-independent"
grep -q 'FLAGS_1.*PIE' "$work/elf" || fail "not a PIE"
grep -q GNU_RELRO "$work/elf" || fail "no read-only relocations (-z relro)"
grep -Eq 'BIND_NOW|FLAGS_1.* NOW' "$work/elf" || fail "lazy binding (no -z now)"
grep -q __stack_chk_fail "$work/syms" || fail "no stack protector"
# Fortification shows in a binary only where a call's buffer size is unknown when compiled,
# and this program has no such call; so ask the compiler, with the very flags each of the
# program's sources was built with, whether it fortifies them.
python3 - "$build/compile_commands.json" "$src" <<'PY'
import json, os, shlex, subprocess, sys
commands, src = json.load(open(sys.argv[1])), sys.argv[2]
sources = [c for c in commands if c["file"].startswith(tuple(
    os.path.join(src, d) + "/" for d in ("app", "ui", "link")))]
if not sources:
    sys.exit("no compile commands for the program's sources")
for c in sources:
    args = shlex.split(c["command"])
    out = args.index("-o")
    del args[out:out + 2]
    args = [a for a in args if a not in ("-c", c["file"])]
    macros = subprocess.run(args + ["-dM", "-E", c["file"]], cwd=c["directory"],
                            capture_output=True, text=True, check=True).stdout.split("\n")
    if "#define _FORTIFY_SOURCE 2" not in macros or "#define __OPTIMIZE__ 1" not in macros:
        sys.exit(f"not hardened: {c['file']} is not built with -D_FORTIFY_SOURCE=2 and -O")
PY
echo "program is hardened: PIE, RELRO, BIND_NOW, stack protector, _FORTIFY_SOURCE=2 with -O2"
