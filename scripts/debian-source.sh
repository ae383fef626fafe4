#!/bin/bash
# SPDX-License-Identifier: MIT
# Fetches and unpacks a Debian source package, leaving the machine's apt sources as they are: a
# private apt configuration in APT_DIR lists the machine's own Debian archives as deb-src, with
# lists and a cache of its own.
#
#   scripts/debian-source.sh APT_DIR PACKAGE=VERSION DEST
#
# DEST is emptied first; the unpacked source is the one folder in it. apt talks on stdout and
# stderr. Run as root.
set -euo pipefail
[[ $# -eq 3 ]] || {
    echo "usage: $0 APT_DIR PACKAGE=VERSION DEST" >&2
    exit 2
}
apt_dir=$1
package=$2
dest=$3

mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache")
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Identifier: Packages' 'Origin: Debian' | sort -u |
    while read -r uri release component; do
        echo "deb-src $uri $release $component"
    done >"$apt_dir/sources.list"
[[ -s $apt_dir/sources.list ]] || {
    echo "$0: no Debian archive among this machine's apt sources" >&2
    exit 1
}
apt-get "${apt_opts[@]}" update -qq

rm -rf "$dest"
mkdir -p "$dest"
chown _apt "$dest" 2>/dev/null || true # apt downloads as its own user where it can write
(cd "$dest" && apt-get "${apt_opts[@]}" source -qq "$package")
