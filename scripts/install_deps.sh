#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need (run as root).
#   --demo   only what the demo needs: the compiler, Qt, libnl, SQLite, the network tools and the
#            virtual display it runs on without a desktop; no package checks, no Ansible, no
#            fuzzing, no Windows cross build, no Wine
#   --check  only looks: lists what is missing, prints the one command that installs it, and
#            exits 1; exits 0 when everything is there (with --demo: everything the demo needs)
set -euo pipefail
mode=install
set_name=all
for arg in "$@"; do
    case "${arg}" in
        --check) mode=check ;;
        --demo) set_name=demo ;;
        *)
            echo "Usage: bash scripts/install_deps.sh [--demo] [--check]" >&2
            exit 2
            ;;
    esac
done

# The demo: build the dialog and the simulated card (the build also configures the tests, so
# GoogleTest's headers are needed, and links the ledger's SQLite), run them in network
# namespaces, and on a machine without a desktop on a virtual display.
demo_packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev qt6-base-dev libgl-dev
               libnl-3-dev libnl-route-3-dev libsqlite3-dev iproute2 util-linux gzip xvfb xauth)
# The tests: the formatting check, the fuzz programs (clang and its libFuzzer runtime), the
# kernel-loss tests (nftables drops on loopback), the Debian package and its checks, and the
# Ansible playbook's test.
test_packages=(procps clang-format clang libclang-rt-14-dev nftables
               dpkg-dev file lintian desktop-file-utils appstream libcap2-bin bash-completion man-db
               ansible-core)
# The Windows build: the cross compiler, GoogleTest's sources, Wine to run the tests. The test
# command skips that build, saying why, where they are missing; --check does not ask for them.
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 googletest
                  wine wine64 zip)

packages=("${demo_packages[@]}")
if [ "${set_name}" = all ]; then
    packages+=("${test_packages[@]}")
    if [ "${mode}" = install ]; then
        packages+=("${windows_packages[@]}")
    fi
fi
missing=()
if command -v dpkg-query >/dev/null 2>&1; then
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
else
    # Not a Debian system: look for the commands at least.
    commands=(cmake c++ pkg-config)
    [ "${set_name}" = all ] && commands+=(clang-format clang++ nft)
    for c in "${commands[@]}"; do
        command -v "$c" >/dev/null 2>&1 || missing+=("$c")
    done
fi

if [ "${mode}" = check ]; then
    if [ ${#missing[@]} -gt 0 ]; then
        if [ "${set_name}" = demo ]; then
            echo "Missing to build and run the demo: ${missing[*]}" >&2
        else
            echo "Missing to build and test vx418utility: ${missing[*]}" >&2
        fi
        if command -v dpkg-query >/dev/null 2>&1; then
            echo "Install them with:  sudo bash scripts/install_deps.sh$([ "${set_name}" = demo ] && echo " --demo")" >&2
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
