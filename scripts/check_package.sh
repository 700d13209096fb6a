#!/usr/bin/env bash
# Builds the Debian package and checks it: its files and control fields, lintian (no error; every
# warning left must be explained in docs/building.md), the installed user's guide, the desktop
# entry and the AppStream metainfo, the maintainer scripts against stand-in commands, the programs
# run from the unpacked package (--version, --help, bad options), the bash completion of vx418ctl
# on partial command lines, and (as root) a real install on a throw-away copy of the system (scripts/check_install.sh).
# Nothing is installed on this machine. Exits 1 when any check fails, naming it.
set -euo pipefail
cd "$(dirname "$0")/.."

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# On a machine without Debian's packaging tools (one set up for the demo only) the script names
# the command that installs them instead of failing half-way.
no_dpkg_dev=$(mktemp -d)
for tool in bash dirname cmake cpack; do ln -s "$(command -v "${tool}")" "${no_dpkg_dev}/"; done
refusal=$(PATH="${no_dpkg_dev}" bash scripts/package_deb.sh 2>&1) && fail "package_deb.sh without dpkg-dev succeeded"
grep -q 'dpkg-buildflags (package dpkg-dev)' <<<"${refusal}" && grep -q 'sudo bash scripts/install_deps.sh$' <<<"${refusal}" ||
    fail "package_deb.sh without dpkg-dev does not say how to install it: ${refusal}"
rm -rf "${no_dpkg_dev}"

deb=$(bash scripts/package_deb.sh | tail -n 1)
[ -f "${deb}" ] || {
    echo "FAIL: scripts/package_deb.sh made no package" >&2
    exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
arch=$(dpkg --print-architecture)
[ "$(basename "${deb}")" = "vx418utility_${version}_${arch}.deb" ] || fail "package name ${deb}"
echo "==== ${deb} ===="

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT

# ---- contents
dpkg-deb --contents "${deb}" | awk '{ print $1, $2, $6 }' >"${work}/contents"
expected=(
    usr/bin/vx418utility usr/bin/vx418ctl usr/bin/vx418-cardsim usr/bin/vx418-image
    usr/share/applications/vx418utility.desktop usr/share/applications/vx418utility-rack.desktop
    usr/share/icons/hicolor/scalable/apps/vx418utility.svg
    usr/share/metainfo/org.vx418utility.vx418utility.metainfo.xml
    usr/share/bash-completion/completions/vx418ctl
    usr/share/man/man1/vx418utility.1.gz usr/share/man/man1/vx418ctl.1.gz
    usr/share/man/man1/vx418-cardsim.1.gz usr/share/man/man1/vx418-image.1.gz
    usr/share/doc/vx418utility/copyright usr/share/doc/vx418utility/changelog.gz
    usr/share/doc/vx418utility/README.md
)
for path in "${expected[@]}"; do
    grep -q " \./${path}\$" "${work}/contents" || fail "the package lacks /${path}"
done
# Every file belongs to root; the group and mode of the two programs are set by the post-install
# step, since the group exists only on the installed system.
awk '$2 != "root/root" { print }' "${work}/contents" | grep . && fail "files not owned by root/root"
awk '$1 ~ /^-/ && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x" { print }' "${work}/contents" | grep . &&
    fail "files with unusual modes"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print }' "${work}/contents" | grep . && fail "folders with unusual modes"
pass "contents ($(wc -l <"${work}/contents") entries)"

# ---- control fields
field() { dpkg-deb --field "${deb}" "$1"; }
[ "$(field Package)" = vx418utility ] || fail "Package: $(field Package)"
[ "$(field Version)" = "${version}" ] || fail "Version: $(field Version), project ${version}"
[ "$(field Architecture)" = "${arch}" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Recommends)" = libcap2-bin ] || fail "Recommends: $(field Recommends)"
depends=$(field Depends)
# dpkg-shlibdeps found them: the C and C++ runtimes, Qt and libnl, with versions.
for library in libc6 libstdc++6 libqt6widgets6 libnl-route-3-200; do
    [[ ", ${depends}" == *", ${library} (>= "* ]] || fail "Depends lacks ${library}: ${depends}"
done
dpkg-deb --ctrl-tarfile "${deb}" | tar -tvf - >"${work}/control.list"
for script in postinst postrm; do
    grep -q -- "-rwxr-xr-x .* \./${script}\$" "${work}/control.list" || fail "control script ${script} missing or not 0755"
done
pass "control fields (Depends: ${depends})"

# ---- lintian: no error; each warning left is one docs/building.md explains (by its tag)
lintian_status=0
lintian --tag-display-limit 0 "${deb}" >"${work}/lintian" 2>&1 || lintian_status=$?
cat "${work}/lintian"
grep -q '^E: ' "${work}/lintian" && fail "lintian reports errors"
[ "${lintian_status}" -le 2 ] || fail "lintian did not run (exit ${lintian_status})"
while read -r tag; do
    grep -q "\`${tag}\`" docs/building.md || fail "lintian warning ${tag} is not explained in docs/building.md"
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "${work}/lintian" | sort -u)
pass "lintian"

