#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: unit and window tests, then the end-to-end tests under
# a private X server. Then all of it again built with AddressSanitizer and
# UndefinedBehaviorSanitizer. On CI then the unit and end-to-end tests in a Debian 13 tree too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=$(nproc)

cmake -S . -B build -DBUILD_TESTING=ON
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"

cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DLUMIVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-sanitize --parallel "$jobs"
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"

# The next Debian release, with its own Qt and desktops: on CI, or when asked (it needs root, and
# its first run downloads a Debian 13 tree).
if [[ ${CI:-} == true || ${LUMIVANE_TEST_DEBIAN13:-} == 1 ]]; then
    bash scripts/test-debian13.sh
else
    echo "Not run: the tests in a Debian 13 tree (LUMIVANE_TEST_DEBIAN13=1, or" \
         "sudo bash scripts/test-debian13.sh)"
fi
