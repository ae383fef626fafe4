# SPDX-License-Identifier: MIT
# Progress messages, failures and quiet long steps for the build scripts; sourced, not run.
say() { printf '== %s\n' "$*" >&2; }
die() {
    printf '%s: %s\n' "${0##*/}" "$*" >&2
    exit 1
}
# Runs a long, talkative step into a log, showing the log's end only when it fails.
quietly() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "failed: $* (whole log: $log)"
    fi
}
