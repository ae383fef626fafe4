#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file of the project (C++, Python, shell, CMake, and any file that starts with
# #!) says its licence in its first three lines: "SPDX-License-Identifier: MIT".
#   check_spdx.sh <source dir>
set -euo pipefail
src=$(cd "$1" && pwd)
if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    echo "not a git checkout: skipped"
    exit 77
fi
missing=0
checked=0
# Tracked files and new ones not yet added, as git sees the tree.
while IFS= read -r -d '' f; do
    path=$src/$f
    [[ -f $path ]] || continue
    case $f in
        *.cpp | *.h | *.py | *.sh | *.sh.in | *.cmake | CMakeLists.txt | */CMakeLists.txt) ;;
        *) [[ $(head -c 2 "$path") == '#!' ]] || continue ;;
    esac
    checked=$((checked + 1))
    if ! head -n 3 "$path" | grep -q 'SPDX-License-Identifier: MIT'; then
        echo "no SPDX-License-Identifier: MIT line: $f"
        missing=$((missing + 1))
    fi
done < <(git -C "$src" ls-files -z --cached --others --exclude-standard)
echo "$checked source files, $missing without the licence line"
[[ $missing -eq 0 ]]
