#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the runs need, when they are missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-tidy clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl1-mesa-dev
  libhidapi-dev libudev-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libssl-dev
  xvfb xauth x11-utils imagemagick
  lintian desktop-file-utils appstream
  # The Windows build: MinGW-w64 (POSIX threads), its zlib, Wine to run it, NSIS to package it,
  # and the fonts its window needs on screen under Wine (Wine's own, and a CJK one).
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 nsis fonts-wine fonts-wqy-zenhei
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
