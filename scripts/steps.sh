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
# Installs those of the Debian packages named that are not installed yet: as root, or through
# sudo. Waits for an apt of someone else's to finish rather than failing at its lock.
install_missing() {
    local pkg missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    local apt=(apt-get -o DPkg::Lock::Timeout=900)
    local install=("${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}")
    local as_root=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null 2>&1 ||
            die "no sudo to install ${missing[*]}; run this as root, then try again:" \
                "su -c 'apt-get update && ${install[*]}'"
        as_root=(sudo)
    fi
    say "installing ${missing[*]}"
    "${as_root[@]}" "${apt[@]}" update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" >&2
}
