#!/usr/bin/env bash
# Installs what is missing, builds a release of what goes into the package
# (the two programs; no test program or benchmark) into ./build-package (or
# $PACKAGE_BUILD_DIR) and makes the Debian package there with CPack.
# Prints the package's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build-package}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/qzupdate_*.deb | head -n 1)
echo "$deb"
