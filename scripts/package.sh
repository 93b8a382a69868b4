#!/usr/bin/env bash
# Installs what is missing, builds a release of what goes into the package
# (the two programs; no test program or benchmark) into ./build-package (or
# $PACKAGE_BUILD_DIR) and makes the Debian package there with CPack.
# Prints the package's path. With --lintian, then checks the package with
# lintian (installed if missing): no error and no warning may remain.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build-package}
"$root/scripts/setup.sh"
# Debian's hardening: stack protector, _FORTIFY_SOURCE, format checks,
# read-only relocations bound at load (relro, now), as dpkg-buildflags gives
# them (PIE is the compiler's default).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(cd "$root" && dpkg-buildflags --get CPPFLAGS) $(cd "$root" && dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/qzupdate_*.deb | head -n 1)
echo "$deb"
if [ "${1:-}" = "--lintian" ]; then
  if ! command -v lintian >/dev/null 2>&1; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends lintian >/dev/null
  fi
  # Errors and warnings fail; informational tags are only shown.
  lintian --fail-on error,warning "$deb" >&2
fi
