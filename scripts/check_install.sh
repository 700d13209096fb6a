#!/usr/bin/env bash
# Installs the Debian package for real, on a throw-away copy of this system: a private mount
# namespace, an overlay over / whose changes go to a tmpfs, and dpkg inside a chroot of it. Checks
# what the post-install step did (the group vx418, root:vx418 mode 0750, cap_net_admin; who may run
# the programs), a reinstall, the step without setcap, and what remove and purge leave. Nothing
# reaches this machine's files. Needs root; without it, or where the overlay cannot be made, it
# says so and skips.
#   scripts/check_install.sh build/vx418utility_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")

if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: the install check needs root (a mount namespace and chroot)"
    exit 0
fi
if [ -z "${VX418_IN_MOUNT_NS:-}" ]; then
    exec unshare --mount --propagation private env VX418_IN_MOUNT_NS=1 bash "$0" "$@"
fi

top=$(mktemp -d)
mount -t tmpfs tmpfs "${top}"
mkdir -p "${top}/upper" "${top}/work" "${top}/root"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=${top}/upper,workdir=${top}/work" "${top}/root" 2>"${top}/error"; then
    echo "SKIPPED: cannot make an overlay of / here: $(cat "${top}/error")"
    exit 0
fi
root="${top}/root"
mount --bind /proc "${root}/proc"
mount --bind /dev "${root}/dev"
cp "${deb}" "${root}/tmp/vx418utility.deb"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
inside() { chroot "${root}" "$@"; }
# Runs a program as the user nobody, with the given supplementary groups (none when empty).
as_nobody() {
    local groups=$1
    shift
    if [ -n "${groups}" ]; then
        inside setpriv --reuid=nobody --regid=nogroup --groups="${groups}" -- "$@"
    else
        inside setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    fi
}

if inside getent group vx418 >/dev/null; then
    echo "SKIPPED: this system already has a group vx418"
    exit 0
fi

inside dpkg -i /tmp/vx418utility.deb >"${top}/install.log" 2>&1 || fail "dpkg -i: $(cat "${top}/install.log")"
grep -q 'created the system group vx418' "${top}/install.log" || fail "the install did not say it made the group"
grep -q 'granted cap_net_admin' "${top}/install.log" || fail "the install did not say it granted the capability"
check_installed() { # what
    inside getent group vx418 >/dev/null || fail "$1: no group vx418"
    for program in vx418utility vx418ctl; do
        [ "$(inside stat -c '%U:%G %a' "/usr/bin/${program}")" = "root:vx418 750" ] ||
            fail "$1: /usr/bin/${program} is $(inside stat -c '%U:%G %a' "/usr/bin/${program}")"
        inside getcap "/usr/bin/${program}" | grep -q 'cap_net_admin=ep' || fail "$1: no cap_net_admin on ${program}"
    done
    for program in vx418-cardsim vx418-image; do
        [ "$(inside stat -c '%U:%G %a' "/usr/bin/${program}")" = "root:root 755" ] || fail "$1: /usr/bin/${program} mode"
    done
}
check_installed "install"
version=$(dpkg-deb --field "${deb}" Version)
[ "$(as_nobody vx418 /usr/bin/vx418ctl --version 2>&1)" = "vx418ctl ${version}" ] ||
    fail "a member of vx418 cannot run vx418ctl"
[ "$(as_nobody vx418 /usr/bin/vx418utility --version 2>&1)" = "vx418utility ${version}" ] ||
    fail "a member of vx418 cannot run vx418utility"
# The kernel's access check for running a file (some sandboxes do not enforce it at exec).
for program in vx418utility vx418ctl; do
    as_nobody "" sh -c "test -x /usr/bin/${program}" && fail "a user outside vx418 may run ${program}"
    as_nobody vx418 sh -c "test -x /usr/bin/${program}" || fail "a member of vx418 may not run ${program}"
done
as_nobody "" sh -c "test -x /usr/bin/vx418-image" || fail "not everyone may run vx418-image"
inside man -w vx418ctl >/dev/null || fail "man finds no page for vx418ctl"

# A reinstall (as an upgrade does) puts a new file in place: the capability must come back.
inside dpkg -i /tmp/vx418utility.deb >"${top}/install.log" 2>&1 || fail "second dpkg -i: $(cat "${top}/install.log")"
check_installed "reinstall"

inside dpkg -r vx418utility >"${top}/remove.log" 2>&1 || fail "dpkg -r: $(cat "${top}/remove.log")"
for program in vx418utility vx418ctl; do
    [ -e "${root}/usr/bin/${program}" ] && fail "remove left /usr/bin/${program}"
    inside dpkg-statoverride --list "/usr/bin/${program}" >/dev/null && fail "remove left the override of ${program}"
done
[ -e "${root}/usr/share/applications/vx418utility.desktop" ] && fail "remove left the menu entry"
inside getent group vx418 >/dev/null || fail "remove took the group (only purge does)"
inside dpkg -P vx418utility >"${top}/purge.log" 2>&1 || fail "dpkg -P: $(cat "${top}/purge.log")"
inside getent group vx418 >/dev/null && fail "purge left the group vx418"

# Without setcap the install goes on and says what to do.
setcap_path=$(inside sh -c 'command -v setcap' || true)
if [ -n "${setcap_path}" ]; then
    mv "${root}${setcap_path}" "${root}${setcap_path}.hidden"
    inside dpkg -i /tmp/vx418utility.deb >"${top}/install.log" 2>&1 ||
        fail "dpkg -i without setcap failed: $(cat "${top}/install.log")"
    grep -q 'setcap was not found' "${top}/install.log" || fail "the install without setcap did not say what to do"
    inside dpkg -l vx418utility | grep -q '^ii' || fail "the package is not installed without setcap"
fi

# The machine itself is untouched.
getent group vx418 >/dev/null && fail "the group vx418 appeared on this machine"

if [ "${failures}" -gt 0 ]; then
    exit 1
fi
echo "install checks passed"