# ---- unpacked: desktop entry, metainfo, programs
unpacked="${work}/root"
dpkg-deb -x "${deb}" "${unpacked}"
for entry in vx418utility vx418utility-rack; do
    desktop-file-validate "${unpacked}/usr/share/applications/${entry}.desktop" || fail "desktop-file-validate ${entry}"
done
appstreamcli validate --no-net "${unpacked}/usr/share/metainfo/org.vx418utility.vx418utility.metainfo.xml" ||
    fail "appstreamcli validate"
grep -q '^Icon=vx418utility$' "${unpacked}/usr/share/applications/vx418utility.desktop" || fail "desktop entry icon"
pass "desktop entry and metainfo"

# ---- the installed README is the user's guide: no build paths, no picture it does not hold
readme="${unpacked}/usr/share/doc/vx418utility/README.md"
cmp -s "${readme}" docs/guide.md || fail "the installed README.md is not docs/guide.md"
grep -n 'build/\|scripts/\|\.png\|](\.\./\|](docs/' "${readme}" && fail "the installed README.md names files it does not install"
for page in vx418utility vx418ctl vx418-image vx418-cardsim; do
    grep -q "${page}(1)" "${readme}" || fail "the installed README.md does not point to ${page}(1)"
done
pass "the installed README.md (the user's guide)"

bin="${unpacked}/usr/bin"
card="--mac 02:11:22:33:44:55 --ip 127.41.8.10"
# command line | exit status | text on standard output (a grep pattern; empty: none checked)
cases=(
    "vx418utility --version|0|^vx418utility ${version}\$"
    "vx418ctl --version|0|^vx418ctl ${version}\$"
    "vx418-cardsim --version|0|^vx418-cardsim ${version}\$"
    "vx418-image --version|0|^vx418-image ${version}\$"
    "vx418ctl --help|0|^Usage: vx418ctl COMMAND"
    "vx418ctl info ${card} --version|0|^vx418ctl ${version}\$"
    "vx418ctl --json --version settings set --serial VX418-000001-001 ${card}|0|^vx418ctl ${version}\$"
    "vx418-cardsim --port 0 --version|0|^vx418-cardsim ${version}\$"
    "vx418utility --help --version|0|^vx418utility ${version}\$"
    # vx418ctl and the simulator print their version whatever else is given; the dialog and the
    # image tool refuse an unknown word even then (each as its manual page says).
    "vx418ctl --version --bogus|0|^vx418ctl ${version}\$"
    "vx418ctl --version --ip 1.2.3 --jobs 0 --mac|0|^vx418ctl ${version}\$"
    "vx418-cardsim --version --bogus|0|^vx418-cardsim ${version}\$"
    "vx418-image --version --bogus|2|"
    "vx418utility --version --bogus|2|"
    "vx418utility --mac 02:11:22 --ip 1.2.3|2|"
    "vx418utility --version --ip 1.2.3|0|^vx418utility ${version}\$"
)
for row in "${cases[@]}"; do
    IFS='|' read -r command want pattern <<<"${row}"
    status=0
    # No display and no network needed: none of these starts a window or sends a datagram.
    # shellcheck disable=SC2086
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY "${bin}/"${command} 2>"${work}/stderr") || status=$?
    if [ "${status}" != "${want}" ]; then
        fail "${command}: exit ${status}, expected ${want} ($(head -c 300 "${work}/stderr"))"
    elif [ -n "${pattern}" ] && ! grep -q -- "${pattern}" <<<"${output}"; then
        fail "${command}: printed '$(head -c 200 <<<"${output}")'"
    fi
done
pass "programs from the unpacked package"

# ---- maintainer scripts, against stand-in commands that log their calls
check_script() { # name: stand-ins in ${stubs}, then runs the script with the given arguments
    local script=$1
    shift
    : >"${work}/calls"
    script_status=0
    PATH="${stubs}" CALLS="${work}/calls" /bin/sh "${work}/control/${script}" "$@" \
        >"${work}/script.out" 2>&1 || script_status=$?
}
dpkg-deb -e "${deb}" "${work}/control"
stubs="${work}/stubs"
mkdir -p "${stubs}"
stub() { # name, body
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n%s\n' "$1" "$2" >"${stubs}/$1"
    chmod +x "${stubs}/$1"
}
stub getent 'exit 2'                      # no group vx418 yet
stub groupadd 'exit 0'
stub dpkg-statoverride '[ "$1" = --list ] && exit 1; exit 0'
stub setcap 'exit 0'

