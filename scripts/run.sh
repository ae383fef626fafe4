#!/usr/bin/env bash
# Builds Lumivane and starts it. Extra arguments go to CMake, for example
#   scripts/run.sh -DLUMIVANE_COM1_DEVICE=/dev/ttyUSB1
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build -DBUILD_TESTING=OFF "$@"
cmake --build build --parallel "$(nproc)" --target lumivane
exec build/app/lumivane
