#!/usr/bin/env bash
# Builds Lumivane and starts it. Extra arguments go to CMake, for example
#   scripts/run.sh -DLUMIVANE_COM1_DEVICE=/dev/ttyUSB1
# A device pinned this way holds for this run only: without the argument the next run goes
# back to finding the port (the build folder would otherwise keep the pin in its cache).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
pins=()
for com in COM1 COM2; do
    given=false
    for arg in "$@"; do
        [[ $arg == -DLUMIVANE_${com}_DEVICE=* || $arg == -DLUMIVANE_${com}_DEVICE:*=* ]] && given=true
    done
    $given || pins+=("-DLUMIVANE_${com}_DEVICE=")
done
cmake -S . -B build -DBUILD_TESTING=OFF "${pins[@]}" "$@"
cmake --build build --parallel "$(nproc)" --target lumivane
exec build/app/lumivane
