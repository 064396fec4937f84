#!/usr/bin/env bash
# The MinGW build's cpp-httplib: Debian's libcpp-httplib-dev holds a declarations-only header and
# a Linux library, so the Windows build takes the single header (declarations and code) from
# Debian's source package of the same version, its patches applied, with apt's own client and a
# source list of its own (the system's lists are left alone).
#   scripts/fetch-httplib-header.sh [DEST]   (default build/third_party/cpp-httplib)
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build/third_party/cpp-httplib}
[ -f "$dest/httplib.h" ] && exit 0
version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial"
cat >"$work/parts/src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
      -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
apt-get "${opts[@]}" -qq update
# The installed version's source; the archive's newest when that one is gone from it.
(cd "$work" && { apt-get "${opts[@]}" -qq source --download-only "cpp-httplib${version:+=$version}" ||
  apt-get "${opts[@]}" -qq source --download-only cpp-httplib; })
# apt checked the files against the archive's signed index; dpkg-source's own check of the
# maintainer's signature needs keys that are not installed, hence its quiet here.
dpkg-source -x "$work"/cpp-httplib_*.dsc "$work/src" >/dev/null 2>&1
mkdir -p "$dest"
cp "$work/src/httplib.h" "$work/src/LICENSE" "$dest/"
echo "cpp-httplib $version: $dest/httplib.h"
