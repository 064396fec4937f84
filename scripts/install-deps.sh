#!/usr/bin/env bash
# Installs the Debian packages that are missing for a group of jobs:
#   scripts/install-deps.sh [run|all]
# run: what ./run.sh needs to build and run the three programs (compiler, CMake, Qt, hidapi,
# libudev and the libraries they link); all (the default): everything the tests, the sanitizer,
# fuzz and Windows builds, the packages and the screenshots need as well.
set -euo pipefail
group=${1:-all}
# Qt's -dev package brings the OpenGL headers itself (libgl-dev, libglx-dev, libopengl-dev).
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev
  libhidapi-dev libudev-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libssl-dev
  # velkor-dock-sim import reads USB captures (pcap, pcapng) with libpcap.
  libpcap-dev
  # velkorctl watch --serve: the station's web server.
  libcpp-httplib-dev
)
test_packages=(
  # scripts/format.sh and scripts/clang-tidy.sh take the project's files from git.
  git
  clang libclang-rt-14-dev clang-tidy clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils imagemagick
  lintian desktop-file-utils appstream
  # The completion test loads bash-completion as an interactive bash does.
  bash-completion
  # The station page's test: the page in a browser, /metrics read by another program's parser.
  chromium python3-prometheus-client
  # The Windows build: MinGW-w64 (POSIX threads), its zlib, Wine to run it, NSIS and wixl (with
  # msitools' msibuild and msiinfo) to package it, Python-Markdown for the guide's HTML page, and
  # the fonts its window needs on screen under Wine (Wine's own, and a CJK one).
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 nsis wixl msitools python3-markdown fonts-wine fonts-wqy-zenhei
)
case "$group" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [run|all]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The Windows build's cpp-httplib header, from Debian's source package (all only).
fetch_httplib() {
  if [ "$group" = all ]; then "$(dirname "$0")/fetch-httplib-header.sh"; fi
}
if [ ${#missing[@]} -eq 0 ]; then
  fetch_httplib
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  # A fresh Debian has sudo only when the installer was given no root password.
  if ! command -v sudo >/dev/null; then
    echo "scripts/install-deps.sh: run it once as root (sudo is not installed):" >&2
    echo "  su -c '$0 $group'" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fetch_httplib
