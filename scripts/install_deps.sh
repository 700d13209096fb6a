#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need (run as root).
set -euo pipefail
packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev qt6-base-dev libgl-dev
          libnl-3-dev libnl-route-3-dev iproute2 util-linux procps xvfb xauth
          # The Windows build: the cross compiler, GoogleTest's sources, Wine to run the tests.
          g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 googletest
          wine wine64 zip)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