check_script postinst configure
calls=$(cat "${work}/calls")
[ "${script_status}" = 0 ] || fail "postinst exit ${script_status}: $(cat "${work}/script.out")"
grep -q '^groupadd --system vx418$' <<<"${calls}" || fail "postinst made no group: ${calls}"
for program in vx418utility vx418ctl; do
    grep -q "^dpkg-statoverride --update --add root vx418 0750 /usr/bin/${program}\$" <<<"${calls}" ||
        fail "postinst set no override for ${program}"
    grep -q "^setcap cap_net_admin+ep /usr/bin/${program}\$" <<<"${calls}" || fail "postinst no setcap on ${program}"
done
# The owner first: a later change of owner would clear the capability.
last_override=$(grep -n '^dpkg-statoverride --update' <<<"${calls}" | tail -n 1 | cut -d: -f1)
first_setcap=$(grep -n '^setcap' <<<"${calls}" | head -n 1 | cut -d: -f1)
[ "${last_override:-0}" -lt "${first_setcap:-0}" ] || fail "postinst runs setcap before the owner is set"
grep -q 'granted cap_net_admin' "${work}/script.out" || fail "postinst does not say it granted the capability"

rm "${stubs}/setcap"
check_script postinst configure
[ "${script_status}" = 0 ] || fail "postinst without setcap: exit ${script_status}"
grep -q 'setcap was not found' "${work}/script.out" && grep -q 'setcap cap_net_admin+ep /usr/bin/vx418ctl' "${work}/script.out" ||
    fail "postinst without setcap does not say what to do: $(cat "${work}/script.out")"

stub setcap 'exit 1' # a file system that keeps no capabilities
stub getent 'echo "vx418:x:999:"'
stub dpkg-statoverride '[ "$1" = --list ] && { echo "root vx418 750 $2"; exit 0; }; exit 0'
check_script postinst configure
[ "${script_status}" = 0 ] || fail "postinst with a failing setcap: exit ${script_status}"
grep -q 'setcap failed' "${work}/script.out" || fail "postinst does not report the failed setcap"
grep -q '^groupadd\|^dpkg-statoverride --update' "${work}/calls" && fail "postinst redid the group or an override"

check_script postrm remove
[ "${script_status}" = 0 ] || fail "postrm remove: exit ${script_status}"
for program in vx418utility vx418ctl; do
    grep -q "^dpkg-statoverride --remove /usr/bin/${program}\$" "${work}/calls" ||
        fail "postrm left the override of ${program}"
done
grep -q '^groupdel' "${work}/calls" && fail "postrm remove deleted the group (only purge does)"
stub groupdel 'exit 0'
stub dpkg-statoverride '[ "$1" = --list ] && { echo "root root 755 $2"; exit 0; }; exit 0'
check_script postrm purge
grep -q '^dpkg-statoverride --remove' "${work}/calls" && fail "postrm removed an override the administrator set"
grep -q '^groupdel vx418$' "${work}/calls" || fail "postrm purge kept the group"
pass "maintainer scripts"

# ---- bash completion of vx418ctl
mkdir -p "${work}/files/images"
touch "${work}/files/new.bin" "${work}/files/logic.jbc" "${work}/files/notes.txt" "${work}/files/cards.csv"
completion_cases=(
    "vx418ctl up|update-firmware update-hardware"
    "vx418ctl settings |get set"
    "vx418ctl settings set --mac 02:11:22:33:44:55 --set|--set-ip --set-mac --set-mask"
    "vx418ctl read-firmware --a|--all"
    "vx418ctl --mac 02:11:22:33:44:55 --ip 127.0.0.1 update-firmware |images new.bin"
    "vx418ctl update-hardware |images logic.jbc"
    "vx418ctl verify-firmware n|new.bin"
    "vx418ctl --log n|new.bin notes.txt"
    "vx418ctl --cards |cards.csv images"
    "vx418ctl --cards cards.csv --jobs |"
    "vx418ctl --cards cards.csv --jobs 4 read-firmware |images"
    "vx418ctl --ca|--cards"
    "vx418ctl info --ve|--version"
    "vx418ctl reset |"
)
for row in "${completion_cases[@]}"; do
    IFS='|' read -r line want <<<"${row}"
    got=$(cd "${work}/files" && LINE="${line}" bash --norc --noprofile -c '
        [ -f /usr/share/bash-completion/bash_completion ] && . /usr/share/bash-completion/bash_completion
        . "$1"
        COMP_LINE=$LINE
        COMP_POINT=${#LINE}
        read -ra COMP_WORDS <<<"$LINE"
        [[ $LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _vx418ctl vx418ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' _ \
        "${unpacked}/usr/share/bash-completion/completions/vx418ctl")
    [ "${got}" = "${want}" ] || fail "completion of '${line}': '${got}', expected '${want}'"
done
pass "bash completion"

# ---- a real install, upgrade, remove and purge on a throw-away copy of this system
if bash scripts/check_install.sh "${deb}"; then
    pass "install, reinstall, remove, purge"
else
    fail "install check (scripts/check_install.sh)"
fi

if [ "${failures}" -gt 0 ]; then
    echo "${failures} package check(s) failed" >&2
    exit 1
fi
echo "package checks passed: ${deb}"
