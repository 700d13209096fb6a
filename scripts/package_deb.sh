#!/usr/bin/env bash
# Builds the programs for the Debian package (the "package" preset: Release, no tests, Debian's
# hardening flags) and makes build/vx418utility_<version>_<arch>.deb with CPack; prints its path.
# The package's dependencies come from dpkg-shlibdeps (package dpkg-dev).
set -euo pipefail
cd "$(dirname "$0")/.."

# A machine set up for the demo only lacks Debian's packaging tools: say which command brings them.
missing=()
for tool in dpkg-buildflags:dpkg-dev dpkg-shlibdeps:dpkg-dev cpack:cmake; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool%%:*} (package ${tool#*:})")
done
if [ ${#missing[@]} -gt 0 ]; then
    list=$(printf ', %s' "${missing[@]}")
    echo "package_deb.sh needs tools that are not installed: ${list#, }." >&2
    echo "Install everything the package and its checks need with:  sudo bash scripts/install_deps.sh" >&2
    exit 1
fi

# The compiler and linker flags Debian builds its own packages with (hardening included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake --preset package -DCMAKE_CXX_FLAGS="${cxxflags}" -DCMAKE_EXE_LINKER_FLAGS="${ldflags}" >/dev/null
cmake --build --preset package -j"$(nproc 2>/dev/null || echo 2)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
arch=$(dpkg --print-architecture)
deb="vx418utility_${version}_${arch}.deb"
rm -f "build/${deb}" "build/package/${deb}"
(cd build/package && cpack -G DEB >/dev/null)
mv "build/package/${deb}" "build/${deb}"
echo "build/${deb}"
