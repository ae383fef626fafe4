#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package build-deb/lumivane_<version>_<arch>.deb from this checkout, with
# COM 1 and COM 2 found at every run (never pinned). The same commit gives the same bytes in
# any folder: time stamps come from the commit (or the changelog outside git), as
# SOURCE_DATE_EPOCH says for reproducible builds.
#   scripts/package.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
dir=${1:-build-deb}

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null ||
                        dpkg-parsechangelog -l data/changelog -S Timestamp)
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C TZ=UTC
umask 022

cmake -S . -B "$dir" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLUMIVANE_COM1_DEVICE= -DLUMIVANE_COM2_DEVICE= >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target lumivane lumivane-data
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/*.deb
