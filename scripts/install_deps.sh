#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need (run as root).
# With --check it only looks: it lists what is missing, prints the one command that installs
# it, and exits 1; it exits 0 when everything is there.
set -euo pipefail
packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev qt6-base-dev libgl-dev
          libnl-3-dev libnl-route-3-dev iproute2 util-linux procps xvfb xauth clang-format
          # The Debian package and its checks, and the Ansible playbook's test.
          dpkg-dev file lintian desktop-file-utils appstream libcap2-bin bash-completion man-db
          ansible-core)
# The Windows build: the cross compiler, GoogleTest's sources, Wine to run the tests. The test
# command skips that build, saying why, where they are missing; --check does not ask for them.
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 googletest
                  wine wine64 zip)
if [ "${1:-}" != "--check" ]; then
    packages+=("${windows_packages[@]}")
fi
missing=()
if command -v dpkg-query >/dev/null 2>&1; then
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
else
    # Not a Debian system: look for the commands at least.
    for c in cmake c++ pkg-config clang-format; do
        command -v "$c" >/dev/null 2>&1 || missing+=("$c")
    done
fi

if [ "${1:-}" = "--check" ]; then
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Missing to build and test vx418utility: ${missing[*]}" >&2
        if command -v dpkg-query >/dev/null 2>&1; then
            echo "Install them with:  sudo bash scripts/install_deps.sh" >&2
        else
            echo "Install them with your system's package manager, then run this again." >&2
        fi
        exit 1
    fi
    exit 0
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
