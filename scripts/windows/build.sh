#!/usr/bin/env bash
# Builds the tool for Windows (x86-64) on this Linux machine with MinGW-w64:
#   build-windows/              the build: both programs (src/qzupdate.exe,
#                               the window; src/qzupdate.com, the console
#                               program) and the Windows test programs (tests/)
#   build-windows/deploy/       ready to run: both programs, the Qt DLLs, the
#                               windows, offscreen and style plugins, the
#                               MinGW runtime, the README, the licences
#                               (LICENSE.txt, THIRD-PARTY.txt, licenses\)
#   build-windows/packages/     qzupdate-<version>-windows-x86_64.exe (the
#                               installer) and .zip (the same files)
# The Qt for MinGW comes from scripts/windows/build-qt.sh: its cache, or the
# made copy in ../shared/windows/ when there is one (QZ_QT_MINGW_ARCHIVE),
# else built from sources (about 37 minutes).
#
#   QZ_WINDOWS_BUILD_DIR  the build folder (default ./build-windows)
#   QZ_QT_MINGW_PREFIX    a Qt for MinGW folder to use as it is
#   JOBS                  parallel compile jobs (default: the number of cores)
# --no-packages leaves out the installer and the zip.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QZ_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${JOBS:-$(nproc)}
packages=1
case "${1:-}" in
  "") ;;
  --no-packages) packages=0 ;;
  *) echo "usage: $0 [--no-packages]" >&2; exit 2 ;;
esac

for tool in x86_64-w64-mingw32-g++-posix cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || { echo "build.sh: $tool not found (scripts/setup.sh --windows installs it)" >&2; exit 1; }
done
if [ "$packages" -eq 1 ] && ! command -v makensis >/dev/null 2>&1; then
  echo "build.sh: makensis not found (scripts/setup.sh --windows installs nsis)" >&2
  exit 1
fi

qt=${QZ_QT_MINGW_PREFIX:-}
if [ -z "$qt" ]; then
  shared=$root/../shared/windows/qt-6.4.2-mingw-x86_64.tar.xz
  if [ -z "${QZ_QT_MINGW_ARCHIVE:-}" ] && [ -f "$shared" ]; then
    export QZ_QT_MINGW_ARCHIVE=$shared
  fi
  qt=$("$root/scripts/windows/build-qt.sh" | tail -n 1)
fi
[ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ] || { echo "build.sh: no Qt for MinGW at $qt" >&2; exit 1; }

start=$(date +%s)
# The host's Qt (same version) runs moc, rcc and uic; the test programs run
# under Wine when CTest runs them.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$build" -j"$jobs"

# The deploy folder: what the installer installs, stripped, flat (the
# installer's bin\ folder, the README and the licences beside it).
rm -rf "$build/install" "$build/deploy"
cmake --install "$build" --prefix "$build/install" --strip >/dev/null
cp -a "$build/install/bin" "$build/deploy"
cp "$build/install/README.md" "$build/install/LICENSE.txt" "$build/install/THIRD-PARTY.txt" "$build/deploy/"
cp -a "$build/install/licenses" "$build/deploy/"

if [ "$packages" -eq 1 ]; then
  rm -rf "$build/packages"
  mkdir -p "$build/packages"
  (cd "$build" && cpack -G "NSIS;ZIP" -B "$build/packages" >"$build/packages/cpack.log" 2>&1) ||
    { tail -n 30 "$build/packages/cpack.log" >&2; echo "build.sh: cpack failed" >&2; exit 1; }
  rm -rf "$build/packages/_CPack_Packages"
fi

echo "Built in $(( $(date +%s) - start )) s: $build"
echo "  deploy: $build/deploy"
if [ "$packages" -eq 1 ]; then
  for f in "$build"/packages/qzupdate-*; do
    echo "  package: $f"
  done
fi
