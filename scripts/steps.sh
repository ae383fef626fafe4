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
# Runs a command as root in the tree $1, with /proc and /dev of its own, in a private mount
# namespace: nothing is mounted on the machine itself.
in_tree() {
    unshare -m --propagation private sh -c 'root=$1; shift
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
        mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" &&
        mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" && exec chroot "$root" "$@"' \
        sh "$1" "${@:2}"
}
# Sets `tree` to the tree $2-$3 (a name and its key) of the cache folder $1, made by the command
# $4 (given the folder) unless a run made it already. A run holds the cache's lock shared while
# it uses its tree; one that makes a tree, and removes those of other keys, holds it alone.
cached_tree() {
    local cache=$1 name=$2 key=$3 make=$4
    tree=$cache/$name-$key
    mkdir -p "$cache"
    exec {tree_lock}>"$cache/.lock"
    flock -x "$tree_lock"
    if [[ ! -e $tree/.made ]]; then
        say "making the tree $tree (once for this key)"
        find "$cache" -mindepth 1 -maxdepth 1 -name "$name-*" -exec rm -rf --one-file-system {} +
        "$make" "$tree.part"
        touch "$tree.part/.made"
        mv "$tree.part" "$tree"
    fi
    flock -s "$tree_lock"
}
