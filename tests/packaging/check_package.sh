#!/usr/bin/env bash
# Installs the build into a staging folder, validates what landed there, builds the Debian
# package and reads its dependencies.
#   check_package.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=org.example.Lumivane
stage=$work/stage

cmake --install "$build" --prefix "$stage/usr" >/dev/null
for f in bin/lumivane share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg share/man/man1/lumivane.1.gz; do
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
echo "installed files are valid"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
for pkg in libqt6serialport6 libqt6widgets6 libqt6gui6 libqt6core6 libqt6svg6 qt6-qpa-plugins; do
    grep -q "$pkg" <<<"$depends" || { echo "the package does not depend on $pkg"; exit 1; }
done
dpkg-deb -c "$deb" >"$work/contents"
grep -q "\./usr/bin/lumivane$" "$work/contents" || { echo "no program in the package"; exit 1; }
echo "package is sound"
